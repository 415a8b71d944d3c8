#!/usr/bin/env bash
# "zel db" on a query of 1,000,000 rows beside the sqlite3 shell on the same
# file and query: wall time and peak resident memory of each whole process
# (GNU time's "Maximum resident set size"), best of three. zel streams its
# rows, so its memory stays flat in the number of rows; the check at the end
# fails the script when zel's peak passes 64 MB or its time 1.5x the shell's.
#
#   bench/bench_db_cli_rows.sh [ZEL_BINARY] [ROWS]
# The zel binary defaults to build/release/cli/zel (scripts/demo builds it).
set -euo pipefail
cd "$(dirname "$0")/.."
zel=${1:-build/release/cli/zel}
rows=${2:-1000000}
[ -x "$zel" ] || { echo "no zel binary at $zel (build it, or pass its path)" >&2; exit 1; }
command -v sqlite3 >/dev/null || { echo "the sqlite3 shell is missing (scripts/deps bench)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "GNU time (/usr/bin/time) is missing" >&2; exit 1; }

work=$(mktemp -d /tmp/zel_bench_dbrows.XXXXXX)
trap 'rm -rf "$work"' EXIT
db="$work/rows.db"
sqlite3 "$db" "CREATE TABLE t(id INTEGER PRIMARY KEY, k INTEGER, v TEXT, r REAL);
  WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < $rows)
  INSERT INTO t SELECT i, (i * 2654435761) % 1000003, printf('row %08d %s', i, hex(randomblob(12))), i / 7.0 FROM c;"
query="SELECT id, k, v, r FROM t"

# One timed run of a command: "seconds kilobytes", its output in $work/out.
run_once() {
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" > "$work/out" || { echo "$* failed" >&2; exit 1; }
  cat "$work/time"
}

# The two sides take turns, three runs each, so that a slow spell of the
# machine (writeback of an earlier benchmark's files, say) falls on both;
# each side keeps its best run (by time).
zs="" zkb="" ss="" skb=""
for _ in 1 2 3; do
  read -r s kb < <(run_once "$zel" db "$db" --list "$query") && [ -n "$s" ] || exit 1
  zel_lines=$(wc -l < "$work/out")
  if [ -z "$zs" ] || awk "BEGIN{exit !($s < $zs)}"; then zs=$s; zkb=$kb; fi
  read -r s kb < <(run_once sqlite3 "$db" "$query") && [ -n "$s" ] || exit 1
  shell_lines=$(wc -l < "$work/out")
  if [ -z "$ss" ] || awk "BEGIN{exit !($s < $ss)}"; then ss=$s; skb=$kb; fi
done
[ "$zel_lines" -eq "$rows" ] && [ "$shell_lines" -eq "$rows" ] || { echo "row counts differ: zel $zel_lines, sqlite3 $shell_lines" >&2; exit 1; }

printf '%-28s %10s %14s\n' "$rows rows, list output" "seconds" "peak RSS (MB)"
printf '%-28s %10s %14.1f\n' "zel db" "$zs" "$(awk "BEGIN{print $zkb/1024}")"
printf '%-28s %10s %14.1f\n' "sqlite3 shell" "$ss" "$(awk "BEGIN{print $skb/1024}")"
ratio=$(awk "BEGIN{printf \"%.2f\", ($ss > 0 ? $zs / $ss : 0)}")
echo "zel time / shell time: $ratio"
ok=1
awk "BEGIN{exit !($zkb < 64 * 1024)}" || { echo "zel's peak RSS is over 64 MB" >&2; ok=0; }
awk "BEGIN{exit !($zs <= 1.5 * $ss + 0.05)}" || { echo "zel is more than 1.5x slower than the sqlite3 shell" >&2; ok=0; }
[ "$ok" -eq 1 ]
