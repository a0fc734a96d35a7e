// Cookie files that are huge, or hold odd bytes, load without a hang and
// report what they cannot use.
#include <gtest/gtest.h>

#include <chrono>
#include <utility>

#include "TempDir.h"
#include "cookies/CookieFile.h"
#include "cookies/CookieOperations.h"
#include "cookies/CookieText.h"

namespace {

// Counts the cookies and keeps only the last, so a huge file does not fill memory a second time.
class CountingStore : public ICookieStore {
public:
    void AddCookie(TWebBrowserCookie cookie) override {
        ++added;
        last = std::move(cookie);
    }
    void DeleteAllCookies() override {}
    size_t added = 0;
    TWebBrowserCookie last;
};

class RecordingLog : public IActivityLog {
public:
    void AppendLine(const std::string& line) override { lines.push_back(line); }
    std::vector<std::string> lines;
};

class BadInput : public testing::Test {
protected:
    // Runs the whole load before it returns, so tests can check the store and log straight after.
    void Load(const std::string& bytes) {
        WriteBytes(path, bytes);
        AddCookiesFromFile(path, format, store, log, NowUTC());
    }
    // Builds a line of nine tab-separated fields, the shape the loader accepts; name and value go
    // in unescaped.
    std::string Line(const std::string& name, const std::string& value) {
        return "127.0.0.1\t/\t" + name + "\t" + value + "\t" + inAYear + "\tfalse\tfalse\tfalse\tsstnone\r\n";
    }

    TempDir dir;
    std::string path = dir.File("kessarvine.cfg");
    TFormatSettings format = MakeCookieFormatSettings();
    // Built from format, so it must stay declared after it; 365 is in days.
    std::string inAYear = DateTimeToText(NowUTC() + 365, format);
    CountingStore store;
    RecordingLog log;
};

TEST_F(BadInput, AFiftyMegabyteFileLoadsCompletely) {
    std::string bytes = "daPolvaneCookies v1\r\n";
    size_t lines = 0;
    // 50u << 20 is 52,428,800 bytes. The loop counts the lines it adds, and the header line stays
    // out of that count.
    while (bytes.size() < 50u << 20) {
        bytes += Line("c" + std::to_string(lines), std::string(150, 'v'));
        ++lines;
    }
    const auto start = std::chrono::steady_clock::now();
    Load(bytes);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(store.added, lines);
    EXPECT_EQ(log.lines, std::vector<std::string>{"Add " + std::to_string(lines) + " cookies"});
    // The time is recorded with the test result but not checked, so a slow machine does not fail
    // the test.
    RecordProperty("load_seconds", std::to_string(seconds));
}

TEST_F(BadInput, TenMegabyteLinesAreReadWhole) {
    const std::string huge(10u << 20, 'x');
    // The first huge line has no tabs, so it splits into a single field and is logged as wrong
    // length 1. The load then goes on to the valid line, whose value is just as long and must
    // arrive uncut.
    Load("header\r\n" + huge + "\r\n" + Line("big", huge));
    EXPECT_EQ(store.added, 1u);
    EXPECT_EQ(store.last.Value.size(), huge.size());
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Cookie with wrong length 1", "Add 1 cookies"}));
}

TEST_F(BadInput, NulBytesAreOrdinaryCharactersOfTheFile) {
    // The explicit lengths matter: a string made from the bare literal would end at the first NUL,
    // and "a\0b" would become "a". The NUL in the header shows that it does not end the reading of
    // the file either.
    Load(std::string("head\0er\r\n", 9) + Line(std::string("a\0b", 3), std::string("v\0", 2)));
    ASSERT_EQ(store.added, 1u);
    EXPECT_EQ(store.last.Name, std::string("a\0b", 3));
    EXPECT_EQ(store.last.Value, std::string("v\0", 2));
}

}  // namespace
