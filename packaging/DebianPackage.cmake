# The Debian package: `cpack -G DEB` in a Release build (scripts/package.sh).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kessarvine)
set(CPACK_PACKAGE_VENDOR "The kessarvine developers")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_CONTACT "${KESSARVINE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "browser window that keeps its cookies, and with them your logins")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/cpack)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KESSARVINE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# CPack puts the summary first and indents this below it, as dpkg wants.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Kessarvine is a small web browser window whose cookies outlive the
program. The browser itself forgets everything when it closes; Save Cookies
writes its cookies to a file only you can read
(~/.local/share/kessarvine/kessarvine.cfg), Load Cookies puts them back the
next time, so you stay logged in, and Delete Cookies removes them from both.
.
The command-line companion kessarvine-cookies lists and checks that file,
exports it as Netscape cookies.txt for curl, wget and yt-dlp or as
storageState JSON for Playwright, and brings a login over from Firefox or
Chromium.")

include(CPack)
