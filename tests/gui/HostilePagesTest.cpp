// A page that stores what no file should carry (values nested thousands
// deep, a value of many megabytes) beside a site that keeps a login in its
// storage: Save, a restart and Load bring the login back every time, the
// hostile values are skipped and counted, and the hostile site keeps the
// rest of its storage.
#include <gtest/gtest.h>

#include <string>

#include "WindowFixture.h"
#include "cookies/SiteStorageFile.h"
#include "platform/runtime/Files.h"

namespace {

using namespace std::chrono_literals;

// Signs in with ?sign-in (a token in localStorage and in IndexedDB), and
// shows in its title what both hold.
constexpr const char* kLoginPage = R"(<!DOCTYPE html><html><body><script>
const request = (r) => new Promise((resolve, reject) => { r.onsuccess = () => resolve(r.result); r.onerror = () => reject(r.error); });
(async () => {
  const opening = indexedDB.open('auth', 1);
  opening.onupgradeneeded = () => opening.result.createObjectStore('s');
  const db = await request(opening);
  if (location.search === '?sign-in') {
    localStorage.setItem('login', 'token-ok');
    await request(db.transaction('s', 'readwrite').objectStore('s').put('token-ok', 'login'));
  }
  const kept = await request(db.transaction('s').objectStore('s').get('login'));
  db.close();
  document.title = 'login: ' + localStorage.getItem('login') + ' / ' + kept;
})().catch((error) => { document.title = 'error: ' + error; });
</script></body></html>)";

// Stores HOSTILE's values under keys of their own beside a plain one, and
// shows the plain one in its title.
std::string HostilePageHtml(const std::string& hostile) {
    return R"(<!DOCTYPE html><html><body><script>
const request = (r) => new Promise((resolve, reject) => { r.onsuccess = () => resolve(r.result); r.onerror = () => reject(r.error); });
const nested = (depth, inner) => { let v = inner; for (let i = 0; i < depth; ++i) v = [v]; return v; };
(async () => {
  const opening = indexedDB.open('hostile', 1);
  opening.onupgradeneeded = () => opening.result.createObjectStore('s');
  const db = await request(opening);
  if (location.search === '?store') {
    const store = db.transaction('s', 'readwrite').objectStore('s');
    const values = )" +
           hostile + R"(;
    for (let i = 0; i < values.length; ++i) store.put(values[i], 'hostile' + i);
    await request(store.put('kept', 'plain'));
  }
  const plain = await request(db.transaction('s').objectStore('s').get('plain'));
  db.close();
  document.title = 'plain: ' + plain;
})().catch((error) => { document.title = 'error: ' + error; });
</script></body></html>)";
}

struct HostilePage {
    const char* name;
    std::string values;  // a script's list of the values stored
    size_t skipped;
};

void PrintTo(const HostilePage& page, std::ostream* out) { *out << page.name; }

const HostilePage kPages[] = {
    {"OneArrayTenThousandDeep", "[nested(10000, 1)]", 1},
    {"TwelveArraysFiveThousandDeep", "Array.from({length: 12}, () => nested(5000, 'x'.repeat(40)))", 12},
    {"ObjectsAThousandDeep", "[(() => { let v = {}; for (let i = 0; i < 1000; ++i) v = {v}; return v; })()]", 1},
    {"AStringOfSeventeenMegabytes", "['x'.repeat(17 << 20)]", 1},
    {"DeepOnlyAsFarAsAllowed", "[nested(200, 1)]", 0},
};

class HostilePages : public MainWindow, public testing::WithParamInterface<HostilePage> {
protected:
    void Visit(const std::string& url, const std::string& expectedTitle) {
        LoadPage(url);
        ASSERT_TRUE(
            RunUntil([&] { return form->browser->Title() == expectedTitle; }, "the page to show " + expectedTitle, 60s))
            << "title: " << form->browser->Title();
    }

    TestServer hostile{"127.0.0.2"};
};

TEST_P(HostilePages, CostTheirOwnValuesOnlyAndNeverTheLoginOfAnother) {
    const HostilePage& page = GetParam();
    server.SetPage("/login", kLoginPage);
    hostile.SetPage("/hostile", HostilePageHtml(page.values));
    const std::string storageFile = SiteStorageFilePath(cookieFile);

    Visit(server.Url("/login?sign-in"), "login: token-ok / token-ok");
    Visit(hostile.Url("/hostile?store"), "plain: kept");
    Click(form->btSaveCookies);
    const std::string saved =
        page.skipped == 0 ? "Site storage saved (2 origins)"
                          : "Site storage saved (2 origins, " + std::to_string(page.skipped) + " values skipped)";
    ASSERT_TRUE(RunUntil([&] { return Logged(saved) || !reports.empty(); }, "the save", 60s)) << form->memo.Text();
    EXPECT_EQ(reports, Lines{});
    // What Save wrote, Load reads: well under its limit.
    EXPECT_LT(ReadFileContents(storageFile).size(), 2u << 20);

    // The next run of the program.
    form.reset();
    Open();
    Click(form->btLoadCookies);
    ASSERT_TRUE(
        RunUntil([&] { return Logged("Site storage loaded (2 origins)") || !reports.empty(); }, "the load", 60s))
        << form->memo.Text();
    EXPECT_EQ(reports, Lines{});
    Visit(server.Url("/login"), "login: token-ok / token-ok");
    Visit(hostile.Url("/hostile"), "plain: kept");
}

INSTANTIATE_TEST_SUITE_P(Pages, HostilePages, testing::ValuesIn(kPages),
                         [](const testing::TestParamInfo<HostilePage>& p) { return std::string(p.param.name); });

}  // namespace
