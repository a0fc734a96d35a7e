#pragma once
// What a page asks the user for (their location, notifications, the camera,
// the microphone or the screen, the clipboard, or its cookies inside another
// site's page) is asked over the page: the site, what it wants, Allow and
// Deny. An answer holds for that site for the rest of the run, in every
// window of the browser. A question still open when its page goes away is
// denied with the page. Other requests keep the engine's own answer.
#include <webkit/webkit.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class PermissionPrompts {
public:
    struct Answer {
        std::string site;
        std::string what;  // "know your location", "show notifications", …
        bool allowed = false;
    };
    using OnAnswered = std::function<void(const Answer&)>;

    explicit PermissionPrompts(OnAnswered answered);
    ~PermissionPrompts();
    PermissionPrompts(const PermissionPrompts&) = delete;
    PermissionPrompts& operator=(const PermissionPrompts&) = delete;

    // Asks over this view for what its pages request. The view may outlive
    // this.
    void Watch(WebKitWebView* view);

    // Asks over a watched view whether its page's site may WHAT, as for the
    // engine's requests; GIVE gets the answer once (Deny when the page goes
    // first, or the view is not watched).
    static void Ask(WebKitWebView* view, const std::string& what, std::function<void(bool)> give);
    // The answer the site of the view's page was given for WHAT in this run.
    static std::optional<bool> Answered(WebKitWebView* view, const std::string& what);
    // Every site's answer for WHAT in this run, in the view's browser.
    static std::map<std::string, bool> AnswersTo(WebKitWebView* view, const std::string& what);

    // The question shown over the view ("" when none), and an answer to it
    // as the Allow or Deny button gives it: for tests.
    static std::string PromptText(WebKitWebView* view);
    static bool AnswerPrompt(WebKitWebView* view, bool allow);

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};
