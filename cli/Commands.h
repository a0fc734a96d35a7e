#pragma once
// The subcommands of kessarvine-cookies. Each returns the exit status;
// DataError leaves them for bad data, reported by main.
#include <string>

#include "cli/browsers/BrowserCookies.h"

// Every command that reads or writes the cookie file takes the path given on
// the command line; an empty one means the file the window uses.

// path: the file the window uses.
int PrintCookieFilePath();

// list and check: the cookie file as Load Cookies sees it.
int List(const std::string& given, bool showValues);
int Check(const std::string& given);

// restore-previous: the cookie file and the storage file beside it as they
// were before the last save replaced them.
int RestorePrevious(const std::string& given);

// export: the cookie file as cookies.txt or storageState JSON.
struct ExportOptions {
    std::string format;
    bool showValues = false;
    bool httpOnlyPrefix = true;
};
int Export(const ExportOptions& options, const std::string& given, const std::string& out);

// import --format: a cookie file from cookies.txt or storageState JSON,
// merged into the file there unless replace.
int Import(const std::string& format, const std::string& in, const std::string& given, bool replace);

// import --from and profiles: a cookie file from a browser's profile.
struct BrowserImport {
    std::string browser;
    std::string profile;
    bool replace = false;
    TBrowserImportOptions options;
};
int ImportFromBrowser(BrowserImport& request, const std::string& given);
int ListProfiles();
