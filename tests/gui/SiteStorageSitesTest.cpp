// Site storage across sites: origins on hosts the engine counts as sites of
// their own (127.0.0.1, localhost, 127.0.0.2) each get back only their own
// data after a save, a new browser and a restore; the reads start no more
// than two page processes besides the browser's own and leave none behind;
// and a second Save reads only what can have changed since the first.
#include <gtest/gtest.h>

#include <algorithm>

#include "BrowserFixture.h"
#include "EngineProcesses.h"

namespace {

using namespace std::chrono_literals;

// Keeps "ORIGIN VALUE" (VALUE from ?v=) in localStorage and in IndexedDB,
// and shows what both hold in its title: "mark: LOCAL / INDEXEDDB".
constexpr const char* kMarkPage = R"(<!DOCTYPE html><html><body><script>
const request = (r) => new Promise((resolve, reject) => { r.onsuccess = () => resolve(r.result); r.onerror = () => reject(r.error); });
(async () => {
  const value = new URLSearchParams(location.search).get('v');
  if (value) localStorage.setItem('mark', location.origin + ' ' + value);
  const opening = indexedDB.open('marks', 1);
  opening.onupgradeneeded = () => opening.result.createObjectStore('s');
  const db = await request(opening);
  if (value) await request(db.transaction('s', 'readwrite').objectStore('s').put(location.origin + ' ' + value, 'mark'));
  const kept = await request(db.transaction('s').objectStore('s').get('mark'));
  db.close();
  document.title = 'mark: ' + (localStorage.getItem('mark') ?? 'none') + ' / ' + (kept ?? 'none');
})().catch((error) => { document.title = 'error: ' + error; }).finally(() => {
  if (parent !== window) parent.postMessage(document.title, '*');
});
</script></body></html>)";

// Keeps "ORIGIN before", then, once the server says so, "ORIGIN after": a
// page that changes its storage while it stays open; and "ORIGIN left" as it
// is left.
constexpr const char* kLaterPage = R"(<!DOCTYPE html><html><body><script>
localStorage.setItem('mark', location.origin + ' before');
addEventListener('pagehide', () => localStorage.setItem('mark', location.origin + ' left'));
document.title = 'before';
const poll = async () => {
  if (await (await fetch('/go')).text() === 'yes') {
    localStorage.setItem('mark', location.origin + ' after');
    document.title = 'after';
  } else {
    setTimeout(poll, 50);
  }
};
poll();
</script></body></html>)";

// Shows the page of its frame (SRC) and, in its title, what that frame's
// page showed: "frame: mark: …".
std::string FramePage(const std::string& src) {
    return "<!DOCTYPE html><html><body><script>addEventListener('message', (e) => { document.title = 'frame: ' + "
           "e.data; });</script><iframe src='" +
           src + "'></iframe></body></html>";
}

int OwnPageProcesses() { return static_cast<int>(SignalOwnEngineProcesses("WebKitWebProces", 0).size()); }

class SiteStorageSites : public BrowserFixture {
protected:
    void SetUp() override {
        BrowserFixture::SetUp();
        for (TestServer* s : {&server, &other}) {
            s->SetPage("/mark", kMarkPage);
            s->SetPage("/later", kLaterPage);
            s->SetPage("/go", "no");
        }
    }

    // Three origins, each a site of its own to the engine.
    std::vector<std::string> Origins() const {
        return {"http://127.0.0.1:" + std::to_string(server.Port()),
                "http://localhost:" + std::to_string(server.Port()),
                "http://127.0.0.2:" + std::to_string(other.Port())};
    }

    std::string Visit(const std::string& url) {
        LoadPage(url);
        std::string title;
        EXPECT_TRUE(RunUntil(
            [&] {
                title = browser->Title();
                return title.starts_with("mark: ") || title.starts_with("error") || title == "before";
            },
            "the page " + url + " to show its storage"));
        return title;
    }

    TWebBrowserSiteStorage Save() {
        std::vector<TWebBrowserSiteStorage> told;
        browser->GetSiteStorage([&](const TWebBrowserSiteStorage& s) { told.push_back(s); });
        EXPECT_TRUE(RunUntil([&] { return !told.empty(); }, "the site storage", 60s));
        return told.empty() ? TWebBrowserSiteStorage{} : told[0];
    }

    // The value each origin keeps in localStorage, as the saved entries hold it.
    static std::map<std::string, std::string> Marks(const TWebBrowserSiteStorage& saved) {
        std::map<std::string, std::string> marks;
        for (const auto& origin : saved.Origins) {
            const std::string key = R"({"name":"mark","value":")";
            const size_t at = origin.State.find(key);
            marks[origin.Origin] =
                at == std::string::npos
                    ? "(none)"
                    : origin.State.substr(at + key.size(), origin.State.find('"', at + key.size()) - at - key.size());
        }
        return marks;
    }

    TestServer other{"127.0.0.2"};
};

TEST_F(SiteStorageSites, EachOriginGetsBackOnlyItsOwnWithoutProcessesLeftBehind) {
    for (const auto& origin : Origins()) {
        EXPECT_EQ(Visit(origin + "/mark?v=1"), "mark: " + origin + " 1 / " + origin + " 1");
    }
    const int before = OwnPageProcesses();
    int most = before;
    std::vector<TWebBrowserSiteStorage> told;
    browser->GetSiteStorage([&](const TWebBrowserSiteStorage& s) { told.push_back(s); });
    ASSERT_TRUE(RunUntil(
        [&] {
            most = std::max(most, OwnPageProcesses());
            return !told.empty();
        },
        "the site storage", 60s));
    EXPECT_LE(most, before + 2) << "page processes at once while reading";
    EXPECT_TRUE(RunUntil([&] { return OwnPageProcesses() <= before; }, "the reading processes to end"));
    EXPECT_EQ(told[0].Failures, std::vector<TWebBrowserOriginFailure>{});
    std::map<std::string, std::string> expected;
    for (const auto& origin : Origins()) expected[origin] = origin + " 1";
    EXPECT_EQ(Marks(told[0]), expected);

    // The next run of the program: a new browser, its store empty.
    form.reset();
    SetUp();  // the pages stay as they are
    std::vector<TWebBrowserSiteStorage> restored;
    browser->RestoreSiteStorage(told[0].Origins, [&](const TWebBrowserSiteStorage& s) { restored.push_back(s); });
    ASSERT_TRUE(RunUntil([&] { return !restored.empty(); }, "the restore", 60s));
    EXPECT_EQ(restored[0].Failures, std::vector<TWebBrowserOriginFailure>{});
    for (const auto& origin : Origins()) {
        EXPECT_EQ(Visit(origin + "/mark"), "mark: " + origin + " 1 / " + origin + " 1");
    }
}

TEST_F(SiteStorageSites, ASaveReadsOnlyWhatCanHaveChangedAndKeepsTheRest) {
    const auto origins = Origins();
    Visit(origins[0] + "/mark?v=1");
    Visit(origins[1] + "/mark?v=1");
    EXPECT_EQ(Visit(origins[2] + "/later"), "before");
    TWebBrowserSiteStorage saved = Save();
    EXPECT_EQ(browser->SiteStorageOriginsRead(), 3u);
    EXPECT_EQ(Marks(saved), (std::map<std::string, std::string>{{origins[0], origins[0] + " 1"},
                                                                {origins[1], origins[1] + " 1"},
                                                                {origins[2], origins[2] + " before"}}));

    // The page still open changes its storage after the Save; nothing else
    // is visited.
    other.SetPage("/go", "yes");
    ASSERT_TRUE(RunUntil([&] { return browser->Title() == "after"; }, "the open page to change its storage"));
    saved = Save();
    EXPECT_EQ(browser->SiteStorageOriginsRead(), 1u) << "only the site of the page still open";
    EXPECT_EQ(Marks(saved), (std::map<std::string, std::string>{{origins[0], origins[0] + " 1"},
                                                                {origins[1], origins[1] + " 1"},
                                                                {origins[2], origins[2] + " after"}}));

    // A page of the first site commits again and changes it; the page left
    // writes as it goes.
    Visit(origins[0] + "/mark?v=2");
    saved = Save();
    EXPECT_EQ(browser->SiteStorageOriginsRead(), 2u) << "the site a page committed to and the site left";
    EXPECT_EQ(Marks(saved), (std::map<std::string, std::string>{{origins[0], origins[0] + " 2"},
                                                                {origins[1], origins[1] + " 1"},
                                                                {origins[2], origins[2] + " left"}}));

    // Nothing visited since: only the site still shown is read.
    saved = Save();
    EXPECT_EQ(browser->SiteStorageOriginsRead(), 1u) << "only the site still shown";
}

// A frame of an origin inside another site's page has storage of its own,
// kept apart for that site: the origin's own storage stays as it was, so
// the page around the frame gives no reason to read the origin again.
TEST_F(SiteStorageSites, AFrameInAnotherSitesPageLeavesTheOriginsOwnStorageAlone) {
    const auto origins = Origins();
    Visit(origins[0] + "/mark?v=1");
    other.SetPage("/frame", FramePage(origins[0] + "/mark?v=3"));
    LoadPage(origins[2] + "/frame");
    ASSERT_TRUE(RunUntil([&] { return browser->Title().starts_with("frame: "); }, "the frame's page"));
    EXPECT_EQ(browser->Title(), "frame: mark: " + origins[0] + " 3 / " + origins[0] + " 3");
    const TWebBrowserSiteStorage saved = Save();
    EXPECT_EQ(Marks(saved)[origins[0]], origins[0] + " 1");
    EXPECT_EQ(Visit(origins[0] + "/mark"), "mark: " + origins[0] + " 1 / " + origins[0] + " 1")
        << "the origin's own storage, as its own page sees it";
}

}  // namespace
