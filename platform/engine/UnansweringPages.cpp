#include "platform/engine/UnansweringPages.h"

#include <algorithm>

#include "platform/engine/GObjectPtr.h"
#include "platform/engine/LoadErrorPages.h"
#include "platform/ui/Application.h"

namespace {

constexpr char kLeaving[] = "kessarvine-leaving";
constexpr char kReason[] = "The page stopped answering, and the browser ended it.";

struct Leaving {
    WebKitWebView* view = nullptr;
    // Held, so that its signal is let go of before it goes.
    GRef<WebKitBackForwardList> history;
    std::function<void(const std::string&, const std::string&)> ended;
    // A navigation the user asked for has not left the page at this
    // address yet.
    bool asked = false;
    std::string address{};
    gint64 askedAt = 0;
    // When the engine found the process not answering; 0 while it answers.
    gint64 notAnsweringSince = 0;
    guint timer = 0;

    ~Leaving() {
        StopTimer();
        if (history) g_signal_handlers_disconnect_by_data(history.get(), this);
    }
    void StopTimer() {
        if (timer != 0) g_source_remove(timer);
        timer = 0;
    }
    // The limit counts from the later of the two: the navigation and the
    // process's last answer.
    void Reschedule() {
        StopTimer();
        if (!asked || notAnsweringSince == 0) return;
        const gint64 due = std::max(askedAt, notAnsweringSince) + std::chrono::microseconds(kLeaveLimit).count();
        const gint64 wait = std::max<gint64>(0, due - g_get_monotonic_time());
        timer = g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(wait / 1000),
            [](gpointer data) -> gboolean {
                auto* leaving = static_cast<Leaving*>(data);
                leaving->timer = 0;
                leaving->End();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    }
    void Left() {
        asked = false;
        StopTimer();
    }
    void End() {
        Left();
        // The view took the navigation's address already.
        const std::string target = AddressShownIn(view);
        // Told as ended by the browser itself, which the watch for page
        // processes that end leaves to this.
        webkit_web_view_terminate_web_process(view);
        // The user asked to go there: the navigation goes on in a new page
        // process. Should it fail, its own error page says why.
        webkit_web_view_load_uri(view, target.c_str());
        CallHandler(ended, address, kReason);
    }
};

Leaving* LeavingOf(WebKitWebView* view) { return static_cast<Leaving*>(g_object_get_data(G_OBJECT(view), kLeaving)); }

}  // namespace

void AttachUnansweringPageEnd(WebKitWebView* view,
                              std::function<void(const std::string& address, const std::string& reason)> ended) {
    auto* leaving = new Leaving{};
    leaving->view = view;
    leaving->ended = std::move(ended);
    g_object_set_data_full(G_OBJECT(view), kLeaving, leaving,
                           [](gpointer data) { delete static_cast<Leaving*>(data); });
    g_signal_connect(
        view, "notify::is-web-process-responsive", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer data) {
            auto* l = static_cast<Leaving*>(data);
            l->notAnsweringSince = webkit_web_view_get_is_web_process_responsive(v) ? 0 : g_get_monotonic_time();
            l->Reschedule();
        }),
        leaving);
    // A load that starts has left the page before it; one that fails or a
    // process that ends leaves nothing to wait for.
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         if (event == WEBKIT_LOAD_STARTED) static_cast<Leaving*>(data)->Left();
                     }),
                     leaving);
    g_signal_connect(view, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) -> gboolean {
                         static_cast<Leaving*>(data)->Left();
                         return FALSE;
                     }),
                     leaving);
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                         static_cast<Leaving*>(data)->Left();
                     }),
                     leaving);
    // A navigation within the page (to a #fragment, back to an entry of the
    // same document) starts no load: the history changes as it is done.
    leaving->history = GRef<WebKitBackForwardList>::Retain(webkit_web_view_get_back_forward_list(view));
    g_signal_connect(leaving->history.get(), "changed",
                     G_CALLBACK(+[](WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer, gpointer data) {
                         static_cast<Leaving*>(data)->Left();
                     }),
                     leaving);
}

void NavigationAsked(WebKitWebView* view) {
    Leaving* leaving = LeavingOf(view);
    if (leaving == nullptr) return;
    // The first of several navigations asked for meanwhile (F5 pressed
    // again) is the one that has waited.
    if (leaving->asked) return;
    leaving->address = Text(webkit_web_view_get_uri(view));
    leaving->asked = true;
    leaving->askedAt = g_get_monotonic_time();
    leaving->Reschedule();
}
