#!/usr/bin/env bash
# What the library costs a program that uses SQLite for plain databases only:
# the stock sqlite3 shell runs two scratch-heavy workloads (sorts that spill to
# temporary files; a temporary table and a VACUUM) with and without the
# library preloaded, which puts its file layer in place as the engine's
# default. The two sides take turns, three runs each; each keeps its best.
#
#   bench/bench_db_preload.sh [LIBZELUTIL] [ROWS]
# The library defaults to build/release/libzelutil.so (scripts/demo builds it).
set -euo pipefail
cd "$(dirname "$0")/.."
lib=$(realpath "${1:-build/release/libzelutil.so}")
rows=${2:-200000}
[ -f "$lib" ] || { echo "no library at $lib (build it, or pass its path)" >&2; exit 1; }
command -v sqlite3 >/dev/null || { echo "the sqlite3 shell is missing (scripts/deps bench)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "GNU time (/usr/bin/time) is missing" >&2; exit 1; }

work=$(mktemp -d /tmp/zel_bench_preload.XXXXXX)
trap 'rm -rf "$work"' EXIT
sqlite3 "$work/base.db" "CREATE TABLE t(id INTEGER PRIMARY KEY, k INTEGER, v TEXT);
  WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < $rows)
  INSERT INTO t SELECT i, (i * 2654435761) % 1000003, hex(randomblob(40)) FROM c;"
sort="PRAGMA temp_store=FILE; PRAGMA cache_size=-4000;
  SELECT count(*), max(v) FROM (SELECT v FROM t ORDER BY v);
  SELECT count(DISTINCT v) FROM t;"
temp="PRAGMA temp_store=FILE; PRAGMA cache_size=-4000;
  CREATE TEMP TABLE s AS SELECT * FROM t ORDER BY k; SELECT count(*) FROM s;
  VACUUM;"

# One timed run of workload $1 on a fresh copy: the process's CPU seconds
# (user and system). CPU time is what the library adds; the wall time of
# runs that wait on the disk follows the machine's other work.
run_once() {
  local sql=$1
  shift
  cp "$work/base.db" "$work/run.db"
  env "$@" /usr/bin/time -f '%U %S' -o "$work/time" sqlite3 "$work/run.db" "$sql" > /dev/null 2>&1
  awk '{printf "%.3f", $1 + $2}' "$work/time"
}

row() {
  local name=$1 sql=$2 stock="" loaded="" s
  for _ in 1 2 3; do
    s=$(run_once "$sql")
    if [ -z "$stock" ] || awk "BEGIN{exit !($s < $stock)}"; then stock=$s; fi
    s=$(run_once "$sql" LD_PRELOAD="$lib")
    if [ -z "$loaded" ] || awk "BEGIN{exit !($s < $loaded)}"; then loaded=$s; fi
  done
  # As the README's table: ours (the library loaded), the peer (the stock
  # engine alone), and the peer's time over ours.
  echo "| database | plain $name, $rows rows, sqlite3 shell (CPU) | ${loaded} s (library loaded) | stock engine | ${stock} s | $(awk "BEGIN{printf \"%.2f\", $stock / $loaded}")× |"
}

# Sorts spill to files that live for one statement; the temporary database
# (temporary tables, VACUUM's copy) lives as long as the connection.
row "sorts that spill to temporary files" "$sort"
row "temporary table and VACUUM through temporary files" "$temp"
