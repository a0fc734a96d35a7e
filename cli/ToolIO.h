#pragma once
// What every subcommand of kessarvine-cookies shares: its exit codes, its
// one-line messages on stderr, and reading and writing files or the standard
// streams the way the window reads and writes the cookie file.
#include <string>
#include <vector>

#include "cookies/CookieOperations.h"
#include "platform/component/WebBrowserCookie.h"

inline constexpr int kBadData = 1;
inline constexpr int kBadUsage = 2;
inline constexpr const char* kMasked = "********";

// Bad data in a named file (and line), reported as one line on stderr.
struct DataError {
    std::string message;
};

[[noreturn]] void Fail(const std::string& file, const std::string& message);
void Warn(const std::string& message);

// Nothing or "-": standard input or output.
bool IsStandardStream(const std::string& path);
// The output as messages name it: the file, or "standard output".
std::string OutputName(const std::string& out);

// The cookie file a command was given or, given none, the one the window
// uses: the path `kessarvine-cookies path` prints.
std::string CookieFileOrDefault(const std::string& given);

// The whole file, or standard input for "-", no more than the cap.
std::string ReadInput(const std::string& path);

// Writing over the file being read would destroy it before it is read whole
// (and a cookie file is a saved login), so that is refused.
void RefuseToOverwriteInput(const std::string& in, const std::string& out);

void WriteOutput(const std::string& path, const std::string& text);
// Writes a cookie file, keeping the one it replaces as its previous
// generation; the window's own file gets its folder made when it is
// missing, as the window's first save makes it.
void WriteCookies(const std::string& path, const std::vector<TWebBrowserCookie>& cookies);

// Every line of the cookie file, classified as Load Cookies would.
std::vector<TCookieLine> ReadCookieFile(const std::string& path);

// The same for what a Save left: no lines when there is no cookie file but
// the site storage file beside it (the logins were kept in page storage
// only); without either, the missing cookie file fails as ReadCookieFile's.
std::vector<TCookieLine> ReadSavedCookieFile(const std::string& path);

// What an import writes into the cookie file out: unless told to replace it,
// the cookies already there with the imported ones merged in (one of the
// same CookieIdentity is replaced by the imported one), so that an
// import never costs a saved login unasked. A line of out that is not a
// cookie would be lost on the rewrite: that fails, and out stays as it was.
struct TImportedInto {
    std::vector<TWebBrowserCookie> cookies;
    size_t kept = 0;      // already there, and still
    size_t replaced = 0;  // already there, and replaced by an imported one
    size_t dropped = 0;   // there before a --replace
};
TImportedInto ImportInto(const std::string& out, const std::vector<TWebBrowserCookie>& imported, bool replace);

// Writes what an import makes of out (values masked when out is standard
// output on a terminal) and says on standard error "kessarvine-cookies:
// imported N cookies from FROM into OUT: K kept, R replaced" (or ":
// replaced the file, which held M cookies"), then the note, if any.
void WriteImported(const std::string& out, const TImportedInto& into, size_t imported, const std::string& from,
                   bool replace, const std::string& note = "");

// "1 cookie", "2 cookies".
std::string Counted(size_t count, const std::string& thing);

// Rows in columns two spaces apart, on standard output.
void PrintTable(const std::vector<std::vector<std::string>>& rows);
