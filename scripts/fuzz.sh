#!/usr/bin/env bash
# Builds the fuzz targets with clang, AddressSanitizer and UBSan into
# build-fuzz/ and runs each for SECONDS (default 30), seeded from
# tests/fuzz/seeds. Findings land in build-fuzz/findings/ and fail the run.
set -euo pipefail
seconds=${1:-30}
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${FUZZ_BUILD_DIR:-$root/build-fuzz}
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build_dir" -DCMAKE_CXX_COMPILER=clang++ -DKESSARVINE_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target FuzzDateTime FuzzCookieFile
mkdir -p "$build_dir/findings"
for target in FuzzDateTime:datetime FuzzCookieFile:cookiefile; do
  name=${target%%:*}
  seeds=${target##*:}
  corpus="$build_dir/corpus/$seeds"
  mkdir -p "$corpus"
  echo "== $name for ${seconds}s"
  "$build_dir/tests/fuzz/$name" "$corpus" "$root/tests/fuzz/seeds/$seeds" \
    -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=4096 \
    -artifact_prefix="$build_dir/findings/$name-" -print_final_stats=1 2>&1 |
    grep -E "^(stat::number_of_executed_units|stat::peak_rss_mb|==|SUMMARY|Done)|ERROR" || true
  if compgen -G "$build_dir/findings/$name-*" >/dev/null; then
    echo "$name found a failing input: $(ls "$build_dir/findings/$name-"*)" >&2
    exit 1
  fi
done
