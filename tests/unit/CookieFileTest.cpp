#include "cookies/CookieFile.h"

#include <gtest/gtest.h>

#include "TempDir.h"
#include "cookies/CookieText.h"
#include "platform/runtime/Errors.h"
#include "platform/runtime/Files.h"

namespace {

using Lines = std::vector<std::string>;

const TFormatSettings& Format() {
    static const TFormatSettings settings = MakeCookieFormatSettings();
    return settings;
}

TWebBrowserCookie MakeCookie(std::string name, std::string value, TDateTime expires) {
    TWebBrowserCookie cookie;
    cookie.Domain = ".example.com";
    cookie.Path = "/";
    cookie.Name = std::move(name);
    cookie.Value = std::move(value);
    cookie.Expires = expires;
    return cookie;
}

const TDateTime kNoon2030 = static_cast<double>(DaySerialFromDate(2030, 1, 1)) + 0.5;

TEST(CookieLine, HoldsTheNineFieldsInFileOrder) {
    auto cookie = MakeCookie("sid", "a b=c", kNoon2030);
    cookie.Secure = true;
    cookie.SameSite = sstLax;
    EXPECT_EQ(CookieToLine(cookie, Format()),
              ".example.com\t/\tsid\ta b=c\t2030-01-01 12:00:00.000\ttrue\tfalse\tfalse\tsstlax");
}

TEST(CookieFileBytes, AreMarkThenCrLfEndedLines) {
    const auto a = MakeCookie("a", "1", kNoon2030);
    const auto b = MakeCookie("b", "2", kNoon2030);
    EXPECT_EQ(EncodeCookieFile({a, b}, Format()),
              "\xEF\xBB\xBF"
              "daPolvaneCookies v1\r\n"
              ".example.com\t/\ta\t1\t2030-01-01 12:00:00.000\tfalse\tfalse\tfalse\tsstnone\r\n"
              ".example.com\t/\tb\t2\t2030-01-01 12:00:00.000\tfalse\tfalse\tfalse\tsstnone\r\n");
    EXPECT_EQ(EncodeCookieFile({}, Format()),
              "\xEF\xBB\xBF"
              "daPolvaneCookies v1\r\n");
}

TEST(CookieFileBytes, RoundTripKeepsEveryField) {
    std::vector<TWebBrowserCookie> cookies;
    auto unicode = MakeCookie("n\xC3\xA4me", "v\xE2\x82\xAC \"quoted\"", kNoon2030 + 0.25);
    unicode.HTTPOnly = true;
    unicode.SameSite = sstSameSite;
    cookies.push_back(unicode);
    auto session = MakeCookie("s", "", UnixDateDelta - 1.0 / 86400.0);
    session.Session = true;
    session.Secure = true;
    cookies.push_back(session);

    const std::string bytes = EncodeCookieFile(cookies, Format());
    const auto lines = DecodeCookieFileLines(bytes);
    ASSERT_EQ(lines.size(), 3u);
    for (size_t i = 0; i < cookies.size(); ++i) {
        const auto back = CookieFromFields(SplitCookieLine(lines[i + 1]), Format());
        EXPECT_EQ(back.Name, cookies[i].Name);
        EXPECT_EQ(back.Value, cookies[i].Value);
        EXPECT_EQ(back.Domain, cookies[i].Domain);
        EXPECT_EQ(back.Path, cookies[i].Path);
        EXPECT_NEAR(back.Expires, cookies[i].Expires, 0.5 / 86400000.0);
        EXPECT_EQ(back.Secure, cookies[i].Secure);
        EXPECT_EQ(back.HTTPOnly, cookies[i].HTTPOnly);
        EXPECT_EQ(back.Session, cookies[i].Session);
        EXPECT_EQ(back.SameSite, cookies[i].SameSite);
    }
}

TEST(CookieFileBytes, ValuesWithTabsOrLineBreaksBreakTheirLine) {
    const std::string bytes =
        EncodeCookieFile({MakeCookie("tab", "a\tb", kNoon2030), MakeCookie("break", "a\nb", kNoon2030)}, Format());
    const auto lines = DecodeCookieFileLines(bytes);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(SplitCookieLine(lines[1]).size(), 10u);
    EXPECT_EQ(SplitCookieLine(lines[2]).size(), 4u);
    EXPECT_EQ(SplitCookieLine(lines[3]).size(), 6u);
}

TEST(DecodeCookieFileLines, CutsLinesAtEveryKindOfBreak) {
    const std::pair<std::string, Lines> cases[] = {
        {"", {}},
        {"\xEF\xBB\xBF", {}},
        {"a", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"\xEF\xBB\xBF"
         "a\r\nb",
         {"a", "b"}},
        {"a\nb\n", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\n\rb", {"a", "", "b"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"\r\n", {""}},
        {"\n\n", {"", ""}},
        {"\xEF\xBB\xBF\xEF\xBB\xBF"
         "a",
         {"\xEF\xBB\xBF"
          "a"}},
        {std::string("a\0b", 3), {std::string("a\0b", 3)}},
    };
    for (const auto& [bytes, expected] : cases) {
        const auto lines = DecodeCookieFileLines(bytes);
        EXPECT_EQ(Lines(lines.begin(), lines.end()), expected) << testing::PrintToString(bytes);
    }
}

TEST(DecodeCookieFileLines, RejectsBytesThatAreNotUtf8AsAWhole) {
    const std::string cases[] = {
        std::string{'\xFF', '\xFE', 'd', '\0', 'a', '\0'},  // UTF-16 with its mark
        "ok\r\n\xE4",                                       // Latin-1
        "\xC0\x80",                                         // overlong NUL
        "\xED\xA0\x80",                                     // surrogate
        "\xF4\x90\x80\x80",                                 // above U+10FFFF
        "\xE2\x82",                                         // cut short at the end
        "\xE2\x82x",                                        // cut short in the middle
        "\x80",                                             // lone continuation byte
    };
    for (const auto& bytes : cases) {
        try {
            DecodeCookieFileLines(bytes);
            ADD_FAILURE() << "accepted " << testing::PrintToString(bytes);
        } catch (const EEncodingError& error) {
            EXPECT_EQ(error.Message, "No mapping for the Unicode character exists in the target multi-byte code page");
        }
    }
    EXPECT_NO_THROW(DecodeCookieFileLines("\xF0\x9F\x8D\xAA \xE2\x82\xAC \xC3\xA4 \xF4\x8F\xBF\xBF"));
}

TEST(SplitCookieLine, SplitsAtEveryTabKeepingEmptyFields) {
    using Fields = std::vector<std::string_view>;
    const std::pair<std::string, Fields> cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"\t", {"", ""}},
        {"\ta\t", {"", "a", ""}},
        {" a \t b ", {" a ", " b "}},
        {"1\t2\t3\t4\t5\t6\t7\t8\t9", {"1", "2", "3", "4", "5", "6", "7", "8", "9"}},
        {"1\t2\t3\t4\t5\t6\t7\t8\t9\t10\t", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", ""}},
    };
    // The load's split, over all the cases as lines of one file: it counts
    // every field and keeps the first nine, each line's fields its own.
    std::string file = "header";
    for (const auto& [line, expected] : cases) file += "\r\n" + line;
    TCookieFileLines lines(file);
    std::string_view text;
    ASSERT_TRUE(lines.Next(text));
    TCookieFields fields;
    for (const auto& [line, expected] : cases) {
        EXPECT_EQ(SplitCookieLine(line), expected) << line;
        ASSERT_TRUE(lines.Next(text, fields)) << line;
        EXPECT_EQ(text, line);
        EXPECT_EQ(fields.count, expected.size()) << line;
        const size_t kept = std::min(expected.size(), kCookieFieldCount);
        EXPECT_EQ(Fields(fields.kept.begin(), fields.kept.begin() + static_cast<std::ptrdiff_t>(kept)),
                  Fields(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(kept)))
            << line;
    }
    EXPECT_FALSE(lines.Next(text, fields));
}

// Tabs and line breaks are looked for many bytes at a time: each is found at
// every place in a long line, the blocks' edges and the line's tail included.
TEST(SplitCookieLine, FindsATabOrABreakAtEveryPlace) {
    using Fields = std::vector<std::string_view>;
    // The fields of every line, as a load splits them.
    const auto loadSplit = [](const std::string& bytes) {
        std::vector<Fields> split;
        TCookieFileLines lines(bytes);
        TCookieFields fields;
        for (std::string_view line; lines.Next(line, fields);) {
            const size_t kept = std::min(fields.count, kCookieFieldCount);
            split.emplace_back(fields.kept.begin(), fields.kept.begin() + static_cast<std::ptrdiff_t>(kept));
        }
        return split;
    };
    for (size_t length = 1; length <= 50; ++length) {
        for (size_t at = 0; at < length; ++at) {
            std::string line(length, 'x');
            line[at] = '\t';
            const Fields expected = {std::string_view(line).substr(0, at), std::string_view(line).substr(at + 1)};
            EXPECT_EQ(SplitCookieLine(line), expected) << length << " " << at;
            EXPECT_EQ(loadSplit(line), std::vector<Fields>{expected}) << length << " " << at;
            // A break at the very end starts no further line.
            const Fields lines = at + 1 == length ? Fields{expected[0]} : expected;
            for (const char* lineBreak : {"\r\n", "\n", "\r"}) {
                std::string bytes = line;
                bytes.replace(at, 1, lineBreak);
                EXPECT_EQ(DecodeCookieFileLines(bytes), lines) << length << " " << at;
                // A line's last field ends at its break, and its tabs stay
                // its own; here a tab follows the break too.
                bytes += "\ty";
                std::vector<Fields> split;
                for (const std::string_view text : DecodeCookieFileLines(bytes)) split.push_back(SplitCookieLine(text));
                EXPECT_EQ(loadSplit(bytes), split) << length << " " << at << " " << lineBreak;
            }
        }
    }
    // A tab and a break at every two places of a line followed by more than
    // a block of bytes: the tabs before the break are the first line's, the
    // ones after it the next line's, in one block or two.
    for (size_t tab = 0; tab < 40; ++tab) {
        for (size_t lineBreak = 0; lineBreak < 40; ++lineBreak) {
            if (tab == lineBreak) continue;
            std::string bytes(40, 'x');
            bytes[tab] = '\t';
            bytes[lineBreak] = '\n';
            bytes += std::string(20, 'y') + "\tz";
            std::vector<Fields> split;
            for (const std::string_view text : DecodeCookieFileLines(bytes)) split.push_back(SplitCookieLine(text));
            EXPECT_EQ(loadSplit(bytes), split) << tab << " " << lineBreak;
        }
    }
}

TEST(CookieFromFields, ReadsFlagsAndPoliciesLeniently) {
    const auto cookie = CookieFromFields(
        SplitCookieLine("d\tp\tn\tv\t2030-01-01 12:00:00.000\tTRUE\t true\tyes\tSSTSAMESITE"), Format());
    EXPECT_EQ(cookie.Domain, "d");
    EXPECT_EQ(cookie.Path, "p");
    EXPECT_EQ(cookie.Name, "n");
    EXPECT_EQ(cookie.Value, "v");
    EXPECT_EQ(cookie.Expires, kNoon2030);
    EXPECT_TRUE(cookie.Secure);
    EXPECT_FALSE(cookie.HTTPOnly);
    EXPECT_FALSE(cookie.Session);
    EXPECT_EQ(cookie.SameSite, sstSameSite);
}

TEST(CookieFromFields, RaisesTheConversionErrorForABadExpiry) {
    EXPECT_THROW(CookieFromFields(SplitCookieLine("d\tp\tn\tv\t04.09.2025\ttrue\ttrue\ttrue\tsstlax"), Format()),
                 EConvertError);
}

TEST(CookieFile, WritesTheBytesAndReadsThemBack) {
    TempDir dir;
    const std::string path = dir.File("kessarvine.cfg");
    const std::vector<TWebBrowserCookie> cookies = {MakeCookie("a", "1", kNoon2030), MakeCookie("b", "2", kNoon2030)};
    WriteCookieFile(path, cookies, Format());
    EXPECT_EQ(ReadBytes(path),
              "\xEF\xBB\xBF"
              "daPolvaneCookies v1\r\n"
              ".example.com\t/\ta\t1\t2030-01-01 12:00:00.000\tfalse\tfalse\tfalse\tsstnone\r\n"
              ".example.com\t/\tb\t2\t2030-01-01 12:00:00.000\tfalse\tfalse\tfalse\tsstnone\r\n");
    const std::string bytes = ReadFileContents(path);
    const auto lines = DecodeCookieFileLines(bytes);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(CookieFromFields(SplitCookieLine(lines[1]), Format()), cookies[0]);
    EXPECT_EQ(CookieFromFields(SplitCookieLine(lines[2]), Format()), cookies[1]);
}

TEST(CookieFile, HandEditedCopiesReadTheSame) {
    TempDir dir;
    const std::string path = dir.File("kessarvine.cfg");
    const std::string saved = EncodeCookieFile({MakeCookie("a", "1", kNoon2030)}, Format());
    const auto lines = DecodeCookieFileLines(saved);
    std::string unixStyle;
    for (const auto& line : lines) unixStyle.append(line).append("\n");
    for (const std::string& edited : {unixStyle, unixStyle.substr(0, unixStyle.size() - 1)}) {
        WriteBytes(path, edited);
        EXPECT_EQ(DecodeCookieFileLines(ReadFileContents(path)), lines);
    }
}

}  // namespace
