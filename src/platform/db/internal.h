// What the pieces of the Firebird layer share: the client's master interfaces, status
// checking, and the Impl structures behind the public handles. Not for callers.
#pragma once

#include <firebird/Interface.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/db/db.h"
#include "platform/db/named_params.h"
#include "platform/db/pool.h"
#include "platform/db/watch.h"

namespace db {

// How long a writer waits for a row another transaction holds before it gives up.
constexpr int lockTimeoutSeconds = 10;

// How long a wait on a database server may last when no Pool says otherwise (PoolOptions::waitLimit).
constexpr std::chrono::milliseconds kWaitLimit{10000};

Firebird::IMaster* master();
Firebird::IUtil* util();

// One status vector, disposed with its owner; check() turns a failure into db::Error.
class Status {
public:
    Status();
    ~Status();
    Status(const Status&) = delete;
    Status& operator=(const Status&) = delete;

    Firebird::CheckStatusWrapper* operator&() { return &wrapper_; }
    bool failed() const;
    void check();  // throws db::Error when the last call failed, and clears the vector
    Error error() const;

private:
    Firebird::IStatus* status_;
    Firebird::CheckStatusWrapper wrapper_;
};

// A parameter block (DPB, TPB, BPB) built by the client's own builder.
class Xpb {
public:
    explicit Xpb(unsigned kind);
    ~Xpb();
    Xpb(const Xpb&) = delete;
    Xpb& operator=(const Xpb&) = delete;

    Xpb& tag(unsigned char t);
    Xpb& integer(unsigned char t, int v);
    Xpb& string(unsigned char t, const std::string& v);
    const unsigned char* data();
    unsigned length();

private:
    Firebird::IXpbBuilder* builder_;
};

// A BLOB read or written whole.
std::string readBlob(Firebird::IAttachment* attachment, Firebird::ITransaction* transaction, ISC_QUAD id);
ISC_QUAD writeBlob(Firebird::IAttachment* attachment, Firebird::ITransaction* transaction, std::string_view bytes);

[[noreturn]] void fail(const std::string& message);  // an error of the layer itself, no GDS code

// `e` as the failure of a call given up because its server did not answer (Error::gaveUp).
Error givenUp(const Error& e);
// `e`, the failure of a commit whose answer never came, marked so (Error::outcomeUnknown).
Error unknownOutcome(const Error& e);

// Throws `e`, raised by a call that began at `started` and may have waited for a row another
// transaction holds. Firebird 3 reports a wait that ran out like an update conflict, so a
// conflict raised after waiting about the whole lock timeout leaves with gds::lockTimeout.
[[noreturn]] void rethrowAfterWait(const Error& e, std::chrono::steady_clock::time_point started);

// Which file a local database name led to when it was attached (a name that is no file,
// such as an alias, has no identity).
struct FileIdentity {
    bool known = false;
    unsigned long long device = 0, inode = 0;
    static FileIdentity of(const ConnectionSettings& settings);  // nothing for a remote name
    bool operator==(const FileIdentity&) const = default;
};

// Ends the attachment, releasing the handle even when the detach fails; the failure, if any. On
// an attachment to `server` the detach is watched, within `limit` (Watch); one to a server known
// not to answer has its link closed first, so that the detach does not wait for it.
std::optional<Error> detachAttachment(Firebird::IAttachment* attachment,
                                      const std::shared_ptr<ServerWatch>& server = nullptr,
                                      std::chrono::milliseconds limit = kWaitLimit);

// Which way a bare path is opened: through the Firebird server on this machine, by this
// process's engine, or through the server when one answers and by the engine when none does.
// A remote name always goes to its server.
enum class Route { either, server, engine };

struct Opened {
    Firebird::IAttachment* attachment = nullptr;
    bool embedded = false;
    // A server on this machine answered for the file: it opened it or refused it for a reason
    // of its own. Set also when the attach throws.
    bool serverAnswered = false;
};

// Opens `s.database` by `route` (-1 leaves the forced writes as the database has them). With a
// `deadline`, each try is bounded by the time left (a second at least), and the server's way
// waits for a server that does not answer, or that rejects the link as it goes down, until then,
// then throws the client's failure to reach it (with gds::networkError); without one, a single
// try, as long as the client takes. The engine opens the file only when no server answered.
void openAttachment(const ConnectionSettings& s, Route route,
                    std::optional<std::chrono::steady_clock::time_point> deadline, Opened& opened,
                    int forcedWrites = -1);

// Whether a Firebird server answers on this machine within `seconds`, asked through its service
// manager, so that no file is opened: a server that opened a file this process's engine holds
// would do so with a lock table of its own. Any answer counts, a login it refuses included; no
// answer is a refused or broken link.
bool serverAnswers(const ConnectionSettings& settings, int seconds = 5);

// The database's ProceduresVersion read in `transaction` (all of RDB$PROCEDURES, record versions
// as committed): the version a new attachment's forms of the procedures will come from, when no
// earlier reading gives it. nullopt when it could not be read; a connection-level failure (the
// link lost) is thrown.
std::optional<ProceduresVersion> proceduresVersion(Firebird::IAttachment* attachment,
                                                   Firebird::ITransaction* transaction);
// The procedures' version as committed, read in a transaction of its own that waits up to
// `waitSeconds` for rows a change is writing (none: does not wait); nullopt when they could not
// be read in that time: a change of them is written and not yet committed (a transaction that
// altered one is open, or committing). Throws when the transaction cannot start, and on a
// connection-level failure meanwhile (its end included).
std::optional<ProceduresVersion> committedProcedures(Firebird::IAttachment* attachment,
                                                     std::optional<unsigned> waitSeconds);
// How many rows of the procedures' definitions (RDB$PROCEDURES, RDB$PROCEDURE_PARAMETERS) the
// attachment has read by their indexes so far, as the engine counts them for it: Firebird reads
// them so when the attachment takes a procedure up, for the first time or anew after a change
// committed elsewhere, and at no other time the service knows of. Asked of the attachment
// without a transaction (one round trip to a server); nullopt when the answer cannot be read.
std::optional<std::int64_t> procedureLoads(Firebird::IAttachment* attachment);

// A statement the engine has prepared, with the descriptions of its messages.
struct PreparedStatement {
    Firebird::IStatement* statement = nullptr;
    unsigned type = 0;  // isc_info_sql_stmt_*
    Firebird::IMessageMetadata* inputMetadata = nullptr;
    Firebird::IMessageMetadata* outputMetadata = nullptr;

    void free();  // releases every handle; the statement is empty afterwards
};

// The prepared statements of one attachment that no statement holds at the moment, by the text
// they were prepared for. A statement given a text that ran before on the same connection takes
// its prepared form from here instead of having the engine prepare it again: the feeds run the
// same few texts for every row of a page. Each prepared form is held by one statement at a time,
// so two statements running the same text at once each have their own.
// The cache lives as long as its Connection, one call of the service: it is emptied before the
// attachment is detached or given back to its pool. Nothing prepared outlives the call, so a
// procedure or view altered meanwhile is prepared anew by the next call, and no kept statement
// holds an object that another attachment wants to alter or drop.
class StatementCache {
public:
    static constexpr std::size_t limit = 64;  // the least recently kept is freed beyond it

    StatementCache() = default;
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;
    ~StatementCache() { clear(); }

    // The prepared form of `sql` kept here, removed from the cache; empty when none is.
    PreparedStatement take(const std::string& sql);
    void keep(const std::string& sql, PreparedStatement prepared);
    void clear();

private:
    struct Entry {
        std::string sql;
        PreparedStatement prepared;
    };
    std::vector<Entry> entries_;  // the least recently kept first
};

struct Connection::Impl {
    ConnectionSettings settings;
    Firebird::IAttachment* attachment = nullptr;
    StatementCache statements;  // prepared on `attachment`, freed before it goes
    Connection* owner = nullptr;
    std::vector<Transaction::Impl*> transactions;  // live transactions on this connection
    std::shared_ptr<Pool::State> pool;             // where detach() gives the attachment back
    bool kept = false;                             // one of the pool's: counted, may be kept idle
    FileIdentity identity;                         // of a pooled local attachment
    // Handed out by a pool: what it computes is held to `procedures` (Connection::checkProcedures).
    bool tracked = false;
    std::optional<ProceduresVersion> procedures;  // the version its procedures' forms come from
    std::optional<std::int64_t> loads = 0;        // procedureLoads() at its last check; nullopt: unknown
    bool checkAtCommit = false;                   // commits compare them first (see Connection)
    bool metChange = false;                       // met a change of them in flight: not trusted
    std::size_t commits = 0;                      // transactions committed on it
    bool broken = false;                          // met a connection-level failure: never kept
    std::shared_ptr<const Lost> lost;             // what lost its attachment (see drop)
    bool embedded = false;                        // opened by this process's engine
    std::thread::id holder;                       // the thread that took it from its pool
    std::shared_ptr<ServerWatch> server;          // its server's; none for the engine's
    std::chrono::milliseconds waitLimit = kWaitLimit;  // of each wait on its server (Watch)

    // When a call on it that begins now is given up at the latest (Watch).
    std::chrono::steady_clock::time_point deadline() const {
        return WaitBudget::end(std::chrono::steady_clock::now() + waitLimit);
    }

    // Connection::attach by `route` (see openAttachment); `opened` tells what happened, also
    // when it throws.
    static Connection open(const ConnectionSettings& settings, Route route,
                           std::optional<std::chrono::steady_clock::time_point> deadline, Opened& opened);

    ~Impl();
    void detach();
    // Any connection-level failure, and a procedure called by a form the attachment does not
    // hold, keeps the attachment from going back to its pool.
    void markBroken(const Error& e);
    // After a failure that lost the attachment (its link broke, or a wait on it was given up)
    // every handle is released, so the connection reads as not connected, and it and its
    // transactions keep `e`, with which every later use of them fails (Lost).
    void drop(const Lost& e);
    // At the start of a transaction `transaction`: a tracked connection the pool could give no
    // version reads it there, in the call's own transaction.
    void holdToProcedures(Firebird::ITransaction* transaction);
    // Connection::checkProcedures, waiting `waitSeconds` at most for a change being committed.
    ProceduresCheck checkProcedures(unsigned waitSeconds);
    // Throws ProceduresChanged when checkProcedures finds them changed, ProceduresUnread when it
    // cannot tell: the one place where what the check found becomes a refusal.
    void requireProceduresUnchanged(unsigned waitSeconds);
};

// pool.cpp: what a connection the pool handed out does when it is detached: the pool keeps
// the attachment idle, or detaches it (a failure of that detach is returned) and counts it gone.
std::optional<Error> giveBack(Pool::State& pool, const Connection::Impl& connection, Firebird::IAttachment* attachment);
// The version of the procedures of `database` as a connection read it committed: what new
// attachments are held to from now on, and idle ones held to another are not handed out again.
void learnProcedures(Pool::State& pool, const std::string& database, const ProceduresVersion& version);

// Adds the time from its construction to its destruction to threadDatabaseTime(), or for a
// prepare (which runs inside a timed call already) to threadPrepareTime() with one more prepare.
class DatabaseTimer {
public:
    enum class Kind { call, prepare };
    explicit DatabaseTimer(Kind kind = Kind::call) : kind_(kind), start_(std::chrono::steady_clock::now()) {}
    ~DatabaseTimer();
    DatabaseTimer(const DatabaseTimer&) = delete;
    DatabaseTimer& operator=(const DatabaseTimer&) = delete;

private:
    Kind kind_;
    std::chrono::steady_clock::time_point start_;
};

// A watch over a call on `connection`'s attachment (none without one).
inline void watchOn(std::optional<Watch>& watch, const Connection::Impl* connection) {
    if (connection && connection->attachment && connection->server)
        watch.emplace(connection->attachment, connection->server, connection->deadline());
}

// Runs `call`, which uses `connection`'s attachment (null when it has none), watched (Watch), and
// when the call lost the link to the server or was given up, drops the attachment and throws Lost.
template <class Call>
decltype(auto) onConnection(Connection::Impl* connection, Call&& call) {
    DatabaseTimer timer;
    std::optional<Watch> watch;
    watchOn(watch, connection);
    try {
        return call();
    } catch (const Lost&) {
        throw;
    } catch (const Error& e) {
        const bool gaveUp = watch && watch->gaveUp();
        watch.reset();
        if (!gaveUp && !e.isConnectionLost()) {
            if (connection) connection->markBroken(e);
            throw;
        }
        const Lost lost(gaveUp ? givenUp(e) : e);
        if (connection) connection->drop(lost);
        throw lost;
    }
}

struct Transaction::Impl {
    Connection::Impl* connection = nullptr;  // null once the connection is gone
    Firebird::ITransaction* transaction = nullptr;
    std::vector<Statement::Impl*> statements;  // live statements on this transaction
    std::shared_ptr<const Lost> lost;          // what lost its connection's attachment

    ~Impl();
    // Throws Lost when the connection's attachment was lost.
    void requireNotLost() const;
    Firebird::IAttachment* attachment() const;
    void closeCursors();
    void end(bool commit);  // commit or roll back; on success the handle is gone
};

// Where a column or output value lies in the statement's row buffer.
struct Field::Impl {
    std::string name;   // alias (the column name when there is none)
    unsigned type = 0;  // SQL_* without the nullable bit
    int scale = 0;
    unsigned length = 0;
    unsigned charset = 0;
    unsigned offset = 0;
    unsigned nullOffset = 0;
    const Statement::Impl* statement = nullptr;

    const unsigned char* data() const;
};

struct Statement::Impl {
    Transaction::Impl* transaction = nullptr;  // null once the transaction is gone
    std::string text;
    NamedParams params;  // the text with "?" in place of the names
    bool parsed = false;

    struct Value;
    std::vector<Value> values;  // one per name of `params`

    PreparedStatement prepared;                        // for `params.sql`
    std::vector<std::shared_ptr<Field::Impl>> fields;  // Field handles hold them weakly
    std::vector<unsigned char> row;
    Firebird::IResultSet* cursor = nullptr;
    bool atEnd = true;
    bool hasRow = false;
    std::int64_t affected = 0;
    Texts texts = Texts::AsStored;

    Impl();
    ~Impl();
    void parse();
    void prepare();
    void unprepare();
    void closeCursor();
    void detachTransaction();
    Firebird::ITransaction* liveTransaction() const;
    Firebird::IAttachment* attachment() const;
    Connection::Impl* connection() const;   // null once the transaction or connection is gone
    // Throws Lost when its connection's attachment was lost (its cursor and rows went with it).
    void requireNotLost() const;
    int find(std::string_view name) const;  // index into `values`, -1 when absent
    // Under Texts::Utf8 on an ISO8859_1 connection, texts are converted on their way.
    bool convertsTexts() const;
    std::string toConnection(std::string_view utf8) const;
    std::string fromConnection(std::string bytes) const;
    void run();
    Firebird::IMessageMetadata* bindInput(std::vector<unsigned char>& buffer);
    void fetch();
};

}  // namespace db
