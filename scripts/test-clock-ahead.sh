#!/usr/bin/env bash
# Runs the unit and tool tests, and the window tests that make or read an
# expiry (label dates), with the clock moved years ahead (Debian's
# faketime), so that a test leaning on a date that will pass fails now
# instead of on that date. Expects a build in build/ (or $BUILD_DIR).
# usage: scripts/test-clock-ahead.sh [YEARS] [ctest arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
years=${1:-6}
shift || true
cd "$build_dir"
export GSETTINGS_BACKEND=memory
echo "The clock moved $years years ahead: $(faketime -f "+${years}y" date -u)"
faketime -f "+${years}y" xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --output-on-failure --timeout 300 -L 'unit|cli|dates' "$@"
