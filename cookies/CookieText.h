#pragma once
// The text forms of a cookie's non-text fields, as the cookie file stores them.
#include <string>
#include <string_view>

#include "platform/component/WebBrowserCookie.h"
#include "platform/runtime/DateTime.h"
#include "platform/runtime/Errors.h"
#include "platform/runtime/FormatSettings.h"

// "true" or "false".
std::string BoolToText(bool value);
// True exactly when the text, with A to Z lowered, is "true"; no trimming.
bool TextToBool(std::string_view text);

// "sstlax", "sstsamesite", or "sstnone" for any other value.
std::string SameSiteToText(TWebBrowserSameSiteType value);
// "sstlax" and "sstsamesite" in any case; anything else is sstNone.
TWebBrowserSameSiteType TextToSameSite(std::string_view text);

// The fixed format the cookie file uses: the user's locale settings with
// '-' between date items, ':' between time items, '.' before milliseconds,
// and the patterns "YYYY-MM-DD" and "hh:mm:ss.zzz".
TFormatSettings MakeCookieFormatSettings();

// The value rounded to the millisecond (ties to even), written as
// "YYYY-MM-DD hh:mm:ss.zzz" with the settings' separators, or as the date
// alone at exactly midnight. Raises EConvertError for a value whose date lies
// outside the years 1 to 9999 (or is not a number).
std::string DateTimeToText(TDateTime value, const TFormatSettings& settings);
// The same, appended to text.
void AppendDateTimeText(std::string& text, TDateTime value, const TFormatSettings& settings);

// Reads what DateTimeToText writes and the looser forms of hand-edited files:
// blanks around the date items, one- and two-digit months, days and times,
// optional minutes, seconds and milliseconds ('.' or ',' before them), and
// anything after a blank that follows the time. Raises EConvertError
// "'<text>' is not a valid date and time" for anything else.
TDateTime TextToDateTime(std::string_view text, const TFormatSettings& settings);
// The same with the current year given, which places one- and two-digit years.
TDateTime TextToDateTime(std::string_view text, const TFormatSettings& settings, int currentYear);
