/*
 * Scans the text once, byte by byte, keeping only a count of open brackets and whether it is
 * inside a string, so its own use of the stack stays flat however deep the text nests.
 */
#include "cookies/JsonNesting.h"

std::optional<std::string> WhereJsonNestsTooDeep(std::string_view text, size_t limit) {
    size_t depth = 0;
    size_t line = 1;
    size_t lineStart = 0;
    bool inString = false;
    bool escaped = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            // A raw line break inside a string is invalid JSON, but it is a
            // line of the text all the same.
            ++line;
            lineStart = i + 1;
        } else if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) {
                return "line " + std::to_string(line) + ", column " + std::to_string(i - lineStart + 1);
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A closer with nothing open is passed over, since the unsigned depth would wrap round
            // below zero.
            --depth;
        }
    }
    return std::nullopt;
}

std::string TooDeepMessage(const std::string& where, size_t limit) {
    return where + ": lists and objects nest deeper than " + std::to_string(limit) + " levels";
}
