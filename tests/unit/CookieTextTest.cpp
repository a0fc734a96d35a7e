#include "cookies/CookieText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>

namespace {

constexpr int kThisYear = 2026;

TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    const double date = static_cast<double>(DaySerialFromDate(y, mo, d));
    const double time = (((h * 60.0 + mi) * 60.0 + s) * 1000.0 + ms) / 86400000.0;
    return date >= 0 ? date + time : date - time;
}

std::int64_t Millis(TDateTime value) { return std::llround(value * 86400000.0); }

const TFormatSettings& Cookie() {
    static const TFormatSettings settings = MakeCookieFormatSettings();
    return settings;
}

TEST(CookieFormatSettings, FixesSeparatorsAndPatterns) {
    const TFormatSettings s = MakeCookieFormatSettings();
    EXPECT_EQ(s.DateSeparator, '-');
    EXPECT_EQ(s.TimeSeparator, ':');
    EXPECT_EQ(s.DecimalSeparator, '.');
    EXPECT_EQ(s.ShortDateFormat, "YYYY-MM-DD");
    EXPECT_EQ(s.LongDateFormat, "YYYY-MM-DD");
    EXPECT_EQ(s.ShortTimeFormat, "hh:mm:ss.zzz");
    EXPECT_EQ(s.LongTimeFormat, "hh:mm:ss.zzz");
}

struct WriteCase {
    const char* what;
    TDateTime value;
    const char* text;
};

TEST(DateTimeToText, WritesTheFixedForm) {
    const WriteCase cases[] = {
        {"time with milliseconds", At(2025, 9, 4, 17, 17, 23, 123), "2025-09-04 17:17:23.123"},
        {"midnight is the date alone", At(2025, 9, 4), "2025-09-04"},
        {"just before midnight rounds to the next day", At(2025, 9, 4) + (86400000.0 - 0.4) / 86400000.0, "2025-09-05"},
        {"zero", 0.0, "1899-12-30"},
        {"session expiry", UnixDateDelta - 1.0 / 86400.0, "1969-12-31 23:59:59.000"},
        {"negative: date from the integer part", -1.5, "1899-12-29 12:00:00.000"},
        {"between -1 and 0", -0.25, "1899-12-30 06:00:00.000"},
        {"first day", At(1, 1, 1), "0001-01-01"},
        {"last millisecond", At(9999, 12, 31, 23, 59, 59, 999), "9999-12-31 23:59:59.999"},
        {"one millisecond", 1.0 / 86400000.0, "1899-12-30 00:00:00.001"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DateTimeToText(c.value, Cookie()), c.text) << c.what;
    }
}

TEST(DateTimeToText, RoundsHalfMillisecondsToEven) {
    for (const auto& [halves, text] : std::vector<std::pair<double, const char*>>{{0.5, "1899-12-30"},
                                                                                  {1.5, "1899-12-30 00:00:00.002"},
                                                                                  {2.5, "1899-12-30 00:00:00.002"},
                                                                                  {3.5, "1899-12-30 00:00:00.004"}}) {
        const double value = halves / 86400000.0;
        ASSERT_EQ(value * 86400000.0, halves) << "the case needs an exact product";
        EXPECT_EQ(DateTimeToText(value, Cookie()), text) << halves;
    }
}

TEST(DateTimeToText, RejectsValuesOutsideTheYears1To9999) {
    const double values[] = {At(1, 1, 1) - 1.0, At(9999, 12, 31) + 1.0, 1e300, -1e300, std::nan(""), INFINITY};
    for (double value : values) {
        EXPECT_THROW(DateTimeToText(value, Cookie()), EConvertError) << value;
    }
}

struct ReadCase {
    const char* text;
    TDateTime expected;
};

TEST(TextToDateTime, ReadsTheWrittenAndLooserForms) {
    const ReadCase cases[] = {
        {"2025-09-04 17:17:23.123", At(2025, 9, 4, 17, 17, 23, 123)},
        {"2025-09-04", At(2025, 9, 4)},
        {"  2025-9-4 7:05:09,5  ", At(2025, 9, 4, 7, 5, 9, 5)},
        {"2025-09-04 17:17:23.123 x", At(2025, 9, 4, 17, 17, 23, 123)},
        {" 2025 - 09 -  4 ", At(2025, 9, 4)},
        {"2025-09-04 17", At(2025, 9, 4, 17)},
        {"2025-09-04 17:05", At(2025, 9, 4, 17, 5)},
        {"2025-09-04 17: 05: 09. 123", At(2025, 9, 4, 17, 5, 9, 123)},
        {"2025-09-04 17:05:09.0123", At(2025, 9, 4, 17, 5, 9, 123)},
        {"2025-09-04 any text", At(2025, 9, 4)},
        {"2025-09-04T10:00", At(2025, 9, 4, 10)},
        {"2024-02-29", At(2024, 2, 29)},
        {"2000-02-29", At(2000, 2, 29)},
        {"1969-12-31 23:59:59.000", UnixDateDelta - 1.0 / 86400.0},
        {"1899-12-29 12:00:00.000", -1.5},
        {"0001-01-01", At(1, 1, 1)},
        {"9999-12-31 23:59:59.999", At(9999, 12, 31, 23, 59, 59, 999)},
        // One- and two-digit years land in 1976 to 2075 when the year is 2026.
        {"25-09-04", At(2025, 9, 4)},
        {"76-01-01", At(1976, 1, 1)},
        {"75-12-31", At(2075, 12, 31)},
        {"5-1-1", At(2005, 1, 1)},
        {"025-01-01", At(25, 1, 1)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Millis(TextToDateTime(c.text, Cookie(), kThisYear)), Millis(c.expected)) << c.text;
    }
}

TEST(TextToDateTime, RejectsEverythingElseWithTheWholeText) {
    const char* cases[] = {
        "2025-09-04 17:17:23.123x",
        "04.09.2025",
        "",
        "   ",
        "x2025-09-04",
        "2025/09/04",
        "2025-09-04 17x",
        "2025-09-04 17:",
        "2025-09-04 17:17:23.",
        "2025-09-04 17:17:23:12",
        "2025-09-045",
        "2025-009-04",
        "20255-09-04",
        "2025-09",
        "2025-02-29",
        "1900-02-29",
        "2025-04-31",
        "2025-13-01",
        "2025-00-10",
        "2025-01-00",
        "0000-01-01",
        "000-01-01",
        "2025-09-04 24:00",
        "2025-09-04 12:60",
        "2025-09-04 12:00:60",
        "2025-09-04 12:00:00.1000",
        "2025-09-04 99999999999999999999",
    };
    for (const char* text : cases) {
        try {
            TextToDateTime(text, Cookie(), kThisYear);
            ADD_FAILURE() << "accepted: '" << text << "'";
        } catch (const EConvertError& error) {
            EXPECT_EQ(error.Message, std::string("'") + text + "' is not a valid date and time");
        }
    }
}

TEST(TextToDateTime, ReadsBackEveryWrittenMillisecond) {
    std::mt19937_64 random(20250904);
    std::uniform_int_distribution<std::int64_t> day(DaySerialFromDate(1, 1, 1), DaySerialFromDate(9999, 12, 31));
    std::uniform_int_distribution<std::int64_t> millisecond(0, 86400000 - 1);
    for (int i = 0; i < 200000; ++i) {
        const std::int64_t d = day(random);
        const std::int64_t ms = i % 10 == 0 ? 0 : millisecond(random);
        const double time = static_cast<double>(ms) / 86400000.0;
        const TDateTime value = d >= 0 ? static_cast<double>(d) + time : static_cast<double>(d) - time;
        const std::string text = DateTimeToText(value, Cookie());
        const TDateTime back = TextToDateTime(text, Cookie(), kThisYear);
        ASSERT_EQ(Millis(back), Millis(value)) << text;
        // A leading blank takes the general reading: to the very same value.
        ASSERT_EQ(back, TextToDateTime(" " + text, Cookie(), kThisYear)) << text;
    }
}

// The written forms have a reading of their own, quicker than the general
// one; any one character changed, they must read (or be refused) exactly as
// the general reading reads them, which a leading blank forces.
TEST(TextToDateTime, WrittenFormsChangedAnywhereReadAsTheGeneralReadingReadsThem) {
    const auto read = [](const std::string& text) -> std::optional<TDateTime> {
        try {
            return TextToDateTime(text, Cookie(), kThisYear);
        } catch (const EConvertError&) {
            return std::nullopt;
        }
    };
    for (const std::string written : {"2024-02-29", "2024-02-29 23:59:59.999", "0001-01-01", "9999-12-31 00:00:00.000",
                                      "2023-02-28 10:20:30.405"}) {
        for (size_t at = 0; at < written.size(); ++at) {
            for (const char c : {'/', ':', '\x80', ' ', '+', '-', '.', 'a', '0', '9', static_cast<char>('9' + 1)}) {
                std::string text = written;
                text[at] = c;
                EXPECT_EQ(read(text), read(" " + text)) << text;
            }
        }
    }
}

TEST(TextToDateTime, ValuesBetweenMinusOneAndZeroComeBackWithoutTheirSign) {
    const std::string text = DateTimeToText(-0.25, Cookie());
    EXPECT_EQ(TextToDateTime(text, Cookie(), kThisYear), 0.25);
}

TEST(TextToBool, IsTrueOnlyForTrueInAnyCase) {
    const std::pair<const char*, bool> cases[] = {
        {"true", true}, {"TRUE", true}, {"tRuE", true},   {"false", false}, {"yes", false},
        {"1", false},   {"", false},    {" true", false}, {"true ", false}, {"truee", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(TextToBool(text), expected) << text;
    EXPECT_EQ(BoolToText(true), "true");
    EXPECT_EQ(BoolToText(false), "false");
}

TEST(SameSiteText, ReadsAndWritesThePolicies) {
    const std::pair<const char*, TWebBrowserSameSiteType> reads[] = {
        {"sstlax", sstLax},
        {"SSTLAX", sstLax},
        {"sstsamesite", sstSameSite},
        {"SstSameSite", sstSameSite},
        {"sstnone", sstNone},
        {"sststrict", sstNone},
        {"", sstNone},
        {" sstlax", sstNone},
    };
    for (const auto& [text, expected] : reads) EXPECT_EQ(TextToSameSite(text), expected) << text;
    EXPECT_EQ(SameSiteToText(sstNone), "sstnone");
    EXPECT_EQ(SameSiteToText(sstLax), "sstlax");
    EXPECT_EQ(SameSiteToText(sstSameSite), "sstsamesite");
    EXPECT_EQ(SameSiteToText(static_cast<TWebBrowserSameSiteType>(3)), "sstnone");
}

}  // namespace
