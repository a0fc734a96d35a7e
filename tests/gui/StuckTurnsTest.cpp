// The ways a turn of the browser's work could wait for ever, each met as a
// user meets it: a page that holds its storage, loops, or asks something; an
// engine process killed or stopped; a folder another program keeps locked.
// Each case ends with its message within its limit, the files hold nothing
// half, and the browser navigates afterwards. A watchdog (RunUntil's limit)
// fails a case that waits too long instead of hanging the suite.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "EngineProcesses.h"
#include "StoragePages.h"
#include "WindowFixture.h"
#include "X11Window.h"
#include "cookies/CookieFile.h"
#include "cookies/SiteStorageFile.h"
#include "platform/runtime/Files.h"

namespace {

using namespace std::chrono_literals;

// Longer than any limit a case meets (30 s for an origin's storage, 18 s for
// a page process that does not answer, 10 s for a navigation, 14 s to tell a
// stuck network process, 10 s for a lock), with room for a machine whose two
// cores are busy.
constexpr auto kWatchdog = 60s;

// Another program that holds the folder's lock until the test ends: a child
// process that locks it and waits.
class FolderLockedElsewhere {
public:
    explicit FolderLockedElsewhere(const std::string& folder) {
        int locked[2];
        if (pipe(locked) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
            char byte = flock(fd, LOCK_EX) == 0 ? 1 : 0;
            static_cast<void>(write(locked[1], &byte, 1));
            for (;;) pause();
        }
        close(locked[1]);
        char byte = 0;
        held_ = read(locked[0], &byte, 1) == 1 && byte == 1;
        close(locked[0]);
    }
    ~FolderLockedElsewhere() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    FolderLockedElsewhere(const FolderLockedElsewhere&) = delete;
    FolderLockedElsewhere& operator=(const FolderLockedElsewhere&) = delete;
    bool Held() const { return held_; }

private:
    pid_t pid_ = -1;
    bool held_ = false;
};

enum class Action { Save, Load };

enum class Fault {
    None,
    // The page process is killed once the site storage turn has started.
    PageProcessKilledDuringStorage,
    // The network process is stopped before the action.
    NetworkProcessStopped,
    // Another program holds the folder's lock during the action.
    FolderLocked,
    // The user clicks into the page and navigates away: the page asks
    // whether to leave.
    PageAsksBeforeLeaving,
};

enum class Kept { Earlier, Now };

struct StuckTurn {
    const char* name;
    // The page's own script, run after it keeps its login; it sets the title
    // to "ready" once it is in the state the case needs, or, for a page that
    // stops answering, asks the server for /stops just before it does.
    std::string script{};
    bool stopsAnswering = false;
    Action action = Action::Save;
    Fault fault = Fault::None;
    bool earlierCookieFile = true;
    // Eight origins besides the page's, of 2 MB each, loaded before the page
    // opens: a read that takes a while.
    bool manyOrigins = false;
    // The user navigates while the action's site storage turn is under way.
    bool navigateDuringTurn = false;
    // The case is met this many times in one run.
    int rounds = 1;
    // Lines the log shows and texts the error boxes show, with {page},
    // {echo}, {origin}, {cookies} and {storage} for the run's own.
    std::vector<std::string> lines{};
    std::vector<std::string> reports{};
    Kept cookies = Kept::Now;
    Kept storage = Kept::Earlier;
};

void PrintTo(const StuckTurn& turn, std::ostream* out) { *out << turn.name; }

// A page that sets a login cookie (by its answer's Set-Cookie) and keeps a
// token in localStorage, then does what the case asks.
std::string Page(const std::string& script) {
    return "<!DOCTYPE html><html><body><p>page</p><script>localStorage.setItem('token', 'now');\n" + script +
           "\n</script></body></html>";
}

const char* const kReady = "document.title = 'ready';";

// A connection kept open that ignores every request to close it: deleting
// or upgrading the database waits for it.
const char* const kConnectionKeptOpen = R"JS(
const opening = indexedDB.open('auth', 1);
opening.onupgradeneeded = () => opening.result.createObjectStore('s');
opening.onsuccess = () => { window.kept = opening.result; document.title = 'ready'; };
)JS";

// The page tells the server before it stops answering: a request sent and
// answered before the script goes on.
const char* const kTellServer = "const told = new XMLHttpRequest(); told.open('GET', '/stops', false); told.send();";
const std::string kLoops =
    std::string("document.title = 'ready'; setTimeout(() => { ") + kTellServer + " for (;;) {} }, 0);";
const std::string kAlerts =
    std::string("document.title = 'ready'; setTimeout(() => { ") + kTellServer + " alert('hello'); }, 0);";
const char* const kAsksBeforeLeaving = R"JS(
window.onbeforeunload = (event) => { navigator.sendBeacon('/stops'); event.preventDefault(); return 'leave?'; };
document.addEventListener('mousedown', () => { document.title = 'clicked'; });
document.title = 'ready';
)JS";

const char* const kNetworkLine = "The browser's network process stopped: the cookies it held are gone";
const char* const kNetworkReport =
    "The browser's network process stopped, and the cookies the browser held are gone. Load Cookies brings back "
    "those saved last.";
const char* const kEndedLine = "Page stopped working: {page}: The page stopped answering, and the browser ended it.";

class StuckTurns : public MainWindow, public testing::WithParamInterface<StuckTurn> {
protected:
    std::string Filled(std::string text) const {
        const std::string page = server.Url("/page");
        const std::pair<std::string, std::string> names[] = {
            {"{page}", page},
            {"{echo}", server.Url("/echo")},
            {"{origin}", page.substr(0, page.size() - std::string("/page").size())},
            {"{cookies}", cookieFile},
            {"{storage}", storageFile},
        };
        for (const auto& [name, value] : names) {
            for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) {
                text.replace(at, name.size(), value);
            }
        }
        return text;
    }

    std::string Entry(const std::string& origin, const std::string& token, const std::string& extra = "") const {
        return R"({"origin":")" + origin + R"(","localStorage":[{"name":"token","value":")" + token + R"("}])" + extra +
               "}";
    }

    // The files an earlier run saved: the page's login, and its token.
    void WriteEarlierFiles(const StuckTurn& turn) {
        if (turn.earlierCookieFile)
            WriteCookieFileLines({"daPolvaneCookies v1", CookieLine("sid", "earlier", NowUTC() + 1)});
        const std::string origin = Filled("{origin}");
        std::vector<TWebBrowserOriginStorage> origins{
            {origin, Entry(origin, "earlier",
                           R"(,"indexedDB":[{"name":"auth","version":1,"stores":[{"name":"s","records":[)"
                           R"({"key":"k","value":"earlier"}]}]}])")}};
        if (turn.manyOrigins) {
            const std::string large(2 << 20, 'x');
            for (int port = 20001; port <= 20008; ++port) {
                const std::string other = "http://127.0.0.1:" + std::to_string(port);
                origins.push_back({other, Entry(other, large)});
            }
        }
        WriteSiteStorageFile(storageFile, origins);
        earlierCookies = PathExists(cookieFile) ? ReadFileContents(cookieFile) : "";
        earlierStorage = ReadFileContents(storageFile);
    }

    void OpenThePage(const StuckTurn& turn) {
        server.SetCookiesAt("/page", {"sid=now; Max-Age=86400; Path=/"});
        server.SetPage("/page", Page(turn.script));
        server.SetPage("/stops", "stopping");
        LoadPage(server.Url("/page"));
        ASSERT_TRUE(RunUntil([&] { return form->browser->Title() == "ready"; }, "the page to be ready"));
        if (turn.stopsAnswering) {
            ASSERT_TRUE(RunUntil([&] { return server.RequestsFor("/stops") > 0; }, "the page to stop answering"));
        }
    }

    void UserNavigates(const std::string& url) {
        form->eURL.SetText(url);
        Click(form->btNavigate);
    }

    void ClickIntoThePage() {
        const std::string id = std::to_string(X11WindowId(*form));
        ASSERT_EQ(Xdotool(*form, "mousemove --window " + id + " " + std::to_string(form->get_width() / 2) + " " +
                                     std::to_string(form->get_height() / 2) + " click 1"),
                  "");
    }

    bool Reported(const std::string& text) const {
        return std::any_of(reports.begin(), reports.end(),
                           [&](const std::string& r) { return r.find(text) != std::string::npos; });
    }

    // The case's lines and reports have all arrived.
    bool Told(const StuckTurn& turn) const {
        return std::all_of(turn.lines.begin(), turn.lines.end(), [&](const auto& l) { return Logged(Filled(l)); }) &&
               std::all_of(turn.reports.begin(), turn.reports.end(),
                           [&](const auto& r) { return Reported(Filled(r)); });
    }

    // Navigates to the echo page and waits for its request. A page that
    // stopped answering may keep the navigation from leaving it: then the
    // browser ends its process after the limit, and the navigation goes on
    // by itself.
    void NavigatesAfterwards() {
        const size_t before = server.EchoedCookieHeaders().size();
        UserNavigates(server.Url("/echo"));
        EXPECT_TRUE(RunUntil([&] { return server.EchoedCookieHeaders().size() > before; },
                             "the navigation afterwards to reach the site", kWatchdog));
    }

    // The cookie file as it was, or holding the page's new login.
    void ExpectCookies(Kept kept) {
        const std::string bytes = PathExists(cookieFile) ? ReadFileContents(cookieFile) : "";
        if (kept == Kept::Earlier) {
            EXPECT_EQ(bytes, earlierCookies) << "the cookie file changed";
        } else if (kept == Kept::Now) {
            EXPECT_NE(bytes.find("\tsid\tnow\t"), std::string::npos) << bytes;
        }
    }
    // The storage file as it was, or holding the page's new token.
    void ExpectStorage(Kept kept) {
        if (kept == Kept::Earlier) {
            EXPECT_EQ(ReadFileContents(storageFile), earlierStorage) << "the storage file changed";
        }
        if (kept != Kept::Now) return;
        const auto origins = ReadSiteStorageFile(storageFile);
        ASSERT_TRUE(origins);
        const auto page = std::find_if(origins->begin(), origins->end(),
                                       [&](const auto& o) { return o.Origin == Filled("{origin}"); });
        ASSERT_NE(page, origins->end());
        EXPECT_NE(page->State.find(R"({"name":"token","value":"now"})"), std::string::npos) << page->State;
    }

    std::string storageFile = dir.File("kessarvine-storage.json");
    std::string earlierCookies;
    std::string earlierStorage;
};

TEST_P(StuckTurns, EndWithAMessageAndLeaveTheBrowserWorking) {
    const StuckTurn& turn = GetParam();
    WriteEarlierFiles(turn);
    if (turn.manyOrigins) {
        Click(form->btLoadCookies);
        ASSERT_TRUE(
            RunUntil([&] { return Logged("Site storage loaded (9 origins)"); }, "the origins to be loaded", kWatchdog));
    }
    for (int round = 0; round < turn.rounds; ++round) {
        OpenThePage(turn);
        std::unique_ptr<StoppedEngineProcesses> stopped;
        std::unique_ptr<FolderLockedElsewhere> locked;
        if (turn.fault == Fault::NetworkProcessStopped) {
            stopped = std::make_unique<StoppedEngineProcesses>("WebKitNetworkPr");
            ASSERT_GT(stopped->Count(), 0u) << "no network process found";
        } else if (turn.fault == Fault::FolderLocked) {
            locked = std::make_unique<FolderLockedElsewhere>(dir.Path());
            ASSERT_TRUE(locked->Held());
        } else if (turn.fault == Fault::PageAsksBeforeLeaving) {
            ClickIntoThePage();
            ASSERT_TRUE(RunUntil([&] { return form->browser->Title() == "clicked"; }, "the click to reach the page"));
            UserNavigates(server.Url("/echo"));
            ASSERT_TRUE(RunUntil([&] { return server.RequestsFor("/stops") > 0; }, "the page to ask"));
        }
        Click(turn.action == Action::Save ? form->btSaveCookies : form->btLoadCookies);
        if (turn.fault == Fault::PageProcessKilledDuringStorage) {
            ASSERT_TRUE(RunUntil([&] { return form->browser->SiteStorageUnderWay(); }, "the site storage turn"));
        }
        // A Save's turn is its site storage read; a Load's is kept from the
        // click on, while it reads the files.
        if (turn.navigateDuringTurn) {
            ASSERT_TRUE(RunUntil(
                [&] {
                    return turn.action == Action::Save ? form->browser->SiteStorageUnderWay()
                                                       : form->browser->WaitingCalls() > 0;
                },
                "the action's turn"));
        }
        if (turn.navigateDuringTurn) UserNavigates(server.Url("/echo"));
        if (turn.fault == Fault::PageProcessKilledDuringStorage) {
            ASSERT_GT(KillOwnEngineProcesses("WebKitWebProces"), 0);
        }
        const size_t losses = turn.fault == Fault::NetworkProcessStopped ? static_cast<size_t>(round) + 1 : 0;
        ASSERT_TRUE(RunUntil([&] { return Told(turn) && Count(kNetworkLine) >= losses; },
                             "the turn to end with its message", kWatchdog))
            << "log:\n"
            << form->memo.Text() << "\nreports: " << testing::PrintToString(reports);
    }
    // Each loss told once, and nothing else went wrong on the way.
    if (turn.fault == Fault::NetworkProcessStopped) {
        EXPECT_EQ(Count(kNetworkLine), static_cast<size_t>(turn.rounds));
        EXPECT_EQ(reports.size(), static_cast<size_t>(turn.rounds));
    }
    for (const auto& report : reports) {
        EXPECT_TRUE(std::any_of(turn.reports.begin(), turn.reports.end(), [&](const auto& r) {
            return report.find(Filled(r)) != std::string::npos;
        })) << report;
    }
    NavigatesAfterwards();
    // Nothing half: each file is as it was or as the browser held it, whole.
    ExpectCookies(turn.cookies);
    ExpectStorage(turn.storage);
    if (PathExists(cookieFile)) {
        EXPECT_EQ(DecodeCookieFileLines(ReadFileContents(cookieFile))[0], "daPolvaneCookies v1");
    }
    EXPECT_NO_THROW(ReadSiteStorageFile(storageFile));
}

const StuckTurn kStuckTurns[] = {
    {.name = "PageProcessKilledWhileSaveReadsSiteStorage",
     .script = kReady,
     .fault = Fault::PageProcessKilledDuringStorage,
     .manyOrigins = true,
     .lines = {"Page stopped working: {page}: The browser's page process crashed.", "BrowserGetCookies (1)",
               "Site storage saved (9 origins)"},
     .storage = Kept::Now},
    {.name = "TransactionKeptAliveWhileSaveReadsAndTheUserNavigates",
     .script = kTransactionKeptAlive,
     .navigateDuringTurn = true,
     .lines = {"Navigation went ahead: {echo}: the site storage was not back after 10 s", "BrowserGetCookies (1)"},
     .reports = {"{origin}: it did not answer within 30 s"}},
    {.name = "TransactionKeptAliveWhileSaveReads",
     .script = kTransactionKeptAlive,
     .lines = {"BrowserGetCookies (1)"},
     .reports = {"{origin}: it did not answer within 30 s"}},
    {.name = "ConnectionKeptOpenWhileLoadRestores",
     .script = kConnectionKeptOpen,
     .action = Action::Load,
     .lines = {"Add 1 cookies", "Site storage loaded (0 origins)"},
     .reports = {"could not be loaded:\n{origin}: "},
     .cookies = Kept::Earlier},
    {.name = "ScriptLoopWhileSaveReads",
     .script = kLoops,
     .stopsAnswering = true,
     .lines = {"BrowserGetCookies (1)"},
     .reports = {"{origin}: the browser's page process is not answering"}},
    {.name = "AlertOpenWhileSaveReads",
     .script = kAlerts,
     .stopsAnswering = true,
     .lines = {"BrowserGetCookies (1)"},
     .reports = {"{origin}: "}},
    {.name = "PageAskingBeforeLeavingWhileSaveReads",
     .script = kAsksBeforeLeaving,
     .fault = Fault::PageAsksBeforeLeaving,
     .lines = {"BrowserGetCookies (1)", kEndedLine, "Site storage saved (1 origins)"},
     .storage = Kept::Now},
    {.name = "NetworkProcessStoppedWhileSaveListsTwice",
     .script = kReady,
     .fault = Fault::NetworkProcessStopped,
     .rounds = 2,
     .lines = {kNetworkLine, "BrowserGetCookies (0)"},
     .reports = {kNetworkReport},
     .cookies = Kept::Earlier},
    {.name = "FolderLockedByAnotherProgramWhileLoadReads",
     .script = kReady,
     .action = Action::Load,
     .fault = Fault::FolderLocked,
     .earlierCookieFile = false,
     .navigateDuringTurn = true,
     .lines = {"Cookie-File not exists: {cookies}"},
     .reports = {"Cannot open file \"{storage}\". Another program kept its folder locked for 10 s."},
     .cookies = Kept::Earlier},
};

// Another program holds the folder's lock while Load or Save Cookies runs:
// the window goes on answering (the click returns, a navigation typed
// meanwhile is made), and once the lock is let go the files take the action
// and the navigation reaches the site, after a Load with the loaded login.
TEST_F(MainWindow, AFolderLockedElsewhereHoldsUpNoWindow) {
    struct Case {
        const char* what;
        bool load;
        // The navigation goes while the lock is still held: nothing of the
        // browser waits for the files.
        bool reachesTheSiteWhileLocked;
        std::string cookieSent;
    };
    const Case cases[] = {
        {"Load", true, false, "sid=earlier"},
        {"Save", false, true, "sid=now"},
    };
    server.SetCookiesAt("/page", {"sid=now; Max-Age=86400; Path=/"});
    for (const auto& c : cases) {
        form.reset();
        reports.clear();
        Open();
        WriteCookieFileLines({"daPolvaneCookies v1", CookieLine("sid", "earlier", NowUTC() + 1)});
        if (!c.load) LoadPage(server.Url("/page"));
        auto locked = std::make_unique<FolderLockedElsewhere>(dir.Path());
        ASSERT_TRUE(locked->Held());
        const size_t echoed = server.EchoedCookieHeaders().size();
        Click(c.load ? form->btLoadCookies : form->btSaveCookies);
        form->eURL.SetText(server.Url("/echo"));
        Click(form->btNavigate);
        EXPECT_EQ(Log().back(), "Navigate to " + server.Url("/echo")) << c.what;
        if (c.reachesTheSiteWhileLocked) {
            ASSERT_TRUE(RunUntil([&] { return server.EchoedCookieHeaders().size() > echoed; },
                                 std::string("the navigation while the folder is locked: ") + c.what));
        }
        EXPECT_EQ(reports, Lines{}) << c.what << ": the window waited for the lock";
        EXPECT_FALSE(TForm1TestAccess::FileActionsDone(*form)) << c.what;
        locked.reset();
        ASSERT_TRUE(FileActionsDone(*form)) << c.what;
        ASSERT_TRUE(RunUntil([&] { return server.EchoedCookieHeaders().size() > echoed; },
                             std::string("the navigation: ") + c.what));
        EXPECT_EQ(server.EchoedCookieHeaders()[echoed], c.cookieSent) << c.what;
        EXPECT_NE(ReadFileContents(cookieFile).find("\tsid\t" + c.cookieSent.substr(4) + "\t"), std::string::npos)
            << c.what;
        EXPECT_EQ(reports, Lines{}) << c.what;
    }
}

// The user leaves a page whose script never ends for another site: the
// browser ends the page's process, says so, and the navigation arrives
// without F5.
TEST_F(MainWindow, ANavigationAwayFromAScriptLoopReachesTheOtherSite) {
    TestServer other{"127.0.0.2"};
    server.SetPage("/stops", "stopping");
    server.SetPage("/page", Page(kLoops));
    LoadPage(server.Url("/page"));
    ASSERT_TRUE(RunUntil([&] { return server.RequestsFor("/stops") > 0; }, "the page to stop answering"));
    std::vector<std::string> shown;
    form->browser->OnNavigateComplete = [&](TObject*, const std::string& url) { shown.push_back(url); };
    form->eURL.SetText(other.Url("/echo"));
    Click(form->btNavigate);
    ASSERT_TRUE(RunUntil([&] { return !other.EchoedCookieHeaders().empty(); }, "the other site's page", kWatchdog));
    EXPECT_TRUE(Logged("Page stopped working: " + server.Url("/page") +
                       ": The page stopped answering, and the browser ended it."));
    ASSERT_TRUE(RunUntil([&] { return !shown.empty(); }, "the other site's page to show"));
    EXPECT_EQ(shown, std::vector<std::string>{other.Url("/echo")});
    EXPECT_NE(form->browser->Title(), "Page stopped working");
    EXPECT_EQ(reports, Lines{});
}

INSTANTIATE_TEST_SUITE_P(Ways, StuckTurns, testing::ValuesIn(kStuckTurns),
                         [](const testing::TestParamInfo<StuckTurn>& param) { return std::string(param.param.name); });

}  // namespace
