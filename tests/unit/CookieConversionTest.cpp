#include "platform/component/CookieConversion.h"

#include <gtest/gtest.h>

#include "cookies/CookieText.h"

namespace {

std::string Text(TDateTime value) { return DateTimeToText(value, MakeCookieFormatSettings()); }

TEST(CookieConversion, UnixSecondsBecomeUtcDateTimes) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "1970-01-01"},
        {-1, "1969-12-31 23:59:59.000"},
        {1893499200, "2030-01-01 12:00:00.000"},
        {253402300799, "9999-12-31 23:59:59.000"},
        {-2209161600 - 43200, "1899-12-29 12:00:00.000"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(Text(ExpiresFromUnixSeconds(seconds)), text) << seconds;
    EXPECT_EQ(Text(kSessionCookieExpires), "1969-12-31 23:59:59.000");
}

TEST(CookieConversion, ExpiresIsCutToWholeSecondsAndZeroOrLessIsASession) {
    const TDateTime noon2030 = static_cast<double>(DaySerialFromDate(2030, 1, 1)) + 0.5;
    const std::pair<TDateTime, std::optional<std::int64_t>> cases[] = {
        {noon2030, 1893499200},
        {noon2030 + 750.0 / 86400000.0, 1893499200},
        {noon2030 + 999.0 / 86400000.0, 1893499200},
        {noon2030 - 1.0 / 86400000.0, 1893499199},
        {ExpiresFromUnixSeconds(1893499201), 1893499201},
        {0.0, std::nullopt},
        {-5.0, std::nullopt},
        {kSessionCookieExpires, -1},
    };
    for (const auto& [expires, seconds] : cases) EXPECT_EQ(UnixSecondsFromExpires(expires), seconds) << Text(expires);
    for (std::int64_t s = 1'700'000'000; s < 1'700'000'000 + 86400 * 3; s += 977) {
        EXPECT_EQ(UnixSecondsFromExpires(ExpiresFromUnixSeconds(s)), s);
    }
}

TEST(CookieConversion, NamesLoseBlanksAndControlCharactersAtTheEnds) {
    const std::pair<const char*, const char*> cases[] = {
        {"sid", "sid"}, {"  sid\t", "sid"}, {"\x01sid\x1f ", "sid"},  {"a b", "a b"},
        {"   ", ""},    {"", ""},           {"\xC3\xA4", "\xC3\xA4"},
    };
    for (const auto& [name, trimmed] : cases) EXPECT_EQ(TrimCookieName(name), trimmed) << name;
}

TEST(CookieConversion, FindsControlCharactersThatNoHeaderCanCarry) {
    EXPECT_EQ(FieldWithControlCharacter("sid", "a b;c\xC3\xA4", ".example.com", "/"), nullptr);
    EXPECT_STREQ(FieldWithControlCharacter(std::string("s\0d", 3), "v", "d", "/"), "name");
    EXPECT_STREQ(FieldWithControlCharacter("sid", "a\x01", "d", "/"), "value");
    EXPECT_STREQ(FieldWithControlCharacter("sid", "v", "d\x7F", "/"), "domain");
    EXPECT_STREQ(FieldWithControlCharacter("sid", "v", "d", "/\t"), "path");
    EXPECT_EQ(PrintableText(std::string("a\0b\\c\x1f", 6)), "a\\x00b\\x5Cc\\x1F");
}

}  // namespace
