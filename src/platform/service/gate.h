// Turns for calls that must not crowd one resource: per key, at most a width of callers hold a
// pass at a time and the others wait for theirs in the order they came; at most `waiters` wait
// per key, and one more is turned away at once rather than queued; one that has waited
// `maxWait`, or until its own bound, is turned away then.
//
// The width is fixed (`width`; 0 opens the gate: every caller passes at once) or, when `width`
// is none, found per key and kind of call while the gate runs: each kind has its own lane and
// its own WidthFinder (below), and a kind alone at its key passes as many at once as its own
// width. While several kinds of a key have callers (holding a pass or waiting for one), they
// share the key's turns: its waiters pass in the order they came whatever their kind, and no
// more than the smallest width among those kinds hold passes at the key, since a resource that
// one kind crowds at a few calls is crowded for the others too. A kind stops counting toward
// that bound as soon as its last caller leaves. The lanes find nothing while they share: their
// calls' pace is then the others' as much as their own, so their widths stay as they were found
// alone.
//
//   service::Gate gate({.width = std::nullopt});
//   std::optional<service::Gate::Pass> pass = gate.enter("/data/EMPRESA.fdb", "SEARCH", 2);
//   if (!pass) return refuse();   // the queue is full, or the wait was too long
//   ...                           // the pass goes back with its destructor
//
// Thread-safe. With a fixed width a key holds memory only while a caller holds or waits for its
// pass; a found width is kept for the next calls (for a bounded number of keys and kinds).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace service {

// Finds the width at which calls complete the most a second, from the completions it is told of, by
// climbing a ladder of widths (1, 2, 3, 4, 6, 8, 12, 16, 24, 32). It measures the rate in windows
// of completions, each after a change of width has settled (the completions of twice the width's
// calls, of the width's for a width tried up, or a second), leaving out the time the lane stood
// empty between bursts. Only a window in which the lane was full (as many passing as the width, or
// all but one from a width of 4, at 3 of 4 of its completions) says anything: short of that the
// callers, not the width, set the pace, and the width stays (a width tried up that they leave
// unfilled through a short window's completions is left then). A width tried whose calls are
// already far slower than the held width's is given up early: while it settles, at half the held
// width's completions over a quarter of a second (a quarter after a leap, which adds twice the new
// attachments whose first calls are slow); then at a quarter less over half a short window (a width
// far too wide takes seconds a call); and the held width's window ends early at half its rate over
// half a second (a server crowded meanwhile).
//
// A quick search first, from a width of 3: short windows (8 completions, or the width when more,
// over 0.25 s at least), and after the first full one at once a try of the next width up, kept
// when it completes at least 4 % more a second, then the next; a step that gained a quarter
// (but the lane's first) makes the next one a leap of two steps (up, no further than the first
// width that holds all the callers), and where a leap up ends the quick search, the width it
// passed over is tried last and kept unless it completes 4 % less (of two widths that serve
// alike, the narrower). Where the first step up gains nothing it tries down the same way.
// Three is where it starts because where wider is far worse, on a server that its own locks
// crowd (a SuperServer: 8 searches at once each take several times longer), 2, 3 and 4 serve
// within a fifth of each other, while on one that grows with the width (a SuperClassic server,
// best near 8) 3 serves half as much again as 2 and is two tries from the best; and a width far
// too wide tried on the way is given up within its first calls.
//
// Then it holds the width found for a few windows (4; 16 completions, or twice the width when
// more, over 0.5 s at least), and tries the next width up or down, in turns, for one window,
// moving when that window completed 4 % more than the held width does (the mean of its last
// windows); after a move it tries the next step the same way at once, and one that gained a
// quarter goes on as a quick search. The margin keeps it from moving on every window's chance,
// and is low enough that a server whose rate grows by 5 % a step (a SuperClassic server on
// short calls) is followed up the ladder.
//
// A change of load starts a quick search again:
//   - callers that did not fill a width tried up (fewer than it) leave the lane marked short of
//     callers, and while so a full window in which callers waited for their turns at most of
//     its completions (more callers came) tries the next width up at once;
//   - two windows in a row completing a third more or less than the held width did (another
//     load on the server) search from there: up when they completed more, and from half the
//     width down when they completed less, since a server crowded by another load may be as
//     slow at a few widths less.
//
// Its state is one of three, each with the data it needs:
//   - searching (the quick search): at the held width until a full window measures it, then a
//     width tried up or down after each window, on the same way while a step gains;
//   - holding: long windows at the held width, the next width up or down tried after a few;
//   - trying a neighbour: one long window at the width above or below the held one, and after a
//     move to it the next one the same way.
// Whatever the state, a change of width first settles (its first completions count for no
// window), and a width tried may be given up while it settles. The state moves in advance(), at
// the end of each window, and back to the held width in back(), while the lane is not alone.
// Not thread-safe: the gate calls it under its lock.
class WidthFinder {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t kStart = 3;
    explicit WidthFinder(std::size_t start = kStart);  // the ladder's width nearest at or below `start`

    std::size_t width() const;
    // A call left at `at` while `passing` calls held passes, itself included, and `waiting` waited
    // for theirs.
    void completed(Clock::time_point at, std::size_t passing, std::size_t waiting = 0);
    // For `duration` no call held a pass or waited: that time is no width's, and the window
    // being measured leaves it out.
    void idle(Clock::duration duration);
    // A call left whose pace others set too (calls of other kinds beside it): the window being
    // measured says nothing of the width and starts anew after the calls let in meanwhile, and a
    // width being tried is given up until the lane is alone again.
    void disturbed();

private:
    struct Searching {
        int direction = 1;       // of the width tried, or of the next try
        std::size_t stride = 1;  // steps from the held width that try takes
        bool fresh = true;       // it has neither moved nor turned: a first step that gains nothing turns
        // The width a leap up to the held one passed over: to be tried when the search would end,
        // or being tried.
        enum class PassedOver { none, pending, trying } passedOver = PassedOver::none;
    };
    struct Holding {
        int next = 1;             // the direction of the next try
        std::size_t windows = 0;  // full windows since the last try
        std::size_t shifted = 0;  // windows in a row far from the held rate
    };
    struct Trying {
        int direction = 1;
    };

    // After a change of width, completions that count for no window.
    struct Settling {
        std::size_t left = 0;                          // before the window starts
        std::optional<Clock::time_point> changedAt{};  // when the width changed, when it did at a completion
        std::optional<Clock::time_point> first{};      // the first completion since
        std::size_t seen = 0, full = 0;                // completions since: all, and with the lane full
    };
    struct Window {
        Clock::time_point start{};
        Clock::duration idle{};
        std::size_t count = 0, full = 0, queued = 0;  // completions: all, with the lane full, with waiters
        std::size_t callers = 0;                      // the most passing and waiting at once
    };
    // What a window (or a try given up while it settles) measured of the width in use.
    struct Measured {
        double rate = 0;
        bool full = false;    // the callers filled the width
        bool queued = false;  // callers waited at most of its completions
        std::size_t callers = 0;
    };

    void advance(const Measured& measured);
    void back();
    void search(int direction, std::size_t steps, std::size_t callers);  // a quick search, from the held width
    void searchOn(Searching& search, std::size_t callers);               // its next try, or its end
    void endSearch(Searching& search);
    // Puts in use the width `steps` from the held one (a leap up no wider than `callers` need),
    // whether the ladder has one.
    bool tryStep(int direction, std::size_t steps, std::size_t callers);
    void whileSettling(Settling& settling, Clock::time_point at, std::size_t passing);  // a completion meanwhile
    void end(Clock::time_point at, const Measured& measured);  // of a window: the state moves on
    // The next window starts once the calls a change (at `at`) let in are through.
    void settle(std::optional<Clock::time_point> at = std::nullopt);
    bool filled(std::size_t passing) const;                              // the lane counts as full with `passing` calls
    bool failing(const Settling& settling, Clock::time_point at) const;  // a width tried, while it settles
    std::size_t stepsTried() const;  // steps between the held width and the one in use

    std::size_t held_ = 0;   // in the ladder: the width held between tries
    std::size_t index_ = 0;  // in the ladder: the width in use, the held one or one tried
    std::variant<Searching, Holding, Trying> state_;
    std::variant<Settling, Window> phase_;
    std::optional<double> heldRate_;  // what the held width completes a second: the mean of its last windows
    bool measured_ = false;           // a full window was measured
    bool firstRate_ = false;          // the held rate is the lane's first full window's
    bool short_ = false;              // a width tried up was not filled: the callers were fewer
};

struct GateOptions {
    // Passes held at once per key (0: no limit); none: found per key and kind (WidthFinder).
    std::optional<std::size_t> width = std::nullopt;
    std::size_t waiters = 32;  // callers waiting at most per key
    std::chrono::milliseconds maxWait{30000};
};

class Gate {
    struct Lane;
    struct Key;

public:
    using Clock = std::chrono::steady_clock;

    // `clock` times the completions the widths are found from.
    explicit Gate(GateOptions options = {}, std::function<Clock::time_point()> clock = Clock::now);
    ~Gate();
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    class Pass {
    public:
        Pass(Pass&& other) noexcept;
        Pass& operator=(Pass&& other) noexcept;
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        ~Pass();  // gives the turn to the next in line

    private:
        friend class Gate;
        Pass(Gate* gate, std::shared_ptr<Lane> lane) : gate_(gate), lane_(std::move(lane)) {}
        void release();

        Gate* gate_ = nullptr;
        std::shared_ptr<Lane> lane_;  // none when the gate was open
    };

    // Waits for the turn of `kind` at `key`; nullopt at once when `waiters` wait for the key
    // already, or once it has waited `maxWait` or until `until` (the caller's own bound), when
    // that comes first. `start` is the width a kind found per key begins with
    // (WidthFinder::kStart when 0); a fixed width ignores the kind and the start.
    std::optional<Pass> enter(const std::string& key, const std::string& kind = {}, std::size_t start = 0,
                              std::optional<Clock::time_point> until = std::nullopt);

    // Applies to the callers that come from now on; a wider gate lets waiters through at once,
    // and so does one whose width becomes found for those that waited for a fixed one.
    void setOptions(const GateOptions& options);
    GateOptions options() const;

    struct Counts {
        std::size_t passing = 0;  // holding a pass
        std::size_t waiting = 0;
        std::size_t width = 0;  // the width in use; 0: no limit
    };
    Counts counts(const std::string& key, const std::string& kind = {}) const;

private:
    std::string laneName(const std::string& key, const std::string& kind) const;  // under mutex_
    std::size_t widthOf(const Lane& lane) const;                                  // under mutex_; 0: none
    // Under mutex_: the passes `key` lets through at once, were `joining` among its lanes; 0: none.
    std::size_t capOf(const Key& key, const Lane* joining = nullptr) const;
    void leave(const std::shared_ptr<Lane>& lane);
    void activate(Key& key, Lane& lane);             // under mutex_: the lane's first caller came
    void deactivate(Key& key, Lane& lane);           // under mutex_: its last caller left
    void admit(Key& key);                            // under mutex_
    void forget(const std::shared_ptr<Lane>& lane);  // under mutex_: an idle lane, when it is not kept
    void forget(const std::string& key);             // under mutex_: a key with no caller

    mutable std::mutex mutex_;
    GateOptions options_;
    std::function<Clock::time_point()> clock_;
    std::map<std::string, std::shared_ptr<Lane>> lanes_;
    std::map<std::string, Key> keys_;  // those with callers
};

}  // namespace service
