#pragma once
// Ctrl+P: the print dialog for the page, over its window.
#include <webkit/webkit.h>

// Opens the dialog once the event that asked for it is handled; the dialog
// waits for the user (Print or Cancel). A print that fails is reported as a
// problem.
void PrintPage(WebKitWebView* view);
