#!/usr/bin/env bash
# The tests/cli tables with a Windows build of zel, run on this host through
# wine: the tables' peers (unzip, zip, 7z, Python's zipfile, the sqlite3
# shell, iconv) run here and read what the Windows tool wrote. Rows that need
# what only Linux has are skipped by the tables themselves (platform.sh) and
# counted; Ctrl-C is typed at a console (console_interrupt_test.py), and the
# two Python programs that need libedit and POSIX signals are skipped whole.
# Usage: run_under_wine.sh BUILD_DIR [WINE]
# BUILD_DIR is the cross build (cli/zel.exe, the library's DLL at its top);
# the wine prefix, its server and the WINEPATH of the other DLLs come from the
# caller's environment.
set -u
build=$(cd "$1" && pwd)
wine=${2:-wine64}
here=$(cd "$(dirname "$0")" && pwd)
[ -f "$build/cli/zel.exe" ] || { echo "no $build/cli/zel.exe"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The tables take the tool as one program: a wrapper that starts it in wine.
printf '#!/bin/sh\nexec %q %q "$@"\n' "$wine" "$build/cli/zel.exe" > "$work/zel"
chmod +x "$work/zel"
# The library's DLL is found through wine's search path (Z: is the Unix root).
export WINEPATH="${WINEPATH:+$WINEPATH;}Z:${build//\//\\}"
export ZEL_TOOL_OS=windows
rc=0
for table in cli_test db_cli_test output_targets_test zip_cli_test zip_create_habits_test; do
  echo "-- $table"
  bash "$here/$table.sh" "$work/zel" || rc=1
done
# Ctrl-C at the console that wine makes of a pseudo-terminal.
echo "-- console_interrupt_test"
python3 "$here/console_interrupt_test.py" "$work/zel" || rc=1
echo "-- skipped whole: db_pty_test.py (libedit's line editing), interrupt_test.py (POSIX signals)"
exit $rc
