// What a Save writes from the browser's answers, and what a Delete removes:
// the cookie file and the site storage file beside it.
#include "cookies/SavedFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>

#include "../../bench/cookie_set.h"
#include "TempDir.h"
#include "cookies/CookieFile.h"
#include "cookies/CookieText.h"
#include "cookies/SiteStorageFile.h"
#include "platform/runtime/Files.h"

namespace {

const TWebBrowserOriginStorage kA{"http://a.test",
                                  R"({"origin":"http://a.test","localStorage":[{"name":"t","value":"1"}]})"};
const TWebBrowserOriginStorage kB{
    "https://b.test:8443",
    R"({"origin":"https://b.test:8443","localStorage":[],"indexedDB":[)"
    R"({"name":"auth","version":1,"stores":[{"name":"s","records":[{"key":1,"value":"x"}]}]}]})"};

// An entry as the file holds it once written.
TWebBrowserOriginStorage AsSaved(const TWebBrowserOriginStorage& entry) {
    return DecodeSiteStorage(EncodeSiteStorage({entry}))[0];
}

struct SavedFiles : ::testing::Test {
    TSaveOutcome Save(const TWebBrowserSiteStorage& storage, const std::vector<TWebBrowserCookie>& cookies = {},
                      size_t largest = kMaxReadBytes) {
        return WriteSaveFiles(cookieFile, cookies, MakeCookieFormatSettings(), storage, largest);
    }

    TempDir dir;
    std::string cookieFile = dir.File("kessarvine.cfg");
    std::string storageFile = dir.File("kessarvine-storage.json");
};

TEST_F(SavedFiles, ASaveWritesWhatTheBrowserAnsweredAndSaysSo) {
    const TSaveOutcome outcome = Save({{kA, kB}, 2, {}});
    EXPECT_EQ(outcome.savedLine, "Site storage saved (2 origins, 2 values skipped)");
    EXPECT_EQ(outcome.problem, "");
    EXPECT_EQ(ReadSiteStorageFile(storageFile), (std::vector<TWebBrowserOriginStorage>{AsSaved(kA), AsSaved(kB)}));
    EXPECT_FALSE(NameTaken(cookieFile)) << "no cookies, no cookie file";
}

TEST_F(SavedFiles, ASaveWithNothingReadKeepsTheEarlierFile) {
    WriteSiteStorageFile(storageFile, {kA});
    const std::string before = ReadFileContents(storageFile);
    const TSaveOutcome outcome = Save({});
    EXPECT_EQ(outcome.savedLine, "");
    EXPECT_EQ(ReadFileContents(storageFile), before);
}

// A read cut short (a page process that stopped answering, a time limit)
// loses nothing that was saved before: the file keeps its entry for every
// origin that could not be read, and the problem names each.
TEST_F(SavedFiles, AnOriginThatCouldNotBeReadKeepsWhatTheFileHeldForIt) {
    const TWebBrowserOriginStorage kANow{"http://a.test",
                                         R"({"origin":"http://a.test","localStorage":[{"name":"t","value":"2"}]})"};
    const TWebBrowserOriginStorage kC{"http://c.test", R"({"origin":"http://c.test","localStorage":[]})"};
    // A page's value nested past what the file takes: that origin fails
    // alone, and the file keeps what it held for it.
    const TWebBrowserOriginStorage kCDeep{
        "http://c.test", R"({"origin":"http://c.test","indexedDB":[{"name":"db","version":1,"stores":[)"
                         R"({"name":"s","records":[{"key":1,"value":)" +
                             std::string(10000, '[') + std::string(10000, ']') + "}]}]}]}"};
    // An entry that claims another origin than the one read.
    const TWebBrowserOriginStorage kCClaimingA{"http://c.test", kA.State};
    struct Case {
        const char* what;
        std::vector<TWebBrowserOriginStorage> earlier;
        TWebBrowserSiteStorage answer;
        std::vector<TWebBrowserOriginStorage> file;
        std::string line;
        // Failures the answer did not bring: found in what it read.
        std::vector<TWebBrowserOriginFailure> found = {};
    };
    const Case cases[] = {
        {"one read, one kept",
         {kA, kB},
         {{kC}, 0, {{"http://a.test", "it did not answer within 30 s"}}},
         {AsSaved(kC), AsSaved(kA)},
         "Site storage saved (2 origins)"},
        {"nothing read: the file as it was",
         {kA, kB},
         {{}, 0, {{"http://a.test", "the browser's page process ended"}}},
         {AsSaved(kA), AsSaved(kB)},
         ""},
        {"failed, never saved before",
         {kB},
         {{kANow}, 0, {{"http://c.test", "the browser's page process ended"}}},
         {AsSaved(kANow)},
         "Site storage saved (1 origins)"},
        {"one origin's value too deep",
         {kA, kC},
         {{kANow, kCDeep}, 0, {}},
         {AsSaved(kANow), AsSaved(kC)},
         "Site storage saved (2 origins)",
         {{"http://c.test",
           "what it holds cannot be kept: line 1, column 620: lists and objects nest deeper than 512 levels"}}},
        {"an entry of another origin",
         {kA, kC},
         {{kANow, kCClaimingA}, 0, {}},
         {AsSaved(kANow), AsSaved(kC)},
         "Site storage saved (2 origins)",
         {{"http://c.test", "what it holds cannot be kept: http://c.test.origin: is not http://c.test"}}},
    };
    for (const auto& c : cases) {
        WriteSiteStorageFile(storageFile, c.earlier);
        const TSaveOutcome outcome = Save(c.answer);
        auto failures = c.answer.Failures;
        failures.insert(failures.end(), c.found.begin(), c.found.end());
        ASSERT_FALSE(failures.empty()) << c.what;
        EXPECT_EQ(outcome.problem,
                  OriginFailuresMessage("read; the storage file keeps what it held for them", failures))
            << c.what;
        EXPECT_EQ(ReadSiteStorageFile(storageFile), c.file) << c.what;
        EXPECT_EQ(outcome.savedLine, c.line) << c.what;
    }
}

// When the storage file cannot be written as it should be, it stays as it
// was, and the cookies are saved all the same; with no cookies to save, the
// failure is the save's.
TEST_F(SavedFiles, AStorageFileThatCannotBeWrittenLeavesItAsItWasAndSavesTheCookies) {
    const auto cookies = MakeBenchmarkCookies(3);
    struct Case {
        const char* what;
        std::string earlier;
        TWebBrowserSiteStorage answer;
        size_t largest;
        std::vector<std::string> problem;
    };
    const Case cases[] = {
        {"an earlier file that is damaged, read for an origin that failed",
         "{\"origins\": 7}",
         {{kB}, 0, {{"http://a.test", "the browser's page process ended"}}},
         kMaxReadBytes,
         {"is damaged", "http://a.test: the browser's page process ended"}},
        {"a file larger than reading takes",
         "{\"origins\": []}",
         {{kA, kB}, 0, {}},
         100,
         {"was not written", "The cookies were saved; the site storage file keeps what an earlier save wrote"}},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(storageFile);
        WriteBytes(storageFile, c.earlier);
        DeleteFileIfExists(cookieFile);
        const TSaveOutcome outcome = Save(c.answer, cookies, c.largest);
        for (const auto& part : c.problem) {
            EXPECT_NE(outcome.problem.find(part), std::string::npos) << c.what << ": " << outcome.problem;
        }
        EXPECT_EQ(ReadBytes(storageFile), c.earlier) << c.what;
        EXPECT_EQ(ReadBytes(cookieFile), EncodeCookieFile(cookies, MakeCookieFormatSettings())) << c.what;
        EXPECT_EQ(outcome.savedLine, "") << c.what;
    }
    EXPECT_THROW(Save({{kA, kB}, 0, {}}, {}, 100), ESiteStorageError);
    EXPECT_EQ(ReadBytes(storageFile), "{\"origins\": []}");

    // A folder where the storage file should be: the cookies are saved.
    std::filesystem::remove(storageFile);
    std::filesystem::create_directory(storageFile);
    DeleteFileIfExists(cookieFile);
    const TSaveOutcome outcome = Save({{kA}, 0, {}}, cookies);
    EXPECT_EQ(outcome.problem, "Cannot create file \"" + storageFile +
                                   "\". Is a directory.\nThe cookies were saved; the site storage file keeps what an "
                                   "earlier save wrote");
    EXPECT_EQ(ReadBytes(cookieFile), EncodeCookieFile(cookies, MakeCookieFormatSettings()));
    EXPECT_TRUE(std::filesystem::is_directory(storageFile));
    // And where the cookie file should be: nothing is saved.
    std::filesystem::remove(cookieFile);
    std::filesystem::create_directory(cookieFile);
    std::filesystem::remove(storageFile);
    EXPECT_THROW(Save({{kA}, 0, {}}, cookies), EFCreateError);
    EXPECT_FALSE(NameTaken(storageFile));
}

// One Save of the window, as a program of its own: both files hold the
// save's mark.
[[noreturn]] void SaveAsAProgram(const std::string& cookieFile, const std::string& mark, unsigned seed, int start) {
    try {
        char go = 0;
        if (::read(start, &go, 1) != 1) ::_exit(2);
        std::vector<TWebBrowserCookie> cookies = MakeBenchmarkCookies(50);
        cookies[0].Value = mark;
        std::mt19937 random(seed);
        ::usleep(std::uniform_int_distribution<useconds_t>(0, 3000)(random));
        const std::string origin = "http://a.test";
        WriteSaveFiles(
            cookieFile, cookies, MakeCookieFormatSettings(),
            {{{origin, R"({"origin":"http://a.test","localStorage":[{"name":"t","value":")" + mark + "\"}]}"}}, 0, {}});
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", mark.c_str(), error.what());
        ::_exit(1);
    }
    ::_exit(0);
}

// Two copies of the program saving into one folder at once: whichever ends
// last, the cookie file and the storage file come from the same save.
TEST_F(SavedFiles, TwoProgramsSavingAtOnceLeaveBothFilesFromOneSave) {
    int mixed = 0;
    for (int round = 0; round < 50; ++round) {
        int start[2];
        ASSERT_EQ(::pipe(start), 0);
        std::vector<pid_t> children;
        for (const char* mark : {"first", "second"}) {
            const pid_t child = ::fork();
            if (child == 0) {
                ::close(start[1]);
                SaveAsAProgram(cookieFile, mark,
                               static_cast<unsigned>(round) * 2 + static_cast<unsigned>(children.size()), start[0]);
            }
            children.push_back(child);
        }
        ::close(start[0]);
        ASSERT_EQ(::write(start[1], "gg", 2), 2);
        ::close(start[1]);
        for (const pid_t child : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
        }
        const std::string cookies = ReadFileContents(cookieFile);
        const std::string storage = ReadFileContents(storageFile);
        const bool cookiesFirst = cookies.find("\tfirst\t") != std::string::npos;
        const bool storageFirst = storage.find("\"first\"") != std::string::npos;
        if (cookiesFirst != storageFirst) ++mixed;
    }
    EXPECT_EQ(mixed, 0) << "rounds of 50 that left one file from each save";
}

// Each Save keeps the files it replaces as their previous generation; a Save
// of the same again keeps the generation before it; Delete Cookies removes
// them all.
TEST_F(SavedFiles, ASaveKeepsWhatItReplacesUntilDelete) {
    const std::string previousCookies = PreviousGenerationPath(cookieFile);
    const std::string previousStorage = PreviousGenerationPath(storageFile);
    const auto save = [&](const std::string& value, const TWebBrowserOriginStorage& origin) {
        std::vector<TWebBrowserCookie> cookies = MakeBenchmarkCookies(20);
        cookies[0].Value = value;
        Save({{origin}, 0, {}}, cookies);
        return std::pair{ReadFileContents(cookieFile), ReadFileContents(storageFile)};
    };
    const auto first = save("first", kA);
    EXPECT_FALSE(NameTaken(previousCookies));
    EXPECT_FALSE(NameTaken(previousStorage));
    const auto second = save("second", kB);
    EXPECT_EQ(ReadFileContents(previousCookies), first.first);
    EXPECT_EQ(ReadFileContents(previousStorage), first.second);
    EXPECT_EQ(save("second", kB), second);
    EXPECT_EQ(ReadFileContents(previousCookies), first.first) << "the same again pushed out the generation before";
    EXPECT_EQ(ReadFileContents(previousStorage), first.second);
    struct stat info {};
    ASSERT_EQ(::stat(previousCookies.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    DeleteSavedFiles(cookieFile);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{});
}

}  // namespace
