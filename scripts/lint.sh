#!/usr/bin/env bash
# The usual code tools over the project's own sources: clang-format's layout
# (.clang-format) and clang-tidy's checks (.clang-tidy). Exits non-zero on any
# finding. Needs a configured build (scripts/build.sh) for the compile commands.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
cd "$root"
[[ -f "$build_dir/compile_commands.json" ]] || "$root/scripts/build.sh"

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
echo "== clang-format (${#sources[@]} files)"
clang-format --dry-run --Werror "${sources[@]}"

# The fuzz targets are built with clang's fuzzer flags in a build of their own.
mapfile -t units < <(git ls-files '*.cpp' | grep -v '^tests/fuzz/')
echo "== clang-tidy (${#units[@]} files)"
# clang-tidy counts the warnings it suppressed in system headers on stderr;
# only its findings are worth reading.
printf '%s\n' "${units[@]}" | xargs -P "$(nproc)" -n 1 clang-tidy -p "$build_dir" --quiet 2>&1 |
  { grep -v -E '^[0-9]+ warnings? generated\.$' || true; }
echo "lint: clean"
