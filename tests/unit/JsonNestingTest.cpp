// How deep JSON text nests, measured before any parser sees it.
#include <gtest/gtest.h>

#include "cookies/JsonNesting.h"

namespace {

TEST(JsonNesting, FindsTheFirstBracketPastTheLimitAndOnlyThere) {
    struct Case {
        const char* what;
        std::string text;
        std::optional<std::string> where;
    };
    const std::string deep(100000, '[');
    // Columns count from 1 and name the first bracket past the default limit of 512. In the mixed
    // case the brace is level 1 and {"a": takes five columns, so the 512th square bracket is level
    // 513, at column 5 + 512 = 517. The siblings reach only 301 levels, because each closing
    // bracket gives its level back.
    const Case cases[] = {
        {"as deep as allowed", std::string(512, '[') + std::string(512, ']'), std::nullopt},
        {"one level more", std::string(513, '['), "line 1, column 513"},
        {"a hostile file's brackets", deep, "line 1, column 513"},
        {"objects and lists alike", "{\"a\":" + std::string(600, '['), "line 1, column 517"},
        {"siblings do not add up",
         "[" + std::string(300, '[') + std::string(300, ']') + "," + std::string(300, '[') + std::string(300, ']') +
             "]",
         std::nullopt},
        {"brackets in a string do not count", "[\"" + deep + "\"]", std::nullopt},
        {"an escaped quote does not end the string", "[\"\\\"" + deep + "\"]", std::nullopt},
        {"an escaped backslash does", "[\"\\\\\"," + deep, "line 1, column 518"},
        {"lines and columns", "{\n\n  " + std::string(600, '['), "line 3, column 514"},
        {"closing more than opened is no depth", std::string(100, ']') + std::string(512, '['), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WhereJsonNestsTooDeep(c.text), c.where) << c.what;
    }
    // With the limit passed in as 2, the third bracket is the first too deep. TooDeepMessage takes
    // that position as text and puts it in front.
    EXPECT_EQ(WhereJsonNestsTooDeep("[[[", 2), "line 1, column 3");
    EXPECT_EQ(TooDeepMessage("line 1, column 3", 2), "line 1, column 3: lists and objects nest deeper than 2 levels");
}

}  // namespace
