#!/usr/bin/env bash
# The Windows package as a program outside the project sees it: installs the
# cross build into a scratch prefix, cross-builds the consumer program against
# it through find_package(ZELUtil), puts the installed DLL beside it and runs
# it under wine.
# Usage: check_install_windows.sh BUILD_DIR SOURCE_DIR VERSION TOOLCHAIN_FILE WINE
set -euo pipefail
build=$1 src=$2 version=$3 toolchain=$4 wine=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
dll=$(find "$work/prefix" -iname '*zelutil*.dll' | head -n 1)
[ -n "$dll" ] || { echo "no DLL installed"; exit 1; }
expected="consumer error-freed zhong-guo- $version"

# The toolchain searches only the Windows roots, so the package is named by
# its folder.
cmake -S "$src/tests/install/consumer" -B "$work/cmake" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DZELUtil_DIR="$(dirname "$(find "$work/prefix" -name ZELUtilConfig.cmake | head -n 1)")" \
  ${ZEL_WINDOWS_DEPS:+-DZEL_WINDOWS_DEPS="$ZEL_WINDOWS_DEPS"} >/dev/null
cmake --build "$work/cmake" >/dev/null
cp "$dll" "$work/cmake/"
out=$("$wine" "$work/cmake/app.exe" "$work/db.sqlite" | tr -d '\r')
[ "$out" = "$expected" ] || { echo "consumer printed '$out', expected '$expected'"; exit 1; }
echo "installed Windows package found through find_package; the consumer runs under wine with $(basename "$dll")"
