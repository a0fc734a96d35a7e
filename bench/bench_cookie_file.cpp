// The cookie file, for growing numbers of cookies:
// - BM_CookieFileRoundTrip: bytes -> lines -> cookies -> lines -> bytes in
//   memory; the time_per_cookie counter (seconds with an SI prefix: 500n is
//   500 ns) should stay flat as the count grows.
// - BM_FileRead, BM_FileSave: file to file, through the window's own code.
//   Read is Load Cookies' read and hand-over of a file on disk
//   (AddCookiesFromFile: its folder locked, the bytes checked as UTF-8, every
//   line parsed) into a store that keeps every cookie; save is Save Cookies'
//   WriteSaveFiles with no site storage, which writes a temporary file,
//   flushes it to the disk, keeps the file it replaces as
//   kessarvine.cfg.previous and renames the new one into place.
// - BM_FileBytesFloor: the file's bytes read into memory and dropped, as dd
//   to /dev/null does: what no reader of the file can go below.
// The files go to $BENCH_FOLDER, or a new folder under /tmp.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "cookie_set.h"
#include "cookies/CookieFile.h"
#include "cookies/CookieOperations.h"
#include "cookies/CookieText.h"
#include "cookies/SavedFiles.h"

namespace {

void BM_CookieFileRoundTrip(benchmark::State& state) {
    const auto count = static_cast<size_t>(state.range(0));
    const TFormatSettings format = MakeCookieFormatSettings();
    const std::string bytes = EncodeCookieFile(MakeBenchmarkCookies(count), format);

    for (auto _ : state) {
        const auto lines = DecodeCookieFileLines(bytes);
        std::vector<TWebBrowserCookie> cookies;
        cookies.reserve(lines.size());
        for (size_t i = 1; i < lines.size(); ++i) {
            cookies.push_back(CookieFromFields(SplitCookieLine(lines[i]), format));
        }
        const std::string written = EncodeCookieFile(cookies, format);
        benchmark::DoNotOptimize(written.data());
        if (written != bytes) state.SkipWithError("round trip changed the file");
    }
    state.counters["time_per_cookie"] =
        benchmark::Counter(static_cast<double>(count) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetBytesProcessed(static_cast<int64_t>(bytes.size() * state.iterations()));
}
BENCHMARK(BM_CookieFileRoundTrip)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Keeps each cookie where it was first put (a deque grows a block at a
// time): a vector's doubling would add the copies and the fresh memory's
// page faults of the benchmark's own store to the read.
class KeptCookies : public ICookieStore {
public:
    void AddCookie(TWebBrowserCookie cookie) override { cookies.push_back(std::move(cookie)); }
    void DeleteAllCookies() override { cookies.clear(); }
    std::deque<TWebBrowserCookie> cookies;
};

class NoLog : public IActivityLog {
public:
    void AppendLine(const std::string&) override {}
};

// A folder made here goes when the run ends; a given one stays.
class MadeFolder {
public:
    MadeFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "bench_cookie_file.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder under /tmp");
        path = pattern;
    }
    ~MadeFolder() {
        std::error_code error;
        std::filesystem::remove_all(path, error);
        if (error) std::fprintf(stderr, "cannot remove %s: %s\n", path.c_str(), error.message().c_str());
    }
    MadeFolder(const MadeFolder&) = delete;
    MadeFolder& operator=(const MadeFolder&) = delete;
    std::string path;
};

std::string BenchFolder() {
    if (const char* given = std::getenv("BENCH_FOLDER")) return given;
    static const MadeFolder made;
    return made.path;
}

// The count's cookie file, written by a save as the window writes it.
std::string CookieFileOf(size_t count) {
    std::string path = BenchFolder() + "/kessarvine-" + std::to_string(count) + ".cfg";
    WriteSaveFiles(path, MakeBenchmarkCookies(count), MakeCookieFormatSettings(), {});
    return path;
}

void BM_FileRead(benchmark::State& state) {
    const auto count = static_cast<size_t>(state.range(0));
    const std::string path = CookieFileOf(count);
    const TFormatSettings format = MakeCookieFormatSettings();
    NoLog log;
    std::optional<KeptCookies> store;
    for (auto _ : state) {
        // The last read's cookies go untimed, as Python's jar from its last
        // load goes before its timed load starts.
        state.PauseTiming();
        store.emplace();
        state.ResumeTiming();
        // A moment before every expiry, session cookies' included: the store
        // gets every cookie, as Python's jar keeps every one it is told to.
        AddCookiesFromFile(path, format, *store, log, 0.0);
        if (store->cookies.size() != count) state.SkipWithError("the read lost cookies");
        benchmark::DoNotOptimize(store->cookies.back());
    }
    state.SetBytesProcessed(static_cast<int64_t>(std::filesystem::file_size(path) * state.iterations()));
}
BENCHMARK(BM_FileRead)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FileSave(benchmark::State& state) {
    const auto count = static_cast<size_t>(state.range(0));
    const std::string path = CookieFileOf(count);
    const auto cookies = MakeBenchmarkCookies(count);
    const TFormatSettings format = MakeCookieFormatSettings();
    for (auto _ : state) WriteSaveFiles(path, cookies, format, {});
    state.SetBytesProcessed(static_cast<int64_t>(std::filesystem::file_size(path) * state.iterations()));
}
BENCHMARK(BM_FileSave)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FileBytesFloor(benchmark::State& state) {
    const std::string path = CookieFileOf(static_cast<size_t>(state.range(0)));
    std::vector<char> buffer(1 << 20);
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw std::runtime_error("cannot open " + path);
        while (::read(fd, buffer.data(), buffer.size()) > 0) benchmark::DoNotOptimize(buffer.data());
        ::close(fd);
    }
    state.SetBytesProcessed(static_cast<int64_t>(std::filesystem::file_size(path) * state.iterations()));
}
BENCHMARK(BM_FileBytesFloor)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
