// The ends of the browser's turns as the component tells them: a navigation
// that waited its limit goes ahead and says what it did not wait for; a lost
// network process ends the site storage turn that waited on it; a turn that
// cannot start is over.
#include <gtest/gtest.h>

#include "BrowserFixture.h"
#include "EngineProcesses.h"
#include "LocalCookie.h"
#include "StoragePages.h"
#include "platform/engine/EngineCalls.h"
#include "platform/runtime/Errors.h"
#include "platform/ui/Application.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kWatchdog = 30s;

const TWebBrowserOriginStorage kOrigin{
    "https://app.example.com", R"({"origin":"https://app.example.com","localStorage":[{"name":"t","value":"1"}]})"};

struct WentAhead {
    std::string url;
    TWebBrowserUnfinishedWork unfinished;
};

class BrowserTurns : public BrowserFixture {
protected:
    void SetUp() override {
        BrowserFixture::SetUp();
        previousReport_ = SetErrorReport([this](const std::string& text) { reports.push_back(text); });
        browser->OnNavigationWentAhead = [this](TObject*, const std::string& url, TWebBrowserUnfinishedWork work) {
            wentAhead.push_back({url, work});
        };
        browser->OnCookiesLost = [this](TObject*) { ++lost; };
    }
    void TearDown() override {
        BrowserFixture::TearDown();
        SetErrorReport(std::move(previousReport_));
    }

    std::vector<WentAhead> wentAhead;
    std::vector<std::string> reports;
    int lost = 0;

private:
    TErrorReport previousReport_;
};

// A navigation waits for the calls before it, but not for ever: once it has
// waited ten seconds it goes, and says what it went ahead of.
TEST_F(BrowserTurns, ANavigationWaitsItsLimitAndGoesAheadSayingOfWhat) {
    struct Case {
        const char* what;
        bool networkStopped;
        bool cookies;
        bool siteStorage;
    };
    const Case cases[] = {
        {"a place kept for cookies still being read from a file", false, true, false},
        {"a cookie the network process does not confirm", true, true, false},
    };
    for (const auto& c : cases) {
        wentAhead.clear();
        LoadPage(server.Url("/page"));
        std::unique_ptr<StoppedEngineProcesses> stopped;
        std::vector<TWebBrowserSiteStorage> told;
        unsigned place = 0;
        if (c.networkStopped) {
            stopped = std::make_unique<StoppedEngineProcesses>("WebKitNetworkPr");
            ASSERT_GT(stopped->Count(), 0u);
            browser->AddCookie(LocalCookie("sid", "1", NowUTC() + 1));
        } else {
            place = browser->KeepCallPlace();
        }
        browser->Navigate(server.Url("/echo"));
        ASSERT_TRUE(
            RunUntil([&] { return !wentAhead.empty(); }, std::string("the navigation to go: ") + c.what, kWatchdog));
        EXPECT_EQ(wentAhead[0].url, server.Url("/echo")) << c.what;
        EXPECT_EQ(wentAhead[0].unfinished.Cookies, c.cookies) << c.what;
        EXPECT_EQ(wentAhead[0].unfinished.SiteStorage, c.siteStorage) << c.what;
        if (c.networkStopped) continue;
        // Gone ahead, it is not held again by the engine's question about
        // it: its request leaves while the place is still kept.
        const size_t echoed = server.EchoedCookieHeaders().size();
        ASSERT_TRUE(RunUntil([&] { return server.EchoedCookieHeaders().size() > echoed; }, "the request"));
        EXPECT_EQ(browser->WaitingCalls(), 1u);
        EXPECT_EQ(wentAhead.size(), 1u);
        // What fills the place goes after all.
        browser->FillCallPlace(place, [&] {
            browser->RestoreSiteStorage({kOrigin}, [&](const TWebBrowserSiteStorage& s) { told.push_back(s); });
        });
        ASSERT_TRUE(RunUntil([&] { return !told.empty(); }, "the restore to end after all", kWatchdog));
        EXPECT_EQ(told[0].Origins.size(), 1u);
    }
}

// The network process holds the site storage: when it is lost, the turn
// that waited on it ends there, and the navigation behind it goes in its
// order, without waiting for its limit.
TEST_F(BrowserTurns, ALostNetworkProcessEndsTheSiteStorageTurnWaitingOnIt) {
    // The read of the page's storage waits behind its transaction.
    server.SetPage("/page", std::string("<!DOCTYPE html><html><body><script>") + kTransactionKeptAlive +
                                "</script></body></html>");
    LoadPage(server.Url("/page"));
    ASSERT_TRUE(RunUntil([&] { return browser->Title() == "ready"; }, "the page to hold its database"));
    std::vector<TWebBrowserSiteStorage> told;
    browser->GetSiteStorage([&](const TWebBrowserSiteStorage& s) { told.push_back(s); });
    const size_t echoed = server.EchoedCookieHeaders().size();
    browser->Navigate(server.Url("/echo"));
    ASSERT_TRUE(browser->SiteStorageUnderWay());
    ASSERT_GT(KillOwnEngineProcesses("WebKitNetworkPr"), 0);
    ASSERT_TRUE(RunUntil([&] { return lost > 0; }, "the loss to be told"));
    ASSERT_TRUE(RunUntil([&] { return !told.empty(); }, "the read's answer"));
    EXPECT_FALSE(browser->SiteStorageUnderWay());
    ASSERT_TRUE(RunUntil([&] { return server.EchoedCookieHeaders().size() > echoed; }, "the navigation", kWatchdog));
    EXPECT_TRUE(wentAhead.empty()) << "the navigation waited for its limit";
    EXPECT_TRUE(told[0].Origins.empty());
    ASSERT_EQ(told[0].Failures.size(), 1u);
    EXPECT_EQ(told[0].Failures[0].Reason, "the browser's network process stopped, and the storage with it");
    EXPECT_EQ(lost, 1);
}

// A turn whose start raises is over: the error is reported, and the calls
// after it go.
TEST(EngineCallsTurns, ATurnThatCannotStartEndsAndTheNextCallGoes) {
    std::vector<std::string> reports;
    const TErrorReport previous = SetErrorReport([&](const std::string& text) { reports.push_back(text); });
    const auto calls =
        std::make_shared<EngineCalls>(GRef<WebKitNetworkSession>::Adopt(webkit_network_session_new_ephemeral()),
                                      GRef<GCancellable>::Adopt(g_cancellable_new()), 10s);
    calls->Hold([](const std::function<void()>&) { throw Exception("the turn could not start"); }, [] {});
    bool went = false;
    calls->Navigate(
        nullptr, "https://app.example.com/", [&] { went = true; }, [] {});
    EXPECT_TRUE(went);
    EXPECT_EQ(reports, std::vector<std::string>{"the turn could not start."});
    SetErrorReport(previous);
}

}  // namespace
