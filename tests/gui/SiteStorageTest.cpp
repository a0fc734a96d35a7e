// A site that keeps its login in page storage, not in a cookie: one origin in
// localStorage (as supabase-js does), another in IndexedDB (as Firebase Auth
// does). Each run of the program is a process of its own, as it is for a
// user: this process serves both origins while the runs sign in, save, load
// and delete.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include <glib.h>

#include "../unit/TempDir.h"
#include "LocalCookie.h"
#include "MainLoop.h"
#include "TestServer.h"
#include "WindowFixture.h"
#include "app/MainForm.h"
#include "cookies/CookieFile.h"
#include "cookies/CookieText.h"
#include "cookies/SiteStorageFile.h"
#include "platform/runtime/Files.h"
#include "platform/ui/Application.h"

namespace {

// Both pages say "signed in as NAME" only when the server accepts the token
// they kept; /signin first keeps a fresh one.
constexpr const char* kCheckToken = R"JS(
const SIGN_IN = location.pathname === '/signin';
async function show() {
  const token = await keptToken();
  let who = null;
  if (token) {
    const answer = await (await fetch('/whoami/' + token)).text();
    if (answer.startsWith('user:')) who = answer.slice(5);
  }
  document.title = who ? 'signed in as ' + who : 'signed out';
}
show().catch((error) => { document.title = 'error: ' + error; });
)JS";

std::string LocalStoragePage() {
    return std::string("<!DOCTYPE html><html><body><script>") + R"JS(
async function keptToken() {
  if (SIGN_IN) localStorage.setItem('sb-auth-token', JSON.stringify({access_token: 'tok-local'}));
  const kept = localStorage.getItem('sb-auth-token');
  return kept ? JSON.parse(kept).access_token : null;
}
)JS" + kCheckToken +
           "</script></body></html>";
}

// The user record carries a Date, which plain JSON cannot; the device key is
// a non-extractable CryptoKey, which nothing outside the browser can carry.
std::string IndexedDbPage() {
    return std::string("<!DOCTYPE html><html><body><script>") + R"JS(
const request = (r) => new Promise((resolve, reject) => { r.onsuccess = () => resolve(r.result); r.onerror = () => reject(r.error); });
async function keptToken() {
  const opening = indexedDB.open('firebaseLocalStorageDb', 1);
  opening.onupgradeneeded = () => {
    opening.result.createObjectStore('firebaseLocalStorage', {keyPath: 'fbase_key'});
    opening.result.createObjectStore('deviceKeys');
  };
  const db = await request(opening);
  try {
    if (SIGN_IN) {
      const key = await crypto.subtle.generateKey({name: 'HMAC', hash: 'SHA-256'}, false, ['sign']);
      const writing = db.transaction(['firebaseLocalStorage', 'deviceKeys'], 'readwrite');
      writing.objectStore('firebaseLocalStorage').put(
          {fbase_key: 'firebase:authUser', value: {stsTokenManager: {accessToken: 'tok-indexeddb'}}, since: new Date()});
      writing.objectStore('deviceKeys').put(key, 'device');
      await new Promise((resolve, reject) => { writing.oncomplete = resolve; writing.onabort = () => reject(writing.error); });
    }
    const user = await request(db.transaction('firebaseLocalStorage').objectStore('firebaseLocalStorage').get('firebase:authUser'));
    return user && user.since instanceof Date ? user.value.stsTokenManager.accessToken : null;
  } finally {
    db.close();
  }
}
)JS" + kCheckToken +
           "</script></body></html>";
}

constexpr const char* kStepVariable = "KESSARVINE_SITE_STORAGE_STEP";

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// One run of the program: a window whose cookie file is in the given folder.
class ProgramRun {
public:
    explicit ProgramRun(const std::string& cookieFile) {
        previous_ = SetErrorReport([this](const std::string& text) { reports.push_back(text); });
        form = std::make_unique<TForm1>();
        form->cookiesFilename = cookieFile;
        form->present();
        EXPECT_TRUE(RunUntil([&] { return form->get_mapped(); }, "the window to appear"));
    }
    ~ProgramRun() {
        form.reset();
        SetErrorReport(std::move(previous_));
    }
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    Lines Log() const { return LogOf(*form); }
    bool Logged(const std::string& line) const { return LoggedIn(*form, line); }
    // Navigates as the user does and waits for the new page to tell who it
    // sees (the title of the page before stays until the new one loads).
    std::string Visit(const std::string& url) {
        bool loaded = false;
        form->browser->OnNavigateComplete = [&](TObject*, const std::string& done) { loaded = loaded || done == url; };
        form->eURL.SetText(url);
        Click(form->btNavigate);
        std::string title;
        EXPECT_TRUE(RunUntil(
            [&] {
                title = form->browser->Title();
                return loaded && (title.starts_with("signed") || title.starts_with("error"));
            },
            "the page " + url + " to check its login"));
        form->browser->OnNavigateComplete = nullptr;
        return title;
    }

    std::unique_ptr<TForm1> form;
    Lines reports;

private:
    TErrorReport previous_;
};

// The steps each run takes, in a process of its own. Disabled, so that a run
// of the whole binary leaves it out; the test below asks for it by name.
TEST(SiteStorageRun, DISABLED_Step) {
    const std::string step = Env(kStepVariable);
    if (step.empty()) GTEST_SKIP() << "run by SiteStorage.ASignInKeptInPageStorageSurvivesARestartUntilDeleted";
    const std::string local = Env("KESSARVINE_LOCAL_ORIGIN");
    const std::string indexedDb = Env("KESSARVINE_INDEXEDDB_ORIGIN");
    ProgramRun run(Env("KESSARVINE_COOKIE_FILE"));
    if (step == "sign-in") {
        EXPECT_EQ(run.Visit(local + "/signin"), "signed in as alice");
        EXPECT_EQ(run.Visit(indexedDb + "/signin"), "signed in as bob");
        Click(run.form->btSaveCookies);
        ASSERT_TRUE(RunUntil([&] { return run.Log().back().starts_with("Site storage"); }, "the storage to be saved"));
        EXPECT_EQ(run.Log().back(), "Site storage saved (2 origins, 1 values skipped)");
    } else if (step == "load") {
        Click(run.form->btLoadCookies);
        // At once, as a user does: the page waits until the storage is back.
        EXPECT_EQ(run.Visit(local + "/app"), "signed in as alice");
        EXPECT_TRUE(run.Logged("Site storage loaded (2 origins)"));
        EXPECT_EQ(run.Visit(indexedDb + "/app"), "signed in as bob");
        Click(run.form->btDeleteCookies);
        EXPECT_EQ(run.Visit(local + "/app"), "signed out");
        EXPECT_EQ(run.Visit(indexedDb + "/app"), "signed out");
    } else if (step == "after-delete") {
        Click(run.form->btLoadCookies);
        EXPECT_EQ(run.Visit(local + "/app"), "signed out");
        EXPECT_EQ(run.Visit(indexedDb + "/app"), "signed out");
        for (const auto& line : run.Log()) EXPECT_FALSE(line.starts_with("Site storage")) << line;
    }
    EXPECT_EQ(run.reports, Lines{});
}

class SiteStorage : public testing::Test {
protected:
    SiteStorage() {
        for (TestServer* server : {&local, &indexedDb}) {
            const std::string page = server == &local ? LocalStoragePage() : IndexedDbPage();
            server->SetPage("/signin", page);
            server->SetPage("/app", page);
        }
        local.SetPage("/whoami/tok-local", "user:alice");
        indexedDb.SetPage("/whoami/tok-indexeddb", "user:bob");
    }

    // Runs the step in a new process while this one serves the pages.
    void RunStep(const std::string& step) {
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        const char* argv[] = {self.c_str(), "--gtest_filter=SiteStorageRun.DISABLED_Step",
                              "--gtest_also_run_disabled_tests", nullptr};
        char** env = g_get_environ();
        env = g_environ_setenv(env, kStepVariable, step.c_str(), TRUE);
        env = g_environ_setenv(env, "KESSARVINE_LOCAL_ORIGIN", Origin(local).c_str(), TRUE);
        env = g_environ_setenv(env, "KESSARVINE_INDEXEDDB_ORIGIN", Origin(indexedDb).c_str(), TRUE);
        env = g_environ_setenv(env, "KESSARVINE_COOKIE_FILE", cookieFile.c_str(), TRUE);
        GPid pid = 0;
        GError* error = nullptr;
        const bool spawned = g_spawn_async(nullptr, const_cast<char**>(argv), env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                           nullptr, &pid, &error);
        g_strfreev(env);
        ASSERT_TRUE(spawned) << (error != nullptr ? error->message : "");
        struct Exit {
            bool done = false;
            int status = 0;
        } exit;
        g_child_watch_add(
            pid,
            [](GPid child, gint status, gpointer data) {
                g_spawn_close_pid(child);
                *static_cast<Exit*>(data) = {true, status};
            },
            &exit);
        ASSERT_TRUE(RunUntil([&] { return exit.done; }, "the run '" + step + "' to end", std::chrono::seconds(120)));
        EXPECT_TRUE(g_spawn_check_wait_status(exit.status, nullptr)) << "the run '" << step << "' failed";
    }

    static std::string Origin(const TestServer& server) {
        const std::string url = server.Url("/");
        return url.substr(0, url.size() - 1);
    }

    TestServer local;
    TestServer indexedDb;
    TempDir dir;
    std::string cookieFile = dir.File("kessarvine.cfg");
    std::string storageFile = dir.File("kessarvine-storage.json");
};

TEST_F(SiteStorage, ASignInKeptInPageStorageSurvivesARestartUntilDeleted) {
    RunStep("sign-in");
    struct stat info {};
    ASSERT_EQ(::stat(storageFile.c_str(), &info), 0) << "no storage file";
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const auto saved = ReadSiteStorageFile(storageFile);
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->size(), 2u);
    EXPECT_EQ((*saved)[0].Origin, Origin(local));
    EXPECT_EQ((*saved)[1].Origin, Origin(indexedDb));

    RunStep("load");
    EXPECT_FALSE(PathExists(storageFile)) << "Delete Cookies left the storage file";
    RunStep("after-delete");
}

// Another program of ours saving into the folder holds its lock: the window
// goes on answering while Load Cookies waits to read the storage file, and a
// navigation made meanwhile waits until the storage is back.
TEST_F(SiteStorage, LoadCookiesWaitsForTheStorageFileWithoutHoldingUpTheWindow) {
    const std::string entry =
        R"({"origin":")" + Origin(local) +
        R"(","localStorage":[{"name":"sb-auth-token","value":"{\"access_token\":\"tok-local\"}"}]})";
    WriteSiteStorageFile(storageFile, {{Origin(local), entry}});
    ProgramRun run(cookieFile);
    const int folder = ::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(::flock(folder, LOCK_EX), 0);
    // Were the file read inside the click, the click would wait for the lock
    // for ever: the watchdog lets go of it after a while instead, and says so.
    std::mutex mutex;
    std::condition_variable answered;
    bool clicked = false;
    bool forced = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!answered.wait_for(lock, std::chrono::seconds(30), [&] { return clicked; })) {
            forced = true;
            ::flock(folder, LOCK_UN);
        }
    });

    Click(run.form->btLoadCookies);
    run.form->eURL.SetText(local.Url("/app"));
    Click(run.form->btNavigate);
    {
        const std::lock_guard lock(mutex);
        clicked = true;
    }
    answered.notify_one();
    watchdog.join();
    EXPECT_FALSE(forced) << "Load Cookies held up the window until the folder's lock was let go";
    EXPECT_EQ(run.Log().back(), "Navigate to " + local.Url("/app"));
    EXPECT_TRUE(local.Requests().empty());

    ::close(folder);
    std::string title;
    EXPECT_TRUE(RunUntil(
        [&] {
            title = run.form->browser->Title();
            return title.starts_with("signed") || title.starts_with("error");
        },
        "the page to check its login"));
    EXPECT_EQ(title, "signed in as alice");
    EXPECT_TRUE(run.Logged("Site storage loaded (1 origins)"));
    EXPECT_EQ(run.reports, Lines{});
}

TEST_F(SiteStorage, ADamagedFileIsReportedWhileTheCookiesStillLoad) {
    const std::string damaged =
        "{\"origins\": [\n  {\"origin\": \"" + Origin(local) + "\", \"localStorage\": [{\"name\": \"k\"}]}]}";
    ReplaceFileContents(storageFile, damaged);
    WriteCookieFile(cookieFile, {LocalCookie("sid", "kept", NowUTC() + 1)}, MakeCookieFormatSettings());
    ProgramRun run(cookieFile);
    Click(run.form->btLoadCookies);
    ASSERT_TRUE(RunUntil([&] { return !run.reports.empty(); }, "the damaged file to be reported"));
    EXPECT_EQ(run.Log(), Lines{"Add 1 cookies"});
    ASSERT_EQ(run.reports.size(), 1u);
    EXPECT_EQ(run.reports[0], "The site storage file \"" + storageFile +
                                  "\" is damaged: origins[0].localStorage[0]: has no \"value\". Nothing was loaded "
                                  "from it, and it was left as it is.");
    EXPECT_EQ(ReadFileContents(storageFile), damaged);
    EXPECT_EQ(run.Visit(Origin(local) + "/app"), "signed out");
    EXPECT_EQ(local.Requests().size(), 1u);
    run.form->eURL.SetText(local.Url("/echo"));
    Click(run.form->btNavigate);
    ASSERT_TRUE(RunUntil([&] { return !local.EchoedCookieHeaders().empty(); }, "the echo request"));
    EXPECT_EQ(local.EchoedCookieHeaders().back(), "sid=kept");
}

}  // namespace
