#pragma once
// A page whose process stops answering (a script that never ends, a dialog
// the process waits on) keeps a navigation from leaving it: the engine asks
// that process first. As browsers do, a navigation the user asked for waits
// kLeaveLimit for the process to answer again; then the process is ended,
// the view shows the page that says so (F5 loads it again), and ended hears
// the address and the reason. A slow site is no reason: its process answers.
#include <webkit/webkit.h>

#include <chrono>
#include <functional>
#include <string>

inline constexpr std::chrono::seconds kLeaveLimit{10};

void AttachUnansweringPageEnd(WebKitWebView* view,
                              std::function<void(const std::string& address, const std::string& reason)> ended);

// The user asked the view to navigate: from now on its page is to leave.
void NavigationAsked(WebKitWebView* view);
