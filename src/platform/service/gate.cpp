#include "platform/service/gate.h"

#include <algorithm>
#include <array>

namespace service {

namespace {

constexpr std::array<std::size_t, 10> kLadder = {1, 2, 3, 4, 6, 8, 12, 16, 24, 32};
constexpr std::size_t kWindow = 16;                    // completions a window holds at least
constexpr std::chrono::milliseconds kWindowTime{500};  // and the time it lasts at least
constexpr std::size_t kHolds = 4;                      // full windows a width is held before the next try
constexpr double kGain = 1.07;                         // what a tried width must complete more to be moved to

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
    if (passing >= width()) ++full_;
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
};

Gate::Gate(GateOptions options, std::function<Clock::time_point()> clock)
    : options_(options), clock_(std::move(clock)) {}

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

void Gate::admit(Lane& lane) {
    const std::size_t width = widthOf(lane);
    bool admitted = false;
    while ((width == 0 || lane.passing < width) && !lane.queue.empty()) {
        lane.queue.front()->admitted = true;
        lane.queue.pop_front();
        ++lane.passing;
        if (--waiting_[lane.key] == 0) waiting_.erase(lane.key);
        admitted = true;
    }
    if (admitted) lane.turn.notify_all();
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
    const std::size_t width = widthOf(*lane);
    if ((width == 0 || lane->passing < width) && lane->queue.empty()) {
        if (lane->finder && lane->passing == 0 && lane->emptied) lane->finder->idle(clock_() - *lane->emptied);
        lane->emptied.reset();
        ++lane->passing;
        return Pass(this, std::move(lane));
    }
    if (waiting_[key] >= options_.waiters) {
        if (waiting_[key] == 0) waiting_.erase(key);
        forget(lane);
        return std::nullopt;
    }
    Waiter me;
    const auto place = lane->queue.insert(lane->queue.end(), &me);
    ++waiting_[key];
    if (!lane->turn.wait_until(lock, giveUp, [&] { return me.admitted; })) {
        lane->queue.erase(place);
        if (--waiting_[key] == 0) waiting_.erase(key);
        admit(*lane);  // one that came after may fit where this one stood
        forget(lane);
        return std::nullopt;
    }
    return Pass(this, std::move(lane));
}

void Gate::forget(const std::shared_ptr<Lane>& lane) {
    if (lane->passing != 0 || !lane->queue.empty()) return;
    if (lane->finder && lanes_.size() <= kKeptLanes) return;
    if (const auto it = lanes_.find(lane->name); it != lanes_.end() && it->second == lane) lanes_.erase(it);
}

void Gate::leave(const std::shared_ptr<Lane>& lane) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (lane->finder) lane->finder->completed(clock_(), lane->passing);
    --lane->passing;
    admit(*lane);
    if (lane->finder && lane->passing == 0 && lane->queue.empty()) lane->emptied = clock_();
    forget(lane);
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
        admit(*lane);
        forget(lane);
    }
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
