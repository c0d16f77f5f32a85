#include "platform/text/datetime.h"

#include <ctime>
#include <mutex>

namespace text {

namespace {

std::mutex clockMutex;
std::function<DateTime()> testClock;

DateTime systemNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    return DateTime{Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday},
                    Time{local.tm_hour, local.tm_min, local.tm_sec,
                         static_cast<int>(ts.tv_nsec / 1000000)}};
}

}  // namespace

DateTime now() {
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

}  // namespace text
