/*
 * Both functions iterate the default main context on the calling thread, so callbacks run between
 * their checks. Each keeps a Heartbeat alive meanwhile, without which a blocking iteration on an
 * idle loop could outlast the deadline.
 */
#include "MainLoop.h"

#include <glib.h>

namespace {

// A timer that wakes the loop now and then, so a blocking iteration returns
// even when nothing else happens.
class Heartbeat {
public:
    Heartbeat()
        : id_(g_timeout_add(
              5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr)) {}
    ~Heartbeat() { g_source_remove(id_); }

private:
    guint id_;
};

}  // namespace

testing::AssertionResult RunUntil(const std::function<bool()>& done, const std::string& description,
                                  std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Heartbeat heartbeat;
    while (!done()) {
        // Checked only between iterations, so a slow callback can overrun the timeout; a condition
        // that already holds succeeds without running the loop.
        if (std::chrono::steady_clock::now() > deadline) {
            return testing::AssertionFailure()
                   << "timed out after " << timeout.count() << " ms waiting for " << description;
        }
        g_main_context_iteration(nullptr, TRUE);
    }
    return testing::AssertionSuccess();
}

void RunFor(std::chrono::milliseconds duration) {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    Heartbeat heartbeat;
    while (std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
}
