/*
 * Checks the main window's decisions as plain functions of their input, with no window opened:
 * where the controls go for a given client size, which address a typed text leads to, and which
 * application id a program folder gets. Layout cases start from one designed layout, change it in
 * place and compare the numbers. Ids are held to a bus name check written out here, so they are
 * judged by the rule itself and not by the code that makes them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "app/ApplicationId.h"
#include "app/MainWindowLayout.h"
#include "app/UrlRule.h"

namespace {

// The starting sizes differ from each result expected below, so a width or button position that
// the layout leaves untouched shows up as a failure.
TMainWindowLayout Designed() {
    return {
        {8, 8, 241, 22},   {252, 8, 101, 22}, {361, 8, 101, 22}, {470, 8, 101, 22},
        {579, 8, 101, 22}, {8, 38, 672, 50},  {8, 93, 500, 350},
    };
}

struct LayoutCase {
    int width, height;
    float browserWidth, browserHeight, memoWidth, deleteX, loadX, saveX, navigateX, urlWidth;
};

TEST(MainWindowLayout, AnchorsTheButtonsRightAndFillsTheRest) {
    // At 1280x800 the browser is 1280 - 16 wide and 800 - 96 high. Delete Cookies starts at 8 +
    // 1264 - 101 = 1171, each button to its left 111 less (1060, 949, 828), and the address box
    // ends 10 before the last: 828 - 8 - 10 = 810.
    const LayoutCase cases[] = {
        {697, 480, 681, 384, 681, 588, 477, 366, 245, 227},
        {1280, 800, 1264, 704, 1264, 1171, 1060, 949, 828, 810},
        {1920, 1080, 1904, 984, 1904, 1811, 1700, 1589, 1468, 1450},
        // Too narrow for the row: positions and sizes go negative, unbounded.
        {300, 90, 284, -6, 284, 191, 80, -31, -152, -170},
    };
    for (const auto& c : cases) {
        TMainWindowLayout l = Designed();
        LayOutMainWindow(l, c.width, c.height);
        const std::string at = std::to_string(c.width) + "x" + std::to_string(c.height);
        EXPECT_EQ(l.browser.Width, c.browserWidth) << at;
        EXPECT_EQ(l.browser.Height, c.browserHeight) << at;
        EXPECT_EQ(l.memo.Width, c.memoWidth) << at;
        EXPECT_EQ(l.btDeleteCookies.X, c.deleteX) << at;
        EXPECT_EQ(l.btLoadCookies.X, c.loadX) << at;
        EXPECT_EQ(l.btSaveCookies.X, c.saveX) << at;
        EXPECT_EQ(l.btNavigate.X, c.navigateX) << at;
        EXPECT_EQ(l.eURL.Width, c.urlWidth) << at;
        // Only X positions, widths and the browser's height move.
        EXPECT_EQ(l.browser.X, 8) << at;
        EXPECT_EQ(l.browser.Y, 93) << at;
        EXPECT_EQ(l.eURL.X, 8) << at;
        EXPECT_EQ(l.btNavigate.Y, 8) << at;
        EXPECT_EQ(l.memo.Height, 50) << at;
    }
}

// Positions are singles: a log box moved to X 0.1 makes it 697 - 0.2 = 696.8
// wide and puts Delete Cookies at 0.1 + 696.8 - 101 = 595.9, each stored as
// the nearest single.
TEST(MainWindowLayout, StoresEachResultAsTheNearestSingle) {
    TMainWindowLayout l = Designed();
    l.memo.X = 0.1f;
    LayOutMainWindow(l, 697, 480);
    EXPECT_EQ(l.memo.Width, 696.79998779296875f);
    EXPECT_EQ(l.btDeleteCookies.X, 595.89996337890625f);
}

TEST(NavigationUrl, AddsHttpsUnlessTheTextStartsWithAScheme) {
    const std::pair<const char*, const char*> cases[] = {
        {"example.com", "https://example.com"},
        {"", "https://"},
        {"http://example.com", "http://example.com"},
        {"HTTPS://Example.com/Path", "HTTPS://Example.com/Path"},
        {"hTtP://x", "hTtP://x"},
        {"Example.com/?next=http://x", "https://Example.com/?next=http://x"},
        {" http://x", "https:// http://x"},
        {"ftp://x", "https://ftp://x"},
        {"https:/x", "https://https:/x"},
    };
    for (const auto& [typed, url] : cases) EXPECT_EQ(NavigationUrl(typed), url) << typed;
}

// The session bus's rule for a well-known name, which an application id is:
// two or more elements split by dots, each of letters, digits and '_', not
// starting with a digit; 255 characters at most.
bool IsBusName(const std::string& id) {
    if (id.empty() || id.size() > 255) return false;
    size_t elements = 0;
    size_t start = 0;
    // The bound includes size() so that a trailing dot is caught: for "a." the second round starts
    // at 2, finds an empty element and refuses the name.
    while (start <= id.size()) {
        const size_t end = std::min(id.find('.', start), id.size());
        const std::string element = id.substr(start, end - start);
        if (element.empty() || std::isdigit(static_cast<unsigned char>(element[0]))) return false;
        for (const char c : element) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
        }
        ++elements;
        start = end + 1;
    }
    return elements >= 2;
}

TEST(ApplicationId, TheInstalledProgramHasItsOwnIdAndEachCopyOneOfItsFolder) {
    EXPECT_EQ(ApplicationIdFor(true, "/usr/bin"), "org.kessarvine.Kessarvine");
    const std::string build = ApplicationIdFor(false, "/home/ann/kessarvine/build/bin");
    const std::string copy = ApplicationIdFor(false, "/opt/kessarvine");
    for (const std::string& id : {build, copy}) {
        EXPECT_TRUE(IsBusName(id)) << id;
        EXPECT_TRUE(id.starts_with("org.kessarvine.Kessarvine.")) << id;
    }
    EXPECT_NE(build, copy);
    EXPECT_EQ(ApplicationIdFor(false, "/opt/kessarvine"), copy) << "a copy's id changes from run to run";
    // Spaces, a leading digit, a hyphen and a non-ASCII letter are all barred from a bus name, so
    // the folder's text cannot go into the id as it stands.
    EXPECT_TRUE(IsBusName(ApplicationIdFor(false, "/tmp/a folder with spaces/0-ü"))) << "an odd folder name";
}

}  // namespace
