#pragma once
// Cookies by their identity in the store (CookieIdentity).
#include <libsoup/soup.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

using SharedSoupCookie = std::shared_ptr<SoupCookie>;

// Keeps one cookie per identity; a later one replaces an earlier one in its
// place, as the store does.
class CookieSet {
public:
    void Put(SharedSoupCookie cookie);
    const std::vector<SharedSoupCookie>& Cookies() const { return cookies_; }

private:
    std::vector<SharedSoupCookie> cookies_;
    std::unordered_map<std::string, size_t> position_;
};
