// The browser as a person uses it: pages that open windows, downloads, the
// history keys and pages that cannot load. Clicks and keys go through the X
// server (xdotool), as a person's would.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "../unit/TempDir.h"
#include "BrowserFixture.h"
#include "EngineProcesses.h"
#include "LocalCookie.h"
#include "PageText.h"
#include "RawHttpServer.h"
#include "X11Window.h"
#include "platform/ui/Application.h"

namespace {

// A page that is one big button: a click anywhere in it runs onclick.
std::string ButtonPage(const std::string& title, const std::string& onclick, const std::string& script = "") {
    return "<!DOCTYPE html><html><head><title>" + title +
           "</title></head><body style='margin:0'><button id='b' onclick=\"" + onclick +
           "\" style='position:fixed;inset:0;width:100%;height:100%'>" + title + "</button><script>" + script +
           "</script></body></html>";
}

Gtk::Window* TopLevelTitled(const std::string& title) {
    for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
        if (window->get_visible() && window->get_title().raw() == title) return window;
    }
    return nullptr;
}

class Browsing : public BrowserFixture {
protected:
    // A left click in the middle of the window, through the X server.
    void ClickIn(Gtk::Window& window) {
        // Raised first: without a window manager a popup opens on top of it.
        ASSERT_EQ(
            Xdotool(window, "windowraise " + std::to_string(X11WindowId(window)) + " mousemove --window " +
                                std::to_string(X11WindowId(window)) + " " + std::to_string(window.get_width() / 2) +
                                " " + std::to_string(window.get_height() / 2) + " click 1"),
            "");
    }
    void Keys(Gtk::Window& window, const std::string& keys) {
        ASSERT_EQ(Xdotool(window, "key --clearmodifiers " + keys), "");
    }
    // The browser fills the test window, so a click in the window is a click
    // in the page.
    void SetUp() override {
        BrowserFixture::SetUp();
        browser->SetBounds({0, 0, 697, 480});
        form->Realign();
    }
};

TEST_F(Browsing, AClickedPopupSharesTheStoreTalksToItsOpenerAndClosesItself) {
    server.SetPage("/opener", ButtonPage("Opener", "window.open('/popup', 'login', 'width=420,height=320')",
                                         "addEventListener('message', e => fetch('/echo?msg=' + e.data));"));
    server.SetPage("/popup", ButtonPage("Popup page", "window.close()",
                                        "window.opener.postMessage(window.opener ? 'hello' : 'none', '*');"));
    server.SetCookiesAt("/popup", {"popup=1; Max-Age=600; Path=/"});
    LoadPage(server.Url("/opener"));
    ClickIn(*form);
    ASSERT_TRUE(RunUntil([&] { return TopLevelTitled("Popup page") != nullptr; }, "the popup's window"));
    EXPECT_EQ(browser->PopupCount(), 1u);
    int width = 0, height = 0;
    TopLevelTitled("Popup page")->get_default_size(width, height);
    EXPECT_EQ(width, 420);
    EXPECT_EQ(height, 320);
    EXPECT_TRUE(
        RunUntil([&] { return server.RequestsFor("/echo?msg=hello") > 0; }, "the popup's message to reach its opener"));
    const auto cookies = AllCookies();
    EXPECT_TRUE(std::any_of(cookies.begin(), cookies.end(), [](const auto& c) { return c.Name == "popup"; }))
        << "the popup's cookie is in the browser's store";

    ClickIn(*TopLevelTitled("Popup page"));
    EXPECT_TRUE(RunUntil([&] { return browser->PopupCount() == 0 && TopLevelTitled("Popup page") == nullptr; },
                         "window.close() to close the popup"));
}

TEST_F(Browsing, LinksToNewWindowsOpenThemAndUnaskedPopupsStayBlocked) {
    server.SetPage("/links", ButtonPage("Links", "document.getElementById('a').click()",
                                        "document.body.insertAdjacentHTML('beforeend', "
                                        "'<a id=a href=/second target=_blank>x</a>');"));
    server.SetPage("/second", ButtonPage("Second window", ""));
    server.SetPage("/pushy", ButtonPage("Pushy", "", "fetch('/echo?blocked=' + (window.open('/second') === null));"));
    LoadPage(server.Url("/links"));
    ClickIn(*form);
    ASSERT_TRUE(RunUntil([&] { return TopLevelTitled("Second window") != nullptr; }, "the target=_blank window"));
    EXPECT_EQ(browser->PopupCount(), 1u);

    LoadPage(server.Url("/pushy"));
    ASSERT_TRUE(RunUntil(
        [&] { return server.RequestsFor("/echo?blocked=true") + server.RequestsFor("/echo?blocked=false") > 0; },
        "the page to try a popup by itself"));
    EXPECT_EQ(server.RequestsFor("/echo?blocked=true"), 1u) << "a popup nobody clicked for is blocked";
    EXPECT_EQ(browser->PopupCount(), 1u);
}

TEST_F(Browsing, OneClickOpensOnePopupHoweverManyThePageAsksFor) {
    server.SetPage("/loop", ButtonPage("Loop",
                                       "let n = 0; for (let i = 0; i < 25; ++i) if (window.open('/second?' + i)) ++n;"
                                       "fetch('/echo?opened=' + n);"));
    server.SetPage("/second", ButtonPage("Second window", ""));
    LoadPage(server.Url("/loop"));
    for (size_t click = 1; click <= 2; ++click) {
        const size_t echoed = server.EchoedCookieHeaders().size();
        ClickIn(*form);
        ASSERT_TRUE(RunUntil([&] { return server.EchoedCookieHeaders().size() > echoed; }, "the page's count"));
        EXPECT_EQ(server.RequestsFor("/echo?opened=1"), click) << "window.open() answered once per click";
        EXPECT_EQ(browser->PopupCount(), click);
    }
}

// The engine's context menu, when it shows: a popover inside the view.
GtkWidget* ShownPopover(GtkWidget* widget) {
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
        if (GTK_IS_POPOVER(child) && gtk_widget_get_mapped(child)) return child;
        if (GtkWidget* found = ShownPopover(child)) return found;
    }
    return nullptr;
}

// The link's context menu: "Open Link in New Window" (its second item)
// opens a window of its own, as a target=_blank link does.
TEST_F(Browsing, OpenLinkInNewWindowFromTheContextMenu) {
    server.SetPage("/links",
                   "<!DOCTYPE html><html><head><title>Links</title></head><body style='margin:0'>"
                   "<a href='/second' style='position:fixed;inset:0;display:block'>second</a></body></html>");
    server.SetPage("/second", ButtonPage("Second window", ""));
    LoadPage(server.Url("/links"));
    const std::string center = std::to_string(form->get_width() / 2) + " " + std::to_string(form->get_height() / 2);
    ASSERT_EQ(Xdotool(*form, "mousemove --window " + std::to_string(X11WindowId(*form)) + " " + center + " click 3"),
              "");
    ASSERT_TRUE(RunUntil([&] { return ShownPopover(browser->Widget().gobj()) != nullptr; }, "the context menu"));
    // The menu opens at the pointer; its second item is 30 px below the first.
    // Its own surface must be on the X server before a click can reach it.
    ASSERT_TRUE(RunUntil(
        [&] {
            GtkWidget* menu = ShownPopover(browser->Widget().gobj());
            GdkSurface* surface = menu != nullptr ? gtk_native_get_surface(GTK_NATIVE(menu)) : nullptr;
            return surface != nullptr && gdk_surface_get_mapped(surface) && gtk_widget_get_width(menu) > 0;
        },
        "the context menu on the screen"));
    ASSERT_EQ(std::system("xdotool mousemove_relative 100 52 click 1"), 0);
    EXPECT_TRUE(RunUntil([&] { return TopLevelTitled("Second window") != nullptr; }, "the new window"));
    EXPECT_EQ(browser->PopupCount(), 1u);
    EXPECT_EQ(browser->URL(), server.Url("/links")) << "the main window stays on its page";
}

TEST_F(Browsing, ClosingTheBrowserClosesItsPopups) {
    server.SetPage("/opener", ButtonPage("Opener", "window.open('/popup')"));
    server.SetPage("/popup", ButtonPage("Popup", "window.open('/popup2')"));
    server.SetPage("/popup2", ButtonPage("Popup of a popup", ""));
    LoadPage(server.Url("/opener"));
    ClickIn(*form);
    ASSERT_TRUE(RunUntil([&] { return TopLevelTitled("Popup") != nullptr; }, "the popup"));
    ClickIn(*TopLevelTitled("Popup"));
    ASSERT_TRUE(RunUntil([&] { return TopLevelTitled("Popup of a popup") != nullptr; }, "the popup's own popup"));
    EXPECT_EQ(browser->PopupCount(), 2u);
    form.reset();
    EXPECT_EQ(TopLevelTitled("Popup"), nullptr);
    EXPECT_EQ(TopLevelTitled("Popup of a popup"), nullptr);
}

// Alt+Left in a popup waits behind the cookie calls made before it; the
// popup's page closes it meanwhile. The waiting navigation must go with the
// view, not reach it after it is gone.
TEST_F(Browsing, AKeyWaitingInAPopupThatClosesItselfGoesWithIt) {
    server.SetPage("/opener", ButtonPage("Opener", "window.open('/popup')"));
    server.SetPage("/popup", ButtonPage("Closing popup", "",
                                        "addEventListener('keydown', e => { if (e.key == 'x') window.close(); });"));
    LoadPage(server.Url("/opener"));
    ClickIn(*form);
    ASSERT_TRUE(RunUntil([&] { return TopLevelTitled("Closing popup") != nullptr; }, "the popup"));
    // With a page loaded, cookies go to the engine one by one: a long queue.
    for (const auto& cookie : ManySitesThenLocal(10000, 1, NowUTC() + 1)) browser->AddCookie(cookie);
    Keys(*TopLevelTitled("Closing popup"), "alt+Left x");
    ASSERT_TRUE(RunUntil([&] { return browser->PopupCount() == 0; }, "the popup's page to close it"));
    ASSERT_GT(browser->WaitingCalls(), 0u) << "the key no longer waited when the popup closed";
    // The echo page is loaded after the key's turn has come.
    EXPECT_EQ(EchoedCookies(), "s0=v0");
}

// A popup shares its opener's page process. When that process ends before
// the popup has an address of its own (its page not answered yet, or none
// asked for), the popup still says its page stopped working instead of
// staying blank.
TEST_F(Browsing, APopupWithoutAnAddressWhosePageProcessEndsSaysSo) {
    RawHttpServer silent("", false);
    struct Case {
        const char* what;
        std::string open;
    };
    const Case cases[] = {
        {"no address asked for", "window.open('', '', 'width=400,height=300')"},
        {"its page not answered yet", "window.open('" + silent.Url("/held") + "', '', 'width=400,height=300')"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> stopped;
        browser->OnPageStopped = [&](TObject*, const std::string& url, const std::string& reason) {
            stopped.push_back(url + " | " + reason);
        };
        server.SetPage("/opener", ButtonPage("Opener", c.open));
        LoadPage(server.Url("/opener"));
        ClickIn(*form);
        ASSERT_TRUE(RunUntil([&] { return browser->PopupCount() == 1; }, std::string("the popup: ") + c.what));
        ASSERT_GT(KillOwnEngineProcesses("WebKitWebProces"), 0) << c.what;
        EXPECT_TRUE(RunUntil([&] { return TopLevelTitled("Page stopped working") != nullptr; },
                             std::string("the popup to say its page stopped: ") + c.what));
        std::sort(stopped.begin(), stopped.end());
        EXPECT_EQ(stopped, (std::vector<std::string>{"about:blank | The browser's page process crashed.",
                                                     server.Url("/opener") + " | The browser's page process crashed."}))
            << c.what;
        form.reset();
        SetUp();
    }
}

// Script that runs once the test server has the signal page: the page polls
// for it, so its own navigation starts after the test's cookie calls, not on
// a timer.
std::string WhenToldToGo(const std::string& signal, const std::string& go) {
    return "const poll = setInterval(async () => { if ((await fetch('" + signal + "')).ok) { clearInterval(poll); " +
           go + " } }, 10);";
}

// Navigations a page starts by itself, or a click in it, wait for the cookie
// calls made before them: the first request carries every loaded cookie.
TEST_F(Browsing, PageStartedNavigationsCarryTheCookiesLoadedBeforeThem) {
    struct Case {
        const char* what;
        std::string page;
        bool click;
        std::string signal;
    };
    const Case cases[] = {
        {"a script sets location", ButtonPage("Script", "", WhenToldToGo("/go-script", "location = '/echo';")), false,
         "/go-script"},
        {"a script sends a form",
         ButtonPage("Form", "",
                    "document.body.insertAdjacentHTML('beforeend', '<form id=f action=/echo></form>');" +
                        WhenToldToGo("/go-form", "document.getElementById('f').submit();")),
         false, "/go-form"},
        {"the user clicks a link",
         "<!DOCTYPE html><html><body style='margin:0'><a href='/echo' "
         "style='position:fixed;inset:0;display:block'>go</a></body></html>",
         true, "/go-click"},
    };
    const auto cookies = ManySitesThenLocal(19950, 50, NowUTC() + 1);
    for (const auto& c : cases) {
        form.reset();
        SetUp();
        server.SetPage("/start", c.page);
        LoadPage(server.Url("/start"));
        const size_t before = server.EchoedCookieHeaders().size();
        for (const auto& cookie : cookies) browser->AddCookie(cookie);
        // The page's script navigates only once it finds its signal page,
        // after every add was made, however slow the machine.
        server.SetPage(c.signal, "go");
        if (c.click) ClickIn(*form);
        ASSERT_TRUE(RunUntil([&] { return server.EchoedCookieHeaders().size() > before; },
                             std::string("the page's request: ") + c.what));
        EXPECT_EQ(CookiesInHeader(server.EchoedCookieHeaders()[before]), 50u) << c.what;
    }
}

// The history, reload and zoom keys and the mouse's side buttons, in the
// main window and in a popup, one after the other as a person would press
// them: each row is what the window shows afterwards.
TEST_F(Browsing, KeysAndSideButtonsGoBackReloadAndZoom) {
    server.SetPage("/first", ButtonPage("First", "window.open('/popup', 'p', 'width=400,height=300')"));
    server.SetPage("/second", ButtonPage("Second", ""));
    server.SetPage("/popup", ButtonPage("Popup", ""));
    LoadPage(server.Url("/first"));
    LoadPage(server.Url("/second"));
    const auto width = [&](TControl& view) { return std::stoi(PageScript(view, "window.innerWidth")); };
    const int unzoomed = width(*browser);
    struct Step {
        const char* input;  // xdotool actions
        const char* page;   // what the window shows afterwards
        bool loads;         // a page load ends it
        bool asksServer;    // the server is asked for the page again
        int zoom;           // -1 zoomed out, 0 as designed, 1 zoomed in
    };
    const Step steps[] = {
        {"key --clearmodifiers alt+Left", "/first", true, false, 0},
        {"key --clearmodifiers F5", "/first", true, true, 0},
        {"key --clearmodifiers ctrl+r", "/first", true, true, 0},
        {"key --clearmodifiers alt+Right", "/second", true, false, 0},
        {"click 8", "/first", true, false, 0},
        {"click 9", "/second", true, false, 0},
        {"key --clearmodifiers ctrl+plus", "/second", false, false, 1},
        {"key --clearmodifiers ctrl+0", "/second", false, false, 0},
        {"key --clearmodifiers ctrl+minus", "/second", false, false, -1},
        {"key --clearmodifiers ctrl+0", "/second", false, false, 0},
    };
    const auto zoomOf = [&](TControl& view) {
        const int now = width(view);
        return now < unzoomed ? 1 : now > unzoomed ? -1 : 0;
    };
    for (const auto& step : steps) {
        const size_t requests = server.RequestsFor(step.page);
        const int loads = pagesLoaded;
        const std::string mouseAt = "mousemove --window " + std::to_string(X11WindowId(*form)) + " " +
                                    std::to_string(form->get_width() / 2) + " " +
                                    std::to_string(form->get_height() / 2) + " ";
        ASSERT_EQ(Xdotool(*form, (step.input[0] == 'c' && step.input[1] == 'l' ? mouseAt : "") + step.input), "");
        if (step.loads) {
            EXPECT_TRUE(RunUntil([&] { return pagesLoaded > loads && browser->URL() == server.Url(step.page); },
                                 std::string(step.input) + " to show " + step.page));
        }
        if (step.asksServer) {
            EXPECT_EQ(server.RequestsFor(step.page), requests + 1) << step.input << " asks the server again";
        }
        EXPECT_TRUE(RunUntil([&] { return zoomOf(*browser) == step.zoom; }, std::string(step.input) + " zoom"));
        EXPECT_EQ(browser->URL(), server.Url(step.page)) << step.input;
    }

    // The same keys in a popup act on the popup's page.
    LoadPage(server.Url("/first"));
    ClickIn(*form);
    ASSERT_TRUE(RunUntil([&] { return TopLevelTitled("Popup") != nullptr; }, "the popup"));
    Gtk::Window& popup = *TopLevelTitled("Popup");
    const size_t popupLoads = server.RequestsFor("/popup");
    Keys(popup, "F5");
    EXPECT_TRUE(RunUntil([&] { return server.RequestsFor("/popup") > popupLoads; }, "F5 in the popup to reload it"));
    Keys(popup, "ctrl+r");
    EXPECT_TRUE(
        RunUntil([&] { return server.RequestsFor("/popup") > popupLoads + 1; }, "ctrl+r in the popup to reload it"));
    EXPECT_EQ(browser->URL(), server.Url("/first")) << "the main window stays where it was";

    // Ctrl+W closes the popup; in the main window it does nothing.
    Keys(popup, "ctrl+w");
    EXPECT_TRUE(RunUntil([&] { return browser->PopupCount() == 0; }, "ctrl+w to close the popup"));
    // The zoom key after it shows that ctrl+w has been handled.
    Keys(*form, "ctrl+w ctrl+plus");
    EXPECT_TRUE(RunUntil([&] { return zoomOf(*browser) == 1; }, "the zoom key after ctrl+w"));
    EXPECT_TRUE(form->get_visible()) << "ctrl+w closed the main window";
}

// Ctrl+F: the find bar finds as you type and counts; Enter and Shift+Enter
// select the next and the previous match; Escape closes it and gives the
// page the focus.
TEST_F(Browsing, CtrlFFindsAsYouTypeCountsAndSteps) {
    server.SetPage("/find",
                   "<!DOCTYPE html><html><body><p id=a>apple</p><p id=b>pear</p><p id=c>apple</p>"
                   "<p id=d>APPLE pie</p></body></html>");
    LoadPage(server.Url("/find"));
    Keys(*form, "ctrl+f");
    ASSERT_TRUE(RunUntil([&] { return browser->FindBarHasFocus(); }, "the find bar to take the focus"));
    const auto selected = [&] {
        return PageScript(*browser, "getSelection().anchorNode ? getSelection().anchorNode.parentElement.id : ''");
    };
    ASSERT_EQ(Xdotool(*form, "type apple"), "");
    EXPECT_TRUE(RunUntil([&] { return browser->FindBarStatus() == "3 matches"; }, "the count"))
        << browser->FindBarStatus();
    EXPECT_TRUE(RunUntil([&] { return selected() == "a"; }, "the first match to be selected")) << selected();
    struct Step {
        const char* key;
        const char* selected;
    };
    const Step steps[] = {{"Return", "c"}, {"Return", "d"}, {"Return", "a"}, {"shift+Return", "d"}};
    for (const auto& step : steps) {
        Keys(*form, step.key);
        EXPECT_TRUE(RunUntil([&] { return selected() == step.selected; }, std::string(step.key) + " to move"))
            << step.key << ": " << selected();
    }
    ASSERT_EQ(Xdotool(*form, "type x"), "");
    EXPECT_TRUE(RunUntil([&] { return browser->FindBarStatus() == "No matches"; }, "no match for applex"))
        << browser->FindBarStatus();
    Keys(*form, "Escape");
    EXPECT_TRUE(RunUntil([&] { return browser->FindBarStatus().empty(); }, "Escape to close the bar"));
    const Gtk::Widget* focus = form->get_focus();
    EXPECT_TRUE(focus != nullptr && std::string(G_OBJECT_TYPE_NAME(focus->gobj())) == "WebKitWebView")
        << "the page has the focus again";
}

// Print dialogs as they show up: each is counted and answered as a user
// would, with its Cancel button or its window's close button. The dialog
// runs a loop of its own until it closes, which the test's own waiting
// cannot end: a dialog still open after a minute is closed all the same, and
// the test fails.
class PrintDialogWatch {
public:
    PrintDialogWatch() : toplevels_(gtk_window_get_toplevels()) {
        handler_ = g_signal_connect(toplevels_, "items-changed", G_CALLBACK(&PrintDialogWatch::Changed), this);
    }
    ~PrintDialogWatch() {
        g_signal_handler_disconnect(toplevels_, handler_);
        if (deadline_ != 0) g_source_remove(deadline_);
    }
    PrintDialogWatch(const PrintDialogWatch&) = delete;
    PrintDialogWatch& operator=(const PrintDialogWatch&) = delete;

    // PrintToFile prints to printToUri with the dialog's "Print to File"
    // printer, once the dialog has found it.
    enum class Answer { Cancel, CloseWindow, PrintToFile };
    void AnswerBy(Answer answer) { answer_ = answer; }
    static inline std::string printToUri;
    int Seen() const { return seen_; }
    bool AnyOpen() const { return Dialog() != nullptr; }

private:
    GtkWindow* Dialog() const {
        const guint count = g_list_model_get_n_items(toplevels_);
        for (guint i = 0; i < count; ++i) {
            auto* window = static_cast<GtkWindow*>(g_list_model_get_item(toplevels_, i));
            g_object_unref(window);
            if (std::string(G_OBJECT_TYPE_NAME(window)) == "GtkPrintUnixDialog") return window;
        }
        return nullptr;
    }
    static constexpr char kAnswerKey[] = "kessarvine-test-answer";
    static gboolean AnswerIt(gpointer dialog) {
        if (!gtk_widget_get_visible(GTK_WIDGET(dialog))) return G_SOURCE_REMOVE;
        switch (static_cast<Answer>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(dialog), kAnswerKey)) - 1)) {
            case Answer::Cancel:
                gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
                break;
            case Answer::CloseWindow:
                gtk_window_close(GTK_WINDOW(dialog));
                break;
            case Answer::PrintToFile: {
                // The dialog's own settings, with the printer and the file.
                GtkPrintSettings* settings = nullptr;
                g_object_get(dialog, "print-settings", &settings, nullptr);
                if (settings == nullptr) settings = gtk_print_settings_new();
                gtk_print_settings_set_printer(settings, "Print to File");
                gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, printToUri.c_str());
                gtk_print_settings_set_print_pages(settings, GTK_PRINT_PAGES_ALL);
                g_object_set(dialog, "print-settings", settings, nullptr);
                g_object_unref(settings);
                g_timeout_add_full(G_PRIORITY_DEFAULT, 100, &PrintDialogWatch::PrintOnceFound, g_object_ref(dialog),
                                   g_object_unref);
                break;
            }
        }
        return G_SOURCE_REMOVE;
    }
    static gboolean PrintOnceFound(gpointer dialog) {
        if (!gtk_widget_get_visible(GTK_WIDGET(dialog))) return G_SOURCE_REMOVE;
        GObject* printer = nullptr;
        g_object_get(dialog, "selected-printer", &printer, nullptr);
        gchar* name = nullptr;
        if (printer != nullptr) g_object_get(printer, "name", &name, nullptr);
        const bool found = g_strcmp0(name, "Print to File") == 0;
        g_free(name);
        if (printer != nullptr) g_object_unref(printer);
        if (!found) return G_SOURCE_CONTINUE;
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
        return G_SOURCE_REMOVE;
    }
    static void Changed(GListModel*, guint, guint, guint added, gpointer self) {
        auto* watch = static_cast<PrintDialogWatch*>(self);
        GtkWindow* dialog = watch->Dialog();
        // Marked on the dialog itself: a later dialog may be given the
        // address of one already gone.
        if (added == 0 || dialog == nullptr || g_object_get_data(G_OBJECT(dialog), kAnswerKey) != nullptr) return;
        ++watch->seen_;
        // Answered once it is up, as a person would.
        g_object_set_data(G_OBJECT(dialog), kAnswerKey, GINT_TO_POINTER(static_cast<int>(watch->answer_) + 1));
        g_signal_connect(dialog, "map", G_CALLBACK(+[](GtkWidget* shown, gpointer) {
                             g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &PrintDialogWatch::AnswerIt, g_object_ref(shown),
                                             g_object_unref);
                         }),
                         nullptr);
        if (watch->deadline_ != 0) g_source_remove(watch->deadline_);
        watch->deadline_ = g_timeout_add_seconds(
            60,
            [](gpointer w) -> gboolean {
                auto* owner = static_cast<PrintDialogWatch*>(w);
                owner->deadline_ = 0;
                if (GtkWindow* open = owner->Dialog()) {
                    ADD_FAILURE() << "the print dialog was still open after 60 s";
                    gtk_window_close(open);
                }
                return G_SOURCE_REMOVE;
            },
            watch);
    }

    GListModel* toplevels_;
    gulong handler_ = 0;
    guint deadline_ = 0;
    int seen_ = 0;
    Answer answer_ = Answer::Cancel;
};

// Ctrl+P opens the print dialog for the page, in the main window and in a
// popup.
TEST_F(Browsing, CtrlPOpensThePrintDialog) {
    server.SetPage("/first", ButtonPage("First", "window.open('/popup', 'p', 'width=400,height=300')"));
    server.SetPage("/popup", ButtonPage("Popup", ""));
    LoadPage(server.Url("/first"));
    PrintDialogWatch dialogs;
    dialogs.AnswerBy(PrintDialogWatch::Answer::CloseWindow);
    Keys(*form, "ctrl+p");
    EXPECT_TRUE(RunUntil([&] { return dialogs.Seen() == 1 && !dialogs.AnyOpen(); },
                         "the print dialog to open and be cancelled", std::chrono::seconds(60)));
    ClickIn(*form);
    ASSERT_TRUE(RunUntil([&] { return TopLevelTitled("Popup") != nullptr; }, "the popup"));
    dialogs.AnswerBy(PrintDialogWatch::Answer::Cancel);
    Keys(*TopLevelTitled("Popup"), "ctrl+p");
    EXPECT_TRUE(RunUntil([&] { return dialogs.Seen() == 2 && !dialogs.AnyOpen(); },
                         "the popup's print dialog to open and be cancelled", std::chrono::seconds(60)));
}

// A print that fails (to a folder that is not there; this engine fails
// printing to a file here in any case) is told in the log and in a box.
TEST_F(Browsing, AFailedPrintIsLoggedAndShownInABox) {
    std::vector<std::string> lines;
    std::vector<std::string> boxes;
    const TProblemRoute route = SetProblemRoute([&](const std::string& line) { lines.push_back(line); });
    const TErrorReport report = SetErrorReport([&](const std::string& text) { boxes.push_back(text); });
    server.SetPage("/first", ButtonPage("First", ""));
    LoadPage(server.Url("/first"));
    PrintDialogWatch dialogs;
    const TempDir folder;
    PrintDialogWatch::printToUri = "file://" + folder.File("missing") + "/page.pdf";
    dialogs.AnswerBy(PrintDialogWatch::Answer::PrintToFile);
    Keys(*form, "ctrl+p");
    EXPECT_TRUE(RunUntil([&] { return !boxes.empty(); }, "the failed print to be told", std::chrono::seconds(60)));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("Printing failed: ")) << lines[0];
    EXPECT_EQ(boxes, std::vector<std::string>{ErrorReportText(lines[0])});
    SetProblemRoute(route);
    SetErrorReport(report);
}

TEST_F(Browsing, APageThatCannotLoadSaysWhereAndWhy) {
    const ClosedPort closed;
    const std::string refused = "http://127.0.0.1:" + std::to_string(closed.Port()) + "/login?next=<b>";
    browser->Navigate(refused);
    ASSERT_TRUE(RunUntil([&] { return browser->Title() == "Page not loaded"; }, "the error page"));
    const std::string shown = refused.substr(0, refused.find('<')) + "%3Cb%3E";
    EXPECT_EQ(browser->URL(), shown) << "the address stays the one that failed";
    const std::string text = PageText(*browser);
    EXPECT_NE(text.find("This page could not be loaded"), std::string::npos) << text;
    EXPECT_NE(text.find(shown), std::string::npos) << text;
    EXPECT_NE(text.find("The site refused the connection."), std::string::npos) << text;
    EXPECT_EQ(PageScript(*browser, "document.querySelectorAll('b, script').length"), "0")
        << "the address is shown as text, never as markup";
}

// A site whose certificate this computer does not trust is not loaded at
// all: the page says so, and the site receives no request (and so no
// cookie).
TEST_F(Browsing, ASiteWithAnUntrustedCertificateIsRefused) {
    const UntrustedHttpsServer site;
    browser->AddCookie(LocalCookie("sid", "s3cr3t", NowUTC() + 1));
    const std::string url = site.Url("/login?next=<i>");
    browser->Navigate(url);
    ASSERT_TRUE(RunUntil([&] { return browser->Title() == "Page not loaded"; }, "the refusal page"))
        << "the view shows \"" << browser->Title() << "\" at " << browser->URL() << ", " << site.Requests()
        << " request(s) reached the site";
    const std::string text = PageText(*browser);
    EXPECT_NE(text.find(site.Url("/login?next=%3Ci%3E")), std::string::npos) << text;
    EXPECT_NE(text.find("its certificate is not one this computer trusts"), std::string::npos) << text;
    EXPECT_NE(text.find("nothing was sent to it"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << "the site's own page shows";
    EXPECT_EQ(PageScript(*browser, "document.querySelectorAll('i').length"), "0");
    EXPECT_EQ(site.Requests(), 0);
}

TEST_F(Browsing, DownloadsNeverReplaceAFileThatIsThere) {
    TempDir folder;
    browser->DownloadFolder = folder.Path().string();
    WriteBytes(folder.File("report.txt"), "the user's own");
    server.SetDownload("/report", "downloaded", "report.txt");
    server.SetDownload("/sneaky", "sneaky", ".profile");
    std::vector<std::string> log;
    browser->OnDownloadStarted = [&](TObject*, const std::string& path) { log.push_back("to " + path); };
    browser->OnDownloadFinished = [&](TObject*, const std::string& path) { log.push_back("finished " + path); };
    browser->OnDownloadFailed = [&](TObject*, const std::string& path, const std::string& why) {
        log.push_back("failed " + path + ": " + why);
    };
    for (const char* path : {"/report", "/report", "/sneaky"}) {
        const size_t before = log.size();
        browser->Navigate(server.Url(path));
        ASSERT_TRUE(RunUntil([&] { return log.size() >= before + 2; }, std::string("the download of ") + path));
    }
    const std::string dir = folder.Path().string() + "/";
    EXPECT_EQ(log, (std::vector<std::string>{"to " + dir + "report (1).txt", "finished " + dir + "report (1).txt",
                                             "to " + dir + "report (2).txt", "finished " + dir + "report (2).txt",
                                             "to " + dir + "profile", "finished " + dir + "profile"}));
    EXPECT_EQ(ReadBytes(folder.File("report.txt")), "the user's own");
    EXPECT_EQ(ReadBytes(folder.File("report (1).txt")), "downloaded");
    EXPECT_EQ(ReadBytes(folder.File("report (2).txt")), "downloaded");
    EXPECT_EQ(ReadBytes(folder.File("profile")), "sneaky");
    EXPECT_EQ(folder.Entries().size(), 4u);
}

// Downloads as the browser reports them, in order.
class Downloading : public Browsing {
protected:
    void SetUp() override {
        Browsing::SetUp();
        Watch();
    }
    void Watch() {
        browser->DownloadFolder = folder.Path().string();
        browser->OnDownloadStarted = [&](TObject*, const std::string& path) { log.push_back("to " + path); };
        browser->OnDownloadFinished = [&](TObject*, const std::string& path) { log.push_back("finished " + path); };
        browser->OnDownloadFailed = [&](TObject*, const std::string& path, const std::string& why) {
            log.push_back("failed " + path + ": " + why);
        };
        browser->OnDownloadRefused = [&](TObject*, const std::string& url) { log.push_back("refused " + url); };
    }
    // Navigates to a download and waits for its end.
    void Download(const std::string& url) {
        const size_t before = Ends();
        browser->Navigate(url);
        ASSERT_TRUE(RunUntil([&] { return Ends() > before; }, "the download of " + url + " to end"));
    }
    size_t Ends() const {
        return static_cast<size_t>(std::count_if(log.begin(), log.end(), [](const std::string& line) {
            return line.starts_with("finished ") || line.starts_with("failed ") || line.starts_with("refused ");
        }));
    }
    std::string In(const std::string& name) const { return folder.File(name); }

    TempDir folder;
    std::vector<std::string> log;
};

// The engine writes beside the target under NAME.wkdownload and
// NAME.wkdownload~, and a link that points nowhere still holds its name.
TEST_F(Downloading, NamesTheEngineOrALinkHoldsAreTaken) {
    struct Case {
        const char* what;
        std::vector<std::string> userFiles;
        bool danglingLink;
    };
    const Case cases[] = {
        {"the engine's working name", {"report.txt.wkdownload"}, false},
        {"the engine's second working name", {"report.txt.wkdownload~"}, false},
        {"a link that points nowhere", {}, true},
    };
    server.SetDownload("/report", "downloaded", "report.txt");
    for (const auto& c : cases) {
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) std::filesystem::remove(entry);
        for (const auto& name : c.userFiles) WriteBytes(In(name), "the user's own");
        if (c.danglingLink) std::filesystem::create_symlink(In("nowhere"), In("report.txt"));
        log.clear();
        Download(server.Url("/report"));
        EXPECT_EQ(log, (std::vector<std::string>{"to " + In("report (1).txt"), "finished " + In("report (1).txt")}))
            << c.what;
        EXPECT_EQ(ReadBytes(In("report (1).txt")), "downloaded") << c.what;
        for (const auto& name : c.userFiles) EXPECT_EQ(ReadBytes(In(name)), "the user's own") << c.what;
        if (c.danglingLink) {
            EXPECT_TRUE(std::filesystem::is_symlink(In("report.txt"))) << c.what;
        }
    }
}

TEST_F(Downloading, ABodyShorterThanAnnouncedFailsAndLeavesNoFile) {
    RawHttpServer cut(RawHttpServer::AttachmentHeaders("big.bin", 10000000) + std::string(1000, 'x'), true);
    Download(cut.Url("/big"));
    EXPECT_EQ(log, (std::vector<std::string>{"to " + In("big.bin"),
                                             "failed " + In("big.bin") + ": the site sent 1000 of 10000000 bytes"}));
    EXPECT_TRUE(folder.Entries().empty());
}

// A browser that goes away after a download that failed, or while one runs,
// leaves the engine sound: the next browser downloads as the first did.
TEST_F(Downloading, ABrowserDestroyedAfterOrDuringADownloadLeavesTheEngineSound) {
    RawHttpServer stalled(RawHttpServer::AttachmentHeaders("slow.bin", 1000000) + std::string(1000, 'x'), false);
    server.SetDownload("/report", "downloaded", "report.txt");
    struct Case {
        const char* what;
        std::string url;
        std::string folderName;
        std::string expected;
    };
    const Case cases[] = {
        {"after a download that failed", server.Url("/report"), "missing",
         "failed " + In("missing") + "/report.txt: No such file or directory"},
        {"during a download", stalled.Url("/slow"), "", "to " + In("slow.bin")},
    };
    for (const auto& c : cases) {
        for (int round = 0; round < 2; ++round) {
            form.reset();
            log.clear();
            SetUp();
            if (!c.folderName.empty()) browser->DownloadFolder = In(c.folderName);
            browser->Navigate(c.url);
            ASSERT_TRUE(RunUntil([&] { return !log.empty(); }, std::string("the download to begin: ") + c.what));
            EXPECT_EQ(log.front(), c.expected) << c.what;
        }
        form.reset();
        // The engine ends a download in a process of its own, so its file
        // may go a moment after the browser does.
        EXPECT_TRUE(RunUntil([&] { return !std::filesystem::exists(In("slow.bin")); },
                             std::string("the partial file to be removed: ") + c.what));
        SetUp();
        log.clear();
        Download(server.Url("/report"));
        EXPECT_EQ(log.back(), "finished " + In("report.txt")) << c.what;
        std::filesystem::remove(In("report.txt"));
    }
}

// A page that starts downloads by itself gets one; one click gets one more.
TEST_F(Downloading, APageGetsOneDownloadNobodyAskedFor) {
    server.SetDownload("/file", "data", "file.bin");
    std::string frames;
    for (int i = 0; i < 5; ++i) frames += "<iframe src='/file?" + std::to_string(i) + "'></iframe>";
    server.SetPage("/frames", ButtonPage("Frames", "more()",
                                         "function more() { document.body.insertAdjacentHTML('beforeend', \"" + frames +
                                             "\"); } more();"));
    LoadPage(server.Url("/frames"));
    ASSERT_TRUE(RunUntil([&] { return Ends() >= 5; }, "the five downloads the page started to end"));
    EXPECT_EQ(std::count(log.begin(), log.end(), "finished " + In("file.bin")), 1) << "the first is let through";
    const auto refused = static_cast<size_t>(
        std::count_if(log.begin(), log.end(), [](const std::string& line) { return line.starts_with("refused "); }));
    EXPECT_EQ(refused, 4u);
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"file.bin"});

    ClickIn(*form);
    ASSERT_TRUE(RunUntil([&] { return Ends() >= 10; }, "the five downloads after the click to end"));
    EXPECT_EQ(folder.Entries().size(), 2u) << "the click asked for one more";
}

// A site that answers every request with the start of a response (the
// headers and part of a long body) and holds the connection open until told
// to break it.
class HoldingSite {
public:
    explicit HoldingSite(std::string start) : start_(std::move(start)), service_(g_socket_service_new()) {
        port_ = g_socket_listener_add_any_inet_port(G_SOCKET_LISTENER(service_), nullptr, nullptr);
        g_signal_connect(service_, "incoming", G_CALLBACK(&HoldingSite::Incoming), this);
        g_socket_service_start(service_);
    }
    ~HoldingSite() {
        Break();
        g_socket_service_stop(service_);
        g_socket_listener_close(G_SOCKET_LISTENER(service_));
        g_object_unref(service_);
    }
    HoldingSite(const HoldingSite&) = delete;
    HoldingSite& operator=(const HoldingSite&) = delete;

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/held"; }
    bool Connected() const { return connection_ != nullptr; }
    void Break() {
        if (connection_ == nullptr) return;
        g_io_stream_close(G_IO_STREAM(connection_), nullptr, nullptr);
        g_clear_object(&connection_);
    }

private:
    static gboolean Incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self) {
        auto* site = static_cast<HoldingSite*>(self);
        GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
        g_output_stream_write_all(out, site->start_.data(), site->start_.size(), nullptr, nullptr, nullptr);
        site->connection_ = G_SOCKET_CONNECTION(g_object_ref(connection));
        return TRUE;
    }

    std::string start_;
    GSocketService* service_;
    GSocketConnection* connection_ = nullptr;
    int port_ = 0;
};

TEST_F(Browsing, ADownloadThatBreaksOffLeavesNoPartOfItsFile) {
    TempDir folder;
    browser->DownloadFolder = folder.Path().string();
    HoldingSite site(
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
        "Content-Disposition: attachment; filename=\"big.bin\"\r\nContent-Length: 10000000\r\n\r\n" +
        std::string(size_t{64} * 1024, 'x'));
    std::string started, failed;
    browser->OnDownloadStarted = [&](TObject*, const std::string& path) { started = path; };
    browser->OnDownloadFailed = [&](TObject*, const std::string& path, const std::string&) { failed = path; };
    browser->Navigate(site.Url());
    const std::string path = folder.File("big.bin");
    ASSERT_TRUE(RunUntil([&] { return started == path; }, "the download to start"));
    // The engine may write under a name of its own until the download ends.
    std::string partial;
    ASSERT_TRUE(RunUntil(
        [&] {
            for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
                std::error_code error;
                if (std::filesystem::file_size(entry.path(), error) > 0 && !error) partial = entry.path().string();
            }
            return !partial.empty();
        },
        "part of the file to be written"));
    site.Break();
    ASSERT_TRUE(RunUntil([&] { return !failed.empty(); }, "the download to fail"));
    EXPECT_EQ(failed, path);
    EXPECT_TRUE(folder.Entries().empty()) << "left: " << folder.Entries().front() << "; part was in " << partial;
}

// Where a download goes when no folder is set: the user's Download folder,
// or the home folder when there is none. The user's folders are read once
// per process, so each case runs in a child of this test program with a
// home of its own.
TEST_F(Browsing, DownloadsGoToTheDownloadFolderOrHome) {
    if (const char* expected = std::getenv("KESSARVINE_TEST_DOWNLOAD_TO")) {
        server.SetDownload("/report", "downloaded", "report.txt");
        std::string finished;
        browser->OnDownloadFinished = [&](TObject*, const std::string& path) { finished = path; };
        browser->Navigate(server.Url("/report"));
        ASSERT_TRUE(RunUntil([&] { return !finished.empty(); }, "the download to finish"));
        EXPECT_EQ(finished, std::string(expected) + "/report.txt");
        EXPECT_EQ(ReadBytes(finished), "downloaded");
        return;
    }
    struct Case {
        const char* what;
        const char* userDirs;  // the user's folder settings; nullptr: none
        const char* folder;    // under the home folder
    };
    const Case cases[] = {
        {"a Download folder", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n", "/Fetched"},
        {"no Download folder", nullptr, ""},
    };
    for (const auto& c : cases) {
        TempDir home;
        std::filesystem::create_directories(home.File(".config"));
        std::filesystem::create_directories(home.File("Fetched"));
        if (c.userDirs != nullptr) WriteBytes(home.File(".config/user-dirs.dirs"), c.userDirs);
        const std::string expected = home.Path().string() + c.folder;
        const std::string command = "HOME='" + home.Path().string() + "' XDG_CONFIG_HOME='" + home.File(".config") +
                                    "' KESSARVINE_TEST_DOWNLOAD_TO='" + expected + "' /proc/" +
                                    std::to_string(::getpid()) +
                                    "/exe --gtest_filter=Browsing.DownloadsGoToTheDownloadFolderOrHome >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << c.what << ": " << command;
        EXPECT_EQ(ReadBytes(expected + "/report.txt"), "downloaded") << c.what;
    }
}

// Escape stops a page that is still loading; without it this page, whose
// site never sends the rest, would load for ever.
TEST_F(Browsing, EscapeStopsALoadingPage) {
    HoldingSite site(
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 1000000\r\n\r\n"
        "<!DOCTYPE html><html><head><title>Still loading</title></head><body style='margin:0'>"
        "<p>the start of a long page</p>" +
        std::string(size_t{16} * 1024, ' '));
    const int loads = pagesLoaded;
    browser->Navigate(site.Url());
    ASSERT_TRUE(
        RunUntil([&] { return site.Connected() && browser->Title() == "Still loading"; }, "the page to start showing"));
    EXPECT_EQ(pagesLoaded, loads) << "the page is still loading";
    Keys(*form, "Escape");
    EXPECT_TRUE(RunUntil([&] { return pagesLoaded > loads; }, "Escape to end the load"));
    EXPECT_EQ(browser->Title(), "Still loading") << "what had arrived stays shown";
}

}  // namespace
