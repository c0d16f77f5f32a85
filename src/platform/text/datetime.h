// Calendar values as the database and the formats use them, and the clock.
#pragma once

#include <functional>

namespace text {

struct Date {
    int year = 1899, month = 12, day = 30;
    auto operator<=>(const Date&) const = default;
};

struct Time {
    int hour = 0, minute = 0, second = 0, millisecond = 0;
    auto operator<=>(const Time&) const = default;
};

struct DateTime {
    Date date;
    Time time;
    auto operator<=>(const DateTime&) const = default;
};

// The date `days` days after `date` (before it when negative), by the Gregorian calendar.
Date addDays(const Date& date, int days);

// Local wall-clock time of the machine, to the millisecond. Tests may replace the source
// (thread-safe); callers never cache it.
DateTime now();
void setClock(std::function<DateTime()> clock);  // an empty function restores the real clock

}  // namespace text
