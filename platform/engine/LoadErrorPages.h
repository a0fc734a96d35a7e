#pragma once
// A page that cannot load shows a small page of its own that names the
// address and says why in plain words. A cancelled load (a new navigation, a
// download) shows nothing. A site whose certificate cannot be trusted is not
// loaded at all: the window holds logins, so there is no way around it.
#include <webkit/webkit.h>

#include <string>

void AttachLoadErrorPages(WebKitWebView* view);

// The error page's HTML for the address and reason, every text escaped.
std::string LoadErrorPage(const std::string& address, const std::string& reason);
