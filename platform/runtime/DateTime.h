#pragma once
// TDateTime counts days since 1899-12-30 00:00; the fraction is the time of
// day. It carries no time zone: whoever stores one decides which zone it means.
#include <cstdint>

using TDateTime = double;

inline constexpr std::int64_t MSecsPerDay = 86'400'000;
inline constexpr std::int64_t SecsPerDay = 86'400;
// 1970-01-01 as a TDateTime.
inline constexpr double UnixDateDelta = 25569.0;

// Calendar arithmetic on the proleptic Gregorian calendar. A "day serial" is
// the whole-day part of a TDateTime: 0 is 1899-12-30.
struct TCalendarDate {
    int Year;
    int Month;
    int Day;
};
bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
std::int64_t DaySerialFromDate(int year, int month, int day);
TCalendarDate DateFromDaySerial(std::int64_t daySerial);

// The clock. UTC for comparing with expiry times that a browser reports in
// UTC; the local year for the two-digit year window of date reading.
TDateTime NowUTC();
int CurrentLocalYear();
