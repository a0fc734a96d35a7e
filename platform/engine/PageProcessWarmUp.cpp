/*
 * Loads an empty page in the view at an idle moment and holds back callers' work while that load
 * runs. "map" queues an idle call, Start begins the load, and End follows from the load finishing,
 * the page process ending or the time limit, whichever comes first. A call to Then before the load
 * begins skips it for good.
 */
#include "platform/engine/PageProcessWarmUp.h"

#include <string>
#include <utility>

#include "platform/ui/Application.h"

PageProcessWarmUp::PageProcessWarmUp(WebKitWebView* view) : view_(view) {
    // Once the view is on the screen: the launch holds the main loop, and
    // the window is drawn first.
    g_signal_connect(view_, "map", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         auto* warmUp = static_cast<PageProcessWarmUp*>(self);
                         // A view can be mapped again before the idle call has run; the check on
                         // idle_ keeps a second one from being queued.
                         if (warmUp->state_ == State::Waiting && warmUp->idle_ == 0) warmUp->StartWhenIdle();
                     }),
                     this);
}

void PageProcessWarmUp::StartWhenIdle() {
    idle_ = g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer self) {
            auto* warmUp = static_cast<PageProcessWarmUp*>(self);
            warmUp->idle_ = 0;
            warmUp->Start();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

PageProcessWarmUp::~PageProcessWarmUp() {
    // The sources and the signal handlers hold a bare pointer to this object, so none may outlive
    // it. The view must still exist here.
    for (const guint source : {idle_, limit_, handOn_}) {
        if (source != 0) g_source_remove(source);
    }
    g_signal_handlers_disconnect_by_data(view_, this);
}

void PageProcessWarmUp::Then(std::function<void()> go) {
    // After End the state is already Done while the hand-on is still pending; running go at once
    // would let it overtake the functions queued before it.
    if (state_ == State::Loading || handOn_ != 0) {
        waiting_.push_back(std::move(go));
        return;
    }
    if (state_ == State::Waiting) {
        if (idle_ != 0) g_source_remove(idle_);
        idle_ = 0;
        state_ = State::Done;
    }
    go();
}

void PageProcessWarmUp::Start() {
    g_signal_handlers_disconnect_by_data(view_, this);
    state_ = State::Loading;
    // After every other handler of the event, so that they all still see
    // the empty page's load as such.
    g_signal_connect_after(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                               if (event == WEBKIT_LOAD_FINISHED) static_cast<PageProcessWarmUp*>(self)->End();
                           }),
                           this);
    g_signal_connect_after(view_, "web-process-terminated",
                           G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
                               static_cast<PageProcessWarmUp*>(self)->End();
                           }),
                           this);
    limit_ = g_timeout_add_seconds(
        static_cast<guint>(kLimit.count()),
        [](gpointer self) {
            auto* warmUp = static_cast<PageProcessWarmUp*>(self);
            // Cleared before End, which would otherwise remove the very source that is running.
            warmUp->limit_ = 0;
            ReportProblem("The browser's page process did not start in " + std::to_string(kLimit.count()) +
                          " s; navigations go ahead");
            warmUp->End();
            return G_SOURCE_REMOVE;
        },
        this);
    webkit_web_view_load_uri(view_, "about:blank");
}

void PageProcessWarmUp::End() {
    if (state_ != State::Loading) return;
    state_ = State::Done;
    started_ = true;
    if (limit_ != 0) g_source_remove(limit_);
    limit_ = 0;
    g_signal_handlers_disconnect_by_data(view_, this);
    if (waiting_.empty()) return;
    // Not from inside the engine's signal: a navigation started there would
    // begin within the empty page's own load event.
    handOn_ = g_idle_add(
        [](gpointer self) {
            auto* warmUp = static_cast<PageProcessWarmUp*>(self);
            warmUp->handOn_ = 0;
            // The queue is emptied first. A function that calls Then again finds handOn_ at 0 and
            // runs at once, so the list being walked does not change.
            for (auto& go : std::exchange(warmUp->waiting_, {})) go();
            return G_SOURCE_REMOVE;
        },
        this);
}
