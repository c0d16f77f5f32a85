#include "platform/service/gate.h"

#include <algorithm>
#include <array>
#include <vector>

namespace service {

namespace {

constexpr std::array<std::size_t, 10> kLadder = {1, 2, 3, 4, 6, 8, 12, 16, 24, 32};
constexpr std::size_t kWindow = 16;                    // completions a window holds at least
constexpr std::chrono::milliseconds kWindowTime{500};  // and the time it lasts at least
constexpr std::size_t kQuickWindow = 8;                // the same in a quick search
constexpr std::chrono::milliseconds kQuickWindowTime{250};
constexpr std::chrono::seconds kSettlingTime{1};  // the longest a window waits after a change
constexpr std::size_t kHolds = 4;                 // full windows a width is held before the next try
constexpr double kGain = 1.04;                    // what a tried width must complete more to be moved to
constexpr double kLeap = 1.25;       // a step of a quick search that gains this much: the next takes two
constexpr double kShift = 4.0 / 3;   // a held width's rate moved this far, up or down, ...
constexpr std::size_t kShifted = 2;  // ... in as many windows in a row: the load changed

// Lanes whose found widths are kept while idle; past them an idle lane is forgotten.
constexpr std::size_t kKeptLanes = 256;

}  // namespace

WidthFinder::WidthFinder(std::size_t start) : state_(Searching{}), phase_(Settling{}) {
    while (index_ + 1 < kLadder.size() && kLadder[index_ + 1] <= start) ++index_;
    held_ = index_;
    settle();
}

std::size_t WidthFinder::width() const { return kLadder[index_]; }

std::size_t WidthFinder::stepsTried() const { return held_ > index_ ? held_ - index_ : index_ - held_; }

// Completions before a window after a change of width: those of the calls let in before it, and
// of as many let in after it, which are the first on the attachments a wider width adds (on a
// SuperClassic server each of those prepares the procedures anew) and a lane's first calls; or
// a second of them, as at a width far too wide they take seconds. A width tried up waits for its
// width's completions only: the calls let in before it are through by then, and its window
// starts while its new attachments still warm. At 16 or 24 twice as many take most of the
// second on a SuperClassic server, and a search of several tries seconds longer, for a window
// that the warming leaves a few percent short. `at`: when the width changed.
void WidthFinder::settle(std::optional<Clock::time_point> at) {
    phase_ = Settling{.left = index_ > held_ ? width() : 2 * width(), .changedAt = at};
}

// From a width of 4 a place empty now and then still fills it: as many callers as places step
// out between their calls (their replies, their next requests), and that must not keep the
// width from ever reaching their number.
bool WidthFinder::filled(std::size_t passing) const { return passing + (width() >= 4 ? 1 : 0) >= width(); }

// While a width tried settles, whether its calls are already far slower than the held width's:
// since the change, with the lane full, over a quarter of a second and at least four of the held
// width's completions, half as many completions as the held width would have had, or a quarter
// after a leap. A width far too wide (6 searches at once on a SuperServer) takes a third of
// the held width's pace or less from its first calls. A wider one that pays for its new
// attachments' first calls (on a SuperClassic server each prepares the procedures anew, and
// slows the others meanwhile) stays above half the pace for one step and above a quarter for a
// leap, which adds twice as many of them.
bool WidthFinder::failing(const Settling& settling, Clock::time_point at) const {
    if (index_ == held_ || !heldRate_ || !settling.changedAt || settling.full * 4 < settling.seen * 3) return false;
    const double elapsed = std::chrono::duration<double>(at - *settling.changedAt).count();
    const double expected = *heldRate_ * elapsed;
    const double share = stepsTried() > 1 ? 4 : 2;
    return elapsed >= std::chrono::duration<double>(kQuickWindowTime).count() && expected >= 4 &&
           static_cast<double>(settling.seen) * share < expected;
}

void WidthFinder::completed(Clock::time_point at, std::size_t passing, std::size_t waiting) {
    if (auto* settling = std::get_if<Settling>(&phase_)) return whileSettling(*settling, at, passing);
    Window& window = std::get<Window>(phase_);
    ++window.count;
    if (filled(passing)) ++window.full;
    window.callers = std::max(window.callers, passing + waiting);
    if (waiting > 0) ++window.queued;
    const Clock::duration busy = at - window.start - window.idle;
    const double rate = static_cast<double>(window.count) / std::chrono::duration<double>(busy).count();
    const bool quick = std::holds_alternative<Searching>(state_);
    // A window ends early, after half a quick one, where its calls are already far slower than
    // the held width's: a quarter less for a width tried (one far too wide takes seconds a
    // call), half over half a second for the held width (a server crowded meanwhile).
    const bool slow = heldRate_ && window.count * 2 >= kQuickWindow &&
                      (index_ != held_ ? busy >= kQuickWindowTime && rate * kShift < *heldRate_
                                       : busy >= kWindowTime && rate * 2 < *heldRate_);
    const std::size_t least = quick ? std::max(kQuickWindow, width()) : std::max(kWindow, 2 * width());
    if (!slow && (window.count < least || busy < (quick ? kQuickWindowTime : kWindowTime))) return;
    end(at, {.rate = rate,
             .full = window.full * 4 >= window.count * 3,
             .queued = window.queued * 2 > window.count,
             .callers = window.callers});
}

void WidthFinder::whileSettling(Settling& settling, Clock::time_point at, std::size_t passing) {
    if (!settling.first) settling.first = at;
    ++settling.seen;
    if (filled(passing)) ++settling.full;
    // A width tried up that the callers leave unfilled through a short window's completions
    // says nothing more by the end of its settling: it ends there, as one not filled.
    const bool unfilled = index_ > held_ && settling.seen >= kQuickWindow && settling.full * 4 < settling.seen;
    if (failing(settling, at) || unfilled) {
        const double elapsed = std::chrono::duration<double>(at - settling.changedAt.value_or(at)).count();
        return end(at, {.rate = elapsed > 0 ? static_cast<double>(settling.seen) / elapsed : 0, .full = !unfilled});
    }
    if (--settling.left == 0 || at - *settling.first >= kSettlingTime) phase_ = Window{.start = at};
}

void WidthFinder::end(Clock::time_point at, const Measured& measured) {
    const std::size_t before = index_;
    advance(measured);
    if (index_ != before) settle(at);
    else phase_ = Window{.start = at};
}

void WidthFinder::idle(Clock::duration duration) {
    if (auto* window = std::get_if<Window>(&phase_)) window->idle += duration;
}

void WidthFinder::disturbed() {
    back();  // a width being tried is tried again once the lane is alone
    heldRate_.reset();
    settle();
}

// Every move of the search, at the end of a window of the width in use (or of a try given up
// while it settles), which `measured` describes.
void WidthFinder::advance(const Measured& measured) {
    const double rate = measured.rate;
    auto* searching = std::get_if<Searching>(&state_);
    if (index_ == held_) {  // the held width's window
        auto* holding = std::get_if<Holding>(&state_);
        if (!measured.full) {
            heldRate_.reset();  // the callers set the pace: what was measured before no longer holds
            if (holding) holding->shifted = 0;
            return;
        }
        if (holding && heldRate_ && (rate > *heldRate_ * kShift || rate * kShift < *heldRate_)) {
            if (++holding->shifted < kShifted) return;
            // Down, it halves the width at once: a server crowded by another load may be as slow
            // at a few widths below it.
            const bool fell = rate < *heldRate_;
            heldRate_ = rate;
            return fell ? search(-1, 2, measured.callers) : search(1, 1, measured.callers);
        }
        if (holding) holding->shifted = 0;
        firstRate_ = !measured_;
        measured_ = true;
        heldRate_ = heldRate_ ? (*heldRate_ + rate) / 2 : rate;
        if (searching) return searchOn(*searching, measured.callers);
        if (short_ && measured.queued) return search(1, 1, measured.callers);
        if (++holding->windows < kHolds) return;
        if (tryStep(holding->next, 1, measured.callers)) state_ = Trying{.direction = holding->next};
        else holding->next = -holding->next;
        return;
    }

    // A tried width is moved to when it completed enough more; then the next step the same way is
    // tried at once. A quick search given up on a step of two tries the one step; one that did not
    // move at its first step tries the other way, unless callers were too few to fill the width
    // tried up.
    const int direction = index_ > held_ ? 1 : -1;
    const std::size_t steps = stepsTried();
    // The width a leap passed over, tried last, is kept unless it completes clearly less: of two
    // widths that serve alike the narrower holds fewer attachments and answers sooner.
    const bool passedOver = searching && searching->passedOver == Searching::PassedOver::trying;
    if (measured.full && heldRate_ && rate >= *heldRate_ * (passedOver ? 1 / kGain : kGain)) {
        // A step that gained a quarter makes the next one two: a server that grows that fast
        // with the width is far from its best. Not the lane's first step, which is weighed
        // against its first calls: they may still pay for what the service and the server do at
        // first, and a leap it made look good could land far too wide. A held width's try that
        // gained a quarter starts a quick search: the server was crowded when the width was
        // found, and no longer is.
        const bool strong = !firstRate_ && rate >= *heldRate_ * kLeap;
        firstRate_ = false;
        held_ = index_;
        heldRate_ = rate;
        if (direction > 0) short_ = false;
        if (passedOver) {
            state_ = Holding{.next = direction};
        } else if (searching || strong) {
            state_ = Searching{.direction = direction,
                               .stride = strong ? std::size_t{2} : std::size_t{1},
                               .fresh = false,
                               .passedOver = direction > 0 && steps > 1 ? Searching::PassedOver::pending
                                                                        : Searching::PassedOver::none};
            searchOn(std::get<Searching>(state_), measured.callers);
        } else if (!tryStep(direction, 1, measured.callers)) {
            state_ = Holding{.next = -direction};  // the ladder ends there
        }
        return;
    }
    index_ = held_;
    if (direction > 0) short_ = !measured.full;
    if (!searching || passedOver) {
        state_ = Holding{.next = -direction};
    } else if (steps > 1) {
        searching->stride = 1;
        searchOn(*searching, measured.callers);
    } else if (measured.full && searching->fresh) {  // the turn: one step, whatever the stride was
        *searching = Searching{.direction = -direction, .fresh = false};
        searchOn(*searching, measured.callers);
    } else {
        searching->direction = -direction;
        endSearch(*searching);
    }
}

void WidthFinder::search(int direction, std::size_t steps, std::size_t callers) {
    state_ = Searching{.direction = direction, .stride = steps};
    searchOn(std::get<Searching>(state_), callers);
}

void WidthFinder::searchOn(Searching& search, std::size_t callers) {
    if (tryStep(search.direction, search.stride, callers)) return;
    search.direction = -search.direction;  // the ladder ends that way
    endSearch(search);
}

// With no step left to try, a quick search ends, once the width a leap up to the held one passed
// over has been tried.
void WidthFinder::endSearch(Searching& search) {
    if (search.passedOver == Searching::PassedOver::pending && tryStep(-1, 1, 0)) {
        search.direction = -1;
        search.passedOver = Searching::PassedOver::trying;
        return;
    }
    state_ = Holding{.next = search.direction};
}

// A leap up goes no further than the first width that holds all the callers of the last window:
// past it the width tried could not be filled, and would say nothing.
bool WidthFinder::tryStep(int direction, std::size_t steps, std::size_t callers) {
    while (direction > 0 && steps > 1 && held_ + steps - 1 < kLadder.size() && kLadder[held_ + steps - 1] >= callers)
        --steps;
    const auto last = static_cast<std::ptrdiff_t>(kLadder.size()) - 1;
    const auto next = std::clamp<std::ptrdiff_t>(
        static_cast<std::ptrdiff_t>(held_) + direction * static_cast<std::ptrdiff_t>(steps), 0, last);
    if (next == static_cast<std::ptrdiff_t>(held_)) return false;
    index_ = static_cast<std::size_t>(next);
    return true;
}

void WidthFinder::back() {
    if (auto* trying = std::get_if<Trying>(&state_)) {
        state_ = Holding{.next = trying->direction};
    } else if (auto* holding = std::get_if<Holding>(&state_)) {
        holding->shifted = 0;
    } else if (auto& search = std::get<Searching>(state_); search.passedOver == Searching::PassedOver::trying) {
        search.passedOver = Searching::PassedOver::none;
    }
    index_ = held_;
}

// A caller's place in a lane's queue, on its own stack while it waits.
struct Waiter {
    std::uint64_t arrival = 0;  // at its key, across the kinds
    bool admitted = false;
};

struct Gate::Lane {
    std::string name;  // in lanes_
    std::string key;
    std::size_t passing = 0;
    std::list<Waiter*> queue;  // in arrival order
    std::condition_variable turn;
    std::optional<WidthFinder> finder;         // when the width is found
    std::optional<Clock::time_point> emptied;  // when a found width's lane was left with no caller
    bool shared = false;                       // other kinds had callers at the key since its calls came in
};

// The lanes of a key that have callers, and what they share.
struct Gate::Key {
    std::size_t passing = 0;  // across its lanes
    std::size_t waiting = 0;
    std::uint64_t arrivals = 0;
    std::vector<Lane*> active;  // each held by its callers while it is here
};

Gate::Gate(GateOptions options, std::function<Clock::time_point()> clock)
    : options_(options), clock_(std::move(clock)) {}

Gate::~Gate() = default;

Gate::Pass::Pass(Pass&& other) noexcept : gate_(other.gate_), lane_(std::move(other.lane_)) {}

Gate::Pass& Gate::Pass::operator=(Pass&& other) noexcept {
    if (this != &other) {
        release();
        gate_ = other.gate_;
        lane_ = std::move(other.lane_);
    }
    return *this;
}

Gate::Pass::~Pass() { release(); }

void Gate::Pass::release() {
    if (!lane_) return;
    gate_->leave(lane_);
    lane_.reset();
}

std::string Gate::laneName(const std::string& key, const std::string& kind) const {
    return options_.width ? key : key + '\n' + kind;
}

std::size_t Gate::widthOf(const Lane& lane) const {
    if (lane.finder) return lane.finder->width();
    return options_.width.value_or(0);
}

std::size_t Gate::capOf(const Key& key, const Lane* joining) const {
    std::size_t cap = 0;
    const auto narrow = [&](const Lane& lane) {
        const std::size_t width = widthOf(lane);
        if (width != 0 && (cap == 0 || width < cap)) cap = width;
    };
    for (const Lane* lane : key.active) narrow(*lane);
    if (joining) narrow(*joining);
    return cap;
}

void Gate::activate(Key& key, Lane& lane) {
    if (lane.finder && lane.emptied) lane.finder->idle(clock_() - *lane.emptied);
    lane.emptied.reset();
    key.active.push_back(&lane);
    if (key.active.size() > 1)
        for (Lane* each : key.active) each->shared = true;
}

void Gate::deactivate(Key& key, Lane& lane) {
    std::erase(key.active, &lane);
    if (lane.finder) lane.emptied = clock_();
}

// The oldest waiter of the key's lanes goes first, whatever its kind, while the key has room: a
// lane's own width needs no check, since none is narrower than the key's bound while it waits.
void Gate::admit(Key& key) {
    const std::size_t cap = capOf(key);
    std::vector<Lane*> admitted;
    while (cap == 0 || key.passing < cap) {
        Lane* next = nullptr;
        for (Lane* lane : key.active)
            if (!lane->queue.empty() && (!next || lane->queue.front()->arrival < next->queue.front()->arrival))
                next = lane;
        if (!next) break;
        next->queue.front()->admitted = true;
        next->queue.pop_front();
        ++next->passing;
        ++key.passing;
        --key.waiting;
        if (std::find(admitted.begin(), admitted.end(), next) == admitted.end()) admitted.push_back(next);
    }
    for (Lane* lane : admitted) lane->turn.notify_all();
}

std::optional<Gate::Pass> Gate::enter(const std::string& key, const std::string& kind, std::size_t start,
                                      std::optional<Clock::time_point> until) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (options_.width == std::size_t{0}) return Pass(this, nullptr);
    const Clock::time_point giveUp =
        std::min(Clock::now() + options_.maxWait, until.value_or(Clock::time_point::max()));
    std::shared_ptr<Lane>& slot = lanes_[laneName(key, kind)];
    if (!slot) {
        slot = std::make_shared<Lane>();
        slot->name = laneName(key, kind);
        slot->key = key;
        if (!options_.width) slot->finder.emplace(start == 0 ? WidthFinder::kStart : start);
    }
    std::shared_ptr<Lane> lane = slot;
    Key& at = keys_[key];
    const bool idle = lane->passing == 0 && lane->queue.empty();
    const std::size_t cap = capOf(at, idle ? lane.get() : nullptr);
    if (at.waiting == 0 && (cap == 0 || at.passing < cap)) {
        if (idle) activate(at, *lane);
        ++lane->passing;
        ++at.passing;
        return Pass(this, std::move(lane));
    }
    if (at.waiting >= options_.waiters) {
        forget(lane);
        forget(key);
        return std::nullopt;
    }
    if (idle) activate(at, *lane);
    Waiter me{.arrival = at.arrivals++};
    const auto place = lane->queue.insert(lane->queue.end(), &me);
    ++at.waiting;
    if (!lane->turn.wait_until(lock, giveUp, [&] { return me.admitted; })) {
        lane->queue.erase(place);
        --at.waiting;
        if (lane->passing == 0 && lane->queue.empty()) deactivate(at, *lane);
        admit(at);  // the key's bound may have risen with this kind gone
        forget(lane);
        forget(key);
        return std::nullopt;
    }
    return Pass(this, std::move(lane));
}

void Gate::forget(const std::shared_ptr<Lane>& lane) {
    if (lane->passing != 0 || !lane->queue.empty()) return;
    if (lane->finder && lanes_.size() <= kKeptLanes) return;
    if (const auto it = lanes_.find(lane->name); it != lanes_.end() && it->second == lane) lanes_.erase(it);
}

void Gate::forget(const std::string& key) {
    if (const auto it = keys_.find(key); it != keys_.end() && it->second.active.empty()) keys_.erase(it);
}

// A lane's completion tells its WidthFinder something only when no other kind had callers at
// the key since the call came in; the flag goes once the lane is alone again, and the finder
// itself leaves out the calls still passing that came in beside the others.
void Gate::leave(const std::shared_ptr<Lane>& lane) {
    std::lock_guard<std::mutex> lock(mutex_);
    Key& key = keys_.at(lane->key);
    if (lane->finder && lane->shared) {
        lane->finder->disturbed();
        if (key.active.size() == 1) lane->shared = false;
    } else if (lane->finder) {
        lane->finder->completed(clock_(), lane->passing, lane->queue.size());
    }
    --lane->passing;
    --key.passing;
    if (lane->passing == 0 && lane->queue.empty()) deactivate(key, *lane);
    admit(key);
    forget(lane);
    forget(lane->key);
}

void Gate::setOptions(const GateOptions& options) {
    std::lock_guard<std::mutex> lock(mutex_);
    options_ = options;
    // Lanes of the other kind of width keep their waiters in order at the width that now
    // applies (none for a fixed one that became found), and go once idle.
    for (auto it = lanes_.begin(); it != lanes_.end();) {
        const std::shared_ptr<Lane> lane = it->second;
        ++it;
        if (options_.width) lane->finder.reset();
        forget(lane);
    }
    for (auto& [name, key] : keys_) admit(key);
}

GateOptions Gate::options() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return options_;
}

Gate::Counts Gate::counts(const std::string& key, const std::string& kind) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = lanes_.find(laneName(key, kind));
    if (it == lanes_.end()) {
        if (options_.width) return {.width = *options_.width};
        return {};
    }
    return {it->second->passing, it->second->queue.size(), widthOf(*it->second)};
}

}  // namespace service
