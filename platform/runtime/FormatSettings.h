#pragma once
// Locale format settings: the separators and patterns that date-time and
// number texts are written and read with.
#include <string>

struct TFormatSettings {
    char DateSeparator = '/';
    char TimeSeparator = ':';
    char DecimalSeparator = '.';
    char ThousandSeparator = ',';
    std::string ShortDateFormat;
    std::string LongDateFormat;
    std::string ShortTimeFormat;
    std::string LongTimeFormat;
    // A year written with one or two digits lands in the hundred years that
    // begin this many years before the current year.
    int TwoDigitYearCenturyWindow = 50;

    // The settings of the user's regional-format locale (LC_TIME, LC_NUMERIC).
    static TFormatSettings Create();
};
