#!/usr/bin/env bash
# The usual code tools over the project's own sources: clang-format's layout
# (.clang-format) and clang-tidy's checks (.clang-tidy). Exits non-zero on any
# finding, and when it finds no source at all: a check of nothing passes
# nothing. Needs a configured build (scripts/build.sh) for the compile
# commands. Sources are found with find, not git: an unpacked archive has no
# .git, and a bare machine no git.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
cd "$root"
[[ -f "$build_dir/compile_commands.json" ]] || "$root/scripts/build.sh"

source_dirs=(platform cookies browser app cli tests bench)
mapfile -t sources < <(find "${source_dirs[@]}" -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
if ((${#sources[@]} == 0)); then
    echo "lint: no source files found under ${source_dirs[*]}" >&2
    exit 1
fi
echo "== layers"
"$root/scripts/check-layers.sh"
echo "== scripts run inside pages (node --check)"
# Each is the body of an async function, after the shared value forms, as
# the browser runs it: checked wrapped the same way.
script_dir=platform/engine/scripts
checked_scripts=$(mktemp -d)
trap 'rm -rf "$checked_scripts"' EXIT
for body in read-site-storage restore-site-storage; do
    { echo "(async function (state) {"; cat "$script_dir/value-forms.js" "$script_dir/$body.js"; echo "});"; } \
        >"$checked_scripts/$body.js"
    node --check "$checked_scripts/$body.js"
done
echo "== clang-format (${#sources[@]} files)"
clang-format --dry-run --Werror "${sources[@]}"

# The fuzz targets are built with clang's fuzzer flags in a build of their own.
mapfile -t units < <(printf '%s\n' "${sources[@]}" | grep '\.cpp$' | grep -v '^tests/fuzz/')
echo "== clang-tidy (${#units[@]} files)"
# clang-tidy counts the warnings it suppressed in system headers on stderr;
# only its findings are worth reading.
printf '%s\n' "${units[@]}" | xargs -P "$(nproc)" -n 1 clang-tidy -p "$build_dir" --quiet 2>&1 |
  { grep -v -E '^[0-9]+ warnings? generated\.$' || true; }
echo "lint: clean"
