/*
 * Holds a copy of the cookies by identity for as long as that copy can stand for the engine's
 * store. Added tests each cookie with StoreKeepsAsSent: one that passes goes into the CookieSet,
 * one that fails makes the whole copy unknown. Cleared starts again from a known, empty set.
 */
#include "platform/engine/KnownStore.h"

#include "platform/engine/SoupCookies.h"

namespace {

// Doubtful expiries: the store compares with its own clock when the cookie
// arrives, a moment after it was sent.
constexpr gint64 kExpiryMarginSeconds = 60;

// The NUL between the parts keeps them apart: without it, name "ab" with domain "c" would give the
// same key as name "a" with domain "bc".
std::string Identity(SoupCookie* cookie) {
    std::string key = Text(soup_cookie_get_name(cookie));
    key += '\0';
    key += Text(soup_cookie_get_domain(cookie));
    key += '\0';
    key += Text(soup_cookie_get_path(cookie));
    return key;
}

bool IsUtf8(const char* text) { return text == nullptr || g_utf8_validate(text, -1, nullptr); }

}  // namespace

void CookieSet::Put(SharedSoupCookie cookie) {
    // The stored positions stay right because Put only appends or replaces in place.
    const auto [found, inserted] = position_.try_emplace(Identity(cookie.get()), cookies_.size());
    if (inserted) {
        cookies_.push_back(std::move(cookie));
    } else {
        cookies_[found->second] = std::move(cookie);
    }
}

bool StoreKeepsAsSent(SoupCookie* cookie, gint64 nowUnixSeconds) {
    const char* domain = soup_cookie_get_domain(cookie);
    if (!IsUtf8(soup_cookie_get_name(cookie)) || !IsUtf8(soup_cookie_get_value(cookie)) || !IsUtf8(domain) ||
        !IsUtf8(soup_cookie_get_path(cookie))) {
        return false;
    }
    if (domain != nullptr && !g_hostname_is_ip_address(domain) && soup_tld_domain_is_public_suffix(domain)) {
        return false;
    }
    GDateTime* expires = soup_cookie_get_expires(cookie);
    // A cookie without an expiry passes. With the time at 1000, an expiry of 1060 fails and 1061
    // passes.
    return expires == nullptr || g_date_time_to_unix(expires) > nowUnixSeconds + kExpiryMarginSeconds;
}

void KnownStore::Cleared() { known_.emplace(); }

void KnownStore::Added(const SharedSoupCookie& cookie) {
    if (!known_) return;
    if (StoreKeepsAsSent(cookie.get(), g_get_real_time() / G_USEC_PER_SEC)) {
        known_->Put(cookie);
    } else {
        known_.reset();
    }
}

// An unknown store gives an empty list too; Known() tells the two apart.
std::vector<TWebBrowserCookie> KnownStore::List() const {
    std::vector<TWebBrowserCookie> cookies;
    if (!known_) return cookies;
    cookies.reserve(known_->Cookies().size());
    for (const auto& cookie : known_->Cookies()) cookies.push_back(CookieFromSoup(cookie.get()));
    return cookies;
}
