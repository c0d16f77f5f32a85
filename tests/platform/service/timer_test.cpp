// The periodic timer: created disabled, calls its handler every interval while enabled, and
// stops calling once disabled.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/service/timer.h"

namespace {

using namespace std::chrono_literals;

TEST(Timer, CallsWhileEnabledOnly) {
    std::atomic<int> calls{0};
    service::Timer timer(20ms, [&] { ++calls; });
    std::this_thread::sleep_for(60ms);
    EXPECT_FALSE(timer.enabled());
    EXPECT_EQ(calls, 0);

    timer.setEnabled(true);
    EXPECT_TRUE(timer.enabled());
    for (int i = 0; i < 200 && calls < 3; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_GE(calls, 3);

    timer.setEnabled(false);
    const int stopped = calls;
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(calls, stopped);

    // Enabled again (also right after a disable) it calls again.
    timer.setEnabled(true);
    timer.setEnabled(false);
    timer.setEnabled(true);
    for (int i = 0; i < 200 && calls < stopped + 2; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_GE(calls, stopped + 2);
}

TEST(Timer, FirstCallAfterOneInterval) {
    std::atomic<int> calls{0};
    service::Timer timer(10min, [&] { ++calls; });
    timer.setEnabled(true);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(calls, 0);
}  // the destructor stops the waiting thread at once

}  // namespace
