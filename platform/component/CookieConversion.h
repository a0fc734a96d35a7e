#pragma once
// How the browser engine's cookie fields map onto the cookie record: plain
// arithmetic, kept apart from the engine so it is tested without one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/DateTime.h"

// Session cookies have no expiry in the engine; the record reports them with
// one second before the Unix epoch, 1969-12-31 23:59:59.
inline constexpr TDateTime kSessionCookieExpires = UnixDateDelta - 1.0 / SecsPerDay;

// The expiries a record can hold, as UTC Unix seconds: 0001-01-01 00:00:00
// to 9999-12-31 23:59:59.
inline constexpr std::int64_t kEarliestUnixSeconds = -62135596800;
inline constexpr std::int64_t kLatestUnixSeconds = 253402300799;

// The engine's expiry (UTC Unix seconds) as a record's Expires.
TDateTime ExpiresFromUnixSeconds(std::int64_t seconds);

// A record's Expires as the engine's expiry: nothing (a session cookie) for
// zero or less, otherwise the UTC time cut to whole seconds.
std::optional<std::int64_t> UnixSecondsFromExpires(TDateTime expires);

// The name without the characters up to U+0020 at either end.
std::string TrimCookieName(std::string_view name);

// The first of name, value, domain and path (by that word) that holds a
// control character (U+0000 to U+001F, U+007F), which no HTTP header can
// carry; nullptr when there is none.
const char* FieldWithControlCharacter(std::string_view name, std::string_view value, std::string_view domain,
                                      std::string_view path);

// The text with control characters and backslashes written as \xNN, for
// messages.
std::string PrintableText(std::string_view text);
