/*
 * Turns the application's cookie record into libsoup's cookie and back, for cookies handed to the
 * engine and for the lists it answers with. Going in, the text is checked before a SoupCookie is
 * made and the expiry after, and a refusal is an exception; coming out, nothing is refused. Expiry
 * dates pass through Unix seconds in both directions.
 */
#include "platform/engine/SoupCookies.h"

#include "platform/component/CookieConversion.h"
#include "platform/runtime/Errors.h"

namespace {

using DateTimePtr = CPtr<GDateTime, g_date_time_unref>;

TWebBrowserSameSiteType SameSiteFromSoup(SoupSameSitePolicy policy) {
    switch (policy) {
        case SOUP_SAME_SITE_POLICY_LAX:
            return sstLax;
        case SOUP_SAME_SITE_POLICY_STRICT:
            return sstSameSite;
        // SOUP_SAME_SITE_POLICY_NONE and a value not listed above both end here.
        default:
            return sstNone;
    }
}

SoupSameSitePolicy SameSiteToSoup(TWebBrowserSameSiteType policy) {
    switch (policy) {
        case sstLax:
            return SOUP_SAME_SITE_POLICY_LAX;
        case sstSameSite:
            return SOUP_SAME_SITE_POLICY_STRICT;
        default:
            return SOUP_SAME_SITE_POLICY_NONE;
    }
}

}  // namespace

TWebBrowserCookie CookieFromSoup(SoupCookie* soup) {
    TWebBrowserCookie cookie;
    cookie.Name = Text(soup_cookie_get_name(soup));
    cookie.Value = Text(soup_cookie_get_value(soup));
    cookie.Domain = Text(soup_cookie_get_domain(soup));
    cookie.Path = Text(soup_cookie_get_path(soup));
    if (GDateTime* expires = soup_cookie_get_expires(soup)) {
        cookie.Expires = ExpiresFromUnixSeconds(g_date_time_to_unix(expires));
    } else {
        // A soup cookie without a date lasts for the session; the record says so twice, in Expires
        // and in Session.
        cookie.Expires = kSessionCookieExpires;
        cookie.Session = true;
    }
    cookie.Secure = soup_cookie_get_secure(soup);
    cookie.HTTPOnly = soup_cookie_get_http_only(soup);
    cookie.SameSite = SameSiteFromSoup(soup_cookie_get_same_site_policy(soup));
    return cookie;
}

SoupCookiePtr CookieToSoup(const TWebBrowserCookie& cookie) {
    const std::string name = TrimCookieName(cookie.Name);
    // Control characters would end up in a request's Cookie header, where
    // they could break or forge headers; such a cookie is refused out loud.
    if (const char* field = FieldWithControlCharacter(name, cookie.Value, cookie.Domain, cookie.Path)) {
        throw Exception("The cookie " + PrintableText(name) + " has a control character in its " + field);
    }
    // A max age of -1 makes a session cookie, which it stays unless an expiry is set below.
    SoupCookiePtr soup(
        soup_cookie_new(name.c_str(), cookie.Value.c_str(), cookie.Domain.c_str(), cookie.Path.c_str(), -1));
    // Expires alone decides here: the record's Session flag is not looked at.
    if (const auto seconds = UnixSecondsFromExpires(cookie.Expires)) {
        const DateTimePtr expires(g_date_time_new_from_unix_utc(*seconds));
        // GLib returns null for a time outside its years, and soup_cookie_set_expires needs a real
        // date. The throw frees the soup cookie through its pointer.
        if (!expires) throw EConvertError("The cookie " + name + " expires outside the years 1 to 9999");
        soup_cookie_set_expires(soup.get(), expires.get());
    }
    soup_cookie_set_http_only(soup.get(), cookie.HTTPOnly);
    soup_cookie_set_same_site_policy(soup.get(), SameSiteToSoup(cookie.SameSite));
    soup_cookie_set_secure(soup.get(), cookie.Secure);
    return soup;
}

std::vector<TWebBrowserCookie> CookiesFromList(GList* list) {
    std::vector<TWebBrowserCookie> cookies;
    for (GList* item = list; item != nullptr; item = item->next) {
        cookies.push_back(CookieFromSoup(static_cast<SoupCookie*>(item->data)));
    }
    // Frees the cookies along with the list, so the caller must not touch either again. An empty
    // GList is null and gives an empty vector.
    g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
    return cookies;
}
