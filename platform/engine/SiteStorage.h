#pragma once
// The localStorage and IndexedDB of the origins this browser's pages have
// shown, read and restored through a hidden view of the browser's network
// session: an empty document loaded with the origin as its base address has
// that origin (no request leaves), and script run there in a world of our
// own reaches the origin's storage. The engine cannot list the origins
// itself (an in-memory session reports bare host names), so the pages'
// committed addresses tell which ones to read.
#include <webkit/webkit.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/component/WebBrowserSiteStorage.h"
#include "platform/engine/GObjectPtr.h"

class SiteStorage : public std::enable_shared_from_this<SiteStorage> {
public:
    using Answer = std::function<void(const TWebBrowserSiteStorage&)>;

    // view is the browser's own (it outlives this); its network session is
    // session.
    SiteStorage(WebKitWebView* view, GRef<WebKitNetworkSession> session, GRef<GCancellable> cancellable);
    ~SiteStorage();
    SiteStorage(const SiteStorage&) = delete;
    SiteStorage& operator=(const SiteStorage&) = delete;

    // Remembers the origin of every page the view commits to.
    void Watch(WebKitWebView* view);
    // The origins remembered so far, in the order first seen.
    const std::vector<std::string>& Origins() const { return origins_; }

    // Reads every remembered origin; the answer lists those that keep
    // anything. Restores the origins (and remembers them). Both answer on the
    // main loop, once, also when there is nothing to do; one at a time.
    void Read(Answer answer);
    void Restore(std::vector<TWebBrowserOriginStorage> origins, Answer answer);
    // Removes every origin's localStorage and IndexedDB.
    void Clear(std::function<void()> done);

    // How long the last Read or Restore took per origin, in milliseconds, for
    // the benchmark.
    double LastMillisecondsPerOrigin() const { return lastPerOrigin_; }

private:
    struct Job;
    struct Lane;
    void Remember(const char* uri);
    void StartNext();
    void LoadNext(Lane& lane);
    void RunScript(Lane& lane);
    void ScriptAnswered(Lane& lane, GAsyncResult* result);
    void Finish();

    WebKitWebView* view_;
    GRef<WebKitNetworkSession> session_;
    GRef<GCancellable> cancellable_;
    std::vector<std::string> origins_;
    std::deque<std::unique_ptr<Job>> jobs_;
    double lastPerOrigin_ = 0;
};
