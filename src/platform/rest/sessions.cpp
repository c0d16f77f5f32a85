#include "platform/rest/sessions.h"

#include <vector>

namespace rest {

SessionStore::SessionStore(std::chrono::milliseconds timeout)
    : timeout_(timeout), random_(std::random_device{}()), lastPurge_(Clock::now()) {
    token_ = std::to_string(100000000 + random_() % 900000000);
}

bool SessionStore::issuedHere(const std::string& id) const {
    // "<counter>.<token>.<random>"
    std::size_t a = id.find('.');
    if (a == std::string::npos || a == 0 || a > 19) return false;
    std::size_t b = id.find('.', a + 1);
    if (b == std::string::npos || id.compare(a + 1, b - a - 1, token_) != 0) return false;
    std::uint64_t counter = 0;
    for (std::size_t i = 0; i < a; ++i) {
        if (id[i] < '0' || id[i] > '9') return false;
        counter = counter * 10 + static_cast<std::uint64_t>(id[i] - '0');
    }
    return counter < next_;
}

void SessionStore::purge(Clock::time_point now, std::vector<std::shared_ptr<void>>& released) {
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (now - it->second.lastUse <= timeout_) {
            ++it;
            continue;
        }
        for (auto& entry : it->second.instances) released.push_back(std::move(entry.second));
        it = sessions_.erase(it);
    }
    lastPurge_ = now;
}

SessionStore::Use SessionStore::use(const std::string& requestedId) {
    std::vector<std::shared_ptr<void>> released;  // freed outside the lock
    std::lock_guard<std::mutex> lock(mutex_);
    const Clock::time_point now = Clock::now();
    if (now - lastPurge_ > std::min<Clock::duration>(timeout_, std::chrono::seconds(1))) purge(now, released);
    if (!requestedId.empty()) {
        auto it = sessions_.find(requestedId);
        if (it != sessions_.end()) {
            if (now - it->second.lastUse <= timeout_) {
                it->second.lastUse = now;
                return {Lookup::Found, requestedId};
            }
            for (auto& entry : it->second.instances) released.push_back(std::move(entry.second));
            sessions_.erase(it);
            return {Lookup::Expired, {}};
        }
        if (issuedHere(requestedId)) return {Lookup::Expired, {}};
    }
    std::string id = std::to_string(next_++) + "." + token_ + "." + std::to_string(random_() % 1000000000);
    sessions_[id].lastUse = now;
    return {Lookup::Opened, id};
}

std::shared_ptr<void> SessionStore::instance(const std::string& id, const std::string& className,
                                             const std::function<std::shared_ptr<void>()>& create) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return nullptr;
    auto& slot = it->second.instances[className];
    if (!slot) slot = create();
    return slot;
}

void SessionStore::touch(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sessions_.find(id);
    if (it != sessions_.end()) it->second.lastUse = Clock::now();
}

std::chrono::milliseconds SessionStore::remaining(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return std::chrono::milliseconds(0);
    auto left = timeout_ - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - it->second.lastUse);
    return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

std::size_t SessionStore::size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sessions_.size();
}

}  // namespace rest
