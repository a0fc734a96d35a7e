#pragma once
// Cookies by their identity in the store (name, domain and path), and what
// the store holds while only this program's own calls can have changed it.
#include <libsoup/soup.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/component/WebBrowserCookie.h"

using SharedSoupCookie = std::shared_ptr<SoupCookie>;

// Keeps one cookie per identity; a later one replaces an earlier one in its
// place, as the store does.
class CookieSet {
public:
    void Put(SharedSoupCookie cookie);
    const std::vector<SharedSoupCookie>& Cookies() const { return cookies_; }
    bool Empty() const { return cookies_.empty(); }

private:
    std::vector<SharedSoupCookie> cookies_;
    std::unordered_map<std::string, size_t> position_;
};

// Whether the store keeps the cookie exactly as it is sent, at the given
// time (Unix seconds). It drops, without a word, cookies with text that is
// not UTF-8, cookies for a public suffix ("com", "co.uk") and expired ones;
// a cookie that expires within a minute is counted as doubtful too.
bool StoreKeepsAsSent(SoupCookie* cookie, gint64 nowUnixSeconds);

// What the store holds, known without asking the engine: listing every
// cookie makes the engine's network process copy its whole list once per
// cookie, about 80 ms for 3,000 and half a second for 8,000. Known only
// while no page can have touched the store and every cookie sent was kept
// as sent; Forget() otherwise, for good.
class KnownStore {
public:
    bool Known() const { return known_.has_value(); }
    bool KnownEmpty() const { return known_ && known_->Empty(); }
    void Forget() { known_.reset(); }
    // Only after the engine has removed every cookie.
    void Cleared();
    void Added(const SharedSoupCookie& cookie);
    std::vector<TWebBrowserCookie> List() const;

private:
    // An empty store to begin with.
    std::optional<CookieSet> known_{CookieSet{}};
};
