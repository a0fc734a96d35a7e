/*
 * Works out the cookie file's path in two steps: RunningProgramFacts gathers what depends on the
 * process and the system, and CookieFileLocation derives the path from those facts alone.
 * CookieFilePath joins the two. The path is only text here: no folder is created or checked for
 * existence.
 */
#include "cookies/CookieLocation.h"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include "cookies/CookieFile.h"
#include "platform/runtime/Errors.h"
#include "platform/runtime/Files.h"

#ifndef KESSARVINE_INSTALL_BINDIR
#error "KESSARVINE_INSTALL_BINDIR: the folder the programs are installed to"
#endif

namespace {

// A lone "/" keeps its slash, so the root never turns into an empty path: "/usr/bin//" becomes
// "/usr/bin", "/" stays "/".
std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The file in a folder given without or with trailing slashes.
std::string InFolder(const std::string& folder, const std::string& name) {
    const std::string trimmed = WithoutTrailingSlashes(folder);
    return trimmed == "/" ? trimmed + name : trimmed + "/" + name;
}

// realpath allocates its result with malloc when given no buffer, hence the release through
// std::free. A path that does not resolve, such as an install folder that does not exist, comes
// back as given.
std::string RealPath(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : path;
}

std::string PasswordDatabaseHome() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system states no limit; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr) {
        return {};
    }
    // pw_dir points into buffer, so the text must be copied into the returned string before buffer
    // goes.
    return found->pw_dir;
}

}  // namespace

bool RunsInstalled(const TCookieLocationFacts& facts) {
    // Compares text only: links must already be resolved in both folders, as RunningProgramFacts
    // does, or an installed program started through a link would count as a copy.
    return WithoutTrailingSlashes(facts.executableFolder) == WithoutTrailingSlashes(facts.installedBinFolder);
}

std::string CookieFileLocation(const TCookieLocationFacts& facts) {
    const std::string fileName(kCookieFileName);
    if (!RunsInstalled(facts)) return InFolder(facts.executableFolder, fileName);
    // The XDG Base Directory rules: an unset, empty or relative
    // $XDG_DATA_HOME is ignored, and the default is ~/.local/share.
    std::string dataHome;
    if (facts.xdgDataHome && facts.xdgDataHome->starts_with('/')) {
        dataHome = *facts.xdgDataHome;
    } else if (facts.home.starts_with('/')) {
        dataHome = InFolder(facts.home, ".local/share");
    } else {
        throw Exception(
            "Cannot find a folder for the cookie file: neither XDG_DATA_HOME nor the home folder is an "
            "absolute path");
    }
    // With the home folder "/home/user" and no XDG_DATA_HOME this gives
    // "/home/user/.local/share/kessarvine/kessarvine.cfg".
    return InFolder(InFolder(dataHome, "kessarvine"), fileName);
}

TCookieLocationFacts RunningProgramFacts() {
    TCookieLocationFacts facts;
    const std::string executable = ExecutablePath();
    facts.executableFolder = RealPath(FolderOf(executable));
    facts.installedBinFolder = RealPath(KESSARVINE_INSTALL_BINDIR);
    if (const char* xdg = std::getenv("XDG_DATA_HOME")) facts.xdgDataHome = xdg;
    const char* home = std::getenv("HOME");
    facts.home = home != nullptr && home[0] == '/' ? home : PasswordDatabaseHome();
    return facts;
}

std::string CookieFilePath() { return CookieFileLocation(RunningProgramFacts()); }
