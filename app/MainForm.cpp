/*
 * Connects the controls to the browser and to the cookie file actions, and writes what happens to
 * the log. FormCreate makes the browser, attaches its events to the window, then builds the file
 * actions over two small adapters, one for the browser and one for the log. Button clicks pass
 * through thin handlers; a save goes out through Save and comes back as the browser's cookie list
 * in BrowserGetCookies. On a resize, bounds are read from the controls, recomputed and written
 * back. FinishFileActions runs the main loop until the file actions are idle or a limit passes.
 */
#include "app/MainForm.h"

#include <glib.h>

#include "app/MainWindowLayout.h"
#include "app/UrlRule.h"
#include "cookies/CookieLocation.h"
#include "cookies/CookieText.h"
#include "platform/runtime/DateTime.h"
#include "platform/ui/Application.h"
#include "platform/ui/Worker.h"

namespace {

// The first FormResize already moves the controls from their constructed places: for a client
// width of 697 the log widens from 672 to 681, and Delete Cookies goes from x 579 to 588.
constexpr int kDesignedClientWidth = 697;
constexpr int kDesignedClientHeight = 480;

// The file actions see the browser through this.
class BrowserData : public IBrowserData {
public:
    explicit BrowserData(TWebBrowserWithCookies& browser) : browser_(browser) {}
    void AddCookie(TWebBrowserCookie cookie) override { browser_.AddCookie(cookie); }
    void DeleteAllCookies() override { browser_.DeleteAllCookies(); }
    // The list does not come back from this call. It arrives at OnGetCookies, from where
    // BrowserGetCookies passes it to the file actions.
    void ListCookies() override { browser_.GetCookies(""); }
    void ReadSiteStorage(TWebBrowserSiteStorageAnswer answer) override { browser_.GetSiteStorage(std::move(answer)); }
    void RestoreSiteStorage(std::vector<TWebBrowserOriginStorage> origins,
                            TWebBrowserSiteStorageAnswer answer) override {
        browser_.RestoreSiteStorage(std::move(origins), std::move(answer));
    }
    void ClearSiteStorage() override { browser_.ClearSiteStorage(); }
    unsigned KeepPlace() override { return browser_.KeepCallPlace(); }
    void FillPlace(unsigned place, const std::function<void()>& calls) override {
        browser_.FillCallPlace(place, calls);
    }

private:
    TWebBrowserWithCookies& browser_;
};

// "Navigation went ahead: URL: the cookies were not back after 10 s".
std::string NavigationWentAheadLine(const std::string& url, bool cookies, bool siteStorage, int seconds) {
    // Each choice brings its own verb, since only site storage alone is singular. With neither
    // flag set, the text names the cookies.
    const char* what = cookies && siteStorage ? "the cookies and the site storage were"
                       : siteStorage          ? "the site storage was"
                                              : "the cookies were";
    return "Navigation went ahead: " + url + ": " + what + " not back after " + std::to_string(seconds) + " s";
}

class MemoLog : public IActivityLog {
public:
    explicit MemoLog(TMemo& memo) : memo_(memo) {}
    void AppendLine(const std::string& line) override { memo_.AppendLine(line); }

private:
    TMemo& memo_;
};

}  // namespace

TForm1::TForm1()
    : TForm("Form1", kDesignedClientWidth, kDesignedClientHeight),
      eURL(nullptr, {8, 8, 241, 22}),
      btNavigate(nullptr, {252, 8, 101, 22}, "Navigate"),
      btSaveCookies(nullptr, {361, 8, 101, 22}, "Save Cookies"),
      btLoadCookies(nullptr, {470, 8, 101, 22}, "Load Cookies"),
      btDeleteCookies(nullptr, {579, 8, 101, 22}, "Delete Cookies"),
      memo(nullptr, {8, 38, 672, 50}) {
    // Children in tab order: the focus moves through them in this order.
    for (TControl* control : std::initializer_list<TControl*>{&eURL, &btNavigate, &btSaveCookies, &btLoadCookies,
                                                              &btDeleteCookies, &memo}) {
        control->SetParent(this);
    }
    eURL.OnKeyDown = [this](TObject* sender, WORD& key, char32_t& keyChar, TShiftState shift) {
        eURLKeyDown(sender, key, keyChar, shift);
    };
    btNavigate.OnClick = [this](TObject* sender) { btNavigateClick(sender); };
    btSaveCookies.OnClick = [this](TObject* sender) { btSaveCookiesClick(sender); };
    btLoadCookies.OnClick = [this](TObject* sender) { btLoadCookiesClick(sender); };
    btDeleteCookies.OnClick = [this](TObject* sender) { btDeleteCookiesClick(sender); };

    // FormCreate must come first, because FormResize reads and sets the browser's bounds. OnResize
    // is connected last, so no resize event reaches FormResize while browser is still null.
    FormCreate(this);
    FormResize(this);
    OnResize = [this](TObject* sender) { FormResize(sender); };
}

// Done in the body because the controls and the other members are destroyed only after it ends, so
// they still exist while the components go.
TForm1::~TForm1() { DestroyComponents(); }

void TForm1::FormCreate(TObject*) {
    myFormatSettings = MakeCookieFormatSettings();
    cookiesFilename = CookieFilePath();
    browser = new TWebBrowserWithCookies(this);
    browser->SetParent(this);
    browser->OnGetCookies = [this](TObject* sender, const std::vector<TWebBrowserCookie>& cookies) {
        BrowserGetCookies(sender, cookies);
    };
    // While a page loads its progress shows in the URL box.
    browser->OnLoadProgress = [this](TObject*, double progress) { eURL.SetProgress(progress); };
    // Where each download goes and how it ends.
    browser->OnDownloadStarted = [this](TObject*, const std::string& path) { memo.AppendLine("Download to " + path); };
    browser->OnDownloadFinished = [this](TObject*, const std::string& path) {
        memo.AppendLine("Download finished: " + path);
    };
    browser->OnDownloadFailed = [this](TObject*, const std::string& path, const std::string& reason) {
        memo.AppendLine("Download failed: " + path + ": " + reason);
    };
    browser->OnCookiesLost = [this](TObject*) {
        memo.AppendLine("The browser's network process stopped: the cookies it held are gone");
        ReportError(
            "The browser's network process stopped, and the cookies the browser held are gone. "
            "Load Cookies brings back those saved last");
    };
    browser->OnNavigationWentAhead = [this](TObject*, const std::string& url, TWebBrowserUnfinishedWork unfinished) {
        memo.AppendLine(NavigationWentAheadLine(url, unfinished.Cookies, unfinished.SiteStorage,
                                                TWebBrowserWithCookies::NavigationWaitSeconds));
    };
    browser->OnPageStopped = [this](TObject*, const std::string& url, const std::string& reason) {
        memo.AppendLine("Page stopped working: " + url + ": " + reason);
    };
    browser->OnDownloadRefused = [this](TObject*, const std::string& url) {
        memo.AppendLine("Download refused: " + url + ": the page started it without a click or key press");
    };
    browser->OnPermissionAnswered = [this](TObject*, const std::string& site, const std::string& what, bool allowed) {
        memo.AppendLine("Site permission: " + site + (allowed ? " may " : " may not ") + what);
    };
    // Both adapters must exist before the file actions, which get plain pointers to them. The
    // members are declared in this same order, so destruction, which runs in reverse, ends the
    // file actions before the adapters.
    browserData_ = std::make_unique<BrowserData>(*browser);
    memoLog_ = std::make_unique<MemoLog>(memo);
    fileActions_ = std::make_unique<TCookieFileActions>(
        TCookieFileActions::Setup{browserData_.get(), memoLog_.get(),
                                  [](const std::string& message) { ReportError(message); }, &RunOffMainLoop, &NowUTC});
    // LayOutMainWindow reads the browser's X and Y but sets only its size, so its place is fixed
    // here: x 8, and y 38 + 50 + 5 = 93 with the log as constructed.
    browser->Position.X = memo.Position.X;
    browser->Position.Y = memo.Position.Y + memo.Height + 5;
    Realign();
}

void TForm1::FormResize(TObject*) {
    // Filled by position, so the order must match the fields of TMainWindowLayout. The current
    // bounds go in because the layout keeps the Y positions and button sizes it is given.
    TMainWindowLayout layout{eURL.Bounds(),          btNavigate.Bounds(),      btSaveCookies.Bounds(),
                             btLoadCookies.Bounds(), btDeleteCookies.Bounds(), memo.Bounds(),
                             browser->Bounds()};
    LayOutMainWindow(layout, ClientWidth(), ClientHeight());
    eURL.SetBounds(layout.eURL);
    btNavigate.SetBounds(layout.btNavigate);
    btSaveCookies.SetBounds(layout.btSaveCookies);
    btLoadCookies.SetBounds(layout.btLoadCookies);
    btDeleteCookies.SetBounds(layout.btDeleteCookies);
    memo.SetBounds(layout.memo);
    browser->SetBounds(layout.browser);
}

void TForm1::eURLKeyDown(TObject*, WORD& Key, char32_t&, TShiftState) {
    if (Key == vkNext || Key == vkReturn) btNavigateClick(this);
}

void TForm1::btNavigateClick(TObject*) {
    const std::string url = NavigationUrl(eURL.Text());
    browser->Navigate(url);
    memo.AppendLine("Navigate to " + url);
}

// Only starts the save; BrowserGetCookies carries it on. The file name is read afresh at each
// step, so a change to cookiesFilename between the two hands them different paths.
void TForm1::btSaveCookiesClick(TObject*) { fileActions_->Save(cookiesFilename, myFormatSettings); }

void TForm1::btLoadCookiesClick(TObject*) { AddCookies(); }

void TForm1::btDeleteCookiesClick(TObject*) { fileActions_->Delete(cookiesFilename); }

void TForm1::BrowserGetCookies(TObject*, const std::vector<TWebBrowserCookie>& ACookies) {
    memo.AppendLine("BrowserGetCookies (" + std::to_string(ACookies.size()) + ")");
    fileActions_->CookiesListed(ACookies, cookiesFilename, myFormatSettings);
}

bool TForm1::FinishFileActions(std::chrono::milliseconds limit) {
    bool late = false;
    // The timer also wakes the loop below, which blocks until some event comes; without it a stuck
    // action could hold the loop past the limit. It writes to a local variable, so it must be gone
    // before this method returns.
    const guint deadline = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(limit.count()),
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            // The timer fires once and removes itself, which is why it is removed by hand below
            // only when it has not fired.
            return G_SOURCE_REMOVE;
        },
        &late, nullptr);
    while (!fileActions_->Idle() && !late) g_main_context_iteration(nullptr, TRUE);
    if (!late) g_source_remove(deadline);
    // Asked again rather than derived from late: actions that finish in the same loop pass as the
    // timer still count as done.
    return fileActions_->Idle();
}

void TForm1::AddCookies() { fileActions_->Load(cookiesFilename, myFormatSettings); }
