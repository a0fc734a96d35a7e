#pragma once
// The keys and mouse buttons a browser page answers to, wherever the focus is
// in its window (the URL box too): Alt+Left and Alt+Right and the mouse's
// back and forward buttons, F5 and Ctrl+R, Escape while a page loads,
// Ctrl+plus, Ctrl+minus and Ctrl+0, Ctrl+F (find), Ctrl+P (print), and the
// window's own: Ctrl+W, Ctrl+Q.
#include <webkit/webkit.h>

#include <functional>
#include <string>

struct TBrowserKeyActions {
    // Runs a navigation of the view (back, forward, reload) to the address
    // in its turn among the browser's other calls.
    std::function<void(const std::string& address, std::function<void()> navigation)> go;
    // Ctrl+W: closes the view's window; false when the key does nothing
    // there (the main window stays).
    std::function<bool()> closeWindow;
    // Ctrl+Q: ends the program as the main window's close button does.
    std::function<void()> quit;
};

// The keys act on the view; they are taken in the window that holds it,
// before any of its controls or the page sees them, for as long as the view
// is in that window.
void AttachBrowserKeys(WebKitWebView* view, TBrowserKeyActions actions);
