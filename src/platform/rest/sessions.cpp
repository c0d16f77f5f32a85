/*
 * Keeps client sessions in a list ordered by last use, with a map from identifier to list node;
 * both are read and changed only under one mutex. A call first passes through use(), which settles
 * the identifier, then instance() fetches or makes objects under it, and touch() restarts its idle
 * time. Because the list stays sorted by last use, expiry and eviction both work from its front.
 * The key and token are set once in the constructor, and identifiers are checked against them
 * alone.
 */
#include "platform/rest/sessions.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace rest {

// A limit of 0 becomes 1, since use() drops from the front while the size is at or above the limit
// and would otherwise reach into an empty list.
SessionStore::SessionStore(std::chrono::milliseconds timeout, std::size_t limit)
    : timeout_(timeout), limit_(limit == 0 ? 1 : limit) {
    std::array<unsigned char, 4> token{};
    if (RAND_bytes(key_.data(), static_cast<int>(key_.size())) != 1 ||
        RAND_bytes(token.data(), static_cast<int>(token.size())) != 1)
        throw std::runtime_error("no random bytes for the session key");
    std::uint32_t t = 0;
    for (unsigned char b : token) t = t << 8 | b;
    // Yields nine digits, from 100000000 to 999999999, so the token holds no dot that could upset
    // the splitting in issuedHere().
    token_ = std::to_string(100000000 + t % 900000000);
}

// The first 64 bits of HMAC-SHA256("<counter>.<token>"), in decimal.
std::string SessionStore::check(std::uint64_t counter) const {
    const std::string text = std::to_string(counter) + "." + token_;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
              reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &length))
        throw std::runtime_error("the session check cannot be computed");
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = value << 8 | mac[i];
    return std::to_string(value);
}

bool SessionStore::issuedHere(const std::string& id) const {
    std::size_t a = id.find('.');
    // At most 19 digits are accepted, so the sum below cannot overflow: nineteen nines still fit
    // in 64 bits.
    if (a == std::string::npos || a == 0 || a > 19) return false;
    std::size_t b = id.find('.', a + 1);
    if (b == std::string::npos || id.compare(a + 1, b - a - 1, token_) != 0) return false;
    std::uint64_t counter = 0;
    for (std::size_t i = 0; i < a; ++i) {
        if (id[i] < '0' || id[i] > '9') return false;
        counter = counter * 10 + static_cast<std::uint64_t>(id[i] - '0');
    }
    const std::string expected = check(counter);
    const std::string given = id.substr(b + 1);
    // Sizes are compared first because CRYPTO_memcmp reads the given length from both buffers; its
    // time does not depend on where they differ.
    return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

void SessionStore::markUsed(Order::iterator session, Clock::time_point now) {
    session->lastUse = now;
    // Splicing relinks the node without copying it, so the iterator held in byId_ stays valid.
    order_.splice(order_.end(), order_, session);
}

void SessionStore::drop(Order::iterator session, std::vector<std::shared_ptr<void>>& released) {
    for (auto& entry : session->instances) released.push_back(std::move(entry.second));
    // The map entry goes first, since the identifier used to find it lives in the list node.
    byId_.erase(session->id);
    order_.erase(session);
}

bool SessionStore::expired(const Session& session, Clock::time_point now) const {
    return now - session.lastUse > timeout_;
}

// A few at a time, so that no call pays for many sessions that expired at once; calls open at
// most one session each, so the few keep up with them.
void SessionStore::purge(Clock::time_point now, std::vector<std::shared_ptr<void>>& released) {
    for (int i = 0; i < 16 && !order_.empty() && expired(order_.front(), now); ++i) drop(order_.begin(), released);
}

SessionStore::Use SessionStore::use(const std::string& requestedId) {
    std::vector<std::shared_ptr<void>> released;  // freed outside the lock, after it
    std::lock_guard<std::mutex> lock(mutex_);
    const Clock::time_point now = Clock::now();
    purge(now, released);
    if (!requestedId.empty()) {
        auto it = byId_.find(requestedId);
        // The purge stops after 16 sessions, so the one asked for may have expired and still be
        // here.
        if (it != byId_.end() && expired(*it->second, now)) {
            drop(it->second, released);
            return {Lookup::Expired, {}};
        }
        if (it != byId_.end()) {
            markUsed(it->second, now);
            return {Lookup::Found, requestedId};
        }
        // A genuine identifier no longer stored is reported as expired; one that fails the check
        // gets a new session, as if none had been sent.
        if (issuedHere(requestedId)) return {Lookup::Expired, {}};
    }
    while (order_.size() >= limit_) drop(order_.begin(), released);
    const std::uint64_t counter = next_++;
    std::string id = std::to_string(counter) + "." + token_ + "." + check(counter);
    order_.push_back(Session{id, now, {}});
    byId_.emplace(id, std::prev(order_.end()));
    return {Lookup::Opened, id};
}

std::shared_ptr<void> SessionStore::instance(const std::string& id, const std::string& className,
                                             const std::function<std::shared_ptr<void>()>& create) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = byId_.find(id);
    if (it == byId_.end()) return nullptr;
    auto& slot = it->second->instances[className];
    // Runs with mutex_ held, so `create` must not call back into this store. If it returns null or
    // throws, the slot stays empty and the next call tries again.
    if (!slot) slot = create();
    return slot;
}

void SessionStore::touch(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = byId_.find(id);
    if (it != byId_.end()) markUsed(it->second, Clock::now());
}

std::chrono::milliseconds SessionStore::remaining(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = byId_.find(id);
    if (it == byId_.end()) return std::chrono::milliseconds(0);
    // Only reads the last use, so asking does not prolong the session; one expired but not yet
    // dropped gives 0.
    auto left = timeout_ - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - it->second->lastUse);
    return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

std::size_t SessionStore::size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return order_.size();
}

}  // namespace rest
