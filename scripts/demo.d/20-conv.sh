#!/usr/bin/env bash
# Text conversion: a GBK file to UTF-8 and UTF-16LE and back, byte for byte,
# and what happens to characters that GBK cannot hold.
set -euo pipefail

in="$ZEL_SAMPLES/text/notes.gbk"
out="$ZEL_DEMO_DIR/conv"
mkdir -p "$out"

echo "\$ zel conv --from gbk --to utf8 < notes.gbk"
"$ZEL" conv --from gbk --to utf8 < "$in" | tee "$out/notes.utf8"

echo "\$ zel conv --from utf8 --to utf16le < notes.utf8 > notes.utf16"
"$ZEL" conv --from utf8 --to utf16le < "$out/notes.utf8" > "$out/notes.utf16"
echo "sizes: GBK $(wc -c < "$in"), UTF-8 $(wc -c < "$out/notes.utf8"), UTF-16LE $(wc -c < "$out/notes.utf16") bytes"

echo "\$ zel conv --from utf16le --to gbk < notes.utf16 | cmp - notes.gbk"
"$ZEL" conv --from utf16le --to gbk < "$out/notes.utf16" | cmp - "$in"
echo "round trip GBK -> UTF-8 -> UTF-16LE -> GBK: identical"

echo "\$ echo '中 € ☃ 😀' | zel conv --from utf8 --to gbk | od -An -tx1"
echo '中 € ☃ 😀' | "$ZEL" conv --from utf8 --to gbk | od -An -tx1
echo "(D6 D0 is 中, 80 is €; the snowman and the emoji are not in GBK and become '?')"

echo "\$ printf 'ab\\xB0' | zel conv --from gbk --to utf8"
printf 'ab\xB0' | "$ZEL" conv --from gbk --to utf8
echo
echo "(a lead byte without its trail byte becomes U+FFFD)"
