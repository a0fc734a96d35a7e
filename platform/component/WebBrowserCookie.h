#pragma once
// One browser cookie as the program carries it between the browser and the
// cookie file. A plain value: copied on assignment and when passed.
#include <string>
#include <string_view>

#include "platform/runtime/DateTime.h"

enum TWebBrowserSameSiteType { sstNone = 0, sstLax = 1, sstSameSite = 2 };

struct TWebBrowserCookie {
    std::string Path;
    std::string Name;
    // The expiry as a UTC date and time in whole seconds, as the browser
    // reports it; session cookies carry 1969-12-31 23:59:59.
    TDateTime Expires = 0;
    std::string Domain;
    bool Secure = false;
    bool HTTPOnly = false;
    std::string Value;
    bool Session = false;
    TWebBrowserSameSiteType SameSite = sstNone;

    friend bool operator==(const TWebBrowserCookie&, const TWebBrowserCookie&) = default;
};

// A cookie's identity: name, domain and path, the domain without regard to
// ASCII letter case, as the browser's store compares them. Two cookies of
// one identity are one cookie: the later replaces the earlier.
std::string CookieIdentity(std::string_view name, std::string_view domain, std::string_view path);
inline std::string CookieIdentity(const TWebBrowserCookie& cookie) {
    return CookieIdentity(cookie.Name, cookie.Domain, cookie.Path);
}
