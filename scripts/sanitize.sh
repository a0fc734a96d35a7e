#!/usr/bin/env bash
# Builds the unit tests and the fuzz seed replays with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-asan/ and runs them; any report fails
# the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${ASAN_BUILD_DIR:-$root/build-asan}
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build_dir" -DKESSARVINE_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  ${CI:+-DKESSARVINE_WERROR=ON} >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target unit_tests FuzzDateTimeReplay FuzzCookieFileReplay
cd "$build_dir"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 ctest -L unit --output-on-failure
