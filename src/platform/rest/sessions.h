// Client sessions of the REST dispatcher. Each session holds one instance of every server
// class it has called, made on first use. A session expires after `timeout` without a call; at
// most `limit` sessions are kept, and opening one more drops the one idle for longest.
//
// Identifiers read "<counter>.<process token>.<check>", where the check is a keyed MAC of the
// rest under a key drawn at start-up: the store tells an identifier it issued itself (and that
// expired or was dropped since) from any other without keeping the ones it dropped, and no
// client can make up one that passes. Sessions are kept in the order of their last use, so
// expired ones are dropped from the front, a few at each call, without looking at the others.
//
// Thread-safe; instances are handed out as shared pointers and outlive their session while in use.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace rest {

class SessionStore {
public:
    using Clock = std::chrono::steady_clock;

    explicit SessionStore(std::chrono::milliseconds timeout, std::size_t limit = 100000);

    enum class Lookup { Found, Opened, Expired };
    struct Use {
        Lookup lookup;
        std::string id;  // empty when Expired
    };

    // Resolves the identifier a request named (empty: none) and marks the session used.
    Use use(const std::string& requestedId);
    // The session's instance for `className`, made by `create` the first time; nullptr when the
    // session is gone.
    std::shared_ptr<void> instance(const std::string& id, const std::string& className,
                                   const std::function<std::shared_ptr<void>()>& create);
    // Marks the session used again (at the end of a call).
    void touch(const std::string& id);
    std::chrono::milliseconds remaining(const std::string& id);

    std::size_t size();

private:
    struct Session {
        std::string id;
        Clock::time_point lastUse;
        std::map<std::string, std::shared_ptr<void>> instances;
    };
    using Order = std::list<Session>;  // least recently used first

    std::string check(std::uint64_t counter) const;
    bool issuedHere(const std::string& id) const;
    // With mutex_ held: moves the session to the back as used `now`.
    void markUsed(Order::iterator session, Clock::time_point now);
    // With mutex_ held; the instances of dropped sessions go to `released`, to be freed unlocked.
    void drop(Order::iterator session, std::vector<std::shared_ptr<void>>& released);
    void purge(Clock::time_point now, std::vector<std::shared_ptr<void>>& released);
    bool expired(const Session& session, Clock::time_point now) const;

    const std::chrono::milliseconds timeout_;
    const std::size_t limit_;
    std::array<unsigned char, 32> key_{};
    std::string token_;

    std::mutex mutex_;
    Order order_;
    std::unordered_map<std::string, Order::iterator> byId_;
    std::uint64_t next_ = 1;
};

}  // namespace rest
