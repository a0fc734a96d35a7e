#!/usr/bin/env bash
# Each source folder includes only from itself and from the folders listed for
# it below: the layers form a tree, not a line (the cookie file code and the
# tool never see the window library or the engine). GTK is included only in
# the folders that make windows, WebKit and libsoup only in the engine layer.
# A source folder missing from the list fails the check, so a new folder is
# placed on purpose. Tests and benchmarks stand above everything and may
# include from any folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# folder -> the other folders it may include from.
declare -A may_include=(
    [platform/runtime]=""
    [platform/component]="platform/runtime"
    [platform/ui]="platform/runtime"
    [platform/engine]="platform/runtime platform/component platform/ui"
    [cookies]="platform/runtime platform/component"
    [browser]="platform/runtime platform/component platform/ui platform/engine"
    [app]="platform/runtime platform/component platform/ui browser cookies"
    [cli/browsers]="platform/runtime platform/component cookies"
    [cli]="platform/runtime platform/component cookies cli/browsers"
)
# System headers that belong to some folders only: the header's first path
# element -> the folders that may include it.
gtk_folders="platform/ui platform/engine app"
declare -A only_in=(
    [gtk]=$gtk_folders [gdk]=$gtk_folders [gtkmm]=$gtk_folders [gdkmm]=$gtk_folders
    [webkit]="platform/engine" [webkit2]="platform/engine" [jsc]="platform/engine" [libsoup]="platform/engine"
)
# Headers a folder's build makes (the engine's embedded scripts), not folders of the tree.
generated="scripts/"

# The listed folder a path belongs to: its deepest listed ancestor.
folder_of() {
    local dir
    dir=$(dirname "$1")
    while [[ "$dir" != "." ]]; do
        [[ -v "may_include[$dir]" ]] && { echo "$dir"; return; }
        dir=$(dirname "$dir")
    done
}

faults=0
checked=0
while IFS= read -r -d '' file; do
    checked=$((checked + 1))
    own=$(folder_of "$file")
    if [[ -z "$own" ]]; then
        echo "$file is in a folder the layer list does not know: add it to scripts/check-layers.sh"
        faults=$((faults + 1))
        continue
    fi
    while IFS= read -r included; do
        [[ "$included" == "$generated"* ]] && continue
        from=$(folder_of "$included")
        if [[ -z "$from" ]]; then
            echo "$file includes $included, from outside every source folder"
            faults=$((faults + 1))
        elif [[ "$from" != "$own" && " ${may_include[$own]} " != *" $from "* ]]; then
            echo "$file includes $included: $own may include only from ${may_include[$own]:-itself}"
            faults=$((faults + 1))
        fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
    while IFS= read -r library; do
        [[ -v "only_in[$library]" ]] || continue
        if [[ " ${only_in[$library]} " != *" $own "* ]]; then
            echo "$file includes <$library/...>: only ${only_in[$library]} may"
            faults=$((faults + 1))
        fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*<\([^/>.]*\)[/.>].*/\1/p' "$file")
done < <(find . \( -path ./tests -o -path ./bench -o -path './build*' -o -path ./.git \) -prune -o \
    -type f \( -name '*.cpp' -o -name '*.h' \) -printf '%P\0')

if ((checked == 0)); then
    echo "layers: no source files found" >&2
    exit 1
fi
if ((faults > 0)); then
    echo "layers: $faults includes or files against the layer list" >&2
    exit 1
fi
echo "layers: $checked files, every include from its own folder or one listed for it"
