#include "platform/engine/EngineCalls.h"

#include <glibmm/main.h>

#include <string>
#include <string_view>

#include "platform/engine/SoupCookies.h"
#include "platform/runtime/Errors.h"
#include "platform/ui/Application.h"

namespace {

// Added cookies go out a window at a time: the engine answers each one
// separately, and thousands of answers handled in one go would freeze the
// window.
constexpr int kAddWindow = 64;

// How often calls in flight are looked at, in milliseconds: when none was
// confirmed since the last look, the engine is asked whether it still has
// them.
constexpr guint kWatchInterval = 1000;
// Cheap to answer: no cookie can belong to it.
constexpr char kProbeUri[] = "http://kessarvine.invalid/";

constexpr char kNetworkProcessLost[] =
    "The browser's network process stopped, and the cookies the browser held are gone. "
    "Load Cookies brings back those saved last";

// Errors the engine reports without a caller to raise them to.
void ReportEngineTrouble(const char* what, const GErrorHolder& error) {
    ReportProblem(std::string(what) + ": " + error.message());
}

}  // namespace

// What an asynchronous call needs when its answer arrives: the calls, if they
// still exist, and the list's answer. The call also keeps the network session
// alive: the engine crashes when a session goes away before the task of one
// of its calls is released, which happens just after the call's callback
// returns, so the session is let go on idle.
struct EngineCalls::Call {
    std::weak_ptr<EngineCalls> calls;
    // The network process the call went to, as the calls count them: an
    // answer from one that has since been given up for lost is dropped.
    unsigned generation = 0;
    GRef<WebKitNetworkSession> session;
    bool allCookies = false;
    // For a probe: the confirmations counted when it went out.
    unsigned progress = 0;
    // The cookies of a bulk load stay alive until the engine has answered.
    std::vector<SharedSoupCookie> cookies;

    Call() = default;
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    // The calls, if they still exist, once the engine has answered; a call
    // that failed is reported unless it was cancelled.
    std::shared_ptr<EngineCalls> Answered(bool succeeded, const GErrorHolder& error, const char* trouble) const {
        if (!succeeded && !error.Cancelled()) ReportEngineTrouble(trouble, error);
        return Current();
    }
    std::shared_ptr<EngineCalls> Current() const {
        auto alive = calls.lock();
        return alive && alive->generation_ == generation ? alive : nullptr;
    }
    ~Call() {
        g_idle_add_full(
            G_PRIORITY_LOW,
            [](gpointer object) -> gboolean {
                g_object_unref(object);
                return G_SOURCE_REMOVE;
            },
            session.Release(), nullptr);
    }
};

EngineCalls::EngineCalls(GRef<WebKitNetworkSession> session, GRef<GCancellable> cancellable)
    : session_(std::move(session)), cancellable_(std::move(cancellable)) {}

EngineCalls::~EngineCalls() {
    if (idlePump_ != 0) g_source_remove(idlePump_);
    if (watch_ != 0) g_source_remove(watch_);
}

WebKitCookieManager* EngineCalls::CookieManager() const {
    return webkit_network_session_get_cookie_manager(session_.get());
}

EngineCalls::Call* EngineCalls::NewCall() {
    auto* call = new Call{};
    call->calls = weak_from_this();
    call->generation = generation_;
    call->session = session_;
    Watch();
    networkProcess_.Look();
    return call;
}

// Besides watching the network process: should a call it held never be
// answered, everything queued behind it would wait for ever. A new network
// process answers the next call at once, while a living one answers calls in
// the order they came. So when nothing was confirmed for a while, a cheap
// call goes out: if its answer overtakes the calls in flight, those are lost.
void EngineCalls::Watch() {
    if (watch_ != 0) return;
    watchedProgress_ = progress_;
    watch_ = g_timeout_add(
        kWatchInterval,
        [](gpointer self) -> gboolean {
            auto* calls = static_cast<EngineCalls*>(self);
            if (!calls->InFlight()) {
                calls->watch_ = 0;
                return G_SOURCE_REMOVE;
            }
            if (calls->progress_ == calls->watchedProgress_ && !calls->probing_) calls->SendProbe();
            calls->watchedProgress_ = calls->progress_;
            return G_SOURCE_CONTINUE;
        },
        this);
}

void EngineCalls::SendProbe() {
    probing_ = true;
    auto* probe = new Call{};
    probe->calls = weak_from_this();
    probe->generation = generation_;
    probe->session = session_;
    probe->progress = progress_;
    webkit_cookie_manager_get_cookies(
        CookieManager(), kProbeUri, cancellable_.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
            const std::unique_ptr<Call> call(static_cast<Call*>(data));
            GErrorHolder error;
            CookiesFromList(
                webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, error.out()));
            const auto alive = call->Current();
            if (!alive || error.Cancelled()) return;
            alive->probing_ = false;
            if (alive->InFlight() && alive->progress_ == call->progress) alive->NetworkProcessLost();
        },
        probe);
}

void EngineCalls::NetworkProcessLost() {
    // Lost once: whichever of the watch and the probe saw it first, the
    // other does not tell it again.
    networkProcess_.Forget();
    ++generation_;
    addsInFlight_ = 0;
    exclusiveInFlight_ = false;
    storeKnownEmpty_ = false;
    const auto answer = std::move(listAnswer_);
    listAnswer_ = nullptr;
    try {
        throw Exception(kNetworkProcessLost);
    } catch (...) {
        HandleException(std::current_exception());
    }
    if (OnNetworkProcessLost) OnNetworkProcessLost();
    // Still one answer per request; an empty one writes no file.
    if (answer) answer({});
    Pump();
}

void EngineCalls::Add(SharedSoupCookie cookie) { Enqueue({Kind::Add, std::move(cookie), {}, {}, {}}); }

void EngineCalls::DeleteAll() { Enqueue({Kind::Delete, {}, {}, {}, {}}); }

void EngineCalls::List(const std::string& uri, std::function<void(const Cookies&)> answer) {
    Enqueue({Kind::List, {}, uri, std::move(answer), {}});
}

void EngineCalls::Navigate(std::function<void()> go, const std::function<void()>& waiting) {
    Enqueue({Kind::Navigate, {}, {}, {}, std::move(go)});
    // The navigation is the newest call: while anything is queued, it is.
    if (!queue_.empty()) waiting();
}

void EngineCalls::Hold(std::function<void(std::function<void()> done)> start) {
    auto go = [weak = weak_from_this(), start = std::move(start)] {
        start([weak] {
            if (const auto alive = weak.lock()) alive->HoldFinished();
        });
    };
    Enqueue({Kind::Hold, {}, {}, {}, std::move(go)});
}

bool EngineCalls::HoldNavigation(WebKitPolicyDecision* decision) {
    if (queue_.empty() && addsInFlight_ == 0 && !exclusiveInFlight_ && !holdInFlight_) return false;
    Enqueue({Kind::Navigate, {}, {}, {}, [held = GRef<WebKitPolicyDecision>::Retain(decision)] {
                 webkit_policy_decision_use(held.get());
             }});
    return true;
}

void EngineCalls::Enqueue(Item item) {
    const bool mayGoInBulk = item.kind == Kind::Add && StoreKnownEmpty();
    queue_.push_back(std::move(item));
    // Adds into an empty store wait for the caller to finish its run of
    // them, so that they go to the engine together.
    if (mayGoInBulk) {
        SchedulePump();
    } else {
        Pump();
    }
}

void EngineCalls::SchedulePump() {
    if (idlePump_ != 0) return;
    idlePump_ = g_idle_add(
        [](gpointer self) -> gboolean {
            auto* calls = static_cast<EngineCalls*>(self);
            calls->idlePump_ = 0;
            calls->Pump();
            return G_SOURCE_REMOVE;
        },
        this);
}

void EngineCalls::Pump() {
    while (!queue_.empty() && !exclusiveInFlight_ && !holdInFlight_) {
        Item& front = queue_.front();
        if (front.kind == Kind::Add) {
            if (StoreKnownEmpty()) {
                SendBulk();
                continue;
            }
            if (addsInFlight_ >= kAddWindow) return;
            const SharedSoupCookie cookie = std::move(front.cookie);
            queue_.pop_front();
            SendAdd(cookie);
            continue;
        }
        // Everything else waits until every earlier add is confirmed.
        if (addsInFlight_ > 0) return;
        Item item = std::move(front);
        queue_.pop_front();
        switch (item.kind) {
            case Kind::Delete:
                SendDelete();
                break;
            case Kind::List:
                SendList(std::move(item));
                break;
            case Kind::Hold:
                holdInFlight_ = true;
                item.go();
                break;
            default:
                try {
                    item.go();
                } catch (...) {
                    HandleException(std::current_exception());
                }
                break;
        }
    }
}

void EngineCalls::AddConfirmed() {
    --addsInFlight_;
    ++progress_;
    Pump();
}

void EngineCalls::HoldFinished() {
    holdInFlight_ = false;
    Pump();
}

void EngineCalls::ExclusiveFinished() {
    exclusiveInFlight_ = false;
    ++progress_;
    Pump();
}

void EngineCalls::SendAdd(const SharedSoupCookie& cookie) {
    ++addsInFlight_;
    storeKnownEmpty_ = false;
    webkit_cookie_manager_add_cookie(
        CookieManager(), cookie.get(), cancellable_.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
            const std::unique_ptr<Call> call(static_cast<Call*>(data));
            GErrorHolder error;
            const bool added =
                webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, error.out());
            if (const auto alive = call->Answered(added, error, "the browser refused a cookie")) alive->AddConfirmed();
        },
        NewCall());
}

void EngineCalls::SendBulk() {
    auto* bulk = NewCall();
    // A later cookie with the same name, domain and path replaces an earlier
    // one, as it would have had they been added one by one.
    CookieSet run;
    while (!queue_.empty() && queue_.front().kind == Kind::Add) {
        run.Put(std::move(queue_.front().cookie));
        queue_.pop_front();
    }
    bulk->cookies = run.Cookies();
    storeKnownEmpty_ = false;
    GList* list = nullptr;
    for (auto it = bulk->cookies.rbegin(); it != bulk->cookies.rend(); ++it) list = g_list_prepend(list, it->get());
    exclusiveInFlight_ = true;
    ++bulkCalls_;
    webkit_cookie_manager_replace_cookies(
        CookieManager(), list, cancellable_.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
            const std::unique_ptr<Call> call(static_cast<Call*>(data));
            GErrorHolder error;
            const bool replaced =
                webkit_cookie_manager_replace_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, error.out());
            if (const auto alive = call->Answered(replaced, error, "the browser refused the cookies")) {
                alive->ExclusiveFinished();
            }
        },
        bulk);
    g_list_free(list);
}

void EngineCalls::SendDelete() {
    exclusiveInFlight_ = true;
    webkit_website_data_manager_clear(
        webkit_network_session_get_website_data_manager(session_.get()), WEBKIT_WEBSITE_DATA_COOKIES, 0,
        cancellable_.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
            const std::unique_ptr<Call> call(static_cast<Call*>(data));
            GErrorHolder error;
            const bool cleared =
                webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, error.out());
            const auto alive = call->Answered(cleared, error, "the browser could not delete its cookies");
            if (!alive) return;
            // With no page ever loaded, nothing can have set a cookie since.
            if (cleared && !alive->pageEverLoaded_) alive->storeKnownEmpty_ = true;
            alive->ExclusiveFinished();
        },
        NewCall());
}

void EngineCalls::SendList(Item item) {
    exclusiveInFlight_ = true;
    auto* request = NewCall();
    listAnswer_ = std::move(item.answer);
    request->allCookies = item.uri.empty();
    const GAsyncReadyCallback done = [](GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<Call> call(static_cast<Call*>(data));
        auto* manager = WEBKIT_COOKIE_MANAGER(source);
        GErrorHolder error;
        GList* list = call->allCookies ? webkit_cookie_manager_get_all_cookies_finish(manager, result, error.out())
                                       : webkit_cookie_manager_get_cookies_finish(manager, result, error.out());
        const Cookies cookies = CookiesFromList(list);
        if (error.Cancelled()) return;
        const auto alive = call->Current();
        if (!alive) return;
        if (error) {
            // Still one answer per request; an empty one writes no file.
            try {
                throw Exception(std::string("The browser could not list its cookies: ") + error.message());
            } catch (...) {
                HandleException(std::current_exception());
            }
        }
        const auto answer = std::move(alive->listAnswer_);
        alive->listAnswer_ = nullptr;
        // The next call may go before the answer is handled: the handler can
        // run a dialog of its own.
        alive->ExclusiveFinished();
        answer(cookies);
    };
    if (request->allCookies) {
        ++engineLists_;
        webkit_cookie_manager_get_all_cookies(CookieManager(), cancellable_.get(), done, request);
    } else {
        webkit_cookie_manager_get_cookies(CookieManager(), item.uri.c_str(), cancellable_.get(), done, request);
    }
}
