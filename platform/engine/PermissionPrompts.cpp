#include "platform/engine/PermissionPrompts.h"

#include <deque>
#include <map>
#include <optional>
#include <utility>

#include "platform/engine/GObjectPtr.h"
#include "platform/engine/PageOverlay.h"
#include "platform/ui/Application.h"

struct PermissionPrompts::Shared {
    OnAnswered answered;
    std::map<std::pair<std::string, std::string>, bool> answers;
};

namespace {

constexpr char kPromptName[] = "kessarvine-permission-prompt";
constexpr char kQuestionsData[] = "kessarvine-permission-questions";

struct Question {
    GRef<WebKitPermissionRequest> request;
    std::string site;
    std::string what;
};

// The questions a view's pages asked, the first one shown.
struct ViewQuestions {
    std::weak_ptr<PermissionPrompts::Shared> shared;
    std::deque<Question> waiting;
    GtkWidget* label = nullptr;  // a child of the prompt, which the overlay owns
};

ViewQuestions* QuestionsOf(WebKitWebView* view) {
    return static_cast<ViewQuestions*>(g_object_get_data(G_OBJECT(view), kQuestionsData));
}

std::string OriginOf(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    if (uri == nullptr) return "";
    WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri);
    char* text = webkit_security_origin_to_string(origin);
    std::string site = text != nullptr ? text : uri;
    g_free(text);
    webkit_security_origin_unref(origin);
    return site;
}

std::string MediaWanted(WebKitUserMediaPermissionRequest* request) {
    if (webkit_user_media_permission_is_for_display_device(request)) return "share your screen";
    const bool camera = webkit_user_media_permission_is_for_video_device(request);
    const bool microphone = webkit_user_media_permission_is_for_audio_device(request);
    if (camera && microphone) return "use your camera and microphone";
    return camera ? "use your camera" : "use your microphone";
}

// Who asks for what; nothing for requests the engine answers by itself.
std::optional<std::pair<std::string, std::string>> Describe(WebKitWebView* view, WebKitPermissionRequest* request) {
    if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request)) {
        auto* access = WEBKIT_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request);
        return std::pair{
            Text(webkit_website_data_access_permission_request_get_requesting_domain(access)),
            "use its cookies on " + Text(webkit_website_data_access_permission_request_get_current_domain(access))};
    }
    std::string what;
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) {
        what = "know your location";
    } else if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
        what = "show notifications";
    } else if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        what = MediaWanted(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request));
    } else if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
        what = "read your clipboard";
    } else {
        return std::nullopt;
    }
    return std::pair{OriginOf(view), what};
}

void Give(WebKitPermissionRequest* request, bool allow) {
    if (allow) {
        webkit_permission_request_allow(request);
    } else {
        webkit_permission_request_deny(request);
    }
}

GtkWidget* PromptOf(WebKitWebView* view) { return OverPage(view, kPromptName); }

GtkWidget* MakePrompt(WebKitWebView* view, ViewQuestions& questions) {
    GtkWidget* prompt = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_widget_add_css_class(prompt, "osd");
    gtk_widget_add_css_class(prompt, "toolbar");
    gtk_widget_set_halign(prompt, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(prompt, GTK_ALIGN_START);
    gtk_widget_set_margin_top(prompt, 6);
    questions.label = gtk_label_new("");
    gtk_label_set_wrap(GTK_LABEL(questions.label), TRUE);
    gtk_box_append(GTK_BOX(prompt), questions.label);
    for (const bool allow : {false, true}) {
        GtkWidget* button = gtk_button_new_with_label(allow ? "Allow" : "Deny");
        if (allow) gtk_widget_add_css_class(button, "suggested-action");
        g_object_set_data(G_OBJECT(button), "kessarvine-allows", GINT_TO_POINTER(allow));
        g_signal_connect_data(
            button, "clicked", G_CALLBACK(+[](GtkButton* pressed, gpointer data) {
                const auto shown = static_cast<GWeak<WebKitWebView>*>(data)->Get();
                const bool allows = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(pressed), "kessarvine-allows")) != 0;
                if (shown) PermissionPrompts::AnswerPrompt(shown.get(), allows);
            }),
            new GWeak<WebKitWebView>(view),
            [](gpointer data, GClosure*) { delete static_cast<GWeak<WebKitWebView>*>(data); }, GConnectFlags{});
        gtk_box_append(GTK_BOX(prompt), button);
    }
    return prompt;
}

// Shows the first waiting question, or hides the prompt when none waits.
void ShowFirst(WebKitWebView* view, ViewQuestions& questions) {
    GtkWidget* prompt = PromptOf(view);
    if (questions.waiting.empty()) {
        if (prompt != nullptr) gtk_widget_set_visible(prompt, FALSE);
        return;
    }
    if (prompt == nullptr) {
        prompt = MakePrompt(view, questions);
        if (!AddOverPage(view, prompt, kPromptName)) {
            // A view shown nowhere cannot ask: its pages are denied.
            g_object_ref_sink(prompt);
            g_object_unref(prompt);
            for (const Question& question : questions.waiting) Give(question.request.get(), false);
            questions.waiting.clear();
            return;
        }
    }
    const Question& first = questions.waiting.front();
    gtk_label_set_text(GTK_LABEL(questions.label), (first.site + " wants to " + first.what + ".").c_str());
    gtk_widget_set_visible(prompt, TRUE);
}

gboolean Requested(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
    ViewQuestions* questions = QuestionsOf(view);
    const auto shared = questions != nullptr ? questions->shared.lock() : nullptr;
    const auto asked = shared ? Describe(view, request) : std::nullopt;
    if (!asked) return FALSE;
    if (const auto known = shared->answers.find(*asked); known != shared->answers.end()) {
        Give(request, known->second);
        return TRUE;
    }
    questions->waiting.push_back({GRef<WebKitPermissionRequest>::Retain(request), asked->first, asked->second});
    ShowFirst(view, *questions);
    return TRUE;
}

// A new page in the view: what the old one asked is denied with it.
void PageStarted(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    ViewQuestions* questions = QuestionsOf(view);
    if (event != WEBKIT_LOAD_STARTED || questions == nullptr || questions->waiting.empty()) return;
    for (const Question& question : questions->waiting) Give(question.request.get(), false);
    questions->waiting.clear();
    ShowFirst(view, *questions);
}

gboolean ShowNotification(WebKitWebView* view, WebKitNotification* notification, gpointer) {
    const ViewQuestions* questions = QuestionsOf(view);
    if (questions == nullptr || questions->shared.expired()) return FALSE;
    const std::string title = Text(webkit_notification_get_title(notification));
    const std::string id = "page-notification-" + std::to_string(webkit_notification_get_id(notification));
    const GRef<GNotification> shown = GRef<GNotification>::Adopt(g_notification_new(title.c_str()));
    g_notification_set_body(shown.get(), webkit_notification_get_body(notification));
    if (!SendNotification(id, shown.get())) return TRUE;
    // The page may take it back.
    g_signal_connect_data(
        notification, "closed",
        G_CALLBACK(+[](WebKitNotification*, gpointer data) { WithdrawNotification(static_cast<char*>(data)); }),
        g_strdup(id.c_str()), [](gpointer data, GClosure*) { g_free(data); }, GConnectFlags{});
    return TRUE;
}

}  // namespace

PermissionPrompts::PermissionPrompts(OnAnswered answered) : shared_(std::make_shared<Shared>()) {
    shared_->answered = std::move(answered);
}

PermissionPrompts::~PermissionPrompts() = default;

void PermissionPrompts::Watch(WebKitWebView* view) {
    g_object_set_data_full(G_OBJECT(view), kQuestionsData, new ViewQuestions{shared_, {}, nullptr},
                           [](gpointer data) { delete static_cast<ViewQuestions*>(data); });
    g_signal_connect(view, "permission-request", G_CALLBACK(&Requested), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(&PageStarted), nullptr);
    g_signal_connect(view, "show-notification", G_CALLBACK(&ShowNotification), nullptr);
}

std::string PermissionPrompts::PromptText(WebKitWebView* view) {
    const ViewQuestions* questions = QuestionsOf(view);
    GtkWidget* prompt = PromptOf(view);
    if (questions == nullptr || prompt == nullptr || !gtk_widget_get_visible(prompt)) return "";
    return gtk_label_get_text(GTK_LABEL(questions->label));
}

bool PermissionPrompts::AnswerPrompt(WebKitWebView* view, bool allow) {
    ViewQuestions* questions = QuestionsOf(view);
    const auto shared = questions != nullptr ? questions->shared.lock() : nullptr;
    if (!shared || questions->waiting.empty()) return false;
    const Answer answer{questions->waiting.front().site, questions->waiting.front().what, allow};
    shared->answers[{answer.site, answer.what}] = allow;
    // The same question asked again while this one was open has its answer.
    std::erase_if(questions->waiting, [&](const Question& question) {
        if (question.site != answer.site || question.what != answer.what) return false;
        Give(question.request.get(), allow);
        return true;
    });
    ShowFirst(view, *questions);
    CallHandler(shared->answered, answer);
    return true;
}
