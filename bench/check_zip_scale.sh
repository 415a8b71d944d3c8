#!/usr/bin/env bash
# Archives past the classic limits, checked against the peers: a tree of
# 70,000 files and a 5 GB file (sparse, so it costs no disk) are archived by
# "zel zip create" and tested by unzip -t, 7z t and Python's testzip; the same
# inputs archived by Info-ZIP zip and Python's zipfile are extracted by
# "zel zip extract" and compared byte for byte. Prints the peak memory of each
# zel run. Needs about 11 GB of free disk for the extracted copies.
#
#   bench/check_zip_scale.sh [ZEL_BINARY] [WORK_DIR]
# Not part of the test suite: it takes minutes and gigabytes.
set -euo pipefail
cd "$(dirname "$0")/.."
zel=$(realpath "${1:-build/release/cli/zel}")
work=${2:-$(mktemp -d /tmp/zel_zip_scale.XXXXXX)}
mkdir -p "$work"
[ -x "$zel" ] || { echo "no zel binary at $zel" >&2; exit 1; }
for tool in zip unzip 7z python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/deps test)" >&2; exit 1; }
done
cd "$work"
failures=0
check() {  # label, command...
  local label=$1; shift
  if "$@" >/dev/null 2>&1; then echo "ok    $label"; else echo "FAIL  $label"; failures=$((failures + 1)); fi
}
peak() {  # label, command...: runs it, prints its wall time and peak memory
  local label=$1; shift
  /usr/bin/time -f "%e %M" -o time.txt "$@" >/dev/null
  read -r secs kb < time.txt
  printf '%-44s %8.1f s %8.1f MiB peak\n' "$label" "$secs" "$(echo "$kb / 1024" | bc -l)"
}
testzip() { python3 -c 'import sys, zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)' "$1"; }

echo "== 70,000 files"
rm -rf many && mkdir many
python3 - <<'PY'
import os
for i in range(70000):
    d = "many/d%03d" % (i % 100)
    os.makedirs(d, exist_ok=True)
    with open("%s/f%05d.txt" % (d, i), "w") as f:
        f.write("item %d\n" % i * (i % 7))
PY
rm -f many-zel.zip many-info.zip many-py.zip
peak "zel zip create, 70,000 files" "$zel" zip create many-zel.zip -r many
check "unzip -t on zel's archive" unzip -tqq many-zel.zip
check "7z t on zel's archive" 7z t many-zel.zip
check "Python testzip on zel's archive" testzip many-zel.zip
(cd many && zip -qr ../many-info.zip .)
python3 -c 'import shutil; shutil.make_archive("many-py", "zip", "many")'
for a in many-zel many-info many-py; do
  rm -rf "out-$a" && mkdir "out-$a"
  peak "zel zip extract, $a.zip" "$zel" zip extract -q "$a.zip" -d "out-$a"
  src=many
  [ "$a" = many-zel ] && { check "$a.zip extracts byte-identical" diff -r many "out-$a/many"; continue; }
  check "$a.zip extracts byte-identical" diff -r "$src" "out-$a"
done
rm -rf many out-many-*

echo "== one 5 GB file"
rm -f big.bin && truncate -s 5G big.bin
rm -f big-zel.zip big-info.zip
peak "zel zip create, 5 GB file" "$zel" zip create big-zel.zip big.bin
check "unzip -t on zel's archive" unzip -tqq big-zel.zip
check "7z t on zel's archive" 7z t big-zel.zip
check "Python testzip on zel's archive" testzip big-zel.zip
# The same bytes from a pipe: a size nobody announced, past 4 GiB.
rm -f big-pipe.zip
peak "zel zip create, 5 GB from a pipe" sh -c "cat big.bin | '$zel' zip create big-pipe.zip -"
check "unzip -t on the piped archive" unzip -tqq big-pipe.zip
check "7z t on the piped archive" 7z t big-pipe.zip
check "Python testzip on the piped archive" testzip big-pipe.zip
rm -f big-pipe.zip
zip -q big-info.zip big.bin
for a in big-zel big-info; do
  rm -rf "out-$a" && mkdir "out-$a"
  peak "zel zip extract, $a.zip" "$zel" zip extract -q "$a.zip" -d "out-$a"
  check "$a.zip extracts byte-identical" cmp big.bin "out-$a/big.bin"
  rm -rf "out-$a"
done
rm -f big.bin big-*.zip time.txt
echo "failures: $failures"
[ "$failures" -eq 0 ]
