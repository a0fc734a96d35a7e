#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "BrowserFixture.h"
#include "EngineProcesses.h"
#include "LocalCookie.h"
#include "X11Window.h"
#include "cookies/CookieText.h"
#include "platform/component/CookieConversion.h"
#include "platform/runtime/Errors.h"
#include "platform/ui/Application.h"
#include "platform/ui/SoftwareGraphics.h"

namespace {

using namespace std::chrono_literals;

TDateTime At(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    return static_cast<double>(DaySerialFromDate(y, mo, d)) + (((h * 60.0 + mi) * 60.0 + s) * 1000.0 + ms) / 86400000.0;
}

std::string Text(TDateTime value) { return DateTimeToText(value, MakeCookieFormatSettings()); }

const TWebBrowserCookie* Find(const std::vector<TWebBrowserCookie>& cookies, const std::string& name) {
    const auto found = std::find_if(cookies.begin(), cookies.end(), [&](const auto& c) { return c.Name == name; });
    return found != cookies.end() ? &*found : nullptr;
}

using BrowserCookies = BrowserFixture;
using BrowserDrawing = BrowserFixture;

// Where every graphics device draws in software, windows draw without
// OpenGL, and a page still reaches the screen.
TEST_F(BrowserDrawing, APageReachesTheScreenAndWithoutOpenGLWhereGraphicsAreSoftware) {
    if (OnlySoftwareRenderers(GraphicsDeviceExtensions())) {
        EXPECT_STREQ(G_OBJECT_TYPE_NAME(gtk_native_get_renderer(GTK_NATIVE(form->gobj()))), "GskCairoRenderer");
    }
    server.SetPage("/blue", "<!DOCTYPE html><html><body style='margin:0;background:#3366cc'></body></html>");
    browser->SetBounds({0, 0, 697, 480});
    form->Realign();
    LoadPage(server.Url("/blue"));
    EXPECT_TRUE(
        RunUntil([&] { return ScreenPixel(*form, 348, 240) == 0x3366ccUL; }, "the page's colour on the screen"));
}

TEST_F(BrowserCookies, APageProcessThatDiesLeavesAPageThatSaysSoAndTheNextNavigationLoads) {
    std::vector<std::string> stopped;
    browser->OnPageStopped = [&](TObject* sender, const std::string& url, const std::string& reason) {
        EXPECT_EQ(sender, browser);
        stopped.push_back(url + " | " + reason);
    };
    LoadPage(server.Url("/page"));
    ASSERT_GT(KillOwnEngineProcesses("WebKitWebProces"), 0) << "no page process found";
    ASSERT_TRUE(RunUntil([&] { return !stopped.empty(); }, "the browser to tell"));
    EXPECT_EQ(stopped, std::vector<std::string>{server.Url("/page") + " | The browser's page process crashed."});
    EXPECT_TRUE(RunUntil([&] { return browser->Title() == "Page stopped working"; }, "the page that says so"));
    EXPECT_EQ(browser->URL(), server.Url("/page")) << "the address stays, for F5 to load again";
    const size_t requests = server.RequestsFor("/page");
    LoadPage(server.Url("/page"));
    EXPECT_EQ(server.RequestsFor("/page"), requests + 1) << "the first navigation afterwards reaches the site";
}

TEST_F(BrowserCookies, ReportsServerSetCookiesExactly) {
    server.SetCookiesAt("/login", {
                                      "plain=p1; Path=/",
                                      "maxage=m1; Max-Age=3600; Path=/",
                                      "expires=e1; Expires=" + HttpDate(NoonInAYear()) + "; Path=/",
                                      "httponly=h1; HttpOnly; Path=/",
                                      "strict=x1; SameSite=Strict; Path=/",
                                      "lax=l1; SameSite=Lax; Path=/sub",
                                  });
    const TDateTime before = NowUTC();
    LoadPage(server.Url("/login"));
    const auto cookies = AllCookies();
    ASSERT_EQ(cookies.size(), 6u);

    struct Expected {
        const char* name;
        const char* value;
        const char* path;
        bool session;
        bool httpOnly;
        TWebBrowserSameSiteType sameSite;
    };
    const Expected table[] = {
        {"plain", "p1", "/", true, false, sstNone},      {"maxage", "m1", "/", false, false, sstNone},
        {"expires", "e1", "/", false, false, sstNone},   {"httponly", "h1", "/", true, true, sstNone},
        {"strict", "x1", "/", true, false, sstSameSite}, {"lax", "l1", "/sub", true, false, sstLax},
    };
    for (const auto& e : table) {
        const auto* c = Find(cookies, e.name);
        ASSERT_NE(c, nullptr) << e.name;
        EXPECT_EQ(c->Value, e.value) << e.name;
        EXPECT_EQ(c->Domain, "127.0.0.1") << e.name;
        EXPECT_EQ(c->Path, e.path) << e.name;
        EXPECT_EQ(c->Session, e.session) << e.name;
        EXPECT_EQ(c->HTTPOnly, e.httpOnly) << e.name;
        EXPECT_FALSE(c->Secure) << e.name;
        EXPECT_EQ(c->SameSite, e.sameSite) << e.name;
        if (e.session) {
            EXPECT_EQ(Text(c->Expires), "1969-12-31 23:59:59.000") << e.name;
        }
    }
    EXPECT_EQ(Text(Find(cookies, "expires")->Expires), Text(NoonInAYear()));
    // Max-Age counts from the response: an hour from now, in whole seconds.
    const TDateTime maxAge = Find(cookies, "maxage")->Expires;
    EXPECT_NEAR(maxAge, before + 1.0 / 24, 10.0 / 86400);
    EXPECT_EQ(Text(maxAge).substr(19), ".000");
}

TEST_F(BrowserCookies, AnEmptyStoreAnswersOnceWithNoCookies) {
    browser->GetCookies("");
    EXPECT_TRUE(answers.empty()) << "answered inside the call";
    ASSERT_TRUE(RunUntil([&] { return !answers.empty(); }, "the answer"));
    RunFor(300ms);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].empty());
}

TEST_F(BrowserCookies, EveryRequestGetsItsOwnAnswerInOrder) {
    server.SetCookiesAt("/a", {"a=1; Path=/", "b=2; Path=/b"});
    LoadPage(server.Url("/a"));
    browser->GetCookies("");
    browser->GetCookies(server.Url("/"));
    browser->GetCookies("");
    ASSERT_TRUE(RunUntil([&] { return answers.size() >= 3; }, "three answers"));
    RunFor(200ms);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].size(), 2u);
    ASSERT_EQ(answers[1].size(), 1u) << "a URI's answer holds only the cookies sent to it";
    EXPECT_EQ(answers[1][0].Name, "a");
    EXPECT_EQ(answers[2].size(), 2u);
}

TEST_F(BrowserCookies, AnAddedCookieIsSentAndReportedBackInWholeSeconds) {
    TWebBrowserCookie cookie = LocalCookie(" \tsid ", "secret value", NoonInAYear() + 750.0 / 86400000.0);
    cookie.HTTPOnly = true;
    cookie.SameSite = sstLax;
    cookie.Session = true;  // not looked at: the expiry decides
    browser->AddCookie(cookie);

    TWebBrowserCookie session = cookie;
    session.Name = "session";
    session.Value = "s";
    session.Expires = 0;
    session.SameSite = sstSameSite;
    session.HTTPOnly = false;
    browser->AddCookie(session);

    EXPECT_EQ(EchoedCookies(), "sid=secret value; session=s");
    const auto cookies = AllCookies();
    ASSERT_EQ(cookies.size(), 2u);
    const auto* sid = Find(cookies, "sid");
    ASSERT_NE(sid, nullptr);
    EXPECT_EQ(Text(sid->Expires), Text(NoonInAYear()));
    EXPECT_FALSE(sid->Session);
    EXPECT_TRUE(sid->HTTPOnly);
    EXPECT_EQ(sid->SameSite, sstLax);
    const auto* s = Find(cookies, "session");
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->Session);
    EXPECT_EQ(s->Expires, kSessionCookieExpires);
    EXPECT_EQ(s->SameSite, sstSameSite);
}

TEST_F(BrowserCookies, ASecureCookieKeepsItsFlagAndStaysOffPlainHttp) {
    TWebBrowserCookie cookie = LocalCookie("secure", "1", NoonInAYear());
    cookie.Secure = true;
    browser->AddCookie(cookie);
    const auto cookies = AllCookies();
    ASSERT_EQ(cookies.size(), 1u);
    EXPECT_TRUE(cookies[0].Secure);
    EXPECT_EQ(EchoedCookies(), "");
}

TEST_F(BrowserCookies, ACookieWithControlCharactersIsRefusedOutLoud) {
    TWebBrowserCookie cookie = LocalCookie("sid", "a\rX-Injected: 1", NoonInAYear());
    try {
        browser->AddCookie(cookie);
        ADD_FAILURE() << "accepted";
    } catch (const Exception& error) {
        EXPECT_EQ(error.Message, "The cookie sid has a control character in its value");
    }
    EXPECT_TRUE(AllCookies().empty());
}

TEST_F(BrowserCookies, AddingTheSameNameDomainAndPathReplaces) {
    TWebBrowserCookie cookie = LocalCookie("sid", "old", NoonInAYear());
    browser->AddCookie(cookie);
    cookie.Value = "new";
    browser->AddCookie(cookie);
    cookie.Path = "/other";
    browser->AddCookie(cookie);
    EXPECT_EQ(EchoedCookies(), "sid=new");
    EXPECT_EQ(AllCookies().size(), 2u);
}

TEST_F(BrowserCookies, DeleteAllCookiesLeavesNothingToSend) {
    server.SetCookiesAt("/login", {"sid=1; Path=/", "keep=2; Max-Age=600; Path=/"});
    LoadPage(server.Url("/login"));
    ASSERT_EQ(EchoedCookies(), "sid=1; keep=2");
    browser->DeleteAllCookies();
    EXPECT_EQ(EchoedCookies(), "");
    EXPECT_TRUE(AllCookies().empty());
}

TEST_F(BrowserCookies, ABrowserDestroyedWithCallsPendingNeverAnswers) {
    TWebBrowserCookie cookie;
    cookie.Domain = "127.0.0.1";
    cookie.Name = "late";
    browser->AddCookie(cookie);
    browser->DeleteAllCookies();
    browser->GetCookies("");
    form.reset();
    RunFor(500ms);
    EXPECT_TRUE(answers.empty());
}

TEST_F(BrowserCookies, StoresAreSeparatePerBrowser) {
    server.SetCookiesAt("/login", {"sid=1; Max-Age=600; Path=/"});
    LoadPage(server.Url("/login"));
    form.reset();
    SetUp();
    EXPECT_TRUE(AllCookies().empty());
}

// Calls take effect in the order they are made, whatever the engine's
// processes do: a navigation right after a load carries every loaded cookie,
// a list right after it holds them all, and one after a delete holds none.
// A load of 3,000 cookies takes long enough for a navigation to overtake it
// when nothing orders them; a delete right after a load needs no more than
// a few to show it ordered.
TEST_F(BrowserCookies, CallsTakeEffectInTheOrderTheyAreMade) {
    struct Case {
        const char* what;
        int otherSites;
        bool pageOpenFirst;
        // The browser's page process has started (with its empty page) first.
        bool pageProcessFirst;
        bool deleteAfterLoad;
        size_t expectedSent;
        size_t expectedHeld;
    };
    const Case cases[] = {
        {"load into a browser with a page open", 2950, true, false, false, 50, 3000},
        {"load into a fresh browser", 2950, false, false, false, 50, 3000},
        {"load into a fresh browser whose page process runs", 2950, false, true, false, 50, 3000},
        {"load, then delete", 50, true, false, true, 0, 0},
    };
    for (const auto& c : cases) {
        form.reset();
        SetUp();
        const int loadedBefore = pagesLoaded;
        if (c.pageOpenFirst) LoadPage(server.Url("/page"));
        if (c.pageProcessFirst) {
            ASSERT_TRUE(RunUntil([&] { return browser->PageProcessStarted(); }, "the page process to start"));
            EXPECT_FALSE(SignalOwnEngineProcesses("WebKitWebProces", 0).empty());
            EXPECT_EQ(pagesLoaded, loadedBefore) << "its empty page is no page of the user's";
        }
        for (const auto& cookie : ManySitesThenLocal(c.otherSites, 50, NowUTC() + 1)) browser->AddCookie(cookie);
        if (c.deleteAfterLoad) browser->DeleteAllCookies();
        const size_t requestsBefore = server.EchoedCookieHeaders().size();
        const size_t answersBefore = answers.size();
        browser->Navigate(server.Url("/echo"));
        browser->GetCookies("");
        ASSERT_TRUE(RunUntil(
            [&] { return server.EchoedCookieHeaders().size() > requestsBefore && answers.size() > answersBefore; },
            std::string("the request and the cookie list after: ") + c.what));
        EXPECT_EQ(CookiesInHeader(server.EchoedCookieHeaders()[requestsBefore]), c.expectedSent) << c.what;
        EXPECT_EQ(answers.back().size(), c.expectedHeld) << c.what;
        EXPECT_EQ(browser->BulkCookieCalls(), c.pageOpenFirst ? 0 : 1)
            << c.what << ": only a store that no page could have touched is filled in one call";
    }
}

TEST_F(BrowserCookies, ACookieAPageSetBeforeALoadIsKept) {
    server.SetCookiesAt("/login", {"page=1; Max-Age=600; Path=/"});
    LoadPage(server.Url("/login"));
    browser->AddCookie(LocalCookie("loaded", "2", NowUTC() + 1));
    EXPECT_EQ(EchoedCookies(), "page=1; loaded=2");
    EXPECT_EQ(browser->BulkCookieCalls(), 0);
}

// Sorted field by field, so that two answers compare whatever their order.
std::vector<std::string> Described(const std::vector<TWebBrowserCookie>& cookies) {
    std::vector<std::string> lines;
    lines.reserve(cookies.size());
    for (const auto& c : cookies) {
        lines.push_back(c.Name + "|" + c.Value + "|" + c.Domain + "|" + c.Path + "|" + Text(c.Expires) + "|" +
                        std::to_string(c.Session) + std::to_string(c.Secure) + std::to_string(c.HTTPOnly) +
                        std::to_string(static_cast<int>(c.SameSite)));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// A load into a fresh browser goes to the engine in one call; into a browser
// that has shown a page, cookie by cookie. Both must leave the store as
// adding one by one does, with domains compared as the store compares them.
TEST_F(BrowserCookies, ABulkLoadLeavesTheStoreAsAddingOneByOneDoes) {
    const TDateTime tomorrow = NowUTC() + 1;
    std::vector<TWebBrowserCookie> first;
    const auto add = [&](const std::string& name, const std::string& value, const std::string& domain,
                         const std::string& path, TDateTime expires) {
        TWebBrowserCookie cookie = LocalCookie(name, value, expires);
        cookie.Domain = domain;
        cookie.Path = path;
        first.push_back(cookie);
        return &first.back();
    };
    first.reserve(16);
    add("sid", "old", "127.0.0.1", "/", tomorrow);
    add("sid", "new", "127.0.0.1", "/", tomorrow);
    add("sid", "other path", "127.0.0.1", "/app", tomorrow);
    add("case", "1", "example.com", "/", tomorrow);
    add("case", "2", "EXAMPLE.com", "/", tomorrow);
    add("case", "3", "example.com", "/", tomorrow);
    add("wide", "1", ".example.com", "/", tomorrow);
    add("upper", "1", "Example.COM", "/", tomorrow)->SameSite = sstSameSite;
    add("", "nameless", "example.com", "/", tomorrow);
    add("session", "s", "example.com", "/", 0)->HTTPOnly = true;
    add("far", "1", "example.com", "/", At(9999, 12, 31, 23, 59, 59));
    add("__Host-plain", "1", "example.com", "/", tomorrow)->SameSite = sstLax;
    add("secure", "1", "example.com", "/", tomorrow)->Secure = true;
    add("text", "grüße €; a=b", "bücher.example", "/", NoonInAYear() + 750.0 / 86400000.0);

    struct Way {
        const char* what;
        bool pageFirst;
        int bulkCalls;
    };
    const Way ways[] = {{"in one call", false, 1}, {"one by one", true, 0}};
    std::vector<std::vector<std::string>> held;
    for (const auto& way : ways) {
        form.reset();
        SetUp();
        if (way.pageFirst) LoadPage(server.Url("/page"));
        for (const auto& cookie : first) browser->AddCookie(cookie);
        // A second load into the store that now holds the first, replacing
        // what it names again.
        browser->AddCookie(LocalCookie("sid", "second load", tomorrow));
        browser->AddCookie(LocalCookie("theme", "dark", tomorrow));
        const auto cookies = AllCookies();
        EXPECT_EQ(browser->BulkCookieCalls(), way.bulkCalls) << way.what;
        EXPECT_EQ(cookies.size(), 12u) << way.what;
        const auto* sameName = Find(cookies, "case");
        ASSERT_NE(sameName, nullptr) << way.what;
        EXPECT_EQ(sameName->Value, "3") << way.what << ": the last of three names for one cookie";
        held.push_back(Described(cookies));
        EXPECT_EQ(EchoedCookies(), "sid=second load; theme=dark") << way.what << ": what a request carries";
        // Later adds go one by one and keep what is there.
        browser->AddCookie(LocalCookie("late", "1", tomorrow));
        EXPECT_EQ(AllCookies().size(), 13u) << way.what;
        EXPECT_EQ(browser->BulkCookieCalls(), way.bulkCalls) << way.what;
    }
    EXPECT_EQ(held[0], held[1]);
}

// Cookies the store drops or lets expire are not listed: every list asks the
// engine.
TEST_F(BrowserCookies, ACookieTheStoreDoesNotKeepIsNotListed) {
    struct Case {
        const char* what;
        std::string domain;
        std::string value;
        double expiresInSeconds;
        size_t expectedHeld;
    };
    const Case cases[] = {
        {"a public suffix", "co.uk", "1", 86400, 1},
        {"text that is not UTF-8", "127.0.0.1", "\xff\xfe", 86400, 1},
        {"an expiry half a minute away", "127.0.0.1", "1", 30, 2},
    };
    for (const auto& c : cases) {
        form.reset();
        SetUp();
        browser->AddCookie(LocalCookie("plain", "1", NowUTC() + 1));
        TWebBrowserCookie doubtful = LocalCookie("doubtful", c.value, NowUTC() + c.expiresInSeconds / 86400);
        doubtful.Domain = c.domain;
        browser->AddCookie(doubtful);
        EXPECT_EQ(AllCookies().size(), c.expectedHeld) << c.what;
        EXPECT_EQ(browser->EngineCookieLists(), 1) << c.what;
    }
}

TEST_F(BrowserCookies, DeletingWithNoPageLoadedLeavesAnEmptyStoreForTheNextLoad) {
    browser->AddCookie(LocalCookie("sid", "1", NowUTC() + 1));
    browser->DeleteAllCookies();
    EXPECT_TRUE(AllCookies().empty());
    browser->AddCookie(LocalCookie("theme", "dark", NowUTC() + 1));
    const auto cookies = AllCookies();
    ASSERT_EQ(cookies.size(), 1u);
    EXPECT_EQ(cookies[0].Name, "theme");
    EXPECT_EQ(browser->BulkCookieCalls(), 2) << "the store was empty again: the next load goes in one call";
    EXPECT_EQ(browser->EngineCookieLists(), 2) << "every list asks the engine";
}

}  // namespace

namespace {

// An origin's entry exactly as the browser writes it: a NUL in a
// localStorage value, a database at version 2 with an index, a record under
// a number key and one under a text key whose value (a Map holding a Date)
// plain JSON cannot carry.
constexpr const char* kOriginEntry =
    R"({"origin":"https://app.example.com","localStorage":[{"name":"t","value":"v\u0000x"}],)"
    R"("indexedDB":[{"name":"db","version":2,"stores":[{"name":"s","records":[{"key":1,"value":{"a":[1,"x"]}},)"
    R"({"key":"m","valueEncoded":["m","k",{"d":"2030-01-01T00:00:00.000Z"}]}],)"
    R"("indexes":[{"name":"byA","keyPath":"a","multiEntry":false,"unique":false}],"autoIncrement":false}]}]})";

}  // namespace

// A place kept for cookies still being read (a large file, a folder locked
// by another save): however long, it is no lost network process, the
// navigation after it waits, and the cookies it is filled with go first.
TEST_F(BrowserCookies, APlaceKeptLongIsNoLostNetworkProcessAndGoesFirst) {
    int lost = 0;
    browser->OnCookiesLost = [&](TObject*) { ++lost; };
    const unsigned place = browser->KeepCallPlace();
    browser->Navigate(server.Url("/echo"));
    // The watch for lost calls looks once a second: two looks without a
    // confirmed call would have taken the wait for a lost one.
    RunFor(3s);
    EXPECT_EQ(lost, 0);
    EXPECT_TRUE(server.EchoedCookieHeaders().empty()) << "the navigation went before the place was filled";
    browser->FillCallPlace(place, [&] { browser->AddCookie(LocalCookie("sid", "1", NowUTC() + 1)); });
    ASSERT_TRUE(RunUntil([&] { return !server.EchoedCookieHeaders().empty(); }, "the navigation"));
    EXPECT_EQ(server.EchoedCookieHeaders()[0], "sid=1");
}

// Filling a place that raises (a cookie file whose bad line ends the load)
// still gives the place up: the cookies made before go, then the navigation.
TEST_F(BrowserCookies, APlaceWhoseFillingRaisesIsGivenUp) {
    const unsigned place = browser->KeepCallPlace();
    browser->Navigate(server.Url("/echo"));
    EXPECT_THROW(browser->FillCallPlace(place,
                                        [&] {
                                            browser->AddCookie(LocalCookie("sid", "1", NowUTC() + 1));
                                            throw EConvertError("a bad line");
                                        }),
                 EConvertError);
    ASSERT_TRUE(RunUntil([&] { return !server.EchoedCookieHeaders().empty(); }, "the navigation"));
    EXPECT_EQ(server.EchoedCookieHeaders()[0], "sid=1");
    EXPECT_EQ(browser->WaitingCalls(), 0u);
}

// Site storage goes through documents of the browser's own, which are no
// pages: the cookie store stays one that no page touched, so a cookie load
// into it still goes in one call.
TEST_F(BrowserCookies, SiteStorageReadsBackWhatItRestoredWithoutTouchingTheCookieStore) {
    std::vector<TWebBrowserSiteStorage> told;
    const auto answer = [&](const TWebBrowserSiteStorage& storage) { told.push_back(storage); };
    browser->RestoreSiteStorage({{"https://app.example.com", kOriginEntry}}, answer);
    browser->GetSiteStorage(answer);
    ASSERT_TRUE(RunUntil([&] { return told.size() == 2; }, "the restore and the read"));
    EXPECT_EQ(told[0].Origins.size(), 1u);
    EXPECT_EQ(told[0].Failures, std::vector<TWebBrowserOriginFailure>{});
    ASSERT_EQ(told[1].Origins.size(), 1u);
    EXPECT_EQ(told[1].Origins[0].Origin, "https://app.example.com");
    EXPECT_EQ(told[1].Origins[0].State, kOriginEntry);
    EXPECT_EQ(told[1].Skipped, 0u);

    const TDateTime tomorrow = NowUTC() + 1;
    browser->AddCookie(LocalCookie("sid", "1", tomorrow));
    browser->AddCookie(LocalCookie("theme", "dark", tomorrow));
    EXPECT_EQ(AllCookies().size(), 2u);
    EXPECT_EQ(browser->BulkCookieCalls(), 1);
}
