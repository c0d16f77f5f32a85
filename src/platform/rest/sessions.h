// Client sessions of the REST dispatcher. Each session holds one instance of every server
// class it has called, made on first use. A session expires after `timeout` without a call.
// The store recognises the identifiers it issued itself, so that one which expired (or was
// purged) is told apart from an identifier it never issued, without keeping expired ones.
// Thread-safe; instances are handed out as shared pointers and outlive a purge while in use.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace rest {

class SessionStore {
public:
    using Clock = std::chrono::steady_clock;

    explicit SessionStore(std::chrono::milliseconds timeout);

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
        Clock::time_point lastUse;
        std::map<std::string, std::shared_ptr<void>> instances;
    };

    bool issuedHere(const std::string& id) const;
    // With mutex_ held; the instances of purged sessions are moved to `released`, to be freed unlocked.
    void purge(Clock::time_point now, std::vector<std::shared_ptr<void>>& released);

    std::chrono::milliseconds timeout_;
    std::mutex mutex_;
    std::map<std::string, Session> sessions_;
    std::uint64_t next_ = 1;
    std::string token_;
    std::mt19937_64 random_;
    Clock::time_point lastPurge_;
};

}  // namespace rest
