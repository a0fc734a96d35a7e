#pragma once
// A page whose process stops answering (a script that never ends, a dialog
// the process waits on) keeps a navigation from leaving it: the engine asks
// that process first. As browsers do, a navigation the user asked for waits
// kLeaveLimit for the process to answer again; then the process is ended,
// ended hears the address of the page that stopped answering and the
// reason, and the navigation goes on to the address the user asked for. A
// slow site is no reason: its process answers.
#include <webkit/webkit.h>

#include <chrono>
#include <functional>
#include <string>

inline constexpr std::chrono::seconds kLeaveLimit{10};

void AttachUnansweringPageEnd(WebKitWebView* view,
                              std::function<void(const std::string& address, const std::string& reason)> ended);

// The user is about to navigate the view: from now on the page it shows is
// to leave.
void NavigationAsked(WebKitWebView* view);
