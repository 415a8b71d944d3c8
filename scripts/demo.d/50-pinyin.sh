#!/usr/bin/env bash
# Pinyin: full readings and initials of Chinese text, from arguments, from a
# UTF-8 file and from a GBK file.
set -euo pipefail

echo "\$ zel pinyin 中华人民共和国"
"$ZEL" pinyin 中华人民共和国
echo "\$ zel pinyin --initials 中华人民共和国"
"$ZEL" pinyin --initials 中华人民共和国
echo "\$ zel pinyin --sep ' ' '银行行长 ＡＢＣ ⑿ αβψ'"
"$ZEL" pinyin --sep ' ' '银行行长 ＡＢＣ ⑿ αβψ'
echo "\$ zel pinyin --sep ' ' < jingyesi.txt"
"$ZEL" pinyin --sep ' ' < "$ZEL_SAMPLES/pinyin/jingyesi.txt"
echo "\$ zel pinyin --initials --gbk < jingyesi.gbk > initials.txt"
"$ZEL" pinyin --initials --gbk < "$ZEL_SAMPLES/pinyin/jingyesi.gbk" > "$ZEL_DEMO_DIR/initials.txt"
cat "$ZEL_DEMO_DIR/initials.txt"
