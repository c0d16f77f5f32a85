// Calendar values as the database and the formats use them, and the clock.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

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

// A moment in UTC as mail and HTTP headers write it, "Sun, 06 Nov 1994 08:49:37 " + `zone`
// ("GMT" for HTTP, "+0000" for mail), with English names whatever the process's locale.
std::string internetDate(std::time_t t, std::string_view zone);

}  // namespace text
