#include "cli/JsonText.h"

#include <stdexcept>

#include "platform/runtime/Utf8.h"

void AppendJsonString(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    size_t plain = 0;  // where the run of bytes that need no escape began
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x80) {
            const size_t length = Utf8SequenceLength(text.substr(i));
            if (length == 0) {
                throw std::invalid_argument("invalid UTF-8 byte at index " + std::to_string(i) +
                                            " of a text written as JSON");
            }
            i += length;
            continue;
        }
        if (byte >= 0x20 && byte != '"' && byte != '\\') {
            ++i;
            continue;
        }
        out.append(text, plain, i - plain);
        out.push_back('\\');
        switch (byte) {
            case '"':
            case '\\':
                out.push_back(static_cast<char>(byte));
                break;
            case '\b':
                out.push_back('b');
                break;
            case '\t':
                out.push_back('t');
                break;
            case '\n':
                out.push_back('n');
                break;
            case '\f':
                out.push_back('f');
                break;
            case '\r':
                out.push_back('r');
                break;
            default:
                out.append("u00").push_back(kHex[byte >> 4]);
                out.push_back(kHex[byte & 0xF]);
        }
        plain = ++i;
    }
    out.append(text, plain, text.size() - plain);
    out.push_back('"');
}
