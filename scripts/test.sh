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
