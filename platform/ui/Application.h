#pragma once
// The application's default error report: how an error that leaves an event
// handler reaches the user.
#include <gio/gio.h>

#include <exception>
#include <functional>
#include <string>

// The message as the report shows it: valid UTF-8 (it may quote a file),
// and a full stop added when the last character comes after '.' in code
// order.
std::string ErrorReportText(const std::string& message);

// What the report does with the text; by default a modal "Error" box with an
// error icon and one OK button. Tests replace it to see the reports.
using TErrorReport = std::function<void(const std::string& text)>;
TErrorReport SetErrorReport(TErrorReport report);

// Reports the error in flight (call it from a catch block) or the given one.
void HandleException(const std::exception_ptr& error = std::current_exception());
// Reports a message the program composed itself, as an error's.
void ReportError(const std::string& message);

// Runs an event handler (application code), if there is one, from a callback
// of GTK or the engine: what it raises goes to HandleException instead of
// unwinding through their C frames.
template <typename Handler, typename... Args>
void CallHandler(const Handler& handler, const Args&... args) {
    try {
        if (handler) handler(args...);
    } catch (...) {
        HandleException(std::current_exception());
    }
}

// Routes errors that leave gtkmm signal handlers to HandleException.
void InstallDefaultErrorReport();

// The start-up failure report: "Exception <class> in module <program> at
// <address>." then, on a line of its own, the message ending in a full stop.
// By default an "Application Error" box that blocks until it is closed;
// tests replace it.
TErrorReport SetStartupErrorReport(TErrorReport report);
void ShowStartupError(const std::exception_ptr& error);
// A start that ends before it makes its window (another window that does
// not answer, a session bus that refuses): the same box, with the message
// alone, as a sentence.
void ShowStartupFailure(const std::exception_ptr& error);

// Problems met where no handler can raise them (an engine call that failed
// after its caller returned): written to stderr after "kessarvine: ", and,
// since a program started from a menu has no terminal, handed to the route
// set here as well: the main window's activity log. Without a route they go
// to stderr only.
using TProblemRoute = std::function<void(const std::string& line)>;
TProblemRoute SetProblemRoute(TProblemRoute route);
void ReportProblem(const std::string& problem);
// The same for a problem the user should not miss: shown in an error box
// as well.
void ReportProblemInABox(const std::string& problem);

// Desktop notifications as the running application's own (GNotification),
// under an id that a later call with the same id replaces or withdraws.
// False when there is no registered application to send them through.
bool SendNotification(const std::string& id, GNotification* notification);
void WithdrawNotification(const std::string& id);
