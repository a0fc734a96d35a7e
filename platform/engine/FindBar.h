#pragma once
// The find bar over a page (Ctrl+F). Typing finds as you type and counts
// the matches; Enter and Shift+Enter go to the next and the previous one;
// Escape closes the bar and gives the focus back to the page.
#include <webkit/webkit.h>

#include <string>

// Opens the find bar over the view (or gives it the focus again), finding
// what it holds again; false when the view is in no page overlay.
bool ShowFindBar(WebKitWebView* view);

// What the bar says ("3 matches", "No matches", "" before anything is
// typed), or "" when it is closed: for tests.
std::string FindBarStatus(WebKitWebView* view);
// Whether the find bar's text field has the focus: for tests.
bool FindBarHasFocus(WebKitWebView* view);
