#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/db/internal.h"

namespace db {

using namespace Firebird;
using Clock = std::chrono::steady_clock;

namespace {

struct Idle {
    ConnectionSettings settings;
    IAttachment* attachment = nullptr;
    FileIdentity identity;
    bool embedded = false;
    Clock::time_point since;
};

bool sameKey(const ConnectionSettings& a, const ConnectionSettings& b) {
    return a.database == b.database && a.user == b.user && a.password == b.password && a.charset == b.charset &&
           a.pageBuffers == b.pageBuffers;
}

// A kept attachment is handed out again only while the server answers and the name still
// leads to the file it opened.
bool stillGood(const Idle& idle) {
    DatabaseTimer timer;
    Status st;
    idle.attachment->ping(&st);
    return !st.failed() && FileIdentity::of(idle.settings) == idle.identity;
}

void closeAll(std::vector<Idle>& attachments) {
    for (Idle& idle : attachments) (void)detachAttachment(idle.attachment);
    attachments.clear();
}

}  // namespace

struct Pool::State {
    mutable std::mutex mutex;
    std::condition_variable changed;  // an attachment came back or went, or the options changed
    PoolOptions options;
    bool stopping = false;  // the pool keeps nothing
    bool reaperStop = false;
    std::vector<Idle> idle;  // oldest first
    std::map<std::string, std::size_t, std::less<>> open;  // per database, in use and idle
    std::map<std::thread::id, std::size_t> held;  // kept attachments in use, per thread that took them

    bool keeps() const { return !stopping && options.maxPerDatabase > 0; }

    bool holds(std::thread::id thread) const { return held.contains(thread); }
    void hold(std::thread::id thread) { ++held[thread]; }
    void unhold(std::thread::id thread) {
        auto count = held.find(thread);
        if (count != held.end() && --count->second == 0) held.erase(count);
    }

    std::chrono::milliseconds idleLimit(bool embedded) const {
        return embedded ? std::min(options.idleTimeout, options.embeddedIdleTimeout) : options.idleTimeout;
    }

    // Takes the idle attachments that have waited longer than the idle timeout.
    std::vector<Idle> takeExpired(Clock::time_point now) {
        std::vector<Idle> expired;
        std::erase_if(idle, [&](Idle& i) {
            if (now - i.since < idleLimit(i.embedded)) return false;
            --open[i.settings.database];
            expired.push_back(i);
            return true;
        });
        return expired;
    }
};

void giveBack(Pool::State& pool, const Connection::Impl& connection, IAttachment* attachment) {
    {
        std::lock_guard lock(pool.mutex);
        if (pool.keeps()) {
            pool.unhold(connection.holder);
            pool.idle.push_back(
                {connection.settings, attachment, connection.identity, connection.embedded, Clock::now()});
            pool.changed.notify_all();
            return;
        }
    }
    (void)detachAttachment(attachment);
    forget(pool, connection.settings.database, connection.holder);
}

void forget(Pool::State& pool, const std::string& database, std::optional<std::thread::id> holder) {
    std::lock_guard lock(pool.mutex);
    if (holder) pool.unhold(*holder);
    auto count = pool.open.find(database);
    if (count != pool.open.end() && count->second > 0) --count->second;
    pool.changed.notify_all();
}

namespace {

void reap(const std::shared_ptr<Pool::State>& state) {
    std::unique_lock lock(state->mutex);
    while (!state->reaperStop) {
        const auto period = std::clamp<std::chrono::milliseconds>(state->idleLimit(true) / 2,
                                                                  std::chrono::milliseconds(50), std::chrono::seconds(5));
        state->changed.wait_for(lock, period);
        if (state->reaperStop) break;
        std::vector<Idle> expired = state->takeExpired(Clock::now());
        if (expired.empty()) continue;
        lock.unlock();
        closeAll(expired);
        lock.lock();
        state->changed.notify_all();
    }
}

}  // namespace

Pool::Pool(PoolOptions options) : state_(std::make_shared<State>()) {
    state_->options = options;
    reaper_ = std::thread(reap, state_);
}

Pool::~Pool() {
    shutdown();
    {
        std::lock_guard lock(state_->mutex);
        state_->reaperStop = true;
        state_->changed.notify_all();
    }
    reaper_.join();
}

void Pool::setOptions(const PoolOptions& options) {
    std::lock_guard lock(state_->mutex);
    state_->options = options;
    state_->stopping = false;
    state_->changed.notify_all();
}

PoolOptions Pool::options() const {
    std::lock_guard lock(state_->mutex);
    return state_->options;
}

void Pool::shutdown() {
    std::vector<Idle> idle;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        for (const Idle& i : state_->idle) --state_->open[i.settings.database];
        idle.swap(state_->idle);
        state_->changed.notify_all();
    }
    closeAll(idle);
}

Pool::Counts Pool::counts(std::string_view database) const {
    std::lock_guard lock(state_->mutex);
    Counts c;
    if (auto open = state_->open.find(database); open != state_->open.end()) c.open = open->second;
    c.idle = static_cast<std::size_t>(std::count_if(state_->idle.begin(), state_->idle.end(),
                                                    [&](const Idle& i) { return i.settings.database == database; }));
    return c;
}

Connection Pool::acquire(const ConnectionSettings& settings) {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock lock(state_->mutex);
    const Clock::time_point deadline = Clock::now() + state_->options.waitLimit;
    for (;;) {
        if (!state_->keeps()) break;
        // The most recently used attachment of the same settings first: it is the likeliest alive.
        auto same = std::find_if(state_->idle.rbegin(), state_->idle.rend(),
                                 [&](const Idle& i) { return sameKey(i.settings, settings); });
        if (same != state_->idle.rend()) {
            Idle idle = *same;
            state_->idle.erase(std::next(same).base());
            state_->hold(self);
            lock.unlock();
            if (stillGood(idle)) {
                auto impl = std::make_unique<Connection::Impl>();
                impl->settings = settings;
                impl->attachment = idle.attachment;
                impl->identity = idle.identity;
                impl->embedded = idle.embedded;
                impl->pool = state_;
                impl->holder = self;
                return Connection(std::move(impl));
            }
            (void)detachAttachment(idle.attachment);
            forget(*state_, settings.database, self);
            lock.lock();
            continue;
        }
        std::size_t& open = state_->open[settings.database];
        if (open < state_->options.maxPerDatabase) {
            ++open;
            state_->hold(self);
            lock.unlock();
            // The file is looked at before it is opened: a file replaced in between only costs
            // an attachment that is not reused.
            const FileIdentity identity = FileIdentity::of(settings);
            try {
                Connection cn = Connection::attach(settings);
                cn.impl_->identity = identity;
                cn.impl_->pool = state_;
                cn.impl_->holder = self;
                return cn;
            } catch (...) {
                forget(*state_, settings.database, self);
                throw;
            }
        }
        // At the limit: an idle attachment of the same database under other settings makes room.
        auto other = std::find_if(state_->idle.begin(), state_->idle.end(),
                                  [&](const Idle& i) { return i.settings.database == settings.database; });
        if (other != state_->idle.end()) {
            Idle idle = *other;
            state_->idle.erase(other);
            --open;
            lock.unlock();
            (void)detachAttachment(idle.attachment);
            lock.lock();
            continue;
        }
        // A caller that holds one already may be what the others wait for: it never waits.
        if (state_->holds(self)) break;
        if (state_->changed.wait_until(lock, deadline) == std::cv_status::timeout) break;
    }
    lock.unlock();
    return Connection::attach(settings);
}

}  // namespace db
