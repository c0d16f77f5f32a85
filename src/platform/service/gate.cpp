#include "platform/service/gate.h"

namespace service {

// Callers take numbered tickets; those below `admitted` hold a pass (or held one), so the
// turns go in the order the tickets were taken.
struct Gate::Lane {
    std::string key;
    std::size_t passing = 0;
    std::uint64_t issued = 0;
    std::uint64_t admitted = 0;
    std::condition_variable turn;
};

Gate::Gate(GateOptions options) : options_(options) {}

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

void Gate::admit(Lane& lane) {
    bool admitted = false;
    while ((options_.width == 0 || lane.passing < options_.width) && lane.admitted < lane.issued) {
        ++lane.admitted;
        ++lane.passing;
        admitted = true;
    }
    if (admitted) lane.turn.notify_all();
}

std::optional<Gate::Pass> Gate::enter(const std::string& key) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (options_.width == 0) return Pass(this, nullptr);
    std::shared_ptr<Lane>& slot = lanes_[key];
    if (!slot) {
        slot = std::make_shared<Lane>();
        slot->key = key;
    }
    std::shared_ptr<Lane> lane = slot;
    const bool free = lane->passing < options_.width && lane->admitted == lane->issued;
    if (!free && lane->issued - lane->admitted >= options_.waiters) return std::nullopt;
    const std::uint64_t ticket = lane->issued++;
    admit(*lane);
    lane->turn.wait(lock, [&] { return ticket < lane->admitted; });
    return Pass(this, std::move(lane));
}

void Gate::leave(const std::shared_ptr<Lane>& lane) {
    std::lock_guard<std::mutex> lock(mutex_);
    --lane->passing;
    admit(*lane);
    if (lane->passing != 0 || lane->admitted != lane->issued) return;
    if (const auto it = lanes_.find(lane->key); it != lanes_.end() && it->second == lane) lanes_.erase(it);
}

void Gate::setOptions(const GateOptions& options) {
    std::lock_guard<std::mutex> lock(mutex_);
    options_ = options;
    for (auto& [key, lane] : lanes_) admit(*lane);
}

GateOptions Gate::options() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return options_;
}

Gate::Counts Gate::counts(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = lanes_.find(key);
    if (it == lanes_.end()) return {};
    return {it->second->passing, static_cast<std::size_t>(it->second->issued - it->second->admitted)};
}

}  // namespace service
