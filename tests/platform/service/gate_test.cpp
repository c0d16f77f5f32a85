// The gate: a bounded number pass per key, the others in the order they came, a bounded queue
// that turns the next one away at once and a wait that ends, keys apart, a width of 0 that lets
// everyone pass; and a width found from completions, per kind of call, that moves toward the
// width completing the most a second.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/service/gate.h"

namespace {

using namespace std::chrono_literals;

// Callers on their own threads, each holding its pass until the test lets it go; the order
// in which they got their passes.
class Callers {
public:
    explicit Callers(service::Gate& gate) : gate_(gate) {}
    ~Callers() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            released_.assign(released_.size(), true);
        }
        changed_.notify_all();
        for (auto& t : threads_) t.join();
    }

    // Starts caller n on `key` and returns once it holds its pass or waits for one.
    void start(const std::string& key, const std::string& kind = {}, std::size_t width = 0) {
        const std::size_t n = threads_.size();
        const std::size_t waiting = gate_.counts(key, kind).waiting;
        std::size_t passed = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            released_.push_back(false);
            passed = order_.size();
        }
        threads_.emplace_back([this, key, kind, width, n] {
            std::optional<service::Gate::Pass> pass = gate_.enter(key, kind, width);
            std::unique_lock<std::mutex> lock(mutex_);
            order_.push_back(pass ? static_cast<int>(n) : -1);
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_[n]; });
        });
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (gate_.counts(key, kind).waiting > waiting) return;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (order_.size() > passed) return;
            }
            std::this_thread::sleep_for(1ms);
        }
        FAIL() << "caller " << n << " never reached the gate";
    }

    void release(std::size_t n) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            released_[n] = true;
        }
        changed_.notify_all();
    }

    // Waits until `count` callers have their passes, then the order they came in.
    std::vector<int> passed(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, 60s, [&] { return order_.size() >= count; });
        return order_;
    }

private:
    service::Gate& gate_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<bool> released_;
    std::vector<int> order_;
    std::vector<std::thread> threads_;
};

TEST(Gate, PassesAFewAtATimeInArrivalOrderAndTurnsAwayBeyondTheQueue) {
    service::Gate gate({.width = 2, .waiters = 3});
    Callers callers(gate);
    for (int i = 0; i < 5; ++i) callers.start("A");
    EXPECT_EQ(callers.passed(2), (std::vector<int>{0, 1}));
    EXPECT_EQ(gate.counts("A").passing, 2u);
    EXPECT_EQ(gate.counts("A").waiting, 3u);

    // The queue is full: one more is turned away at once; another key has its own turns.
    EXPECT_FALSE(gate.enter("A").has_value());
    {
        std::optional<service::Gate::Pass> other = gate.enter("B");
        EXPECT_TRUE(other.has_value());
        EXPECT_EQ(gate.counts("B").passing, 1u);
    }
    EXPECT_EQ(gate.counts("B").passing, 0u);

    callers.release(1);
    EXPECT_EQ(callers.passed(3), (std::vector<int>{0, 1, 2}));
    callers.release(0);
    EXPECT_EQ(callers.passed(4), (std::vector<int>{0, 1, 2, 3}));
    callers.release(2);
    EXPECT_EQ(callers.passed(5), (std::vector<int>{0, 1, 2, 3, 4}));
    callers.release(3);
    callers.release(4);
    for (int i = 0; i < 6000 && gate.counts("A").passing > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(gate.counts("A").passing, 0u);
    EXPECT_EQ(gate.counts("A").waiting, 0u);
}

TEST(Gate, AWiderGateLetsTheWaitersThroughAndWidthZeroOpensIt) {
    service::Gate gate({.width = 1, .waiters = 32});
    Callers callers(gate);
    for (int i = 0; i < 3; ++i) callers.start("A");
    EXPECT_EQ(callers.passed(1), (std::vector<int>{0}));
    gate.setOptions({.width = 3, .waiters = 32});
    std::vector<int> passed = callers.passed(3);  // both at once: in either order
    std::sort(passed.begin(), passed.end());
    EXPECT_EQ(passed, (std::vector<int>{0, 1, 2}));

    gate.setOptions({.width = 0, .waiters = 0});
    std::vector<service::Gate::Pass> passes;
    for (int i = 0; i < 10; ++i) {
        std::optional<service::Gate::Pass> pass = gate.enter("A");
        ASSERT_TRUE(pass.has_value());
        passes.push_back(std::move(*pass));
    }
}

TEST(Gate, AWaitEndsAtItsBoundAndLeavesItsPlaceToTheNext) {
    service::Gate gate({.width = 1, .waiters = 32, .maxWait = 100ms});
    std::optional<service::Gate::Pass> holder = gate.enter("A");
    ASSERT_TRUE(holder.has_value());
    std::optional<service::Gate::Pass> late = gate.enter("A");  // waits its bound, then gives up
    EXPECT_FALSE(late.has_value());
    EXPECT_EQ(gate.counts("A").waiting, 0u);
    EXPECT_EQ(gate.counts("A").passing, 1u);

    // One that is let through within its bound keeps its pass.
    gate.setOptions({.width = 1, .waiters = 32, .maxWait = 60s});
    Callers callers(gate);
    callers.start("A");
    holder.reset();
    EXPECT_EQ(callers.passed(1), (std::vector<int>{0}));
}

// Completions a second of a lane held full at each width of the ladder.
using Curve = std::map<std::size_t, double>;

const Curve kCollapsesPastTwo = {{1, 14}, {2, 22}, {3, 19}, {4, 17}, {6, 11},
                                 {8, 5},  {12, 5}, {16, 4}, {24, 4}, {32, 4}};
const Curve kBestAtEight = {{1, 12}, {2, 25},  {3, 35},  {4, 46},  {6, 56},
                            {8, 64}, {12, 58}, {16, 54}, {24, 50}, {32, 46}};
const Curve kGrowsAllTheWay = {{1, 10}, {2, 20},   {3, 30},   {4, 40},   {6, 60},
                               {8, 80}, {12, 120}, {16, 160}, {24, 240}, {32, 320}};
const Curve kFlat = {{1, 50}, {2, 50}, {3, 50}, {4, 50}, {6, 50}, {8, 50}, {12, 50}, {16, 50}, {24, 50}, {32, 50}};

using Clock = std::chrono::steady_clock;

Clock::duration oneCompletion(const Curve& curve, std::size_t width) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / curve.at(width)));
}

// The width held at most of the last `tail` of `count` completions.
std::size_t mostHeld(const std::map<std::size_t, int>& held) {
    return std::max_element(held.begin(), held.end(), [](const auto& a, const auto& b) { return a.second < b.second; })
        ->first;
}

TEST(WidthFinder, MovesTowardTheWidthThatCompletesTheMostASecond) {
    const struct {
        const char* name;
        const Curve& curve;
        std::size_t start, best;
    } cases[] = {
        {"a server that collapses, from above", kCollapsesPastTwo, 8, 2},
        {"a server that collapses, from below", kCollapsesPastTwo, 1, 2},
        {"best at eight, from two", kBestAtEight, 2, 8},
        {"best at eight, from the top", kBestAtEight, 32, 8},
        {"more is always better", kGrowsAllTheWay, 2, 32},
        {"no width is better: it stays", kFlat, 4, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service::WidthFinder finder(c.start);
        Clock::time_point now{};
        std::map<std::size_t, int> held;
        for (int i = 0; i < 4000; ++i) {
            now += oneCompletion(c.curve, finder.width());
            finder.completed(now, finder.width());
            if (i >= 3000) ++held[finder.width()];
        }
        EXPECT_EQ(mostHeld(held), c.best);
        EXPECT_GE(held[c.best], 700);  // its tries of the neighbours are short
    }
}

TEST(WidthFinder, HoldsItsWidthWhileTheCallersDoNotFillIt) {
    service::WidthFinder finder(4);
    Clock::time_point now{};
    for (int i = 0; i < 2000; ++i) {
        now += oneCompletion(kGrowsAllTheWay, 2);
        finder.completed(now, 2);  // two callers only: their pace says nothing of a width of 4
        ASSERT_EQ(finder.width(), 4u) << "after " << i << " completions";
    }
}

// One kind of call kept full at its gate on a server with `curve`: each pass held is given
// back 1 / rate later on the gate's clock, and the freed places are taken at once; every
// `burst` completions (when not 0) the callers stop for a minute.
void runFull(service::Gate& gate, const std::string& kind, std::size_t start, const Curve& curve,
             Clock::time_point& now, int completions, int burst = 0) {
    std::deque<service::Gate::Pass> passes;
    for (int i = 0; i < completions; ++i) {
        while (passes.empty() || passes.size() < gate.counts("A", kind).width) {
            std::optional<service::Gate::Pass> pass = gate.enter("A", kind, start);
            ASSERT_TRUE(pass.has_value());
            passes.push_back(std::move(*pass));
        }
        now += oneCompletion(curve, gate.counts("A", kind).width);
        passes.pop_front();
        if (burst > 0 && i % burst == burst - 1) {
            while (!passes.empty()) {
                now += oneCompletion(curve, gate.counts("A", kind).width);
                passes.pop_front();
            }
            now += std::chrono::minutes(1);
        }
    }
}

// The time between bursts of calls is no call's: it never lowers what a width completes.
TEST(Gate, FindsItsWidthPerKindOfCallAndKeepsItWhileIdle) {
    Clock::time_point now{};
    service::Gate gate({}, [&now] { return now; });
    runFull(gate, "SEARCH", 8, kCollapsesPastTwo, now, 3000);
    EXPECT_EQ(gate.counts("A", "SEARCH").width, 2u);
    runFull(gate, "FEED", 2, kBestAtEight, now, 6000, 40);
    EXPECT_EQ(gate.counts("A", "FEED").width, 8u);
    EXPECT_EQ(gate.counts("A", "SEARCH").width, 2u);
    EXPECT_EQ(gate.counts("A", "SEARCH").passing, 0u);
}

TEST(Gate, KindsOfCallWaitApartButTheKeysWaitersAreBoundedTogether) {
    service::Gate gate({.waiters = 2});
    Callers callers(gate);
    callers.start("A", "SEARCH", 1);
    callers.start("A", "SEARCH", 1);  // waits behind the first search
    EXPECT_EQ(callers.passed(1), (std::vector<int>{0}));
    EXPECT_EQ(gate.counts("A", "SEARCH").waiting, 1u);

    // A feed does not wait behind the searches; the key's one more waiter is a feed's.
    callers.start("A", "FEED", 1);
    callers.start("A", "FEED", 1);
    EXPECT_EQ(callers.passed(2), (std::vector<int>{0, 2}));
    EXPECT_EQ(gate.counts("A", "FEED").waiting, 1u);
    EXPECT_FALSE(gate.enter("A", "SEARCH", 1).has_value());
    EXPECT_FALSE(gate.enter("A", "FEED", 1).has_value());

    callers.release(2);
    EXPECT_EQ(callers.passed(3), (std::vector<int>{0, 2, 3}));
    callers.release(0);
    EXPECT_EQ(callers.passed(4), (std::vector<int>{0, 2, 3, 1}));
}

}  // namespace
