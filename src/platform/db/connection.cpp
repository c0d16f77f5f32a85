#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/db/internal.h"

namespace db {

using namespace Firebird;

IMaster* master() {
    static IMaster* const m = fb_get_master_interface();
    return m;
}

IUtil* util() {
    static IUtil* const u = master()->getUtilInterface();
    return u;
}

FileIdentity FileIdentity::of(const ConnectionSettings& settings) {
    FileIdentity id;
    struct stat st {};
    if (isRemote(settings.database) || ::stat(settings.database.c_str(), &st) != 0) return id;
    id.known = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    return id;
}

bool isRemote(std::string_view database) {
    // As the client reads a database name on Linux: the text before the first ":" names the
    // server, whatever it is (there are no drive letters); a ":" first or last is part of a path.
    const std::size_t colon = database.find(':');
    return colon != std::string_view::npos && colon > 0 && colon + 1 < database.size();
}

namespace {

void fillDpb(Xpb& dpb, const ConnectionSettings& s, const char* providers) {
    dpb.string(isc_dpb_user_name, s.user)
        .string(isc_dpb_password, s.password)
        .string(isc_dpb_lc_ctype, s.charset)
        .integer(isc_dpb_sql_dialect, 3)
        .string(isc_dpb_config, providers);
    if (s.pageBuffers > 0) dpb.integer(isc_dpb_num_buffers, s.pageBuffers);
}

// No server answered: nothing listens, or the link broke before it said anything.
bool unanswered(const Error& e) {
    return e.has(gds::networkError) || e.has(gds::netReadError) || e.has(gds::netWriteError);
}

// A server that is going down while it still holds its port (killed, its process not yet gone)
// rejects the link before it says anything of the file: it is as good as away.
bool goingDown(const Error& e) { return e.has(gds::connectReject); }

// How often an attach asks again for a server that does not answer.
constexpr std::chrono::milliseconds kServerRetry{100};

// The dispatcher routes to the provider that isc_dpb_config names.
class Dispatcher {
public:
    Dispatcher() : provider_(master()->getDispatcher()) {}
    ~Dispatcher() { provider_->release(); }
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;
    IProvider* operator->() const { return provider_; }

private:
    IProvider* provider_;
};

// What a try may take within `deadline`: the seconds left, one at least.
int secondsLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left = deadline - std::chrono::steady_clock::now();
    return std::max(1, static_cast<int>(std::chrono::ceil<std::chrono::seconds>(left).count()));
}

// A failure to attach read as the client's failure to reach the server: no answer in time, or
// none but its refusal as it went down.
Error unreached(const Error& e) {
    std::vector<std::intptr_t> codes = e.gdsCodes();
    codes.push_back(gds::networkError);
    return Error(e.what(), std::move(codes), e.osError(), e.sqlCode());
}

// An attach on a thread of its own, which the caller waits for no longer than its bound.
struct PendingAttach {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool abandoned = false;  // the caller no longer waits: the thread gives up what it opens
    IAttachment* attachment = nullptr;
    std::optional<Error> failure;
};

// Attaches `database` with `dpb` through the client library on a thread of its own and waits for
// it until `until`, watched as a wait on `server` (so that the server is asked whether it
// answers meanwhile). The client's connect time-out covers a server that takes the link and says
// nothing, but not the TCP connect itself, which the system retries for minutes when its SYNs
// go unanswered (a machine or a path that drops packets): past `until` the attach is left to its
// thread, which detaches what it may still open, and the caller is told that the server did not
// answer.
IAttachment* attachWithin(const std::string& database, std::vector<unsigned char> dpb,
                          const std::shared_ptr<ServerWatch>& server, std::chrono::steady_clock::time_point until) {
    auto pending = std::make_shared<PendingAttach>();
    ServiceThread counted;
    std::thread([pending, database, dpb = std::move(dpb), counted = std::move(counted)]() mutable {
        counted.running();
        Status st;
        IAttachment* attachment = nullptr;
        {
            Dispatcher provider;
            attachment = provider->attachDatabase(&st, database.c_str(), static_cast<unsigned>(dpb.size()), dpb.data());
        }
        // Whatever came of it, the client library has set up what it tears down at the exit.
        registerStopAtExit();
        std::unique_lock lock(pending->mutex);
        if (!pending->abandoned) {
            if (st.failed()) pending->failure = st.error();
            pending->attachment = attachment;
            pending->done = true;
            pending->finished.notify_all();
            return;
        }
        lock.unlock();
        if (attachment) {
            // Nobody waits for it: its link is closed at once, whatever the server does.
            Status aborted;
            attachment->cancelOperation(&aborted, fb_cancel_abort);
            (void)detachAttachment(attachment);
        }
    }).detach();
    Watch waiting(nullptr, server, until);
    std::unique_lock lock(pending->mutex);
    if (!pending->finished.wait_until(lock, until, [&] { return pending->done; })) {
        pending->abandoned = true;
        throw Error("The database's server did not answer the attach in time", {gds::networkError});
    }
    if (pending->failure) throw *pending->failure;
    answered(*server);
    return pending->attachment;
}

// How recent an asking that found a server away must be for an attach not to try it again at once.
constexpr std::chrono::seconds kAwayFresh{10};

}  // namespace

// A bare path goes to the Firebird server on this machine when one answers (its port as the
// root's firebird.conf says), so that the ERP's users and this service share the file through
// it. A server that is not running costs one refused connection on loopback.
void openAttachment(const ConnectionSettings& s, Route route,
                    std::optional<std::chrono::steady_clock::time_point> deadline, Opened& opened, int forcedWrites) {
    using Clock = std::chrono::steady_clock;
    const bool remote = isRemote(s.database);
    // With a deadline, the server's ways are tried through attachWithin.
    const std::shared_ptr<ServerWatch> server = deadline && route != Route::engine ? watchedServer(s.database) : nullptr;
    // Whether the last try ran to its bound: a server took the link and said nothing in time
    // (busy, or hung), which the client reports as a rejected connection.
    bool timedOut = false;
    auto attempt = [&](const char* providers, bool watched) {
        Xpb dpb(IXpbBuilder::DPB);
        fillDpb(dpb, s, providers);
        if (forcedWrites >= 0) dpb.integer(isc_dpb_force_write, forcedWrites);
        const int bound = deadline ? secondsLeft(*deadline) : 0;
        if (bound > 0) dpb.integer(isc_dpb_connect_timeout, bound);
        const Clock::time_point started = Clock::now();
        if (watched) {
            // A server known not to answer is not tried until it answers again: a remote one is
            // asked once more, the machine's own is waited for within the deadline.
            if (reach(*server, started - kAwayFresh) == Reach::away &&
                !awaitAnswer(server, remote ? std::min(*deadline, started + kProbeBound) : *deadline)) {
                timedOut = true;
                throw Error("The database's server does not answer", {gds::networkError});
            }
            try {
                const unsigned char* bytes = dpb.data();
                return attachWithin(s.database, std::vector<unsigned char>(bytes, bytes + dpb.length()), server,
                                    std::max(*deadline, started + std::chrono::seconds(1)));
            } catch (const Error& e) {
                timedOut = Clock::now() - started >= std::chrono::seconds(bound) - kServerRetry ||
                           Clock::now() >= *deadline;
                throw timedOut ? unreached(e) : e;
            }
        }
        Status st;
        Dispatcher provider;
        IAttachment* attachment = provider->attachDatabase(&st, s.database.c_str(), dpb.length(), dpb.data());
        if (!st.failed()) return attachment;
        timedOut = bound > 0 && Clock::now() - started >= std::chrono::seconds(bound) - kServerRetry;
        throw timedOut ? unreached(st.error()) : st.error();
    };
    if (remote) {
        try {
            opened.attachment = attempt("Providers=Remote", server != nullptr);
        } catch (const Error& refused) {
            // Tried once, as one that is away: its server rejecting the link as it goes down is not reached either.
            if (goingDown(refused)) throw unreached(refused);
            throw;
        }
        return;
    }
    while (route != Route::engine) {
        try {
            opened.attachment = attempt("Providers=Loopback", server && route == Route::server);
            opened.serverAnswered = true;
            return;
        } catch (const Error& refused) {
            // The server answered: what it says about the file stands (the engine opening a file
            // a server has refused would hold it beside that server).
            if (!unanswered(refused) && !goingDown(refused)) {
                opened.serverAnswered = true;
                throw;
            }
            if (route == Route::either) {
                // A server that took the link and lost it (it went down while it opened the file),
                // left it unanswered or rejected it going down, or that answers its service
                // manager (busy, or just started), is there: the file is its, and the engine must
                // not open it beside it.
                const bool there =
                    timedOut || goingDown(refused) || refused.has(gds::netReadError) || refused.has(gds::netWriteError);
                if (!there && !serverAnswers(s, deadline ? std::min(5, secondsLeft(*deadline)) : 5)) break;
                opened.serverAnswered = true;
                route = Route::server;
            }
            // The file's server is away (a crash, a restart): it is waited for, never replaced.
            const auto now = Clock::now();
            if (!deadline || now >= *deadline) {
                if (goingDown(refused)) throw unreached(refused);
                throw;
            }
            std::this_thread::sleep_for(std::min<Clock::duration>(*deadline - now, kServerRetry));
        }
    }
    opened.attachment = attempt("Providers=Engine12", false);
    opened.embedded = true;
}

bool serverAnswers(const ConnectionSettings& settings, int seconds) {
    Xpb spb(IXpbBuilder::SPB_ATTACH);
    spb.string(isc_spb_user_name, settings.user)
        .string(isc_spb_password, settings.password)
        .string(isc_spb_config, "Providers=Loopback");
    // A server that accepts the link but never answers must not hold the pool's watcher long.
    spb.integer(isc_spb_connect_timeout, seconds);
    Status st;
    Dispatcher provider;
    IService* service = provider->attachServiceManager(&st, "service_mgr", spb.length(), spb.data());
    if (!st.failed()) {
        Status detached;
        service->detach(&detached);
        if (detached.failed()) service->release();
        return true;
    }
    return !unanswered(st.error());
}

std::optional<ProceduresVersion> proceduresVersion(IAttachment* attachment, ITransaction* transaction) {
    static constexpr char kSql[] =
        "SELECT COUNT(*), COALESCE(MAX(RDB$RECORD_VERSION), 0), COALESCE(SUM(RDB$RECORD_VERSION), 0) "
        "FROM RDB$PROCEDURES";
    Status st;
    IMetadataBuilder* builder = master()->getMetadataBuilder(&st, 3);
    if (st.failed()) return std::nullopt;
    for (unsigned i = 0; i < 3; ++i) {
        builder->setType(&st, i, SQL_INT64 | 1);
        builder->setLength(&st, i, sizeof(std::int64_t));
        builder->setScale(&st, i, 0);
    }
    IMessageMetadata* metadata = st.failed() ? nullptr : builder->getMetadata(&st);
    builder->release();
    if (!metadata) return std::nullopt;
    std::optional<ProceduresVersion> version;
    std::vector<unsigned char> row(metadata->getMessageLength(&st));
    attachment->execute(&st, transaction, 0, kSql, 3, nullptr, nullptr, metadata, row.data());
    if (st.failed()) {
        // Only rows that cannot be read now leave the version unknown: a link lost is thrown.
        const Error e = st.error();
        if (e.isConnectionLevel()) {
            metadata->release();
            throw e;
        }
    } else {
        auto at = [&](unsigned i) {
            std::int64_t value = 0;
            std::memcpy(&value, row.data() + metadata->getOffset(&st, i), sizeof value);
            return value;
        };
        version = ProceduresVersion{at(0), at(1), at(2)};
    }
    metadata->release();
    return version;
}

std::optional<ProceduresVersion> committedProcedures(IAttachment* attachment, std::optional<unsigned> waitSeconds) {
    // Rows written by a transaction not yet committed are waited for, not read past.
    Xpb tpb(IXpbBuilder::TPB);
    tpb.tag(isc_tpb_read).tag(isc_tpb_read_committed).tag(isc_tpb_no_rec_version);
    if (waitSeconds) tpb.tag(isc_tpb_wait).integer(isc_tpb_lock_timeout, static_cast<int>(*waitSeconds));
    else tpb.tag(isc_tpb_nowait);
    Status st;
    ITransaction* transaction = attachment->startTransaction(&st, tpb.length(), tpb.data());
    st.check();
    std::optional<ProceduresVersion> version;
    try {
        version = proceduresVersion(attachment, transaction);
    } catch (const Error&) {
        transaction->release();
        throw;
    }
    Status ended;
    transaction->commit(&ended);
    if (ended.failed()) {
        transaction->release();
        // The link lost at the end of the reading says nothing of the procedures, but that the
        // attachment is gone.
        if (const Error e = ended.error(); e.isConnectionLevel()) throw e;
    }
    return version;
}

namespace {

// A little-endian unsigned integer of `bytes` bytes, as the engine's information items write them.
std::int64_t vax(const unsigned char* p, int bytes) {
    std::int64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
    return value;
}

}  // namespace

std::optional<std::int64_t> procedureLoads(IAttachment* attachment) {
    // The ids of RDB$PROCEDURES and RDB$PROCEDURE_PARAMETERS, which the on-disk structure fixes.
    constexpr std::int64_t kProcedures = 26, kParameters = 27;
    static constexpr unsigned char kItems[] = {isc_info_read_idx_count, isc_info_end};
    unsigned char answer[16384];  // 2,700 relations; an answer cut short is not read
    {
        DatabaseTimer timer;
        Status st;
        attachment->getInfo(&st, sizeof kItems, kItems, sizeof answer, answer);
        st.check();
    }
    if (answer[0] != isc_info_read_idx_count) return std::nullopt;
    const std::int64_t length = vax(answer + 1, 2);
    if (3 + length >= static_cast<std::int64_t>(sizeof answer)) return std::nullopt;
    // A relation's id and its count, by ascending ids. A count that needs eight bytes (over two
    // billion reads) breaks that order or the length: unknown, as a rule that never passes for
    // "unchanged".
    std::int64_t loads = 0, last = -1;
    const unsigned char* p = answer + 3;
    const unsigned char* const end = p + length;
    for (; end - p >= 6; p += 6) {
        const std::int64_t relation = vax(p, 2);
        if (relation <= last) return std::nullopt;
        last = relation;
        if (relation == kProcedures || relation == kParameters) loads += vax(p + 2, 4);
    }
    if (p != end) return std::nullopt;
    return loads;
}

Xpb::Xpb(unsigned kind) {
    Status st;
    builder_ = util()->getXpbBuilder(&st, kind, nullptr, 0);
    st.check();
}

Xpb::~Xpb() { builder_->dispose(); }

Xpb& Xpb::tag(unsigned char t) {
    Status st;
    builder_->insertTag(&st, t);
    st.check();
    return *this;
}

Xpb& Xpb::integer(unsigned char t, int v) {
    Status st;
    builder_->insertInt(&st, t, v);
    st.check();
    return *this;
}

Xpb& Xpb::string(unsigned char t, const std::string& v) {
    Status st;
    builder_->insertString(&st, t, v.c_str());
    st.check();
    return *this;
}

const unsigned char* Xpb::data() {
    Status st;
    const unsigned char* p = builder_->getBuffer(&st);
    st.check();
    return p;
}

unsigned Xpb::length() {
    Status st;
    unsigned n = builder_->getBufferLength(&st);
    st.check();
    return n;
}

Connection::Impl::~Impl() {
    try {
        detach();
    } catch (const Error&) {
        // detach() has released the handle already; a destructor reports nothing.
    }
}

namespace {
thread_local std::chrono::nanoseconds databaseTime{0};
thread_local PrepareTime prepareTime;
}  // namespace

DatabaseTimer::~DatabaseTimer() {
    const auto spent = std::chrono::steady_clock::now() - start_;
    if (kind_ == Kind::call) {
        databaseTime += spent;
    } else {
        prepareTime.time += spent;
        ++prepareTime.count;
    }
}

std::chrono::nanoseconds threadDatabaseTime() { return databaseTime; }

PrepareTime threadPrepareTime() { return prepareTime; }

std::optional<Error> detachAttachment(IAttachment* attachment, const std::shared_ptr<ServerWatch>& server,
                                      std::chrono::milliseconds limit) {
    DatabaseTimer timer;
    const auto now = std::chrono::steady_clock::now();
    if (server && reach(*server, now - kProbeBound) == Reach::away) {
        Status aborted;
        attachment->cancelOperation(&aborted, fb_cancel_abort);
    }
    Status st;
    // Held until the watch has ended: a successful detach releases the handle.
    attachment->addRef();
    {
        Watch watch(attachment, server, WaitBudget::end(now + limit));
        attachment->detach(&st);
    }
    if (st.failed()) attachment->release();
    attachment->release();
    if (!st.failed()) return std::nullopt;
    return st.error();
}

void Connection::Impl::detach() {
    std::optional<Watch> watch;
    watchOn(watch, this);
    while (!transactions.empty()) {
        Transaction::Impl* t = transactions.back();
        for (Statement::Impl* s : t->statements) s->unprepare();
        if (t->transaction) {
            try {
                t->end(false);
            } catch (const Error&) {
                // An attachment that cannot even roll back is not handed to anyone else.
                broken = true;
                t->transaction->release();
                t->transaction = nullptr;
            }
        }
        t->connection = nullptr;
        transactions.pop_back();
    }
    // What was prepared belongs to this attachment and to this call: nothing of it is handed on.
    statements.clear();
    watch.reset();
    if (!attachment) return;
    IAttachment* const a = std::exchange(attachment, nullptr);
    const std::shared_ptr<Pool::State> home = std::move(pool);
    if (std::optional<Error> failure = home ? giveBack(*home, *this, a) : detachAttachment(a, server, waitLimit))
        throw *failure;
}

void Connection::Impl::markBroken(const Error& e) {
    if (e.isConnectionLevel() || e.isProcedureMismatch()) broken = true;
}

namespace {
thread_local std::uint64_t lossCount = 0;
thread_local std::shared_ptr<const Lost> latestLoss;
}  // namespace

std::uint64_t threadLosses() { return lossCount; }

const Lost* threadLatestLoss() { return latestLoss.get(); }

void Connection::Impl::drop(const Lost& e) {
    broken = true;
    if (lost) return;
    lost = std::make_shared<const Lost>(e);
    ++lossCount;
    latestLoss = lost;
    for (Transaction::Impl* t : transactions) t->lost = lost;
    try {
        detach();
    } catch (const Error&) {
        // The link is gone: detach() has released every handle, which is all that can be done.
    }
}

void Connection::Impl::holdToProcedures(ITransaction* transaction) {
    if (!tracked || procedures) return;
    procedures = proceduresVersion(attachment, transaction);
    if (procedures && pool) learnProcedures(*pool, settings.database, *procedures);
}

ProceduresCheck Connection::Impl::checkProcedures(unsigned waitSeconds) {
    if (!tracked || !attachment) return ProceduresCheck::unchanged;
    if (metChange) return ProceduresCheck::changed;
    // An attachment that took no procedure up since its last check ran every one on the forms it
    // held: they come from `procedures`, whatever was committed since.
    const std::optional<std::int64_t> now = procedureLoads(attachment);
    if (now && loads && *now == *loads) return ProceduresCheck::unchanged;
    std::optional<ProceduresVersion> committed = committedProcedures(attachment, std::nullopt);
    if (!committed) {
        // A change in flight, whose forms Firebird gives half made to an attachment that takes a
        // changed procedure up meanwhile (they stay with it even when the change is rolled back):
        // whatever becomes of the change, the attachment is not trusted again. An update takes
        // effect for the other attachments while its transaction commits, a moment before its
        // rows read as committed: waiting for them (not long) tells a change committed or rolled
        // back from one still open.
        metChange = true;
        broken = true;
        if (waitSeconds == 0) return ProceduresCheck::unread;
        committed = committedProcedures(attachment, waitSeconds);
        if (!committed) return ProceduresCheck::unread;
        if (pool) learnProcedures(*pool, settings.database, *committed);
        return ProceduresCheck::changed;
    }
    if (pool) learnProcedures(*pool, settings.database, *committed);
    if (committed != procedures) {
        // Some forms it took up now may come from another version than those it held: nobody
        // else gets it.
        broken = true;
        return ProceduresCheck::changed;
    }
    loads = now;
    return ProceduresCheck::unchanged;
}

void Connection::Impl::requireProceduresUnchanged(unsigned waitSeconds) {
    switch (checkProcedures(waitSeconds)) {
        case ProceduresCheck::unchanged: return;
        case ProceduresCheck::changed: throw ProceduresChanged();
        case ProceduresCheck::unread: throw ProceduresUnread();
    }
}

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->owner = this; }

Connection::Connection(Connection&& other) noexcept : impl_(std::move(other.impl_)) {
    if (impl_) impl_->owner = this;
}

Connection& Connection::operator=(Connection&& other) noexcept {
    impl_ = std::move(other.impl_);
    if (impl_) impl_->owner = this;
    return *this;
}

Connection::~Connection() = default;

Connection Connection::attach(const ConnectionSettings& settings) {
    Opened opened;
    return Impl::open(settings, Route::either, std::nullopt, opened);
}

Connection Connection::Impl::open(const ConnectionSettings& settings, Route route,
                                  std::optional<std::chrono::steady_clock::time_point> deadline, Opened& opened) {
    DatabaseTimer timer;
    auto impl = std::make_unique<Impl>();
    impl->settings = settings;
    openAttachment(settings, route, deadline, opened);
    impl->attachment = opened.attachment;
    impl->embedded = opened.embedded;
    if (!opened.embedded) impl->server = watchedServer(settings.database);
    return Connection(std::move(impl));
}

Connection Connection::create(const ConnectionSettings& settings, std::string_view defaultCharset) {
    auto impl = std::make_unique<Impl>();
    impl->settings = settings;
    Xpb dpb(IXpbBuilder::DPB);
    // A new file is made here only, never by a server the engine fell back to.
    fillDpb(dpb, settings, isRemote(settings.database) ? "Providers=Remote" : "Providers=Engine12");
    dpb.integer(isc_dpb_set_db_sql_dialect, 3).string(isc_dpb_set_db_charset, std::string(defaultCharset));
    Status st;
    Dispatcher provider;
    impl->attachment = provider->createDatabase(&st, settings.database.c_str(), dpb.length(), dpb.data());
    st.check();
    if (isRemote(settings.database)) impl->server = watchedServer(settings.database);
    return Connection(std::move(impl));
}

void Connection::setForcedWrites(const ConnectionSettings& settings, bool on) {
    Opened opened;
    openAttachment(settings, Route::either, std::nullopt, opened, on ? 1 : 0);
    if (std::optional<Error> failure = detachAttachment(opened.attachment)) throw *failure;
}

bool Connection::connected() const { return impl_ && impl_->attachment; }

const Lost* Connection::lost() const { return impl_ ? impl_->lost.get() : nullptr; }

bool Connection::embedded() const { return impl_ && impl_->attachment && impl_->embedded; }

void Connection::ping() {
    Impl& c = *impl_;
    onConnection(&c, [&] {
        if (c.lost) throw *c.lost;
        if (!c.attachment) fail("The connection is not attached");
        Status st;
        c.attachment->ping(&st);
        st.check();
    });
}

ProceduresCheck Connection::checkProcedures(std::chrono::seconds wait) {
    Impl& c = *impl_;
    return onConnection(&c, [&] { return c.checkProcedures(static_cast<unsigned>(wait.count())); });
}

void Connection::requireProceduresUnchanged(std::chrono::seconds wait) {
    Impl& c = *impl_;
    onConnection(&c, [&] { c.requireProceduresUnchanged(static_cast<unsigned>(wait.count())); });
}

std::optional<ProceduresVersion> Connection::procedures() const {
    return impl_ && impl_->attachment ? impl_->procedures : std::nullopt;
}

void Connection::checkProceduresAtCommit() { impl_->checkAtCommit = true; }

std::size_t Connection::commitCount() const { return impl_ ? impl_->commits : 0; }

void Connection::detach() {
    if (impl_) impl_->detach();
}

const ConnectionSettings& Connection::settings() const { return impl_->settings; }

}  // namespace db
