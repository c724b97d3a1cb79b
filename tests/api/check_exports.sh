#!/usr/bin/env bash
# Checks that the library exports exactly its DQX_ and Internal_DQX_ functions,
# each under the symbol version DQX_1, and defines nothing else dynamically.
set -euo pipefail
lib="$1"
symbols=$(nm -D --defined-only "$lib" | awk '{print $3}')
[ -n "$symbols" ] || { echo "no exported symbols in $lib"; exit 1; }
bad=0
while read -r sym; do
    case "$sym" in
        DQX_1) ;;                                  # the version node itself
        DQX_*@@DQX_1 | Internal_DQX_*@@DQX_1) ;;
        *) echo "unexpected export: $sym"; bad=1 ;;
    esac
done <<< "$symbols"
count=$(grep -c '@@DQX_1$' <<< "$symbols" || true)
echo "$count functions exported under DQX_1"
if readelf --dyn-syms -W "$lib" | awk '$7 != "UND" && $5 == "GLOBAL" {print $8}' | grep -v -E '^(DQX_|Internal_DQX_)' | grep -v '^$' | grep -v '^DQX_1$'; then
    echo "global symbols other than ours are defined"; bad=1
fi
soname=$(readelf -d "$lib" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$soname" = "libdqx.so.1" ] || { echo "SONAME is '$soname', expected libdqx.so.1"; bad=1; }
exit $bad
