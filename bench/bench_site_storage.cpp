// Site storage through the real engine, under a display (xvfb-run): Load
// Cookies restoring 50 origins of 100 localStorage entries and one IndexedDB
// database each, Save Cookies reading them all back, and a second Save with
// nothing visited since; the time per origin, the longest main-loop stall,
// the most page processes alive at once, those alive 5 s after, and the
// peak memory of every process of the program. Prints figures. With
// --one-origin-mb, one origin of that many megabytes instead: what the time
// limit of one origin's read and restore has to allow.
// usage: bench_site_storage [ROUNDS] [--same-site | --one-origin-mb MB]
#include <gtk/gtk.h>
#include <gtkmm/init.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/MainForm.h"
#include "cookies/SiteStorageFile.h"
#include "main_loop_timing.h"
#include "own_processes.h"
#include "platform/runtime/Files.h"
#include "platform/ui/Application.h"
#include "platform/ui/SoftwareGraphics.h"

namespace {

constexpr int kOrigins = 50;
constexpr int kEntries = 100;
constexpr int kRecords = 20;

// 50 origins as Save Cookies writes them: 100 localStorage entries of about
// 80 bytes, and a database of 20 records (one with a Date) under a key path.
std::vector<TWebBrowserOriginStorage> Origins(bool sameSite) {
    std::vector<TWebBrowserOriginStorage> origins;
    for (int o = 0; o < kOrigins; ++o) {
        // Each site of its own, as a user's are; or every origin on one
        // host, told apart by port, to show what the sites cost.
        const std::string origin = sameSite ? "http://127.0.0.1:" + std::to_string(20000 + o)
                                            : "https://site" + std::to_string(o) + ".example";
        nlohmann::ordered_json entry = {{"origin", origin}, {"localStorage", nlohmann::ordered_json::array()}};
        for (int i = 0; i < kEntries; ++i) {
            entry["localStorage"].push_back(
                {{"name", "key-" + std::to_string(i)}, {"value", std::string(72, 'v') + std::to_string(i)}});
        }
        nlohmann::ordered_json records = nlohmann::ordered_json::array();
        for (int r = 0; r < kRecords; ++r) {
            records.push_back({{"value", {{"id", r}, {"token", std::string(200, 't')}}}});
        }
        records.push_back({{"valueEncoded", {"o", "id", kRecords, "since", {{"d", "2030-01-01T00:00:00.000Z"}}}}});
        entry["indexedDB"] = {{{"name", "auth"},
                               {"version", 1},
                               {"stores",
                                {{{"name", "session"},
                                  {"records", records},
                                  {"indexes", nlohmann::ordered_json::array()},
                                  {"autoIncrement", false},
                                  {"keyPath", "id"}}}}}};
        origins.push_back({origin, entry.dump()});
    }
    return origins;
}

// One origin whose IndexedDB database holds mb megabytes in records of 64 KB.
std::vector<TWebBrowserOriginStorage> OneLargeOrigin(int mb) {
    const std::string origin = "https://large.example";
    nlohmann::ordered_json records = nlohmann::ordered_json::array();
    for (int r = 0; r < mb * 16; ++r) {
        records.push_back({{"key", r}, {"value", {{"id", r}, {"data", std::string(size_t{64} * 1024, 'd')}}}});
    }
    const nlohmann::ordered_json entry = {
        {"origin", origin},
        {"localStorage", nlohmann::ordered_json::array()},
        {"indexedDB", {{{"name", "large"}, {"version", 1}, {"stores", {{{"name", "s"}, {"records", records}}}}}}}};
    return {{origin, entry.dump()}};
}

bool LastLineStartsWith(const TForm1& form, const std::string& prefix, std::string& line) {
    const std::string text = form.memo.Text();
    const size_t start = text.rfind('\n', text.size() > 1 ? text.size() - 2 : 0);
    line = text.substr(start == std::string::npos ? 0 : start + 1);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line.starts_with(prefix);
}

}  // namespace

int main(int argc, char** argv) {
    // Windows draw as the program's do on this computer.
    DrawWithoutOpenGLWhereGraphicsAreSoftware();
    if (!gtk_init_check()) {
        std::fprintf(stderr, "needs a display: run under xvfb-run\n");
        return 1;
    }
    Gtk::init_gtkmm_internals();
    InstallDefaultErrorReport();
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    const bool sameSite = argc > 2 && std::string(argv[2]) == "--same-site";
    const int largeOriginMb = argc > 3 && std::string(argv[2]) == "--one-origin-mb" ? std::atoi(argv[3]) : 0;
    const int origins = largeOriginMb > 0 ? 1 : kOrigins;
    const std::string folder = std::filesystem::temp_directory_path() / "kessarvine-bench-site-storage";
    std::filesystem::create_directories(folder);
    const std::string cookieFile = folder + "/kessarvine.cfg";
    WriteSiteStorageFile(SiteStorageFilePath(cookieFile),
                         largeOriginMb > 0 ? OneLargeOrigin(largeOriginMb) : Origins(sameSite));
    if (largeOriginMb > 0) {
        std::printf("site storage: one origin, one IndexedDB database of %d MB in records of 64 KB", largeOriginMb);
    } else {
        std::printf("%s\n", sameSite ? "one site: 127.0.0.1, a port per origin" : "a site per origin");
        std::printf("site storage: %d origins x %d localStorage entries + 1 IndexedDB database (%d records)", kOrigins,
                    kEntries, kRecords + 1);
    }
    std::printf("; file %ju bytes\n",
                static_cast<std::uintmax_t>(std::filesystem::file_size(SiteStorageFilePath(cookieFile))));
    std::printf("%-6s %13s %13s %11s %11s %11s %11s %11s %11s\n", "round", "load ms/orig", "save ms/orig",
                "2nd save ms", "load stall", "save stall", "most procs", "procs +5 s", "peak MiB");
    for (int round = 1; round <= rounds; ++round) {
        TForm1 form;
        form.cookiesFilename = cookieFile;
        form.present();
        RunUntil([&] { return form.get_mapped(); }, "the window");
        const auto settled = Clock::now() + std::chrono::seconds(1);
        RunUntil([&] { return Clock::now() > settled; }, "the window to settle");
        const OwnProcessPeaks peaks;
        std::string line;
        const std::string counted = "(" + std::to_string(origins) + " origins)";
        // Each of Load, Save and the second Save: how long until its log line,
        // and the longest stall meanwhile.
        const auto timed = [&](TButton& button, const char* logged, double& stall) {
            const StallMonitor stalls;
            const size_t before = form.memo.Text().size();
            const auto start = Clock::now();
            g_signal_emit_by_name(button.Button().gobj(), "clicked");
            RunUntil([&] { return form.memo.Text().size() > before && LastLineStartsWith(form, logged, line); },
                     logged);
            stall = stalls.LongestMs();
            if (line != std::string(logged) + " " + counted) std::fprintf(stderr, "said: %s\n", line.c_str());
            return Ms(Clock::now() - start);
        };
        double loadStall = 0, saveStall = 0, secondStall = 0;
        const double loadMs = timed(form.btLoadCookies, "Site storage loaded", loadStall);
        // As the first Save after a visit to each origin: every origin is read.
        form.browser->ForgetWhatSiteStorageHeld();
        const double saveMs = timed(form.btSaveCookies, "Site storage saved", saveStall);
        // Nothing visited since: nothing can have changed.
        const double secondMs = timed(form.btSaveCookies, "Site storage saved", secondStall);
        const auto later = Clock::now() + std::chrono::seconds(5);
        RunUntil([&] { return Clock::now() > later; }, "five seconds");
        const OwnProcesses left = LookAtOwnProcesses();
        std::printf("%-6d %13.1f %13.1f %11.1f %11.1f %11.1f %11d %11d %11.0f\n", round, loadMs / origins,
                    saveMs / origins, secondMs, loadStall, std::max(saveStall, secondStall), peaks.MostPageProcesses(),
                    left.pageProcesses, peaks.MostPssMiB());
    }
    std::filesystem::remove_all(folder);
    return 0;
}
