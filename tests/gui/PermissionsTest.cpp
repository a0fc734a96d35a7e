// What pages ask the user for, in the program's window: the question shown
// over the page, the answer in the log, and what the page then gets. The
// page is on 127.0.0.1 and its sign-in frame on localhost: two sites to the
// engine.
#include <gtest/gtest.h>

#include <string>

#include "DesktopNotifications.h"
#include "WindowFixture.h"
#include "X11Window.h"

namespace {

// A page that is one big button running onclick, which reports what it
// learns to /echo?... on its own server.
std::string ButtonPage(const std::string& onclick) {
    return "<!DOCTYPE html><html><head><title>Asks</title></head><body style='margin:0'><button onclick=\"" + onclick +
           "\" style='position:fixed;inset:0;width:100%;height:100%'>Go</button></body></html>";
}

// Reads what another program copied, and reports it.
const std::string kReadClipboard =
    "navigator.clipboard.readText().then(t => fetch('/echo?read-' + t), e => fetch('/echo?refused'))";

std::string kUse(const std::string& constraints, const std::string& call = "getUserMedia") {
    return "navigator.mediaDevices." + call + "(" + constraints +
           ").then(s => { s.getTracks().forEach(t => t.stop()); fetch('/echo?got-' + s.getTracks().length); }, "
           "e => fetch('/echo?' + (e.name == 'NotAllowedError' ? 'refused' : e.name)))";
}

// Asks to show a notification and shows one, as window.shown.
const std::string kNotify =
    "Notification.requestPermission().then(p => { if (p != 'granted') return fetch('/echo?' + p); "
    "window.shown = new Notification('Tea is ready', {body: 'Green, 3 minutes'}); "
    "shown.onshow = () => fetch('/echo?shown'); shown.onerror = () => fetch('/echo?not-shown'); })";

const std::string kAskLocation =
    "navigator.geolocation.getCurrentPosition(p => fetch('/echo?position'), e => fetch('/echo?' + (e.code == 1 ? "
    "'refused' : 'no-position-source')))";

class Permissions : public MainWindow {
protected:
    std::string SignInFrameHost() const { return "http://localhost:" + std::to_string(server.Port()); }

    // A page of this site that shows the sign-in frame over all of itself.
    void ServeSignInPages() {
        server.SetPage("/top", "<!DOCTYPE html><html><body style='margin:0'><iframe src='" + SignInFrameHost() +
                                   "/frame' style='position:fixed;inset:0;width:100%;height:100%;border:0'>"
                                   "</iframe></body></html>");
        // A click asks for the frame's cookies; with them the frame signs in
        // once and reports the Cookie header its next request carries.
        server.SetPage("/frame", ButtonPage("document.requestStorageAccess()"
                                            ".then(() => fetch('/echo?access'), () => fetch('/echo?no-access'))"
                                            ".then(() => fetch('/login'))"
                                            ".then(() => fetch('/echo?signed-in'))"));
        server.SetPage("/visit", ButtonPage("fetch('/echo?clicked')"));
        server.SetPage("/login", "signed in");
        server.SetCookiesAt("/login", {"sid=s3cret; Max-Age=600; Path=/; SameSite=None"});
    }

    // A click in the middle of the page, through the X server.
    void ClickInPage() {
        const auto window = std::to_string(X11WindowId(*form));
        const auto x = static_cast<int>(form->browser->Position.X + form->browser->Width / 2);
        const auto y = static_cast<int>(form->browser->Position.Y + form->browser->Height / 2);
        ASSERT_EQ(Xdotool(*form, "mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) +
                                     " click 1"),
                  "");
    }

    // The engine lets a frame ask for its cookies only once its site was
    // used as the page itself in this run: the user visits it and clicks.
    void OpenTheFrameAndAnswer(bool allow) {
        const size_t clicks = server.RequestsFor("/echo?clicked");
        LoadPage(SignInFrameHost() + "/visit");
        ClickInPage();
        ASSERT_TRUE(RunUntil([&] { return server.RequestsFor("/echo?clicked") > clicks; }, "the click on the site"));
        LoadPage(server.Url("/top"));
        ClickInPage();
        Answer("localhost wants to use its cookies on 127.0.0.1.", allow);
    }

    void Answer(const std::string& question, bool allow) {
        ASSERT_TRUE(RunUntil([&] { return !form->browser->PermissionPrompt().empty(); }, "the question " + question));
        EXPECT_EQ(form->browser->PermissionPrompt(), question);
        ASSERT_TRUE(form->browser->AnswerPermissionPrompt(allow));
        EXPECT_EQ(form->browser->PermissionPrompt(), "") << "the prompt goes once answered";
    }

    // The Cookie header of the nth request to /echo?what.
    std::string Reported(const std::string& what, size_t nth = 1) {
        const std::string path = "/echo?" + what;
        EXPECT_TRUE(RunUntil([&] { return server.RequestsFor(path) >= nth; }, "the page to report " + what));
        // Requests to /echo are recorded in both lists, in the same order.
        const auto& echoed = server.EchoedCookieHeaders();
        size_t echo = 0;
        size_t seen = 0;
        for (const auto& request : server.Requests()) {
            if (request.rfind("/echo", 0) != 0) continue;
            if (request == path && ++seen == nth && echo < echoed.size()) return echoed[echo];
            ++echo;
        }
        return "(none)";
    }
};

// A sign-in frame of another site asks for its cookies: refused, it stays
// signed out; allowed, it signs in, and after Save, a restart and Load the
// login is there again once the frame is allowed in the new run.
TEST_F(Permissions, ASignInFrameOfAnotherSiteIsSignedInOnlyWhenAllowed) {
    ServeSignInPages();
    OpenTheFrameAndAnswer(false);
    EXPECT_EQ(Reported("no-access"), "");
    EXPECT_EQ(Reported("signed-in"), "") << "the frame's login was dropped";
    EXPECT_TRUE(Logged("Site permission: localhost may not use its cookies on 127.0.0.1"));

    form.reset();
    Open();
    OpenTheFrameAndAnswer(true);
    EXPECT_TRUE(Logged("Site permission: localhost may use its cookies on 127.0.0.1"));
    EXPECT_EQ(Reported("signed-in", 2), "sid=s3cret");
    Save(1);

    form.reset();
    Open();
    Load();
    EXPECT_EQ(Log().back(), "Add 1 cookies");
    OpenTheFrameAndAnswer(true);
    EXPECT_EQ(Reported("access", 2), "sid=s3cret") << "the loaded login reaches the allowed frame";
    EXPECT_TRUE(reports.empty());
}

// A page that leaves while its question is open takes the question along:
// the prompt goes, nothing is logged, and the site is asked again later.
TEST_F(Permissions, AQuestionLeftOpenGoesWithItsPage) {
    server.SetPage("/asks", ButtonPage(kAskLocation));
    LoadPage(server.Url("/asks"));
    ClickInPage();
    ASSERT_TRUE(RunUntil([&] { return !form->browser->PermissionPrompt().empty(); }, "the question"));
    LoadPage(server.Url("/echo"));
    EXPECT_EQ(form->browser->PermissionPrompt(), "");
    EXPECT_EQ(Count("Site permission: "), 0u);
    LoadPage(server.Url("/asks"));
    ClickInPage();
    Answer(server.Url("") + " wants to know your location.", false);
    EXPECT_TRUE(RunUntil([&] { return server.RequestsFor("/echo?refused") > 0; }, "the page to be refused"));
}

// Allowed (and only then), what the page shows pops up on the desktop as the
// program's notification and goes when the page closes it, and the site's
// next page knows it may before its first script runs.
TEST_F(Permissions, AnAllowedSitesNotificationsShowOnTheDesktop) {
    DesktopNotifications desktop;
    ASSERT_TRUE(RunUntil([&] { return desktop.Ready() || !desktop.Problem().empty(); }, "the notification service"));
    ASSERT_EQ(desktop.Problem(), "");
    // Before the user answered, nothing shows, even asked of the browser directly.
    server.SetPage("/early",
                   "<script>new Notification('Early').onerror = () => fetch('/echo?early-refused'); "
                   "webkit.messageHandlers.kessarvineNotifications.postMessage({show: 'Direct'})"
                   ".catch(() => fetch('/echo?direct-refused'))</script>");
    LoadPage(server.Url("/early"));
    EXPECT_TRUE(RunUntil([&] { return server.RequestsFor("/echo?early-refused") == 1; }, "the early one refused"));
    EXPECT_TRUE(RunUntil([&] { return server.RequestsFor("/echo?direct-refused") == 1; }, "the direct one refused"));
    EXPECT_TRUE(desktop.ShownSoFar().empty());

    // The second click takes the notification back.
    server.SetPage("/asks", ButtonPage("if (window.shown) return shown.close(); " + kNotify));
    LoadPage(server.Url("/asks"));
    ClickInPage();
    Answer(server.Url("") + " wants to show notifications.", true);
    ASSERT_TRUE(RunUntil([&] { return server.RequestsFor("/echo?shown") == 1; }, "the page to hear it is shown"));
    ASSERT_TRUE(RunUntil([&] { return !desktop.ShownSoFar().empty(); }, "the notification on the desktop"));
    EXPECT_EQ(desktop.ShownSoFar()[0].summary, "Tea is ready");
    EXPECT_EQ(desktop.ShownSoFar()[0].body, "Green, 3 minutes");
    ClickInPage();
    EXPECT_TRUE(RunUntil([&] { return desktop.ShownSoFar()[0].closed; }, "the page to take it back"));
    EXPECT_EQ(desktop.ShownSoFar().size(), 1u);
    EXPECT_TRUE(Logged("Site permission: " + server.Url("") + " may show notifications"));

    server.SetPage("/knows", "<script>fetch('/echo?knows-' + Notification.permission)</script>");
    LoadPage(server.Url("/knows"));
    EXPECT_TRUE(RunUntil([&] { return server.RequestsFor("/echo?knows-granted") == 1; }, "the page to know"));
    EXPECT_EQ(server.RequestsFor("/echo?not-shown"), 0u);
}

struct Request {
    const char* name;
    std::string onclick;  // reports to /echo?<what it got>
    std::string question;
    bool allow;
    std::string got;
    std::string logged;
    std::string copied = "";  // put on the clipboard by another program first
};

std::string PrintRequest(const testing::TestParamInfo<Request>& info) { return info.param.name; }

class PermissionKinds : public Permissions, public testing::WithParamInterface<Request> {};

// A page asks; the question shows over it, the answer is logged, the page
// gets what was answered, and asks again without a question.
TEST_P(PermissionKinds, AreAskedOverThePageOnceAndAnsweredAsTheUserSaid) {
    const Request& c = GetParam();
    server.SetPage("/asks", ButtonPage(c.onclick));
    LoadPage(server.Url("/asks"));
    if (!c.copied.empty()) form->get_clipboard()->set_text(c.copied);
    form->browser->UseStandInCaptureDevices();
    ClickInPage();
    Answer(std::string(server.Url("")) + " wants to " + c.question + ".", c.allow);
    EXPECT_TRUE(RunUntil([&] { return server.RequestsFor("/echo?" + c.got) == 1; }, "the page to get " + c.got));
    EXPECT_TRUE(Logged("Site permission: " + server.Url("") + c.logged));
    ClickInPage();
    EXPECT_TRUE(RunUntil([&] { return server.RequestsFor("/echo?" + c.got) == 2; }, "the second answer"));
    EXPECT_EQ(form->browser->PermissionPrompt(), "") << "the answer holds for the site";
    EXPECT_EQ(Count("Site permission: "), 1u);
    EXPECT_TRUE(reports.empty());
}

// Without a location service (GeoClue) on the machine an allowed page is
// told there is no position, not that it was refused.
INSTANTIATE_TEST_SUITE_P(
    Requests, PermissionKinds,
    testing::Values(
        Request{"LocationAllowed", kAskLocation, "know your location", true, "no-position-source",
                " may know your location"},
        Request{"LocationDenied", kAskLocation, "know your location", false, "refused", " may not know your location"},
        Request{"NotificationsDenied", kNotify, "show notifications", false, "denied", " may not show notifications"},
        Request{"ClipboardAllowed", kReadClipboard, "read your clipboard", true, "read-copied",
                " may read your clipboard", "copied"},
        Request{"ClipboardDenied", kReadClipboard, "read your clipboard", false, "refused",
                " may not read your clipboard", "copied"},
        Request{"CameraAllowed", kUse("{video: true}"), "use your camera", true, "got-1", " may use your camera"},
        Request{"MicrophoneDenied", kUse("{audio: true}"), "use your microphone", false, "refused",
                " may not use your microphone"},
        Request{"BothAllowed", kUse("{audio: true, video: true}"), "use your camera and microphone", true, "got-2",
                " may use your camera and microphone"},
        Request{"ScreenAllowed", kUse("{video: true}", "getDisplayMedia"), "share your screen", true, "got-1",
                " may share your screen"},
        Request{"ScreenDenied", kUse("{video: true}", "getDisplayMedia"), "share your screen", false, "refused",
                " may not share your screen"}),
    PrintRequest);

}  // namespace
