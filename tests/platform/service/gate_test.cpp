// The gate: a bounded number pass per key, the others in the order they came, a bounded queue
// that turns the next one away at once, keys apart, and a width of 0 that lets everyone pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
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
    void start(const std::string& key) {
        const std::size_t n = threads_.size();
        const std::size_t waiting = gate_.counts(key).waiting;
        std::size_t passed = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            released_.push_back(false);
            passed = order_.size();
        }
        threads_.emplace_back([this, key, n] {
            std::optional<service::Gate::Pass> pass = gate_.enter(key);
            std::unique_lock<std::mutex> lock(mutex_);
            order_.push_back(pass ? static_cast<int>(n) : -1);
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_[n]; });
        });
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (gate_.counts(key).waiting > waiting) return;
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

}  // namespace
