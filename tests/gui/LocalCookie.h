#pragma once
// Cookies for the test server at 127.0.0.1, path "/".
#include <cmath>
#include <ctime>
#include <string>
#include <vector>

#include "platform/component/WebBrowserCookie.h"

inline TWebBrowserCookie LocalCookie(const std::string& name, const std::string& value, TDateTime expires) {
    TWebBrowserCookie cookie;
    cookie.Domain = "127.0.0.1";
    cookie.Path = "/";
    cookie.Name = name;
    cookie.Value = value;
    cookie.Expires = expires;
    return cookie;
}

// A profile's worth of cookies with the test server's own last, as in a file
// saved after visiting many sites: `others` for other sites, then `local`
// named s0, s1, ... with values v0, v1, ...
inline std::vector<TWebBrowserCookie> ManySitesThenLocal(int others, int local, TDateTime expires) {
    std::vector<TWebBrowserCookie> cookies;
    for (int i = 0; i < others; ++i) {
        TWebBrowserCookie cookie = LocalCookie("c" + std::to_string(i), "x", expires);
        cookie.Domain = "site" + std::to_string(i % 300) + ".example.com";
        cookies.push_back(cookie);
    }
    for (int i = 0; i < local; ++i) {
        cookies.push_back(LocalCookie("s" + std::to_string(i), "v" + std::to_string(i), expires));
    }
    return cookies;
}

// How many cookies a Cookie request header carries.
inline size_t CookiesInHeader(const std::string& header) {
    if (header.empty()) return 0;
    size_t count = 1;
    for (size_t at = header.find("; "); at != std::string::npos; at = header.find("; ", at + 2)) ++count;
    return count;
}

// Noon UTC a year from now: an expiry every run of the tests finds in the
// future, in whole seconds as the engine keeps them.
inline TDateTime NoonInAYear() { return std::floor(NowUTC()) + 365 + 0.5; }

// The time as an HTTP date, for Expires attributes.
inline std::string HttpDate(TDateTime value) {
    const auto seconds = static_cast<std::time_t>(std::llround((value - UnixDateDelta) * SecsPerDay));
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    return text;
}
