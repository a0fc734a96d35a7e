#!/usr/bin/env bash
# The benchmarks against the real engine, under a private virtual display and
# a session bus of their own, as a desktop session has one (without it, GLib
# starts a bus the first time the engine asks, inside a timed round): 3,000
# cookies loaded and saved against the engine's own persistence, start-up plus
# peak memory against MiniBrowser, and site storage saved and loaded.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
export GSETTINGS_BACKEND=memory
desktop() { dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" "$@"; }
desktop "$build_dir/bench/bench_end_to_end"
echo
desktop python3 "$root/bench/startup_vs_minibrowser.py" "$build_dir" "${ROUNDS:-5}"
echo
desktop "$build_dir/bench/bench_site_storage" 3 --same-site
echo
desktop "$build_dir/bench/bench_site_storage" 3
