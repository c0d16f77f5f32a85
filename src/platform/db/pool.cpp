#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/db/internal.h"

namespace db {

using namespace Firebird;
using Clock = std::chrono::steady_clock;

namespace {

// How recent the asking of a server must be for Pool::away to go by it rather than ask again.
constexpr std::chrono::milliseconds kLately{200};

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
        std::optional<std::int64_t> loads;
        bool embedded = false;
        Clock::time_point since;
        std::shared_ptr<ServerWatch> server;  // none for the engine's
    };

    // Which way a file is opened (see Pool): nobody knows yet; one caller is finding out; this
    // process's engine holds it; the engine lets it go to a server that answered; a server's.
    enum class Way { unknown, findingOut, engine, handingOver, server };

    // What the pool knows of one database, by the name it is attached with.
    struct Database {
        std::size_t open = 0;      // kept attachments, in use and idle
        std::size_t embedded = 0;  // attachments this process's engine opened, kept or not
        Way way = Way::unknown;    // of a bare path; a remote name always goes to its server
        Clock::time_point nextProbe{};
        ConnectionSettings probeWith;                 // the settings of an engine's attachment
        std::optional<ProceduresVersion> procedures;  // as a connection last read them committed
    };

    mutable std::mutex mutex;
    std::condition_variable changed;  // an attachment came back or went, a way changed, or the options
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

    // A remote name's entry goes once it holds no attachment: a name has no way to remember, and
    // callers may name any number of them. (A bare path's keeps the way its file goes.)
    void forgetIfEmpty(const std::string& name) {
        const auto found = databases.find(name);
        if (found != databases.end() && isRemote(name) && found->second.open == 0 && found->second.embedded == 0)
            databases.erase(found);
    }

    std::chrono::milliseconds idleLimit(bool embedded) const {
        return embedded ? std::min(options.idleTimeout, options.embeddedIdleTimeout) : options.idleTimeout;
    }

    // An attachment of `name` has been detached: one of the `open` ones when `counted`. The
    // engine's last one leaves the file to the server it is handed over to, or to nobody.
    void closed(const std::string& name, bool counted, bool embedded) {
        Database& db = database(name);
        if (counted && db.open > 0) --db.open;
        if (embedded && db.embedded > 0 && --db.embedded == 0)
            db.way = db.way == Way::handingOver ? Way::server : db.way == Way::engine ? Way::unknown : db.way;
        forgetIfEmpty(name);
        changed.notify_all();
    }

    Connection acquire(const ConnectionSettings& settings);
    // A kept attachment handed out again to the thread `self`.
    static Connection handOut(const Kept& kept, const std::shared_ptr<State>& home, std::thread::id self,
                              std::chrono::milliseconds waitLimit);
    // An attachment at the limit, or once the wait ran out: the caller's own, detached when
    // given back (one the engine opened is still counted, so that the engine's hold on the file
    // is known whole). With the lock held; returns without it.
    Connection ownAttachment(std::unique_lock<std::mutex>& lock, const ConnectionSettings& settings,
                             std::thread::id self, Clock::time_point deadline);

    // Which way an attachment to `settings.database` goes now (with the lock held): the file's
    // way, the engine for a caller that holds one already while the file is handed over, and
    // Route::either for the caller who is to find out. Waits, within `deadline`, while another
    // finds out or the engine hands the file over; throws, as a server that did not answer,
    // when the wait runs out.
    Route route(std::unique_lock<std::mutex>& lock, const ConnectionSettings& settings, std::thread::id self,
                Clock::time_point deadline);
    // Opens an attachment by `route` (without the lock) and records what it learnt, also when
    // it fails; the attachment is held to the procedures' version the pool knows.
    Connection open(const ConnectionSettings& settings, Route route, Clock::time_point deadline);
    // What opening `settings.database` by `route` found (with the lock held): the way the file
    // goes from now on; true when a server answered for it for the first time.
    bool opened(const ConnectionSettings& settings, Route route, const Opened& found);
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

// What the check of a kept attachment found: good to hand out; not (its link lost, its file
// replaced); or its server gave no answer within the wait's bound.
enum class Check { good, stale, unanswered };

// A kept attachment is handed out again only while the server answers and the name still
// leads to the file it opened. (Whether the procedures are still those it knows is asked in
// the first transaction it starts, which costs no transaction of its own.) The ping waits for a
// server that hangs no longer than `deadline` (Watch).
Check check(const Kept& kept, Clock::time_point deadline) {
    DatabaseTimer timer;
    Status st;
    {
        Watch watch(kept.attachment, kept.server, deadline);
        kept.attachment->ping(&st);
        if (watch.gaveUp()) return Check::unanswered;
    }
    return !st.failed() && FileIdentity::of(kept.settings) == kept.identity ? Check::good : Check::stale;
}

// Detaches attachments taken out of the idle ones (without the lock), then counts them gone.
void closeKept(Pool::State& pool, std::vector<Kept> kept) {
    if (kept.empty()) return;
    std::chrono::milliseconds limit;
    {
        std::lock_guard lock(pool.mutex);
        limit = pool.options.waitLimit;
    }
    for (Kept& k : kept) (void)detachAttachment(k.attachment, k.server, limit);
    std::lock_guard lock(pool.mutex);
    for (const Kept& k : kept) pool.closed(k.settings.database, true, k.embedded);
}

}  // namespace

std::optional<Error> giveBack(Pool::State& pool, const Connection::Impl& connection, IAttachment* attachment) {
    {
        std::lock_guard lock(pool.mutex);
        const bool handingOver =
            connection.embedded && pool.database(connection.settings.database).way == Pool::State::Way::handingOver;
        if (connection.kept && !connection.broken && pool.keeps() && !handingOver) {
            pool.unhold(connection.holder);
            pool.idle.push_back({connection.settings, attachment, connection.identity, connection.procedures,
                                 connection.loads, connection.embedded, Clock::now(), connection.server});
            pool.changed.notify_all();
            return std::nullopt;
        }
    }
    std::optional<Error> failure = detachAttachment(attachment, connection.server, connection.waitLimit);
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
            if (db.way != Pool::State::Way::engine || now < db.nextProbe) continue;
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
        for (const std::string& name : answered)
            if (state->serve(name)) news.push_back(name);
        if (!news.empty()) {
            lock.unlock();
            for (const std::string& name : news) state->write(name);
            lock.lock();
        }
        std::vector<Kept> engines = state->takeIdle([&](const Kept& k) {
            return k.embedded && state->database(k.settings.database).way == Pool::State::Way::handingOver;
        });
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
        if (!line.empty()) serve(line);
    }
}

bool Pool::State::serve(const std::string& name) {
    Database& db = database(name);
    if (db.way == Way::server || db.way == Way::handingOver) return false;
    // The engine holds the file: it lets it go as its attachments come back.
    db.way = db.embedded > 0 ? Way::handingOver : Way::server;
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
        switch (db.way) {
            case Way::server: return Route::server;
            // One more attachment changes nothing for a server, and a server asked to open the
            // file would do so beside the engine.
            case Way::engine: return Route::engine;
            case Way::unknown: db.way = Way::findingOut; return Route::either;
            // Only a caller that holds one already gets one more; the others wait for the last to go.
            case Way::handingOver:
                if (holds(self)) return Route::engine;
                break;
            case Way::findingOut: break;
        }
        if (changed.wait_until(lock, deadline) == std::cv_status::timeout)
            throw Error("The database's server did not answer in time (the file's way is not known yet)",
                        {gds::networkError});
    }
}

bool Pool::State::opened(const ConnectionSettings& settings, Route route, const Opened& found) {
    Database& db = database(settings.database);
    if (found.embedded) {
        ++db.embedded;
        db.probeWith = settings;
        if (db.way != Way::handingOver) db.way = Way::engine;
    }
    const bool news = found.serverAnswered && !isRemote(settings.database) && serve(settings.database);
    // Who found nothing out leaves it to the next caller.
    if (route == Route::either && db.way == Way::findingOut) db.way = Way::unknown;
    forgetIfEmpty(settings.database);
    changed.notify_all();
    return news;
}

Connection Pool::State::open(const ConnectionSettings& settings, Route route, Clock::time_point deadline) {
    Opened found;
    std::optional<Connection> cn;
    std::exception_ptr failure;
    try {
        cn.emplace(Connection::Impl::open(settings, route, deadline, found));
    } catch (...) {
        failure = std::current_exception();
    }
    bool news = false;
    {
        std::lock_guard lock(mutex);
        if (cn) {
            if (const auto db = databases.find(settings.database); db != databases.end())
                cn->impl_->procedures = db->second.procedures;
            cn->impl_->waitLimit = options.waitLimit;
        }
        news = opened(settings, route, found);
    }
    if (news) write(settings.database);
    if (failure) std::rethrow_exception(failure);
    attached(found.embedded);
    cn->impl_->tracked = true;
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

std::size_t Pool::databaseCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->databases.size();
}

Pool::Counts Pool::counts(std::string_view database) const {
    std::lock_guard lock(state_->mutex);
    Counts c;
    if (auto db = state_->databases.find(database); db != state_->databases.end()) {
        c.open = db->second.open;
        c.embedded = db->second.embedded;
        c.served = db->second.way == State::Way::server || db->second.way == State::Way::handingOver;
    }
    c.idle = static_cast<std::size_t>(std::count_if(state_->idle.begin(), state_->idle.end(),
                                                    [&](const Kept& k) { return k.settings.database == database; }));
    return c;
}

Connection Pool::acquire(const ConnectionSettings& settings) { return state_->acquire(settings); }

bool Pool::away(std::string_view database, std::chrono::milliseconds wait) const {
    if (!isRemote(database)) {
        // A bare path has a server only once one answered for its file: one that this process's
        // engine opens (no server runs on the machine) has none to be away.
        std::lock_guard lock(state_->mutex);
        const auto db = state_->databases.find(database);
        if (db == state_->databases.end() ||
            (db->second.way != State::Way::server && db->second.way != State::Way::handingOver))
            return false;
    }
    const std::shared_ptr<ServerWatch> server = watchedServer(database);
    const Clock::time_point now = Clock::now();
    // One that left an asking unanswered a moment ago is away; one that answered may have gone
    // since, and is asked now.
    if (reach(*server, now - kProbeBound - kLately) == Reach::away) return true;
    return !askServer(server, now + wait, kLately);
}

Clock::time_point Pool::deadline() const {
    std::lock_guard lock(state_->mutex);
    return WaitBudget::end(Clock::now() + state_->options.waitLimit);
}

Connection Pool::attach(const ConnectionSettings& settings) {
    std::unique_lock lock(state_->mutex);
    const Clock::time_point deadline = WaitBudget::end(Clock::now() + state_->options.waitLimit);
    return state_->ownAttachment(lock, settings, std::this_thread::get_id(), deadline);
}

Connection Pool::State::ownAttachment(std::unique_lock<std::mutex>& lock, const ConnectionSettings& settings,
                                      std::thread::id self, Clock::time_point deadline) {
    const Route way = route(lock, settings, self, deadline);
    lock.unlock();
    Connection cn = open(settings, way, deadline);
    if (cn.impl_->embedded) cn.impl_->pool = shared_from_this();
    return cn;
}

Connection Pool::State::handOut(const Kept& kept, const std::shared_ptr<State>& home, std::thread::id self,
                                std::chrono::milliseconds waitLimit) {
    auto impl = std::make_unique<Connection::Impl>();
    impl->server = kept.server;
    impl->waitLimit = waitLimit;
    impl->settings = kept.settings;
    impl->attachment = kept.attachment;
    impl->identity = kept.identity;
    impl->tracked = true;
    impl->procedures = kept.procedures;
    impl->loads = kept.loads;
    impl->embedded = kept.embedded;
    impl->pool = home;
    impl->kept = true;
    impl->holder = self;
    return Connection(std::move(impl));
}

Connection Pool::State::acquire(const ConnectionSettings& settings) {
    const std::shared_ptr<State> home = shared_from_this();
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock lock(mutex);
    const Clock::time_point deadline = WaitBudget::end(Clock::now() + options.waitLimit);
    const std::chrono::milliseconds limit = options.waitLimit;
    while (keeps()) {
        Database& db = database(settings.database);
        // The engine is letting the file go to a server: a new caller waits for it rather than
        // open the file again, and then goes through the server. A caller that holds one of the
        // pool's attachments already never waits.
        if (db.way == Way::handingOver && !holds(self)) {
            if (changed.wait_until(lock, deadline) == std::cv_status::timeout) break;
            continue;
        }
        // The most recently used attachment of the same settings first: it is the likeliest alive.
        auto same =
            std::find_if(idle.rbegin(), idle.rend(), [&](const Kept& k) { return sameKey(k.settings, settings); });
        if (same != idle.rend()) {
            const Kept kept = *same;
            idle.erase(std::next(same).base());
            // One held to another version of the procedures than the last read may call old forms.
            const bool current = !kept.procedures || !db.procedures || kept.procedures == db.procedures;
            hold(self);
            lock.unlock();
            const Check found = current ? check(kept, deadline) : Check::stale;
            if (found == Check::good) return handOut(kept, home, self, limit);
            (void)detachAttachment(kept.attachment, kept.server, limit);
            lock.lock();
            unhold(self);
            closed(settings.database, true, kept.embedded);
            // The bound is spent: the server is not tried again.
            if (found == Check::unanswered)
                throw givenUp(Error("A kept attachment's server did not answer its check", {gds::netReadError}));
            continue;
        }
        if (db.open < options.maxPerDatabase) {
            ++db.open;
            hold(self);
            try {
                const Route way = route(lock, settings, self, deadline);
                lock.unlock();
                // The file is looked at before it is opened: a file replaced in between only costs
                // an attachment that is not reused.
                const FileIdentity identity = FileIdentity::of(settings);
                Connection cn = open(settings, way, deadline);
                cn.impl_->identity = identity;
                cn.impl_->pool = home;
                cn.impl_->kept = true;
                cn.impl_->holder = self;
                return cn;
            } catch (...) {
                if (!lock.owns_lock()) lock.lock();
                unhold(self);
                closed(settings.database, true, false);
                throw;
            }
        }
        // At the limit: an idle attachment of the same database under other settings makes room.
        auto other = std::find_if(idle.begin(), idle.end(),
                                  [&](const Kept& k) { return k.settings.database == settings.database; });
        if (other != idle.end()) {
            const Kept kept = *other;
            idle.erase(other);
            lock.unlock();
            (void)detachAttachment(kept.attachment, kept.server, limit);
            lock.lock();
            closed(settings.database, true, kept.embedded);
            continue;
        }
        // A caller that holds one already may be what the others wait for: it never waits.
        if (holds(self)) break;
        if (changed.wait_until(lock, deadline) == std::cv_status::timeout) break;
    }
    return ownAttachment(lock, settings, self, deadline);
}

void learnProcedures(Pool::State& pool, const std::string& database, const ProceduresVersion& version) {
    std::lock_guard lock(pool.mutex);
    // A remote name whose entry went with its last attachment has no attachment to hold to it.
    if (const auto db = pool.databases.find(database); db != pool.databases.end()) db->second.procedures = version;
    else if (!isRemote(database)) pool.database(database).procedures = version;
}

namespace {
thread_local WaitBudget* budget = nullptr;  // the outermost of this thread, while it lives
}  // namespace

WaitBudget::WaitBudget() {
    if (budget) return;
    budget = this;
    outermost_ = true;
}

WaitBudget::WaitBudget(Clock::time_point start, Scope scope) {
    if (scope == Scope::own) {
        outer_ = std::exchange(budget, this);
        outermost_ = true;
    } else if (!budget) {
        budget = this;
        outermost_ = true;
    }
    start_ = start;
}

WaitBudget::~WaitBudget() {
    if (outermost_) budget = outer_;
}

Clock::time_point WaitBudget::end(Clock::time_point ownEnd) {
    if (!budget) return ownEnd;
    // A wait's own end is the wait limit from now: from the start, the limit ends that much sooner.
    if (!budget->end_) budget->end_ = budget->start_ ? ownEnd - (Clock::now() - *budget->start_) : ownEnd;
    return std::min(*budget->end_, ownEnd);
}

}  // namespace db
