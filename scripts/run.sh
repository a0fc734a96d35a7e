#!/usr/bin/env bash
# Installs what is missing, builds, and starts kessarvine. Its cookie file,
# kessarvine.cfg, lives beside the executable: build/bin/kessarvine.cfg.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
program="$build_dir/bin/kessarvine"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display found: starting kessarvine under a virtual X display (Xvfb)." >&2
  echo "Nothing will be visible; set DISPLAY (or WAYLAND_DISPLAY) to see the window." >&2
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$program"
fi
exec "$program"
