// End to end with the real engine, under a display (xvfb-run), as a user
// meets it: Load Cookies (3,000) and at once a navigation to the site, until
// its first request; and Save Cookies once a page has loaded, until the file
// holds every cookie (and the page's site storage is saved beside it). Each
// against the engine's own text cookie persistence doing the same job in the
// same run, with the longest main-loop stall seen during each. Then Load, Save and Delete of 3,000 cookies and 50
// origins' site storage, each to its end, with the longest main-loop stall of each: once as they are, once with another
// process holding the folder's lock for 5 s from the click on. Prints figures and ratios.
#include <fcntl.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <libsoup/soup.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/MainForm.h"
#include "app/MainFormTestAccess.h"
#include "cookie_set.h"
#include "cookies/CookieFile.h"
#include "cookies/CookieText.h"
#include "cookies/SiteStorageFile.h"
#include "main_loop_timing.h"
#include "platform/runtime/Files.h"
#include "platform/ui/Application.h"
#include "platform/ui/SoftwareGraphics.h"

namespace {

constexpr int kCookies = 3000;
constexpr int kRounds = 5;

std::vector<TWebBrowserCookie> PersistentCookies() {
    auto cookies = MakeBenchmarkCookies(kCookies);
    // Whole seconds from a day ahead on, so that none has expired by the load.
    const TDateTime tomorrow = std::floor(NowUTC() * 86400.0) / 86400.0 + 1;
    for (size_t i = 0; i < cookies.size(); ++i) {
        auto& c = cookies[i];
        c.Session = false;
        c.Secure = false;  // stored by both sides alike over plain HTTP
        c.Expires = tomorrow + static_cast<double>(i % 400);
    }
    return cookies;
}

struct Figures {
    double loadNavigateMs;  // Load clicked -> the first request that carries the site's cookies
    double saveMs;          // Save clicked, a page loaded -> the file holds every cookie
    // What that save cannot go below: the engine listing the same cookies,
    // and the saved file's bytes written and synced.
    double floorListMs;     // the engine's list of the store the save lists, in the same run
    double floorStorageMs;  // the browser reading the page's site storage, as the save does
    double freshListMs;     // the same cookies listed by a fresh session of their own
    double floorWriteMs;
    double loadStallMs;
    double saveStallMs;
    int siteCookiesSent;  // in that first request
};

constexpr int kSiteCookies = 50;

// A local site that counts the cookies its first request brought.
class EchoSite {
public:
    EchoSite() : server_(soup_server_new(nullptr, nullptr)) {
        soup_server_add_handler(
            server_, nullptr,
            [](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self) {
                auto* site = static_cast<EchoSite*>(self);
                const char* header =
                    soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Cookie");
                std::string text = header != nullptr ? header : "";
                if (site->firstCount_ < 0) {
                    site->firstCount_ =
                        text.empty() ? 0 : 1 + static_cast<int>(std::count(text.begin(), text.end(), ';'));
                    site->firstAt_ = Clock::now();
                }
                soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
                soup_server_message_set_response(msg, "text/html", SOUP_MEMORY_STATIC, "<html>ok</html>", 15);
            },
            this, nullptr);
        soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr);
        GSList* uris = soup_server_get_uris(server_);
        url_ = "http://127.0.0.1:" + std::to_string(g_uri_get_port(static_cast<GUri*>(uris->data))) + "/";
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }
    ~EchoSite() {
        soup_server_disconnect(server_);
        g_object_unref(server_);
    }
    const std::string& Url() const { return url_; }
    bool Asked() const { return firstCount_ >= 0; }
    int FirstCount() const { return firstCount_; }
    Clock::time_point FirstAt() const { return firstAt_; }

private:
    SoupServer* server_;
    std::string url_;
    int firstCount_ = -1;
    Clock::time_point firstAt_;
};

// The cookies of a saved profile, the site's own last.
std::vector<TWebBrowserCookie> ProfileWithSite() {
    auto cookies = PersistentCookies();
    for (size_t i = cookies.size() - kSiteCookies; i < cookies.size(); ++i) {
        cookies[i].Domain = "127.0.0.1";
        cookies[i].Path = "/";
        cookies[i].Secure = false;
    }
    return cookies;
}

SoupCookie* ToSoupCookie(const TWebBrowserCookie& c) {
    SoupCookie* soup = soup_cookie_new(c.Name.c_str(), c.Value.c_str(), c.Domain.c_str(), c.Path.c_str(), -1);
    GDateTime* expires = g_date_time_new_from_unix_utc(static_cast<gint64>((c.Expires - UnixDateDelta) * 86400.0));
    soup_cookie_set_expires(soup, expires);
    g_date_time_unref(expires);
    soup_cookie_set_http_only(soup, c.HTTPOnly);
    soup_cookie_set_secure(soup, c.Secure);
    return soup;
}

// The engine asked for all of the cookies the manager's store holds.
double TimeEngineList(WebKitCookieManager* manager) {
    // The main loop wakes as often as during the timed save.
    StallMonitor sameWakeUps;
    bool done = false;
    const auto start = Clock::now();
    webkit_cookie_manager_get_all_cookies(
        manager, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer flag) {
            GList* list = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
            g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
            *static_cast<bool*>(flag) = true;
        },
        &done);
    RunUntil([&] { return done; }, "the engine's cookie list");
    return Ms(Clock::now() - start);
}

// The page view inside a control's widget.
WebKitWebView* ViewIn(GtkWidget* widget) {
    if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
        if (WebKitWebView* view = ViewIn(child)) return view;
    }
    return nullptr;
}

// The engine asked for all of its cookies in a store that holds these (one
// ephemeral session, filled in one call): what a save costs once a page has
// loaded.
double MeasureEngineList(const std::vector<TWebBrowserCookie>& held) {
    WebKitNetworkSession* session = webkit_network_session_new_ephemeral();
    WebKitCookieManager* manager = webkit_network_session_get_cookie_manager(session);
    GtkWidget* view =
        GTK_WIDGET(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, nullptr)));
    GList* cookies = nullptr;
    for (const auto& c : held) cookies = g_list_prepend(cookies, ToSoupCookie(c));
    bool done = false;
    webkit_cookie_manager_replace_cookies(
        manager, cookies, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer flag) {
            webkit_cookie_manager_replace_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
            *static_cast<bool*>(flag) = true;
        },
        &done);
    g_list_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
    RunUntil([&] { return done; }, "the engine to take the cookies");
    const double ms = TimeEngineList(manager);
    g_object_unref(view);
    // The session stays, as above.
    return ms;
}

double MeasureEngineList(int count) {
    std::vector<TWebBrowserCookie> cookies(static_cast<size_t>(count));
    const double tomorrow = NowUTC() + 1;
    for (int i = 0; i < count; ++i) {
        auto& c = cookies[static_cast<size_t>(i)];
        c.Name = "c" + std::to_string(i);
        c.Value = "x";
        c.Domain = "site" + std::to_string(i % 300) + ".example.com";
        c.Path = "/";
        c.Expires = tomorrow;
    }
    return MeasureEngineList(cookies);
}

// The bytes written to a new file and synced, as a save must at the least.
double MeasureWriteAndSync(const std::string& path, const std::string& bytes) {
    const auto start = Clock::now();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    for (size_t written = 0; written < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    ::fsync(fd);
    ::close(fd);
    return Ms(Clock::now() - start);
}

void Settle() {
    const auto settled = Clock::now() + std::chrono::seconds(1);
    RunUntil([&] { return Clock::now() > settled; }, "the window to settle");
}

// What a user does: start, press Load Cookies and at once go to the site;
// later, with pages open, press Save Cookies.
Figures MeasureKessarvine(const std::string& folder) {
    Figures f{};
    TForm1 form;
    form.cookiesFilename = folder + "/kessarvine.cfg";
    WriteCookieFile(form.cookiesFilename, ProfileWithSite(), MakeCookieFormatSettings());
    form.present();
    RunUntil([&] { return form.get_mapped(); }, "the window");
    // The window and its engine finish starting, which is not the load's doing.
    Settle();
    EchoSite site;
    {
        StallMonitor stalls;
        const auto start = Clock::now();
        g_signal_emit_by_name(form.btLoadCookies.Button().gobj(), "clicked");
        form.eURL.SetText(site.Url());
        g_signal_emit_by_name(form.btNavigate.Button().gobj(), "clicked");
        RunUntil([&] { return site.Asked(); }, "the site's first request");
        f.loadNavigateMs = Ms(site.FirstAt() - start);
        f.loadStallMs = stalls.LongestMs();
        f.siteCookiesSent = site.FirstCount();
    }
    // The page finishes loading before the save.
    bool loaded = false;
    form.browser->OnNavigateComplete = [&](TObject*, const std::string&) { loaded = true; };
    RunUntil([&] { return loaded; }, "the page");
    WebKitCookieManager* ourStore = webkit_network_session_get_cookie_manager(
        webkit_web_view_get_network_session(ViewIn(form.browser->Widget().gobj())));
    const double before = TimeEngineList(ourStore);
    // The save reads the page's site storage too: the browser's read alone,
    // as the save makes it (every origin read), before the save and after.
    const auto timeStorageRead = [&] {
        form.browser->ForgetWhatSiteStorageHeld();
        bool read = false;
        const auto start = Clock::now();
        form.browser->GetSiteStorage([&](const TWebBrowserSiteStorage&) { read = true; });
        RunUntil([&] { return read; }, "the site storage read");
        return Ms(Clock::now() - start);
    };
    const double storageBefore = timeStorageRead();
    form.browser->ForgetWhatSiteStorageHeld();
    std::filesystem::remove(form.cookiesFilename);
    int answers = 0;
    form.browser->OnGetCookies = [&](TObject* sender, const std::vector<TWebBrowserCookie>& c) {
        form.BrowserGetCookies(sender, c);
        ++answers;
    };
    {
        StallMonitor stalls;
        const auto start = Clock::now();
        g_signal_emit_by_name(form.btSaveCookies.Button().gobj(), "clicked");
        RunUntil([&] { return answers == 1 && TForm1TestAccess::FileActionsDone(form); }, "the save");
        f.saveMs = Ms(Clock::now() - start);
        f.saveStallMs = stalls.LongestMs();
    }
    const std::string saved = ReadFileContents(form.cookiesFilename);
    if (DecodeCookieFileLines(saved).size() != kCookies + 1) {
        std::fprintf(stderr, "the saved file lacks cookies\n");
    }
    // Listed once before the save and once after it; the quicker one is the
    // floor, so that the save gains nothing from going first or second.
    f.floorListMs = std::min(before, TimeEngineList(ourStore));
    f.floorStorageMs = std::min(storageBefore, timeStorageRead());
    f.freshListMs = MeasureEngineList(ProfileWithSite());
    f.floorWriteMs = MeasureWriteAndSync(form.cookiesFilename + ".floor", saved);
    return f;
}

void WriteEngineCookieFile(const std::string& path, const std::vector<TWebBrowserCookie>& cookies) {
    std::ofstream out(path);
    for (const auto& c : cookies) {
        const auto seconds = static_cast<long long>((c.Expires - UnixDateDelta) * 86400.0);
        out << (c.HTTPOnly ? "#HttpOnly_" : "") << c.Domain << '\t' << (c.Domain[0] == '.' ? "TRUE" : "FALSE") << '\t'
            << c.Path << '\t' << (c.Secure ? "TRUE" : "FALSE") << '\t' << seconds << '\t' << c.Name << '\t' << c.Value
            << '\n';
    }
}

// The engine's own persistence doing the same jobs: a session whose cookie
// manager keeps its cookies in a Mozilla-style text file. Load + navigate:
// the file is handed to the engine and the site opened at once. Save: 3,000
// cookies added, until the engine's file holds every one.
Figures MeasureEnginePersistence(const std::string& folder) {
    const auto cookies = ProfileWithSite();
    const std::string loadFile = folder + "/engine-load.txt";
    WriteEngineCookieFile(loadFile, cookies);
    Figures f{};
    {
        WebKitNetworkSession* session =
            webkit_network_session_new((folder + "/data1").c_str(), (folder + "/cache1").c_str());
        WebKitCookieManager* manager = webkit_network_session_get_cookie_manager(session);
        GtkWidget* view =
            GTK_WIDGET(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, nullptr)));
        GtkWidget* window = gtk_window_new();
        gtk_window_set_child(GTK_WINDOW(window), view);
        gtk_window_present(GTK_WINDOW(window));
        Settle();
        EchoSite site;
        StallMonitor stalls;
        const auto start = Clock::now();
        webkit_cookie_manager_set_persistent_storage(manager, loadFile.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_TEXT);
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), site.Url().c_str());
        RunUntil([&] { return site.Asked(); }, "the site's first request");
        f.loadNavigateMs = Ms(site.FirstAt() - start);
        f.loadStallMs = stalls.LongestMs();
        f.siteCookiesSent = site.FirstCount();
        gtk_window_destroy(GTK_WINDOW(window));
        g_object_unref(view);
    }
    {
        WebKitNetworkSession* session =
            webkit_network_session_new((folder + "/data2").c_str(), (folder + "/cache2").c_str());
        WebKitCookieManager* manager = webkit_network_session_get_cookie_manager(session);
        GtkWidget* view =
            GTK_WIDGET(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, nullptr)));
        const std::string saveFile = folder + "/engine-save.txt";
        webkit_cookie_manager_set_persistent_storage(manager, saveFile.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_TEXT);
        StallMonitor stalls;
        int added = 0;
        const auto start = Clock::now();
        for (const auto& c : cookies) {
            SoupCookie* soup = ToSoupCookie(c);
            webkit_cookie_manager_add_cookie(
                manager, soup, nullptr,
                [](GObject* source, GAsyncResult* result, gpointer done) {
                    webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
                    ++*static_cast<int*>(done);
                },
                &added);
            soup_cookie_free(soup);
        }
        // Saved once the file holds a line for every cookie.
        const auto lines = [&] {
            std::ifstream in(saveFile);
            return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
        };
        RunUntil([&] { return added == kCookies && lines() >= kCookies; }, "the engine's cookie file");
        f.saveMs = Ms(Clock::now() - start);
        f.saveStallMs = stalls.LongestMs();
        g_object_unref(view);
        // The sessions stay: the engine crashes when a session goes away
        // while tasks of its calls are still being released.
    }
    return f;
}

// Another program that holds the folder's lock from now for the time given:
// a child process that locks it, says so, sleeps and ends.
class FolderLockedFor {
public:
    FolderLockedFor(const std::string& folder, std::chrono::seconds held) {
        int locked[2];
        if (::pipe(locked) != 0) std::exit(1);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
            const char byte = ::flock(fd, LOCK_EX) == 0 ? 1 : 0;
            static_cast<void>(::write(locked[1], &byte, 1));
            ::sleep(static_cast<unsigned>(held.count()));
            ::_exit(0);
        }
        ::close(locked[1]);
        char byte = 0;
        if (::read(locked[0], &byte, 1) != 1 || byte != 1) {
            std::fprintf(stderr, "the folder could not be locked\n");
            std::exit(1);
        }
        ::close(locked[0]);
    }
    ~FolderLockedFor() { ::waitpid(pid_, nullptr, 0); }
    FolderLockedFor(const FolderLockedFor&) = delete;
    FolderLockedFor& operator=(const FolderLockedFor&) = delete;

private:
    pid_t pid_ = -1;
};

int originCount = 50;

// Each origin's storage as a page leaves it: 20 localStorage entries and a
// small IndexedDB database. One host, a port per origin.
std::vector<TWebBrowserOriginStorage> SiteStorageOrigins() {
    std::vector<TWebBrowserOriginStorage> origins;
    for (int o = 0; o < originCount; ++o) {
        const std::string origin = "http://127.0.0.1:" + std::to_string(21000 + o);
        std::string entries;
        for (int i = 0; i < 20; ++i) {
            entries += std::string(i == 0 ? "" : ",") + R"({"name":"key-)" + std::to_string(i) + R"(","value":")" +
                       std::string(64, 'v') + "\"}";
        }
        origins.push_back({origin, R"({"origin":")" + origin + R"(","localStorage":[)" + entries +
                                       R"(],"indexedDB":[{"name":"auth","version":1,"stores":[{"name":"s",)"
                                       R"("records":[{"key":1,"value":{"token":")" +
                                       std::string(200, 't') + R"("}}]}]}]})"});
    }
    return origins;
}

struct ActionFigures {
    double ms;
    double stallMs;
};

// Load, Save and Delete, each clicked and run to its end; with locked, the
// folder's lock is held by another process for 5 s from each click on.
std::vector<ActionFigures> MeasureFileActions(const std::string& folder, bool locked) {
    const std::string loaded = "Site storage loaded (" + std::to_string(originCount) + " origins)";
    const std::string saved = "Site storage saved (" + std::to_string(originCount) + " origins)";
    TForm1 form;
    form.cookiesFilename = folder + "/kessarvine.cfg";
    WriteCookieFile(form.cookiesFilename, ProfileWithSite(), MakeCookieFormatSettings());
    WriteSiteStorageFile(SiteStorageFilePath(form.cookiesFilename), SiteStorageOrigins());
    form.present();
    RunUntil([&] { return form.get_mapped(); }, "the window");
    Settle();
    std::vector<ActionFigures> figures;
    for (TButton* button : {&form.btLoadCookies, &form.btSaveCookies, &form.btDeleteCookies}) {
        // As the first Save after a visit to each origin: every origin is read.
        form.browser->ForgetWhatSiteStorageHeld();
        std::unique_ptr<FolderLockedFor> held;
        if (locked) held = std::make_unique<FolderLockedFor>(folder, std::chrono::seconds(5));
        const StallMonitor stalls;
        const auto start = Clock::now();
        g_signal_emit_by_name(button->Button().gobj(), "clicked");
        RunUntil([&] { return TForm1TestAccess::FileActionsDone(form); }, "the file action");
        figures.push_back({Ms(Clock::now() - start), stalls.LongestMs()});
    }
    const std::string log = form.memo.Text();
    for (const std::string& line :
         {std::string("Add 3000 cookies"), std::string("BrowserGetCookies (3000)"), loaded, saved}) {
        if (originCount > 0 || line.starts_with("Add") || line.starts_with("Browser")) {
            if (log.find(line) == std::string::npos) {
                std::fprintf(stderr, "the log lacks \"%s\":\n%s\n", line.c_str(), log.c_str());
            }
        }
    }
    if (NameTaken(form.cookiesFilename)) std::fprintf(stderr, "Delete left the cookie file\n");
    return figures;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

// With --file-actions [ORIGINS], only Load, Save and Delete, with that many
// origins of site storage (50 unless given).
int main(int argc, char** argv) {
    // Windows draw as the program's do on this computer.
    DrawWithoutOpenGLWhereGraphicsAreSoftware();
    if (!gtk_init_check()) {
        std::fprintf(stderr, "needs a display: run it under xvfb-run\n");
        return 1;
    }
    Gtk::init_gtkmm_internals();
    InstallDefaultErrorReport();

    const bool fileActionsOnly = argc > 1 && std::string(argv[1]) == "--file-actions";
    if (fileActionsOnly && argc > 2) originCount = std::atoi(argv[2]);
    std::vector<Figures> ours, engine;
    for (int round = 0; round < (fileActionsOnly ? 0 : kRounds); ++round) {
        std::string pattern = (std::filesystem::temp_directory_path() / "kessarvine-e2e-XXXXXX").string();
        const std::string folder = g_mkdtemp(pattern.data());
        ours.push_back(MeasureKessarvine(folder));
        engine.push_back(MeasureEnginePersistence(folder));
        std::printf(
            "round %d: kessarvine load + navigate %.1f (stall %.1f, %d of %d sent), save after a page %.1f "
            "(stall %.1f); engine load + navigate %.1f (stall %.1f, %d of %d sent), save %.1f (stall %.1f)\n",
            round + 1, ours.back().loadNavigateMs, ours.back().loadStallMs, ours.back().siteCookiesSent, kSiteCookies,
            ours.back().saveMs, ours.back().saveStallMs, engine.back().loadNavigateMs, engine.back().loadStallMs,
            engine.back().siteCookiesSent, kSiteCookies, engine.back().saveMs, engine.back().saveStallMs);
        std::filesystem::remove_all(folder);
    }
    const auto median = [](const std::vector<Figures>& runs, double Figures::*field) {
        std::vector<double> values;
        values.reserve(runs.size());
        for (const auto& r : runs) values.push_back(r.*field);
        return Median(values);
    };
    const auto worst = [](const std::vector<Figures>& runs, double Figures::*field) {
        double w = 0;
        for (const auto& r : runs) w = std::max(w, r.*field);
        return w;
    };
    const auto fewest = [](const std::vector<Figures>& runs) {
        int least = kSiteCookies;
        for (const auto& r : runs) least = std::min(least, r.siteCookiesSent);
        return least;
    };
    if (!fileActionsOnly) {
        std::printf("%d cookies, %d of them the site's; median of %d rounds (ms)\n", kCookies, kSiteCookies, kRounds);
        std::printf("%-52s %10s %10s\n", "", "kessarvine", "engine");
        std::printf("%-52s %10.1f %10.1f   ratio %.2f (goal <= 0.5)\n",
                    "load + navigate: Load -> first request to the site", median(ours, &Figures::loadNavigateMs),
                    median(engine, &Figures::loadNavigateMs),
                    median(ours, &Figures::loadNavigateMs) / median(engine, &Figures::loadNavigateMs));
        std::printf("%-52s %10d %10d   (of %d)\n", "  cookies that request carried (fewest in a round)", fewest(ours),
                    fewest(engine), kSiteCookies);
        std::printf("%-52s %10.1f %10.1f   ratio %.2f (goal <= 1.0)\n",
                    "save after a page (engine: 3,000 additions to its file)", median(ours, &Figures::saveMs),
                    median(engine, &Figures::saveMs),
                    median(ours, &Figures::saveMs) / median(engine, &Figures::saveMs));
        const double floorMs = median(ours, &Figures::floorListMs) + median(ours, &Figures::floorStorageMs) +
                               median(ours, &Figures::floorWriteMs);
        std::printf("%-52s %10.1f %10s   ratio %.2f (goal <= 1.2)\n", "  the save's floor: list + storage read + write",
                    floorMs, "", median(ours, &Figures::saveMs) / floorMs);
        std::printf("%-52s %10.1f\n%-52s %10.1f\n%-52s %10.1f\n", "    the engine listing the same store (the save's)",
                    median(ours, &Figures::floorListMs), "    the browser reading the page's site storage",
                    median(ours, &Figures::floorStorageMs), "    the saved bytes written to a new file and synced",
                    median(ours, &Figures::floorWriteMs));
        std::printf("%-52s %10.1f\n", "    (the same cookies listed by a fresh session)",
                    median(ours, &Figures::freshListMs));
        std::printf("%-52s %10.1f %10.1f   (goal <= 50)\n", "longest main-loop stall, load + navigate (worst round)",
                    worst(ours, &Figures::loadStallMs), worst(engine, &Figures::loadStallMs));
        std::printf("%-52s %10.1f %10.1f   (goal <= 50)\n", "longest main-loop stall, save (worst round)",
                    worst(ours, &Figures::saveStallMs), worst(engine, &Figures::saveStallMs));
    }
    std::printf("\nLoad, Save and Delete of %d cookies and %d origins' site storage (one host), each to its end:\n",
                kCookies, originCount);
    std::printf("%-28s %12s %12s %14s %14s\n", "", "time (ms)", "stall (ms)", "locked: time", "locked: stall");
    std::vector<std::vector<ActionFigures>> free, locked;
    for (int round = 0; round < 3; ++round) {
        std::string pattern = (std::filesystem::temp_directory_path() / "kessarvine-e2e-XXXXXX").string();
        const std::string folder = g_mkdtemp(pattern.data());
        free.push_back(MeasureFileActions(folder, false));
        locked.push_back(MeasureFileActions(folder, true));
        std::filesystem::remove_all(folder);
    }
    const char* const names[] = {"Load Cookies", "Save Cookies", "Delete Cookies"};
    for (size_t a = 0; a < 3; ++a) {
        std::vector<double> freeMs, lockedMs;
        double freeStall = 0, lockedStall = 0;
        for (size_t r = 0; r < free.size(); ++r) {
            freeMs.push_back(free[r][a].ms);
            lockedMs.push_back(locked[r][a].ms);
            freeStall = std::max(freeStall, free[r][a].stallMs);
            lockedStall = std::max(lockedStall, locked[r][a].stallMs);
        }
        std::printf("%-28s %12.1f %12.1f %14.1f %14.1f\n", names[a], Median(freeMs), freeStall, Median(lockedMs),
                    lockedStall);
    }
    std::printf("(time: median of 3 rounds; stall: the longest in any round; goal: each stall <= 50)\n\n");
    if (fileActionsOnly) return 0;
    std::printf("the engine listing all of its cookies (ms):");
    for (const int count : {1000, 2000, 4000, 8000}) std::printf(" %d: %.1f", count, MeasureEngineList(count));
    std::printf("\n");
    return 0;
}
