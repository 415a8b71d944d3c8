# shellcheck shell=bash
# Sourced by the tests/cli tables. ZEL_TOOL_OS=windows says the tool under
# test is a Windows build, run through wine on this host: it has no file
# modes, symbolic links, FIFOs or devices of its own, its names are UTF-16 (a
# name that is not UTF-8 names no file there), and its build reads BZip2 and
# LZMA items as of an unknown method. Rows that need one of those ask
# linux_only first: for a Windows tool they are skipped, counted and said
# why; elsewhere they run.
skips=0
linux_only() {  # linux_only REASON [ROWS]: false (ROWS rows skipped, 1 unless given) for a Windows tool
  [ "${ZEL_TOOL_OS:-}" = windows ] || return 0
  echo "skip (${2:-1}): $1"
  skips=$((skips + ${2:-1}))
  return 1
}
# ", N skipped" for the count line of a table, when rows were skipped.
skipped_count() { [ "$skips" -eq 0 ] || printf ', %d skipped' "$skips"; }
