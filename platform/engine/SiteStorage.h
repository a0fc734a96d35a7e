#pragma once
// The localStorage and IndexedDB of the origins this browser's pages have
// shown, read and restored through hidden views of the browser's network
// session: an empty document loaded with the origin as its base address has
// that origin (no request leaves), and script run there in a world of our
// own reaches the origin's storage. The engine cannot list the origins
// itself (an in-memory session reports bare host names), so the pages'
// committed addresses tell which ones to read.
//
// Each call is a turn among the browser's cookie calls (EngineCalls), so a
// restore is done before a navigation made after it goes. Every origin's
// work ends: by its answer, its failure, the end of the page process it runs
// in (it is tried once more, with a limit of its own), or kOriginLimit; a
// page process that stopped
// answering for kNotAnsweringLimit fails every origin left at once, and a
// lost network process, which held the storage, ends the turn.
#include <webkit/webkit.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/component/WebBrowserSiteStorage.h"
#include "platform/engine/EngineCalls.h"
#include "platform/engine/GObjectPtr.h"

class SiteStorage : public std::enable_shared_from_this<SiteStorage> {
public:
    // The longest one origin's read or restore may take, its empty document
    // included: an origin of 64 MB takes 4 s here, on a quiet machine.
    static constexpr std::chrono::seconds kOriginLimit{30};
    // The longest the page process the work runs in may go on not answering
    // the engine (which finds that out after 3 s): then every origin left
    // fails at once. Longer than a navigation waits to leave such a page
    // before the page is ended, which lets the origins be tried again.
    static constexpr std::chrono::seconds kNotAnsweringLimit{15};
    // The longest clearing every origin may take.
    static constexpr std::chrono::seconds kClearLimit{10};

    // view is the browser's own (it outlives this); its network session is
    // session, and calls are the browser's.
    SiteStorage(WebKitWebView* view, GRef<WebKitNetworkSession> session, GRef<GCancellable> cancellable,
                std::shared_ptr<EngineCalls> calls);
    ~SiteStorage();
    SiteStorage(const SiteStorage&) = delete;
    SiteStorage& operator=(const SiteStorage&) = delete;

    // Remembers the origin of every page the view commits to, and that its
    // site's storage may have changed.
    void Watch(WebKitWebView* view);

    // Reads what can have changed since it was last read or restored: the
    // origins of a site that a page committed to since, or that a page shows
    // now; the others answer with what they held then. The answer lists the
    // remembered origins that keep anything, and those that could not be
    // read.
    void Read(TWebBrowserSiteStorageAnswer answer);
    // Restores the origins (and remembers them); the answer lists those
    // written, and those that could not be.
    void Restore(std::vector<TWebBrowserOriginStorage> origins, TWebBrowserSiteStorageAnswer answer);
    // Removes every origin's localStorage and IndexedDB; a failure is
    // reported.
    void Clear();
    // The network process, and the storage it held, is gone.
    void NetworkProcessLost();

    // How many origins the last Read read, for tests.
    size_t LastOriginsRead() const { return lastRead_; }
    // Forgets what the origins held, so that the next Read reads every one,
    // as the first Save after visiting them does: for the benchmark.
    void ForgetWhatOriginsHeld() { known_.clear(); }

private:
    struct Job;
    struct Lane;
    void Remember(const char* uri);
    void Start(std::unique_ptr<Job> job);
    void StartNext();
    void CutShort(unsigned number);
    void NewView(Lane& lane, bool related);
    std::string ShownSite() const;
    std::vector<std::string> OpenSites();
    void Learn(const Job& job);
    void LoadNext(Lane& lane);
    void Load(Lane& lane);
    void LoadEnded(Lane& lane);
    void RunScript(Lane& lane);
    void ScriptAnswered(Lane& lane, JSCValue* value, const GErrorHolder& error);
    void PageProcessEnded(Lane& lane);
    void TimedOut(Lane& lane);
    void NotAnswering(Lane& lane);
    void OriginFailed(Lane& lane, const std::string& reason, bool stuck);
    void OriginEnded(Lane& lane);
    void FailEveryOriginLeft(const std::string& reason);
    void Finish();
    void StartClear(std::function<void()> done);

    WebKitWebView* view_;
    GRef<WebKitNetworkSession> session_;
    GRef<GCancellable> cancellable_;
    std::shared_ptr<EngineCalls> calls_;
    std::vector<std::string> origins_;
    // What each origin held when it was last read or restored ("" for
    // nothing); an origin missing is read at the next Save.
    std::map<std::string, std::string> known_;
    // Sites a page committed to or left since their origins were last read.
    std::set<std::string> changedSites_;
    // Every view whose pages are watched, while it exists.
    std::vector<std::unique_ptr<GWeak<WebKitWebView>>> watched_;
    // The job under way first; one whose turn was cut short may still wait
    // to be finished on idle while the next has its turn.
    std::deque<std::unique_ptr<Job>> jobs_;
    size_t lastRead_ = 0;
};
