#pragma once
// The browser's calls on its cookie store and its navigations, carried out in
// the order they are made. Cookies live in the engine's network process and
// pages load through its web process; nothing orders the two, so a call only
// goes out once every earlier change to the store has been confirmed.
#include <webkit/webkit.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/component/WebBrowserCookie.h"
#include "platform/engine/CookieSet.h"
#include "platform/engine/GObjectPtr.h"
#include "platform/engine/NetworkProcessWatch.h"

class EngineCalls : public std::enable_shared_from_this<EngineCalls> {
public:
    using Cookies = std::vector<TWebBrowserCookie>;
    using SharedSoupCookie = ::SharedSoupCookie;

    // The calls go to the session's store; destroying the cancellable's
    // owner cancels what is in flight.
    EngineCalls(GRef<WebKitNetworkSession> session, GRef<GCancellable> cancellable);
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
    // Runs go once every earlier call has taken effect; waiting() is told
    // at once when that is not now.
    void Navigate(std::function<void()> go, const std::function<void()>& waiting);
    // Runs start once every earlier call has taken effect and holds every
    // later call, navigations included, until start's work calls done.
    void Hold(std::function<void(std::function<void()> done)> start);

    // A navigation the engine asks about, whoever started it (a page's
    // script, a link, a dropped link): true when it must wait for earlier
    // calls; the decision is then used once they have taken effect.
    bool HoldNavigation(WebKitPolicyDecision* decision);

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

    // The engine's network process died: calls in flight are given up (a
    // list among them answers empty), an error is reported, and the calls
    // after them go on. Told after the error report.
    std::function<void()> OnNetworkProcessLost;

    // How many times cookies went to the engine in one call, and how many
    // times the engine was asked for all of its cookies, for tests.
    int BulkCalls() const { return bulkCalls_; }
    int EngineLists() const { return engineLists_; }
    // Calls and navigations not yet carried out, for tests.
    size_t Waiting() const { return queue_.size(); }

private:
    enum class Kind { Add, Delete, List, Navigate, Hold };
    struct Item {
        Kind kind;
        SharedSoupCookie cookie;
        std::string uri;
        std::function<void(const Cookies&)> answer;
        std::function<void()> go;
    };
    struct Call;

    void Enqueue(Item item);
    void Pump();
    void SchedulePump();
    void SendAdd(const SharedSoupCookie& cookie);
    void SendBulk();
    void SendDelete();
    void SendList(Item item);
    void AddConfirmed();
    // Nothing can be in the store: no page has loaded and every cookie sent
    // has been deleted again. Then a run of adds may go as one call that
    // replaces the whole (empty) store.
    bool StoreKnownEmpty() const { return storeKnownEmpty_; }
    void ExclusiveFinished();
    void HoldFinished();
    bool InFlight() const { return addsInFlight_ > 0 || exclusiveInFlight_; }
    void Watch();
    void SendProbe();
    void NetworkProcessLost();
    WebKitCookieManager* CookieManager() const;
    Call* NewCall();

    GRef<WebKitNetworkSession> session_;
    GRef<GCancellable> cancellable_;
    std::deque<Item> queue_;
    int addsInFlight_ = 0;
    // A delete, a list or a bulk load is out: nothing else goes until it is
    // confirmed.
    bool exclusiveInFlight_ = false;
    // Work of the browser's own (site storage) is under way: nothing else
    // goes until it is done. It is no cookie call waiting for the network
    // process's answer, so the watch for lost calls leaves it alone, however
    // long it takes.
    bool holdInFlight_ = false;
    bool pageEverLoaded_ = false;
    bool storeKnownEmpty_ = true;
    guint idlePump_ = 0;
    // The answer of the list in flight.
    std::function<void(const Cookies&)> listAnswer_;
    unsigned generation_ = 0;
    // Calls confirmed so far, and as many at the watch's last look.
    unsigned progress_ = 0;
    unsigned watchedProgress_ = 0;
    guint watch_ = 0;
    bool probing_ = false;
    NetworkProcessWatch networkProcess_{[this] { NetworkProcessLost(); }};
    int bulkCalls_ = 0;
    int engineLists_ = 0;
};
