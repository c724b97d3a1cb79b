#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds a program against it,
# once with find_package(DQX) and once with pkg-config.
set -euo pipefail
build=$1 consumer=$2 cmake=$3
prefix=$(mktemp -d /tmp/dqx-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT

"$cmake" --install "$build" --prefix "$prefix" > "$prefix/install.log"
lib=$(find "$prefix" -name 'libdqx.so.1' | head -n1)
[ -n "$lib" ] || { echo "libdqx.so.1 not installed"; cat "$prefix/install.log"; exit 1; }
libdir=$(dirname "$lib")
for f in include/TevorakM.h; do [ -f "$prefix/$f" ] || { echo "missing $f"; exit 1; }; done
[ -f "$libdir/pkgconfig/dqx.pc" ] || { echo "missing dqx.pc"; exit 1; }
[ -f "$libdir/cmake/DQX/DQXConfig.cmake" ] || { echo "missing DQXConfig.cmake"; exit 1; }

# The installed programs find the installed library without help.
if [ -x "$prefix/bin/dqx" ]; then
    env -u LD_LIBRARY_PATH "$prefix/bin/dqx" --version > "$prefix/version.txt" 2>&1 ||
        { echo "the installed dqx does not run:"; cat "$prefix/version.txt"; exit 1; }
    grep -q "library" "$prefix/version.txt" || { cat "$prefix/version.txt"; exit 1; }
fi

"$cmake" -S "$consumer" -B "$prefix/consumer" -DCMAKE_PREFIX_PATH="$prefix" > "$prefix/consumer.log" 2>&1 ||
    { cat "$prefix/consumer.log"; exit 1; }
"$cmake" --build "$prefix/consumer" > "$prefix/consumer-build.log" 2>&1 ||
    { cat "$prefix/consumer-build.log"; exit 1; }
LD_LIBRARY_PATH="$libdir" "$prefix/consumer/consumer"

flags=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs dqx)
# shellcheck disable=SC2086
cc -std=c99 -o "$prefix/pc-consumer" "$consumer/main.c" $flags
LD_LIBRARY_PATH="$libdir" "$prefix/pc-consumer"
echo "install: ok"
