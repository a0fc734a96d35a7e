/*
 * Feeds pairs of input and expected text to the two functions that choose a download's file name.
 * SafeDownloadName turns whatever was suggested into one path component, and FreeDownloadName
 * numbers a name that a caller's predicate reports as taken.
 */
#include "platform/runtime/DownloadNames.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(SafeDownloadName, KeepsAPlainNameAndDefusesTheRest) {
    const std::pair<std::string, std::string> cases[] = {
        {"report.txt", "report.txt"},
        {"../../.bashrc", "_.._.bashrc"},
        {"/etc/passwd", "_etc_passwd"},
        {"a\\b", "a_b"},
        {".hidden", "hidden"},
        {"...", "download"},
        {"", "download"},
        {" . name ", "name"},
        {"line\nbreak\x01.txt", "line_break_.txt"},
        {"r\xC3\xA9sum\xC3\xA9.pdf", "r\xC3\xA9sum\xC3\xA9.pdf"},
    };
    for (const auto& [suggested, safe] : cases) EXPECT_EQ(SafeDownloadName(suggested), safe) << suggested;
    // The input is 304 bytes and the limit 200. The cut takes bytes from the front, so 196 letters
    // and the extension remain.
    const std::string longName = std::string(300, 'a') + ".zip";
    EXPECT_EQ(SafeDownloadName(longName).size(), 200u);
    EXPECT_TRUE(SafeDownloadName(longName).ends_with("a.zip"));
    // Cutting never leaves half a character at the front.
    const std::string wide = std::string(1, 'x') + [] {
        std::string s;
        for (int i = 0; i < 150; ++i) s += "\xC3\xA9";
        return s;
    }();
    // 0xC3 is the first byte of the two-byte character; a name starting with 0xA9 would not be
    // valid UTF-8.
    EXPECT_EQ(static_cast<unsigned char>(SafeDownloadName(wide).front()), 0xC3u);
}

TEST(FreeDownloadName, NumbersTheStemUntilANameIsFree) {
    struct Case {
        std::string name;
        std::set<std::string> taken;
        std::string expected;
    };
    // The number goes before the last dot only, so "archive.tar.gz" splits into "archive.tar" and
    // ".gz".
    const Case cases[] = {
        {"report.txt", {}, "report.txt"},
        {"report.txt", {"report.txt"}, "report (1).txt"},
        {"report.txt", {"report.txt", "report (1).txt"}, "report (2).txt"},
        {"README", {"README"}, "README (1)"},
        {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (1).gz"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FreeDownloadName(c.name, [&](const std::string& n) { return c.taken.count(n) > 0; }), c.expected)
            << c.name;
    }
}

}  // namespace
