#include "cookies/CookieText.h"

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsLowered(std::string_view text, std::string_view lowerExpected) {
    if (text.size() != lowerExpected.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (LowerAscii(text[i]) != lowerExpected[i]) return false;
    }
    return true;
}

constexpr int kAskTheClock = 0;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The first and last days that dates in the years 1 to 9999 have.
const std::int64_t kFirstDaySerial = DaySerialFromDate(1, 1, 1);
const std::int64_t kLastDaySerial = DaySerialFromDate(9999, 12, 31);

// "00" to "99", so that a date-time is written two digits at a time.
constexpr auto kDigitPairs = [] {
    std::array<char, 200> pairs{};
    for (size_t i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

// Writes value (below 100) as two digits and returns the end.
char* WriteTwoDigits(char* out, std::uint32_t value) {
    std::memcpy(out, &kDigitPairs[size_t{2} * value], 2);
    return out + 2;
}

// A left-to-right reader over a date-time text.
class DateTimeScanner {
public:
    explicit DateTimeScanner(std::string_view text) : text_(text) {}

    bool AtEnd() const { return pos_ >= text_.size(); }
    char Peek() const { return text_[pos_]; }

    // Skips blanks and tells whether there were any.
    bool SkipBlanks() {
        const size_t start = pos_;
        while (!AtEnd() && Peek() == ' ') ++pos_;
        return pos_ != start;
    }

    bool Accept(char expected) {
        if (AtEnd() || Peek() != expected) return false;
        ++pos_;
        return true;
    }

    // A run of digits; its value saturates, since any value past the limits
    // is rejected by the caller anyway.
    std::optional<std::int64_t> Number(int* digitCount = nullptr) {
        const size_t start = pos_;
        std::int64_t value = 0;
        while (!AtEnd() && IsDigit(Peek())) {
            if (value < 1'000'000) value = value * 10 + (Peek() - '0');
            ++pos_;
        }
        if (pos_ == start) return std::nullopt;
        if (digitCount != nullptr) *digitCount = static_cast<int>(pos_ - start);
        return value;
    }

    bool SkipToDigit() {
        while (!AtEnd() && !IsDigit(Peek())) ++pos_;
        return !AtEnd();
    }

private:
    std::string_view text_;
    size_t pos_ = 0;
};

std::optional<std::int64_t> ScanDate(DateTimeScanner& in, const TFormatSettings& settings, int currentYear) {
    int yearDigits = 0;
    in.SkipBlanks();
    auto year = in.Number(&yearDigits);
    in.SkipBlanks();
    if (!year || yearDigits > 4 || !in.Accept(settings.DateSeparator)) return std::nullopt;
    int monthDigits = 0;
    in.SkipBlanks();
    const auto month = in.Number(&monthDigits);
    in.SkipBlanks();
    if (!month || monthDigits > 2 || !in.Accept(settings.DateSeparator)) return std::nullopt;
    int dayDigits = 0;
    in.SkipBlanks();
    const auto day = in.Number(&dayDigits);
    if (!day || dayDigits > 2) return std::nullopt;

    if (yearDigits <= 2) {
        // The clock is read only here: most texts carry four-digit years.
        if (currentYear == kAskTheClock) currentYear = CurrentLocalYear();
        const int windowStart = currentYear - settings.TwoDigitYearCenturyWindow;
        *year += static_cast<long>(windowStart / 100) * 100;
        if (*year < windowStart) *year += 100;
    }
    if (*year < 1 || *year > 9999 || *month < 1 || *month > 12 || *day < 1 ||
        *day > DaysInMonth(static_cast<int>(*year), static_cast<int>(*month))) {
        return std::nullopt;
    }
    return DaySerialFromDate(static_cast<int>(*year), static_cast<int>(*month), static_cast<int>(*day));
}

// The time of day in milliseconds: hours, then optionally minutes, seconds
// and milliseconds, each introduced by its separator right after the number
// before it.
std::optional<std::int64_t> ScanTime(DateTimeScanner& in, const TFormatSettings& settings) {
    std::int64_t parts[4] = {0, 0, 0, 0};
    static constexpr std::int64_t kLimits[4] = {24, 60, 60, 1000};
    auto hours = in.Number();
    if (!hours) return std::nullopt;
    parts[0] = *hours;
    for (int i = 1; i < 4; ++i) {
        const bool separated = i < 3 ? in.Accept(settings.TimeSeparator)
                                     : (in.Accept('.') || in.Accept(',') || in.Accept(settings.DecimalSeparator));
        if (!separated) break;
        in.SkipBlanks();
        auto part = in.Number();
        if (!part) return std::nullopt;
        parts[i] = *part;
    }
    for (int i = 0; i < 4; ++i) {
        if (parts[i] >= kLimits[i]) return std::nullopt;
    }
    // After the time only blanks, or a blank followed by anything at all.
    if (!in.SkipBlanks() && !in.AtEnd()) return std::nullopt;
    return ((parts[0] * 60 + parts[1]) * 60 + parts[2]) * 1000 + parts[3];
}

// The number the count digits from p make, or -1 when one of them is not
// a digit. The flag stays in a register: this runs for every line loaded.
template <int count>
int FixedDigits(const char* p) {
    int value = 0;
    bool digits = true;
    for (int i = 0; i < count; ++i) {
        const auto digit = static_cast<unsigned>(static_cast<unsigned char>(p[i]) - '0');
        digits &= digit < 10;
        value = value * 10 + static_cast<int>(digit);
    }
    return digits ? value : -1;
}

// The two forms AppendDateTimeText writes, "YYYY-MM-DD" and "YYYY-MM-DD
// hh:mm:ss.zzz", read at their fixed places: every line of a saved file has
// one. Anything else, a value out of range included, is left to the scanner,
// which reads these forms to the same value and words the errors.
std::optional<TDateTime> WrittenDateTime(std::string_view text, const TFormatSettings& settings) {
    constexpr size_t kDateLength = 10;
    constexpr size_t kDateTimeLength = 23;
    if (text.size() != kDateLength && text.size() != kDateTimeLength) return std::nullopt;
    if (IsDigit(settings.DateSeparator) || IsDigit(settings.TimeSeparator)) return std::nullopt;
    const char* p = text.data();
    const int year = FixedDigits<4>(p);
    const int month = FixedDigits<2>(p + 5);
    const int day = FixedDigits<2>(p + 8);
    if (p[4] != settings.DateSeparator || p[7] != settings.DateSeparator || year < 1 || month < 1 || month > 12 ||
        day < 1 || day > DaysInMonth(year, month)) {
        return std::nullopt;
    }
    const std::int64_t daySerial = DaySerialFromDate(year, month, day);
    if (text.size() == kDateLength) return static_cast<TDateTime>(daySerial);
    const int hours = FixedDigits<2>(p + 11);
    const int minutes = FixedDigits<2>(p + 14);
    const int seconds = FixedDigits<2>(p + 17);
    const int milliseconds = FixedDigits<3>(p + 20);
    if (p[10] != ' ' || p[13] != settings.TimeSeparator || p[16] != settings.TimeSeparator || p[19] != '.' ||
        hours < 0 || hours >= 24 || minutes < 0 || minutes >= 60 || seconds < 0 || seconds >= 60 || milliseconds < 0) {
        return std::nullopt;
    }
    const std::int64_t timeOfDay = ((hours * 60 + minutes) * 60 + seconds) * 1000 + milliseconds;
    const double time = static_cast<double>(timeOfDay) / static_cast<double>(MSecsPerDay);
    const auto date = static_cast<double>(daySerial);
    return daySerial >= 0 ? date + time : date - time;
}

}  // namespace

std::string BoolToText(bool value) { return value ? "true" : "false"; }

bool TextToBool(std::string_view text) { return EqualsLowered(text, "true"); }

std::string SameSiteToText(TWebBrowserSameSiteType value) {
    switch (value) {
        case sstLax:
            return "sstlax";
        case sstSameSite:
            return "sstsamesite";
        default:
            return "sstnone";
    }
}

TWebBrowserSameSiteType TextToSameSite(std::string_view text) {
    if (EqualsLowered(text, "sstlax")) return sstLax;
    if (EqualsLowered(text, "sstsamesite")) return sstSameSite;
    return sstNone;
}

TFormatSettings MakeCookieFormatSettings() {
    TFormatSettings settings = TFormatSettings::Create();
    settings.DateSeparator = '-';
    settings.TimeSeparator = ':';
    settings.ShortDateFormat = "YYYY-MM-DD";
    settings.LongDateFormat = "YYYY-MM-DD";
    settings.DecimalSeparator = '.';
    settings.ShortTimeFormat = "hh:mm:ss.zzz";
    settings.LongTimeFormat = "hh:mm:ss.zzz";
    return settings;
}

namespace {

// The whole number nearest to value, ties to even, in the current rounding
// mode as nearbyint; value must lie well inside the range of std::int64_t.
std::int64_t RoundedToInteger(double value) {
#if defined(__SSE2__) && defined(__x86_64__)
    // One instruction: without SSE4.1 in the baseline, nearbyint is a call
    // into the maths library, and this runs for every cookie saved.
    return _mm_cvtsd_si64(_mm_set_sd(value));
#else
    return static_cast<std::int64_t>(std::nearbyint(value));
#endif
}

}  // namespace

void AppendDateTimeText(std::string& text, TDateTime value, const TFormatSettings& settings) {
    const double unrounded = value * static_cast<double>(MSecsPerDay);
    // The years 1 to 9999 lie far inside these bounds; NaN is outside them.
    constexpr double kSafelyRounded = 0x1p60;
    const std::int64_t firstMs = (kFirstDaySerial - 1) * MSecsPerDay;
    const std::int64_t lastMs = (kLastDaySerial + 1) * MSecsPerDay;
    const std::int64_t ms = std::fabs(unrounded) < kSafelyRounded ? RoundedToInteger(unrounded) : firstMs;
    if (!(ms > firstMs && ms < lastMs)) {
        throw EConvertError("The date-time value " + std::to_string(value) + " lies outside the years 1 to 9999");
    }
    const std::int64_t daySerial = ms / MSecsPerDay;
    const std::int64_t timeOfDay = std::llabs(ms % MSecsPerDay);
    const TCalendarDate date = DateFromDaySerial(daySerial);

    // Formatted on the stack and appended once: this runs for every cookie saved.
    char buffer[40];
    const auto year = static_cast<std::uint32_t>(date.Year);
    char* out = WriteTwoDigits(buffer, year / 100);
    out = WriteTwoDigits(out, year % 100);
    *out++ = settings.DateSeparator;
    out = WriteTwoDigits(out, static_cast<std::uint32_t>(date.Month));
    *out++ = settings.DateSeparator;
    out = WriteTwoDigits(out, static_cast<std::uint32_t>(date.Day));
    if (timeOfDay != 0) {
        const auto time = static_cast<std::uint32_t>(timeOfDay);
        *out++ = ' ';
        out = WriteTwoDigits(out, time / 3'600'000);
        *out++ = settings.TimeSeparator;
        out = WriteTwoDigits(out, time / 60'000 % 60);
        *out++ = settings.TimeSeparator;
        out = WriteTwoDigits(out, time / 1000 % 60);
        *out++ = settings.DecimalSeparator;
        const std::uint32_t milliseconds = time % 1000;
        out = WriteTwoDigits(out, milliseconds / 10);
        *out++ = static_cast<char>('0' + milliseconds % 10);
    }
    text.append(buffer, out);
}

std::string DateTimeToText(TDateTime value, const TFormatSettings& settings) {
    std::string text;
    AppendDateTimeText(text, value, settings);
    return text;
}

TDateTime TextToDateTime(std::string_view text, const TFormatSettings& settings, int currentYear) {
    if (const auto written = WrittenDateTime(text, settings)) return *written;
    DateTimeScanner in(text);
    const auto daySerial = ScanDate(in, settings, currentYear);
    if (daySerial) {
        if (!in.SkipToDigit()) return static_cast<TDateTime>(*daySerial);
        if (const auto timeOfDay = ScanTime(in, settings)) {
            const double time = static_cast<double>(*timeOfDay) / static_cast<double>(MSecsPerDay);
            const auto date = static_cast<double>(*daySerial);
            return *daySerial >= 0 ? date + time : date - time;
        }
    }
    throw EConvertError("'" + std::string(text) + "' is not a valid date and time");
}

TDateTime TextToDateTime(std::string_view text, const TFormatSettings& settings) {
    return TextToDateTime(text, settings, kAskTheClock);
}
