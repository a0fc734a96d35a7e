#pragma once
// The cookie file: a UTF-8 text file with a byte-order mark and CR LF line
// ends; a header line, then one cookie a line as nine tab-separated fields:
// Domain, Path, Name, Value, Expires, Secure, HTTPOnly, Session, SameSite.
// Nothing is quoted or escaped.
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/component/WebBrowserCookie.h"
#include "platform/runtime/FormatSettings.h"

inline constexpr std::string_view kCookieFileName = "kessarvine.cfg";
inline constexpr std::string_view kCookieFileHeader = "daPolvaneCookies v1";
inline constexpr size_t kCookieFieldCount = 9;

// One cookie line: its nine fields in file order, joined by tabs.
std::string CookieToLine(const TWebBrowserCookie& cookie, const TFormatSettings& settings);

// The file's bytes: the UTF-8 byte-order mark, then the header line and one
// line per cookie in order, every line ended by CR LF.
std::string EncodeCookieFile(const std::vector<TWebBrowserCookie>& cookies, const TFormatSettings& settings);

// Strict UTF-8, as the file must be: no overlong forms, no surrogates,
// nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text);

// The split of a line as a load needs it, without allocating: the first
// nine fields kept, every field counted. One TCookieFields serves every line
// of a load; kept entries from count on are left as an earlier line had them.
struct TCookieFields {
    std::array<std::string_view, kCookieFieldCount> kept;
    size_t count = 0;
};

// The lines of a file's bytes, one at a time, as views into bytes. One leading
// byte-order mark is skipped; the rest must be valid UTF-8, or EEncodingError
// is raised and no line results. CR LF, a lone LF and a lone CR each end a
// line; a break at the very end starts no further line. A reader that handles
// each line as it comes finds its bytes still in the cache.
class TCookieFileLines {
public:
    explicit TCookieFileLines(std::string_view bytes);
    // The next line; false after the last.
    bool Next(std::string_view& line);
    // The same with the line's fields, split as SplitCookieLine splits, in
    // the one pass that finds the line's end.
    bool Next(std::string_view& line, TCookieFields& fields);

private:
    void EndLineAt(const char* lineEnd, std::string_view& line);

    const char* next_;
    const char* end_;
};

// The same lines, all at once.
std::vector<std::string_view> DecodeCookieFileLines(std::string_view bytes);

// The fields of a line, split at every tab; an empty line has no fields.
std::vector<std::string_view> SplitCookieLine(std::string_view line);

// A cookie from exactly nine fields in file order. The expiry text is
// converted with the settings and raises EConvertError when it does not.
TWebBrowserCookie CookieFromFields(std::span<const std::string_view> fields, const TFormatSettings& settings);

// Writes the header and the cookies, replacing any earlier file as a whole.
void WriteCookieFile(const std::string& path, const std::vector<TWebBrowserCookie>& cookies,
                     const TFormatSettings& settings);
