#include "cookies/CookieFile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "cookies/CookieText.h"
#include "platform/runtime/Errors.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Utf8.h"

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

void AppendCookieLine(std::string& out, const TWebBrowserCookie& cookie, const TFormatSettings& settings) {
    out.append(cookie.Domain).push_back('\t');
    out.append(cookie.Path).push_back('\t');
    out.append(cookie.Name).push_back('\t');
    out.append(cookie.Value).push_back('\t');
    AppendDateTimeText(out, cookie.Expires, settings);
    out.push_back('\t');
    out.append(cookie.Secure ? "true\t" : "false\t");
    out.append(cookie.HTTPOnly ? "true\t" : "false\t");
    out.append(cookie.Session ? "true\t" : "false\t");
    out.append(SameSiteToText(cookie.SameSite));
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        // Cookie files are mostly ASCII: skip it eight bytes at a time.
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, sizeof word);
            if ((word & 0x8080808080808080ULL) != 0) break;
            p += 8;
        }
        if (p == end) break;
        const size_t length =
            Utf8SequenceLength(std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p)));
        if (length == 0) return false;
        p += length;
    }
    return true;
}

std::string CookieToLine(const TWebBrowserCookie& cookie, const TFormatSettings& settings) {
    std::string line;
    AppendCookieLine(line, cookie, settings);
    return line;
}

std::string EncodeCookieFile(const std::vector<TWebBrowserCookie>& cookies, const TFormatSettings& settings) {
    // Sized up front so that a large profile is written without regrowing.
    size_t size = kByteOrderMark.size() + kCookieFileHeader.size() + 2;
    for (const auto& c : cookies) size += c.Domain.size() + c.Path.size() + c.Name.size() + c.Value.size() + 64;
    std::string bytes;
    bytes.reserve(size);
    bytes.append(kByteOrderMark).append(kCookieFileHeader).append("\r\n");
    for (const auto& cookie : cookies) {
        AppendCookieLine(bytes, cookie, settings);
        bytes.append("\r\n");
    }
    return bytes;
}

std::vector<std::string_view> DecodeCookieFileLines(std::string_view bytes) {
    if (bytes.starts_with(kByteOrderMark)) bytes.remove_prefix(kByteOrderMark.size());
    if (!IsValidUtf8(bytes)) {
        throw EEncodingError("No mapping for the Unicode character exists in the target multi-byte code page");
    }
    // Counted first, so that a large file's lines are gathered without
    // regrowing (a file of lone CRs only grows as it goes).
    std::vector<std::string_view> lines;
    lines.reserve(static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1);
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    const auto find = [end](const char* from, char c) {
        const void* hit = std::memchr(from, c, static_cast<size_t>(end - from));
        return hit != nullptr ? static_cast<const char*>(hit) : end;
    };
    // The next CR and the next LF are each searched for only once they have
    // been passed, which keeps the scan linear for files with either style.
    const char* nextCr = find(p, '\r');
    const char* nextLf = find(p, '\n');
    while (p < end) {
        if (nextCr < p) nextCr = find(p, '\r');
        if (nextLf < p) nextLf = find(p, '\n');
        const char* lineEnd = std::min(nextCr, nextLf);
        lines.emplace_back(p, static_cast<size_t>(lineEnd - p));
        if (lineEnd == end) break;
        p = lineEnd + 1;
        if (*lineEnd == '\r' && p < end && *p == '\n') ++p;
    }
    return lines;
}

std::vector<std::string_view> SplitCookieLine(std::string_view line) {
    std::vector<std::string_view> fields;
    if (line.empty()) return fields;
    fields.reserve(kCookieFieldCount);
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        if (tab == std::string_view::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
}

TWebBrowserCookie CookieFromFields(const std::vector<std::string_view>& fields, const TFormatSettings& settings) {
    if (fields.size() != kCookieFieldCount) {
        throw std::invalid_argument("a cookie line has nine fields");
    }
    TWebBrowserCookie cookie;
    cookie.Domain = fields[0];
    cookie.Path = fields[1];
    cookie.Name = fields[2];
    cookie.Value = fields[3];
    cookie.Expires = TextToDateTime(fields[4], settings);
    cookie.Secure = TextToBool(fields[5]);
    cookie.HTTPOnly = TextToBool(fields[6]);
    cookie.Session = TextToBool(fields[7]);
    cookie.SameSite = TextToSameSite(fields[8]);
    return cookie;
}

void WriteCookieFile(const std::string& path, const std::vector<TWebBrowserCookie>& cookies,
                     const TFormatSettings& settings) {
    ReplaceFileContents(path, EncodeCookieFile(cookies, settings));
}
