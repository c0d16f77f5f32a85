#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "platform/db/internal.h"

namespace db {

using namespace Firebird;
using Clock = std::chrono::steady_clock;

namespace {

bool sameKey(const ConnectionSettings& a, const ConnectionSettings& b) {
    return a.database == b.database && a.user == b.user && a.password == b.password && a.charset == b.charset &&
           a.pageBuffers == b.pageBuffers;
}

}  // namespace

struct Pool::State : std::enable_shared_from_this<Pool::State> {
    // An attachment kept idle.
    struct Kept {
        ConnectionSettings settings;
        IAttachment* attachment = nullptr;
        FileIdentity identity;
        std::optional<ProceduresVersion> procedures;
        bool embedded = false;
        Clock::time_point since;
    };

    // What the pool knows of one database, by the name it is attached with.
    struct Database {
        std::size_t open = 0;      // kept attachments, in use and idle
        std::size_t embedded = 0;  // attachments this process's engine opened, kept or not
        // A server answered for the file while the engine held it: the engine's attachments
        // are closed as they come back, and new callers wait until the last is gone.
        bool handingOver = false;
        Clock::time_point nextProbe{};
        ConnectionSettings probeWith;  // the settings of an engine's attachment
        bool served = false;           // a server of this machine has answered for the file
        bool finding = false;          // a caller is finding out which way the file goes
    };

    mutable std::mutex mutex;
    std::condition_variable changed;  // an attachment came back or went, or the options changed
    PoolOptions options;
    bool stopping = false;  // the pool keeps nothing
    bool watcherStop = false;
    bool watcherDone = false;      // the watcher has left its loop
    std::once_flag stopAtExit[2];  // registered after the first remote and the first engine's attachment
    std::vector<Kept> idle;        // oldest first
    std::map<std::string, Database, std::less<>> databases;
    std::map<std::thread::id, std::size_t> held;  // kept attachments in use, per thread that took them
    std::string record;                           // options.serverRecord, once read

    bool keeps() const { return !stopping && options.maxPerDatabase > 0; }

    bool holds(std::thread::id thread) const { return held.contains(thread); }
    void hold(std::thread::id thread) { ++held[thread]; }
    void unhold(std::thread::id thread) {
        auto count = held.find(thread);
        if (count != held.end() && --count->second == 0) held.erase(count);
    }

    Database& database(std::string_view name) {
        auto found = databases.find(name);
        if (found == databases.end()) found = databases.emplace(std::string(name), Database{}).first;
        return found->second;
    }

    std::chrono::milliseconds idleLimit(bool embedded) const {
        return embedded ? std::min(options.idleTimeout, options.embeddedIdleTimeout) : options.idleTimeout;
    }

    // An attachment handed out has been opened by this process's engine.
    void engineOpened(const ConnectionSettings& settings) {
        Database& db = database(settings.database);
        ++db.embedded;
        db.probeWith = settings;
    }

    // An attachment of `name` has been detached: one of the `open` ones when `counted`.
    void closed(const std::string& name, bool counted, bool embedded) {
        Database& db = database(name);
        if (counted && db.open > 0) --db.open;
        if (embedded && db.embedded > 0 && --db.embedded == 0) db.handingOver = false;
        changed.notify_all();
    }

    Connection acquire(const ConnectionSettings& settings);

    // Which way an attachment to `settings.database` goes now (with the lock held; see Pool).
    // Waits, within `deadline`, while another caller finds out; the caller told Route::either
    // finds out, by open(), which tells the others.
    Route route(std::unique_lock<std::mutex>& lock, const ConnectionSettings& settings, std::thread::id self,
                Clock::time_point deadline);
    // Opens an attachment by `route` (without the lock) and records what it learnt, also when
    // it fails: what the engine opened is counted, a server that answered is remembered.
    Connection open(const ConnectionSettings& settings, Route route, Clock::time_point deadline);
    // A server answered for the file `name` (with the lock held); true when that is news.
    bool serve(const std::string& name);
    // Adds `name` to the record (without the lock).
    void write(const std::string& name);
    // Reads the record that the options name, when it is not the one read (with the lock held).
    void readRecord();

    // Called once an attachment is open, and so once the client library has loaded what it uses.
    void attached(bool embedded);

    // Takes out the idle attachments for which `leaves` holds.
    template <class Leaves>
    std::vector<Kept> takeIdle(Leaves leaves) {
        std::vector<Kept> taken;
        std::erase_if(idle, [&](Kept& k) {
            if (!leaves(k)) return false;
            taken.push_back(k);
            return true;
        });
        return taken;
    }
};

namespace {

using Kept = Pool::State::Kept;

// A kept attachment is handed out again only while the server answers and the name still
// leads to the file it opened. (Whether the procedures are still those it knows is asked in
// the first transaction it starts, which costs no transaction of its own.)
bool stillGood(const Kept& kept) {
    DatabaseTimer timer;
    Status st;
    kept.attachment->ping(&st);
    return !st.failed() && FileIdentity::of(kept.settings) == kept.identity;
}

// Detaches attachments taken out of the idle ones (without the lock), then counts them gone.
void closeKept(Pool::State& pool, std::vector<Kept> kept) {
    if (kept.empty()) return;
    for (Kept& k : kept) (void)detachAttachment(k.attachment);
    std::lock_guard lock(pool.mutex);
    for (const Kept& k : kept) pool.closed(k.settings.database, true, k.embedded);
}

}  // namespace

std::optional<Error> giveBack(Pool::State& pool, const Connection::Impl& connection, IAttachment* attachment) {
    {
        std::lock_guard lock(pool.mutex);
        const bool handingOver = connection.embedded && pool.database(connection.settings.database).handingOver;
        if (connection.kept && !connection.broken && pool.keeps() && !handingOver) {
            pool.unhold(connection.holder);
            pool.idle.push_back({connection.settings, attachment, connection.identity, connection.procedures,
                                 connection.embedded, Clock::now()});
            pool.changed.notify_all();
            return std::nullopt;
        }
    }
    std::optional<Error> failure = detachAttachment(attachment);
    std::lock_guard lock(pool.mutex);
    if (connection.kept) pool.unhold(connection.holder);
    pool.closed(connection.settings.database, connection.kept, connection.embedded);
    return failure;
}

namespace {

// The pool's own thread: closes attachments idle too long and, every serverProbeInterval while
// this process's engine holds a file, asks whether a server answers for it; once one does, the
// engine lets the file go (see Pool).
void watch(const std::shared_ptr<Pool::State>& state) {
    std::unique_lock lock(state->mutex);
    while (!state->watcherStop) {
        const auto period = std::clamp<std::chrono::milliseconds>(
            std::min(state->idleLimit(true) / 2, state->options.serverProbeInterval), std::chrono::milliseconds(50),
            std::chrono::seconds(5));
        state->changed.wait_for(lock, period);
        if (state->watcherStop) break;
        const Clock::time_point now = Clock::now();
        std::vector<Kept> expired =
            state->takeIdle([&](const Kept& k) { return now - k.since >= state->idleLimit(k.embedded); });
        std::vector<ConnectionSettings> probes;
        for (auto& [name, db] : state->databases) {
            if (db.embedded == 0 || db.handingOver || now < db.nextProbe) continue;
            db.nextProbe = now + state->options.serverProbeInterval;
            probes.push_back(db.probeWith);
        }
        if (expired.empty() && probes.empty()) continue;
        lock.unlock();
        closeKept(*state, std::move(expired));
        std::vector<std::string> answered;
        for (const ConnectionSettings& settings : probes)
            if (serverAnswers(settings)) answered.push_back(settings.database);
        lock.lock();
        std::vector<std::string> news;
        for (const std::string& name : answered) {
            Pool::State::Database& db = state->database(name);
            if (db.embedded > 0) db.handingOver = true;
            if (state->serve(name)) news.push_back(name);
        }
        if (!news.empty()) {
            lock.unlock();
            for (const std::string& name : news) state->write(name);
            lock.lock();
        }
        std::vector<Kept> engines = state->takeIdle(
            [&](const Kept& k) { return k.embedded && state->database(k.settings.database).handingOver; });
        state->changed.notify_all();
        if (engines.empty()) continue;
        lock.unlock();
        closeKept(*state, std::move(engines));
        lock.lock();
    }
    state->watcherDone = true;
    state->changed.notify_all();
}

// The pools whose watcher is to be stopped when the process exits. Never destroyed: it is
// read at exit, after the statics of this file may be gone.
std::mutex& exitStopsMutex() {
    static auto* const mutex = new std::mutex;
    return *mutex;
}
std::vector<std::weak_ptr<Pool::State>>& exitStops() {
    static auto* const states = new std::vector<std::weak_ptr<Pool::State>>;
    return *states;
}

// The client library and the engine it loads tear themselves down when the process exits; a
// watcher still detaching or probing then runs into code that is being unloaded. Their
// destructors are registered when the first attachment loads them, so a stop registered after
// that runs before them. The wait is bounded by the probe's own timeouts.
void stopWatchersAtExit() {
    std::vector<std::weak_ptr<Pool::State>> states;
    {
        std::lock_guard lock(exitStopsMutex());
        states.swap(exitStops());
    }
    for (const auto& weak : states) {
        const std::shared_ptr<Pool::State> state = weak.lock();
        if (!state) continue;
        std::unique_lock lock(state->mutex);
        state->watcherStop = true;
        state->changed.notify_all();
        state->changed.wait_for(lock, std::chrono::seconds(30), [&] { return state->watcherDone; });
    }
}

}  // namespace

void Pool::State::attached(bool embedded) {
    std::call_once(stopAtExit[embedded ? 1 : 0], [this] {
        {
            std::lock_guard lock(exitStopsMutex());
            exitStops().push_back(weak_from_this());
        }
        std::atexit(stopWatchersAtExit);
    });
}

Pool::Pool(PoolOptions options) : state_(std::make_shared<State>()) {
    state_->options = options;
    state_->readRecord();
    watcher_ = std::thread(watch, state_);
}

Pool::~Pool() {
    shutdown();
    {
        std::lock_guard lock(state_->mutex);
        state_->watcherStop = true;
        state_->changed.notify_all();
    }
    watcher_.join();
}

void Pool::setOptions(const PoolOptions& options) {
    std::lock_guard lock(state_->mutex);
    state_->options = options;
    state_->stopping = false;
    state_->readRecord();
    state_->changed.notify_all();
}

void Pool::State::readRecord() {
    if (record == options.serverRecord) return;
    record = options.serverRecord;
    if (record.empty()) return;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) database(line).served = true;
    }
}

bool Pool::State::serve(const std::string& name) {
    Database& db = database(name);
    if (db.served) return false;
    db.served = true;
    changed.notify_all();
    return true;
}

void Pool::State::write(const std::string& name) {
    std::string path;
    {
        std::lock_guard lock(mutex);
        path = record;
    }
    if (path.empty()) return;
    // One short line appended at once; a line cut short by a crash names no file and is skipped.
    std::ofstream(path, std::ios::app) << name << "\n";
}

Route Pool::State::route(std::unique_lock<std::mutex>& lock, const ConnectionSettings& settings, std::thread::id self,
                         Clock::time_point deadline) {
    if (isRemote(settings.database)) return Route::either;
    for (;;) {
        Database& db = database(settings.database);
        // The engine holds the file already: one more attachment changes nothing for a server,
        // and a server asked to open it would do so beside the engine. During a hand-over only
        // a caller that holds one already gets one more; the others waited for the last to go.
        if (db.embedded > 0 && (!db.handingOver || holds(self))) return Route::engine;
        if (db.served) return Route::server;
        if (!db.finding) {
            db.finding = true;
            return Route::either;
        }
        if (changed.wait_until(lock, deadline) == std::cv_status::timeout) return Route::either;
    }
}

Connection Pool::State::open(const ConnectionSettings& settings, Route route, Clock::time_point deadline) {
    Opened opened;
    auto learn = [&](bool embedded) {
        bool news = false;
        {
            std::lock_guard lock(mutex);
            if (embedded) engineOpened(settings);
            if (opened.serverAnswered) news = serve(settings.database);
            if (route == Route::either) database(settings.database).finding = false;
            changed.notify_all();
        }
        if (news) write(settings.database);
    };
    std::optional<Connection> cn;
    try {
        cn.emplace(Connection::Impl::open(settings, route, deadline, opened));
    } catch (...) {
        learn(false);
        throw;
    }
    attached(cn->impl_->embedded);
    // What its first transaction finds of the procedures is what the connection is held to.
    cn->impl_->checkProcedures = true;
    learn(cn->impl_->embedded);
    return std::move(*cn);
}

PoolOptions Pool::options() const {
    std::lock_guard lock(state_->mutex);
    return state_->options;
}

void Pool::shutdown() {
    std::vector<Kept> idle;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        idle.swap(state_->idle);
        state_->changed.notify_all();
    }
    closeKept(*state_, std::move(idle));
}

Pool::Counts Pool::counts(std::string_view database) const {
    std::lock_guard lock(state_->mutex);
    Counts c;
    if (auto db = state_->databases.find(database); db != state_->databases.end()) {
        c.open = db->second.open;
        c.embedded = db->second.embedded;
    }
    c.idle = static_cast<std::size_t>(std::count_if(state_->idle.begin(), state_->idle.end(),
                                                    [&](const Kept& k) { return k.settings.database == database; }));
    return c;
}

Connection Pool::acquire(const ConnectionSettings& settings) { return state_->acquire(settings); }

Connection Pool::attach(const ConnectionSettings& settings) {
    std::unique_lock lock(state_->mutex);
    const Clock::time_point deadline = Clock::now() + state_->options.waitLimit;
    const Route route = state_->route(lock, settings, std::this_thread::get_id(), deadline);
    lock.unlock();
    Connection cn = state_->open(settings, route, deadline);
    if (cn.impl_->embedded) cn.impl_->pool = state_;
    return cn;
}

Connection Pool::State::acquire(const ConnectionSettings& settings) {
    const std::shared_ptr<State> state_ = shared_from_this();
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock lock(state_->mutex);
    const Clock::time_point deadline = Clock::now() + state_->options.waitLimit;
    for (;;) {
        if (!state_->keeps()) break;
        State::Database& db = state_->database(settings.database);
        // The engine is letting the file go to a server: a new caller waits for it rather than
        // open the file again, and then goes through the server. A caller that holds one of the
        // pool's attachments already never waits.
        if (db.handingOver && !state_->holds(self)) {
            if (state_->changed.wait_until(lock, deadline) == std::cv_status::timeout) break;
            continue;
        }
        // The most recently used attachment of the same settings first: it is the likeliest alive.
        auto same = std::find_if(state_->idle.rbegin(), state_->idle.rend(),
                                 [&](const Kept& k) { return sameKey(k.settings, settings); });
        if (same != state_->idle.rend()) {
            Kept kept = *same;
            state_->idle.erase(std::next(same).base());
            state_->hold(self);
            lock.unlock();
            if (stillGood(kept)) {
                auto impl = std::make_unique<Connection::Impl>();
                impl->settings = settings;
                impl->attachment = kept.attachment;
                impl->identity = kept.identity;
                impl->procedures = kept.procedures;
                impl->checkProcedures = true;
                impl->embedded = kept.embedded;
                impl->pool = state_;
                impl->kept = true;
                impl->holder = self;
                return Connection(std::move(impl));
            }
            (void)detachAttachment(kept.attachment);
            lock.lock();
            state_->unhold(self);
            state_->closed(settings.database, true, kept.embedded);
            continue;
        }
        if (db.open < state_->options.maxPerDatabase) {
            ++db.open;
            state_->hold(self);
            const Route route = state_->route(lock, settings, self, deadline);
            lock.unlock();
            // The file is looked at before it is opened: a file replaced in between only costs
            // an attachment that is not reused.
            const FileIdentity identity = FileIdentity::of(settings);
            try {
                Connection cn = state_->open(settings, route, deadline);
                cn.impl_->identity = identity;
                cn.impl_->pool = state_;
                cn.impl_->kept = true;
                cn.impl_->holder = self;
                return cn;
            } catch (...) {
                lock.lock();
                state_->unhold(self);
                state_->closed(settings.database, true, false);
                throw;
            }
        }
        // At the limit: an idle attachment of the same database under other settings makes room.
        auto other = std::find_if(state_->idle.begin(), state_->idle.end(),
                                  [&](const Kept& k) { return k.settings.database == settings.database; });
        if (other != state_->idle.end()) {
            Kept kept = *other;
            state_->idle.erase(other);
            lock.unlock();
            (void)detachAttachment(kept.attachment);
            lock.lock();
            state_->closed(settings.database, true, kept.embedded);
            continue;
        }
        // A caller that holds one already may be what the others wait for: it never waits.
        if (state_->holds(self)) break;
        if (state_->changed.wait_until(lock, deadline) == std::cv_status::timeout) break;
    }
    // An attachment of the caller's own, detached when given back; one the engine opened is
    // still counted, so that the engine's hold on the file is known whole.
    const Route route = state_->route(lock, settings, self, deadline);
    lock.unlock();
    Connection cn = state_->open(settings, route, deadline);
    if (cn.impl_->embedded) cn.impl_->pool = state_;
    return cn;
}

void renewAttachment(Connection::Impl& connection) {
    Connection other = connection.pool->acquire(connection.settings);
    Connection::Impl& fresh = other.impl();
    // Nothing was prepared yet: this is the connection's first transaction.
    connection.statements.clear();
    std::swap(connection.attachment, fresh.attachment);
    std::swap(connection.pool, fresh.pool);
    std::swap(connection.kept, fresh.kept);
    std::swap(connection.holder, fresh.holder);
    std::swap(connection.identity, fresh.identity);
    std::swap(connection.procedures, fresh.procedures);
    std::swap(connection.checkProcedures, fresh.checkProcedures);
    std::swap(connection.embedded, fresh.embedded);
    fresh.broken = true;
    other.detach();
}

}  // namespace db
