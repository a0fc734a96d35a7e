#include "platform/engine/LostCallWatch.h"

#include <memory>

namespace {

// How often calls in flight are looked at: when none was confirmed since the
// last look, the probe goes out.
constexpr guint kLookInterval = 1000;
// A probe that the engine has not answered for this long, with no call
// confirmed meanwhile, means a network process that is stuck. A probe is
// answered within milliseconds by a working process; the longest answer it
// can wait behind is a list of every cookie, which takes seconds only for
// stores ten times larger than a browser keeps (16,000 cookies: 2.6 s).
// With the look before it, a stuck process is told within 14 s.
constexpr gint64 kNoAnswerLimit = gint64{12} * G_USEC_PER_SEC;

}  // namespace

LostCallWatch::LostCallWatch(Calls calls) : calls_(std::move(calls)) {}

LostCallWatch::~LostCallWatch() {
    if (timer_ != 0) g_source_remove(timer_);
}

void LostCallWatch::CallSent() {
    if (timer_ != 0) return;
    lastProgress_ = calls_.progress();
    timer_ = g_timeout_add(
        kLookInterval,
        [](gpointer self) -> gboolean {
            auto* watch = static_cast<LostCallWatch*>(self);
            if (!watch->calls_.inFlight()) {
                // Every call was answered: a probe still out says nothing
                // about the calls of the next look.
                watch->timer_ = 0;
                watch->Reset();
                return G_SOURCE_REMOVE;
            }
            watch->Look();
            return G_SOURCE_CONTINUE;
        },
        this);
}

void LostCallWatch::Reset() {
    probing_ = false;
    ++probeNumber_;
    lastProgress_ = calls_.progress();
}

void LostCallWatch::Look() {
    const unsigned progress = calls_.progress();
    const bool moved = progress != lastProgress_;
    lastProgress_ = progress;
    const gint64 now = g_get_monotonic_time();
    if (probing_) {
        // Slow but working: the probe waits behind calls the engine answers.
        if (moved) {
            lastSignOfLife_ = now;
        } else if (now - lastSignOfLife_ >= kNoAnswerLimit) {
            Reset();
            calls_.lost(Loss::NoAnswer);
        }
        return;
    }
    if (moved) return;
    probing_ = true;
    lastSignOfLife_ = now;
    progressAtProbe_ = progress;
    // The owner calls answered only while it exists, and the watch with it;
    // the number tells a late answer from the probe out now.
    calls_.probe([this, number = ++probeNumber_] {
        if (number != probeNumber_ || !probing_) return;
        probing_ = false;
        if (calls_.inFlight() && calls_.progress() == progressAtProbe_) {
            Reset();
            calls_.lost(Loss::Overtaken);
        }
    });
}
