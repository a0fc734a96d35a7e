/*
 * Carries messages between a script in the page and the desktop. A view's content manager gets a
 * message handler and a start script that holds the answers known so far; a message then reaches
 * Received, which looks at its "ask", "show" and "close" members in that order and answers through
 * a Reply. Permission is looked up in PermissionPrompts, while the ids a view may withdraw are
 * kept in its Bridge, which lives as long as the signal connection. When a page's permission
 * question is answered, the script is built again, so that later pages start with the new answer.
 */
#include "platform/engine/PageNotifications.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/engine/GObjectPtr.h"
#include "platform/engine/PermissionPrompts.h"
#include "platform/ui/Application.h"
#include "scripts/page-notifications.h"

namespace {

constexpr char kHandler[] = "kessarvineNotifications";
constexpr char kWhat[] = "show notifications";
constexpr char kIdPrefix[] = "page-notification-";

// What one view's pages showed: they may take back only those.
struct Bridge {
    explicit Bridge(WebKitWebView* shownIn) : view(shownIn) {}
    // Weak, because the bridge hangs on a signal of the view's own content manager: a strong
    // reference would close a circle and keep both alive.
    GWeak<WebKitWebView> view;
    std::set<std::string> shown;
};

// A page's message waiting for its answer, which it gets once.
class Reply {
public:
    // The reference keeps the reply usable after the signal handler has returned, which is when
    // the answer comes if the user has to be asked first.
    Reply(WebKitScriptMessageReply* reply, JSCValue* message)
        : reply_(webkit_script_message_reply_ref(reply)),
          context_(GRef<JSCContext>::Retain(jsc_value_get_context(message))) {}
    ~Reply() { webkit_script_message_reply_unref(reply_); }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;

    void Give(const std::string& text) const {
        const auto value = GRef<JSCValue>::Adopt(jsc_value_new_string(context_.get(), text.c_str()));
        webkit_script_message_reply_return_value(reply_, value.get());
    }
    void Refuse(const std::string& reason) const {
        webkit_script_message_reply_return_error_message(reply_, reason.c_str());
    }

private:
    WebKitScriptMessageReply* reply_;
    GRef<JSCContext> context_;
};

// The text member NAME of the page's message, if it has one.
std::optional<std::string> Member(JSCValue* message, const char* name) {
    if (!jsc_value_is_object(message) || !jsc_value_object_has_property(message, name)) return std::nullopt;
    const auto member = GRef<JSCValue>::Adopt(jsc_value_object_get_property(message, name));
    // Checked before the conversion, because jsc_value_to_string would also turn a number or an
    // object into text.
    if (!jsc_value_is_string(member.get())) return std::nullopt;
    char* text = jsc_value_to_string(member.get());
    std::string copy = Text(text);
    g_free(text);
    return copy;
}

std::string State(std::optional<bool> answer) {
    // "default" is the Web's own word for a permission nobody has decided yet.
    if (!answer) return "default";
    return *answer ? "granted" : "denied";
}

void Show(WebKitWebView* view, Bridge& bridge, JSCValue* message, const std::string& title, const Reply& reply) {
    // The optional is compared with true, so a site that was denied and one that was never asked
    // about are both refused here; showing does not open a question.
    if (PermissionPrompts::Answered(view, kWhat) != true) {
        reply.Refuse("this site may not show notifications");
        return;
    }
    // One counter serves the bridges of all views, so two views cannot give out the same id: the
    // first is page-notification-1, the next page-notification-2, whichever view shows it.
    static std::uint64_t shownSoFar = 0;
    const std::string id = kIdPrefix + std::to_string(++shownSoFar);
    const auto shown = GRef<GNotification>::Adopt(g_notification_new(title.c_str()));
    if (const auto body = Member(message, "body"); body && !body->empty()) {
        g_notification_set_body(shown.get(), body->c_str());
    }
    if (!SendNotification(id, shown.get())) {
        reply.Refuse("the desktop did not take the notification");
        return;
    }
    // Recorded once the desktop has taken it, so a failed one cannot be closed later. The page
    // gets the id as its answer and sends it back in "close".
    bridge.shown.insert(id);
    reply.Give(id);
}

// TEXT as a JavaScript string.
std::string Quoted(const std::string& text) {
    std::string quoted = "\"";
    // Unsigned, or the bytes of UTF-8 text above 0x7f could be negative and be escaped as control
    // characters.
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            quoted += escaped;
        } else {
            quoted += static_cast<char>(c);
        }
    }
    return quoted + "\"";
}

// Gives the view's next pages the page script with the answers sites have
// so far.
void MakePageScript(WebKitWebView* view) {
    // One allowed site A gives {"A": "granted", }; JavaScript accepts the comma before the brace.
    std::string known = "{";
    for (const auto& [site, allowed] : PermissionPrompts::AnswersTo(view, kWhat)) {
        known += Quoted(site) + (allowed ? ": \"granted\", " : ": \"denied\", ");
    }
    known += "}";
    // The script is called with the answers as its argument, so its text must be an expression
    // that yields a function.
    const std::string source = std::string(kPageNotificationsScript) + "(" + known + ");";
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    // The old copy has to go, or it would run beside the new one with outdated answers. This
    // clears the whole manager, so a script added to it elsewhere is lost here too.
    webkit_user_content_manager_remove_all_scripts(manager);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

gboolean Received(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    auto& bridge = *static_cast<Bridge*>(data);
    const auto view = bridge.view.Get();
    auto answer = std::make_shared<Reply>(reply, message);
    if (!view) {
        answer->Refuse("the page is gone");
    } else if (const auto ask = Member(message, "ask"); ask == "state") {
        answer->Give(State(PermissionPrompts::Answered(view.get(), kWhat)));
    } else if (ask == "permission") {
        // The callback may run long after this call. It therefore shares the Reply and copies the
        // weak view, and does not touch the bridge, which may be gone by then.
        PermissionPrompts::Ask(view.get(), kWhat, [answer, asking = bridge.view](bool allowed) {
            answer->Give(allowed ? "granted" : "denied");
            if (const auto still = asking.Get()) MakePageScript(still.get());
        });
    } else if (const auto title = Member(message, "show")) {
        Show(view.get(), bridge, message, *title, *answer);
    } else if (const auto id = Member(message, "close"); id && bridge.shown.erase(*id) > 0) {
        WithdrawNotification(*id);
        answer->Give("");
    } else {
        answer->Refuse("not a notification message");
    }
    return TRUE;
}

}  // namespace

void BridgePageNotifications(WebKitWebView* view) {
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    // A name can be registered once on a manager, so a second call for the same view ends here,
    // without a second bridge.
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandler, nullptr)) return;
    g_signal_connect_data(
        manager, (std::string("script-message-with-reply-received::") + kHandler).c_str(), G_CALLBACK(&Received),
        new Bridge(view), [](gpointer data, GClosure*) { delete static_cast<Bridge*>(data); }, GConnectFlags{});
    MakePageScript(view);
}
