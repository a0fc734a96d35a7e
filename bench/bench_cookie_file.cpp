// The cookie file's full round trip: bytes -> lines -> cookies -> lines ->
// bytes, for growing numbers of cookies. The time_per_cookie counter (seconds
// with an SI prefix: 500n is 500 ns) should stay
// flat as the count grows.
#include <benchmark/benchmark.h>

#include "cookie_set.h"
#include "cookies/CookieFile.h"
#include "cookies/CookieText.h"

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

}  // namespace

BENCHMARK_MAIN();
