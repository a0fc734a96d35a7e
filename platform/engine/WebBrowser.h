#pragma once
// The embedded web browser component: a control that shows pages, navigates,
// and reaches its cookie store. Each browser has a store of its own, kept in
// memory for as long as the browser exists, and shared with the windows its
// pages open. It behaves as a desktop browser does: popups, downloads,
// history keys, readable error pages.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/component/WebBrowserCookie.h"
#include "platform/component/WebBrowserSiteStorage.h"
#include "platform/ui/Control.h"

using TWebBrowserOnGetCookies = std::function<void(TObject* Sender, const std::vector<TWebBrowserCookie>& ACookies)>;
using TWebBrowserOnLoadProgress = std::function<void(TObject* Sender, double AProgress)>;
using TWebBrowserOnNavigateComplete = std::function<void(TObject* Sender, const std::string& AURL)>;
using TWebBrowserOnDownload = std::function<void(TObject* Sender, const std::string& APath)>;
using TWebBrowserOnDownloadFailed =
    std::function<void(TObject* Sender, const std::string& APath, const std::string& AReason)>;
using TWebBrowserOnCookiesLost = std::function<void(TObject* Sender)>;
using TWebBrowserOnPageStopped =
    std::function<void(TObject* Sender, const std::string& AURL, const std::string& AReason)>;
using TWebBrowserOnPermissionAnswered =
    std::function<void(TObject* Sender, const std::string& ASite, const std::string& AWhat, bool AAllowed)>;

// What a navigation went ahead of: cookie calls, site storage work, or both.
struct TWebBrowserUnfinishedWork {
    bool Cookies = false;
    bool SiteStorage = false;
};
using TWebBrowserOnNavigationWentAhead =
    std::function<void(TObject* Sender, const std::string& AURL, TWebBrowserUnfinishedWork AUnfinished)>;

class TCustomWebBrowser : public TControl {
public:
    // Starts the browser engine; the view is 500 x 350 at 0, 0 until placed.
    explicit TCustomWebBrowser(TComponent* AOwner);
    ~TCustomWebBrowser() override;

    // Loads the URL as given, once every earlier cookie call has taken
    // effect; returns at once. Cookie calls and navigations take effect in
    // the order they are made, but a navigation waits at most
    // NavigationWaitSeconds: then it goes, and OnNavigationWentAhead says so.
    void Navigate(const std::string& AURL);
    static constexpr int NavigationWaitSeconds = 10;
    std::string URL() const;
    // The page's title; empty while it has none.
    std::string Title() const;

    // The fraction of the current page loaded while it loads, 0 otherwise.
    TWebBrowserOnLoadProgress OnLoadProgress;
    // A page finished loading (or failed to).
    TWebBrowserOnNavigateComplete OnNavigateComplete;
    // The engine's page process ended under a page, in the browser or one
    // of its popups: it crashed or ran out of memory (the view now shows a
    // page that says so, and F5 or the next navigation loads again), or it
    // stopped answering while a navigation the user asked for waited to
    // leave it, and the browser ended it (the navigation then goes on).
    TWebBrowserOnPageStopped OnPageStopped;
    // The engine's network process died, or stopped answering and was ended,
    // and with it every cookie and all site storage the browser held. Calls
    // it had not answered are given up after this is told (a GetCookies
    // among them is answered with no cookies, site storage work with the
    // origins left as failures); later calls and navigations reach a new one.
    TWebBrowserOnCookiesLost OnCookiesLost;
    // A navigation waited NavigationWaitSeconds for earlier cookie calls or
    // site storage work and went ahead of them.
    TWebBrowserOnNavigationWentAhead OnNavigationWentAhead;

    // Downloads, from this browser's pages and its popups: each goes to a
    // new file in DownloadFolder (empty: the user's Download folder, or the
    // home folder) and never replaces a file that is there.
    std::string DownloadFolder;
    TWebBrowserOnDownload OnDownloadStarted;
    TWebBrowserOnDownload OnDownloadFinished;
    // A failed download leaves no file behind; so does one that ended
    // shorter than the site announced.
    TWebBrowserOnDownloadFailed OnDownloadFailed;
    // A page may start one download by itself; a further one that no click
    // or key press in it asked for is refused, with its address.
    TWebBrowserOnDownload OnDownloadRefused;

    // A page asked for something ("know your location", "show
    // notifications", "use its cookies on SITE", …) and the user answered
    // the question shown over it; the answer holds for that site until the
    // browser ends. Notifications a site was allowed are shown as the
    // application's own.
    TWebBrowserOnPermissionAnswered OnPermissionAnswered;

    // Windows the pages opened that are still open.
    size_t PopupCount() const;

    // How often cookies went to the engine in one bulk call, and how often
    // the engine was asked for all of its cookies, for tests.
    int BulkCookieCalls() const;
    int EngineCookieLists() const;
    // What the find bar says ("" when it is closed) and whether it has the
    // focus, for tests.
    std::string FindBarStatus() const;
    bool FindBarHasFocus() const;
    // The question shown over the page ("" when none) and an answer to it as
    // its button gives it, for tests.
    std::string PermissionPrompt() const;
    bool AnswerPermissionPrompt(bool AAllow);
    // The engine's stand-in camera and microphone in place of the machine's
    // (a test machine has none), for tests.
    void UseStandInCaptureDevices();
    // The page process the browser started with its view has loaded its
    // empty page, for tests.
    bool PageProcessStarted() const;
    // Cookie calls and navigations that wait for earlier ones, and whether
    // site storage work is under way, for tests.
    size_t WaitingCalls() const;
    bool SiteStorageUnderWay() const;
    // How many origins the last GetSiteStorage read from the engine (the
    // others had not changed), for tests.
    size_t SiteStorageOriginsRead() const;
    // The next GetSiteStorage reads every origin, as the first one after
    // visiting them does, for the benchmark.
    void ForgetWhatSiteStorageHeld();

protected:
    // Asks for the cookies for AURI, or for every cookie when it is empty.
    // Returns at once; the answer comes later, on the main loop, as one
    // FOnGetCookies call per request, in the order of the requests.
    virtual void GetCookies(const std::string& AURI);
    // Adds the cookie, or replaces the one with the same name, domain and
    // path. Expires is UTC; zero or less makes a session cookie.
    virtual void AddCookie(const TWebBrowserCookie& ACookie);
    // Removes every cookie; returns at once.
    virtual void DeleteAllCookies();

    // Site storage: the localStorage and IndexedDB of the origins this
    // browser's pages (and restores) have shown; sessionStorage belongs to a
    // page and ends with it. Each call takes its turn among the cookie calls
    // above and holds later navigations until it is done (at most
    // NavigationWaitSeconds); AAnswer comes once, on the main loop, and lists
    // the origins that could not be read or written with the reason (each
    // origin's work has a time limit). GetSiteStorage answers with the
    // origins that keep anything; RestoreSiteStorage writes each origin's
    // entry (a database replaces the one of its name) and answers with the
    // origins written.
    virtual void GetSiteStorage(TWebBrowserSiteStorageAnswer AAnswer);
    virtual void RestoreSiteStorage(std::vector<TWebBrowserOriginStorage> AOrigins,
                                    TWebBrowserSiteStorageAnswer AAnswer);
    // Removes every origin's localStorage and IndexedDB; a failure is
    // reported.
    virtual void ClearSiteStorage();

    // Keeps a place among the calls above for calls that can be made only
    // later (the cookies of a file still being read): the calls and
    // navigations made after it wait behind it, a navigation at most
    // NavigationWaitSeconds. FillCallPlace makes ACalls' calls take the
    // place, and gives it up, also when ACalls raises.
    virtual unsigned KeepCallPlace();
    virtual void FillCallPlace(unsigned APlace, const std::function<void()>& ACalls);

    TWebBrowserOnGetCookies FOnGetCookies;

private:
    struct Engine;
    std::unique_ptr<Engine> engine_;
};

class TWebBrowser : public TCustomWebBrowser {
public:
    using TCustomWebBrowser::TCustomWebBrowser;
};
