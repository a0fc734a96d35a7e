#pragma once
// Where the cookie file lives. A program run from a copy (its build folder, a
// folder it was copied to) keeps the file beside its executable. Installed,
// that folder is a system folder no user may write to, and writing login
// secrets there as root would be worse; the installed program keeps the file
// in the user's own data folder ($XDG_DATA_HOME/kessarvine/). The window and
// kessarvine-cookies both ask here, so they find the same file.
#include <optional>
#include <string>

// What the place depends on.
struct TCookieLocationFacts {
    // The real path of the folder that holds the running executable.
    std::string executableFolder;
    // The real path of the folder the programs are installed to.
    std::string installedBinFolder;
    // $XDG_DATA_HOME as set; nullopt when it is not set.
    std::optional<std::string> xdgDataHome;
    // The user's home folder.
    std::string home;
};

// Whether the program runs from the folder it is installed to.
bool RunsInstalled(const TCookieLocationFacts& facts);

// The cookie file's full path. Raises Exception when the file belongs in the
// data folder and neither $XDG_DATA_HOME nor the home folder is an absolute
// path.
std::string CookieFileLocation(const TCookieLocationFacts& facts);

// The facts of the running process: /proc/self/exe, the install folder the
// program was built for, the environment, and the password database's home
// folder when $HOME is not an absolute path.
TCookieLocationFacts RunningProgramFacts();

// CookieFileLocation(RunningProgramFacts()).
std::string CookieFilePath();
