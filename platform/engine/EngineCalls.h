#pragma once
// The browser's calls on its cookie store and its navigations, carried out in
// the order they are made. Cookies live in the engine's network process and
// pages load through its web process; nothing orders the two, so a call only
// goes out once every earlier change to the store has been confirmed.
//
// Every turn ends: by its answer, its failure, the end of the network process
// it waits on (NetworkProcessWatch), or the watch for calls that process will
// never answer (LostCallWatch); a place kept for later calls ends when its
// keeper fills it, which every keeper does. A navigation waits for the calls
// before it for a limited time, then goes ahead of them.
#include <webkit/webkit.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/component/WebBrowserCookie.h"
#include "platform/engine/CookieSet.h"
#include "platform/engine/GObjectPtr.h"
#include "platform/engine/LostCallWatch.h"
#include "platform/engine/NetworkProcessWatch.h"

class EngineCalls : public std::enable_shared_from_this<EngineCalls> {
public:
    using Cookies = std::vector<TWebBrowserCookie>;
    using SharedSoupCookie = ::SharedSoupCookie;

    // What a navigation that went ahead did not wait for.
    struct Unfinished {
        bool cookies = false;
        bool siteStorage = false;
    };

    // The calls go to the session's store; destroying the cancellable's
    // owner cancels what is in flight. A navigation waits for earlier calls
    // at most navigationWaitLimit.
    EngineCalls(GRef<WebKitNetworkSession> session, GRef<GCancellable> cancellable,
                std::chrono::milliseconds navigationWaitLimit);
    ~EngineCalls();
    EngineCalls(const EngineCalls&) = delete;
    EngineCalls& operator=(const EngineCalls&) = delete;

    // Adds the cookie, or replaces the one with the same name, domain and path.
    void Add(SharedSoupCookie cookie);
    // Removes every cookie.
    void DeleteAll();
    // Lists the cookies for the URI, or all of them when it is empty. The
    // answer comes from the engine, reflects every earlier call and arrives
    // on the main loop.
    void List(const std::string& uri, std::function<void(const Cookies&)> answer);
    // Runs go, a navigation of view, once every earlier call has taken
    // effect, or once it has waited its limit (OnNavigationWentAhead tells
    // of it with uri); waiting() is told at once when that is not now. The
    // engine's question about it (HoldNavigation) is then answered at once.
    void Navigate(WebKitWebView* view, const std::string& uri, std::function<void()> go,
                  const std::function<void()>& waiting);
    // A turn of the browser's own work that needs the network process (site
    // storage): start runs once every earlier call has taken effect and holds
    // every later call until its work calls done. Should the network process
    // be lost meanwhile, the turn ends there: cutShort is told, and a later
    // done changes nothing. Navigations wait for it up to their limit.
    void Hold(std::function<void(std::function<void()> done)> start, std::function<void()> cutShort);
    // Keeps a place in the order for calls the caller can make only later
    // (the cookies of a file still being read): every later call waits
    // behind it, and a navigation waits for it up to its limit.
    unsigned KeepPlace();
    // The calls that calls makes take the place kept, in the order made,
    // and the rest go on behind them; the place is given up also when calls
    // raises, which then leaves this.
    void FillPlace(unsigned place, const std::function<void()>& calls);
    // A turn of the browser's own is under way, for tests.
    bool Holding() const { return holdInFlight_; }
    // Work of the browser's own reached its time limit, and the network
    // process may be why: it is asked a cheap question, watched as a cookie
    // call is, so that a process that answers nothing is told and ended.
    void CheckNetworkProcess();

    // A navigation the engine asks about in view, whoever started it (a
    // page's script, a link, a dropped link): true when it must wait for
    // earlier calls; the decision is then used once they have taken effect.
    bool HoldNavigation(WebKitWebView* view, WebKitPolicyDecision* decision);

    // A page has loaded: the engine's network process runs now, and is
    // watched from here on.
    void PageLoaded() { networkProcess_.Look(true); }

    // A page has started loading: it may set cookies of its own, so the store
    // is never again known to be empty.
    void PageStarted() {
        pageEverLoaded_ = true;
        storeKnownEmpty_ = false;
        networkProcess_.Look();
    }

    // The engine's network process died, or stopped answering and was ended:
    // calls in flight are given up (a list among them answers empty, a turn
    // of the browser's own is cut short) after this is told, and the calls
    // after them go on.
    std::function<void()> OnNetworkProcessLost;
    // A navigation went ahead of calls it waited for too long.
    std::function<void(const std::string& uri, Unfinished notWaitedFor)> OnNavigationWentAhead;

    // How many times cookies went to the engine in one call, and how many
    // times the engine was asked for all of its cookies, for tests.
    int BulkCalls() const { return bulkCalls_; }
    int EngineLists() const { return engineLists_; }
    // Calls and navigations not yet carried out, for tests.
    size_t Waiting() const { return queue_.size(); }

private:
    enum class Kind { Add, Delete, List, Navigate, Hold, Place };
    struct Item {
        Kind kind = Kind::Add;
        SharedSoupCookie cookie{};
        std::string uri{};
        std::function<void(const Cookies&)> answer{};
        std::function<void()> go{};
        // A navigation: its view (none for a decision already asked for),
        // its number, and the timer that lets it go ahead. A place: its
        // number.
        WebKitWebView* view = nullptr;
        unsigned number = 0;
        guint deadline = 0;
        // A turn of the browser's own.
        std::function<void(std::function<void()> done)> start{};
        std::function<void()> cutShort{};
    };
    struct Call;

    void Enqueue(Item item);
    void EnqueueNavigation(Item item);
    void GoAhead(unsigned number);
    void RunNavigation(Item& item);
    void Pump();
    void SchedulePump();
    void StartHold(Item item);
    void HoldFinished(unsigned number);
    void SendAdd(const SharedSoupCookie& cookie);
    void SendBulk();
    void SendDelete();
    void SendList(Item item);
    void AskNetworkProcess(std::function<void(EngineCalls&)> answered);
    void SendProbe(std::function<void()> answered);
    void AddConfirmed();
    // Nothing can be in the store: no page has loaded and every cookie sent
    // has been deleted again. Then a run of adds may go as one call that
    // replaces the whole (empty) store.
    bool StoreKnownEmpty() const { return storeKnownEmpty_; }
    void ExclusiveFinished();
    bool InFlight() const { return addsInFlight_ > 0 || exclusiveInFlight_ || checksInFlight_ > 0; }
    void NetworkProcessLost();
    WebKitCookieManager* CookieManager() const;
    Call* NewCall();

    GRef<WebKitNetworkSession> session_;
    GRef<GCancellable> cancellable_;
    std::chrono::milliseconds navigationWaitLimit_;
    std::deque<Item> queue_;
    int addsInFlight_ = 0;
    // A delete, a list or a bulk load is out: nothing else goes until it is
    // confirmed.
    bool exclusiveInFlight_ = false;
    // Questions of CheckNetworkProcess not yet answered; nothing waits for them.
    int checksInFlight_ = 0;
    // Work of the browser's own (site storage) is under way: nothing else
    // goes until it is done. It is no cookie call waiting for the network
    // process's answer, so the watch for lost calls leaves it alone; its
    // work has limits of its own.
    bool holdInFlight_ = false;
    unsigned holdNumber_ = 0;
    std::function<void()> cutShort_;
    bool pageEverLoaded_ = false;
    bool storeKnownEmpty_ = true;
    guint idlePump_ = 0;
    unsigned navigations_ = 0;
    unsigned places_ = 0;
    // While a place is filled, the calls made go here first.
    std::vector<Item>* filling_ = nullptr;
    // Views whose navigation has had its turn: the engine's question about
    // it, the next one of that view, is not held again.
    std::vector<WebKitWebView*> letThrough_;
    // The answer of the list in flight.
    std::function<void(const Cookies&)> listAnswer_;
    unsigned generation_ = 0;
    // Calls confirmed so far.
    unsigned progress_ = 0;
    NetworkProcessWatch networkProcess_{[this] { NetworkProcessLost(); }};
    LostCallWatch lostCalls_;
    int bulkCalls_ = 0;
    int engineLists_ = 0;
};
