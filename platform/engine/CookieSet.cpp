#include "platform/engine/CookieSet.h"

#include "platform/engine/SoupCookies.h"

namespace {

std::string Identity(SoupCookie* cookie) {
    std::string key = Text(soup_cookie_get_name(cookie));
    key += '\0';
    // The store hashes and compares domains case-insensitively: "EXAMPLE.com"
    // names the same cookie as "example.com".
    for (const char c : Text(soup_cookie_get_domain(cookie))) key += g_ascii_tolower(c);
    key += '\0';
    key += Text(soup_cookie_get_path(cookie));
    return key;
}

}  // namespace

void CookieSet::Put(SharedSoupCookie cookie) {
    const auto [found, inserted] = position_.try_emplace(Identity(cookie.get()), cookies_.size());
    if (inserted) {
        cookies_.push_back(std::move(cookie));
    } else {
        cookies_[found->second] = std::move(cookie);
    }
}
