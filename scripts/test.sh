#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit tests
# directly, the window and browser tests under a virtual X display.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
cd "$build_dir"
# GUI tests need a display; xvfb-run gives them a private one.
export GSETTINGS_BACKEND=memory
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure --timeout 300 "$@"
# ctest runs each test in a process of its own; a fault that one test leaves
# behind for the next (a crash on the main loop afterwards) shows only when
# every test of a binary runs in one process, as here. Skipped when ctest
# was given a selection.
if [[ $# -eq 0 ]]; then
    for binary in tests/gui/*_tests; do
        echo "== $binary as one process"
        MALLOC_PERTURB_=85 xvfb-run -a -s "-screen 0 1280x1024x24" timeout 900 "$binary" --gtest_brief=1
    done
fi
