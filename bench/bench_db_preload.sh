#!/usr/bin/env bash
# What the library costs a program that uses SQLite for plain databases only:
# the stock sqlite3 shell runs one scratch-heavy workload (a sort that spills
# to temporary files, a temporary table, a VACUUM) with and without the
# library preloaded, which puts its file layer in place as the engine's
# default. The two sides take turns, three runs each; each keeps its best.
#
#   bench/bench_db_preload.sh [LIBZELUTIL] [ROWS]
# The library defaults to build/release/libzelutil.so (scripts/demo builds it).
set -euo pipefail
cd "$(dirname "$0")/.."
lib=$(realpath "${1:-build/release/libzelutil.so}")
rows=${2:-400000}
[ -f "$lib" ] || { echo "no library at $lib (build it, or pass its path)" >&2; exit 1; }
command -v sqlite3 >/dev/null || { echo "the sqlite3 shell is missing (scripts/deps bench)" >&2; exit 1; }

work=$(mktemp -d /tmp/zel_bench_preload.XXXXXX)
trap 'rm -rf "$work"' EXIT
sqlite3 "$work/base.db" "CREATE TABLE t(id INTEGER PRIMARY KEY, k INTEGER, v TEXT);
  WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < $rows)
  INSERT INTO t SELECT i, (i * 2654435761) % 1000003, hex(randomblob(40)) FROM c;"
workload="PRAGMA temp_store=FILE; PRAGMA cache_size=-4000;
  SELECT count(*), max(v) FROM (SELECT v FROM t ORDER BY v);
  CREATE TEMP TABLE s AS SELECT * FROM t ORDER BY k; SELECT count(*) FROM s;
  VACUUM;"

# One timed run on a fresh copy: seconds.
run_once() {
  cp "$work/base.db" "$work/run.db"
  local start end
  start=$(date +%s.%N)
  env "$@" sqlite3 "$work/run.db" "$workload" > /dev/null 2>&1
  end=$(date +%s.%N)
  awk "BEGIN{printf \"%.3f\", $end - $start}"
}

stock="" loaded=""
for _ in 1 2 3; do
  s=$(run_once)
  if [ -z "$stock" ] || awk "BEGIN{exit !($s < $stock)}"; then stock=$s; fi
  s=$(run_once LD_PRELOAD="$lib")
  if [ -z "$loaded" ] || awk "BEGIN{exit !($s < $loaded)}"; then loaded=$s; fi
done
ratio=$(awk "BEGIN{printf \"%.2f\", $loaded / $stock}")
echo "| database | plain scratch-heavy workload ($rows rows: spilling sort, temp table, VACUUM), sqlite3 shell | ${loaded} s with the library loaded | stock engine | ${stock} s | ${ratio}× |"
