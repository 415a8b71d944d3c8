#!/usr/bin/env bash
# Pinyin: readings from words, the fixed table readings and every reading, of
# Chinese text from arguments, from a UTF-8 file and from a GBK file.
set -euo pipefail

mkdir -p pinyin && cd pinyin
cp "$ZEL_SAMPLES/pinyin/jingyesi.txt" "$ZEL_SAMPLES/pinyin/jingyesi.gbk" .
show zel pinyin 中华人民共和国
show zel pinyin --initials 中华人民共和国
show zel pinyin 地图 重庆 长城
show zel pinyin --chars 地图 重庆 长城
show zel pinyin --all 长城
show zel pinyin --tone --sep ' ' 银行行长去重庆
show zel pinyin --tone-num --sep ' ' 绿色的 略
show zel pinyin --v 绿色 略
show zel pinyin --sep ' ' 'Hello中国'
show zel pinyin --sep ' ' '银行行长 ＡＢＣ ⑿ αβψ'
show_sh "zel pinyin --sep ' ' < jingyesi.txt"
show_sh "zel pinyin --initials --gbk < jingyesi.gbk > initials.txt"
show_sh "zel conv --from gbk --to utf8 < initials.txt"
