#!/usr/bin/env bash
# Each source folder includes only from itself and from folders built before
# it. The order is the build's (the top-level CMakeLists.txt); tests and
# benchmarks stand above everything and may include from any folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
layers=(platform/runtime platform/component platform/ui platform/engine cookies browser app cli)

# The place of a path's layer in the build order; -1 outside every layer.
rank() {
    local i
    for i in "${!layers[@]}"; do
        [[ "$1" == "${layers[$i]}"/* ]] && { echo "$i"; return; }
    done
    echo -1
}

faults=0
checked=0
while IFS= read -r -d '' file; do
    checked=$((checked + 1))
    own=$(rank "$file")
    while IFS= read -r included; do
        if (($(rank "$included") > own)); then
            echo "$file includes $included, from a layer built after its own"
            faults=$((faults + 1))
        fi
    done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done < <(find "${layers[@]}" -type f \( -name '*.cpp' -o -name '*.h' \) -print0)

if ((checked == 0)); then
    echo "layers: no source files found under ${layers[*]}" >&2
    exit 1
fi
if ((faults > 0)); then
    echo "layers: $faults includes run against the build order" >&2
    exit 1
fi
echo "layers: $checked files, every include from its own layer or one built before it"
