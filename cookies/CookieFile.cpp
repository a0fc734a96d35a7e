#include "cookies/CookieFile.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>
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

// Bit i set where p[i] is c, for the sixteen bytes from p on.
#if defined(__SSE2__)
unsigned MatchMask16(const char* p, char c) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c))));
}
#else
unsigned MatchMask16(const char* p, char c) {
    unsigned mask = 0;
    for (unsigned i = 0; i < 16; ++i) mask |= static_cast<unsigned>(p[i] == c) << i;
    return mask;
}
#endif

// The first CR or LF from p on, or end: both in one pass, sixteen bytes at a
// time.
const char* FindLineBreak(const char* p, const char* end) {
    for (; end - p >= 16; p += 16) {
        const unsigned breaks = MatchMask16(p, '\r') | MatchMask16(p, '\n');
        if (breaks != 0) return p + std::countr_zero(breaks);
    }
    while (p < end && *p != '\r' && *p != '\n') ++p;
    return p;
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

namespace {

std::string_view WithoutByteOrderMark(std::string_view bytes) {
    if (bytes.starts_with(kByteOrderMark)) bytes.remove_prefix(kByteOrderMark.size());
    if (!IsValidUtf8(bytes)) {
        throw EEncodingError("No mapping for the Unicode character exists in the target multi-byte code page");
    }
    return bytes;
}

}  // namespace

TCookieFileLines::TCookieFileLines(std::string_view bytes)
    : next_(WithoutByteOrderMark(bytes).data()), end_(bytes.data() + bytes.size()) {}

bool TCookieFileLines::Next(std::string_view& line) {
    if (next_ >= end_) return false;
    EndLineAt(FindLineBreak(next_, end_), line);
    return true;
}

void TCookieFileLines::EndLineAt(const char* lineEnd, std::string_view& line) {
    line = std::string_view(next_, static_cast<size_t>(lineEnd - next_));
    if (lineEnd == end_) {
        next_ = end_;
        return;
    }
    next_ = lineEnd + 1;
    if (*lineEnd == '\r' && next_ < end_ && *next_ == '\n') ++next_;
}

std::vector<std::string_view> DecodeCookieFileLines(std::string_view bytes) {
    TCookieFileLines cursor(bytes);
    std::vector<std::string_view> lines;
    for (std::string_view line; cursor.Next(line);) lines.push_back(line);
    return lines;
}

namespace {

// Calls field(view) for each tab-separated field of the line from p on and
// returns where the line ends: at end, or with untilBreak at its first CR or
// LF. An empty line has no fields. The tabs of sixteen bytes are found at
// once: a line has eight of them in some hundred and fifty bytes, too close
// together for a search per field to pay; a load finds the line's end in the
// same pass.
template <bool untilBreak, typename Field>
const char* ForEachField(const char* p, const char* const end, Field field) {
    const char* const lineStart = p;
    const char* fieldStart = p;
    const auto endField = [&](const char* tab) {
        field(std::string_view(fieldStart, static_cast<size_t>(tab - fieldStart)));
        fieldStart = tab + 1;
    };
    const auto lastField = [&](const char* lineEnd) {
        if (lineEnd != lineStart) endField(lineEnd);
        return lineEnd;
    };
    for (; end - p >= 16; p += 16) {
        unsigned tabs = MatchMask16(p, '\t');
        if constexpr (untilBreak) {
            if (const unsigned breaks = MatchMask16(p, '\r') | MatchMask16(p, '\n'); breaks != 0) {
                for (tabs &= (breaks & -breaks) - 1; tabs != 0; tabs &= tabs - 1) endField(p + std::countr_zero(tabs));
                return lastField(p + std::countr_zero(breaks));
            }
        }
        for (; tabs != 0; tabs &= tabs - 1) endField(p + std::countr_zero(tabs));
    }
    for (; p < end; ++p) {
        if (untilBreak && (*p == '\r' || *p == '\n')) break;
        if (*p == '\t') endField(p);
    }
    return lastField(p);
}

}  // namespace

std::vector<std::string_view> SplitCookieLine(std::string_view line) {
    std::vector<std::string_view> fields;
    if (line.empty()) return fields;
    fields.reserve(kCookieFieldCount);
    ForEachField<false>(line.data(), line.data() + line.size(),
                        [&](std::string_view field) { fields.push_back(field); });
    return fields;
}

bool TCookieFileLines::Next(std::string_view& line, TCookieFields& fields) {
    if (next_ >= end_) return false;
    // Filled in place: clearing and returning a fresh one costs a third of
    // the split, and this runs for every line loaded.
    size_t count = 0;
    const char* lineEnd = ForEachField<true>(next_, end_, [&](std::string_view field) {
        if (count < kCookieFieldCount) fields.kept[count] = field;
        ++count;
    });
    fields.count = count;
    EndLineAt(lineEnd, line);
    return true;
}

TWebBrowserCookie CookieFromFields(std::span<const std::string_view> fields, const TFormatSettings& settings) {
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
