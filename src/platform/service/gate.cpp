#include "platform/service/gate.h"

#include <algorithm>
#include <array>
#include <vector>

namespace service {

namespace {

constexpr std::array<std::size_t, 10> kLadder = {1, 2, 3, 4, 6, 8, 12, 16, 24, 32};
constexpr std::size_t kWindow = 16;                    // completions a window holds at least
constexpr std::chrono::milliseconds kWindowTime{500};  // and the time it lasts at least
constexpr std::size_t kHolds = 4;                      // full windows a width is held before the next try
constexpr double kGain = 1.04;                         // what a tried width must complete more to be moved to

// Lanes whose found widths are kept while idle; past them an idle lane is forgotten.
constexpr std::size_t kKeptLanes = 256;

}  // namespace

WidthFinder::WidthFinder(std::size_t start) {
    while (index_ + 1 < kLadder.size() && kLadder[index_ + 1] <= start) ++index_;
    held_ = index_;
    windows_ = kHolds - 1;  // the first full window leads to a try
}

std::size_t WidthFinder::width() const { return kLadder[index_]; }

void WidthFinder::completed(Clock::time_point at, std::size_t passing) {
    if (skip_ > 0) {
        if (--skip_ == 0) {
            windowStart_ = at;
            idle_ = {};
            count_ = full_ = 0;
        }
        return;
    }
    ++count_;
    // From a width of 4 a place empty now and then still fills it: as many callers as places
    // step out between their calls (their replies, their next requests), and that must not
    // keep the width from ever reaching their number.
    if (passing + (width() >= 4 ? 1 : 0) >= width()) ++full_;
    const Clock::duration busy = at - windowStart_ - idle_;
    if (count_ < std::max(kWindow, 2 * width()) || busy < kWindowTime) return;
    const double rate = static_cast<double>(count_) / std::chrono::duration<double>(busy).count();
    const bool full = full_ * 4 >= count_ * 3;
    const std::size_t before = index_;
    endWindow(rate, full);
    count_ = full_ = 0;
    windowStart_ = at;
    idle_ = {};
    if (index_ != before) skip_ = width();
}

void WidthFinder::idle(Clock::duration duration) {
    if (skip_ == 0) idle_ += duration;
}

void WidthFinder::disturbed() {
    endWindow(0, false);  // as a window the width did not fill
    skip_ = width();
    count_ = full_ = 0;
}

void WidthFinder::endWindow(double rate, bool full) {
    if (trying_ == 0) {
        if (!full) {
            heldRate_.reset();  // the callers set the pace: what was measured before no longer holds
            return;
        }
        heldRate_ = heldRate_ ? (*heldRate_ + rate) / 2 : rate;
        if (++windows_ >= kHolds) tryStep(nextTry_);
        return;
    }
    const int direction = trying_;
    if (full && heldRate_ && rate >= *heldRate_ * kGain) {
        held_ = index_;
        heldRate_ = rate;
        trying_ = 0;
        windows_ = 0;
        tryStep(direction);  // on in the same direction, when the ladder goes on
        if (trying_ == 0) nextTry_ = -direction;
        return;
    }
    index_ = held_;
    trying_ = 0;
    windows_ = 0;
    nextTry_ = -direction;
}

void WidthFinder::tryStep(int direction) {
    const auto next = static_cast<std::ptrdiff_t>(held_) + direction;
    if (next < 0 || next >= static_cast<std::ptrdiff_t>(kLadder.size())) {
        nextTry_ = -direction;
        return;
    }
    index_ = static_cast<std::size_t>(next);
    trying_ = direction;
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

std::optional<Gate::Pass> Gate::enter(const std::string& key, const std::string& kind, std::size_t start) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (options_.width == std::size_t{0}) return Pass(this, nullptr);
    const Clock::time_point giveUp = Clock::now() + options_.maxWait;
    std::shared_ptr<Lane>& slot = lanes_[laneName(key, kind)];
    if (!slot) {
        slot = std::make_shared<Lane>();
        slot->name = laneName(key, kind);
        slot->key = key;
        if (!options_.width) slot->finder.emplace(std::max<std::size_t>(start, 1));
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
        lane->finder->completed(clock_(), lane->passing);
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
