// The site storage file: the "origins" list of a storage state as
// Playwright writes it, kept beside the cookie file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "TempDir.h"
#include "cookies/SiteStorageFile.h"
#include "platform/runtime/Files.h"

namespace {

using Json = nlohmann::json;

// A storage state as playwright-core 1.66's storageState({indexedDB: true})
// writes it: a cookie, an origin with localStorage only, and one with an
// IndexedDB database holding a plain record and an encoded one (a Date).
constexpr const char* kPlaywrightState = R"({
  "cookies": [{"name": "sid", "value": "1", "domain": "127.0.0.1", "path": "/", "expires": -1,
               "httpOnly": false, "secure": false, "sameSite": "Lax"}],
  "origins": [
    {"origin": "http://127.0.0.1:8001", "localStorage": [{"name": "sb-auth-token", "value": "{\"access_token\":\"t1\"}"}]},
    {"origin": "https://app.example.com",
     "localStorage": [],
     "indexedDB": [{"name": "firebaseLocalStorageDb", "version": 1, "stores": [
       {"name": "firebaseLocalStorage", "autoIncrement": false, "keyPath": "fbase_key",
        "indexes": [{"name": "byUid", "keyPath": "uid", "multiEntry": false, "unique": true}],
        "records": [{"value": {"fbase_key": "user", "uid": "u1"}},
                    {"valueEncoded": ["o", "fbase_key", "when", "at", {"d": "2030-01-01T00:00:00.000Z"}]}]}]}]}
  ]
})";

std::string ReadBytes(const std::string& path) { return ReadFileContents(path); }

TEST(SiteStorageFile, ReadsPlaywrightsOriginsAndLeavesItsCookiesAlone) {
    const auto origins = DecodeSiteStorage(kPlaywrightState);
    ASSERT_EQ(origins.size(), 2u);
    EXPECT_EQ(origins[0].Origin, "http://127.0.0.1:8001");
    EXPECT_EQ(origins[1].Origin, "https://app.example.com");
    // The entries are compared as parsed JSON, so spacing and key order in State do not matter,
    // only its content. State is the text of the whole entry, its "origin" field included, which
    // is why it can be held against expected[0] and expected[1] as they stand.
    const Json expected = Json::parse(kPlaywrightState)["origins"];
    EXPECT_EQ(Json::parse(origins[0].State), expected[0]);
    EXPECT_EQ(Json::parse(origins[1].State), expected[1]);
}

TEST(SiteStorageFile, SavesBesideTheCookieFileForItsOwnerOnlyAndReadsBack) {
    TempDir dir;
    const std::string path = SiteStorageFilePath(dir.File("kessarvine.cfg"));
    EXPECT_EQ(path, dir.File("kessarvine-storage.json"));
    const auto origins = DecodeSiteStorage(kPlaywrightState);
    WriteSiteStorageFile(path, origins);

    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type from st_mode and leaves the permission bits: 0600 lets the
    // owner read and write and gives group and others nothing.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // What Playwright reads: an object whose "origins" are the entries.
    const Json written = Json::parse(ReadBytes(path));
    EXPECT_EQ(written["origins"], Json::parse(kPlaywrightState)["origins"]);
    EXPECT_EQ(ReadSiteStorageFile(path), origins);
    // The folder holds the one file and nothing else, so a write leaves no temporary file behind,
    // and a first write, which replaces nothing, leaves no previous generation.
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"kessarvine-storage.json"});
}

TEST(SiteStorageFile, NoFileIsNothingToLoad) {
    TempDir dir;
    // A missing file is told apart from a file with an empty list: the reader returns nullopt and
    // does not throw, so a caller can skip loading without treating it as a failure.
    EXPECT_EQ(ReadSiteStorageFile(dir.File("kessarvine-storage.json")), std::nullopt);
}

TEST(SiteStorageFile, ADamagedFileNamesThePlaceAndStaysAsItIs) {
    struct Case {
        std::string text;
        const char* place;
    };
    // A value nested 100,000 deep in a valid file of 200 KB: the parser's
    // recursion would overflow the stack.
    const std::string deepValue = R"({"origins": [{"origin": "http://a.test", "indexedDB": [{"name": "db", )"
                                  R"("version": 1, "stores": [{"name": "s", "records": [{"value": )" +
                                  std::string(100000, '[') + std::string(100000, ']') + "}]}]}]}]}";
    const Case cases[] = {
        {deepValue, "line 1, column 635: lists and objects nest deeper than 512 levels"},
        {"\xff\xfe\x80 not JSON", "at line 1, column 1"},
        {"{\"origins\": [\n  {\"origin\": \"http://a.test\",\n  \"localStorage\": [", "at line 3, column 20"},
        {"[]", "the file is not a JSON object"},
        {R"({"cookies": []})", "the file has no \"origins\" list"},
        {R"({"origins": {}})", "the file.origins: is not a list"},
        {R"({"origins": [{"localStorage": []}]})", "origins[0]: has no \"origin\""},
        {R"({"origins": [{"origin": "file:///home", "localStorage": []}]})",
         "origins[0].origin: \"file:///home\" is not an http or https origin"},
        {R"({"origins": [{"origin": "http://a.test/path", "localStorage": []}]})",
         "origins[0].origin: \"http://a.test/path\" is not an http or https origin"},
        {R"({"origins": [{"origin": "http://a.test", "localStorage": []},
                         {"origin": "http://b.test:81", "localStorage": [{"name": "k", "value": 5}]}]})",
         "origins[1].localStorage[0].value: is not a string"},
        {R"({"origins": [{"origin": "http://a.test", "indexedDB": [{"name": "db", "stores": []}]}]})",
         "origins[0].indexedDB[0]: has no \"version\""},
        {R"({"origins": [{"origin": "http://a.test", "indexedDB": [{"name": "db", "version": 1,
              "stores": [{"name": "s", "records": {}}]}]}]})",
         "origins[0].indexedDB[0].stores[0].records: is not a list"},
    };
    TempDir dir;
    const std::string path = dir.File("kessarvine-storage.json");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 100));
        ReplaceFileContents(path, c.text);
        try {
            ReadSiteStorageFile(path);
            // Recording the failure does not end the test, so the loop still checks that the file
            // was left alone and goes on to the other cases.
            ADD_FAILURE() << "a damaged file was read";
        } catch (const ESiteStorageError& error) {
            EXPECT_NE(error.Message.find("\"" + path + "\""), std::string::npos) << error.Message;
            EXPECT_NE(error.Message.find(c.place), std::string::npos) << error.Message;
        }
        EXPECT_EQ(ReadBytes(path), c.text);
    }
}

// A page's value nested as deep as the file allows, in an origin of a few
// hundred bytes: the file is about as large as what it holds (an indented
// file grows with the square of the depth), and reads back.
TEST(SiteStorageFile, IsWrittenCompactAndReadsBackWhateverTheDepth) {
    TempDir dir;
    const std::string path = dir.File("kessarvine-storage.json");
    // The file's own levels count too: nine are open round the value (file, origins, entry,
    // indexedDB, database, stores, store, records, record), so 500 more make 509, just inside the
    // limit of 512.
    const std::string deep = std::string(500, '[') + std::string(500, ']');
    const TWebBrowserOriginStorage origin{
        "http://a.test", R"({"origin":"http://a.test","indexedDB":[{"name":"db","version":1,"stores":[)"
                         R"({"name":"s","records":[{"key":1,"value":)" +
                             deep + "}]}]}]}"};
    const TWebBrowserOriginStorage other{"http://b.test",
                                         R"({"origin":"http://b.test","localStorage":[{"name":"t","value":"1"}]})"};
    WriteSiteStorageFile(path, {origin, other});
    const std::string text = ReadBytes(path);
    // The 100 bytes are room for the object and list round the two entries. Indenting would break
    // this at once: one space per level on 500 opening and 500 closing lines already adds about
    // 250,000 bytes.
    EXPECT_LT(text.size(), origin.State.size() + other.State.size() + 100);
    EXPECT_EQ(ReadSiteStorageFile(path), (std::vector<TWebBrowserOriginStorage>{origin, other}));
    // An origin to a line, for a reader of the file.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
}

// Load refuses a file over its limit: Save does not write one, and the
// earlier file stays.
TEST(SiteStorageFile, AFileLargerThanLoadReadsIsNotWritten) {
    TempDir dir;
    const std::string path = dir.File("kessarvine-storage.json");
    const TWebBrowserOriginStorage small{"http://a.test",
                                         R"({"origin":"http://a.test","localStorage":[{"name":"t","value":"1"}]})"};
    // The value alone is 3 << 20 = 3,145,728 characters, against the limit of 2 << 20 = 2,097,152
    // bytes passed below, so the entry is too large whatever the rest of the file adds.
    const TWebBrowserOriginStorage large{
        "http://a.test",
        R"({"origin":"http://a.test","localStorage":[{"name":"t","value":")" + std::string(3 << 20, 'v') + "\"}]}"};
    const std::string cookieFile = dir.File("kessarvine.cfg");
    ReplaceFileContents(cookieFile, "cookies before");
    WriteSiteStorageFile(path, {small});
    const std::string before = ReadBytes(path);
    try {
        // The cookie file goes in the same call as the storage file. The size has to be checked
        // before either is replaced, or a refusal would leave new cookies beside old site storage.
        WriteSiteStorageFile(path, {large}, {{cookieFile, "cookies after"}}, false, 2 << 20);
        ADD_FAILURE() << "a file larger than the limit was written";
    } catch (const ESiteStorageError& error) {
        EXPECT_EQ(error.Message, "The site storage file \"" + path +
                                     "\" was not written: it would be 3 MiB, more than the 2 MiB this program reads. "
                                     "It keeps what it held");
    }
    EXPECT_EQ(ReadBytes(path), before);
    EXPECT_EQ(ReadBytes(cookieFile), "cookies before") << "the file written with it stays as it was too";
}

TEST(SiteStorageFile, AnEntryForAnotherOriginIsRefused) {
    const TWebBrowserOriginStorage wrong{"http://a.test", R"({"origin": "http://b.test", "localStorage": []})"};
    EXPECT_THROW(CheckOriginStorage(wrong, "entry"), ESiteStorageError);
    // The same State passes once the Origin given with it matches, which shows that the mismatch
    // alone caused the refusal above.
    EXPECT_NO_THROW(CheckOriginStorage({"http://b.test", wrong.State}, "entry"));
}

TEST(SiteStorageFile, OnlyAnHttpSchemeHostAndPortIsAnOrigin) {
    struct Case {
        const char* origin;
        bool accepted;
    };
    // The scheme is matched in lower case, the host must not be empty, and a port, when its colon
    // is there, needs digits: 65535 is accepted, while an empty one, 8x and the six digits of
    // 123456 are not. An IPv6 address needs both brackets, with no zone name inside and no stray
    // text after them. User names, queries, fragments, spaces and line breaks are refused.
    const Case cases[] = {
        {"http://127.0.0.1:8001", true},
        {"https://app.example.com", true},
        {"http://localhost", true},
        {"https://[::1]:8443", true},
        {"http://[::ffff:127.0.0.1]", true},
        {"http://a.test:65535", true},
        {"ftp://a.test", false},
        {"HTTP://a.test", false},
        {"http://", false},
        {"http://:80", false},
        {"http://a.test:", false},
        {"http://a.test:123456", false},
        {"http://a.test:8x", false},
        {"http://user@a.test", false},
        {"http://a.test?q", false},
        {"http://a.test#f", false},
        {"http://a .test", false},
        {"http://a.test\n", false},
        {"http://[]", false},
        {"http://[::1", false},
        {"http://[fe80::1%eth0]", false},
        {"http://[::1]x", false},
        {"http://a]b", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin);
        // The state names the same origin as the entry, so a refusal cannot come from a mismatch.
        // dump() quotes and escapes the text: the case ending in a newline would otherwise put a
        // raw line break in a JSON string and be refused as bad JSON, not as a bad origin.
        const std::string state = R"({"origin": )" + Json(c.origin).dump() + R"(, "localStorage": []})";
        if (c.accepted) {
            EXPECT_NO_THROW(CheckOriginStorage({c.origin, state}, "entry"));
        } else {
            EXPECT_THROW(CheckOriginStorage({c.origin, state}, "entry"), ESiteStorageError);
        }
    }
}

TEST(SiteStorageFile, LogLinesCountOriginsAndSkippedValues) {
    struct Case {
        size_t origins, skipped;
        const char* saved;
        const char* loaded;
    };
    // The count of skipped values appears only when it is not zero, and the wording does not
    // change for a single origin.
    const Case cases[] = {
        {0, 0, "Site storage saved (0 origins)", "Site storage loaded (0 origins)"},
        {2, 0, "Site storage saved (2 origins)", "Site storage loaded (2 origins)"},
        {1, 3, "Site storage saved (1 origins, 3 values skipped)", "Site storage loaded (1 origins, 3 values skipped)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SiteStorageSavedLine(c.origins, c.skipped), c.saved);
        EXPECT_EQ(SiteStorageLoadedLine(c.origins, c.skipped), c.loaded);
    }
}

}  // namespace
