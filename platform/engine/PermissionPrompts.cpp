/*
 * Turns WebKit's permission requests and the program's own questions into one queue for each view,
 * and shows the first of them in a prompt over the page. A question is a site and a wish; if that
 * pair has an answer it is given at once, otherwise the question waits until AnswerPrompt settles
 * it or a new load denies it. The answers are shared by the views one PermissionPrompts object
 * watches, while the queue is attached to the view itself. Watch has to come first: without its
 * data Ask denies and Answered knows nothing.
 */
#include "platform/engine/PermissionPrompts.h"

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "platform/engine/GObjectPtr.h"
#include "platform/engine/PageOverlay.h"
#include "platform/ui/Application.h"

// Owned by the PermissionPrompts object and held weakly by the views, so a view that outlives it
// finds no answers and asks nothing more.
struct PermissionPrompts::Shared {
    OnAnswered answered;
    // Keyed by site and wish. The wish is the wording shown in the prompt, so changing the wording
    // in one place separates it from answers stored under the old one.
    std::map<std::pair<std::string, std::string>, bool> answers;
};

namespace {

constexpr char kPromptName[] = "kessarvine-permission-prompt";
constexpr char kQuestionsData[] = "kessarvine-permission-questions";

struct Question {
    std::function<void(bool)> give;  // called once, with the answer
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

// The answers of the browser the questions belong to; none once it is gone.
std::shared_ptr<PermissionPrompts::Shared> SharedOf(const ViewQuestions* questions) {
    return questions != nullptr ? questions->shared.lock() : nullptr;
}

std::string OriginOf(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    if (uri == nullptr) return "";
    WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri);
    char* text = webkit_security_origin_to_string(origin);
    // WebKit gives no text for an opaque origin, such as that of a data: page; the full address
    // then stands for the site. Otherwise pages that share scheme, host and port share their
    // answers.
    std::string site = text != nullptr ? text : uri;
    g_free(text);
    webkit_security_origin_unref(origin);
    return site;
}

std::string MediaWanted(WebKitUserMediaPermissionRequest* request) {
    // Tested first, because a request that matches neither camera nor microphone would end up
    // named as the microphone below.
    if (webkit_user_media_permission_is_for_display_device(request)) return "share your screen";
    const bool camera = webkit_user_media_permission_is_for_video_device(request);
    const bool microphone = webkit_user_media_permission_is_for_audio_device(request);
    if (camera && microphone) return "use your camera and microphone";
    return camera ? "use your camera" : "use your microphone";
}

// Who asks for what; nothing for requests the engine answers by itself.
std::optional<std::pair<std::string, std::string>> Describe(WebKitWebView* view, WebKitPermissionRequest* request) {
    // Here the site is the embedded one that wants its cookies, not the page's. A inside a page of
    // B gives the site A and the wish "use its cookies on B", so A is asked about again inside a
    // page of C.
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
        // The same words as kWhat in PageNotifications.cpp; they must stay equal for both ways of
        // asking to share one answer.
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

// Nothing is recorded among the answers, so a site denied this way can bring up the question again
// later.
void DenyAll(ViewQuestions& questions) {
    // Taken out first: an answer may lead to another question.
    const std::deque<Question> denied = std::exchange(questions.waiting, {});
    for (const Question& question : denied) question.give(false);
}

GtkWidget* PromptOf(WebKitWebView* view) { return OverPage(view, kPromptName); }

GtkWidget* MakePrompt(WebKitWebView* view, ViewQuestions& questions) {
    GtkWidget* prompt = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_widget_add_css_class(prompt, "osd");
    gtk_widget_add_css_class(prompt, "toolbar");
    gtk_widget_set_halign(prompt, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(prompt, GTK_ALIGN_START);
    gtk_widget_set_margin_top(prompt, 6);
    // Valid only while the prompt is over the view, so code that reads it first checks that
    // PromptOf found one.
    questions.label = gtk_label_new("");
    gtk_label_set_wrap(GTK_LABEL(questions.label), TRUE);
    gtk_box_append(GTK_BOX(prompt), questions.label);
    for (const bool allow : {false, true}) {
        GtkWidget* button = gtk_button_new_with_label(allow ? "Allow" : "Deny");
        if (allow) gtk_widget_add_css_class(button, "suggested-action");
        // Each button carries its own answer, which lets both share one handler.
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
        // Hidden and not removed: the next question uses the same prompt, and the label pointer
        // stays good.
        if (prompt != nullptr) gtk_widget_set_visible(prompt, FALSE);
        return;
    }
    if (prompt == nullptr) {
        prompt = MakePrompt(view, questions);
        if (!AddOverPage(view, prompt, kPromptName)) {
            // A view shown nowhere cannot ask: its pages are denied.
            g_object_ref_sink(prompt);
            g_object_unref(prompt);
            DenyAll(questions);
            return;
        }
    }
    const Question& first = questions.waiting.front();
    gtk_label_set_text(GTK_LABEL(questions.label), (first.site + " wants to " + first.what + ".").c_str());
    gtk_widget_set_visible(prompt, TRUE);
}

// Gives the answer the site has for this run, or asks over the view.
void Ask(WebKitWebView* view, ViewQuestions& questions, const PermissionPrompts::Shared& shared, Question question) {
    // With a known answer give runs before this function returns, so callers must be ready for
    // that.
    if (const auto known = shared.answers.find({question.site, question.what}); known != shared.answers.end()) {
        question.give(known->second);
        return;
    }
    // A question that is not the first changes nothing on the screen: the label keeps showing the
    // front one until that is settled.
    questions.waiting.push_back(std::move(question));
    ShowFirst(view, questions);
}

gboolean Requested(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
    ViewQuestions* questions = QuestionsOf(view);
    const auto shared = SharedOf(questions);
    const auto asked = shared ? Describe(view, request) : std::nullopt;
    // FALSE leaves the request to WebKit's default handling.
    if (!asked) return FALSE;
    // The callback retains the request, since the answer may come long after this handler has
    // returned.
    Ask(view, *questions, *shared,
        {[held = GRef<WebKitPermissionRequest>::Retain(request)](bool allow) { Give(held.get(), allow); }, asked->first,
         asked->second});
    return TRUE;
}

// A new page in the view: what the old one asked is denied with it.
void PageStarted(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    ViewQuestions* questions = QuestionsOf(view);
    // Only the start of a load counts. At its later events the new page may already have questions
    // waiting, and those must stay.
    if (event != WEBKIT_LOAD_STARTED || questions == nullptr || questions->waiting.empty()) return;
    DenyAll(*questions);
    // Hides the prompt, or shows a question that one of the denials has led to.
    ShowFirst(view, *questions);
}

}  // namespace

PermissionPrompts::PermissionPrompts(OnAnswered answered) : shared_(std::make_shared<Shared>()) {
    shared_->answered = std::move(answered);
}

PermissionPrompts::~PermissionPrompts() = default;

void PermissionPrompts::Watch(WebKitWebView* view) {
    // The queue belongs to the view and is freed with it. Call this once for a view: a second call
    // would drop the waiting questions unanswered and connect both handlers again.
    g_object_set_data_full(G_OBJECT(view), kQuestionsData, new ViewQuestions{shared_, {}, nullptr},
                           [](gpointer data) { delete static_cast<ViewQuestions*>(data); });
    g_signal_connect(view, "permission-request", G_CALLBACK(&Requested), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(&PageStarted), nullptr);
}

std::string PermissionPrompts::PromptText(WebKitWebView* view) {
    const ViewQuestions* questions = QuestionsOf(view);
    GtkWidget* prompt = PromptOf(view);
    // A hidden prompt still holds the text of its last question, so the text alone does not tell
    // whether one is open.
    if (questions == nullptr || prompt == nullptr || !gtk_widget_get_visible(prompt)) return "";
    return gtk_label_get_text(GTK_LABEL(questions->label));
}

bool PermissionPrompts::AnswerPrompt(WebKitWebView* view, bool allow) {
    ViewQuestions* questions = QuestionsOf(view);
    const auto shared = SharedOf(questions);
    if (!shared || questions->waiting.empty()) return false;
    // Copied now, because the front question is moved out of the queue below while its site and
    // wish are still needed.
    const Answer answer{questions->waiting.front().site, questions->waiting.front().what, allow};
    // Stored before anyone is told: the notification bridge builds its page script inside its
    // callback and reads this map through AnswersTo.
    shared->answers[{answer.site, answer.what}] = allow;
    // The same question asked again while this one was open has its answer.
    std::deque<Question> answered;
    // With camera for A, location for B and camera for A waiting, an answer to the first takes out
    // both questions of A and leaves B's to be shown next.
    std::erase_if(questions->waiting, [&](Question& question) {
        if (question.site != answer.site || question.what != answer.what) return false;
        answered.push_back(std::move(question));
        return true;
    });
    // The queue and the prompt are settled before the answers go out, because a callback may ask
    // something new and so come back to both.
    ShowFirst(view, *questions);
    for (const Question& question : answered) question.give(allow);
    CallHandler(shared->answered, answer);
    return true;
}

// WHAT is both the key of the answer and the end of the sentence "SITE wants to WHAT.", so it has
// to read as a verb phrase.
void PermissionPrompts::Ask(WebKitWebView* view, const std::string& what, std::function<void(bool)> give) {
    ViewQuestions* questions = QuestionsOf(view);
    const auto shared = SharedOf(questions);
    if (!shared) {
        give(false);
        return;
    }
    ::Ask(view, *questions, *shared, {std::move(give), OriginOf(view), what});
}

std::optional<bool> PermissionPrompts::Answered(WebKitWebView* view, const std::string& what) {
    const ViewQuestions* questions = QuestionsOf(view);
    const auto shared = SharedOf(questions);
    if (!shared) return std::nullopt;
    // The site is taken from the view's address at this moment, so the result can change when the
    // view goes to another page.
    const auto known = shared->answers.find({OriginOf(view), what});
    if (known == shared->answers.end()) return std::nullopt;
    return known->second;
}

std::map<std::string, bool> PermissionPrompts::AnswersTo(WebKitWebView* view, const std::string& what) {
    const ViewQuestions* questions = QuestionsOf(view);
    const auto shared = SharedOf(questions);
    std::map<std::string, bool> answers;
    if (!shared) return answers;
    // The map is sorted by site first, so a wish has no range of its own and the whole map is
    // walked. With notifications allowed for A and denied for B, and the camera allowed for A,
    // asking for notifications gives A true and B false.
    for (const auto& [asked, allowed] : shared->answers) {
        if (asked.second == what) answers[asked.first] = allowed;
    }
    return answers;
}
