/*
 * Supplies the current local time, moves dates by whole days and writes header dates. Date
 * arithmetic converts a date to a day number, adds, and converts back. The clock is a replaceable
 * function shared by all threads under a mutex; while none is set, the system clock answers.
 */
#include "platform/text/datetime.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace text {

namespace {

std::mutex clockMutex;
std::function<DateTime()> testClock;

DateTime systemNow() {
    // One reading supplies both the seconds and the milliseconds, so they belong to the same
    // instant.
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    return DateTime{Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday},
                    Time{local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ts.tv_nsec / 1000000)}};
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
long long daysFromCivil(int y, int m, int d) {
    // Years are counted from March, which puts the leap day at the end of the year; January and
    // February belong to the year before.
    y -= m <= 2;
    // The division must round down for negative years too, so that yoe stays within 0..399.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

Date civilFromDays(long long z) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February get back the year that daysFromCivil took off.
    return {static_cast<int>(yoe + era * 400 + (m <= 2)), m, d};
}

}  // namespace

Date addDays(const Date& date, int days) {
    return civilFromDays(daysFromCivil(date.year, date.month, date.day) + days);
}

DateTime now() {
    // The clock is copied under the lock and called after its release, so a clock that itself
    // calls now or setClock does not deadlock. A call already under way may still use the previous
    // clock after setClock returns.
    std::function<DateTime()> clock;
    {
        std::lock_guard lock(clockMutex);
        clock = testClock;
    }
    return clock ? clock() : systemNow();
}

void setClock(std::function<DateTime()> clock) {
    std::lock_guard lock(clockMutex);
    testClock = std::move(clock);
}

std::string internetDate(std::time_t t, std::string_view zone) {
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d ", days[tm.tm_wday], tm.tm_mday, months[tm.tm_mon],
                  tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    // The zone is only appended; the time stays UTC whatever it says.
    return buf + std::string(zone);
}

}  // namespace text
