#pragma once
// A cookie for the test server at 127.0.0.1, path "/".
#include <string>

#include "cookies/Cookie.h"

inline TTMSFNCWebBrowserCookie LocalCookie(const std::string& name, const std::string& value, TDateTime expires) {
    TTMSFNCWebBrowserCookie cookie;
    cookie.Domain = "127.0.0.1";
    cookie.Path = "/";
    cookie.Name = name;
    cookie.Value = value;
    cookie.Expires = expires;
    return cookie;
}
