#!/usr/bin/env bash
# Common tools: RFC 1123 dates, the local address towards loopback, ranged
# random numbers, and INI files in UTF-8, GBK and UTF-16LE.
set -euo pipefail

echo "--- dates"
show zel time gmt
show_sh "TZ=CST-8 zel time local 'Sun, 06 Nov 1994 08:49:37 GMT'      # UTC+8"
show_sh "TZ=Asia/Kolkata zel time local 'Sun, 06 Nov 1994 08:49:37 GMT'   # UTC+5:30"
show_sh "TZ=Europe/Berlin zel time local 'Wed, 15 Jul 2026 10:00:00 GMT'  # summer time: UTC+2"
show zel time local "not a date" || echo "(exit $?: a malformed date is an error)"
show zel time local "Sat, 31 Feb 2026 25:61:00 GMT" || echo "(exit $?: so is a day or time that does not exist)"

echo "--- local address (loopback only: nothing is sent)"
show zel ip 127.0.0.1

echo "--- ranged random (1..99, each run drawn anew)"
show zel rand 1 100
show zel rand 1 100
show zel rand 5 5

echo "--- INI files"
for enc in utf8 gbk utf16; do
  ini="client-$enc.ini"
  cp "$ZEL_SAMPLES/ini/$ini" .
  show zel ini get "$ini" general name
  show zel ini get "$ini" General Language
  show zel ini set "$ini" General Name "改名的客户端"
  show zel ini setint "$ini" Network Port 9090
  show zel ini set "$ini" 新节 键 "值"
  show zel ini get "$ini" General Name
  show zel ini getint "$ini" Network Port
  show zel ini getint "$ini" Network Missing
  echo "first bytes of $ini: $(head -c 4 "$ini" | od -An -tx1)"
done
show zel ini get missing.ini General Name || echo "(exit $?: a missing file is an error)"
echo "changed lines of the UTF-8 copy:"
diff "$ZEL_SAMPLES/ini/client-utf8.ini" client-utf8.ini || true
