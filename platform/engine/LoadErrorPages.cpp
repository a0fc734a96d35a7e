/*
 * Puts a small HTML page in the view when a load fails, a certificate is refused, a port is
 * refused or the page process ends. The signal handlers connected by the two Attach functions work
 * out an address and a reason, build the HTML through Page and load it as alternate content under
 * the address that failed, so the view still names that address. The load-changed handler also
 * keeps the started address on the view itself, between the start of a load and its commit.
 */
#include "platform/engine/LoadErrorPages.h"

#include <gio/gio.h>

#include "platform/engine/GObjectPtr.h"
#include "platform/ui/Application.h"

namespace {

// CPtr needs a function that takes exactly a gchar*, while g_free takes a gpointer.
void FreeText(gchar* text) { g_free(text); }
using GCharPtr = CPtr<gchar, FreeText>;

// Turns markup characters into entities, so "a<b" becomes "a&lt;b" and shows as text. Apply it
// once only: a second pass would show the entities themselves.
std::string Escaped(const std::string& text) {
    const GCharPtr escaped(g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size())));
    return escaped.get();
}

// The same stop can be reported under several error domains, so each is matched with its own code.
// A null error matches none of them and counts as a real failure.
bool IsCancellation(const GError* error) {
    return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
           g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
           g_error_matches(error, WEBKIT_MEDIA_ERROR, WEBKIT_MEDIA_ERROR_WILL_HANDLE_LOAD) ||
           g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

// The first entry whose domain and code both match gives the words, with the engine's own message
// after them: a refused connection with the message "Connection refused" reads "The site refused
// the connection. (Connection refused)". Any other error falls through to the general sentence.
std::string PlainReason(const GError* error) {
    struct Known {
        GQuark domain;
        int code;
        const char* words;
    };
    // The error domains are quarks looked up at run time, so the table cannot be constexpr.
    const Known known[] = {
        {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, "The site refused the connection."},
        {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "The site took too long to answer."},
        {G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, "The site cannot be reached from this computer."},
        {G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE,
         "This computer is not connected to a network that reaches the site."},
        {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, "No site with that name could be found."},
        {G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, "No site with that name could be found."},
        {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL,
         "The browser cannot open addresses of that kind."},
        {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI, "The browser cannot show that address."},
        {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE, "The browser cannot show that kind of file."},
    };
    for (const auto& k : known) {
        // A null error never matches, so its message is not read here; the line after the loop
        // tests for null itself.
        if (g_error_matches(error, k.domain, k.code)) return std::string(k.words) + " (" + error->message + ")";
    }
    return std::string("The connection failed: ") + (error != nullptr ? error->message : "unknown error") + ".";
}

// TRUE tells the engine the failure is handled, which keeps its own error page from replacing this
// one; FALSE leaves a cancelled load to the default handling.
gboolean LoadFailed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
    if (IsCancellation(error)) return FALSE;
    const std::string address = uri != nullptr ? uri : "";
    webkit_web_view_load_alternate_html(view, LoadErrorPage(address, PlainReason(error)).c_str(), uri, nullptr);
    return TRUE;
}

// Returning TRUE ends the matter here; with FALSE the engine would go on to emit load-failed for
// the same load.
gboolean LoadFailedWithTlsErrors(WebKitWebView* view, gchar* uri, GTlsCertificate*, GTlsCertificateFlags, gpointer) {
    const std::string address = uri != nullptr ? uri : "";
    webkit_web_view_load_alternate_html(
        view,
        LoadErrorPage(address,
                      "The site's identity could not be verified: its certificate is not one this computer trusts. "
                      "The page was not loaded, so nothing was sent to it.")
            .c_str(),
        uri, nullptr);
    return TRUE;
}

constexpr char kStartedAddress[] = "kessarvine-started-address";

// The engine refuses ports kept for other services (mail, FTP, ...) without
// a failed load: the view just commits an empty page in its place. A load
// that starts for a web address and commits about:blank was refused so.
void LoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    const char* uri = webkit_web_view_get_uri(view);
    if (event == WEBKIT_LOAD_STARTED) {
        // The view owns this copy: it is freed when the next start replaces it, when the commit
        // clears it, or with the view.
        g_object_set_data_full(G_OBJECT(view), kStartedAddress, g_strdup(uri != nullptr ? uri : ""), g_free);
        return;
    }
    if (event != WEBKIT_LOAD_COMMITTED) return;
    // Copied before the next line, which frees the stored string.
    const std::string started = Text(static_cast<const char*>(g_object_get_data(G_OBJECT(view), kStartedAddress)));
    g_object_set_data(G_OBJECT(view), kStartedAddress, nullptr);
    if (Text(uri) != "about:blank" || !(started.starts_with("http://") || started.starts_with("https://"))) return;
    webkit_web_view_load_alternate_html(
        view,
        LoadErrorPage(started, "The browser does not connect to that port: it is kept for other kinds of service.")
            .c_str(),
        started.c_str(), nullptr);
}

// The title and heading go in unescaped, so they must be fixed text. The address and reason are
// escaped here, and callers pass them raw.
std::string Page(const std::string& title, const std::string& heading, const std::string& address,
                 const std::string& reason) {
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title +
           "</title><style>body{font-family:sans-serif;margin:2em;color:#333}h1{font-size:1.3em}"
           "p.address{font-family:monospace;word-break:break-all}</style></head><body><h1>" +
           heading + "</h1><p class=\"address\">" + Escaped(address) + "</p><p>" + Escaped(reason) +
           "</p></body></html>";
}

using Ended = std::function<void(const std::string&, const std::string&)>;

void PageProcessEnded(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    // Ended on purpose, by the browser itself.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    // Every remaining reason but the memory limit is told as a crash.
    const std::string why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                ? "The browser's page process ran out of memory."
                                : "The browser's page process crashed.";
    // Taken before the load below, which changes what the view shows.
    const std::string address = AddressShownIn(view);
    // Showing the page starts a new page process at once, so the next
    // navigation finds one ready.
    webkit_web_view_load_alternate_html(view, PageStoppedPage(address, why + " Press F5 to load it again.").c_str(),
                                        address.c_str(), nullptr);
    // The handler gets the reason without the F5 hint, which belongs only on the page.
    CallHandler(*static_cast<Ended*>(data), address, why);
}

}  // namespace

// A null address and an empty one both give about:blank, so the result is never empty.
std::string AddressShownIn(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    return uri != nullptr && *uri != '\0' ? uri : "about:blank";
}

std::string LoadErrorPage(const std::string& address, const std::string& reason) {
    return Page("Page not loaded", "This page could not be loaded", address, reason);
}

std::string PageStoppedPage(const std::string& address, const std::string& reason) {
    return Page("Page stopped working", "This page stopped working", address, reason);
}

// Call once per view: a second call would connect the handlers again, and each would run twice.
void AttachLoadErrorPages(WebKitWebView* view) {
    g_signal_connect(view, "load-failed", G_CALLBACK(&LoadFailed), nullptr);
    g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(&LoadFailedWithTlsErrors), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(&LoadChanged), nullptr);
}

// The handler moves to the heap because it must outlive this call. The signal connection owns it,
// and the closure's notify deletes it when the connection goes, at the latest with the view.
void AttachPageProcessEnds(WebKitWebView* view, Ended ended) {
    g_signal_connect_data(
        view, "web-process-terminated", G_CALLBACK(&PageProcessEnded), new Ended(std::move(ended)),
        [](gpointer data, GClosure*) { delete static_cast<Ended*>(data); }, GConnectFlags{});
}
