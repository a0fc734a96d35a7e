// The browser as a person uses it: pages that open windows, downloads, the
// history keys and pages that cannot load. Clicks and keys go through the X
// server (xdotool), as a person's would.
#include <gtest/gtest.h>
#include <gtkmm/window.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "../unit/TempDir.h"
#include "BrowserFixture.h"
#include "LocalCookie.h"
#include "RawHttpServer.h"
#include "X11Window.h"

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

// A port on 127.0.0.1 that nothing listens on: one the system just gave out
// and took back.
int ClosedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (fd >= 0) ::close(fd);
    EXPECT_TRUE(bound) << "no port to spare";
    return ntohs(address.sin_port);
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
        const size_t answers = server.EchoedCookieHeaders().size();
        ClickIn(*form);
        ASSERT_TRUE(RunUntil([&] { return server.EchoedCookieHeaders().size() > answers; }, "the page's count"));
        EXPECT_EQ(server.RequestsFor("/echo?opened=1"), click) << "window.open() answered once per click";
        EXPECT_EQ(browser->PopupCount(), click);
    }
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

TEST_F(Browsing, AltLeftGoesBackAndF5Reloads) {
    server.SetPage("/first", ButtonPage("First", ""));
    server.SetPage("/second", ButtonPage("Second", ""));
    LoadPage(server.Url("/first"));
    LoadPage(server.Url("/second"));
    const auto pressAndWait = [&](const std::string& key, const std::string& page) {
        const int before = pagesLoaded;
        Keys(*form, key);
        return RunUntil([&] { return pagesLoaded > before && browser->URL() == server.Url(page); },
                        key + " to show " + page);
    };
    ASSERT_TRUE(pressAndWait("alt+Left", "/first"));
    const size_t firstLoads = server.RequestsFor("/first");
    ASSERT_TRUE(pressAndWait("F5", "/first"));
    EXPECT_EQ(server.RequestsFor("/first"), firstLoads + 1) << "F5 asks the server again";
    EXPECT_TRUE(pressAndWait("alt+Right", "/second"));
}

TEST_F(Browsing, APageThatCannotLoadSaysWhereAndWhy) {
    const std::string refused = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/login?next=<b>";
    browser->Navigate(refused);
    ASSERT_TRUE(RunUntil([&] { return browser->Title() == "Page not loaded"; }, "the error page"));
    EXPECT_EQ(browser->URL(), refused.substr(0, refused.find('<')) + "%3Cb%3E")
        << "the address stays the one that failed";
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
        EXPECT_FALSE(std::filesystem::exists(In("slow.bin"))) << c.what << ": a partial file is removed";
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

}  // namespace
