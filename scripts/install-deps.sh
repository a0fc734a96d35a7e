#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, and
# only those that are missing. Safe to run again; needs root (or sudo).
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  libgtkmm-4.0-dev libwebkitgtk-6.0-dev libsoup-3.0-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool x11-xserver-utils bubblewrap xdg-dbus-proxy dbus-x11 fonts-dejavu-core
  imagemagick python3 clang libclang-rt-14-dev
  libcli11-dev nlohmann-json3-dev curl wget strace chromium clang-tidy clang-format
  libsqlite3-dev sqlite3 nettle-dev libsecret-1-dev firefox-esr gnome-keyring libsecret-tools
  libpsl-dev publicsuffix python3-dbus python3-gi
  ca-certificates faketime
  librsvg2-bin desktop-file-utils appstream dpkg-dev file lintian
)
# The Playwright peer needs node and npm. A machine that already has both
# (from another source than Debian) keeps them: Debian's npm would not
# install beside a node that bundles its own.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
