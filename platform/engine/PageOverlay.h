#pragma once
// The widget a view is shown in: the view inside an overlay that takes what
// is shown over the page (the find bar, permission prompts) without moving
// the window's controls.
#include <webkit/webkit.h>

// Returns a reference the caller owns.
GtkWidget* MakePageOverlay(WebKitWebView* view);

// What is shown over the view under that widget name, or nullptr.
GtkWidget* OverPage(WebKitWebView* view, const char* name);
// Shows the widget over the view under that name; false when the view is in
// no page overlay.
bool AddOverPage(WebKitWebView* view, GtkWidget* widget, const char* name);
