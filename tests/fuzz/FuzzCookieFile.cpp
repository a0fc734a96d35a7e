// The whole read path of a cookie file, as Load Cookies runs it: bytes ->
// lines -> fields -> cookies. Whatever the bytes, it ends normally or with
// one of the documented errors, and every cookie it reads is written back to
// a line that reads as the same cookie.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cookies/CookieFile.h"
#include "cookies/CookieText.h"
#include "platform/runtime/Errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    static const TFormatSettings format = MakeCookieFormatSettings();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> lines;
    try {
        lines = DecodeCookieFileLines(bytes);
    } catch (const EEncodingError&) {
        return 0;
    }
    for (size_t i = 1; i < lines.size(); ++i) {
        const auto fields = SplitCookieLine(lines[i]);
        if (fields.size() != kCookieFieldCount) continue;
        TWebBrowserCookie cookie;
        try {
            cookie = CookieFromFields(fields, format);
        } catch (const EConvertError&) {
            continue;
        }
        const std::string line = CookieToLine(cookie, format);
        const auto again = CookieFromFields(SplitCookieLine(line), format);
        if (again.Domain != cookie.Domain || again.Path != cookie.Path || again.Name != cookie.Name ||
            again.Value != cookie.Value || again.Secure != cookie.Secure || again.HTTPOnly != cookie.HTTPOnly ||
            again.Expires != cookie.Expires || again.Session != cookie.Session || again.SameSite != cookie.SameSite) {
            std::abort();
        }
    }
    return 0;
}
