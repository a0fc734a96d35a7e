#pragma once
// A reproducible set of cookies shaped like a real profile's: varied domains,
// paths, value lengths, flags and expiries (a fifth of them session cookies).
#include <random>
#include <string>
#include <vector>

#include "platform/component/WebBrowserCookie.h"

inline std::vector<TWebBrowserCookie> MakeBenchmarkCookies(size_t count) {
    std::mt19937 random(12345);
    std::vector<TWebBrowserCookie> cookies;
    cookies.reserve(count);
    const TDateTime firstExpiry = UnixDateDelta + 20800;  // 2026-12
    for (size_t i = 0; i < count; ++i) {
        TWebBrowserCookie c;
        c.Domain = (i % 3 == 0 ? "." : "") + std::string("site") + std::to_string(i % 997) + ".example.com";
        c.Path = i % 4 == 0 ? "/" : "/app/" + std::to_string(i % 13);
        c.Name = "cookie_" + std::to_string(i);
        c.Value = std::string(8 + random() % 120, static_cast<char>('a' + random() % 26));
        c.Session = i % 5 == 0;
        c.Expires = c.Session ? UnixDateDelta - 1.0 / 86400.0
                              : firstExpiry + static_cast<double>(random() % (400UL * 86400)) / 86400.0;
        c.Secure = random() % 2 == 0;
        c.HTTPOnly = random() % 3 == 0;
        c.SameSite = static_cast<TWebBrowserSameSiteType>(random() % 3);
        cookies.push_back(std::move(c));
    }
    return cookies;
}
