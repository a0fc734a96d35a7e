/*
 * Pairs a list of cookies with a map from identity to list index, so a repeated identity is found
 * without a scan.
 */
#include "platform/engine/CookieSet.h"

#include "platform/component/WebBrowserCookie.h"
#include "platform/engine/GObjectPtr.h"

namespace {

std::string Identity(SoupCookie* cookie) {
    return CookieIdentity(Text(soup_cookie_get_name(cookie)), Text(soup_cookie_get_domain(cookie)),
                          Text(soup_cookie_get_path(cookie)));
}

}  // namespace

void CookieSet::Put(SharedSoupCookie cookie) {
    // The current size is the index a new cookie gets; a known identity keeps its old one.
    const auto [found, inserted] = position_.try_emplace(Identity(cookie.get()), cookies_.size());
    if (inserted) {
        cookies_.push_back(std::move(cookie));
    } else {
        cookies_[found->second] = std::move(cookie);
    }
}
