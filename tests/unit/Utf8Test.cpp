// Text quoted from files and pages reaches people as valid UTF-8.
#include <gtest/gtest.h>

#include "platform/runtime/Utf8.h"

namespace {

TEST(ValidUtf8, KeepsWellFormedTextAndReplacesEveryOtherByte) {
    // U+FFFD in UTF-8, expected once for each rejected byte, not once per bad sequence.
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        const char* what;
        std::string text;
        std::string shown;
    };
    // Decoded naively, C0 AF would give 0x2F, a slash, ED A0 80 would give U+D800 and F4 90 80 80
    // would give U+110000. The last row passes a length of 3 because a plain literal would end at
    // the zero byte.
    const Case cases[] = {
        {"ASCII", "plain text", "plain text"},
        {"two, three and four bytes", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8D\xAA",
         "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8D\xAA"},
        {"a stray continuation byte", "a\x80z", "a" + r + "z"},
        {"random high bytes", "\xFF\xFE", r + r},
        {"a sequence cut short", "ab\xE2\x82", "ab" + r + r},
        {"an overlong slash", "\xC0\xAF", r + r},
        {"an overlong three-byte form", "\xE0\x80\xAF", r + r + r},
        {"a surrogate", "\xED\xA0\x80", r + r + r},
        {"past U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"a zero byte is text", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(ValidUtf8(c.text), c.shown) << c.what;
}

}  // namespace
