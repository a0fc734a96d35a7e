// Save, Load and Delete Cookies with the site storage file beside the
// cookie file, against a browser that answers when the test says so.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>

#include "../../bench/cookie_set.h"
#include "TempDir.h"
#include "cookies/CookieFile.h"
#include "cookies/CookieOperations.h"
#include "cookies/CookieText.h"
#include "cookies/SiteStorageFile.h"
#include "cookies/SiteStorageOperations.h"
#include "platform/runtime/Files.h"

namespace {

const TWebBrowserOriginStorage kA{"http://a.test",
                                  R"({"origin":"http://a.test","localStorage":[{"name":"t","value":"1"}]})"};
const TWebBrowserOriginStorage kB{
    "https://b.test:8443",
    R"({"origin":"https://b.test:8443","localStorage":[],"indexedDB":[)"
    R"({"name":"auth","version":1,"stores":[{"name":"s","records":[{"key":1,"value":"x"}]}]}]})"};

// Plays the browser for one call at a time: a read or restore request stores its callback in
// pending and returns, and the test delivers the answer by calling it. The callback runs inside
// that call, so an exception it throws reaches the test's own try block. A new request replaces
// the stored callback, and an empty pending means that no request got as far as storing one.
class FakeBrowser : public ISiteStorage {
public:
    void ReadSiteStorage(Answer answer) override { pending = std::move(answer); }
    // Reads at once, as if the worker were done before the call's turn came.
    void RestoreSiteStorage(TWebBrowserReadOrigins read, Answer answer) override {
        if (beforeRead) beforeRead();
        // An exception from read leaves through here before pending is set, so a failed read
        // leaves no answer to deliver.
        restored = read();
        pending = std::move(answer);
    }
    void ClearSiteStorage() override { ++clears; }

    Answer pending;
    std::function<void()> beforeRead;
    std::vector<TWebBrowserOriginStorage> restored;
    int clears = 0;
};

// Members are built in the order they stand, so dir has to come before the two paths made from it.
struct SiteStorageOperations : ::testing::Test {
    TempDir dir;
    std::string cookieFile = dir.File("kessarvine.cfg");
    std::string storageFile = dir.File("kessarvine-storage.json");
    FakeBrowser browser;
    std::vector<std::string> log;
    TAppendLine append = [this](const std::string& line) { log.push_back(line); };
};

TEST_F(SiteStorageOperations, SaveWritesWhatTheBrowserAnsweredAndLogsIt) {
    // Save has two halves: this call only asks the browser, and the file and the log line come
    // when pending is called. The 2 in the answer is the count of skipped values and goes into the
    // line unchanged.
    SaveSiteStorage(cookieFile, browser, append);
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(PathExists(storageFile)) << "written before the browser answered";
    browser.pending({{kA, kB}, 2, {}});
    EXPECT_EQ(log, std::vector<std::string>{"Site storage saved (2 origins, 2 values skipped)"});
    EXPECT_EQ(ReadSiteStorageFile(storageFile), (std::vector<TWebBrowserOriginStorage>{
                                                    {kA.Origin, DecodeSiteStorage(EncodeSiteStorage({kA}))[0].State},
                                                    {kB.Origin, DecodeSiteStorage(EncodeSiteStorage({kB}))[0].State}}));
}

TEST_F(SiteStorageOperations, ASaveWithNothingReadKeepsTheEarlierFile) {
    WriteSiteStorageFile(storageFile, {kA});
    const std::string before = ReadFileContents(storageFile);
    SaveSiteStorage(cookieFile, browser, append);
    browser.pending({});
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(ReadFileContents(storageFile), before);
}

// An entry as the file holds it once written.
TWebBrowserOriginStorage AsSaved(const TWebBrowserOriginStorage& entry) {
    return DecodeSiteStorage(EncodeSiteStorage({entry}))[0];
}

// A read cut short (a page process that stopped answering, a time limit)
// loses nothing that was saved before: the file keeps its entry for every
// origin that could not be read, and the report names each.
TEST_F(SiteStorageOperations, AnOriginThatCouldNotBeReadKeepsWhatTheFileHeldForIt) {
    const TWebBrowserOriginStorage kANow{"http://a.test",
                                         R"({"origin":"http://a.test","localStorage":[{"name":"t","value":"2"}]})"};
    const TWebBrowserOriginStorage kC{"http://c.test", R"({"origin":"http://c.test","localStorage":[]})"};
    // A page's value nested past what the file takes: that origin fails
    // alone, and the file keeps what it held for it.
    const TWebBrowserOriginStorage kCDeep{
        "http://c.test", R"({"origin":"http://c.test","indexedDB":[{"name":"db","version":1,"stores":[)"
                         R"({"name":"s","records":[{"key":1,"value":)" +
                             std::string(10000, '[') + std::string(10000, ']') + "}]}]}]}"};
    struct Case {
        const char* what;
        std::vector<TWebBrowserOriginStorage> earlier;
        TWebBrowserSiteStorage answer;
        std::vector<TWebBrowserOriginStorage> file;
        std::vector<std::string> log;
        // Failures the answer did not bring: found in what it read.
        std::vector<TWebBrowserOriginFailure> found = {};
    };
    // The new file holds the entries read, then the old entry of the origin that failed. In the
    // first case kC was read and kA failed, so kA follows kC, and kB, which the answer does not
    // mention, is dropped. With nothing read the file keeps both and no line is logged. In the
    // last case seven levels are open after the 114 characters before the value; the 506th bracket
    // is level 513, at column 114 + 506 = 620 of the entry's own text.
    const Case cases[] = {
        {"one read, one kept",
         {kA, kB},
         {{kC}, 0, {{"http://a.test", "it did not answer within 30 s"}}},
         {AsSaved(kC), AsSaved(kA)},
         {"Site storage saved (2 origins)"}},
        {"nothing read: the file as it was",
         {kA, kB},
         {{}, 0, {{"http://a.test", "the browser's page process ended"}}},
         {AsSaved(kA), AsSaved(kB)},
         {}},
        {"failed, never saved before",
         {kB},
         {{kANow}, 0, {{"http://c.test", "the browser's page process ended"}}},
         {AsSaved(kANow)},
         {"Site storage saved (1 origins)"}},
        {"one origin's value too deep",
         {kA, kC},
         {{kANow, kCDeep}, 0, {}},
         {AsSaved(kANow), AsSaved(kC)},
         {"Site storage saved (2 origins)"},
         {{"http://c.test",
           "what it holds cannot be kept: line 1, column 620: lists and objects nest deeper than 512 levels"}}},
    };
    for (const auto& c : cases) {
        log.clear();
        WriteSiteStorageFile(storageFile, c.earlier);
        SaveSiteStorage(cookieFile, browser, append);
        try {
            // The failures arrive as an exception out of this call, after the file is written and
            // the line logged; that is why both are checked below the catch.
            browser.pending(c.answer);
            ADD_FAILURE() << c.what << ": a failed origin went unreported";
        } catch (const Exception& error) {
            auto failures = c.answer.Failures;
            failures.insert(failures.end(), c.found.begin(), c.found.end());
            for (const auto& failure : failures) {
                EXPECT_NE(error.Message.find(failure.Origin + ": " + failure.Reason), std::string::npos)
                    << c.what << ": " << error.Message;
            }
        }
        EXPECT_EQ(ReadSiteStorageFile(storageFile), c.file) << c.what;
        EXPECT_EQ(log, c.log) << c.what;
    }
}

// Keeping the failed origin's entry means reading the earlier file, which cannot be done here as
// its "origins" is a number. Writing kB alone would destroy whatever the file holds, so nothing is
// written or logged, and the one message carries both the damage and the browser's reason.
TEST_F(SiteStorageOperations, AnOriginThatCouldNotBeReadLeavesADamagedFileAsItWas) {
    ReplaceFileContents(storageFile, "{\"origins\": 7}");
    SaveSiteStorage(cookieFile, browser, append);
    try {
        browser.pending({{kB}, 0, {{"http://a.test", "the browser's page process ended"}}});
        ADD_FAILURE() << "a failed origin went unreported";
    } catch (const Exception& error) {
        EXPECT_NE(error.Message.find("is damaged"), std::string::npos) << error.Message;
        EXPECT_NE(error.Message.find("http://a.test: the browser's page process ended"), std::string::npos)
            << error.Message;
    }
    EXPECT_EQ(ReadFileContents(storageFile), "{\"origins\": 7}");
    EXPECT_TRUE(log.empty());
}

TEST_F(SiteStorageOperations, LoadRestoresTheFileAndLogsTheAnswer) {
    WriteSiteStorageFile(storageFile, {kA, kB});
    LoadSiteStorage(cookieFile, browser, append);
    ASSERT_EQ(browser.restored.size(), 2u);
    EXPECT_EQ(browser.restored[1].Origin, "https://b.test:8443");
    browser.pending({{kA, kB}, 0, {}});
    EXPECT_EQ(log, std::vector<std::string>{"Site storage loaded (2 origins)"});
}

TEST_F(SiteStorageOperations, LoadWithoutAFileSaysNothing) {
    LoadSiteStorage(cookieFile, browser, append);
    EXPECT_FALSE(browser.pending);
    EXPECT_TRUE(log.empty());
}

TEST_F(SiteStorageOperations, AFileGoneBeforeItIsReadSaysNothing) {
    WriteSiteStorageFile(storageFile, {kA});
    // The file is there when Load is called and gone when read runs. By then the request has been
    // made, so it goes on with an empty list, and the browser's empty answer must not log a line
    // about 0 origins.
    browser.beforeRead = [this] { DeleteFileIfExists(storageFile); };
    LoadSiteStorage(cookieFile, browser, append);
    EXPECT_TRUE(browser.restored.empty());
    ASSERT_TRUE(browser.pending);
    browser.pending({});
    EXPECT_TRUE(log.empty()) << log.front();
}

TEST_F(SiteStorageOperations, ADamagedFileReachesNoBrowserAndStays) {
    // This is valid JSON with a number where the origin's text belongs, so it is the check of the
    // entries that refuses it. The exception comes out of Load itself, and no callback is stored.
    ReplaceFileContents(storageFile, "{\"origins\": [{\"origin\": 7}]}");
    EXPECT_THROW(LoadSiteStorage(cookieFile, browser, append), ESiteStorageError);
    EXPECT_FALSE(browser.pending);
    EXPECT_EQ(ReadFileContents(storageFile), "{\"origins\": [{\"origin\": 7}]}");
}

TEST_F(SiteStorageOperations, OriginsThatCouldNotBeWrittenAreReportedAfterTheLine) {
    WriteSiteStorageFile(storageFile, {kA, kB});
    LoadSiteStorage(cookieFile, browser, append);
    try {
        browser.pending({{kA}, 0, {{"https://b.test:8443", "VersionError"}}});
        ADD_FAILURE() << "a failed origin went unreported";
    } catch (const Exception& error) {
        EXPECT_NE(error.Message.find("https://b.test:8443: VersionError"), std::string::npos) << error.Message;
    }
    // The line counts what the browser took, 1, and not the 2 entries in the file. It is logged
    // before the exception is thrown, so a partial load still shows what came in.
    EXPECT_EQ(log, std::vector<std::string>{"Site storage loaded (1 origins)"});
}

TEST_F(SiteStorageOperations, DeleteClearsTheBrowserAndRemovesTheFile) {
    WriteSiteStorageFile(storageFile, {kA});
    DeleteSiteStorage(cookieFile, browser);
    EXPECT_EQ(browser.clears, 1);
    EXPECT_FALSE(PathExists(storageFile));
    // A second delete finds no file and does not fail, and the browser is cleared all the same, as
    // it can hold site storage that was never saved.
    DeleteSiteStorage(cookieFile, browser);
    EXPECT_EQ(browser.clears, 2);
}

class NoLog : public IActivityLog {
public:
    void AppendLine(const std::string&) override {}
};

// One Save of the window, as a program of its own: the cookie file when the
// cookies come, the storage file (and the cookie file again) when the
// storage comes, a moment later. Both files hold the save's mark.
[[noreturn]] void SaveAsAProgram(const std::string& cookieFile, const std::string& mark, unsigned seed, int start) {
    try {
        char go = 0;
        // Blocks until the parent writes a byte, which holds both children at the same starting
        // point. If the parent closes the pipe without writing, read returns 0 and the child ends
        // with status 2.
        if (::read(start, &go, 1) != 1) ::_exit(2);
        std::vector<TWebBrowserCookie> cookies = MakeBenchmarkCookies(50);
        cookies[0].Value = mark;
        NoLog log;
        // Kept so that SaveSiteStorage can write the cookie file again beside the storage file.
        // Without that, the other program could save between the two halves and leave its cookies
        // next to this storage.
        std::string written = SaveReportedCookies(cookies, cookieFile, MakeCookieFormatSettings(), log);
        std::mt19937 random(seed);
        ::usleep(std::uniform_int_distribution<useconds_t>(0, 3000)(random));
        FakeBrowser browser;
        SaveSiteStorage(
            cookieFile, browser, [](const std::string&) {}, std::move(written));
        const std::string origin = "http://a.test";
        browser.pending(
            {{{origin, R"({"origin":"http://a.test","localStorage":[{"name":"t","value":")" + mark + "\"}]}"}}, 0, {}});
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", mark.c_str(), error.what());
        ::_exit(1);
    }
    ::_exit(0);
}

// Two copies of the program saving into one folder at once: whichever ends
// last, the cookie file and the storage file come from the same save.
TEST_F(SiteStorageOperations, TwoProgramsSavingAtOnceLeaveBothFilesFromOneSave) {
    int mixed = 0;
    for (int round = 0; round < 50; ++round) {
        int start[2];
        ASSERT_EQ(::pipe(start), 0);
        std::vector<pid_t> children;
        for (const char* mark : {"first", "second"}) {
            const pid_t child = ::fork();
            if (child == 0) {
                ::close(start[1]);
                // children.size() is 0 in the first child and 1 in the second, so no two share a
                // seed: round 3 gives 6 and 7. The delays vary over the rounds, yet each run of
                // the test draws the same ones.
                SaveAsAProgram(cookieFile, mark,
                               static_cast<unsigned>(round) * 2 + static_cast<unsigned>(children.size()), start[0]);
            }
            children.push_back(child);
        }
        ::close(start[0]);
        // One byte for each child, written only after both exist, so neither gets a head start
        // from being forked first.
        ASSERT_EQ(::write(start[1], "gg", 2), 2);
        ::close(start[1]);
        for (const pid_t child : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            // The exit status has meaning only when WIFEXITED holds, so a child killed by a signal
            // fails here too. Without this check a child that saved nothing could leave two
            // matching files and pass.
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
        }
        const std::string cookies = ReadFileContents(cookieFile);
        const std::string storage = ReadFileContents(storageFile);
        // The tabs separate the fields round a cookie's value and the quotes below are those of a
        // JSON string, so each search finds the whole mark. If one file has "first" and the other
        // does not, the two came from different programs and the round counts as mixed.
        const bool cookiesFirst = cookies.find("\tfirst\t") != std::string::npos;
        const bool storageFirst = storage.find("\"first\"") != std::string::npos;
        if (cookiesFirst != storageFirst) ++mixed;
    }
    EXPECT_EQ(mixed, 0) << "rounds of 50 that left one file from each save";
}

class NoStore : public ICookieStore {
public:
    void AddCookie(TWebBrowserCookie) override {}
    void DeleteAllCookies() override {}
};

// Each Save keeps the files it replaces as their previous generation; a Save
// of the same again keeps the generation before it; Delete Cookies removes
// them all.
TEST_F(SiteStorageOperations, ASaveKeepsWhatItReplacesUntilDelete) {
    const std::string previousCookies = PreviousGenerationPath(cookieFile);
    const std::string previousStorage = PreviousGenerationPath(storageFile);
    // Runs both halves of a Save and returns the contents of the two files, so a later check can
    // hold a previous generation against exactly what was replaced.
    const auto save = [&](const std::string& value, const TWebBrowserOriginStorage& origin) {
        std::vector<TWebBrowserCookie> cookies = MakeBenchmarkCookies(20);
        cookies[0].Value = value;
        NoLog quiet;
        std::string written = SaveReportedCookies(cookies, cookieFile, MakeCookieFormatSettings(), quiet);
        SaveSiteStorage(cookieFile, browser, append, std::move(written));
        browser.pending({{origin}, 0, {}});
        return std::pair{ReadFileContents(cookieFile), ReadFileContents(storageFile)};
    };
    const auto first = save("first", kA);
    EXPECT_FALSE(NameTaken(previousCookies));
    EXPECT_FALSE(NameTaken(previousStorage));
    const auto second = save("second", kB);
    EXPECT_EQ(ReadFileContents(previousCookies), first.first);
    EXPECT_EQ(ReadFileContents(previousStorage), first.second);
    // Nothing changed, so nothing may move: copying the current files to the previous generation
    // would make both hold "second" and lose "first".
    EXPECT_EQ(save("second", kB), second);
    EXPECT_EQ(ReadFileContents(previousCookies), first.first) << "the same again pushed out the generation before";
    EXPECT_EQ(ReadFileContents(previousStorage), first.second);
    struct stat info {};
    ASSERT_EQ(::stat(previousCookies.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    NoStore store;
    DeleteCookiesEverywhere(cookieFile, store);
    DeleteSiteStorage(cookieFile, browser);
    // An empty folder covers the two files, their previous generations and any other file a save
    // may have left.
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{});
}

}  // namespace
