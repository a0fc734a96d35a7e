#pragma once
// A page that cannot load shows a small page of its own that names the
// address and says why in plain words. A cancelled load (a new navigation, a
// download) shows nothing. A site whose certificate cannot be trusted is not
// loaded at all: the window holds logins, so there is no way around it.
#include <webkit/webkit.h>

#include <functional>
#include <string>

void AttachLoadErrorPages(WebKitWebView* view);

// A page process that ends (it crashed, or ran out of memory) leaves the view
// blank and dead; instead it shows a small page that says so and names the
// address, which F5 loads again, and ended hears the address and the reason.
void AttachPageProcessEnds(WebKitWebView* view,
                           std::function<void(const std::string& address, const std::string& reason)> ended);

// The view's address, for a page shown in its place: about:blank while it has
// none (a popup whose page was never answered), as the engine shows nothing
// without one.
std::string AddressShownIn(WebKitWebView* view);

// The error page's HTML for the address and reason, every text escaped.
std::string LoadErrorPage(const std::string& address, const std::string& reason);
// The same for a page that stopped working.
std::string PageStoppedPage(const std::string& address, const std::string& reason);
