// The browser readers against made databases: one table of rows per reader,
// each row a case the real browsers cannot easily be made to produce.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <thread>
#include <variant>

#include "TempDir.h"
#include "cli/browsers/BrowserCookies.h"
#include "cli/browsers/BrowserProfiles.h"
#include "cli/browsers/ChromiumCrypto.h"
#include "cli/browsers/Sites.h"
#include "cli/browsers/SqliteCopy.h"
#include "platform/runtime/DateTime.h"

namespace {

// An environment variable set for one test, put back after it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// The private copies go to TMPDIR: each test gets its own, to see that
// nothing is left in it.
class ScopedTmpDir {
public:
    // What is left in the folder, but for the test's own folders.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
            const std::string name = entry.path().filename().string();
            if (!name.starts_with("kessarvine-test-")) names.push_back(name);
        }
        return names;
    }

private:
    TempDir dir_;
    ScopedEnv tmpdir_{"TMPDIR", dir_.Path().string()};
};

class Database {
public:
    explicit Database(const std::string& path) {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("cannot make " + path);
    }
    ~Database() { sqlite3_close(db_); }
    void Exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string message = error;
            sqlite3_free(error);
            throw std::runtime_error(message + " in " + sql);
        }
    }
    // Runs sql with the values bound as blobs (NULL for nullopt) or integers.
    void Insert(const std::string& sql, const std::vector<std::variant<std::string, long long>>& values) {
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
        for (size_t i = 0; i < values.size(); ++i) {
            const int at = static_cast<int>(i + 1);
            if (const auto* text = std::get_if<std::string>(&values[i])) {
                sqlite3_bind_blob(statement, at, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_int64(statement, at, std::get<long long>(values[i]));
            }
        }
        EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE) << sqlite3_errmsg(db_);
        sqlite3_finalize(statement);
    }

private:
    sqlite3* db_ = nullptr;
};

long long UnixNow() { return static_cast<long long>(std::time(nullptr)); }

TBrowserImportOptions Options() {
    TBrowserImportOptions options;
    options.nowUtc = NowUTC();
    return options;
}

// A case of a reader's table: the row's name, and either the value that
// comes over or the start of the reason it is skipped for.
struct Expected {
    std::optional<std::string> value;
    std::string reason;
};

void CheckOutcome(const TBrowserImport& imported, const std::string& name, const Expected& expected) {
    const auto found =
        std::find_if(imported.cookies.begin(), imported.cookies.end(), [&](const auto& c) { return c.Name == name; });
    if (expected.value) {
        ASSERT_NE(found, imported.cookies.end()) << name << " was not taken";
        EXPECT_EQ(found->Value, *expected.value) << name;
        return;
    }
    EXPECT_EQ(found, imported.cookies.end()) << name << " was taken";
    const bool named = std::any_of(imported.skipped.begin(), imported.skipped.end(),
                                   [&](const auto& entry) { return entry.first.starts_with(expected.reason); });
    EXPECT_TRUE(named) << name << ": no skip reason starts with \"" << expected.reason << "\"";
}

// Chromium 24's table, with the columns the reader asks for.
void MakeChromiumDatabase(const std::string& path, const std::string& version) {
    Database db(path);
    db.Exec("CREATE TABLE meta(key LONGVARCHAR NOT NULL UNIQUE PRIMARY KEY, value LONGVARCHAR)");
    db.Exec("INSERT INTO meta VALUES ('version', '" + version + "')");
    db.Exec(
        "CREATE TABLE cookies(creation_utc INTEGER NOT NULL, host_key TEXT NOT NULL, top_frame_site_key TEXT "
        "NOT NULL, name TEXT NOT NULL, value TEXT NOT NULL, encrypted_value BLOB NOT NULL, path TEXT NOT NULL, "
        "expires_utc INTEGER NOT NULL, is_secure INTEGER NOT NULL, is_httponly INTEGER NOT NULL, "
        "is_persistent INTEGER NOT NULL, samesite INTEGER NOT NULL, has_cross_site_ancestor INTEGER NOT NULL)");
}

constexpr long long kWindowsEpochSeconds = 11644473600;

TEST(BrowserImport, ChromiumRowsTable) {
    const ScopedTmpDir tmp;
    // No Secret Service to ask: v11 then relies on the empty password.
    const ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kessarvine-test-bus");
    const TempDir profile;
    std::filesystem::create_directories(profile.Path() / "Network");
    const std::string database = profile.File("Network/Cookies");
    MakeChromiumDatabase(database, "24");
    const ChromiumKey peanuts = DeriveChromiumKey("peanuts");
    const ChromiumKey empty = DeriveChromiumKey("");
    const ChromiumKey stranger = DeriveChromiumKey("not the key store's password");
    const auto hashed = [](const std::string& host, const std::string& value) { return Sha256(host) + value; };
    struct Case {
        const char* name;
        std::string host;
        std::string plainColumn;
        std::string encrypted;
        std::string topFrameSite;
        long long crossSiteAncestor;
        long long persistent;
        Expected expected;
    };
    const std::string big(4096 - 6, 'x');  // with the name "exact4", 4,096 bytes
    const std::vector<Case> cases = {
        {"v10",
         ".example.com",
         "",
         "v10" + EncryptChromiumValue(hashed(".example.com", "a"), peanuts),
         "",
         0,
         1,
         {"a", ""}},
        {"v10empty",
         ".example.com",
         "",
         "v10" + EncryptChromiumValue(hashed(".example.com", "b"), empty),
         "",
         0,
         1,
         {"b", ""}},
        {"v11empty",
         "example.com",
         "",
         "v11" + EncryptChromiumValue(hashed("example.com", "c"), empty),
         "",
         0,
         1,
         {"c", ""}},
        {"v11stranger",
         "example.com",
         "",
         "v11" + EncryptChromiumValue(hashed("example.com", "d"), stranger),
         "",
         0,
         1,
         {std::nullopt, "v11 values: the Secret Service could not be asked"}},
        {"plaintext", "example.com", "", "stored as it is", "", 0, 1, {"stored as it is", ""}},
        {"plaincolumn", "example.com", "in the value column", "", "", 0, 1, {"in the value column", ""}},
        {"v12", "example.com", "", "v12SECRETBYTES", "", 0, 1, {std::nullopt, "v12 values"}},
        {"moved",
         "example.com",
         "",
         "v10" + EncryptChromiumValue(hashed("evil.example", "e"), peanuts),
         "",
         0,
         1,
         {std::nullopt, "values whose host hash does not match"}},
        {"latin1", "example.com", "caf\xE9", "", "", 0, 1, {std::nullopt, "a value that is not valid UTF-8"}},
        {"latin1cipher",
         "example.com",
         "",
         "v10" + EncryptChromiumValue(hashed("example.com", "caf\xE9"), peanuts),
         "",
         0,
         1,
         {std::nullopt, "a value that is not valid UTF-8"}},
        {"nohost", "", "1", "", "", 0, 1, {std::nullopt, "no host"}},
        {"exact4", "example.com", big, "", "", 0, 1, {big, ""}},
        {"over4096", "example.com", big + "xyz", "", "", 0, 1, {std::nullopt, "name and value over 4096 bytes"}},
        {"ownpartition", "login.example.com", "f", "", "https://example.com", 0, 1, {"f", ""}},
        {"ownaddress", "127.0.0.1", "g", "", "http://127.0.0.1", 0, 1, {"g", ""}},
        {"embedded", "widget.example.net", "h", "", "https://example.com", 0, 1, {std::nullopt, kPartitionedElsewhere}},
        {"aba", "example.com", "i", "", "https://example.com", 1, 1, {std::nullopt, kPartitionedElsewhere}},
        {"session", "example.com", "j", "", "", 0, 0, {std::nullopt, "session cookies"}},
    };
    {
        Database db(database);
        const long long expires = (UnixNow() + 86400 + kWindowsEpochSeconds) * 1000000;
        long long created = 1;
        for (const auto& c : cases) {
            db.Insert("INSERT INTO cookies VALUES (?, ?, ?, ?, ?, ?, '/', ?, 1, 0, ?, 1, ?)",
                      {created++, c.host, c.topFrameSite, std::string(c.name), c.plainColumn, c.encrypted, expires,
                       c.persistent, c.crossSiteAncestor});
        }
    }
    const TBrowserImport imported = ReadChromiumCookies(profile.Path().string(), "chromium", Options());
    for (const auto& c : cases) CheckOutcome(imported, c.name, c.expected);
    for (const auto& [reason, count] : imported.skipped) {
        EXPECT_EQ(reason.find("SECRET"), std::string::npos) << "a message shows a value's bytes: " << reason;
    }
    EXPECT_TRUE(tmp.Entries().empty()) << "a private copy was left behind";
}

TEST(BrowserImport, ChromiumMetaVersionThatIsNotANumber) {
    const ScopedTmpDir tmp;
    const TempDir profile;
    MakeChromiumDatabase(profile.File("Cookies"), "twenty");
    try {
        ReadChromiumCookies(profile.Path().string(), "chromium", Options());
        FAIL() << "read a database whose version is not a number";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("version \"twenty\" is not a number"), std::string::npos)
            << error.what();
    }
    EXPECT_TRUE(tmp.Entries().empty());
}

TEST(BrowserImport, FirefoxRowsTable) {
    const ScopedTmpDir tmp;
    const TempDir profile;
    {
        Database db(profile.File("cookies.sqlite"));
        db.Exec(
            "CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, originAttributes TEXT NOT NULL DEFAULT '', "
            "name TEXT, value TEXT, host TEXT, path TEXT, expiry INTEGER, isSecure INTEGER, isHttpOnly INTEGER, "
            "sameSite INTEGER)");
        db.Exec("PRAGMA user_version = 17");
    }
    struct Case {
        const char* name;
        std::string host;
        std::string value;
        std::string attributes;
        Expected expected;
    };
    const std::vector<Case> cases = {
        {"plain", ".example.com", "a", "", {"a", ""}},
        {"ownpartition", ".example.com", "b", "^partitionKey=%28https%2Cexample.com%29", {"b", ""}},
        {"ownsubdomain", "login.example.com", "c", "^partitionKey=%28https%2Cexample.com%29", {"c", ""}},
        {"ownport", "127.0.0.1", "d", "^partitionKey=%28http%2C127.0.0.1%2C8080%29", {"d", ""}},
        {"embedded",
         "widget.example.net",
         "e",
         "^partitionKey=%28https%2Cexample.com%29",
         {std::nullopt, kPartitionedElsewhere}},
        {"foreignancestor",
         "example.com",
         "f",
         "^partitionKey=%28https%2Cexample.com%2Cf%29",
         {std::nullopt, kPartitionedElsewhere}},
        {"latin1", "example.com", "caf\xE9", "", {std::nullopt, "a value that is not valid UTF-8"}},
        {"nohost", "", "g", "", {std::nullopt, "no host"}},
        {"container", "example.com", "h", "^userContextId=3", {std::nullopt, "other containers"}},
    };
    {
        Database db(profile.File("cookies.sqlite"));
        const long long expiry = (UnixNow() + 86400) * 1000;
        for (const auto& c : cases) {
            db.Insert(
                "INSERT INTO moz_cookies (name, value, host, path, expiry, isSecure, isHttpOnly, sameSite, "
                "originAttributes) VALUES (?, ?, ?, '/', ?, 0, 0, 0, ?)",
                {std::string(c.name), c.value, c.host, expiry, c.attributes});
        }
    }
    const TBrowserImport imported = ReadFirefoxCookies(profile.Path().string(), Options());
    for (const auto& c : cases) CheckOutcome(imported, c.name, c.expected);
    EXPECT_TRUE(tmp.Entries().empty()) << "a private copy was left behind";
}

// A copy taken while a transaction is under way sees some of its pages in
// the file; the rollback journal beside it takes them back out.
TEST(SqliteCopy, AHalfWrittenTransactionIsRolledBack) {
    const ScopedTmpDir tmp;
    const TempDir source;
    const std::string path = source.File("Cookies");
    Database writer(path);
    writer.Exec("PRAGMA journal_mode = DELETE");
    writer.Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, value TEXT)");
    writer.Exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
        "INSERT INTO t SELECT i, 'old' || printf('%0100d', i) FROM n");
    // A cache of a few pages makes SQLite write changed pages into the file
    // before the commit, as a browser's large transaction does.
    writer.Exec("PRAGMA cache_size = 2");
    writer.Exec("BEGIN");
    writer.Exec("UPDATE t SET value = 'new' || printf('%0100d', id)");
    ASSERT_TRUE(std::filesystem::exists(path + "-journal"));
    const SqliteCopy copy(path);
    EXPECT_EQ(copy.Scalar("SELECT count(*) FROM t WHERE value LIKE 'old%'"), "2000");
    writer.Exec("ROLLBACK");
    EXPECT_TRUE(tmp.Entries().empty());
}

TEST(SqliteCopy, EveryFailureRemovesThePrivateFolder) {
    struct Case {
        const char* what;
        std::function<void(const std::string& database)> make;
        const char* message;
    };
    const Case cases[] = {
        {"a FIFO as the log",
         [](const std::string& database) {
             Database(database).Exec("CREATE TABLE t (x)");
             ASSERT_EQ(::mkfifo((database + "-wal").c_str(), 0600), 0);
         },
         "-wal: not a regular file"},
        {"a FIFO as the journal",
         [](const std::string& database) {
             Database(database).Exec("CREATE TABLE t (x)");
             ASSERT_EQ(::mkfifo((database + "-journal").c_str(), 0600), 0);
         },
         "-journal: not a regular file"},
        {"not a database", [](const std::string& database) { WriteBytes(database, std::string(8192, 'x')); },
         "not a database SQLite can read"},
        {"a damaged page",
         [](const std::string& database) {
             {
                 Database db(database);
                 db.Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, value TEXT)");
                 db.Exec("CREATE INDEX v ON t (value)");
                 db.Exec(
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
                     "INSERT INTO t SELECT i, printf('%0200d', i) FROM n");
             }
             std::string bytes = ReadBytes(database);
             // Page 3 onwards hold the rows and the index: overwrite one.
             for (size_t i = 4096 * 3 + 100; i < 4096 * 3 + 400; ++i) bytes[i] = '\x7f';
             WriteBytes(database, bytes);
         },
         "damaged"},
        {"a folder in the database's place",
         [](const std::string& database) { std::filesystem::create_directory(database); }, "not a regular file"},
    };
    for (const auto& c : cases) {
        const ScopedTmpDir tmp;
        const TempDir source;
        c.make(source.File("Cookies"));
        try {
            const SqliteCopy copy(source.File("Cookies"));
            ADD_FAILURE() << c.what << ": read";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << c.what << ": " << error.what();
        }
        EXPECT_TRUE(tmp.Entries().empty()) << c.what << ": a private copy was left behind";
    }
}

TEST(BrowserImport, DomainsTakeWhatTheBrowserSendsToTheSite) {
    const std::vector<std::string> sites = {"example.com", ".Shop.ORG", "app.example.net"};
    const std::pair<const char*, bool> cases[] = {
        {"example.com", true},
        {".example.com", true},
        {"login.example.com", true},
        {"EXAMPLE.com", true},
        {"badexample.com", false},
        {"example.com.evil", false},
        {"com", false},
        {"shop.org", true},
        {".a.shop.org", true},
        // app.example.net gets its own, its subdomains' and its parents'
        // domain cookies, not a host-only cookie of the parent.
        {"app.example.net", true},
        {".app.example.net", true},
        {"x.app.example.net", true},
        {".example.net", true},
        {"example.net", false},
        {".other.example.net", false},
        {".net", false},
    };
    for (const auto& [domain, taken] : cases) EXPECT_EQ(InDomains(domain, sites), taken) << domain;
    EXPECT_TRUE(InDomains("anything.net", {}));
}

TEST(BrowserImport, SitesFollowThePublicSuffixList) {
    const std::tuple<const char*, bool, const char*> cases[] = {
        // host, public suffix, site
        {"com", true, "com"},
        {"co.uk", true, "co.uk"},
        {".CO.UK", true, "co.uk"},
        {"github.io", true, "github.io"},
        {"example.com", false, "example.com"},
        {"login.example.co.uk", false, "example.co.uk"},
        {"localhost", false, "localhost"},
        {"127.0.0.1", false, "127.0.0.1"},
        {"intranet", false, "intranet"},
    };
    for (const auto& [host, suffix, site] : cases) {
        EXPECT_EQ(IsPublicSuffix(host), suffix) << host;
        EXPECT_EQ(SiteOf(host), site) << host;
    }
}

TFirefoxProbe Probe(const std::vector<std::string>& present, const std::map<std::string, long long>& used) {
    return {[present](const std::string& p) { return std::find(present.begin(), present.end(), p) != present.end(); },
            [used](const std::string& p) { return used.count(p) > 0 ? used.at(p) : 0; }};
}

TEST(BrowserProfiles, FirefoxsDefault) {
    struct Case {
        const char* what;
        const char* ini;
        TFirefoxProbe probe;
        const char* expected;
    };
    const char* twoInstalls =
        "[Profile0]\nPath=a.esr\n[Profile1]\nPath=b.release\n"
        "[InstallAAAA]\nDefault=a.esr\n[InstallBBBB]\nDefault=b.release\n";
    const Case cases[] = {
        {"install wins",
         "[Profile0]\nName=a\nIsRelative=1\nPath=a.default\nDefault=1\n\n"
         "[Install4F96D1932A9F858E]\nDefault=b.release\nLocked=1\n",
         Probe({}, {}), "/ff/b.release"},
        {"marked default", "[Profile0]\nPath=a\nIsRelative=1\n[Profile1]\nPath=b\nIsRelative=1\nDefault=1\n",
         Probe({}, {}), "/ff/b"},
        {"absolute path", "[Profile0]\r\nPath=/elsewhere/p\r\nIsRelative=0\r\nDefault=1\r\n", Probe({}, {}),
         "/elsewhere/p"},
        {"first profile", "[General]\nStartWithLastProfile=1\n[Profile0]\nPath=only\n", Probe({}, {}), "/ff/only"},
        {"blanks around keys and values", "[ Profile0 ]\nPath = my profile \nDefault = 1\n", Probe({}, {}),
         "/ff/my profile"},
        {"none", "[General]\nVersion=2\n", Probe({}, {}), ""},
        {"the install present here", twoInstalls, Probe({"/ff/b.release"}, {{"/ff/a.esr", 9}}), "/ff/b.release"},
        {"none present: the last used", twoInstalls, Probe({}, {{"/ff/a.esr", 9}, {"/ff/b.release", 3}}), "/ff/a.esr"},
        {"both present: the last used", twoInstalls,
         Probe({"/ff/a.esr", "/ff/b.release"}, {{"/ff/a.esr", 3}, {"/ff/b.release", 9}}), "/ff/b.release"},
    };
    for (const auto& c : cases) EXPECT_EQ(FirefoxDefaultProfile("/ff", c.ini, c.probe), c.expected) << c.what;
}

TEST(BrowserProfiles, ChromiumsProfilesComeFromLocalState) {
    struct Case {
        const char* what;
        std::vector<std::string> folders;                    // under HOME/.config/chromium
        const char* localState;                              // nullptr: none
        std::vector<std::pair<std::string, bool>> expected;  // folder, the default
    };
    const Case cases[] = {
        {"only Profile 1",
         {"Profile 1"},
         R"({"profile":{"info_cache":{"Profile 1":{"name":"Work"}},"last_used":"Profile 1"}})",
         {{"Profile 1", true}}},
        {"an empty Default beside the last used",
         {"Default", "Profile 1"},
         R"({"profile":{"info_cache":{"Default":{},"Profile 1":{}},"last_used":"Profile 1"}})",
         {{"Profile 1", true}, {"Default", false}}},
        {"last used gone: Default",
         {"Default", "Profile 2"},
         R"({"profile":{"info_cache":{"Default":{},"Profile 2":{}},"last_used":"Profile 9"}})",
         {{"Default", true}, {"Profile 2", false}}},
        {"no Local State", {"Default"}, nullptr, {{"Default", true}}},
        {"a damaged Local State", {"Default"}, "{not json", {{"Default", true}}},
        {"a listed profile without its folder",
         {"Profile 3"},
         R"({"profile":{"info_cache":{"Profile 3":{},"Profile 4":{}}}})",
         {{"Profile 3", true}}},
    };
    for (const auto& c : cases) {
        const TempDir home;
        const std::string folder = home.File(".config/chromium");
        for (const auto& name : c.folders) std::filesystem::create_directories(folder + "/" + name);
        if (c.localState != nullptr) WriteBytes(folder + "/Local State", c.localState);
        std::vector<std::pair<std::string, bool>> found;
        for (const auto& p : FindProfiles({home.Path().string(), home.File(".config")})) {
            found.emplace_back(p.path.substr(folder.size() + 1), p.isDefault);
        }
        EXPECT_EQ(found, c.expected) << c.what;
    }
}

}  // namespace
