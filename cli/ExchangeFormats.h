#pragma once
// Other tools' cookie formats: Netscape cookies.txt (curl, wget, yt-dlp,
// Python's http.cookiejar) and Playwright's storageState JSON.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/component/WebBrowserCookie.h"
#include "platform/component/WebBrowserSiteStorage.h"

// What reading another tool's cookies gave: the cookies, the problems with
// their line (or entry) numbers, and how many cookies got a SameSite policy
// the source could not carry.
struct TImported {
    std::vector<TWebBrowserCookie> cookies;
    std::vector<std::string> problems;
    size_t sameSiteDefaulted = 0;
    // A storage state's origins (site storage), each checked as loading
    // checks the storage file; cookies.txt has none.
    std::vector<TWebBrowserOriginStorage> origins;
};

// cookies.txt: "# Netscape HTTP Cookie File", then one line a cookie:
// domain, include-subdomains (from a leading dot), path, secure, expiry in
// Unix seconds (0 for a session cookie), name, value; "#HttpOnly_" before
// the domain of HttpOnly cookies unless httpOnlyPrefix is false (wget 1.x
// reads such lines as comments). SameSite has no place there. Reading takes
// TRUE and FALSE in any case, and include-subdomains TRUE makes a domain
// cookie of a host without a leading dot, as curl does.
std::string ToNetscape(const std::vector<TWebBrowserCookie>& cookies, bool httpOnlyPrefix = true);
TImported FromNetscape(std::string_view text);

// {"cookies": [{name, value, domain, path, expires (Unix seconds, -1 for a
// session cookie), httpOnly, secure, sameSite ("Strict", "Lax", "None")}],
// "origins": [the site storage file's entries]}, indented by two spaces a
// level, as nlohmann::json's dump(2) writes it, and ended by a line break.
std::string ToPlaywrightJson(const std::vector<TWebBrowserCookie>& cookies,
                             const std::vector<TWebBrowserOriginStorage>& origins = {});
// The same text handed to write in pieces of some 64 KiB as it is made, so
// that an export of any size holds no more than one piece of it.
void WritePlaywrightJson(const std::vector<TWebBrowserCookie>& cookies,
                         const std::vector<TWebBrowserOriginStorage>& origins,
                         const std::function<void(std::string_view)>& write);
// Raises std::invalid_argument when the text is not JSON of that shape.
TImported FromPlaywrightJson(std::string_view text);
