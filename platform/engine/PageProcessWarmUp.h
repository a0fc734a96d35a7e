#pragma once
// The page process of the browser's view, started before the first
// navigation needs it: starting it takes a tenth of a second or more, during
// which the main loop stands still. Once the view is shown and the main loop
// is idle, the view loads an empty page, which starts the process. A
// navigation asked for while that load runs waits for its end (at most
// kLimit); one asked for before it began cancels it and goes at once. The
// empty page's load events are no page of the user's: Loading() tells them
// apart, and nothing the browser tracks (a page that may have set cookies, a
// finished navigation) may count them.
#include <webkit/webkit.h>

#include <chrono>
#include <functional>
#include <vector>

class PageProcessWarmUp {
public:
    static constexpr auto kLimit = std::chrono::seconds(10);

    explicit PageProcessWarmUp(WebKitWebView* view);
    ~PageProcessWarmUp();
    PageProcessWarmUp(const PageProcessWarmUp&) = delete;
    PageProcessWarmUp& operator=(const PageProcessWarmUp&) = delete;

    // Runs go now, or once the empty page's load has ended.
    void Then(std::function<void()> go);
    // The view's load events are the empty page's.
    bool Loading() const { return state_ == State::Loading; }
    // The empty page's load has ended (not: was never begun).
    bool Started() const { return started_; }

private:
    enum class State { Waiting, Loading, Done };
    void StartWhenIdle();
    void Start();
    void End();

    WebKitWebView* view_;
    State state_ = State::Waiting;
    bool started_ = false;
    guint idle_ = 0;
    guint limit_ = 0;
    guint handOn_ = 0;
    std::vector<std::function<void()>> waiting_;
};
