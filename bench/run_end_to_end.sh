#!/usr/bin/env bash
# The benchmarks against the real engine, under a private virtual display:
# 3,000 cookies loaded and saved against the engine's own persistence, and
# start-up plus peak memory against MiniBrowser.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
export GSETTINGS_BACKEND=memory
xvfb-run -a -s "-screen 0 1280x800x24" "$build_dir/bench/bench_end_to_end"
echo
xvfb-run -a -s "-screen 0 1280x800x24" python3 "$root/bench/startup_vs_minibrowser.py" "$build_dir" "${ROUNDS:-5}"
