#!/usr/bin/env bash
# ZIP creation: a folder tree into a file, an encrypted archive, and an
# archive streamed to standard output from standard input; each is checked
# with Info-ZIP unzip (the AES archive with 7-Zip) where it is installed.
set -euo pipefail
out="$ZEL_DEMO_DIR/zip"
rm -rf "$out"
mkdir -p "$out"
cd "$ZEL_SAMPLES/zip"

echo "--- a folder tree (text deflated, numbers.gz stored as it is)"
show zel zip create "$out/samples.zip" -r README.txt docs numbers.gz
echo "$(wc -c < "$out/samples.zip") bytes"
if command -v unzip >/dev/null; then
  show_sh "unzip -v '$out/samples.zip' | sed -n '1,14p'"
  show unzip -tq "$out/samples.zip"
fi

echo "--- the same, encrypted (password from ZEL_ZIP_PASSWORD)"
show_sh "ZEL_ZIP_PASSWORD='demo password' zel zip create '$out/secret.zip' -e -r docs"
# -e writes AES-256 items, which Info-ZIP UnZip 6.00 cannot read: 7-Zip checks them.
if command -v 7z >/dev/null; then
  show_sh "7z t -p'demo password' '$out/secret.zip' | grep -E '^(Everything is Ok|Files:)'"
  if 7z t -p'wrong' "$out/secret.zip" >/dev/null 2>&1; then
    echo "unexpected: a wrong password passed" >&2
    exit 1
  fi
  echo "a wrong password is refused"
fi

echo "--- standard input to standard output, through pipes"
show_sh "seq 1 50000 | zel zip create -o - README.txt - | cat > '$out/streamed.zip'"
if command -v unzip >/dev/null; then
  show unzip -l "$out/streamed.zip"
  echo "stdin item, last line: $(unzip -p "$out/streamed.zip" stdin | tail -n 1)"
fi
