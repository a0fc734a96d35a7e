#include "platform/component/CookieConversion.h"

#include <cmath>
#include <utility>

TDateTime ExpiresFromUnixSeconds(std::int64_t seconds) {
    // Whole days and the remaining seconds are added separately so that the
    // result is the closest double to the exact time.
    std::int64_t days = seconds / SecsPerDay;
    if (seconds % SecsPerDay < 0) --days;
    const std::int64_t rest = seconds - days * SecsPerDay;
    const double date = UnixDateDelta + static_cast<double>(days);
    const double time = static_cast<double>(rest) / static_cast<double>(SecsPerDay);
    // Before 1899-12-30 the time of day counts away from zero.
    return date >= 0 ? date + time : date - time;
}

std::optional<std::int64_t> UnixSecondsFromExpires(TDateTime expires) {
    if (!(expires > 0)) return std::nullopt;
    // Round to the millisecond first: a whole second stored as x.9999999
    // must not lose a second when cut.
    const double ms = std::nearbyint((expires - UnixDateDelta) * static_cast<double>(MSecsPerDay));
    return static_cast<std::int64_t>(std::floor(ms / 1000.0));
}

std::string TrimCookieName(std::string_view name) {
    const auto isSpaceOrControl = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!name.empty() && isSpaceOrControl(name.front())) name.remove_prefix(1);
    while (!name.empty() && isSpaceOrControl(name.back())) name.remove_suffix(1);
    return std::string(name);
}

namespace {

bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

}  // namespace

const char* FieldWithControlCharacter(std::string_view name, std::string_view value, std::string_view domain,
                                      std::string_view path) {
    const std::pair<std::string_view, const char*> fields[] = {
        {name, "name"}, {value, "value"}, {domain, "domain"}, {path, "path"}};
    for (const auto& [text, field] : fields) {
        for (char c : text) {
            if (IsControl(c)) return field;
        }
    }
    return nullptr;
}

std::string PrintableText(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string printable;
    for (char c : text) {
        if (IsControl(c) || c == '\\') {
            const auto byte = static_cast<unsigned char>(c);
            printable += "\\x";
            printable += kHex[byte >> 4];
            printable += kHex[byte & 15];
        } else {
            printable += c;
        }
    }
    return printable;
}
