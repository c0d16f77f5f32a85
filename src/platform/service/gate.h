// Turns for calls that must not crowd one resource: per key, at most `width` callers hold a
// pass at a time and the others wait for theirs in the order they came; at most `waiters` wait
// per key, and one more is turned away at once rather than queued. A width of 0 opens the gate:
// every caller passes at once.
//
//   service::Gate gate({.width = 2, .waiters = 32});
//   std::optional<service::Gate::Pass> pass = gate.enter("/data/EMPRESA.fdb");
//   if (!pass) return refuse();   // the queue is full
//   ...                           // the pass goes back with its destructor
//
// Thread-safe. A key holds memory only while a caller holds or waits for its pass.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace service {

struct GateOptions {
    std::size_t width = 2;     // passes held at once per key; 0: no limit
    std::size_t waiters = 32;  // callers waiting at most per key
};

class Gate {
    struct Lane;

public:
    explicit Gate(GateOptions options = {});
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

    // Waits for the key's turn; nullopt at once when `waiters` wait for it already.
    std::optional<Pass> enter(const std::string& key);

    // Applies to the callers that come from now on; a wider gate lets waiters through at once.
    void setOptions(const GateOptions& options);
    GateOptions options() const;

    struct Counts {
        std::size_t passing = 0;  // holding a pass
        std::size_t waiting = 0;
    };
    Counts counts(const std::string& key) const;

private:
    void leave(const std::shared_ptr<Lane>& lane);
    void admit(Lane& lane);  // under mutex_

    mutable std::mutex mutex_;
    GateOptions options_;
    std::map<std::string, std::shared_ptr<Lane>> lanes_;
};

}  // namespace service
