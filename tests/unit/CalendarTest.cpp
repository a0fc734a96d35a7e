#include "platform/runtime/DateTime.h"

#include <gtest/gtest.h>

namespace {

// The day after date on the calendar, worked out from the month lengths alone.
TCalendarDate NextDay(const TCalendarDate& date) {
    if (date.Day < DaysInMonth(date.Year, date.Month)) return {date.Year, date.Month, date.Day + 1};
    if (date.Month < 12) return {date.Year, date.Month + 1, 1};
    return {date.Year + 1, 1, 1};
}

struct DayRange {
    const char* what;
    TCalendarDate first;
    TCalendarDate last;
};

// Dates come back from day serials by two ways (a fast one near the present
// era, a general one beyond it); each range is walked a day at a time, and
// every day must follow the one before and lead back to its own serial.
TEST(Calendar, EveryDayFollowsTheOneBefore) {
    const DayRange ranges[] = {
        {"the years a cookie file holds", {1, 1, 1}, {9999, 12, 31}},
        {"around the far past edge of the fast way", {-33000, 1, 1}, {-32600, 12, 31}},
        {"around the far future edge of the fast way", {2906000, 1, 1}, {2908000, 12, 31}},
    };
    for (const auto& range : ranges) {
        SCOPED_TRACE(range.what);
        const std::int64_t first = DaySerialFromDate(range.first.Year, range.first.Month, range.first.Day);
        const std::int64_t last = DaySerialFromDate(range.last.Year, range.last.Month, range.last.Day);
        TCalendarDate expected = range.first;
        for (std::int64_t serial = first; serial <= last; ++serial) {
            const TCalendarDate date = DateFromDaySerial(serial);
            if (date.Year != expected.Year || date.Month != expected.Month || date.Day != expected.Day) {
                FAIL() << "day serial " << serial << " gave " << date.Year << '-' << date.Month << '-' << date.Day
                       << ", expected " << expected.Year << '-' << expected.Month << '-' << expected.Day;
            }
            ASSERT_EQ(DaySerialFromDate(date.Year, date.Month, date.Day), serial);
            expected = NextDay(date);
        }
        EXPECT_EQ(DateFromDaySerial(last).Year, range.last.Year);
    }
}

struct KnownDay {
    std::int64_t serial;
    TCalendarDate date;
};

TEST(Calendar, KnownDaySerials) {
    const KnownDay days[] = {
        {0, {1899, 12, 30}},    {1, {1899, 12, 31}},    {-1, {1899, 12, 29}},      {25569, {1970, 1, 1}},
        {36585, {2000, 2, 29}}, {-657434, {100, 1, 1}}, {2958465, {9999, 12, 31}}, {-693593, {1, 1, 1}},
    };
    for (const auto& day : days) {
        const TCalendarDate date = DateFromDaySerial(day.serial);
        EXPECT_EQ(date.Year, day.date.Year) << day.serial;
        EXPECT_EQ(date.Month, day.date.Month) << day.serial;
        EXPECT_EQ(date.Day, day.date.Day) << day.serial;
        EXPECT_EQ(DaySerialFromDate(day.date.Year, day.date.Month, day.date.Day), day.serial);
    }
}

}  // namespace
