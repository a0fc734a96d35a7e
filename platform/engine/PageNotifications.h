#pragma once
// A page's desktop notifications. This engine build answers a page's
// Notification.requestPermission() with "denied" by itself, without asking
// the application, and shows no page's notification; so the top frame of
// every page gets a Notification of the browser's own, which asks with the
// question over the page, and what the site was allowed to show goes to the
// desktop as the application's notification.
#include <webkit/webkit.h>

// Gives the pages of VIEW that Notification. VIEW's questions are asked by
// PermissionPrompts, which must watch it.
void BridgePageNotifications(WebKitWebView* view);
