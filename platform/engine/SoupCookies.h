#pragma once
// The cookie record as the engine's cookie (libsoup's SoupCookie) and back.
#include <libsoup/soup.h>

#include <string>
#include <vector>

#include "platform/component/WebBrowserCookie.h"
#include "platform/engine/GObjectPtr.h"

using SoupCookiePtr = CPtr<SoupCookie, soup_cookie_free>;

TWebBrowserCookie CookieFromSoup(SoupCookie* soup);

// Refuses, with Exception, a cookie that no request could carry and, with
// EConvertError, an expiry outside the years 1 to 9999.
SoupCookiePtr CookieToSoup(const TWebBrowserCookie& cookie);

// The records of a list the engine handed over; frees the list.
std::vector<TWebBrowserCookie> CookiesFromList(GList* list);
