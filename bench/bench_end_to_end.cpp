// End to end with the real engine, under a display (xvfb-run): loading 3,000
// cookies from the cookie file into the browser and saving them back, against
// the engine's own text cookie persistence doing the same, with the longest
// main-loop stall seen during each. Prints figures and ratios.
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/MainForm.h"
#include "cookie_set.h"
#include "cookies/CookieFile.h"
#include "cookies/CookieText.h"
#include "platform/runtime/Files.h"
#include "platform/ui/Application.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCookies = 3000;
constexpr int kRounds = 5;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void RunUntil(const std::function<bool()>& done, const char* what) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (Clock::now() > deadline) {
            std::fprintf(stderr, "timed out waiting for %s\n", what);
            std::exit(1);
        }
        g_main_context_iteration(nullptr, TRUE);
    }
}

// Measures the longest gap between ticks of a 1 ms timer: how long the main
// loop was unable to run anything else.
class StallMonitor {
public:
    StallMonitor() : last_(Clock::now()) {
        id_ = g_timeout_add(
            1,
            [](gpointer self) -> gboolean {
                auto* m = static_cast<StallMonitor*>(self);
                const auto now = Clock::now();
                m->longest_ = std::max(m->longest_, now - m->last_);
                m->last_ = now;
                return G_SOURCE_CONTINUE;
            },
            this);
    }
    ~StallMonitor() { g_source_remove(id_); }
    double LongestMs() const { return Ms(longest_); }

private:
    guint id_;
    Clock::time_point last_;
    Clock::duration longest_{};
};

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
    double loadMs;           // until the browser holds every cookie
    double loadNavigateMs;   // click Load, navigate at once -> the request carries the site's cookies
    double loadClickMs;      // click -> "Add 3000 cookies"
    double saveMs;           // click -> file written
    double saveAfterPageMs;  // the same once a page has loaded: the engine lists its cookies
    double loadStallMs;
    double saveStallMs;
};

constexpr int kSiteCookies = 50;

// A local site that counts the cookies each request brings.
class EchoSite {
public:
    EchoSite() : server_(soup_server_new(nullptr, nullptr)) {
        soup_server_add_handler(
            server_, nullptr,
            [](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self) {
                const char* header =
                    soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Cookie");
                std::string text = header != nullptr ? header : "";
                static_cast<EchoSite*>(self)->lastCount_ =
                    text.empty() ? 0 : 1 + static_cast<int>(std::count(text.begin(), text.end(), ';'));
                soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
                soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_STATIC, "ok", 2);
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
    int LastCount() const { return lastCount_; }

private:
    SoupServer* server_;
    std::string url_;
    int lastCount_ = -1;
};

// A fresh window; the user presses Load Cookies and at once navigates to a
// site whose cookies come last in the file.
double MeasureLoadThenNavigate(const std::string& folder) {
    EchoSite site;
    TForm1 form;
    form.cookiesFilename = folder + "/kessarvine-site.cfg";
    auto cookies = PersistentCookies();
    for (size_t i = cookies.size() - kSiteCookies; i < cookies.size(); ++i) {
        cookies[i].Domain = "127.0.0.1";
        cookies[i].Path = "/";
    }
    WriteCookieFile(form.cookiesFilename, cookies, MakeCookieFormatSettings());
    form.present();
    RunUntil([&] { return form.get_mapped(); }, "the window");
    const auto settled = Clock::now() + std::chrono::seconds(1);
    RunUntil([&] { return Clock::now() > settled; }, "the window to settle");
    const auto start = Clock::now();
    g_signal_emit_by_name(form.btLoadCookies.Button().gobj(), "clicked");
    form.eURL.SetText(site.Url());
    g_signal_emit_by_name(form.btNavigate.Button().gobj(), "clicked");
    RunUntil([&] { return site.LastCount() >= 0; }, "the request");
    const double ms = Ms(Clock::now() - start);
    if (site.LastCount() != kSiteCookies) std::fprintf(stderr, "the request carried %d cookies\n", site.LastCount());
    return ms;
}

Figures MeasureKessarvine(const std::string& folder) {
    TForm1 form;
    form.cookiesFilename = folder + "/kessarvine.cfg";
    form.present();
    RunUntil([&] { return form.get_mapped(); }, "the window");
    // Let the new window and its engine finish starting, which is not the
    // load's doing.
    const auto settled = Clock::now() + std::chrono::seconds(1);
    RunUntil([&] { return Clock::now() > settled; }, "the window to settle");
    WriteCookieFile(form.cookiesFilename, PersistentCookies(), MakeCookieFormatSettings());
    int answers = 0;
    size_t lastCount = 0;

    Figures f{};
    {
        StallMonitor stalls;
        const auto start = Clock::now();
        g_signal_emit_by_name(form.btLoadCookies.Button().gobj(), "clicked");
        f.loadClickMs = Ms(Clock::now() - start);
        // The engine confirms the cookies when it answers the next question.
        form.browser->OnGetCookies = [&](TObject*, const std::vector<TWebBrowserCookie>& c) {
            ++answers;
            lastCount = c.size();
        };
        form.browser->GetCookies("");
        RunUntil([&] { return answers == 1; }, "the cookie list");
        f.loadMs = Ms(Clock::now() - start);
        f.loadStallMs = stalls.LongestMs();
        if (lastCount != kCookies) std::fprintf(stderr, "the browser holds %zu cookies\n", lastCount);
    }
    form.browser->OnGetCookies = [&](TObject* sender, const std::vector<TWebBrowserCookie>& c) {
        form.BrowserGetCookies(sender, c);
        ++answers;
    };
    std::filesystem::remove(form.cookiesFilename);
    {
        StallMonitor stalls;
        const auto start = Clock::now();
        g_signal_emit_by_name(form.btSaveCookies.Button().gobj(), "clicked");
        RunUntil([&] { return answers == 2; }, "the save");
        f.saveMs = Ms(Clock::now() - start);
        f.saveStallMs = stalls.LongestMs();
    }
    if (DecodeCookieFileLines(ReadFileContents(form.cookiesFilename)).size() != kCookies + 1) {
        std::fprintf(stderr, "the saved file lacks cookies\n");
    }
    // A page could have set cookies: from now on a save asks the engine.
    EchoSite site;
    form.browser->Navigate(site.Url());
    RunUntil([&] { return site.LastCount() >= 0; }, "the page");
    {
        const auto start = Clock::now();
        g_signal_emit_by_name(form.btSaveCookies.Button().gobj(), "clicked");
        RunUntil([&] { return answers == 3; }, "the save after a page");
        f.saveAfterPageMs = Ms(Clock::now() - start);
    }
    return f;
}

// The engine's own persistence: a non-ephemeral session whose cookie manager
// keeps its cookies in a Mozilla-style text file.
Figures MeasureEnginePersistence(const std::string& folder) {
    const auto cookies = PersistentCookies();
    const std::string loadFile = folder + "/engine-load.txt";
    {
        std::ofstream out(loadFile);
        for (const auto& c : cookies) {
            const auto seconds = static_cast<long long>((c.Expires - UnixDateDelta) * 86400.0);
            out << (c.HTTPOnly ? "#HttpOnly_" : "") << c.Domain << '\t' << (c.Domain[0] == '.' ? "TRUE" : "FALSE")
                << '\t' << c.Path << '\t' << (c.Secure ? "TRUE" : "FALSE") << '\t' << seconds << '\t' << c.Name << '\t'
                << c.Value << '\n';
        }
    }
    Figures f{};
    {
        WebKitNetworkSession* session =
            webkit_network_session_new((folder + "/data1").c_str(), (folder + "/cache1").c_str());
        WebKitCookieManager* manager = webkit_network_session_get_cookie_manager(session);
        // A view makes the engine start its network process for the session.
        GtkWidget* view =
            GTK_WIDGET(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, nullptr)));
        StallMonitor stalls;
        const auto start = Clock::now();
        webkit_cookie_manager_set_persistent_storage(manager, loadFile.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_TEXT);
        guint count = 0;
        bool answered = false;
        struct Answer {
            guint* count;
            bool* answered;
        } answer{&count, &answered};
        webkit_cookie_manager_get_all_cookies(
            manager, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* a = static_cast<Answer*>(data);
                GList* list =
                    webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
                *a->count = g_list_length(list);
                g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
                *a->answered = true;
            },
            &answer);
        RunUntil([&] { return answered; }, "the engine's cookie list");
        f.loadMs = Ms(Clock::now() - start);
        f.loadStallMs = stalls.LongestMs();
        if (count != kCookies) std::fprintf(stderr, "the engine loaded %u cookies\n", count);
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
            SoupCookie* soup = soup_cookie_new(c.Name.c_str(), c.Value.c_str(), c.Domain.c_str(), c.Path.c_str(), -1);
            GDateTime* expires =
                g_date_time_new_from_unix_utc(static_cast<gint64>((c.Expires - UnixDateDelta) * 86400.0));
            soup_cookie_set_expires(soup, expires);
            g_date_time_unref(expires);
            soup_cookie_set_http_only(soup, c.HTTPOnly);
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

// The engine asked for all of its cookies in a store that holds `count`
// (one ephemeral session, filled in one call): what a save costs once a page
// has loaded.
double MeasureEngineList(int count) {
    WebKitNetworkSession* session = webkit_network_session_new_ephemeral();
    WebKitCookieManager* manager = webkit_network_session_get_cookie_manager(session);
    GtkWidget* view =
        GTK_WIDGET(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, nullptr)));
    GList* cookies = nullptr;
    GDateTime* expires = g_date_time_new_from_unix_utc(g_get_real_time() / G_USEC_PER_SEC + 86400);
    for (int i = 0; i < count; ++i) {
        const std::string name = "c" + std::to_string(i);
        const std::string domain = "site" + std::to_string(i % 300) + ".example.com";
        SoupCookie* cookie = soup_cookie_new(name.c_str(), "x", domain.c_str(), "/", -1);
        soup_cookie_set_expires(cookie, expires);
        cookies = g_list_prepend(cookies, cookie);
    }
    g_date_time_unref(expires);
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
    done = false;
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
    const double ms = Ms(Clock::now() - start);
    g_object_unref(view);
    // The session stays, as above.
    return ms;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    if (!gtk_init_check()) {
        std::fprintf(stderr, "needs a display: run it under xvfb-run\n");
        return 1;
    }
    Gtk::init_gtkmm_internals();
    InstallDefaultErrorReport();

    std::vector<Figures> ours, engine;
    for (int round = 0; round < kRounds; ++round) {
        std::string pattern = (std::filesystem::temp_directory_path() / "kessarvine-e2e-XXXXXX").string();
        const std::string folder = g_mkdtemp(pattern.data());
        ours.push_back(MeasureKessarvine(folder));
        ours.back().loadNavigateMs = MeasureLoadThenNavigate(folder);
        engine.push_back(MeasureEnginePersistence(folder));
        std::printf(
            "round %d: kessarvine load %.1f (click %.1f, stall %.1f, with navigation %.1f), save %.1f "
            "(stall %.1f, after a page %.1f); engine load %.1f (stall %.1f), save %.1f (stall %.1f)\n",
            round + 1, ours.back().loadMs, ours.back().loadClickMs, ours.back().loadStallMs, ours.back().loadNavigateMs,
            ours.back().saveMs, ours.back().saveStallMs, ours.back().saveAfterPageMs, engine.back().loadMs,
            engine.back().loadStallMs, engine.back().saveMs, engine.back().saveStallMs);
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
    std::printf("%d cookies, median of %d rounds (ms)\n", kCookies, kRounds);
    std::printf("%-44s %10s %10s\n", "", "kessarvine", "engine");
    std::printf("%-44s %10.1f %10s\n", "load: click -> \"Add 3000 cookies\"", median(ours, &Figures::loadClickMs), "-");
    std::printf("%-44s %10.1f %10.1f   ratio %.2f (goal <= 1.2)\n", "load: until the browser holds every cookie",
                median(ours, &Figures::loadMs), median(engine, &Figures::loadMs),
                median(ours, &Figures::loadMs) / median(engine, &Figures::loadMs));
    std::printf("%-44s %10.1f %10s\n", "load + navigate: request carries its cookies",
                median(ours, &Figures::loadNavigateMs), "-");
    std::printf("%-44s %10.1f %10.1f\n", "save: until the file holds every cookie", median(ours, &Figures::saveMs),
                median(engine, &Figures::saveMs));
    std::printf("%-44s %10.1f %10s\n", "save after a page has loaded", median(ours, &Figures::saveAfterPageMs), "-");
    const double oursTotal = median(ours, &Figures::loadMs) + median(ours, &Figures::saveMs);
    const double engineTotal = median(engine, &Figures::loadMs) + median(engine, &Figures::saveMs);
    std::printf("%-44s %10.1f %10.1f   ratio %.2f (goal <= 0.7)\n", "load + save", oursTotal, engineTotal,
                oursTotal / engineTotal);
    std::printf("%-44s %10.1f %10.1f   (goal <= 50)\n", "longest main-loop stall, load (worst round)",
                worst(ours, &Figures::loadStallMs), worst(engine, &Figures::loadStallMs));
    std::printf("%-44s %10.1f %10.1f   (goal <= 50)\n", "longest main-loop stall, save (worst round)",
                worst(ours, &Figures::saveStallMs), worst(engine, &Figures::saveStallMs));
    std::printf("the engine listing all of its cookies (ms):");
    for (const int count : {1000, 2000, 4000, 8000}) std::printf(" %d: %.1f", count, MeasureEngineList(count));
    std::printf("\n");
    return 0;
}
