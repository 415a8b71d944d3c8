#!/usr/bin/env bash
# ZIP reading: listing and extracting the archives the creation step made,
# an encrypted one with its password from ZEL_ZIP_PASSWORD, an archive made
# by Info-ZIP zip, and a hostile archive whose names try to climb out.
set -euo pipefail
out="$ZEL_DEMO_DIR/zip-read"
rm -rf "$out"
mkdir -p "$out"
made="$ZEL_DEMO_DIR/zip"

if [ -f "$made/samples.zip" ]; then
  echo "--- the folder tree archive from the creation step"
  "$ZEL" zip list "$made/samples.zip"
  "$ZEL" zip extract "$made/samples.zip" -d "$out/samples"
  (cd "$ZEL_SAMPLES/zip" && find README.txt docs numbers.gz -type f | sort) | while read -r f; do
    cmp -s "$ZEL_SAMPLES/zip/$f" "$out/samples/$f" || { echo "differs: $f" >&2; exit 1; }
  done
  echo "every file matches its original"
fi

if [ -f "$made/secret.zip" ]; then
  echo "--- the encrypted archive"
  "$ZEL" zip list "$made/secret.zip"
  ZEL_ZIP_PASSWORD='demo password' "$ZEL" zip extract "$made/secret.zip" -d "$out/secret"
  if ZEL_ZIP_PASSWORD='wrong' "$ZEL" zip extract "$made/secret.zip" -d "$out/wrong" >/dev/null 2>&1; then
    echo "unexpected: a wrong password passed" >&2
    exit 1
  fi
  echo "a wrong password is refused"
fi

if command -v zip >/dev/null; then
  echo "--- an archive made by Info-ZIP zip, one item picked by name"
  (cd "$ZEL_SAMPLES/zip" && zip -qr "$out/infozip.zip" .)
  "$ZEL" zip list "$out/infozip.zip"
  "$ZEL" zip extract "$out/infozip.zip" -d "$out/picked" README.txt
  cmp "$ZEL_SAMPLES/zip/README.txt" "$out/picked/README.txt" && echo "README.txt matches"
fi

if command -v python3 >/dev/null; then
  echo "--- a hostile archive: names with '..', absolute paths, drive letters"
  python3 - "$out/hostile.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for n in ['../../escaped.txt', '/etc/zel-demo.txt', 'C:\\Windows\\zel.txt', 'ok/../../../up.txt']:
        z.writestr(zipfile.ZipInfo(n), 'caught\n')
PY
  mkdir -p "$out/jail/inside"
  "$ZEL" zip list "$out/hostile.zip"
  "$ZEL" zip extract "$out/hostile.zip" -d "$out/jail/inside"
  find "$out/jail" -type f | sed "s|$out/||" | sort
  if [ -e "$out/escaped.txt" ] || [ -e /etc/zel-demo.txt ] || [ -e "$out/jail/up.txt" ]; then
    echo "unexpected: a file escaped" >&2
    exit 1
  fi
  echo "nothing was written outside the target folder"
fi
