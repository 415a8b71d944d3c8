#!/usr/bin/env bash
# "zel zip" end to end, checked against unzip, zip, 7z and Python's zipfile
# where they are installed: exit codes and messages of failures (one table),
# then extraction rules (overwrite, clashes, patterns, modes, names) and
# creation options (exclusions, levels, links).
# Usage: zip_cli_test.sh ZEL_BINARY
set -u
zel=$1
# shellcheck source=platform.sh
. "$(dirname "$0")/platform.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
passes=0

pass() { passes=$((passes + 1)); }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then pass; else fail "$1 (got '$3', expected '$2')"; fi
}
have() { command -v "$1" >/dev/null 2>&1; }

# ---- fixtures ----------------------------------------------------------------
mkdir -p src/sub src/tmp other
printf 'alpha\n' > src/a.txt
printf '#!/bin/sh\necho run\n' > src/run.sh && chmod 755 src/run.sh
printf 'object\n' > src/x.o
printf 'scratch\n' > src/tmp/t.txt
python3 -c "import sys; sys.stdout.write('line of text to compress\n' * 4000)" > src/sub/big.txt
printf 'elsewhere\n' > other/f.txt
ln -s ../../other src/sub/linked   # a link to a folder: its content is archived
"$zel" zip create -r good.zip src >/dev/null 2>&1
printf 'just text\n' > text.txt
head -c 300 good.zip > cut.zip
python3 - <<'PY'
import zipfile
with zipfile.ZipFile("methods.zip", "w") as z:
    z.writestr("ok.txt", "fine")
    z.writestr("bz.txt", "bzip2 " * 50, compress_type=zipfile.ZIP_BZIP2)
    z.writestr("lz.txt", "lzma " * 50, compress_type=zipfile.ZIP_LZMA)
    z.writestr("d64.txt", "not really deflate64")
# The last item marked Deflate64 (method 9) in both of its headers.
d = bytearray(open("methods.zip", "rb").read())
local = d.rfind(b"PK\x03\x04")
central = d.rfind(b"PK\x01\x02")
d[local + 8] = 9
d[central + 10] = 9
open("methods.zip", "wb").write(bytes(d))
# A stored item whose data no longer matches its CRC-32.
with zipfile.ZipFile("crc.zip", "w") as z:
    z.writestr("data.txt", "0123456789" * 10)
d = bytearray(open("crc.zip", "rb").read())
d[d.find(b"0123456789") + 5] ^= 0x55
open("crc.zip", "wb").write(bytes(d))
PY
printf 'secret\n' > s.txt
ZEL_ZIP_PASSWORD=right "$zel" zip create -e enc.zip s.txt >/dev/null 2>&1

# ---- exit codes and messages ---------------------------------------------------
# Each row: expected exit | text expected on standard error (grep -E) | arguments.
# The wrong password is either caught by the check byte or, one time in 256,
# by the data that follows; both messages name the password.
while IFS='|' read -r want text args; do
  [ -z "$want" ] && continue
  # shellcheck disable=SC2086
  ZEL_ZIP_PASSWORD=wrong "$zel" $args </dev/null >out.txt 2>err.txt
  got=$?
  check "exit of zel $args" "$want" "$got"
  if [ -n "$text" ] && ! grep -Eq -- "$text" err.txt; then
    fail "message of zel $args: expected /$text/, got: $(head -c 300 err.txt)"
  else
    pass
  fi
done <<'CASES'
1|nosuch.zip: no such file|zip list nosuch.zip
1|text.txt: not a ZIP archive|zip list text.txt
1|cut.zip: truncated ZIP archive|zip extract -d t1 cut.zip
1|is a folder|zip list src
1|d64.txt: unsupported compression method 9 \(Deflate64\)|zip extract -d t2 methods.zip
1|d64.txt: unsupported compression method 9 \(Deflate64\)|zip test methods.zip
1|data.txt: CRC or data error|zip extract -t crc.zip
1|data.txt: CRC or data error|zip extract -d t5 crc.zip
1|s.txt: .*password|zip extract -d t3 enc.zip
1|nothere: no such item|zip extract -d t4 good.zip nothere
0||zip list --help
0||zip extract --help
0||zip create --help
0||zip extract good.zip --help
2|missing ARCHIVE|zip extract -q
2|exactly one ARCHIVE|zip list
2|unknown option '-Z'|zip extract -Z good.zip
2|needs a value|zip create out.zip src -x
2|exclude each other|zip extract -o -n good.zip
2|exclude each other|zip extract -p -t good.zip
2|unknown name encoding|zip list -O latin9 good.zip
2|-o takes|zip create -o out.zip src
2|unknown subcommand|zip bogus
CASES
[ ! -e t1 ]; check "an archive that does not open leaves nothing" 0 $?
check "a wrong password or a CRC error leaves no file" "" "$(find t3 t5 -type f 2>/dev/null)"

# Listing shows every item, also those that cannot be extracted.
"$zel" zip list methods.zip > list.txt; check "list with an unsupported item" 0 $?
grep -q 'd64.txt.*unsupported' list.txt; check "list names the unsupported item" 0 $?
if linux_only "BZip2 and LZMA items extracted and named" 2; then
  check "BZip2 and LZMA items extract beside the unsupported one" "fine $(printf 'bzip2 %.0s' $(seq 50)) $(printf 'lzma %.0s' $(seq 50))" \
    "$(cat t2/ok.txt) $(cat t2/bz.txt) $(cat t2/lz.txt)"
  "$zel" zip list -v methods.zip | grep -q ' BZip2 .* bz.txt$'; check "list -v names the method" 0 $?
fi
"$zel" zip list -v good.zip > listv.txt; check "list -v" 0 $?
grep -Eq '^ +100000 +Deflated +[0-9]+ +[0-9]+% .* [0-9a-f]{8} +- +src/sub/big.txt$' listv.txt
check "list -v shows size, method, stored size, ratio, CRC" 0 $?
if have 7z; then
  printf 'aes content\n' > aes.txt
  7z a -tzip -pSecret -mem=AES256 aes.zip aes.txt >/dev/null
  "$zel" zip list -v aes.zip > listaes.txt; check "list of an AES archive" 0 $?
  grep -q 'AES-256.*aes.txt' listaes.txt; check "list shows AES-256" 0 $?
fi

# ---- extraction ----------------------------------------------------------------
mkdir x1 && (cd x1 && "$zel" zip extract ../good.zip > names.txt); check "extract" 0 $?
cmp -s src/sub/big.txt x1/src/sub/big.txt; check "extract content" 0 $?
cmp -s other/f.txt x1/src/sub/linked/f.txt; check "link to a folder archived with its content" 0 $?
grep -q '  inflating: src/sub/big.txt' x1/names.txt; check "names printed as unzip does" 0 $?
if linux_only "execute bits kept (zel -> zel, zel -> unzip, zip -> zel)" 3; then
  [ -x x1/src/run.sh ] && [ ! -x x1/src/a.txt ]; check "execute bit kept (zel -> zel)" 0 $?
  if have unzip; then
    mkdir x2 && (cd x2 && unzip -q ../good.zip); [ -x x2/src/run.sh ]; check "execute bit kept (zel -> unzip)" 0 $?
  fi
  if have zip; then
    (cd src && zip -q -r ../byzip.zip run.sh a.txt)
    "$zel" zip extract -q -d x3 byzip.zip; [ -x x3/run.sh ] && [ ! -x x3/a.txt ]; check "execute bit kept (zip -> zel)" 0 $?
  fi
fi

# Overwriting: without -o or -n and without a terminal, existing files are kept
# and the run fails; -n keeps them quietly; -o replaces them.
printf 'mine\n' > x1/src/a.txt
(cd x1 && "$zel" zip extract ../good.zip src/a.txt </dev/null >/dev/null 2>err.txt); check "existing file, no terminal" 1 $?
grep -q 'not replaced' x1/err.txt; check "existing file: says what it did" 0 $?
(cd x1 && "$zel" zip extract -n ../good.zip >/dev/null 2>&1); check "extract -n" 0 $?
check "-n kept the file" "mine" "$(cat x1/src/a.txt)"
(cd x1 && "$zel" zip extract -o -q ../good.zip src/a.txt > quiet.txt); check "extract -o" 0 $?
check "-o replaced the file" "alpha" "$(cat x1/src/a.txt)"
check "-q prints nothing" "" "$(cat x1/quiet.txt)"

# Two items of one run landing on the same path: refused, the first kept.
python3 - <<'PY'
import zipfile
with zipfile.ZipFile("clash.zip", "w") as z:
    z.writestr("x.txt", "first")
    z.writestr("/x.txt", "second")
PY
"$zel" zip extract -d c1 clash.zip >/dev/null 2>err.txt; check "clash refused" 1 $?
grep -q 'x.txt: item 2 lands on the same path as item 1' err.txt; check "clash reported" 0 $?
check "clash keeps the first" "first" "$(cat c1/x.txt)"
"$zel" zip extract -o -d c2 clash.zip >/dev/null 2>&1; check "clash with -o" 0 $?
check "clash with -o: the later wins" "second" "$(cat c2/x.txt)"

# Patterns, standard output, test.
"$zel" zip extract -q -d p1 good.zip 'src/sub' '*.sh'; check "extract by pattern" 0 $?
check "pattern picks" "p1/src/run.sh p1/src/sub/big.txt p1/src/sub/linked/f.txt" \
  "$(find p1 -type f | sort | tr '\n' ' ' | sed 's/ $//')"
"$zel" zip extract -q -d p2 good.zip 'src/[a-c]*.txt' 'src/run.s?' 'src/sub/*/f.txt'
check "pattern sets, ? and * across folders" "p2/src/a.txt p2/src/run.sh p2/src/sub/linked/f.txt" \
  "$(find p2 -type f | sort | tr '\n' ' ' | sed 's/ $//')"
check "extract -p" "alpha" "$("$zel" zip extract -p good.zip src/a.txt)"
# Bytes pass the standard streams unchanged (no CR put before LF, no end at a
# Ctrl-Z): an archive written to standard output with standard input as an
# item, and an item piped out.
python3 -c "import sys; sys.stdout.buffer.write(bytes(range(256)) * 64 + b'a\nb\r\nc\x1a\n')" > bin.dat
"$zel" zip create -o - bin.dat - < bin.dat > piped.zip; check "create -o - with standard input" 0 $?
python3 - <<'PY'; check "the piped archive holds the bytes, twice" 0 $?
import sys, zipfile
data = open("bin.dat", "rb").read()
with zipfile.ZipFile("piped.zip") as z:
    sys.exit(z.testzip() is not None or z.read("bin.dat") != data or z.read("stdin") != data)
PY
"$zel" zip extract -p piped.zip bin.dat | cmp -s - bin.dat; check "extract -p passes the bytes" 0 $?
"$zel" zip extract -t good.zip > test.txt; check "extract -t" 0 $?
grep -q 'No errors detected' test.txt; check "extract -t says so" 0 $?
[ ! -e src/src ]; check "extract -t writes nothing" 0 $?

# Names: GBK without the UTF-8 flag with -O cp936; control bytes escaped.
python3 - <<'PY'
import zipfile
with zipfile.ZipFile("names.zip", "w") as z:
    z.writestr("XXXX.txt", "gbk")
    z.writestr("esc\x1b[31mred.txt", "esc")
d = open("names.zip", "rb").read().replace(b"XXXX.txt", "中文.txt".encode("gbk"))
open("names.zip", "wb").write(d)
PY
"$zel" zip extract -q -O cp936 -d n1 names.zip 中文.txt; check "extract -O cp936" 0 $?
check "GBK name on disk" "gbk" "$(cat n1/中文.txt 2>/dev/null)"
"$zel" zip list names.zip > nl.txt
grep -q 'esc\\x1b\[31mred.txt' nl.txt && ! grep -q $'\x1b' nl.txt; check "control bytes escaped" 0 $?

# Testing refuses what extracting refuses, with the same message; no name is
# ever cut (a 401-byte name), and an end record that miscounts is refused.
python3 - <<'PY'
import struct, zipfile
with zipfile.ZipFile("refused.zip", "w") as z:
    z.writestr("good.txt", "good")
    z.writestr("ctl\x01.txt", "control")
    z.writestr("d/" * 200 + "x", "deep")
    z.writestr("one.txt", "one")
    z.writestr("/one.txt", "clash")
with zipfile.ZipFile("miscount.zip", "w") as z:
    for n in ("a", "b", "c"):
        z.writestr(n, n)
d = bytearray(open("miscount.zip", "rb").read())
end = d.rfind(b"PK\x05\x06")
d[end + 8:end + 12] = struct.pack("<HH", 2, 2)
open("miscount.zip", "wb").write(bytes(d))
PY
"$zel" zip extract -d r1 refused.zip >/dev/null 2>extract-err.txt; check "extract refuses items" 1 $?
"$zel" zip test refused.zip >/dev/null 2>test-err.txt; check "test refuses the same items" 1 $?
check "test and extract give the same messages" "$(cat extract-err.txt)" "$(cat test-err.txt)"
grep -q 'item 3: name too long (401 bytes' test-err.txt; check "a long name is refused, not cut" 0 $?
grep -q 'ctl\\x01.txt: the name holds control characters' test-err.txt; check "control characters refused" 0 $?
grep -q 'one.txt: item 5 lands on the same path as item 4' test-err.txt; check "test reports clashes" 0 $?
check "only the sound items extracted" "r1/good.txt r1/one.txt" "$(find r1 -type f | sort | tr '\n' ' ' | sed 's/ $//')"
"$zel" zip list miscount.zip >/dev/null 2>err.txt; check "miscounted archive refused" 1 $?
grep -q 'end record does not agree with its central directory' err.txt; check "miscount reported" 0 $?

# Links (zip -y): restored as links when they stay inside, else refused.
if have zip && linux_only "links restored inside, refused when they lead out" 5; then
  mkdir -p ly/in && printf 'target\n' > ly/in/t.txt && ln -s t.txt ly/in/ok && ln -s ../../../etc/passwd ly/in/out
  zip -q -y -r links.zip ly
  "$zel" zip extract -q -d l1 links.zip 2>err.txt; check "extract with an escaping link" 1 $?
  check "the inside link is a link" "t.txt" "$(readlink l1/ly/in/ok)"
  [ ! -e l1/ly/in/out ] && [ ! -L l1/ly/in/out ]; check "the escaping link is not made" 0 $?
  grep -q 'ly/in/out: symbolic link whose target leads out' err.txt; check "escaping link reported" 0 $?
  "$zel" zip test links.zip >/dev/null 2>err.txt; check "test refuses the escaping link too" 1 $?
elif have zip && [ "${ZEL_TOOL_OS:-}" = windows ]; then
  # Windows makes no links for the tool: each link item is a file holding its target.
  mkdir -p ly/in && printf 'target\n' > ly/in/t.txt && ln -s t.txt ly/in/ok && ln -s ../../../etc/passwd ly/in/out
  zip -q -y -r links.zip ly
  "$zel" zip extract -q -d l1 links.zip 2>err.txt; check "link items extract on Windows" 0 $?
  check "a link item is a file holding its target" "t.txt" "$(cat l1/ly/in/ok)"
  check "an escaping one too, as text inside the destination" "../../../etc/passwd" "$(cat l1/ly/in/out)"
fi

# ---- creation ------------------------------------------------------------------
"$zel" zip create -r -9 -x '*.o' -x src/tmp c9.zip src >/dev/null 2>&1; check "create -9 -x" 0 $?
if have unzip; then
  unzip -tq c9.zip >/dev/null; check "unzip tests the -9 archive" 0 $?
  unzip -Z1 c9.zip | grep -Eq '\.o$|src/tmp'; check "-x left the items out" 1 $?
  unzip -Z c9.zip | grep -q ' defX .*src/sub/big.txt'; check "-9 recorded as maximum" 0 $?
  "$zel" zip create -r -0 c0.zip src/sub >/dev/null 2>&1
  unzip -Z c0.zip | grep -q ' stor .*src/sub/big.txt'; check "-0 stores" 0 $?
fi
if linux_only "a dangling link fails the run" 3; then
  mkdir dl && printf 'kept\n' > dl/real.txt && ln -s nowhere dl/dangling
  "$zel" zip create -r dl.zip dl >/dev/null 2>err.txt; check "dangling link fails the run" 1 $?
  grep -q 'dl/dangling: dangling link' err.txt; check "dangling link reported" 0 $?
  python3 -c "import zipfile,sys; sys.exit(zipfile.ZipFile('dl.zip').namelist() != ['dl/', 'dl/real.txt'])"
  check "the rest is archived" 0 $?
fi

echo "$passes passed, $failures failed$(skipped_count)"
[ "$failures" -eq 0 ]
