#!/usr/bin/env bash
# ZIP reading: listing and extracting the archives the creation step made,
# an encrypted one with its password from ZEL_ZIP_PASSWORD, an archive made
# by Info-ZIP zip, and a hostile archive whose names try to climb out.
set -euo pipefail
out=zip-read
rm -rf "$out"
mkdir -p "$out"
made=zip

if [ -f "$made/samples.zip" ]; then
  echo "--- the folder tree archive from the creation step"
  show zel zip list "$made/samples.zip"
  show zel zip extract "$made/samples.zip" -d "$out/samples"
  (cd "$ZEL_SAMPLES/zip" && find README.txt docs numbers.gz -type f | sort) | while read -r f; do
    cmp -s "$ZEL_SAMPLES/zip/$f" "$out/samples/$f" || { echo "differs: $f" >&2; exit 1; }
  done
  echo "every file matches its original"
fi

if [ -f "$made/secret.zip" ]; then
  echo "--- the encrypted archive"
  show zel zip list "$made/secret.zip"
  show_sh "ZEL_ZIP_PASSWORD='demo password' zel zip extract '$made/secret.zip' -d '$out/secret'"
  if ZEL_ZIP_PASSWORD='wrong' zel zip extract "$made/secret.zip" -d "$out/wrong" >/dev/null 2>&1; then
    echo "unexpected: a wrong password passed" >&2
    exit 1
  fi
  echo "a wrong password is refused"
fi

if command -v zip >/dev/null; then
  echo "--- an archive made by Info-ZIP zip, one item picked by name"
  show_sh "(cd \"\$ZEL_SAMPLES/zip\" && zip -qr \"\$OLDPWD/$out/infozip.zip\" .)"
  show zel zip list "$out/infozip.zip"
  show zel zip extract "$out/infozip.zip" -d "$out/picked" README.txt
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
  show zel zip list "$out/hostile.zip"
  show zel zip extract "$out/hostile.zip" -d "$out/jail/inside"
  find "$out/jail" -type f | sed "s|$out/||" | sort
  if [ -e "$out/escaped.txt" ] || [ -e /etc/zel-demo.txt ] || [ -e "$out/jail/up.txt" ]; then
    echo "unexpected: a file escaped" >&2
    exit 1
  fi
  echo "nothing was written outside the target folder"
fi
