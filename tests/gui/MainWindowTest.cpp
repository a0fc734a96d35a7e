#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <glibmm/main.h>
#include "../unit/ScopedTmpfs.h"
#include "../unit/TempDir.h"
#include "EngineProcesses.h"
#include "LocalCookie.h"
#include "MainLoop.h"
#include "PageText.h"
#include "TestServer.h"
#include "WindowFixture.h"
#include "X11Window.h"
#include "app/MainForm.h"
#include "app/Program.h"
#include "cookies/CookieFile.h"
#include "cookies/CookieText.h"
#include "cookies/SiteStorageFile.h"
#include "platform/component/CookieConversion.h"
#include "platform/runtime/Files.h"
#include "platform/ui/Application.h"

namespace {

using namespace std::chrono_literals;

TEST_F(MainWindow, StartsAsDesigned) {
    TForm1 fresh;
    EXPECT_EQ(fresh.get_title(), "Form1");
    EXPECT_EQ(fresh.cookiesFilename, ExecutableDirectory() + "kessarvine.cfg");
    EXPECT_EQ(fresh.browser->Position.X, 8);
    EXPECT_EQ(fresh.browser->Position.Y, 93);
    EXPECT_EQ(fresh.browser->Width, 681);
    EXPECT_EQ(fresh.browser->Height, 384);
    EXPECT_EQ(fresh.btNavigate.Button().get_label(), "Navigate");
    EXPECT_EQ(fresh.btSaveCookies.Button().get_label(), "Save Cookies");
    EXPECT_EQ(fresh.btLoadCookies.Button().get_label(), "Load Cookies");
    EXPECT_EQ(fresh.btDeleteCookies.Button().get_label(), "Delete Cookies");
    EXPECT_EQ(fresh.eURL.Text(), "");
    EXPECT_EQ(fresh.memo.Text(), "");
}

TEST_F(MainWindow, LaysItselfOutOnEveryResize) {
    // The designed figures: the button row ends at the log box's right edge
    // (8 from the window's), the URL box takes what is left, the browser
    // fills the window below the log.
    struct Expected {
        int width, height;
        struct {
            float X;
        } btDeleteCookies, btNavigate;
        struct {
            float Width;
        } eURL, memo;
        struct {
            float Width, Height;
        } browser;
    };
    const Expected sizes[] = {
        {697, 480, {588}, {245}, {227}, {681}, {681, 384}},  {1024, 700, {915}, {572}, {554}, {1008}, {1008, 604}},
        {800, 300, {691}, {348}, {330}, {784}, {784, 204}},  {697, 480, {588}, {245}, {227}, {681}, {681, 384}},
        {320, 120, {211}, {-132}, {-150}, {304}, {304, 24}},
    };
    for (const auto& expected : sizes) {
        const int width = expected.width;
        const int height = expected.height;
        form->set_default_size(width, height);
        ASSERT_TRUE(RunUntil([&] { return form->ClientWidth() == width && form->ClientHeight() == height; },
                             "the window to take " + std::to_string(width) + "x" + std::to_string(height)));
        const std::string at = std::to_string(width) + "x" + std::to_string(height);
        // GTK places the widgets on its next layout pass.
        ASSERT_TRUE(RunUntil(
            [&] {
                graphene_rect_t bounds{};
                return gtk_widget_compute_bounds(form->btDeleteCookies.Widget().gobj(), GTK_WIDGET(form->gobj()),
                                                 &bounds) &&
                       bounds.origin.x == expected.btDeleteCookies.X;
            },
            "GTK to place the buttons for " + at));
        EXPECT_EQ(form->btDeleteCookies.Position.X, expected.btDeleteCookies.X) << at;
        EXPECT_EQ(form->btNavigate.Position.X, expected.btNavigate.X) << at;
        EXPECT_EQ(form->eURL.Width, expected.eURL.Width) << at;
        EXPECT_EQ(form->browser->Height, expected.browser.Height) << at;
        // What GTK really shows: the button row ends at the log box's right
        // edge, and the browser fills the window below the log.
        const auto boundsOf = [&](TControl& control) {
            graphene_rect_t bounds{};
            EXPECT_TRUE(gtk_widget_compute_bounds(control.Widget().gobj(), GTK_WIDGET(form->gobj()), &bounds));
            return bounds;
        };
        const auto button = boundsOf(form->btDeleteCookies);
        EXPECT_EQ(button.origin.x, expected.btDeleteCookies.X) << at;
        EXPECT_EQ(button.size.width, 101) << at;
        EXPECT_EQ(button.size.height, 22) << at;
        EXPECT_EQ(boundsOf(form->memo).size.width, expected.memo.Width) << at;
        if (expected.eURL.Width > 0) {
            EXPECT_EQ(boundsOf(form->eURL).size.width, expected.eURL.Width) << at;
        } else {
            EXPECT_FALSE(form->eURL.Widget().get_child_visible()) << at << ": a negative width shows as nothing";
        }
        const bool browserShown = expected.browser.Height > 0;
        EXPECT_EQ(form->browser->Widget().get_child_visible(), browserShown) << at;
        if (browserShown) {
            const auto browser = boundsOf(*form->browser);
            EXPECT_EQ(browser.origin.y, 93) << at;
            EXPECT_EQ(browser.size.width, expected.browser.Width) << at;
            EXPECT_EQ(browser.size.height, expected.browser.Height) << at;
        }
    }
}

// The rule's own cases are in the unit tests; here the window applies it to
// what the box holds, logs the result and leaves the box alone. The
// addresses are local ones that nothing answers, so no name lookup runs.
TEST_F(MainWindow, NavigatesWithTheHttpsRuleAndLogsIt) {
    const std::string host = server.Url("").substr(std::string("http://").size());
    const std::pair<std::string, std::string> cases[] = {
        {host + "/a", "https://" + host + "/a"},
        {"", "https://"},
        {"HTTP://" + host + "/a", "HTTP://" + host + "/a"},
        {host + "/?next=http://x", "https://" + host + "/?next=http://x"},
    };
    for (const auto& [typed, url] : cases) {
        form->eURL.SetText(typed);
        Click(form->btNavigate);
        EXPECT_EQ(Log().back(), "Navigate to " + url);
        EXPECT_EQ(form->eURL.Text(), typed) << "the URL box is left as typed";
    }
    const std::string page = server.Url("/page");
    LoadPage(page);
    EXPECT_EQ(form->browser->URL(), page);
    EXPECT_EQ(form->eURL.Entry().get_progress_fraction(), 0.0) << "no progress shows once loaded";
}

// Real key presses through the X server, as a person types them.
class MainWindowKeys : public MainWindow {
protected:
    void Xdotool(const std::string& actions) { ASSERT_EQ(::Xdotool(*form, actions), ""); }
    // Presses the key in the URL box, then types a marker after it: once the
    // marker shows, every event of the key has been handled.
    void Press(const std::string& key) {
        form->eURL.SetText(server.Url("/page"));
        Xdotool("key --clearmodifiers " + key + " End x");
        ASSERT_TRUE(RunUntil([&] { return form->eURL.Text().ends_with("x"); }, "the key " + key + " to arrive"));
    }
    size_t Navigations() const { return Count("Navigate to "); }
    // The box's text field, inside it, holds the focus.
    bool FocusInUrlBox() const {
        const Gtk::Widget* focus = form->get_focus();
        return focus != nullptr && (focus == &form->eURL.Entry() || focus->is_ancestor(form->eURL.Entry()));
    }
};

TEST_F(MainWindowKeys, ReturnAndPageDownNavigateOncePerKeyDown) {
    form->eURL.Entry().grab_focus();
    const std::pair<const char*, size_t> keys[] = {
        {"Return", 1}, {"KP_Enter", 1}, {"Page_Down", 1}, {"KP_Page_Down", 1}, {"Page_Up", 0}, {"a", 0},
    };
    for (const auto& [key, navigations] : keys) {
        const size_t before = Navigations();
        Press(key);
        EXPECT_EQ(Navigations() - before, navigations) << key;
    }
}

TEST_F(MainWindowKeys, AHeldKeyNavigatesOnEveryRepeat) {
    form->eURL.Entry().grab_focus();
    form->eURL.SetText(server.Url("/page"));
    // A short repeat delay (100 ms, then 30 a second) makes a held key
    // repeat within a fraction of a second; the default is put back after.
    if (std::system("xset r on r rate 100 30 >/dev/null 2>&1") != 0) GTEST_SKIP() << "xset cannot set key repeat";
    const size_t before = Navigations();
    Xdotool("keydown Return sleep 0.4 keyup Return");
    static_cast<void>(std::system("xset r rate >/dev/null 2>&1"));
    EXPECT_TRUE(RunUntil([&] { return Navigations() - before > 1; }, "a second navigation from the repeated key"))
        << "the X server repeated the key, each repeat navigates";
}

// With the focus in the URL box, right after typing an address: the
// browser's keys act on the page, and the box keeps the focus.
TEST_F(MainWindowKeys, TheBrowsersKeysWorkWithTheFocusInTheUrlBox) {
    server.SetPage("/first", "<!DOCTYPE html><title>first</title>");
    server.SetPage("/second", "<!DOCTYPE html><title>second</title>");
    LoadPage(server.Url("/first"));
    LoadPage(server.Url("/second"));
    struct Case {
        const char* key;
        const char* page;  // what the browser shows afterwards
        bool asksServer;   // the site is asked for it again
    };
    const Case cases[] = {
        {"alt+Left", "/first", false},
        {"F5", "/first", true},
        {"ctrl+r", "/first", true},
        {"alt+Right", "/second", false},
    };
    for (const auto& c : cases) {
        form->eURL.Entry().grab_focus();
        const size_t requests = server.RequestsFor(c.page);
        bool loaded = false;
        form->browser->OnNavigateComplete = [&](TObject*, const std::string&) { loaded = true; };
        Xdotool(std::string("key --clearmodifiers ") + c.key);
        EXPECT_TRUE(RunUntil([&] { return loaded && form->browser->URL() == server.Url(c.page); },
                             std::string(c.key) + " to show " + c.page));
        form->browser->OnNavigateComplete = nullptr;
        EXPECT_EQ(server.RequestsFor(c.page), requests + (c.asksServer ? 1 : 0)) << c.key;
        EXPECT_TRUE(FocusInUrlBox()) << c.key << " moved the focus";
    }
    // Text editing keys stay the box's own.
    Press("End BackSpace");
    EXPECT_EQ(form->eURL.Text(), server.Url("/pag") + "x");

    // Ctrl+Q closes the window as its close button does.
    Xdotool("key --clearmodifiers ctrl+q");
    EXPECT_TRUE(RunUntil([&] { return !form->get_visible(); }, "ctrl+q to close the window"));
}

TEST_F(MainWindowKeys, TabMovesTheFocusWithoutNavigating) {
    form->eURL.Entry().grab_focus();
    const size_t before = Navigations();
    Xdotool("key --clearmodifiers Tab");
    EXPECT_TRUE(RunUntil([&] { return form->btNavigate.Button().has_focus(); }, "the focus to reach Navigate"));
    RunFor(100ms);
    EXPECT_EQ(Navigations(), before);
}

TEST_F(MainWindow, TheLogAppendsWithoutMovingTheCaret) {
    auto buffer = form->memo.TextView().get_buffer();
    form->memo.AppendLine("first");
    buffer->place_cursor(buffer->get_iter_at_offset(2));
    form->memo.AppendLine("second");
    form->memo.AppendLine("third");
    EXPECT_EQ(form->memo.Text(), "first\nsecond\nthird");
    EXPECT_EQ(buffer->get_insert()->get_iter().get_offset(), 2);
}

TEST_F(MainWindow, CarriesALoginFromOneRunToTheNext) {
    server.SetCookiesAt("/login", {"sid=s3cr3t; Max-Age=86400; Path=/; HttpOnly; SameSite=Lax",
                                   "theme=dark; Expires=" + HttpDate(NoonInAYear()) + "; Path=/", "visit=1; Path=/"});
    LoadPage(server.Url("/login"));
    Save(3);

    // The file: the header, then one exact line per cookie.
    const std::string bytes = ReadBytes(cookieFile);
    const auto lines = DecodeCookieFileLines(bytes);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "daPolvaneCookies v1");
    Lines cookieLines(lines.begin() + 1, lines.end());
    std::sort(cookieLines.begin(), cookieLines.end());
    EXPECT_EQ(cookieLines[0].substr(0, 18), "127.0.0.1\t/\tsid\ts3");
    EXPECT_TRUE(cookieLines[0].ends_with(".000\tfalse\ttrue\tfalse\tsstlax")) << cookieLines[0];
    EXPECT_EQ(cookieLines[1], "127.0.0.1\t/\ttheme\tdark\t" +
                                  DateTimeToText(NoonInAYear(), MakeCookieFormatSettings()) +
                                  "\tfalse\tfalse\tfalse\tsstnone");
    EXPECT_EQ(cookieLines[2], "127.0.0.1\t/\tvisit\t1\t1969-12-31 23:59:59.000\tfalse\tfalse\ttrue\tsstnone");
    struct stat info {};
    ASSERT_EQ(::stat(cookieFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The next run starts with an empty browser and loads the file.
    form.reset();
    Open();
    EXPECT_EQ(EchoedCookies(), "");
    Load();
    EXPECT_EQ(Log().back(), "Add 2 cookies") << "the session cookie ended with the last run";
    const std::string echoed = EchoedCookies();
    EXPECT_TRUE(echoed == "sid=s3cr3t; theme=dark" || echoed == "theme=dark; sid=s3cr3t") << echoed;

    Delete();
    EXPECT_FALSE(std::filesystem::exists(cookieFile));
    EXPECT_EQ(EchoedCookies(), "");
    EXPECT_EQ(Count("Add "), 1u) << "deleting logs nothing";
    EXPECT_TRUE(reports.empty());
}

// A user with a page open presses Load Cookies and at once Return in the URL
// box: the very first request already carries the loaded login.
TEST_F(MainWindow, LoadCookiesThenNavigateAtOnceSendsEveryLoadedCookie) {
    WriteCookieFile(cookieFile, ManySitesThenLocal(2950, 50, NowUTC() + 1), MakeCookieFormatSettings());
    LoadPage(server.Url("/page"));
    const size_t requestsBefore = server.EchoedCookieHeaders().size();
    Click(form->btLoadCookies);
    form->eURL.SetText(server.Url("/echo"));
    Click(form->btNavigate);
    EXPECT_EQ(Log().back(), "Navigate to " + server.Url("/echo"));
    EXPECT_GT(form->eURL.Entry().get_progress_fraction(), 0.0) << "the waiting navigation shows as under way";
    ASSERT_TRUE(RunUntil([&] { return server.EchoedCookieHeaders().size() > requestsBefore; }, "the echo request"));
    EXPECT_EQ(CookiesInHeader(server.EchoedCookieHeaders()[requestsBefore]), 50u);
    EXPECT_TRUE(Logged("Add 3000 cookies"));
}

// Either of the engine's processes dies (killed as a crash would) while a
// page is open and a load and a save are under way: the window says so, the
// save still answers, and the next navigation loads.
TEST_F(MainWindow, AnEngineProcessThatDiesIsToldAndTheWindowGoesOn) {
    struct Case {
        const char* process;
        std::string line;
        Lines reports;
    };
    const std::string page = server.Url("/page");
    const Case cases[] = {
        {"WebKitWebProces", "Page stopped working: " + page + ": The browser's page process crashed.", {}},
        {"WebKitNetworkPr",
         "The browser's network process stopped: the cookies it held are gone",
         {"The browser's network process stopped, and the cookies the browser held are gone. Load Cookies brings "
          "back those saved last."}},
    };
    WriteCookieFile(cookieFile, ManySitesThenLocal(4950, 50, NowUTC() + 1), MakeCookieFormatSettings());
    for (const auto& c : cases) {
        form.reset();
        reports.clear();
        Open();
        LoadPage(page);
        Click(form->btLoadCookies);
        Click(form->btSaveCookies);
        ASSERT_GT(KillOwnEngineProcesses(c.process), 0) << c.process;
        ASSERT_TRUE(RunUntil([&] { return Logged(c.line); }, std::string("the window to tell: ") + c.process));
        EXPECT_TRUE(RunUntil([&] { return Count("BrowserGetCookies (") == 1; }, "the save to answer")) << c.process;
        EXPECT_EQ(reports, c.reports) << c.process;
        const size_t requests = server.EchoedCookieHeaders().size();
        form->eURL.SetText(server.Url("/echo"));
        Click(form->btNavigate);
        EXPECT_TRUE(RunUntil([&] { return server.EchoedCookieHeaders().size() > requests; },
                             std::string("the next navigation to reach the site: ") + c.process));
    }
}

TEST_F(MainWindow, DownloadsSayWhereTheyGoAndHowTheyEnd) {
    server.SetDownload("/report", "downloaded", "report.txt");
    struct Case {
        const char* what;
        std::string folder;
        Lines lines;
    };
    const std::string folder = dir.Path().string();
    const Case cases[] = {
        {"a free name",
         folder,
         {"Download to " + folder + "/report.txt", "Download finished: " + folder + "/report.txt"}},
        {"a taken name",
         folder,
         {"Download to " + folder + "/report (1).txt", "Download finished: " + folder + "/report (1).txt"}},
        {"a folder that is not there",
         folder + "/missing",
         {"Download failed: " + folder + "/missing/report.txt: No such file or directory"}},
    };
    for (const auto& c : cases) {
        form->browser->DownloadFolder = c.folder;
        const size_t start = Log().size();
        const size_t ended = Count("Download finished: ") + Count("Download failed: ");
        form->eURL.SetText(server.Url("/report"));
        Click(form->btNavigate);
        ASSERT_TRUE(RunUntil([&] { return Count("Download finished: ") + Count("Download failed: ") > ended; },
                             std::string("the download to end: ") + c.what));
        Lines expected = {"Navigate to " + server.Url("/report")};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        const Lines log = Log();
        EXPECT_EQ(Lines(log.begin() + static_cast<std::ptrdiff_t>(start), log.end()), expected) << c.what;
    }
    EXPECT_EQ(ReadBytes(dir.File("report (1).txt")), "downloaded");
}

// The whole way: a login made in real Chromium, imported with the tool, then
// Load Cookies, and the site sees the login.
TEST_F(MainWindow, ALoginMadeInChromiumIsSentAfterImportAndLoadCookies) {
    if (std::system("command -v chromium >/dev/null") != 0) GTEST_SKIP() << "chromium is not installed";
    server.SetCookiesAt("/login", {"sid=from-chromium; Max-Age=3600; Path=/; HttpOnly; SameSite=Lax"});
    const std::string userData = dir.File("chromium");
    const char* argv[] = {"chromium",
                          "--headless",
                          "--no-sandbox",
                          "--disable-gpu",
                          "--no-first-run",
                          "--disable-background-networking",
                          "--disable-component-update",
                          "--disable-sync",
                          "--password-store=basic",
                          nullptr,
                          "--dump-dom",
                          nullptr,
                          nullptr};
    const std::string userDataFlag = "--user-data-dir=" + userData;
    const std::string url = server.Url("/login");
    argv[9] = userDataFlag.c_str();
    argv[11] = url.c_str();
    // Chromium runs while this process serves its request on the main loop,
    // with a home of its own: nothing of the user's is read or changed.
    const std::string home = dir.File("home");
    std::filesystem::create_directories(home);
    gchar** envp = g_environ_setenv(g_get_environ(), "HOME", home.c_str(), TRUE);
    GPid pid = 0;
    GError* error = nullptr;
    const bool spawned =
        g_spawn_async(nullptr, const_cast<char**>(argv), envp,
                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                               G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                      nullptr, nullptr, &pid, &error);
    g_strfreev(envp);
    ASSERT_TRUE(spawned) << (error != nullptr ? error->message : "");
    bool exited = false;
    g_child_watch_add(
        pid,
        [](GPid child, gint, gpointer done) {
            g_spawn_close_pid(child);
            *static_cast<bool*>(done) = true;
        },
        &exited);
    ASSERT_TRUE(RunUntil([&] { return exited; }, "Chromium to log in and exit", std::chrono::seconds(120)));

    const std::string import = std::string(KESSARVINE_COOKIES_TOOL) + " import --from chromium --profile '" + userData +
                               "/Default' -o '" + cookieFile + "'";
    ASSERT_EQ(std::system(import.c_str()), 0) << import;
    Load();
    EXPECT_EQ(Log().back(), "Add 1 cookies");
    EXPECT_EQ(EchoedCookies(), "sid=from-chromium");
}

// Save, Load and Delete clicked at once on a page that keeps its process
// busy (its storage is read slowly): the files end as the clicks, in their
// order, leave them, whatever order the browser's answers come in.
TEST_F(MainWindow, TheFilesFollowTheOrderOfTheClicks) {
    enum class Button { Save, Load, Delete };
    struct Case {
        const char* what;
        std::vector<Button> clicks;
        bool filesLeft;
        Lines lines;  // in the log, in this order
    };
    using enum Button;
    const Case cases[] = {
        {"Save, Save, Delete: nothing saved is left",
         {Save, Save, Delete},
         false,
         {"BrowserGetCookies (1)", "BrowserGetCookies (1)", "Site storage saved (1 origins)",
          "Site storage saved (1 origins)"}},
        {"Delete, Save: what the browser holds after the Delete", {Delete, Save}, false, {"BrowserGetCookies (0)"}},
        {"Save, Load: what that Save wrote",
         {Save, Load},
         true,
         {"BrowserGetCookies (1)", "Site storage saved (1 origins)", "Add 1 cookies",
          "Site storage loaded (1 origins)"}},
    };
    // The page keeps its login, then keeps its process busy a fifth of a
    // second at a time.
    server.SetPage("/busy",
                   "<!DOCTYPE html><html><body><script>localStorage.setItem('login', 'token');"
                   "document.title = 'kept';"
                   "setInterval(() => { const end = Date.now() + 200; while (Date.now() < end) {} }, 20);"
                   "</script></body></html>");
    const std::string storageFile = SiteStorageFilePath(cookieFile);
    for (const auto& c : cases) {
        form.reset();
        Open();
        WriteCookieFileLines({"daPolvaneCookies v1", CookieLine("sid", "earlier", NowUTC() + 1)});
        form->browser->AddCookie(LocalCookie("sid", "1", NowUTC() + 1));
        LoadPage(server.Url("/busy"));
        ASSERT_TRUE(RunUntil([&] { return form->browser->Title() == "kept"; }, "the page to keep its login"));
        const size_t start = Log().size();
        for (const Button button : c.clicks) {
            Click(button == Save ? form->btSaveCookies : button == Load ? form->btLoadCookies : form->btDeleteCookies);
        }
        ASSERT_TRUE(FileActionsDone(*form)) << c.what;
        EXPECT_EQ(NameTaken(cookieFile), c.filesLeft) << c.what;
        EXPECT_EQ(NameTaken(storageFile), c.filesLeft) << c.what;
        if (c.filesLeft) {
            EXPECT_NE(ReadFileContents(cookieFile).find("\tsid\t1\t"), std::string::npos) << c.what;
        }
        const Lines log = Log();
        EXPECT_EQ(Lines(log.begin() + static_cast<std::ptrdiff_t>(start), log.end()), c.lines) << c.what;
        EXPECT_EQ(reports, Lines{}) << c.what;
    }
}

// The window closed right after Save Cookies: the save still reaches the
// file before the program ends.
TEST_F(MainWindow, ASaveAskedForBeforeClosingStillReachesTheFile) {
    form->browser->AddCookie(LocalCookie("sid", "1", NowUTC() + 1));
    Click(form->btSaveCookies);
    form->close();
    EXPECT_TRUE(form->FinishFileActions(std::chrono::seconds(20)));
    EXPECT_NE(ReadFileContents(cookieFile).find("\tsid\t1\t"), std::string::npos);
}

TEST_F(MainWindow, SavingAnEmptyBrowserKeepsTheOldFile) {
    WriteBytes(cookieFile, "old");
    Save(0);
    EXPECT_EQ(ReadBytes(cookieFile), "old");
}

// What Load Cookies tells the user about a file it cannot load whole: in the
// log, or in an error box; the cookies before a bad line stay loaded.
TEST_F(MainWindow, LoadReportsFilesItCannotLoadWhole) {
    const TDateTime tomorrow = NowUTC() + 1;
    struct Case {
        const char* what;
        std::optional<std::string> bytes;  // none: no file
        Lines logged;
        Lines reported;
        std::string sent;  // the Cookie header afterwards
    };
    const auto file = [](const Lines& lines) {
        std::string bytes = "\xEF\xBB\xBF";
        for (const auto& line : lines) bytes += line + "\r\n";
        return bytes;
    };
    const Case cases[] = {
        {"a missing file", std::nullopt, {"Cookie-File not exists: " + cookieFile}, {}, ""},
        {"a line of eight fields",
         file({"daPolvaneCookies v1", "127.0.0.1\t/\tsid\tv\t2031-01-01\ttrue\ttrue\ttrue"}),
         {"Cookie with wrong length 8", "Add 0 cookies"},
         {},
         ""},
        {"a file that is not UTF-8",
         "\xFF\xFE" + std::string("d\0a\0", 4),
         {},
         {"No mapping for the Unicode character exists in the target multi-byte code page."},
         ""},
        {"a bad expiry",
         file({"daPolvaneCookies v1", CookieLine("first", "1", tomorrow),
               "127.0.0.1\t/\tbad\tv\t04.09.2025\tfalse\tfalse\tfalse\tsstnone", CookieLine("never", "2", tomorrow)}),
         {},
         {"'04.09.2025' is not a valid date and time."},
         "first=1"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(cookieFile);
        if (c.bytes) WriteBytes(cookieFile, *c.bytes);
        reports.clear();
        const size_t start = Log().size();
        Load();
        const Lines log = Log();
        EXPECT_EQ(Lines(log.begin() + static_cast<std::ptrdiff_t>(start), log.end()), c.logged) << c.what;
        EXPECT_EQ(reports, c.reported) << c.what;
        EXPECT_EQ(EchoedCookies(), c.sent) << c.what;
    }
}

TEST_F(MainWindow, ASaveThatCannotWriteIsReportedAndKeepsTheOldFile) {
    struct Fault {
        const char* what;
        const char* size;
        bool readOnly;
        const char* description;
    };
    const Fault faults[] = {
        {"read-only file system", "1m", true, "Cannot create file \"%s\". Read-only file system."},
        {"disk full", "32k", false, "Stream write error: No space left on device. The file \"%s\" keeps what it held."},
    };
    // Enough cookies for a file well over 32 KiB.
    for (int i = 0; i < 300; ++i) {
        form->browser->AddCookie(LocalCookie("c" + std::to_string(i), std::string(200, 'v'), NowUTC() + 1));
    }
    for (const auto& fault : faults) {
        ScopedTmpfs disk(fault.size);
        if (!disk.Mounted()) {
            GTEST_SKIP() << "mounting a tmpfs needs root";
        }
        form->cookiesFilename = disk.File("kessarvine.cfg");
        WriteBytes(form->cookiesFilename, "previous");
        if (fault.readOnly) {
            ASSERT_TRUE(disk.MakeReadOnly());
        }
        reports.clear();
        Save(300);
        std::string expected = fault.description;
        if (const auto at = expected.find("%s"); at != std::string::npos) {
            expected.replace(at, 2, form->cookiesFilename);
        }
        EXPECT_EQ(reports, Lines{expected}) << fault.what;
        EXPECT_EQ(ReadBytes(form->cookiesFilename), "previous") << fault.what;
        EXPECT_EQ(disk.Entries(), Lines{"kessarvine.cfg"}) << fault.what;
    }
    // The program goes on: the next save, to a good folder, works.
    form->cookiesFilename = cookieFile;
    Save(300);
    EXPECT_EQ(DecodeCookieFileLines(ReadBytes(cookieFile)).size(), 301u);
}

TEST_F(MainWindow, OddUrlsAreNavigatedAndLoggedWithoutTrouble) {
    // Every case fails without asking a name server: a refused local port,
    // a host name that no URL may hold, a port the browser keeps away from.
    const ClosedPort closed;
    const std::string local = "127.0.0.1:" + std::to_string(closed.Port());
    struct Case {
        std::string typed;
        const char* reason;
    };
    const Case cases[] = {
        {local + "/" + std::string(100000, 'a'), "The site refused the connection."},
        {"exa\x01mple/\x7f?q=\t\x1b[31m", "The browser cannot show that address."},
        {local + "/\xF0\x9F\x8D\xAA", "The site refused the connection."},
        {"127.0.0.1:1/", "The browser does not connect to that port: it is kept for other kinds of service."},
    };
    for (const auto& c : cases) {
        const std::string what = PrintableText(c.typed.substr(0, 40));
        int finished = 0;
        form->browser->OnNavigateComplete = [&](TObject*, const std::string&) { ++finished; };
        form->eURL.SetText(c.typed);
        Click(form->btNavigate);
        // A GTK entry holds just under 64 Ki characters; the rest is cut off.
        const std::string shown = form->eURL.Text();
        EXPECT_GE(shown.size(), std::min<size_t>(c.typed.size(), 65534));
        EXPECT_TRUE(shown == c.typed.substr(0, shown.size())) << PrintableText(shown.substr(0, 40));
        EXPECT_TRUE(Log().back() == "Navigate to https://" + shown) << Log().back().size() << " characters";
        // Each ends as a failed load, then the error page that says why
        // loads in its place (two loads end); the browser goes on to the
        // next. Counting both, the page read is this case's, never the
        // last one's of the same title.
        EXPECT_TRUE(RunUntil([&] { return finished >= 2; }, "the load of " + what + " and its error page to end"))
            << finished;
        EXPECT_TRUE(
            RunUntil([&] { return form->browser->Title() == "Page not loaded"; }, "the error page for " + what));
        const std::string text = PageText(*form->browser);
        EXPECT_NE(text.find("This page could not be loaded"), std::string::npos) << PrintableText(text);
        EXPECT_NE(text.find(c.reason), std::string::npos) << what << ": " << PrintableText(text);
        EXPECT_EQ(PageScript(*form->browser, "document.querySelectorAll('body *').length"), "3")
            << "the heading and two paragraphs, nothing the address brought";
        form->browser->OnNavigateComplete = nullptr;
    }
    EXPECT_TRUE(reports.empty());
    LoadPage(server.Url("/page"));
}

TEST(Program, EndsWithExitCodeZeroWhenTheWindowCloses) {
    bool shown = false;
    const int exitCode = RunKessarvine(
        [&] {
            auto form = std::make_unique<TForm1>();
            form->signal_show().connect([&shown, window = form.get()] {
                shown = true;
                Glib::signal_timeout().connect_once([window] { window->close(); }, 300);
            });
            return form;
        },
        TInstance::Separate);
    EXPECT_TRUE(shown);
    EXPECT_EQ(exitCode, 0);
}

TEST(Program, ProblemsReachTheWindowsLogWhileItRuns) {
    std::string logged;
    const int exitCode = RunKessarvine(
        [&] {
            auto form = std::make_unique<TForm1>();
            form->signal_show().connect([&logged, window = form.get()] {
                Glib::signal_idle().connect_once([&logged, window] {
                    ReportProblem("the browser refused a cookie: test");
                    logged = window->memo.Text();
                    window->close();
                });
            });
            return form;
        },
        TInstance::Separate);
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(logged, "the browser refused a cookie: test");
    // With the window gone the problem goes to stderr only.
    ReportProblem("after the window");
}

TEST(Program, AFailedStartIsReportedAndEndsWithExitCodeOne) {
    std::vector<std::string> reports;
    TErrorReport previous = SetStartupErrorReport([&](const std::string& text) { reports.push_back(text); });
    const int exitCode =
        RunKessarvine([]() -> std::unique_ptr<TForm1> { throw EConvertError("'x' is not a valid date and time"); },
                      TInstance::Separate);
    SetStartupErrorReport(std::move(previous));
    EXPECT_EQ(exitCode, 1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].starts_with("Exception EConvertError in module window_tests at 0x")) << reports[0];
    EXPECT_TRUE(reports[0].ends_with(".\n'x' is not a valid date and time.")) << reports[0];
}

}  // namespace
