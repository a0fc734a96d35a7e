// Save, Load and Delete Cookies as one queue of file actions, against a
// browser that carries out its calls in the order they are made and answers
// when the test lets it, as the engine does.
#include "cookies/FileActions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <set>

#include "TempDir.h"
#include "cookies/CookieFile.h"
#include "cookies/CookieText.h"
#include "cookies/SavedFiles.h"
#include "cookies/SiteStorageFile.h"
#include "platform/runtime/Errors.h"
#include "platform/runtime/Files.h"

namespace {

using Names = std::vector<std::string>;

// Taken once for the whole run, so that cookies made at different moments carry the same expiry. A
// TDateTime counts days, so adding 1 means one day ahead.
const TDateTime kTomorrow = NowUTC() + 1;

TWebBrowserCookie Cookie(const std::string& name) {
    TWebBrowserCookie cookie;
    cookie.Domain = "example.com";
    cookie.Path = "/";
    cookie.Name = name;
    cookie.Value = "v";
    cookie.Expires = kTomorrow;
    return cookie;
}

const TWebBrowserOriginStorage kA{"http://a.test",
                                  R"({"origin":"http://a.test","localStorage":[{"name":"t","value":"1"}]})"};

// The browser's calls wait in the order made until the test runs them; a
// place holds every call behind it until it is filled.
class OrderedBrowser : public IBrowserData {
public:
    // A cookie of the same name is replaced and moves to the end of the list; domain and path are
    // not compared, since the tests tell cookies apart by name. The cookie is captured by copy
    // because the call runs later.
    void AddCookie(TWebBrowserCookie cookie) override {
        Enqueue([this, cookie] {
            std::erase_if(cookies, [&](const auto& c) { return c.Name == cookie.Name; });
            cookies.push_back(cookie);
        });
    }
    void DeleteAllCookies() override {
        Enqueue([this] { cookies.clear(); });
    }
    // The listing shows the cookies as they are when the call's turn comes, not when it was made.
    // A cookie added by an earlier call in the queue is therefore in it.
    void ListCookies() override {
        Enqueue([this] { listed(cookies); });
    }
    void ReadSiteStorage(TWebBrowserSiteStorageAnswer answer) override {
        Enqueue([this, answer] { answer({storage, 0, {}}); });
    }
    // One answer tells both outcomes: origins named in refuse come back as failures and are not
    // stored, the others are stored and listed.
    void RestoreSiteStorage(std::vector<TWebBrowserOriginStorage> origins,
                            TWebBrowserSiteStorageAnswer answer) override {
        Enqueue([this, origins, answer] {
            TWebBrowserSiteStorage told;
            for (const auto& origin : origins) {
                if (refuse.count(origin.Origin) != 0) {
                    told.Failures.push_back({origin.Origin, "VersionError"});
                } else {
                    storage.push_back(origin);
                    told.Origins.push_back(origin);
                }
            }
            answer(told);
        });
    }
    void ClearSiteStorage() override {
        Enqueue([this] { storage.clear(); });
    }
    // Numbers start at 1 because 0 marks an ordinary call. The place goes into the queue without a
    // function, since there is nothing to run until FillPlace swaps it for real calls.
    unsigned KeepPlace() override {
        calls.push_back({++places, nullptr});
        return places;
    }
    // Runs made at once while Enqueue collects its calls in a local list, then puts that list
    // where the place stood. Calls queued after KeepPlace thus still run after the ones filled in,
    // however late the filling happens.
    void FillPlace(unsigned place, const std::function<void()>& made) override {
        std::vector<Call> filled;
        filling = &filled;
        // Collecting ends before the queue is touched. A place that is unknown or already filled
        // fails the test here, and the assertion leaves only this lambda.
        const auto given = [&] {
            filling = nullptr;
            const auto at = std::find_if(calls.begin(), calls.end(), [&](const Call& c) { return c.place == place; });
            ASSERT_NE(at, calls.end());
            // erase returns the position behind the removed place, so the filled calls go in
            // exactly there and keep their own order. An empty list just removes the place.
            calls.insert(calls.erase(at), filled.begin(), filled.end());
        };
        try {
            made();
        } catch (...) {
            // Calls made before the exception still take effect, and the place goes away; left in
            // the queue, it would block every call behind it. The bad-expiry case below relies on
            // this: the cookie before the bad line still reaches the browser.
            given();
            throw;
        }
        given();
    }

    // Carries out the next call, unless it is a place not yet filled.
    bool RunOne() {
        if (calls.empty() || calls.front().place != 0) return false;
        // The function is copied and its entry removed before it runs, because an answer can queue
        // further calls or fill a place, and both change the deque.
        const auto run = calls.front().run;
        calls.pop_front();
        run();
        return true;
    }
    // Carries out the calls up to the first place not yet filled.
    void Run() {
        while (RunOne()) {
        }
    }
    Names CookieNames() const {
        Names names;
        for (const auto& c : cookies) names.push_back(c.Name);
        return names;
    }

    std::vector<TWebBrowserCookie> cookies;
    std::vector<TWebBrowserOriginStorage> storage;
    std::set<std::string> refuse;
    // ListCookies takes no callback, so its answer goes through this function, which the fixture
    // sets in its constructor. It must be set before a listing runs.
    std::function<void(const std::vector<TWebBrowserCookie>&)> listed;

private:
    // Either an ordinary call, with place 0 and a function to run, or a kept place, with a number
    // above 0 and no function.
    struct Call {
        unsigned place = 0;
        std::function<void()> run;
    };
    void Enqueue(std::function<void()> run) {
        if (filling != nullptr) {
            filling->push_back({0, std::move(run)});
        } else {
            calls.push_back({0, std::move(run)});
        }
    }

    std::deque<Call> calls;
    // Points to the local list in FillPlace while its callback runs and is null otherwise; Enqueue
    // looks at it to choose where a call goes.
    std::vector<Call>* filling = nullptr;
    unsigned places = 0;
};

class Log : public IActivityLog {
public:
    void AppendLine(const std::string& line) override { lines.push_back(line); }
    Names lines;
};

// The work goes at once, as if the worker were done before the main loop
// looked again.
void RunAtOnce(const std::function<void()>& work, const std::function<void(std::exception_ptr)>& done) {
    // Stays null when the work succeeds, which is how done can tell success from failure.
    std::exception_ptr error;
    try {
        work();
    } catch (...) {
        error = std::current_exception();
    }
    // Called outside the try block, so an exception from done itself reaches the caller and is not
    // mistaken for a failure of the work.
    done(error);
}

class FileActions : public testing::Test {
protected:
    // Passes the browser's cookie listing on to the actions, together with the file and format
    // that Save uses. The lambda reads actions when it is called, so the object is complete by
    // then.
    FileActions() {
        browser.listed = [this](const std::vector<TWebBrowserCookie>& cookies) {
            actions.CookiesListed(cookies, cookieFile, format);
        };
    }

    void Save() { actions.Save(cookieFile, format); }
    void Load() { actions.Load(cookieFile, format); }
    void Delete() { actions.Delete(cookieFile); }

    // Writes the file directly, past the queue of actions, to set up what a test finds on disk.
    void WriteCookies(const Names& names) {
        std::vector<TWebBrowserCookie> cookies;
        for (const auto& name : names) cookies.push_back(Cookie(name));
        WriteCookieFile(cookieFile, cookies, format);
    }
    // The names in the cookie file; nothing when there is none.
    std::optional<Names> FileCookies() const {
        if (!NameTaken(cookieFile)) return std::nullopt;
        Names names;
        const std::string bytes = ReadFileContents(cookieFile);
        const auto lines = DecodeCookieFileLines(bytes);
        for (size_t i = 1; i < lines.size(); ++i) names.emplace_back(SplitCookieLine(lines[i])[2]);
        return names;
    }

    // The order of these members matters: the paths are built from dir, setup points to browser
    // and log, and actions is built from setup. Destruction runs the other way, so actions goes
    // before the objects it points to.
    TempDir dir;
    std::string cookieFile = dir.File("kessarvine.cfg");
    std::string storageFile = dir.File("kessarvine-storage.json");
    TFormatSettings format = MakeCookieFormatSettings();
    OrderedBrowser browser;
    Log log;
    Names reports;
    // How file work runs: at once, unless a test holds it.
    TRunAway runAway = &RunAtOnce;
    // The runner lambda looks up runAway at each call instead of copying it, so a test can switch
    // to held work although actions already exists.
    TCookieFileActions::Setup setup{&browser, &log, [this](const std::string& m) { reports.push_back(m); },
                                    [this](std::function<void()> work, std::function<void(std::exception_ptr)> done) {
                                        runAway(std::move(work), std::move(done));
                                    },
                                    [] { return NowUTC(); }};
    TCookieFileActions actions{setup};
};

// File work that waits until the test lets it run, as work on another
// thread would take its time.
class HeldWork {
public:
    // The returned function keeps a pointer to this object, so it must not be called once the
    // HeldWork is gone.
    TRunAway Runner() {
        return [this](std::function<void()> work, std::function<void(std::exception_ptr)> done) {
            jobs_.push_back({std::move(work), std::move(done)});
        };
    }
    size_t Held() const { return jobs_.size(); }
    // Runs the oldest job's work, then its end.
    void RunOne() {
        // The job is taken out of the queue before it runs, because its end may start the next
        // action, which adds a new job to the same deque.
        auto [work, done] = std::move(jobs_.front());
        jobs_.pop_front();
        RunAtOnce(work, done);
    }

private:
    std::deque<std::pair<std::function<void()>, std::function<void(std::exception_ptr)>>> jobs_;
};

// The files take the clicks' effects in the order clicked, whatever the
// browser answers meanwhile.
TEST_F(FileActions, TheFilesFollowTheOrderOfTheClicks) {
    // The first three steps are clicks, PageSetsB queues a cookie as a page would, and
    // BrowserAnswers runs the waiting calls.
    enum class Step { Save, Load, Delete, PageSetsB, BrowserAnswers };
    struct Case {
        const char* what;
        Names fileBefore;  // empty: no file
        std::vector<Step> steps;
        std::optional<Names> fileAfter;
        Names browserAfter;
    };
    using enum Step;
    // In the third case, for example, the browser starts with "a", the Delete clears it, the page
    // adds "b" behind that, and the Save lists what is left, so file and browser both end with
    // just "b". In the Load then Save case, "old" from the file joins "a" before the listing, and
    // the file gets both.
    const Case cases[] = {
        {"Save, Save, Delete, the answers after the Delete",
         {"old"},
         {Save, Save, Delete, BrowserAnswers},
         std::nullopt,
         {}},
        {"Save, its answers, Save, Delete, the answers",
         {"old"},
         {Save, BrowserAnswers, Save, Delete, BrowserAnswers},
         std::nullopt,
         {}},
        {"Delete, then Save: what the browser holds after the Delete",
         {"old"},
         {Delete, PageSetsB, Save, BrowserAnswers},
         Names{"b"},
         {"b"}},
        {"Save, then Load: what that Save wrote", {"old"}, {Save, Load, BrowserAnswers}, Names{"a"}, {"a"}},
        {"Load, then Save: what the Load added too",
         {"old"},
         {Load, Save, BrowserAnswers},
         Names{"a", "old"},
         {"a", "old"}},
        {"Load, then Delete", {"old"}, {Load, Delete, BrowserAnswers}, std::nullopt, {}},
        {"Delete, then Load", {"old"}, {Delete, Load, BrowserAnswers}, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        DeleteSavedFiles(cookieFile);
        if (!c.fileBefore.empty()) WriteCookies(c.fileBefore);
        // Set directly instead of through AddCookie, so the starting state is there before the
        // first step and leaves nothing in the queue.
        browser.cookies = {Cookie("a")};
        for (const Step step : c.steps) {
            switch (step) {
                case Save:
                    // The using enum above makes a bare Save mean the enumerator here, so the
                    // fixture's methods need this-> to be reached.
                    this->Save();
                    break;
                case Load:
                    this->Load();
                    break;
                case Delete:
                    this->Delete();
                    break;
                case PageSetsB:
                    // Goes through the queue, so the cookie arrives after the calls of earlier
                    // clicks and before those of later ones.
                    browser.AddCookie(Cookie("b"));
                    break;
                case BrowserAnswers:
                    browser.Run();
                    break;
            }
        }
        EXPECT_TRUE(actions.Idle()) << c.what;
        EXPECT_EQ(FileCookies(), c.fileAfter) << c.what;
        EXPECT_EQ(browser.CookieNames(), c.browserAfter) << c.what;
        // The reports are not cleared between cases, so one unexpected report also fails the cases
        // after it; the first failure names the culprit.
        EXPECT_EQ(reports, Names{}) << c.what;
    }
}

// A Save's answers arrive one at a time: nothing is written, and no later
// action's file work starts, before the last of them.
TEST_F(FileActions, ASaveWaitsForBothAnswersAndHoldsTheActionsBehindIt) {
    WriteCookies({"old"});
    browser.cookies = {Cookie("a")};
    browser.storage = {kA};
    Save();
    Delete();
    EXPECT_FALSE(actions.Idle());
    // The first call answers with the cookies alone, and the file must still hold "old".
    ASSERT_TRUE(browser.RunOne());
    EXPECT_EQ(FileCookies(), Names{"old"}) << "written before the site storage came";
    // The second answer completes the Save. File work runs at once in this test, so the waiting
    // Delete is carried out within the same call and both files are gone when it returns.
    ASSERT_TRUE(browser.RunOne());
    EXPECT_EQ(FileCookies(), std::nullopt);
    EXPECT_FALSE(NameTaken(storageFile));
    // The files no longer show that the Save wrote anything, so the log line is the evidence that
    // it did its work before the Delete.
    EXPECT_EQ(log.lines, Names{"Site storage saved (1 origins)"});
}

// What Load tells of the files it reads, and what reaches the browser.
TEST_F(FileActions, LoadTellsWhatItFoundInBothFiles) {
    // An empty optional means that the file does not exist, which differs from an empty file. The
    // last four fields are what the log, the reports and the browser must hold afterwards; origins
    // is a count.
    struct Case {
        const char* what;
        std::optional<std::string> cookieBytes;
        std::optional<std::string> storageBytes;
        std::set<std::string> refused;
        Names lines;
        Names reports;
        Names cookies;
        size_t origins;
    };
    const std::string oneCookie = EncodeCookieFile({Cookie("a")}, format);
    const std::string storage = EncodeSiteStorage({kA});
    // Cookies are loaded before site storage, and a failure in the cookie file stops the storage
    // from loading as well. A damaged storage file or a refused origin, in contrast, leaves the
    // loaded cookies in place.
    const Case cases[] = {
        {"both files", oneCookie, storage, {}, {"Add 1 cookies", "Site storage loaded (1 origins)"}, {}, {"a"}, 1},
        {"no files", std::nullopt, std::nullopt, {}, {"Cookie-File not exists: " + cookieFile}, {}, {}, 0},
        {"only the storage file",
         std::nullopt,
         storage,
         {},
         {"Cookie-File not exists: " + cookieFile, "Site storage loaded (1 origins)"},
         {},
         {},
         1},
        {"a damaged storage file: the cookies still load",
         oneCookie,
         "{\"origins\": [{\"origin\": 7}]}",
         {},
         {"Add 1 cookies"},
         {"The site storage file \"" + storageFile +
          "\" is damaged: origins[0].origin: is not a string. Nothing was loaded from it, and it was left as it is"},
         {"a"},
         0},
        {"an origin the browser could not write",
         oneCookie,
         storage,
         {"http://a.test"},
         {"Add 1 cookies", "Site storage loaded (0 origins)"},
         {"The site storage of these origins could not be loaded:\nhttp://a.test: VersionError"},
         {"a"},
         0},
        {"a cookie file that is not UTF-8: nothing loads",
         "\xFF\xFE",
         storage,
         {},
         {},
         {"No mapping for the Unicode character exists in the target multi-byte code page"},
         {},
         0},
        {"a bad expiry: the cookies before it, no storage",
         "\xEF\xBB\xBFh\r\n" + CookieToLine(Cookie("a"), format) + "\r\nd\tp\tn\tv\tsoon\ttrue\ttrue\ttrue\tsstlax\r\n",
         storage,
         {},
         {},
         {"'soon' is not a valid date and time"},
         {"a"},
         0},
    };
    for (const auto& c : cases) {
        DeleteSavedFiles(cookieFile);
        if (c.cookieBytes) WriteBytes(cookieFile, *c.cookieBytes);
        if (c.storageBytes) WriteBytes(storageFile, *c.storageBytes);
        // Browser, log and reports are shared by the cases and are emptied here, so that each case
        // sees only its own results.
        browser.cookies.clear();
        browser.storage.clear();
        browser.refuse = c.refused;
        log.lines.clear();
        reports.clear();
        Load();
        browser.Run();
        EXPECT_TRUE(actions.Idle()) << c.what;
        EXPECT_EQ(log.lines, c.lines) << c.what;
        EXPECT_EQ(reports, c.reports) << c.what;
        EXPECT_EQ(browser.CookieNames(), c.cookies) << c.what;
        EXPECT_EQ(browser.storage.size(), c.origins) << c.what;
        // Loading must leave the storage file byte for byte as it was, even when it is damaged, so
        // that nothing in it is lost.
        if (c.storageBytes) {
            EXPECT_EQ(ReadBytes(storageFile), *c.storageBytes) << c.what << ": the file changed";
        }
    }
}

// Clicks made while a file action's work is under way wait for it, one
// file action at a time; an action that ends after its owner went is
// dropped quietly.
TEST_F(FileActions, ClicksWhileFileWorkIsUnderWayWaitTheirTurn) {
    HeldWork held;
    runAway = held.Runner();
    WriteCookies({"old"});
    browser.cookies = {Cookie("a")};
    Save();
    // Both answers to the Save have now come, so its file work is handed over and held as the one
    // job.
    browser.Run();
    ASSERT_EQ(held.Held(), 1u);
    Delete();
    Load();
    browser.Run();
    EXPECT_EQ(held.Held(), 1u) << "a second file action started beside the first";
    // Runs the Save's work and then its end, which hands over the Delete's work. The count is
    // therefore 1 again, while the file still holds what the Save wrote.
    held.RunOne();
    EXPECT_EQ(FileCookies(), Names{"a"});
    ASSERT_EQ(held.Held(), 1u);
    held.RunOne();
    EXPECT_EQ(FileCookies(), std::nullopt);
    ASSERT_EQ(held.Held(), 1u);
    // The Load's turn comes after the Delete, so it finds no cookie file and logs that as the only
    // line.
    held.RunOne();
    browser.Run();
    EXPECT_EQ(log.lines, Names{"Cookie-File not exists: " + cookieFile});
    EXPECT_TRUE(actions.Idle());

    // A second set of actions shares the same browser, log and runner. It is destroyed while its
    // job is still held, so the job's end arrives with no owner left.
    auto gone = std::make_unique<TCookieFileActions>(setup);
    gone->Load(cookieFile, format);
    ASSERT_EQ(held.Held(), 1u);
    gone.reset();
    held.RunOne();
    // The cookie file is missing, so a Load whose owner still existed would have added a second
    // line here.
    EXPECT_EQ(log.lines.size(), 1u) << "an action of actions gone said something";
}

// A failed action is reported, and the actions after it go on.
TEST_F(FileActions, AFailedActionIsReportedAndTheNextGoesOn) {
    // These bytes are not UTF-8, so the Load fails. The Save clicked after it must still run and
    // replace the unreadable file with the browser's cookie.
    WriteBytes(cookieFile, "\xFF\xFE");
    Load();
    browser.cookies = {Cookie("a")};
    Save();
    browser.Run();
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_EQ(FileCookies(), Names{"a"});
    EXPECT_TRUE(actions.Idle());
}

}  // namespace
