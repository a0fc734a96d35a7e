#pragma once
// The keys and mouse buttons a browser page answers to: Alt+Left and
// Alt+Right and the mouse's back and forward buttons, F5 and Ctrl+R, Escape
// while a page loads, Ctrl+plus, Ctrl+minus and Ctrl+0.
#include <webkit/webkit.h>

#include <functional>
#include <string>

// go runs a navigation of the view (back, forward, reload) to the address in
// its turn among the browser's other calls.
void AttachBrowserKeys(WebKitWebView* view,
                       std::function<void(const std::string& address, std::function<void()> navigation)> go);
