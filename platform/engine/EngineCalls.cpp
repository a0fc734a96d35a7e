#include "platform/engine/EngineCalls.h"

#include <glibmm/main.h>

#include <algorithm>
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

// A question that is cheap to answer: no cookie can belong to it.
constexpr char kProbeUri[] = "http://kessarvine.invalid/";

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
    // For a question to the network process: what its answer does.
    std::function<void(EngineCalls&)> answered;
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
    ~Call() { ReleaseOnIdle(std::move(session)); }
};

EngineCalls::EngineCalls(GRef<WebKitNetworkSession> session, GRef<GCancellable> cancellable,
                         std::chrono::milliseconds navigationWaitLimit)
    : session_(std::move(session)),
      cancellable_(std::move(cancellable)),
      navigationWaitLimit_(navigationWaitLimit),
      lostCalls_({[this] { return InFlight(); }, [this] { return progress_; },
                  [this](std::function<void()> answered) { SendProbe(std::move(answered)); },
                  [this](LostCallWatch::Loss loss) {
                      // A process that answers nothing would hold every
                      // later call too: it goes, and the engine starts anew.
                      if (loss == LostCallWatch::Loss::NoAnswer) networkProcess_.End();
                      NetworkProcessLost();
                  }}) {}

EngineCalls::~EngineCalls() {
    if (idlePump_ != 0) g_source_remove(idlePump_);
    for (const Item& item : queue_) {
        if (item.deadline != 0) g_source_remove(item.deadline);
    }
}

WebKitCookieManager* EngineCalls::CookieManager() const {
    return webkit_network_session_get_cookie_manager(session_.get());
}

EngineCalls::Call* EngineCalls::NewCall() {
    auto* call = new Call{};
    call->calls = weak_from_this();
    call->generation = generation_;
    call->session = session_;
    lostCalls_.CallSent();
    networkProcess_.Look();
    return call;
}

void EngineCalls::AskNetworkProcess(std::function<void(EngineCalls&)> answered) {
    auto* question = NewCall();
    question->answered = std::move(answered);
    webkit_cookie_manager_get_cookies(
        CookieManager(), kProbeUri, cancellable_.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
            const std::unique_ptr<Call> call(static_cast<Call*>(data));
            GErrorHolder error;
            CookiesFromList(
                webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, error.out()));
            const auto alive = call->Current();
            if (alive && !error.Cancelled()) call->answered(*alive);
        },
        question);
}

void EngineCalls::SendProbe(std::function<void()> answered) {
    AskNetworkProcess([answered = std::move(answered)](EngineCalls&) { answered(); });
}

void EngineCalls::CheckNetworkProcess() {
    ++checksInFlight_;
    AskNetworkProcess([](EngineCalls& calls) {
        --calls.checksInFlight_;
        ++calls.progress_;
    });
}

void EngineCalls::NetworkProcessLost() {
    // Lost once: whichever of the process watch and the watch for lost
    // calls saw it first, the other does not tell it again.
    networkProcess_.Forget();
    lostCalls_.Reset();
    ++generation_;
    addsInFlight_ = 0;
    exclusiveInFlight_ = false;
    checksInFlight_ = 0;
    storeKnownEmpty_ = false;
    const auto answer = std::exchange(listAnswer_, nullptr);
    std::function<void()> cutShort;
    if (holdInFlight_) {
        holdInFlight_ = false;
        ++holdNumber_;
        cutShort = std::exchange(cutShort_, nullptr);
    }
    if (OnNetworkProcessLost) OnNetworkProcessLost();
    // Still one answer per request; an empty one writes no file.
    if (answer) answer({});
    if (cutShort) cutShort();
    Pump();
}

void EngineCalls::Add(SharedSoupCookie cookie) { Enqueue({.kind = Kind::Add, .cookie = std::move(cookie)}); }

void EngineCalls::DeleteAll() { Enqueue({.kind = Kind::Delete}); }

void EngineCalls::List(const std::string& uri, std::function<void(const Cookies&)> answer) {
    Enqueue({.kind = Kind::List, .uri = uri, .answer = std::move(answer)});
}

void EngineCalls::Navigate(WebKitWebView* view, const std::string& uri, std::function<void()> go,
                           const std::function<void()>& waiting) {
    EnqueueNavigation({.kind = Kind::Navigate, .uri = uri, .go = std::move(go), .view = view});
    // The navigation is the newest call: while anything is queued, it is.
    if (!queue_.empty()) waiting();
}

void EngineCalls::Hold(std::function<void(std::function<void()> done)> start, std::function<void()> cutShort) {
    Enqueue({.kind = Kind::Hold, .start = std::move(start), .cutShort = std::move(cutShort)});
}

unsigned EngineCalls::KeepPlace() {
    const unsigned number = ++places_;
    Enqueue({.kind = Kind::Place, .number = number});
    return number;
}

void EngineCalls::FillPlace(unsigned place, const std::function<void()>& calls) {
    std::vector<Item> made;
    std::vector<Item>* const outer = std::exchange(filling_, &made);
    const auto given = [&] {
        filling_ = outer;
        const auto at = std::find_if(queue_.begin(), queue_.end(), [place](const Item& item) {
            return item.kind == Kind::Place && item.number == place;
        });
        // A place is only ever taken out here; should it be gone all the
        // same, its calls still go, last.
        const auto next = at == queue_.end() ? queue_.end() : queue_.erase(at);
        queue_.insert(next, std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
        Pump();
    };
    try {
        calls();
    } catch (...) {
        given();
        throw;
    }
    given();
}

bool EngineCalls::HoldNavigation(WebKitWebView* view, WebKitPolicyDecision* decision) {
    if (const auto passed = std::find(letThrough_.begin(), letThrough_.end(), view); passed != letThrough_.end()) {
        letThrough_.erase(passed);
        return false;
    }
    if (queue_.empty() && addsInFlight_ == 0 && !exclusiveInFlight_ && !holdInFlight_) return false;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    EnqueueNavigation(
        {.kind = Kind::Navigate,
         .uri = uri != nullptr ? uri : "",
         .go = [held = GRef<WebKitPolicyDecision>::Retain(decision)] { webkit_policy_decision_use(held.get()); }});
    return true;
}

void EngineCalls::Enqueue(Item item) {
    if (filling_ != nullptr) {
        filling_->push_back(std::move(item));
        return;
    }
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

void EngineCalls::EnqueueNavigation(Item item) {
    const unsigned number = item.number = ++navigations_;
    Enqueue(std::move(item));
    // Still waiting: it goes at its turn or at its limit, whichever comes first.
    if (queue_.empty() || queue_.back().kind != Kind::Navigate || queue_.back().number != number) return;
    struct Deadline {
        EngineCalls* calls;
        unsigned number;
    };
    queue_.back().deadline = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(navigationWaitLimit_.count()),
        [](gpointer data) -> gboolean {
            const auto* deadline = static_cast<const Deadline*>(data);
            deadline->calls->GoAhead(deadline->number);
            return G_SOURCE_REMOVE;
        },
        new Deadline{this, number}, [](gpointer data) { delete static_cast<Deadline*>(data); });
}

void EngineCalls::GoAhead(unsigned number) {
    const auto found = std::find_if(queue_.begin(), queue_.end(), [number](const Item& item) {
        return item.kind == Kind::Navigate && item.number == number;
    });
    if (found == queue_.end()) return;
    Unfinished ahead{addsInFlight_ > 0 || exclusiveInFlight_, holdInFlight_};
    for (auto it = queue_.begin(); it != found; ++it) {
        if (it->kind == Kind::Hold) {
            ahead.siteStorage = true;
        } else if (it->kind != Kind::Navigate) {
            ahead.cookies = true;
        }
    }
    Item item = std::move(*found);
    queue_.erase(found);
    // The timer ends as this returns.
    item.deadline = 0;
    RunNavigation(item);
    CallHandler(OnNavigationWentAhead, item.uri, ahead);
}

void EngineCalls::RunNavigation(Item& item) {
    if (item.deadline != 0) g_source_remove(item.deadline);
    item.deadline = 0;
    if (item.view != nullptr && std::find(letThrough_.begin(), letThrough_.end(), item.view) == letThrough_.end()) {
        letThrough_.push_back(item.view);
    }
    CallHandler(item.go);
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
        // A place holds everything behind it until it is filled.
        if (front.kind == Kind::Place) return;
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
                StartHold(std::move(item));
                break;
            case Kind::Navigate:
                RunNavigation(item);
                break;
            case Kind::Add:
            case Kind::Place:
                break;
        }
    }
}

void EngineCalls::AddConfirmed() {
    --addsInFlight_;
    ++progress_;
    Pump();
}

void EngineCalls::StartHold(Item item) {
    holdInFlight_ = true;
    const unsigned number = ++holdNumber_;
    cutShort_ = std::move(item.cutShort);
    try {
        item.start([weak = weak_from_this(), number] {
            if (const auto alive = weak.lock()) alive->HoldFinished(number);
        });
    } catch (...) {
        // A turn that could not start is over.
        HoldFinished(number);
        HandleException(std::current_exception());
    }
}

void EngineCalls::HoldFinished(unsigned number) {
    // Ended already: cut short by a lost network process, or it ended
    // before its start raised.
    if (!holdInFlight_ || number != holdNumber_) return;
    holdInFlight_ = false;
    cutShort_ = nullptr;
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
            HandleException(std::make_exception_ptr(
                Exception(std::string("The browser could not list its cookies: ") + error.message())));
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
