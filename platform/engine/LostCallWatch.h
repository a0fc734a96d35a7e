#pragma once
// The watch for cookie calls the engine will never answer. Besides the end of
// its network process, which NetworkProcessWatch hears of, a call can be lost
// in two ways: the process that held it went away unseen (a new one answers
// the next call at once), or the process is alive but stuck (stopped, or
// spinning) and answers nothing. While calls are out and none was confirmed
// for a while, a cheap call (the probe) goes out: a living network process
// answers calls in the order they came, so a probe answered before the calls
// sent ahead of it means those are lost; a probe not answered either means the
// process is stuck.
#include <glib.h>

#include <functional>

class LostCallWatch {
public:
    // Why the calls in flight are taken for lost.
    enum class Loss { Overtaken, NoAnswer };

    struct Calls {
        // Calls are out, waiting for the engine.
        std::function<bool()> inFlight;
        // How many calls the engine has confirmed so far.
        std::function<unsigned()> progress;
        // Sends the probe; answered is to be called when the engine answers it.
        std::function<void(std::function<void()> answered)> probe;
        // The calls in flight are lost. Called at most once per Reset.
        std::function<void(Loss)> lost;
    };

    explicit LostCallWatch(Calls calls);
    ~LostCallWatch();
    LostCallWatch(const LostCallWatch&) = delete;
    LostCallWatch& operator=(const LostCallWatch&) = delete;

    // A call went out: the watch looks from now on, as long as calls are out.
    void CallSent();
    // The calls in flight were given up: a probe still out is forgotten, and
    // the next call is watched afresh.
    void Reset();

private:
    void Look();

    Calls calls_;
    guint timer_ = 0;
    unsigned lastProgress_ = 0;
    // A probe is out: how many calls were confirmed when it went, and which
    // probe it is (an answer to a forgotten one is dropped).
    bool probing_ = false;
    unsigned progressAtProbe_ = 0;
    unsigned probeNumber_ = 0;
    // When the engine last showed it works, while a probe is out: the probe
    // went, or a call was confirmed.
    gint64 lastSignOfLife_ = 0;
};
