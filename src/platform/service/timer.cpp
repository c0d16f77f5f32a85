#include "platform/service/timer.h"

namespace service {

Timer::Timer(std::chrono::milliseconds interval, std::function<void()> handler)
    : interval_(interval), handler_(std::move(handler)) {}

Timer::~Timer() { setEnabled(false); }

void Timer::setEnabled(bool enabled) {
    std::thread stopped;
    {
        std::lock_guard lock(mutex_);
        if (enabled == enabled_) return;
        enabled_ = enabled;
        ++generation_;
        stopped = std::move(thread_);
        if (enabled) thread_ = std::thread([this, generation = generation_] { run(generation); });
    }
    wake_.notify_all();
    if (stopped.joinable()) stopped.join();
}

bool Timer::enabled() const {
    std::lock_guard lock(mutex_);
    return enabled_;
}

// Each enabling starts a thread of its own generation; a thread whose generation has passed
// ends, so a quick disable and enable never leaves two threads calling the handler.
void Timer::run(unsigned generation) {
    std::unique_lock lock(mutex_);
    auto stale = [&] { return generation != generation_; };
    while (!stale()) {
        if (wake_.wait_for(lock, interval_, stale)) break;
        lock.unlock();
        handler_();
        lock.lock();
    }
}

}  // namespace service
