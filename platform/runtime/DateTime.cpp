#include "platform/runtime/DateTime.h"

#include <chrono>
#include <ctime>

namespace {

// Days from 1970-01-01 to a civil date and back (H. Hinnant's algorithms),
// valid far beyond the years 1 to 9999 that the program uses.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

TCalendarDate CivilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

// The same in 32-bit unsigned arithmetic (C. Neri and L. Schneider,
// "Euclidean affine functions and their application to calendar algorithms",
// 2022): a third of the time, and every cookie saved takes this path. Days
// are counted from 1 March of the year -32800, 82 eras before year 0, and
// 4 * count + 3 must stay below 2^32: from -32800 to about 2,907,000.
constexpr std::int64_t kShiftedEras = 82;
constexpr std::int64_t kShiftedDays = 719468 + 146097 * kShiftedEras;
constexpr std::int64_t kFastestFirst = -kShiftedDays;
constexpr std::int64_t kFastestLast = (std::int64_t{1} << 30) - 1 - kShiftedDays;

TCalendarDate CivilFromDaysFast(std::int64_t z) {
    const auto n = static_cast<std::uint32_t>(z + kShiftedDays);
    const std::uint32_t n1 = 4 * n + 3;
    const std::uint32_t century = n1 / 146097;
    const std::uint32_t n2 = (n1 % 146097) | 3;
    const std::uint64_t p2 = std::uint64_t{2939745} * n2;
    const auto yearOfCentury = static_cast<std::uint32_t>(p2 >> 32);
    const std::uint32_t dayOfYear = static_cast<std::uint32_t>(p2) / 2939745 / 4;
    const std::uint32_t n3 = 2141 * dayOfYear + 197913;
    const std::uint32_t month = n3 >> 16;
    const std::uint32_t day = (n3 & 0xFFFF) / 2141 + 1;
    const bool january = dayOfYear >= 306;
    const auto year = static_cast<std::int64_t>(100 * century + yearOfCentury) - 400 * kShiftedEras + january;
    return {static_cast<int>(year), static_cast<int>(january ? month - 12 : month), static_cast<int>(day)};
}

constexpr std::int64_t kUnixDaySerial = 25569;

}  // namespace

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

std::int64_t DaySerialFromDate(int year, int month, int day) {
    return DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + kUnixDaySerial;
}

TCalendarDate DateFromDaySerial(std::int64_t daySerial) {
    const std::int64_t days = daySerial - kUnixDaySerial;
    return days >= kFastestFirst && days <= kFastestLast ? CivilFromDaysFast(days) : CivilFromDays(days);
}

TDateTime NowUTC() {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return UnixDateDelta + static_cast<double>(ms) / static_cast<double>(MSecsPerDay);
}

int CurrentLocalYear() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_year + 1900;
}
