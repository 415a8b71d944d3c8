#!/usr/bin/env bash
# Common tools: RFC 1123 dates, the local address towards loopback, ranged
# random numbers, and INI files in UTF-8, GBK and UTF-16LE.
set -euo pipefail

echo "--- dates"
"$ZEL" time gmt
echo "Sun, 06 Nov 1994 08:49:37 GMT in UTC+8:      $(TZ=CST-8 "$ZEL" time local "Sun, 06 Nov 1994 08:49:37 GMT")"
echo "Sun, 06 Nov 1994 08:49:37 GMT in UTC+5:30:   $(TZ=IST-5:30 "$ZEL" time local "Sun, 06 Nov 1994 08:49:37 GMT")"
echo "Mon, 04 Jul 1994 12:00:00 GMT in US Eastern: $(TZ=EST5EDT,M3.2.0,M11.1.0 "$ZEL" time local "Mon, 04 Jul 1994 12:00:00 GMT")"
echo "a malformed date gives the current local time: $("$ZEL" time local "not a date")"

echo "--- local address (loopback only: nothing is sent)"
echo "towards 127.0.0.1: $("$ZEL" ip 127.0.0.1)"

echo "--- ranged random (seeded with the current second)"
echo "rand 1 100, twice: $("$ZEL" rand 1 100) $("$ZEL" rand 1 100)"
echo "rand 5 5: $("$ZEL" rand 5 5)"

echo "--- INI files"
for enc in utf8 gbk utf16; do
  ini="$ZEL_DEMO_DIR/client-$enc.ini"
  cp "$ZEL_SAMPLES/ini/client-$enc.ini" "$ini"
  echo "[$enc] General/Name = $("$ZEL" ini get "$ini" general name)"
  echo "[$enc] General/Language = $("$ZEL" ini get "$ini" General Language)"
  "$ZEL" ini set "$ini" General Name "改名的客户端"
  "$ZEL" ini setint "$ini" Network Port 9090
  "$ZEL" ini set "$ini" 新节 键 "值"
  echo "[$enc] after set: Name = $("$ZEL" ini get "$ini" General Name), Port = $("$ZEL" ini getint "$ini" Network Port), missing = $("$ZEL" ini getint "$ini" Network Missing)"
  echo "[$enc] first bytes: $(head -c 4 "$ini" | od -An -tx1)"
done
echo "changed lines of the UTF-8 copy:"
diff "$ZEL_SAMPLES/ini/client-utf8.ini" "$ZEL_DEMO_DIR/client-utf8.ini" || true
