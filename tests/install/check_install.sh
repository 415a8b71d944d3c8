#!/usr/bin/env bash
# Installs the build into a scratch prefix, then builds a program outside the
# project against it twice: through find_package(ZELUtil) and through
# pkg-config. The program opens a database, runs SQL, reads a row and frees an
# engine string. Then the installed zel tool runs with nothing pointing it at
# the library (it finds it through its own run path).
# Usage: check_install.sh BUILD_DIR SOURCE_DIR VERSION "EXTRA_CXX_FLAGS"
set -euo pipefail
build=$1 src=$2 version=$3 flags=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
libdir=$(dirname "$(find "$work/prefix" -name 'libzelutil.so' | head -n 1)")
expected="consumer error-freed zhong-guo- $version"

run_consumer() {  # program, how it was built
  local out
  out=$(LD_LIBRARY_PATH="$libdir" "$1" "$work/db-$2.sqlite")
  [ "$out" = "$expected" ] || { echo "$2 consumer printed '$out', expected '$expected'"; exit 1; }
}

cmake -S "$src/tests/install/consumer" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$work/cmake" >/dev/null
run_consumer "$work/cmake/app" find_package

export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046,SC2086
c++ -std=c++17 $flags "$src/tests/install/consumer/main.cpp" $(pkg-config --cflags --libs zelutil) -o "$work/app2"
run_consumer "$work/app2" pkg-config

out=$(env -u LD_LIBRARY_PATH "$work/prefix/bin/zel" --version)
[ "$out" = "zel $version" ] || { echo "installed zel --version printed '$out'"; exit 1; }
echo "installed library found through find_package and pkg-config; installed zel runs ($out)"
