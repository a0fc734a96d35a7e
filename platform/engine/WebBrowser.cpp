/*
 * Builds the browser control around one WebKit view and joins the helpers that serve it. The main
 * view and its popups are prepared alike by SetUpView; load progress and completion are reported
 * for the main view alone. A navigation asked for by the program takes its turn in EngineCalls,
 * behind earlier cookie and storage calls, then waits for the warm-up page and then loads. Answers
 * and events come back through the control's On... handlers, with the warm-up page's load events
 * left out. The helpers hold plain pointers to the engine and the control, so both must outlive
 * their callbacks.
 */
#include "platform/engine/WebBrowser.h"

#include <glibmm/wrap.h>
#include <gtkmm/widget.h>
#include <webkit/webkit.h>

#include "platform/engine/BrowserKeys.h"
#include "platform/engine/Downloads.h"
#include "platform/engine/EngineCalls.h"
#include "platform/engine/FindBar.h"
#include "platform/engine/GObjectPtr.h"
#include "platform/engine/LoadErrorPages.h"
#include "platform/engine/PageNotifications.h"
#include "platform/engine/PageOverlay.h"
#include "platform/engine/PageProcessWarmUp.h"
#include "platform/engine/PermissionPrompts.h"
#include "platform/engine/PopupWindows.h"
#include "platform/engine/SiteStorage.h"
#include "platform/engine/SoupCookies.h"
#include "platform/engine/UnansweringPages.h"
#include "platform/engine/UserActions.h"
#include "platform/runtime/Errors.h"
#include "platform/ui/Application.h"

namespace {

constexpr float kDefaultWidth = 500;
constexpr float kDefaultHeight = 350;
// Shown while a navigation waits for earlier cookie calls: under way, but
// nothing loaded yet.
constexpr double kWaitingProgress = 0.05;

}  // namespace

// Members go in reverse order of declaration: the warm-up, prompts, popups and downloads first,
// the view and the session after them. Signal handlers and lambdas keep the address of this
// struct, so it must not be moved or copied; the control holds it by unique_ptr.
struct TCustomWebBrowser::Engine {
    TCustomWebBrowser* owner = nullptr;
    GRef<WebKitNetworkSession> session;
    GRef<WebKitWebView> view;
    // The view inside what is shown over it (the find bar).
    GRef<GtkWidget> page;
    GRef<GCancellable> cancellable;
    // Shared, so that key actions can hold it weakly and find out that the browser has gone.
    std::shared_ptr<EngineCalls> calls;
    std::shared_ptr<SiteStorage> siteStorage;
    UserActions actions;
    // Actions already answered with a popup.
    std::uint64_t popupActions = 0;
    // Both go before the session and the view they work on.
    std::unique_ptr<Downloads> downloads;
    std::unique_ptr<PopupWindows> popups;
    std::unique_ptr<PermissionPrompts> permissions;
    // Still null while the constructor sets up the main view, which is why WarmingUp tests the
    // pointer before asking it.
    std::unique_ptr<PageProcessWarmUp> warmUp;

    // The event belongs to the empty page that starts the view's process.
    bool WarmingUp(WebKitWebView* shown) const { return shown == view.get() && warmUp && warmUp->Loading(); }

    // What every view of the browser does, the main one and its popups alike.
    void SetUpView(WebKitWebView* shown) {
        // The handlers connected here use downloads, popups, permissions and siteStorage without a
        // null check, so the constructor makes all four before it calls this for the main view.
        // Popups come here later, through the function given to PopupWindows.
        actions.Watch(shown);
        AttachLoadErrorPages(shown);
        // Two watches share this: one for page processes that end, one for a page that is ended
        // because it kept a navigation waiting. The application hears of both through
        // OnPageStopped, with the page's address and the reason.
        const auto stopped = [browser = owner](const std::string& address, const std::string& reason) {
            if (browser->OnPageStopped) browser->OnPageStopped(browser, address, reason);
        };
        AttachPageProcessEnds(shown, stopped);
        AttachUnansweringPageEnd(shown, stopped);
        TBrowserKeyActions keyActions;
        // A navigation started by a key takes its turn among the cookie calls, as Navigate does.
        // The action keeps neither the calls nor the view alive; once either is gone, the key does
        // nothing.
        keyActions.go = [weak = std::weak_ptr<EngineCalls>(calls), view = GWeak<WebKitWebView>(shown)](
                            const std::string& uri, std::function<void()> navigation) {
            const auto alive = weak.lock();
            const auto pressedIn = view.Get();
            if (!alive || !pressedIn) return;
            alive->Navigate(
                pressedIn.get(), uri,
                [view, navigation = std::move(navigation)] {
                    // The turn may come well after the key press, so the view is looked up again.
                    // The page is marked as leaving before the navigation starts, because
                    // NavigationAsked notes the address the view has at that moment.
                    if (const auto shownNow = view.Get()) NavigationAsked(shownNow.get());
                    navigation();
                },
                [] {});
        };
        // Ctrl+W closes a popup; the main window stays.
        keyActions.closeWindow = [this, pressedIn = GWeak<WebKitWebView>(shown)] {
            const auto alive = pressedIn.Get();
            if (!alive || alive.get() == view.get()) return false;
            // A view that is in no window has a null root, and then nothing is closed.
            // gtk_window_close only asks: the window's close-request handlers still run and may
            // refuse.
            if (auto* window = GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(alive.get())))) gtk_window_close(window);
            return true;
        };
        // Closes the main window even when the key was pressed in a popup: view is the engine's
        // own here, not the one being set up.
        keyActions.quit = [this] {
            if (auto* window = GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(view.get())))) gtk_window_close(window);
        };
        AttachBrowserKeys(shown, std::move(keyActions));
        g_signal_connect(shown, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
                             auto* engine = static_cast<Engine*>(data);
                             if (engine->WarmingUp(v)) return;
                             // One navigation can report its start several times: from Navigate,
                             // from the policy decision below and from here. PageStarted must
                             // therefore stand being repeated without a PageLoaded in between.
                             if (event == WEBKIT_LOAD_STARTED) engine->calls->PageStarted();
                             if (event == WEBKIT_LOAD_COMMITTED) engine->downloads->PageCommitted(v);
                             // WebKit sends FINISHED after a failed load too, so a start is
                             // followed by PageLoaded in that case as well.
                             if (event == WEBKIT_LOAD_FINISHED) engine->calls->PageLoaded();
                         }),
                         this);
        // Every navigation, also one the page or a dropped link starts, is
        // decided here before its request leaves: the earliest sign that a
        // page may set cookies, and the last moment to keep its request
        // behind cookie calls made before it. Only the views set up here are
        // held; a view the browser drives by itself is not.
        g_signal_connect(shown, "decide-policy",
                         G_CALLBACK(+[](WebKitWebView* v, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                        gpointer data) -> gboolean {
                             auto* engine = static_cast<Engine*>(data);
                             if (engine->WarmingUp(v)) return FALSE;
                             engine->calls->PageStarted();
                             // New-window and response decisions never reach HoldNavigation. TRUE
                             // stops the other handlers and WebKit's default from deciding, so a
                             // navigation that is held has to be answered by the calls later;
                             // FALSE leaves the decision to them now.
                             return type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                                    engine->calls->HoldNavigation(v, decision);
                         }),
                         this);
        popups->Watch(shown);
        permissions->Watch(shown);
        BridgePageNotifications(shown);
        // Popups are watched too, so origins seen only in a popup are read along with the main
        // view's.
        siteStorage->Watch(shown);
    }
};

// The order of construction matters: the session and the cancellable go into the calls, the view
// and the calls into the site storage, and the helpers must exist before SetUpView connects
// signals that use them.
TCustomWebBrowser::TCustomWebBrowser(TComponent* AOwner) : TControl(AOwner), engine_(std::make_unique<Engine>()) {
    engine_->owner = this;
    // An ephemeral session writes nothing to disk: cookies and site storage last as long as it
    // does, unless the application reads them out and restores them.
    engine_->session = GRef<WebKitNetworkSession>::Adopt(webkit_network_session_new_ephemeral());
    // Another site's frame in a page gets its cookies only once the user
    // allowed it (a sign-in frame asks with requestStorageAccess()); without
    // this such a frame's new cookies were dropped without a question.
    webkit_network_session_set_itp_enabled(engine_->session.get(), TRUE);
    engine_->cancellable = GRef<GCancellable>::Adopt(g_cancellable_new());
    engine_->calls = std::make_shared<EngineCalls>(engine_->session, engine_->cancellable,
                                                   std::chrono::seconds(NavigationWaitSeconds));
    // The site storage is created further down; the lambda looks it up when it runs. It is told
    // first, so that its own turn is dealt with before an OnCookiesLost handler makes new calls.
    engine_->calls->OnNetworkProcessLost = [this] {
        engine_->siteStorage->NetworkProcessLost();
        CallHandler(OnCookiesLost, this);
    };
    engine_->calls->OnNavigationWentAhead = [this](const std::string& uri, EngineCalls::Unfinished unfinished) {
        if (OnNavigationWentAhead) OnNavigationWentAhead(this, uri, {unfinished.cookies, unfinished.siteStorage});
    };
    // The session can be given to a view only while it is constructed, hence g_object_new with the
    // property rather than a setter afterwards.
    engine_->view = GRef<WebKitWebView>::Adopt(
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", engine_->session.get(), nullptr)));
    WebKitWebView* view = engine_->view.get();
    engine_->siteStorage = std::make_shared<SiteStorage>(view, engine_->session, engine_->cancellable, engine_->calls);
    // The folder is passed as a function, so DownloadFolder is read when Downloads asks for it and
    // a change made after construction still counts.
    engine_->downloads =
        std::make_unique<Downloads>(engine_->session.get(), engine_->actions,
                                    Downloads::Events{[this](const std::string& path) {
                                                          if (OnDownloadStarted) OnDownloadStarted(this, path);
                                                      },
                                                      [this](const std::string& path) {
                                                          if (OnDownloadFinished) OnDownloadFinished(this, path);
                                                      },
                                                      [this](const std::string& path, const std::string& reason) {
                                                          if (OnDownloadFailed) OnDownloadFailed(this, path, reason);
                                                      },
                                                      [this](const std::string& url) {
                                                          if (OnDownloadRefused) OnDownloadRefused(this, url);
                                                      }},
                                    [this] { return DownloadFolder; });
    // The main view and the popups share popupActions. After a first click the count is 1 and
    // popupActions 0: the first popup asked for sets popupActions to 1 and opens, and a second
    // finds them equal and is refused, whichever view asks.
    engine_->popups =
        std::make_unique<PopupWindows>([engine = engine_.get()](WebKitWebView* popup) { engine->SetUpView(popup); },
                                       // One popup per click or key press, however many the page asks for.
                                       [engine = engine_.get()] { return engine->actions.Take(engine->popupActions); });
    engine_->permissions = std::make_unique<PermissionPrompts>([this](const PermissionPrompts::Answer& answer) {
        if (OnPermissionAnswered) OnPermissionAnswered(this, answer.site, answer.what, answer.allowed);
    });
    engine_->SetUpView(view);

    g_signal_connect(view, "notify::estimated-load-progress",
                     G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer self) {
                         auto* browser = static_cast<TCustomWebBrowser*>(self);
                         if (browser->engine_->WarmingUp(v)) return;
                         // WebKit leaves the estimate at 1.0 after a load until the next one
                         // starts. The handler is to hear 0.0 when nothing is loading, so the
                         // estimate is passed on only during a load.
                         const double progress =
                             webkit_web_view_is_loading(v) ? webkit_web_view_get_estimated_load_progress(v) : 0.0;
                         CallHandler(browser->OnLoadProgress, browser, progress);
                     }),
                     this);
    // Connected after the handler in SetUpView for the same signal, so calls->PageLoaded() has
    // already run when OnNavigateComplete is called and may ask for cookies.
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer self) {
                         auto* browser = static_cast<TCustomWebBrowser*>(self);
                         if (event != WEBKIT_LOAD_FINISHED || browser->engine_->WarmingUp(v)) return;
                         // Sent before OnNavigateComplete: that handler may start another
                         // navigation, whose waiting progress a later 0.0 would wipe out.
                         CallHandler(browser->OnLoadProgress, browser, 0.0);
                         CallHandler(browser->OnNavigateComplete, browser, Text(webkit_web_view_get_uri(v)));
                     }),
                     this);
    // Made after the handlers are connected; they ask WarmingUp so that the empty page is not
    // reported as a navigation of the application's.
    engine_->warmUp = std::make_unique<PageProcessWarmUp>(view);
    engine_->page = GRef<GtkWidget>::Adopt(MakePageOverlay(view));
    AttachWidget(*Glib::wrap(engine_->page.get()));
    Width = kDefaultWidth;
    Height = kDefaultHeight;
}

TCustomWebBrowser::~TCustomWebBrowser() {
    // Answers still on their way find no engine and are dropped.
    g_cancellable_cancel(engine_->cancellable.get());
    // Handlers are found by their data pointer, and the main view's were connected with three: the
    // control, the engine and the site storage. Something else may still hold a reference to the
    // view, and a signal after this point would reach freed objects.
    g_signal_handlers_disconnect_by_data(engine_->view.get(), this);
    g_signal_handlers_disconnect_by_data(engine_->view.get(), engine_.get());
    g_signal_handlers_disconnect_by_data(engine_->view.get(), engine_->siteStorage.get());
    // Done after the disconnects, so that signals caused by leaving the parent do not reach the
    // control, and while engine_ still exists: members are destroyed after this body.
    SetParent(nullptr);
}

void TCustomWebBrowser::Navigate(const std::string& AURL) {
    // The user asked for this address: a download it starts was asked for.
    engine_->actions.Happened();
    // The address is copied into both lambdas, since the load may run long after this call has
    // returned and AURL is gone.
    engine_->calls->Navigate(
        engine_->view.get(), AURL,
        [engine = engine_.get(), url = AURL] {
            engine->warmUp->Then([engine, url] {
                // Both calls come before the load: the calls learn that a page may soon set
                // cookies, and NavigationAsked notes the address being left, which
                // webkit_web_view_load_uri replaces at once.
                engine->calls->PageStarted();
                NavigationAsked(engine->view.get());
                webkit_web_view_load_uri(engine->view.get(), url.c_str());
            });
        },
        [this] {
            if (OnLoadProgress) OnLoadProgress(this, kWaitingProgress);
        });
}

std::string TCustomWebBrowser::URL() const { return Text(webkit_web_view_get_uri(engine_->view.get())); }

std::string TCustomWebBrowser::Title() const { return Text(webkit_web_view_get_title(engine_->view.get())); }

// The cookies come through FOnGetCookies, not as a result. The handler is looked up when the list
// arrives, so one set in the meantime gets the answer.
void TCustomWebBrowser::GetCookies(const std::string& AURI) {
    engine_->calls->List(AURI, [this](const std::vector<TWebBrowserCookie>& cookies) {
        // The handler is application code (a save that writes a file): an
        // error in it must not unwind through the engine's C frames.
        CallHandler(FOnGetCookies, this, cookies);
    });
}

// Exceptions from CookieToSoup reach the caller before anything is queued. release() then passes
// ownership to the shared pointer, which frees the cookie with the same function once its last
// holder lets go.
void TCustomWebBrowser::AddCookie(const TWebBrowserCookie& ACookie) {
    // Converted now, so that a cookie the engine cannot take is refused here.
    engine_->calls->Add(EngineCalls::SharedSoupCookie(CookieToSoup(ACookie).release(), soup_cookie_free));
}

void TCustomWebBrowser::DeleteAllCookies() { engine_->calls->DeleteAll(); }

int TCustomWebBrowser::BulkCookieCalls() const { return engine_->calls->BulkCalls(); }

int TCustomWebBrowser::EngineCookieLists() const { return engine_->calls->EngineLists(); }

void TCustomWebBrowser::GetSiteStorage(TWebBrowserSiteStorageAnswer AAnswer) {
    engine_->siteStorage->Read(std::move(AAnswer));
}

void TCustomWebBrowser::RestoreSiteStorage(std::vector<TWebBrowserOriginStorage> AOrigins,
                                           TWebBrowserSiteStorageAnswer AAnswer) {
    engine_->siteStorage->Restore(std::move(AOrigins), std::move(AAnswer));
}

void TCustomWebBrowser::ClearSiteStorage() { engine_->siteStorage->Clear(); }

unsigned TCustomWebBrowser::KeepCallPlace() { return engine_->calls->KeepPlace(); }

void TCustomWebBrowser::FillCallPlace(unsigned APlace, const std::function<void()>& ACalls) {
    engine_->calls->FillPlace(APlace, ACalls);
}

// The leading :: picks the free function; without it the name would mean this member, which takes
// no view.
std::string TCustomWebBrowser::FindBarStatus() const { return ::FindBarStatus(engine_->view.get()); }

// Both prompt calls pass the main view, so they are not the way to a prompt shown in a popup.
std::string TCustomWebBrowser::PermissionPrompt() const { return PermissionPrompts::PromptText(engine_->view.get()); }

bool TCustomWebBrowser::AnswerPermissionPrompt(bool AAllow) {
    return PermissionPrompts::AnswerPrompt(engine_->view.get(), AAllow);
}

// Changes the main view's settings, and nothing here switches the mock devices off again.
void TCustomWebBrowser::UseStandInCaptureDevices() {
    webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(engine_->view.get()), TRUE);
}

bool TCustomWebBrowser::PageProcessStarted() const { return engine_->warmUp->Started(); }

bool TCustomWebBrowser::FindBarHasFocus() const { return ::FindBarHasFocus(engine_->view.get()); }

size_t TCustomWebBrowser::WaitingCalls() const { return engine_->calls->Waiting(); }

// Asked of the calls rather than of the site storage, because a read, restore or clear runs as a
// turn among them.
bool TCustomWebBrowser::SiteStorageUnderWay() const { return engine_->calls->Holding(); }

size_t TCustomWebBrowser::SiteStorageOriginsRead() const { return engine_->siteStorage->LastOriginsRead(); }

void TCustomWebBrowser::ForgetWhatSiteStorageHeld() { engine_->siteStorage->ForgetWhatOriginsHeld(); }

size_t TCustomWebBrowser::PopupCount() const { return engine_->popups->Count(); }
