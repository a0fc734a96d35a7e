// Save, Load and Delete Cookies with the site storage file beside the
// cookie file, against a browser that answers when the test says so.
#include <gtest/gtest.h>

#include "TempDir.h"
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

class FakeBrowser : public ISiteStorage {
public:
    void ReadSiteStorage(Answer answer) override { pending = std::move(answer); }
    // Reads at once, as if the worker were done before the call's turn came.
    void RestoreSiteStorage(TWebBrowserReadOrigins read, Answer answer) override {
        if (beforeRead) beforeRead();
        restored = read();
        pending = std::move(answer);
    }
    void ClearSiteStorage() override { ++clears; }

    Answer pending;
    std::function<void()> beforeRead;
    std::vector<TWebBrowserOriginStorage> restored;
    int clears = 0;
};

struct SiteStorageOperations : ::testing::Test {
    TempDir dir;
    std::string cookieFile = dir.File("kessarvine.cfg");
    std::string storageFile = dir.File("kessarvine-storage.json");
    FakeBrowser browser;
    std::vector<std::string> log;
    TAppendLine append = [this](const std::string& line) { log.push_back(line); };
};

TEST_F(SiteStorageOperations, SaveWritesWhatTheBrowserAnsweredAndLogsIt) {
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
    struct Case {
        const char* what;
        std::vector<TWebBrowserOriginStorage> earlier;
        TWebBrowserSiteStorage answer;
        std::vector<TWebBrowserOriginStorage> file;
        std::vector<std::string> log;
    };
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
    };
    for (const auto& c : cases) {
        log.clear();
        WriteSiteStorageFile(storageFile, c.earlier);
        SaveSiteStorage(cookieFile, browser, append);
        try {
            browser.pending(c.answer);
            ADD_FAILURE() << c.what << ": a failed origin went unreported";
        } catch (const Exception& error) {
            for (const auto& failure : c.answer.Failures) {
                EXPECT_NE(error.Message.find(failure.Origin + ": " + failure.Reason), std::string::npos)
                    << c.what << ": " << error.Message;
            }
        }
        EXPECT_EQ(ReadSiteStorageFile(storageFile), c.file) << c.what;
        EXPECT_EQ(log, c.log) << c.what;
    }
}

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
    browser.beforeRead = [this] { DeleteFileIfExists(storageFile); };
    LoadSiteStorage(cookieFile, browser, append);
    EXPECT_TRUE(browser.restored.empty());
    ASSERT_TRUE(browser.pending);
    browser.pending({});
    EXPECT_TRUE(log.empty()) << log.front();
}

TEST_F(SiteStorageOperations, ADamagedFileReachesNoBrowserAndStays) {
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
    EXPECT_EQ(log, std::vector<std::string>{"Site storage loaded (1 origins)"});
}

TEST_F(SiteStorageOperations, DeleteClearsTheBrowserAndRemovesTheFile) {
    WriteSiteStorageFile(storageFile, {kA});
    DeleteSiteStorage(cookieFile, browser);
    EXPECT_EQ(browser.clears, 1);
    EXPECT_FALSE(PathExists(storageFile));
    DeleteSiteStorage(cookieFile, browser);
    EXPECT_EQ(browser.clears, 2);
}

}  // namespace
