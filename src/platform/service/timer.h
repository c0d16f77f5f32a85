// A periodic timer: while enabled, it calls its handler on a thread of its own every interval,
// the first time one interval after it was enabled. Calls never overlap; a call that takes
// longer than the interval delays the next. Disabling waits for a running call to end.
//
//   service::Timer timer(std::chrono::minutes(2), [&] { job(); });   // created disabled
//   timer.setEnabled(true);
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace service {

class Timer {
public:
    Timer(std::chrono::milliseconds interval, std::function<void()> handler);
    ~Timer();  // disables
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Not to be called from the handler itself.
    void setEnabled(bool enabled);
    bool enabled() const;

private:
    void run(unsigned generation);

    const std::chrono::milliseconds interval_;
    const std::function<void()> handler_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool enabled_ = false;
    unsigned generation_ = 0;
    std::thread thread_;
};

}  // namespace service
