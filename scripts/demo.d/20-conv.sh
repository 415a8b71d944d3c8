#!/usr/bin/env bash
# Text conversion: a GBK file to UTF-8 and UTF-16 and back, byte for byte,
# and what happens to characters that GBK cannot hold.
set -euo pipefail

mkdir -p conv && cd conv
cp "$ZEL_SAMPLES/text/notes.gbk" .

show_sh "zel conv -f GBK -t UTF-8 notes.gbk | tee notes.utf8"
show zel conv -f utf-8 -t UTF-16 -o notes.utf16 notes.utf8
echo "sizes: GBK $(wc -c < notes.gbk), UTF-8 $(wc -c < notes.utf8), UTF-16 with its mark $(wc -c < notes.utf16) bytes"
show_sh "zel conv -f UTF-16 -t cp936 notes.utf16 | cmp - notes.gbk"
echo "round trip GBK -> UTF-8 -> UTF-16 -> GBK: identical"
if command -v iconv >/dev/null; then
  show_sh "iconv -f GBK -t UTF-8 notes.gbk | cmp - notes.utf8"
  echo "the same bytes as iconv's"
fi

echo "--- characters GBK cannot hold: an error, unless dropped or substituted"
show_sh "echo '中 € ☃ 😀' | zel conv -f UTF-8 -t GBK | od -An -tx1" || echo "(exit $?)"
show_sh "echo '中 € ☃ 😀' | zel conv -c -f UTF-8 -t GBK | od -An -tx1"
show_sh "echo '中 € ☃ 😀' | zel conv --replace -f UTF-8 -t GBK | od -An -tx1"
echo "(D6 D0 is 中, 80 is €)"
show_sh "printf 'ab\\xB0' | zel conv --replace -f GBK -t UTF-8"
echo
echo "(a lead byte without its trail byte becomes U+FFFD)"
echo "--- GB18030 holds every character; GB2312 only its own; Big5 as iconv maps it"
show_sh "echo '中 € ☃ 😀' | zel conv -t GB18030 | od -An -tx1"
show_sh "echo '中 € ☃' | zel conv -t GB2312 > /dev/null" || echo "(exit $?)"
show_sh "echo '中 ― € ☃' | zel conv -c -t GB2312 | zel conv -f GB2312"
show_sh "echo '中文 ok' | zel conv -t BIG5 | zel conv -f BIG5"
show_sh "zel conv -l | tr '\\n' ';'"
echo
