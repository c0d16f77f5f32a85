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
constexpr std::size_t kNeighbourCalls = 4;         // calls a neighbour completes in a window for its change to count
constexpr std::chrono::seconds kLongestWindow{2};  // past it a window ends with what the neighbours completed
constexpr std::chrono::seconds kClaimIdle{5};      // a claimant that completed nothing for so long loses its claim
constexpr double kLeastShare = 0.05;               // of a lane's best, in weighing its neighbours' gains
constexpr std::size_t kKeptCalls = 4096;           // the neighbours' calls kept at most per lane
constexpr std::chrono::seconds kKeptTime{10};      // and for how long

// Lanes whose found widths are kept while idle; past them an idle lane is forgotten.
constexpr std::size_t kKeptLanes = 256;

}  // namespace

std::size_t Neighbours::join() {
    calls_.emplace_back();
    last_.emplace_back();
    shares_.push_back(1);
    return calls_.size() - 1;
}

void Neighbours::completed(std::size_t lane, Clock::time_point at, Clock::duration held) {
    std::deque<Call>& calls = calls_[lane];
    calls.push_back({at - held, held});
    while (calls.size() > kKeptCalls || (calls.front().start + calls.front().held < at - kKeptTime)) calls.pop_front();
    last_[lane] = at;
}

Neighbours::Tallies Neighbours::since(Clock::time_point from) const {
    Tallies tallies(calls_.size());
    for (std::size_t k = 0; k < calls_.size(); ++k) {
        tallies[k].busy = last_[k] >= from;
        for (auto call = calls_[k].rbegin(); call != calls_[k].rend(); ++call) {
            if (call->start + call->held < from) break;  // kept in the order they completed
            if (call->start < from) continue;
            ++tallies[k].count;
            tallies[k].held += call->held;
        }
    }
    return tallies;
}

bool Neighbours::claim(std::size_t lane, Clock::time_point at) {
    if (claimant_ == lane) return true;
    if (claimant_ && at - last_[*claimant_] < kClaimIdle) return false;
    claimant_ = lane;
    ++claims_;
    return true;
}

void Neighbours::release(std::size_t lane) {
    if (claimant_ != lane) return;
    claimant_.reset();
    ++claims_;
}

namespace {

// Whether each lane but `self` that completed calls in `done` completed enough to tell a change.
bool heard(const Neighbours::Tallies& done, std::size_t self) {
    for (std::size_t k = 0; k < done.size(); ++k)
        if (k != self && done[k].busy && done[k].count < kNeighbourCalls) return false;
    return true;
}

double seconds(Neighbours::Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

WidthFinder::WidthFinder(std::size_t start, Neighbours* neighbours) : neighbours_(neighbours) {
    while (index_ + 1 < kLadder.size() && kLadder[index_ + 1] <= start) ++index_;
    held_ = index_;
    windows_ = kHolds - 1;  // the first full window leads to a try
    if (neighbours_) lane_ = neighbours_->join();
}

std::size_t WidthFinder::width() const { return kLadder[index_]; }

void WidthFinder::startWindow(Clock::time_point at) {
    windowStart_ = at;
    idle_ = {};
    count_ = full_ = 0;
    if (neighbours_) windowClaims_ = neighbours_->claims();
}

void WidthFinder::completed(Clock::time_point at, std::size_t passing, Clock::duration held) {
    if (neighbours_) neighbours_->completed(lane_, at, held);
    if (skip_ > 0) {
        if (--skip_ == 0) startWindow(at);
        return;
    }
    ++count_;
    if (passing >= width()) ++full_;
    const Clock::duration busy = at - windowStart_ - idle_;
    if (count_ < std::max(kWindow, 2 * width()) || busy < kWindowTime || !neighboursHeard(busy)) return;
    const double rate = static_cast<double>(count_) / seconds(busy);
    const bool full = full_ * 4 >= count_ * 3;
    const std::size_t before = index_;
    if (neighbours_) measured_ = neighbours_->since(windowStart_);
    endWindow(rate, full, at);
    startWindow(at);
    if (index_ != before) skip_ = width();
}

bool WidthFinder::neighboursHeard(Clock::duration busy) const {
    if (!neighbours_ || (!referencing_ && trying_ == 0) || busy >= kLongestWindow) return true;
    const Neighbours::Tallies done = neighbours_->since(windowStart_);
    if (referencing_) return heard(done, lane_);
    for (std::size_t k = 0; k < done.size(); ++k)
        if (k != lane_ && k < reference_.size() && reference_[k].count >= kNeighbourCalls &&
            done[k].count < kNeighbourCalls)
            return false;
    return true;
}

void WidthFinder::idle(Clock::duration duration) {
    if (skip_ == 0) idle_ += duration;
}

void WidthFinder::endWindow(double rate, bool full, Clock::time_point at) {
    if (trying_ != 0) {
        judgeTry(rate, full);
        return;
    }
    if (!full) {
        heldRate_.reset();  // the callers set the pace: what was measured before no longer holds
        giveUpClaim();
        return;
    }
    hold(rate, at);
}

void WidthFinder::hold(double rate, Clock::time_point at) {
    heldRate_ = heldRate_ ? (*heldRate_ + rate) / 2 : rate;
    bestRate_ = std::max(bestRate_, *heldRate_);
    if (neighbours_) neighbours_->share(lane_, *heldRate_ / bestRate_);
    if (referencing_) {
        referencing_ = false;
        reference_ = measured_;
        tryStep(nextTry_);
        if (trying_ == 0) giveUpClaim();
        return;
    }
    if (++windows_ < kHolds) return;
    if (!neighbours_) {
        tryStep(nextTry_);
        return;
    }
    // The window that ended is the reference when no lane tried a width in it and each
    // neighbour that completed calls in it completed enough; otherwise one more is measured.
    const bool clean = neighbours_->claims() == windowClaims_ && heard(measured_, lane_);
    if (!neighbours_->claim(lane_, at)) return;  // another lane is trying one: this one holds on
    if (!clean) {
        referencing_ = true;
        return;
    }
    reference_ = measured_;
    tryStep(nextTry_);
    if (trying_ == 0) giveUpClaim();
}

double WidthFinder::neighboursGain() const {
    if (!neighbours_) return 0;
    double gain = 0;
    const double mine = std::max(neighbours_->share(lane_), kLeastShare);
    for (std::size_t k = 0; k < measured_.size(); ++k) {
        if (k == lane_ || k >= reference_.size()) continue;
        const Neighbours::Tally& before = reference_[k];
        const Neighbours::Tally& after = measured_[k];
        if (before.count < kNeighbourCalls || before.held <= Clock::duration::zero()) continue;
        const double weight = mine / std::max(neighbours_->share(k), kLeastShare);
        if (after.count == 0) {
            gain -= weight;  // none of its calls ended within the try
            continue;
        }
        if (after.held <= Clock::duration::zero()) continue;
        gain += weight * ((seconds(before.held) / static_cast<double>(before.count)) /
                              (seconds(after.held) / static_cast<double>(after.count)) -
                          1);
    }
    return gain;
}

void WidthFinder::judgeTry(double rate, bool full) {
    const int direction = trying_;
    // A try whose claim went to another lane (this one stood idle) was not measured alone.
    const bool alone = !neighbours_ || neighbours_->holds(lane_);
    if (full && alone && heldRate_ && rate / *heldRate_ - 1 + neighboursGain() >= kGain - 1) {
        held_ = index_;
        heldRate_ = rate;
        trying_ = 0;
        windows_ = 0;
        reference_ = measured_;
        tryStep(direction);  // on in the same direction, when the ladder goes on
        if (trying_ == 0) {
            nextTry_ = -direction;
            giveUpClaim();
        }
        return;
    }
    index_ = held_;
    trying_ = 0;
    windows_ = 0;
    nextTry_ = -direction;
    giveUpClaim();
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

void WidthFinder::giveUpClaim() {
    referencing_ = false;
    if (neighbours_) neighbours_->release(lane_);
}

// A caller's place in a lane's queue, on its own stack while it waits.
struct Waiter {
    bool admitted = false;
    Gate::Clock::time_point since{};  // when it was let through
};

struct Gate::Lane {
    std::string name;  // in lanes_
    std::string key;
    std::size_t passing = 0;
    std::list<Waiter*> queue;  // in arrival order
    std::condition_variable turn;
    std::shared_ptr<Neighbours> neighbours;    // the key's, when the width is found
    std::optional<WidthFinder> finder;         // when the width is found
    std::optional<Clock::time_point> emptied;  // when a found width's lane was left with no caller
};

Gate::Gate(GateOptions options, std::function<Clock::time_point()> clock)
    : options_(options), clock_(std::move(clock)) {}

Gate::Pass::Pass(Pass&& other) noexcept : gate_(other.gate_), lane_(std::move(other.lane_)), since_(other.since_) {}

Gate::Pass& Gate::Pass::operator=(Pass&& other) noexcept {
    if (this != &other) {
        release();
        gate_ = other.gate_;
        lane_ = std::move(other.lane_);
        since_ = other.since_;
    }
    return *this;
}

Gate::Pass::~Pass() { release(); }

void Gate::Pass::release() {
    if (!lane_) return;
    gate_->leave(lane_, since_);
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
        if (lane.finder) lane.queue.front()->since = clock_();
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
    if (!slot) slot = makeLane(key, kind, start);
    std::shared_ptr<Lane> lane = slot;
    const std::size_t width = widthOf(*lane);
    if ((width == 0 || lane->passing < width) && lane->queue.empty()) {
        if (lane->finder && lane->passing == 0 && lane->emptied) lane->finder->idle(clock_() - *lane->emptied);
        lane->emptied.reset();
        ++lane->passing;
        const Clock::time_point since = lane->finder ? clock_() : Clock::time_point{};
        return Pass(this, std::move(lane), since);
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
    return Pass(this, std::move(lane), me.since);
}

std::shared_ptr<Gate::Lane> Gate::makeLane(const std::string& key, const std::string& kind, std::size_t start) {
    auto lane = std::make_shared<Lane>();
    lane->name = laneName(key, kind);
    lane->key = key;
    if (options_.width) return lane;
    std::erase_if(neighbours_, [](const auto& entry) { return entry.second.expired(); });
    std::weak_ptr<Neighbours>& shared = neighbours_[key];
    lane->neighbours = shared.lock();
    if (!lane->neighbours) {
        lane->neighbours = std::make_shared<Neighbours>();
        shared = lane->neighbours;
    }
    lane->finder.emplace(std::max<std::size_t>(start, 1), lane->neighbours.get());
    return lane;
}

void Gate::forget(const std::shared_ptr<Lane>& lane) {
    if (lane->passing != 0 || !lane->queue.empty()) return;
    if (lane->finder && lanes_.size() <= kKeptLanes) return;
    if (const auto it = lanes_.find(lane->name); it != lanes_.end() && it->second == lane) lanes_.erase(it);
}

void Gate::leave(const std::shared_ptr<Lane>& lane, Clock::time_point since) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (lane->finder) {
        const Clock::time_point now = clock_();
        lane->finder->completed(now, lane->passing, now - since);
    }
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
