/*
 * Turns exceptions and problem texts into lines on stderr, then hands them to replaceable report
 * functions. Three function-local statics hold these: the error and start-up reports show message
 * boxes by default, while the problem route starts empty. Each setter returns the function it
 * replaces, so a caller can put it back, and an empty one leaves just the stderr line. Desktop
 * notifications go separately, through the process's default GApplication.
 */
#include "platform/ui/Application.h"

#include <cxxabi.h>
#include <glibmm/exceptionhandler.h>
#include <glibmm/main.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/window.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/runtime/Errors.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Utf8.h"

namespace {

// Glib's errors are no standard exceptions.
std::string ErrorMessageOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Glib::Error& e) {
        return e.what();
    } catch (...) {
        return MessageOf(error);
    }
}

Gtk::Window* ActiveWindow() {
    for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
        if (window->get_visible() && window->is_active()) return window;
    }
    return nullptr;
}

// A modal message box; returns at once, the box closes itself on OK.
Gtk::MessageDialog* ShowMessageBox(const std::string& title, const std::string& text) {
    // Markup is off, so a message holding < or & appears as written. The dialog lives on the heap
    // because it outlasts this call; its response handler deletes it.
    auto* dialog = new Gtk::MessageDialog(text, false, Gtk::MessageType::ERROR, Gtk::ButtonsType::OK, true);
    dialog->set_title(title);
    if (Gtk::Window* parent = ActiveWindow()) dialog->set_transient_for(*parent);
    dialog->signal_response().connect([dialog](int) {
        dialog->hide();
        // The dialog is still emitting its response signal here, so deleting it has to wait until
        // the main loop is idle.
        Glib::signal_idle().connect_once([dialog] { delete dialog; });
    });
    dialog->show();
    return dialog;
}

TErrorReport& CurrentReport() {
    static TErrorReport report = [](const std::string& text) { ShowMessageBox("Error", text); };
    return report;
}

TErrorReport& CurrentStartupReport() {
    static TErrorReport report = [](const std::string& text) {
        if (Gdk::Display::get_default() == nullptr) return;
        bool closed = false;
        Gtk::MessageDialog* dialog = ShowMessageBox("Application Error", text);
        // The start-up report blocks by running the main context itself until the box hides. That
        // wait also keeps closed alive for the handler that refers to it.
        dialog->signal_hide().connect([&closed] { closed = true; });
        while (!closed) g_main_context_iteration(nullptr, TRUE);
    };
    return report;
}

TProblemRoute& CurrentProblemRoute() {
    static TProblemRoute route;
    return route;
}

std::string ClassNameOf(const std::exception& error) {
    int status = 0;
    const char* mangled = typeid(error).name();
    // The demangled name is a malloc buffer, hence free as the deleter; when demangling fails the
    // mangled name is used.
    std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     &std::free);
    return status == 0 && name ? name.get() : mangled;
}

}  // namespace

std::string ErrorReportText(const std::string& message) {
    std::string text = ValidUtf8(message);
    // A last character that sorts at or below '.' gets no full stop: "Done!" stays, "Done" becomes
    // "Done.". The unsigned cast makes the bytes of non-ASCII letters sort above it too.
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') return text + ".";
    return text;
}

TErrorReport SetStartupErrorReport(TErrorReport report) {
    TErrorReport previous = std::move(CurrentStartupReport());
    CurrentStartupReport() = std::move(report);
    return previous;
}

TErrorReport SetErrorReport(TErrorReport report) {
    TErrorReport previous = std::move(CurrentReport());
    CurrentReport() = std::move(report);
    return previous;
}

void HandleException(const std::exception_ptr& error) {
    // A null pointer is ignored, since rethrowing one is undefined.
    if (error) ReportError(ErrorMessageOf(error));
}

void ReportError(const std::string& message) {
    const std::string text = ErrorReportText(message);
    std::fprintf(stderr, "kessarvine: %s\n", text.c_str());
    if (CurrentReport()) CurrentReport()(text);
}

TProblemRoute SetProblemRoute(TProblemRoute route) {
    TProblemRoute previous = std::move(CurrentProblemRoute());
    CurrentProblemRoute() = std::move(route);
    return previous;
}

void ReportProblem(const std::string& problem) {
    const std::string line = ValidUtf8(problem);
    std::fprintf(stderr, "kessarvine: %s\n", line.c_str());
    if (CurrentProblemRoute()) CurrentProblemRoute()(line);
}

// Calls the report directly instead of ReportError, which would write the problem to stderr a
// second time.
void ReportProblemInABox(const std::string& problem) {
    ReportProblem(problem);
    if (CurrentReport()) CurrentReport()(ErrorReportText(problem));
}

void InstallDefaultErrorReport() {
    // Glibmm runs this handler while the escaped exception is being caught, so current_exception
    // still finds it.
    Glib::add_exception_handler([] { HandleException(std::current_exception()); });
}

void ShowStartupError(const std::exception_ptr& error) {
    std::string className = "unknown";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        className = ClassNameOf(e);
    } catch (...) {
    }
    std::string message = ErrorMessageOf(error);
    if (message.empty() || message.back() != '.') message += ".";
    std::string program = "kessarvine";
    try {
        const std::string path = ExecutablePath();
        // Without a slash, npos + 1 wraps to 0 and the whole path is kept.
        program = path.substr(path.find_last_of('/') + 1);
    } catch (const Exception&) {
        // The name is only decoration here; the message below says what failed.
    }
    // The code address is where start-up called in here from.
    char address[32];
    // Must be taken in this function's own body; inside a helper it would give an address in here.
    std::snprintf(address, sizeof address, "%p", __builtin_return_address(0));
    const std::string text = "Exception " + className + " in module " + program + " at " + address + ".\n" + message;
    std::fprintf(stderr, "%s\n", text.c_str());
    if (CurrentStartupReport()) CurrentStartupReport()(text);
}

void ShowStartupFailure(const std::exception_ptr& error) {
    const std::string text = ErrorReportText(ErrorMessageOf(error));
    std::fprintf(stderr, "kessarvine: %s\n", text.c_str());
    if (CurrentStartupReport()) CurrentStartupReport()(text);
}

namespace {

GApplication* RunningApplication() {
    GApplication* application = g_application_get_default();
    // GApplication sends notifications only once registered, and only from the primary instance,
    // not from a remote one.
    if (application == nullptr || !g_application_get_is_registered(application) ||
        g_application_get_is_remote(application)) {
        return nullptr;
    }
    return application;
}

}  // namespace

// False means nothing was sent. The caller keeps its own reference to notification.
bool SendNotification(const std::string& id, GNotification* notification) {
    GApplication* application = RunningApplication();
    if (application == nullptr) return false;
    g_application_send_notification(application, id.c_str(), notification);
    return true;
}

void WithdrawNotification(const std::string& id) {
    if (GApplication* application = RunningApplication()) g_application_withdraw_notification(application, id.c_str());
}
