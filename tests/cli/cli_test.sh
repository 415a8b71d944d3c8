#!/usr/bin/env bash
# The zel tool end to end: usage errors exit with 2, help exits with 0, and one
# real road per family gives the expected output. Usage: cli_test.sh ZEL_BINARY
set -u
zel=$1
data=$(cd "$(dirname "$0")/../data" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
passes=0

check() {  # check NAME EXPECTED_STATUS ACTUAL_STATUS
  if [ "$2" != "$3" ]; then
    echo "FAIL: $1 (exit $3, expected $2)"
    failures=$((failures + 1))
  else
    passes=$((passes + 1))
  fi
}
same() {  # same NAME EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then
    printf 'FAIL: %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
    failures=$((failures + 1))
  else
    passes=$((passes + 1))
  fi
}

# Usage errors: exit code 2, nothing run.
while IFS= read -r args; do
  # shellcheck disable=SC2086
  "$zel" $args </dev/null >/dev/null 2>&1
  check "usage error: zel $args" 2 $?
done <<'CASES'

nosuch
jobs --jobs x
jobs --executers 0
conv --from xx --to utf8
time
time local
ip
rand 1
ini get
db
db rekey
zip
zip bogus
zip create
zip list
zip extract
pinyin --sep
pinyin --chars --all
pinyin --bogus
pinyin --tone --tone-num x
pinyin --tone --all x
CASES

# Help: exit code 0 for the tool and every command.
"$zel" --help >/dev/null; check "zel --help" 0 $?
for cmd in jobs conv time ip rand ini db zip pinyin; do
  "$zel" "$cmd" --help >/dev/null; check "zel $cmd --help" 0 $?
done
# Help asked for goes to standard output, whichever way it is asked.
while IFS='|' read -r text args; do
  # shellcheck disable=SC2086
  out=$("$zel" $args 2>/dev/null); status=$?
  check "zel $args" 0 $status
  case $out in *"$text"*) passes=$((passes + 1)) ;; *) echo "FAIL: zel $args: no '$text' on standard output"; failures=$((failures + 1)) ;; esac
done <<'CASES'
usage: zel conv|help conv
zel zip create|help zip create
zel zip create|zip create --help
zel zip extract|zip extract good.zip --help
usage: zel zip|help zip
Commands:|help
CASES
"$zel" help nosuch >/dev/null 2>&1; check "zel help nosuch" 2 $?

# Jobs: the first job built in a fresh process is number 1, and they run in order.
same "jobs ids" "1 2 3" "$("$zel" jobs --jobs 3 --executers 1 | awk '$1 ~ /^[0-9]+$/ && $2 ~ /^e[0-9]/ {printf "%s%s", sep, $1; sep=" "}')"

# Text and pinyin.
same "conv utf8->gbk->utf8" "中文 ok" "$(printf '中文 ok' | "$zel" conv --from utf8 --to gbk | "$zel" conv --from gbk --to utf8)"
# A long run of Chinese with no line break streams through in pieces unchanged.
python3 -c "import sys; sys.stdout.buffer.write(('中文字符测试' * 200000).encode('gbk'))" > long.gbk
python3 -c "import sys; sys.stdout.buffer.write(('中文字符测试' * 200000).encode('utf-8'))" > long.utf8
"$zel" conv --from gbk --to utf8 < long.gbk | cmp -s - long.utf8; check "conv long gbk run" 0 $?
same "pinyin" "zhongguo" "$("$zel" pinyin 中国)"
same "pinyin initials" "z,g" "$("$zel" pinyin --initials --sep , 中国)"
# Readings from words, the table's fixed readings on request, every reading.
same "pinyin words" "ditu chongqing changcheng" "$("$zel" pinyin 地图 重庆 长城)"
same "pinyin words initials" "dt cq cc" "$("$zel" pinyin --initials 地图 重庆 长城)"
same "pinyin chars" "detu zhongqing zhangcheng" "$("$zel" pinyin --chars 地图 重庆 长城)"
same "pinyin all" "zhang/chang cheng, hang/xing/heng" "$("$zel" pinyin --all 长城, 行)"
# Other text passes unchanged; the separator goes only between syllables.
same "pinyin keeps text" "Hello world nihao" "$("$zel" pinyin 'Hello world 你好')"
same "pinyin sep" "ok chuang-qian，yi-shi 1." "$("$zel" pinyin --sep - 'ok 床前，疑是' 1.)"
same "pinyin stdin gbk" "$(printf 'ok chang cheng，\n' | iconv -f utf-8 -t gbk)" \
  "$(printf 'ok 长城，\n' | iconv -f utf-8 -t gbk | "$zel" pinyin --gbk --sep ' ')"

# Tones, u-umlaut, Latin text set off, invalid input refused with its offset.
same "pinyin --tone" "yín háng lǜ sè" "$("$zel" pinyin --tone --sep ' ' 银行 绿色)"
same "pinyin --tone-num" "zhong1 guo2 de5" "$("$zel" pinyin --tone-num --sep ' ' 中国的)"
same "pinyin u-umlaut" "lü lüe" "$("$zel" pinyin 绿 略)"
same "pinyin --v" "lv lve lv4" "$("$zel" pinyin --v 绿 略) $("$zel" pinyin --v --tone-num 绿)"
same "pinyin Latin beside Chinese" "Hello zhong guo" "$("$zel" pinyin --sep ' ' 'Hello中国')"
printf 'ok\n\xd6\xd0\n' | "$zel" pinyin > /dev/null 2> err.txt; check "pinyin invalid UTF-8" 1 $?
grep -q "byte offset 3" err.txt; check "pinyin invalid UTF-8 offset" 0 $?
same "pinyin output longer than guessed" "$(yes cha/chai/ci/cuo/jie | head -n 40 | paste -sd ' ')" \
  "$("$zel" pinyin --all "$(yes 差 | head -n 40 | paste -sd '')")"
same "pinyin many lines" "$(yes 中国 | head -n 30000 | sed 's/中国/zhongguo/')" "$(yes 中国 | head -n 30000 | "$zel" pinyin)"

# INI.
"$zel" ini set app.ini 网络 端口 8080 >/dev/null; check "ini set" 0 $?
same "ini get" "8080" "$("$zel" ini get app.ini 网络 端口)"
same "ini getint missing" "4294967295" "$("$zel" ini getint app.ini 网络 没有)"

# Encrypted database: key from the environment, wrong key refused.
ZEL_DB_KEY=s3cret "$zel" db data.db -e "CREATE TABLE t(x TEXT)" -e "INSERT INTO t VALUES('你好')" >/dev/null
check "db create" 0 $?
ZEL_DB_KEY=s3cret "$zel" db data.db -e "SELECT x FROM t" > out.txt; check "db select" 0 $?
grep -q 你好 out.txt; check "db select output" 0 $?
ZEL_DB_KEY=wrong "$zel" db data.db -e "SELECT x FROM t" >/dev/null 2>&1; check "db wrong key fails" 1 $?

# ZIP round trip with a password from the environment.
mkdir -p src/sub && printf 'alpha\n' > src/a.txt && head -c 50000 /dev/urandom > src/sub/b.bin
ZEL_ZIP_PASSWORD=pw "$zel" zip create -e out.zip -r src >/dev/null; check "zip create" 0 $?
"$zel" zip list out.zip > list.txt; check "zip list" 0 $?
grep -q 'sub/b.bin' list.txt; check "zip list shows nested item" 0 $?
ZEL_ZIP_PASSWORD=pw "$zel" zip extract out.zip -d dest >/dev/null; check "zip extract" 0 $?
cmp -s src/sub/b.bin dest/src/sub/b.bin || cmp -s src/sub/b.bin dest/sub/b.bin; check "zip content" 0 $?
ZEL_ZIP_PASSWORD=nope "$zel" zip extract out.zip -d bad >/dev/null 2>&1; check "zip wrong password fails" 1 $?

# AES: what zel writes 7-Zip reads, and what 7-Zip writes zel reads.
if command -v 7z >/dev/null 2>&1; then
  7z t -ppw out.zip >/dev/null 2>&1; check "7z t passes zel's -e archive" 0 $?
  7z x -ppw -oby7z out.zip >/dev/null 2>&1 && cmp -s src/sub/b.bin by7z/src/sub/b.bin
  check "7z extracts zel's -e archive" 0 $?
  for m in AES256 AES128; do
    (cd src && 7z a -tzip -mem=$m -ppw "../$m.zip" . >/dev/null 2>&1)
    ZEL_ZIP_PASSWORD=pw "$zel" zip extract $m.zip -d "from$m" >/dev/null; check "zip extract 7z $m" 0 $?
    cmp -s src/sub/b.bin "from$m/sub/b.bin"; check "zip content from 7z $m" 0 $?
  done
fi
ZEL_ZIP_PASSWORD=pw "$zel" zip create --zipcrypto old.zip src/a.txt >/dev/null 2>warn.txt
check "zip create --zipcrypto" 0 $?
same "zip --zipcrypto warns once" 1 "$(grep -c weak warn.txt)"

# A refused AES item (wrong password, a wrong one that passes the 2-byte
# verifier, a changed byte) fails with a message and leaves no file.
while IFS='|' read -r label pw flip; do
  cp "$data/zip/aes256-7z.zip" case.zip
  [ "$flip" = 1 ] && python3 -c '
import sys
b = bytearray(open("case.zip", "rb").read())
at = b.index(b"PK\x03\x04", 4)
b[at + 30 + 9 + 11 + 18 + 100] ^= 1
open("case.zip", "wb").write(b)'
  ZEL_ZIP_PASSWORD="$pw" "$zel" zip extract case.zip -d "refused-$label" notes.txt >/dev/null 2>err.txt
  check "zip extract refuses: $label" 1 $?
  grep -q 'notes.txt: ' err.txt; check "zip extract says why: $label" 0 $?
  [ ! -e "refused-$label/notes.txt" ]; check "zip extract leaves no file: $label" 0 $?
done <<'CASES'
wrong password|Correct horse|0
passes the verifier|wrong-43465|0
changed byte|correct horse|1
CASES

# Items are picked by the name the listing shows, even when the stored name
# was cleaned (a leading "/" or "../" removed).
python3 - <<'PY'
import zipfile
with zipfile.ZipFile("hostile.zip", "w") as z:
    z.writestr("/abs/b", "B")
    z.writestr("../up.txt", "U")
PY
"$zel" zip extract hostile.zip -d picked abs/b up.txt >/dev/null; check "zip extract by listed name" 0 $?
same "zip picked files" "picked/abs/b picked/up.txt" "$(cd "$work" && find picked -type f | sort | tr '\n' ' ' | sed 's/ $//')"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
