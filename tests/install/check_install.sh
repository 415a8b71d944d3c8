#!/usr/bin/env bash
# Installs the build into a scratch prefix, then builds a program outside the
# project against it twice: through find_package(ZELUtil) and through pkg-config.
# Usage: check_install.sh BUILD_DIR SOURCE_DIR "EXTRA_CXX_FLAGS"
set -euo pipefail
build=$1 src=$2 flags=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
libdir=$(dirname "$(find "$work/prefix" -name 'libzelutil.so' | head -n 1)")
export LD_LIBRARY_PATH="$libdir"

cmake -S "$src/tests/install/consumer" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$work/cmake" >/dev/null
[ "$("$work/cmake/app")" = "zhong-guo-" ] || { echo "find_package consumer gave the wrong output"; exit 1; }

export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046,SC2086
c++ -std=c++17 $flags "$src/tests/install/consumer/main.cpp" $(pkg-config --cflags --libs zelutil) -o "$work/app2"
[ "$("$work/app2")" = "zhong-guo-" ] || { echo "pkg-config consumer gave the wrong output"; exit 1; }
echo "installed library found through find_package and pkg-config"
