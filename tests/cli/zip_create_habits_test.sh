#!/usr/bin/env bash
# "zel zip create" as zip users expect it, checked with unzip -l and Python's
# zipfile: a table of steps over one archive (add, replace, update, freshen,
# delete, move, junk paths, start over), then what an existing archive keeps
# (AES, ZIP64 and data-descriptor items copied as they are), names as bytes
# (Chinese names flagged UTF-8, Latin-1 and U+FFFD twins, an archive and an
# extraction folder whose names are not UTF-8), links
# stored with -y, repeatable archives (folder times, thread counts), levels,
# and files that are not files at open time.
# Usage: zip_create_habits_test.sh ZEL_BINARY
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

# Item names of an archive in order, one line, as unzip -l lists them.
unzip_names() { unzip -Z1 "$1" 2>/dev/null | tr '\n' ' ' | sed 's/ $//'; }
# "name=content" for every file item, as Python's zipfile reads them.
py_items() {
  python3 - "$1" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    print(" ".join("%s=%s" % (i.filename, z.read(i).decode().strip()) for i in z.infolist() if not i.is_dir()))
PY
}

# ---- zip habits: one archive through a table of steps -------------------------
mkdir -p habit/dir/sub && cd habit
for f in a b c d e m; do printf '%s1\n' "$f" > "$f.txt"; done
printf 'j1\n' > dir/sub/j.txt
old='2020-01-01 00:00:00'
touch -d "$old" ./*.txt
# Each row: step | arguments of "zel zip create" | exit | unzip -l names | Python name=content
# (a step may first run a shell command, before the arguments, ending in ';').
while IFS='|' read -r step args want names items; do
  [ -z "$step" ] && continue
  eval "$args" >out.txt 2>err.txt
  check "$step: exit" "$want" "$?"
  check "$step: unzip -l" "$names" "$(unzip_names t.zip)"
  check "$step: zipfile" "$items" "$(py_items t.zip)"
done <<'TABLE'
create|"$zel" zip create t.zip a.txt b.txt|0|a.txt b.txt|a.txt=a1 b.txt=b1
add to it|"$zel" zip create t.zip c.txt|0|a.txt b.txt c.txt|a.txt=a1 b.txt=b1 c.txt=c1
replace in place|printf 'a2\n' > a.txt; touch -d "$old" a.txt; "$zel" zip create t.zip a.txt|0|a.txt b.txt c.txt|a.txt=a2 b.txt=b1 c.txt=c1
update: older kept, new added|printf 'b2\n' > b.txt; touch -d '2019-01-01' b.txt; "$zel" zip create -u t.zip b.txt d.txt|0|a.txt b.txt c.txt d.txt|a.txt=a2 b.txt=b1 c.txt=c1 d.txt=d1
update: newer replaced|touch b.txt; "$zel" zip create -u t.zip b.txt|0|a.txt b.txt c.txt d.txt|a.txt=a2 b.txt=b2 c.txt=c1 d.txt=d1
freshen: newer replaced, nothing added|printf 'c2\n' > c.txt; "$zel" zip create -f t.zip c.txt e.txt|0|a.txt b.txt c.txt d.txt|a.txt=a2 b.txt=b2 c.txt=c2 d.txt=d1
freshen without paths|printf 'd2\n' > d.txt; "$zel" zip create -f t.zip|0|a.txt b.txt c.txt d.txt|a.txt=a2 b.txt=b2 c.txt=c2 d.txt=d2
delete by pattern|"$zel" zip create -d t.zip 'b*' c.txt|0|a.txt d.txt|a.txt=a2 d.txt=d2
delete what is not there|"$zel" zip create -d t.zip nothing.txt|1|a.txt d.txt|a.txt=a2 d.txt=d2
move into the archive|"$zel" zip create -m t.zip m.txt|0|a.txt d.txt m.txt|a.txt=a2 d.txt=d2 m.txt=m1
junk paths|"$zel" zip create -j t.zip dir/sub/j.txt|0|a.txt d.txt m.txt j.txt|a.txt=a2 d.txt=d2 m.txt=m1 j.txt=j1
recursive, junked|"$zel" zip create -r -j t.zip dir|0|a.txt d.txt m.txt j.txt|a.txt=a2 d.txt=d2 m.txt=m1 j.txt=j1
two files, one name|mkdir -p x && printf 'other\n' > x/a.txt; "$zel" zip create -j t.zip a.txt x/a.txt|1|a.txt d.txt m.txt j.txt|a.txt=a2 d.txt=d2 m.txt=m1 j.txt=j1
start over|"$zel" zip create --new t.zip e.txt|0|e.txt|e.txt=e1
TABLE
[ -e m.txt ] && fail "-m left m.txt in place"
"$zel" zip create -j t.zip a.txt x/a.txt >/dev/null 2>err.txt
grep -q "would both be the item a.txt" err.txt || fail "two files, one name: $(cat err.txt)"
printf 'not a zip\n' > notzip.zip
"$zel" zip create notzip.zip a.txt >/dev/null 2>err.txt
check "a file that is not an archive is refused" 1 $?
check "and left as it was" "not a zip" "$(cat notzip.zip)"
grep -q -- "--new" err.txt || fail "the refusal names --new: $(cat err.txt)"
"$zel" zip create -j t.zip a.txt --threads 2 >/dev/null 2>&1
check "--threads N takes a value" 0 $?
cd ..

# ---- items kept as they are: AES, ZIP64, data descriptors, comments -----------
mkdir -p kept && cd kept
printf 'secret\n' > s.txt
printf 'plain\n' > p.txt
ZEL_ZIP_PASSWORD=pw "$zel" zip create -e aes.zip s.txt >/dev/null 2>&1
"$zel" zip create aes.zip p.txt >/dev/null 2>&1
check "AES item kept: exit of 7z t" 0 "$(7z t -ppw aes.zip >/dev/null 2>&1; echo $?)"
check "AES item kept: names" "s.txt p.txt" "$(unzip_names aes.zip)"
python3 - <<'PY'
import io, zipfile
# ZIP64 local and central blocks on a small item, and a data descriptor
# (written through an unseekable stream), with an archive comment.
with zipfile.ZipFile("z64.zip", "w") as z:
    with z.open("big.txt", "w", force_zip64=True) as f:
        f.write(b"zip64 item\n" * 100)
class Pipe(io.RawIOBase):
    def __init__(self): self.data = bytearray()
    def writable(self): return True
    def write(self, b): self.data += b; return len(b)
p = Pipe()
with zipfile.ZipFile(p, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("dd.txt", "descriptor item\n" * 100)
open("dd.zip", "wb").write(bytes(p.data))
PY
"$zel" zip create z64.zip p.txt >/dev/null 2>&1; check "ZIP64 item kept: exit" 0 $?
check "ZIP64 item kept: unzip -t" 0 "$(unzip -tq z64.zip >/dev/null 2>&1; echo $?)"
"$zel" zip create dd.zip p.txt >/dev/null 2>&1; check "descriptor item kept: exit" 0 $?
check "descriptor item kept: unzip -t" 0 "$(unzip -tq dd.zip >/dev/null 2>&1; echo $?)"
python3 - <<'PY' || fail "Python reads the kept items back"
import zipfile
for name, want in (("z64.zip", b"zip64 item\n" * 100), ("dd.zip", b"descriptor item\n" * 100)):
    with zipfile.ZipFile(name) as z:
        assert z.testzip() is None, name
        first = z.infolist()[0]
        assert z.read(first) == want, name
        assert z.read("p.txt") == b"plain\n", name
PY
cd ..

# ---- names as bytes -------------------------------------------------------------
mkdir -p names/twins && cd names
if linux_only "file names that are not UTF-8 (Latin-1 and U+FFFD twins, an archive and a folder)" 8; then
  printf 'latin\n' > $'twins/caf\xe9.txt'
  printf 'replacement\n' > $'twins/caf\xef\xbf\xbd.txt'
  "$zel" zip create -r twins.zip twins >/dev/null 2>&1; check "twin names: exit" 0 $?
  python3 - <<'PY' || fail "twin names stay two items with their own bytes"
import zipfile
with zipfile.ZipFile("twins.zip") as z:
    got = {}
    for i in z.infolist():
        raw = i.filename.encode("utf-8" if i.flag_bits & 0x800 else "cp437")
        got[raw] = z.read(i)
want = {b"twins/": b"", b"twins/caf\xe9.txt": b"latin\n", b"twins/caf\xef\xbf\xbd.txt": b"replacement\n"}
assert got == want, got
# Bit 11 only on names that are UTF-8.
flags = {i.filename.encode("utf-8" if i.flag_bits & 0x800 else "cp437"): i.flag_bits & 0x800 for i in zipfile.ZipFile("twins.zip").infolist()}
assert flags[b"twins/caf\xe9.txt"] == 0 and flags[b"twins/caf\xef\xbf\xbd.txt"] == 0x800, flags
PY
  printf 'hello\n' > h.txt
  "$zel" zip create $'arch\xe9.zip' h.txt >/dev/null 2>&1; check "archive named in Latin-1: exit" 0 $?
  check "archive named in Latin-1: unzip -t" 0 "$(unzip -tq $'arch\xe9.zip' >/dev/null 2>&1; echo $?)"
  check "no other archive or leftover" "$(printf 'arch\xe9.zip')" "$(ls -A | grep -a arch)"
  "$zel" zip extract -d $'out\xe9' $'arch\xe9.zip' >/dev/null 2>&1; check "extract -d in Latin-1: exit" 0 $?
  check "extract -d in Latin-1: the folder asked for" "hello" "$(cat $'out\xe9/h.txt' 2>/dev/null)"
  check "extract -d in Latin-1: no other folder" "$(printf 'out\xe9')" "$(ls -A | grep -a '^out')"
fi
printf 'zhong wen\n' > 中文.txt
"$zel" zip create cn.zip 中文.txt >/dev/null 2>&1
check "Chinese name in zipfile" "中文.txt" "$(python3 -c 'import zipfile; print(zipfile.ZipFile("cn.zip").namelist()[0])')"
check "Chinese name in unzip" "中文.txt" "$(LC_ALL=C.UTF-8 unzip -Z1 cn.zip)"
check "Chinese name in 7z" "中文.txt" "$(LC_ALL=C.UTF-8 7z l -slt cn.zip | sed -n 's/^Path = //p' | tail -n 1)"
cd ..

# ---- links stored with -y ---------------------------------------------------------
mkdir -p links && cd links
if linux_only "links stored with -y, or followed without it" 4; then
  printf 'target\n' > target.txt
  ln -s target.txt lnk
  ln -s ../nowhere dangling
  "$zel" zip create -y l.zip target.txt lnk dangling >/dev/null 2>&1; check "-y: exit" 0 $?
  python3 - <<'PY' || fail "-y stores links as zip -y does"
import stat, zipfile
with zipfile.ZipFile("l.zip") as z:
    for name, target in (("lnk", b"target.txt"), ("dangling", b"../nowhere")):
        i = z.getinfo(name)
        assert stat.S_ISLNK(i.external_attr >> 16), (name, oct(i.external_attr >> 16))
        assert i.create_system == 3 and z.read(i) == target, name
    assert not stat.S_ISLNK(z.getinfo("target.txt").external_attr >> 16)
PY
  mkdir u && (cd u && unzip -q ../l.zip) && check "unzip restores the link" "target.txt" "$(readlink u/lnk)"
  "$zel" zip create l2.zip lnk >/dev/null 2>&1
  check "without -y the link is followed" "lnk=target" "$(py_items l2.zip)"
fi
cd ..

# ---- repeatable archives, levels ---------------------------------------------------
mkdir -p rep/tree/sub && cd rep
python3 -c "import sys; sys.stdout.write(''.join('line %d of text\n' % i for i in range(30000)))" > tree/sub/big.txt
printf 'small\n' > tree/s.txt
touch -d '2021-02-03 04:05:06' tree/sub tree
# A first read moves the files' access times (which items record); later
# reads leave them.
cat tree/s.txt tree/sub/big.txt >/dev/null
"$zel" zip create -r r1.zip tree >/dev/null 2>&1
sleep 1.1
"$zel" zip create -r --new --threads 3 r2.zip tree >/dev/null 2>&1
"$zel" zip create -r --threads 1 r3.zip tree >/dev/null 2>&1
cmp -s r1.zip r2.zip; check "two runs give the same archive" 0 $?
cmp -s r1.zip r3.zip; check "any thread count gives the same archive" 0 $?
check "folders keep their own time" "(2021, 2, 3, 4, 5, 6)" \
  "$(python3 -c 'import zipfile; print(zipfile.ZipFile("r1.zip").getinfo("tree/sub/").date_time)')"
"$zel" zip create -r -9 r9.zip tree >/dev/null 2>&1
cmp -s r1.zip r9.zip && fail "-9 gives the same archive as -8"
[ "$(stat -c %s r9.zip)" -le "$(stat -c %s r1.zip)" ] || fail "-9 is larger than -8"
check "-9: unzip -t" 0 "$(unzip -tq r9.zip >/dev/null 2>&1; echo $?)"
cd ..

# ---- what is not a file at open time ----------------------------------------------
# A FIFO where a file was: refused at once, never waited on.
mkdir -p fifo && cd fifo
if linux_only "a FIFO named on the command line" 2; then
  mkfifo pipe
  printf 'ok\n' > ok.txt
  timeout 20 "$zel" zip create f.zip ok.txt pipe >/dev/null 2>err.txt
  check "a FIFO named on the command line: exit" 1 $?
  check "the rest is archived" "ok.txt" "$(unzip_names f.zip)"
fi
cd ..

echo "zip create habits: $passes passed, $failures failed$(skipped_count)"
[ "$failures" -eq 0 ]
