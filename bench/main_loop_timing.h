#pragma once
// Timing on the GTK main loop for the benchmarks that drive the real window:
// waiting for an event, and the longest time the loop could not run.
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Runs the main loop until done() holds; a benchmark that waits longer than
// the limit has lost its event and ends.
inline void RunUntil(const std::function<bool()>& done, const char* what,
                     std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline) {
            std::fprintf(stderr, "timed out waiting for %s\n", what);
            std::exit(1);
        }
        g_main_context_iteration(nullptr, TRUE);
    }
}

// The longest gap between ticks of a 1 ms timer: how long the main loop was
// unable to run anything else.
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
    StallMonitor(const StallMonitor&) = delete;
    StallMonitor& operator=(const StallMonitor&) = delete;
    double LongestMs() const { return Ms(longest_); }

private:
    guint id_;
    Clock::time_point last_;
    Clock::duration longest_{};
};
