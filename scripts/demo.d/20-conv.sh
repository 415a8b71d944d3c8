#!/usr/bin/env bash
# Text conversion: a GBK file to UTF-8 and UTF-16LE and back, byte for byte,
# and what happens to characters that GBK cannot hold.
set -euo pipefail

mkdir -p conv && cd conv
cp "$ZEL_SAMPLES/text/notes.gbk" .

show_sh 'zel conv --from gbk --to utf8 < notes.gbk | tee notes.utf8'
show_sh 'zel conv --from utf8 --to utf16le < notes.utf8 > notes.utf16'
echo "sizes: GBK $(wc -c < notes.gbk), UTF-8 $(wc -c < notes.utf8), UTF-16LE $(wc -c < notes.utf16) bytes"

show_sh 'zel conv --from utf16le --to gbk < notes.utf16 | cmp - notes.gbk'
echo "round trip GBK -> UTF-8 -> UTF-16LE -> GBK: identical"

show_sh "echo '中 € ☃ 😀' | zel conv --from utf8 --to gbk | od -An -tx1"
echo "(D6 D0 is 中, 80 is €; the snowman and the emoji are not in GBK and become '?')"

show_sh "printf 'ab\\xB0' | zel conv --from gbk --to utf8"
echo
echo "(a lead byte without its trail byte becomes U+FFFD)"
