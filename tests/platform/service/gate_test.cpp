// The gate: a bounded number pass per key, the others in the order they came, a bounded queue
// that turns the next one away at once and a wait that ends, keys apart, a width of 0 that lets
// everyone pass; and a width found from completions, per kind of call, that moves toward the
// width completing the most a second, while the kinds that have callers at once share the
// narrowest of their widths in the order they came.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <numeric>
#include <random>
#include <thread>
#include <tuple>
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
        for (auto& t : threads_)
            if (t.joinable()) t.join();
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

    // Lets caller n go and waits until its pass is back.
    void finish(std::size_t n) {
        release(n);
        threads_[n].join();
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

    // A caller's own bound ends its wait before the gate's.
    gate.setOptions({.width = 1, .waiters = 32, .maxWait = 60s});
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(gate.enter("A", {}, 0, asked + 100ms).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 30s);
    EXPECT_EQ(gate.counts("A").waiting, 0u);

    // One that is let through within its bound keeps its pass.
    Callers callers(gate);
    callers.start("A");
    holder.reset();
    EXPECT_EQ(callers.passed(1), (std::vector<int>{0}));
}

// Completions a second of a lane held full at each width of the ladder.
using Curve = std::map<std::size_t, double>;

// A SuperServer on the search: two at once are the best, and eight take several times longer.
const Curve kCollapsesPastTwo = {{1, 14}, {2, 22}, {3, 19}, {4, 17}, {6, 11},
                                 {8, 5},  {12, 5}, {16, 4}, {24, 4}, {32, 4}};
const Curve kBestAtEight = {{1, 12}, {2, 25},  {3, 35},  {4, 46},  {6, 56},
                            {8, 64}, {12, 58}, {16, 54}, {24, 50}, {32, 46}};
// A SuperClassic server on the search: it grows to eight at once, the machine's cores, and stays.
const Curve kLevelsAtEight = {{1, 8.5}, {2, 20},  {3, 27},  {4, 35},  {6, 48},
                              {8, 56},  {12, 57}, {16, 57}, {24, 56}, {32, 56}};
const Curve kGrowsAllTheWay = {{1, 10}, {2, 20},   {3, 30},   {4, 40},   {6, 60},
                               {8, 80}, {12, 120}, {16, 160}, {24, 240}, {32, 320}};
// Each step up gains about 5 %, less than windows of one width differ on a busy machine, but
// the top still completes a fifth more than 8 does.
const Curve kGrowsGently = {{1, 250}, {2, 290},  {3, 320},  {4, 340},  {6, 380},
                            {8, 400}, {12, 420}, {16, 441}, {24, 463}, {32, 486}};
// Three gains a quarter over two, so that the next step leaps to six, past four, the best.
const Curve kBestAtFour = {{1, 12}, {2, 20}, {3, 26}, {4, 34}, {6, 30},
                           {8, 20}, {12, 9}, {16, 6},  {24, 5}, {32, 4}};
// Four gains a little over three, and six takes seconds a call.
const Curve kFallsOffPastFour = {{1, 14}, {2, 20}, {3, 22}, {4, 24}, {6, 5},
                                 {8, 3},  {12, 3}, {16, 3}, {24, 3}, {32, 3}};
const Curve kFlat = {{1, 50}, {2, 50}, {3, 50}, {4, 50}, {6, 50}, {8, 50}, {12, 50}, {16, 50}, {24, 50}, {32, 50}};

using Clock = std::chrono::steady_clock;

Clock::duration oneCompletion(const Curve& curve, std::size_t width) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / curve.at(width)));
}

// The completion time of a call at `held` calls at once, at the rate of the ladder's width at or
// below it.
Clock::duration completionAt(const Curve& curve, std::size_t held) {
    return oneCompletion(curve, std::prev(curve.upper_bound(held))->first);
}

// A server with `curve` on a machine whose pace drifts: from one half second to the next its rate
// is the curve's times a factor drawn anew between 1 - `jitter` and 1 + `jitter` (seeded, so that
// a run is the same every time), as windows of one width differ on this machine.
class Server {
public:
    explicit Server(const Curve& curve, double jitter = 0, unsigned seed = 1)
        : curve_(&curve), jitter_(jitter), random_(seed) {}

    void becomes(const Curve& curve) { curve_ = &curve; }
    // For `length` from now, calls complete at `factor` of the curve's rate (a cold start).
    void cold(Clock::duration length, double factor) {
        coldUntil_ = now + length;
        coldFactor_ = factor;
    }

    Clock::time_point now{};

    // One completion at `inside` calls at once: the clock moves on by its time.
    void complete(std::size_t inside) {
        if (now >= spanEnd_) {
            factor_ = 1 + jitter_ * (2.0 * random_() / std::mt19937::max() - 1);
            spanEnd_ = now + std::chrono::milliseconds(500);
        }
        const double factor = now < coldUntil_ ? factor_ * coldFactor_ : factor_;
        now += std::chrono::duration_cast<Clock::duration>(completionAt(*curve_, inside) / factor);
    }

private:
    const Curve* curve_;
    double jitter_;
    std::mt19937 random_;
    double factor_ = 1;
    Clock::time_point spanEnd_{};
    Clock::time_point coldUntil_{};
    double coldFactor_ = 1;
};

// `callers` that call again as soon as their call is done, on `server` through `finder`'s width,
// until the server's clock reaches `until`: the completions meanwhile, and each one's width.
int drive(service::WidthFinder& finder, Server& server, std::size_t callers, Clock::time_point until,
          std::map<std::size_t, int>* held = nullptr) {
    int completions = 0;
    while (server.now < until) {
        const std::size_t inside = std::min(callers, finder.width());
        server.complete(inside);
        finder.completed(server.now, inside, callers - inside);
        if (held) ++(*held)[finder.width()];
        ++completions;
    }
    return completions;
}

// The width held at most of the completions counted.
std::size_t mostHeld(const std::map<std::size_t, int>& held) {
    return std::max_element(held.begin(), held.end(), [](const auto& a, const auto& b) { return a.second < b.second; })
        ->first;
}

const struct {
    const char* name;
    const Curve& curve;
    std::size_t start, best;
} kFindings[] = {
    {"a server that collapses, from above", kCollapsesPastTwo, 8, 2},
    {"a server that collapses, from below", kCollapsesPastTwo, 1, 2},
    {"a server that collapses, from the start", kCollapsesPastTwo, 0, 2},
    {"best at eight, from two", kBestAtEight, 2, 8},
    {"best at eight, from the top", kBestAtEight, 32, 8},
    {"grows to eight and levels off, from the start", kLevelsAtEight, 0, 8},
    {"more is always better", kGrowsAllTheWay, 2, 32},
    {"a gentle climb, from eight", kGrowsGently, 8, 32},
    {"best at four, which a leap passes over, from the start", kBestAtFour, 0, 4},
    {"falls off past four, from the start", kFallsOffPastFour, 0, 4},
    {"no width is better: it stays", kFlat, 4, 4},
};

// Over a minute of full load, where the width stays once found, without noise and with windows
// whose rates differ by up to 10 % (then the width held most lies on the best's side of the
// start and completes at least 80 % of the best's).
TEST(WidthFinder, MovesTowardTheWidthThatCompletesTheMostASecond) {
    for (const auto& c : kFindings)
        for (const double jitter : {0.0, 0.1}) {
            if (jitter > 0 && &c.curve == &kFlat) continue;  // any width is the best
            for (unsigned seed = 1; seed <= (jitter > 0 ? 5u : 1u); ++seed) {
                SCOPED_TRACE(std::string(c.name) + ", jitter " + std::to_string(jitter) + ", seed " +
                             std::to_string(seed));
                service::WidthFinder finder = c.start == 0 ? service::WidthFinder() : service::WidthFinder(c.start);
                Server server(c.curve, jitter, seed);
                std::map<std::size_t, int> held;
                drive(finder, server, 32, server.now + std::chrono::seconds(40));
                drive(finder, server, 32, server.now + std::chrono::seconds(20), &held);
                const std::size_t most = mostHeld(held);
                if (jitter == 0) {
                    EXPECT_EQ(most, c.best);
                } else {
                    const std::size_t start = c.start == 0 ? service::WidthFinder::kStart : c.start;
                    if (c.best != start) {
                        EXPECT_EQ(most > start, c.best > start) << "held most: " << most;
                    }
                    EXPECT_GE(c.curve.at(most), 0.8 * c.curve.at(c.best)) << "held most: " << most;
                }
            }
        }
}

// A phase of `length`: from `settling` on, at least 80 % of the best rate its callers can have
// at any width.
void expectPhase(service::WidthFinder& finder, Server& server, const Curve& curve, std::size_t callers,
                 std::chrono::seconds settling = std::chrono::seconds(2),
                 std::chrono::seconds length = std::chrono::seconds(10)) {
    double best = 0;
    for (const auto& [width, rate] : curve)
        if (width <= callers) best = std::max(best, rate);
    drive(finder, server, callers, server.now + settling);
    const Clock::time_point from = server.now;
    const int done = drive(finder, server, callers, server.now + length - settling);
    EXPECT_GE(done / std::chrono::duration<double>(server.now - from).count(), 0.8 * best);
}

// The start and a change of callers, from too few to fill the widths that serve best to many.
TEST(WidthFinder, ReachesTheBestWithinSecondsOfAStartOrAChangeOfCallers) {
    for (const Curve* curve : {&kCollapsesPastTwo, &kLevelsAtEight, &kBestAtEight, &kGrowsAllTheWay})
        for (unsigned seed = 1; seed <= 5; ++seed) {
            service::WidthFinder finder;
            Server server(*curve, 0.1, seed);
            for (const std::size_t callers : {4, 32, 1, 32, 4}) {
                SCOPED_TRACE(std::to_string(callers) + " callers, seed " + std::to_string(seed));
                expectPhase(finder, server, *curve, callers);
            }
        }
}

// Another load crowds the server, whose best width falls from eight to two, and leaves it: from
// the ninth second after each change on. Going down, a call at the width held then takes
// seconds; going up, the width held still serves as it did, and a try now and then shows more.
TEST(WidthFinder, FollowsTheServerWithinSecondsWhenAnotherLoadCrowdsIt) {
    for (unsigned seed = 1; seed <= 5; ++seed) {
        service::WidthFinder finder;
        Server server(kLevelsAtEight, 0.1, seed);
        for (const Curve* curve : {&kLevelsAtEight, &kCollapsesPastTwo, &kLevelsAtEight}) {
            SCOPED_TRACE((curve == &kLevelsAtEight ? "levels at eight, seed " : "collapses past two, seed ") +
                         std::to_string(seed));
            server.becomes(*curve);
            expectPhase(finder, server, *curve, 32, std::chrono::seconds(8), std::chrono::seconds(20));
        }
    }
}

// A width tried far too wide is given up while its first calls are still coming back: each
// of its tries lasts under half a second, where its calls take a fifth of a second each.
TEST(WidthFinder, GivesUpAWidthFarTooWideWithinItsFirstCalls) {
    service::WidthFinder finder;
    Server server(kFallsOffPastFour);
    std::vector<Clock::duration> tries;  // at a width of 6
    std::optional<Clock::time_point> since;
    while (server.now < Clock::time_point{} + std::chrono::seconds(20)) {
        const std::size_t inside = finder.width();
        server.complete(inside);
        finder.completed(server.now, inside, 32 - inside);
        if (finder.width() == 6 && !since) since = server.now;
        if (finder.width() != 6 && since) {
            tries.push_back(server.now - *since);
            since.reset();
        }
    }
    ASSERT_FALSE(tries.empty());  // it does try 6 now and then
    for (const Clock::duration d : tries) EXPECT_LT(d, 500ms);
}

// A lane's first calls may pay for a cold start (the server's cache, the first attachments):
// its first step up, weighed against them, looks far better than it is, and must not make the
// next one a leap past the best to a width far too wide.
TEST(WidthFinder, ALanesFirstCallsDoNotMakeItLeap) {
    service::WidthFinder finder;
    Server server(kFallsOffPastFour);
    server.cold(1s, 0.6);
    std::size_t widest = 0;
    while (server.now < Clock::time_point{} + std::chrono::seconds(10)) {
        const std::size_t inside = finder.width();
        server.complete(inside);
        finder.completed(server.now, inside, 32 - inside);
        widest = std::max(widest, finder.width());
    }
    EXPECT_EQ(widest, 6u);
}

// Eight callers on a server that grows with every width: the quick search leaps no further than
// eight, and a try of a width they cannot fill ends within a short window's completions, where
// its settling alone would take a second.
TEST(WidthFinder, AWidthTheCallersCannotFillIsLeftSoon) {
    service::WidthFinder finder;
    Server server(kGrowsAllTheWay);
    Clock::duration above{};
    while (server.now < Clock::time_point{} + std::chrono::seconds(10)) {
        const std::size_t inside = std::min<std::size_t>(finder.width(), 8);
        const Clock::time_point before = server.now;
        server.complete(inside);
        if (finder.width() > 8) above += server.now - before;
        finder.completed(server.now, inside, 8 - inside);
    }
    EXPECT_LT(above, 1s);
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

// Eight callers on a server that is best with them all at once: each steps out between its
// calls, so that at one completion in three only seven hold passes. The width still reaches
// eight, and goes no further, since a width above their number is never filled.
TEST(WidthFinder, CallersSteppingOutBetweenCallsStillFillTheirNumber) {
    service::WidthFinder finder(4);
    Clock::time_point now{};
    std::map<std::size_t, int> held;
    for (int i = 0; i < 4000; ++i) {
        const std::size_t inside = std::min<std::size_t>(finder.width(), 8);
        now += oneCompletion(kGrowsAllTheWay, inside);
        finder.completed(now, i % 3 == 0 ? std::min(inside, std::size_t{7}) : inside);
        if (i >= 3000) ++held[finder.width()];
    }
    EXPECT_EQ(mostHeld(held), 8u);
}

// One kind of call kept full at its gate on a server with `curve`: each pass held is given
// back 1 / rate later on the gate's clock, and the freed places are taken at once; every
// `burst` completions (when not 0), and at the end, the callers stop for a minute.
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
        if ((burst > 0 && i % burst == burst - 1) || i == completions - 1) {
            while (!passes.empty()) {
                now += oneCompletion(curve, gate.counts("A", kind).width);
                passes.pop_front();
            }
            now += std::chrono::minutes(1);
        }
    }
}

// A gate that found, alone at key "A", a width of 2 for SEARCH (on a server that collapses past
// two, from 8) and of 8 for FEED (from its start), and has no caller left.
void findTwoWidths(service::Gate& gate, Clock::time_point& now) {
    for (const auto& [kind, start, curve, completions, burst, found] :
         {std::tuple{"SEARCH", 8, &kCollapsesPastTwo, 3000, 0, 2u},
          std::tuple{"FEED", 0, &kBestAtEight, 6000, 40, 8u}}) {
        runFull(gate, kind, start, *curve, now, completions, burst);
        // It may have been trying the next width up or down as its callers stopped: the calls
        // of a burst more end the try.
        for (int more = 0; more < 10 && gate.counts("A", kind).width != found; ++more)
            runFull(gate, kind, start, *curve, now, 40, 40);
        ASSERT_EQ(gate.counts("A", kind).width, found) << kind;
    }
}

std::size_t passingAt(const service::Gate& gate) {
    return gate.counts("A", "SEARCH").passing + gate.counts("A", "FEED").passing;
}

// The time between bursts of calls is no call's: it never lowers what a width completes.
TEST(Gate, FindsItsWidthPerKindOfCallAndKeepsItWhileIdle) {
    Clock::time_point now{};
    service::Gate gate({}, [&now] { return now; });
    findTwoWidths(gate, now);
    EXPECT_EQ(gate.counts("A", "SEARCH").passing, 0u);
    EXPECT_EQ(gate.counts("A", "FEED").passing, 0u);
}

TEST(Gate, KindsWithCallersShareTheNarrowestWidthInTheOrderTheyCame) {
    Clock::time_point now{};
    service::Gate gate({.waiters = 12}, [&now] { return now; });
    findTwoWidths(gate, now);
    Callers callers(gate);
    for (const char* kind : {"FEED", "SEARCH", "FEED", "SEARCH", "FEED", "SEARCH"}) callers.start("A", kind);
    for (int i = 0; i < 8; ++i) callers.start("A", "FEED");
    EXPECT_EQ(callers.passed(2), (std::vector<int>{0, 1}));
    EXPECT_EQ(gate.counts("A", "FEED").waiting, 10u);
    // The key's waiters are bounded across its kinds.
    EXPECT_FALSE(gate.enter("A", "SEARCH").has_value());
    EXPECT_FALSE(gate.enter("A", "FEED").has_value());

    // Two at a time, whatever their kind, in the order they came: a feed does not pass a search
    // that came before it, although the feeds' own width has room.
    for (std::size_t n = 0; n < 5; ++n) {
        SCOPED_TRACE(n);
        callers.release(n);
        std::vector<int> expected(n + 3);
        std::iota(expected.begin(), expected.end(), 0);
        EXPECT_EQ(callers.passed(n + 3), expected);
        EXPECT_EQ(passingAt(gate), 2u);
    }

    // With the last search gone, the feeds pass eight at a time again.
    callers.release(5);
    std::vector<int> passed = callers.passed(14);
    std::sort(passed.begin(), passed.end());
    std::vector<int> all(14);
    std::iota(all.begin(), all.end(), 0);
    EXPECT_EQ(passed, all);
    EXPECT_EQ(gate.counts("A", "FEED").passing, 8u);
    EXPECT_EQ(gate.counts("A", "SEARCH").width, 2u);
    EXPECT_EQ(gate.counts("A", "FEED").width, 8u);
}

TEST(Gate, AKindThatGaveUpWaitingHoldsTheOthersBackNoMore) {
    Clock::time_point now{};
    service::Gate gate({}, [&now] { return now; });
    findTwoWidths(gate, now);
    Callers callers(gate);
    callers.start("A", "FEED");
    callers.start("A", "FEED");
    EXPECT_EQ(callers.passed(2), (std::vector<int>{0, 1}));
    gate.setOptions({.maxWait = 1s});
    callers.start("A", "SEARCH");  // two pass at the key already: it waits, then gives up
    gate.setOptions({});
    callers.start("A", "FEED");  // waits behind the search until it gave up
    // The search's thread and the feed it lets through note their ends in either order.
    std::vector<int> passed = callers.passed(4);
    std::sort(passed.begin() + 2, passed.end());
    EXPECT_EQ(passed, (std::vector<int>{0, 1, -1, 3}));
    EXPECT_EQ(gate.counts("A", "FEED").passing, 3u);
}

// A server that the two kinds crowd together: a call beside others completes far slower than one
// alone. Measured in the mix, one search at a time would look the best; alone, the searches are
// best two at a time.
const Curve kCrowdedByTwo = {{1, 14}, {2, 4}};

// Clients of both kinds that call again as soon as their call is done, and a server that
// completes the oldest call held, 1 / rate later on the gate's clock.
TEST(Gate, AMixedLoadKeepsToTheNarrowestWidthAndLeavesTheFoundWidthsAsTheyWere) {
    Clock::time_point now{};
    service::Gate gate({}, [&now] { return now; });
    findTwoWidths(gate, now);
    Callers callers(gate);
    std::vector<std::string> kindOf;
    const auto arrive = [&](std::string kind) {
        kindOf.push_back(kind);
        callers.start("A", kind);
    };
    // The searches come together, so that they often hold both passes.
    for (int i = 0; i < 6; ++i) arrive("SEARCH");
    for (int i = 0; i < 10; ++i) arrive("FEED");

    std::deque<int> held;  // in the order they got their passes
    std::size_t seen = 0, finished = 0, most = 0;
    const auto settle = [&] {
        const std::size_t passing = passingAt(gate);
        const std::vector<int> order = callers.passed(finished + passing);
        for (; seen < order.size(); ++seen) held.push_back(order[seen]);
        most = std::max(most, passing);
    };
    std::map<std::string, int> completed;
    const auto completeOldest = [&](bool again) {
        if (held.empty()) return false;
        const int n = held.front();
        now += completionAt(kCrowdedByTwo, held.size());
        held.pop_front();
        callers.finish(n);
        ++finished;
        ++completed[kindOf[n]];
        settle();
        if (again) arrive(kindOf[n]);
        settle();
        return true;
    };
    settle();
    for (int i = 0; i < 480; ++i) ASSERT_TRUE(completeOldest(true));
    EXPECT_EQ(most, 2u);
    // Each client had its turn in its place.
    EXPECT_NEAR(completed["SEARCH"], 180, 6);
    EXPECT_NEAR(completed["FEED"], 300, 10);
    EXPECT_EQ(gate.counts("A", "SEARCH").width, 2u);
    EXPECT_EQ(gate.counts("A", "FEED").width, 8u);

    // The searches stop: once the last has left, the feeds pass eight at a time.
    while (gate.counts("A", "SEARCH").passing + gate.counts("A", "SEARCH").waiting > 0)
        ASSERT_TRUE(completeOldest(!held.empty() && kindOf[held.front()] == "FEED"));
    EXPECT_EQ(gate.counts("A", "FEED").passing, 8u);
    EXPECT_EQ(gate.counts("A", "FEED").width, 8u);
    EXPECT_EQ(gate.counts("A", "SEARCH").width, 2u);
}

}  // namespace
