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

WidthFinder::WidthFinder(std::size_t start) {
    while (index_ + 1 < kLadder.size() && kLadder[index_ + 1] <= start) ++index_;
    held_ = index_;
    settle();
}

// Completions before a window after a change of width: those of the calls let in before it, and
// of as many let in after it, which are the first on the attachments a wider width adds (on a
// SuperClassic server each of those prepares the procedures anew) and a lane's first calls; or
// a second of them, as at a width far too wide they take seconds. A width tried up waits for its
// width's completions only: the calls let in before it are through by then, and its window
// starts while its new attachments still warm. At 16 or 24 twice as many take most of the
// second on a SuperClassic server, and a search of several tries seconds longer, for a window
// that the warming leaves a few percent short. `at`: when the width changed.
void WidthFinder::settle(std::optional<Clock::time_point> at) {
    skip_ = trying_ > 0 ? width() : 2 * width();
    skipFrom_.reset();
    changedAt_ = at;
    skipped_ = skippedFull_ = 0;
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
bool WidthFinder::failing(Clock::time_point at) const {
    if (trying_ == 0 || !heldRate_ || !changedAt_ || skippedFull_ * 4 < skipped_ * 3) return false;
    const double elapsed = std::chrono::duration<double>(at - *changedAt_).count();
    const double expected = *heldRate_ * elapsed;
    const double share = stepsTried() > 1 ? 4 : 2;
    return elapsed >= std::chrono::duration<double>(kQuickWindowTime).count() && expected >= 4 &&
           static_cast<double>(skipped_) * share < expected;
}

std::size_t WidthFinder::stepsTried() const { return held_ > index_ ? held_ - index_ : index_ - held_; }

void WidthFinder::startWindow(Clock::time_point at) {
    windowStart_ = at;
    idle_ = {};
    count_ = full_ = queued_ = callers_ = 0;
}

std::size_t WidthFinder::width() const { return kLadder[index_]; }

void WidthFinder::completed(Clock::time_point at, std::size_t passing, std::size_t waiting) {
    if (skip_ > 0) {
        if (!skipFrom_) skipFrom_ = at;
        ++skipped_;
        if (filled(passing)) ++skippedFull_;
        // A width tried up that the callers leave unfilled through a short window's completions
        // says nothing more by the end of its settling: it ends there, as one not filled.
        const bool unfilled = trying_ > 0 && skipped_ >= kQuickWindow && skippedFull_ * 4 < skipped_;
        if (failing(at) || unfilled) {
            const double elapsed = std::chrono::duration<double>(at - changedAt_.value_or(at)).count();
            const std::size_t before = index_;
            skip_ = 0;
            endTry(elapsed > 0 ? static_cast<double>(skipped_) / elapsed : 0, !unfilled);
            startWindow(at);
            if (index_ != before) settle(at);
            return;
        }
        if (--skip_ == 0 || at - *skipFrom_ >= kSettlingTime) {
            skip_ = 0;
            skipFrom_.reset();
            startWindow(at);
        }
        return;
    }
    ++count_;
    if (filled(passing)) ++full_;
    callers_ = std::max(callers_, passing + waiting);
    if (waiting > 0) ++queued_;
    const Clock::duration busy = at - windowStart_ - idle_;
    const double rate = static_cast<double>(count_) / std::chrono::duration<double>(busy).count();
    // A window ends early, after half a quick one, where its calls are already far slower than
    // the held width's: a quarter less for a width tried (one far too wide takes seconds a
    // call), half over half a second for the held width (a server crowded meanwhile).
    const bool slow = heldRate_ && count_ * 2 >= kQuickWindow &&
                      (trying_ != 0 ? busy >= kQuickWindowTime && rate * kShift < *heldRate_
                                    : busy >= kWindowTime && rate * 2 < *heldRate_);
    const std::size_t least = quick_ ? std::max(kQuickWindow, width()) : std::max(kWindow, 2 * width());
    if (!slow && (count_ < least || busy < (quick_ ? kQuickWindowTime : kWindowTime))) return;
    const std::size_t before = index_;
    endWindow(rate, full_ * 4 >= count_ * 3, queued_ * 2 > count_);
    startWindow(at);
    if (index_ != before) settle(at);
}

void WidthFinder::idle(Clock::duration duration) {
    if (skip_ == 0) idle_ += duration;
}

void WidthFinder::disturbed() {
    if (trying_ != 0) back();  // tried again once the lane is alone
    heldRate_.reset();
    shifted_ = 0;
    settle();
    count_ = full_ = queued_ = callers_ = 0;
}

void WidthFinder::endWindow(double rate, bool full, bool queued) {
    if (trying_ != 0) return endTry(rate, full);
    if (!full) {
        heldRate_.reset();  // the callers set the pace: what was measured before no longer holds
        shifted_ = 0;
        return;
    }
    if (!quick_ && heldRate_ && (rate > *heldRate_ * kShift || rate * kShift < *heldRate_)) {
        if (++shifted_ < kShifted) return;
        // Down, it halves the width at once: a server crowded by another load may be as slow
        // at a few widths below it.
        const bool fell = rate < *heldRate_;
        heldRate_ = rate;
        return fell ? search(-1, 2) : search(1);
    }
    shifted_ = 0;
    firstRate_ = !measured_;
    measured_ = true;
    heldRate_ = heldRate_ ? (*heldRate_ + rate) / 2 : rate;
    if (quick_) {
        tryStep(nextTry_, stride_);
        endQuick();
    } else if (short_ && queued) {
        search(1);
    } else if (++windows_ >= kHolds) {
        tryStep(nextTry_);
    }
}

// A tried width is moved to when it completed enough more; then the next step the same way is
// tried at once. A quick search given up on a step of two tries the one step; one that did not
// move at its first step tries the other way, unless callers were too few to fill the width
// tried up.
void WidthFinder::endTry(double rate, bool full) {
    const int direction = trying_;
    const std::size_t steps = stepsTried();
    // The width a leap passed over, tried last, is kept unless it completes clearly less: of two
    // widths that serve alike the narrower holds fewer attachments and answers sooner.
    const bool narrowing = narrowing_;
    narrowing_ = false;
    if (full && heldRate_ && rate >= *heldRate_ * (narrowing ? 1 / kGain : kGain)) {
        // A step that gained a quarter makes the next one two: a server that grows that fast
        // with the width is far from its best. Not the lane's first step, which is weighed
        // against its first calls: they may still pay for what the service and the server do at
        // first, and a leap it made look good could land far too wide. A held width's try that
        // gained a quarter starts a quick search: the server was crowded when the width was
        // found, and no longer is.
        const bool strong = !firstRate_ && rate >= *heldRate_ * kLeap;
        firstRate_ = false;
        if (strong && !quick_) {
            quick_ = true;
            moved_ = turned_ = false;
        }
        held_ = index_;
        heldRate_ = rate;
        trying_ = 0;
        windows_ = 0;
        moved_ = true;
        leapt_ = direction > 0 && steps > 1;
        if (direction > 0) short_ = false;
        nextTry_ = direction;
        if (narrowing) {
            quick_ = false;
            return;
        }
        stride_ = strong ? 2 : 1;
        tryStep(direction, stride_);  // on in the same direction, when the ladder goes on
        endQuick();
        return;
    }
    back();
    nextTry_ = -direction;
    if (direction > 0) short_ = !full;
    if (!quick_ || narrowing) {
        quick_ = false;
        return;
    }
    if (steps > 1) {
        stride_ = 1;
        nextTry_ = direction;
        tryStep(direction);
    } else if (full && !moved_ && !turned_) {
        turned_ = true;
        tryStep(-direction);
    }
    endQuick();
}

// After a step of the quick search that set no try: it ends, once the width a leap up to the
// held one passed over has been tried.
void WidthFinder::endQuick() {
    if (trying_ != 0) return;
    if (quick_ && leapt_) {
        leapt_ = false;
        tryStep(-1);
        narrowing_ = trying_ != 0;
        if (narrowing_) return;
    }
    quick_ = false;
}

void WidthFinder::search(int direction, std::size_t steps) {
    quick_ = true;
    moved_ = turned_ = leapt_ = false;
    stride_ = steps;
    windows_ = 0;
    shifted_ = 0;
    nextTry_ = direction;
    tryStep(direction, steps);
    endQuick();
}

// A leap up goes no further than the first width that holds all the callers of the last window:
// past it the width tried could not be filled, and would say nothing.
void WidthFinder::tryStep(int direction, std::size_t steps) {
    while (direction > 0 && steps > 1 && held_ + steps - 1 < kLadder.size() && kLadder[held_ + steps - 1] >= callers_)
        --steps;
    const auto last = static_cast<std::ptrdiff_t>(kLadder.size()) - 1;
    const auto next = std::clamp<std::ptrdiff_t>(
        static_cast<std::ptrdiff_t>(held_) + direction * static_cast<std::ptrdiff_t>(steps), 0, last);
    if (next == static_cast<std::ptrdiff_t>(held_)) {
        nextTry_ = -direction;
        return;
    }
    index_ = static_cast<std::size_t>(next);
    trying_ = direction;
}

void WidthFinder::back() {
    index_ = held_;
    trying_ = 0;
    narrowing_ = false;
    windows_ = 0;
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
