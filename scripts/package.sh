#!/usr/bin/env bash
# Builds a Release with Debian's hardening flags into build-package/ (or
# $PACKAGE_BUILD_DIR) and makes the Debian package there with CPack; the
# package lands in build/package/ (or $BUILD_DIR/package/) and its path is
# the last line printed. The normal build in build/ is left alone.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
package_build_dir=${PACKAGE_BUILD_DIR:-$root/build-package}
"$root/scripts/install-deps.sh"

cmake_args=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DKESSARVINE_BUILD_TESTS=OFF)
command -v ccache >/dev/null && cmake_args+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# Debian's own flags, every hardening feature among them; given on the
# command line, so a build folder configured before follows them too.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake_args+=("-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
             "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)")
cmake -S "$root" -B "$package_build_dir" "${cmake_args[@]}" >/dev/null
cmake --build "$package_build_dir" -j "$(nproc)" >/dev/null
(cd "$package_build_dir" && cpack -G DEB >/dev/null)

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$package_build_dir/CPackConfig.cmake")
package="kessarvine_${version}_$(dpkg --print-architecture).deb"
mkdir -p "$build_dir/package"
cp "$package_build_dir/cpack/$package" "$build_dir/package/$package"
echo "$build_dir/package/$package"
