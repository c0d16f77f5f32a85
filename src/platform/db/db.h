// A thin layer over the Firebird 3 client (OO API). One Connection, its Transactions and
// their Statements belong to one thread at a time; nothing here is shared between them.
//
//   db::Connection cn = db::Connection::attach(
//       {.database = path, .user = user, .password = password, .charset = "UTF8"});
//   db::Transaction tr(cn);
//   tr.start();
//   db::Statement q(tr);
//   q.add("SELECT FOLIO FROM DOCTOS_VE").add("WHERE DOCTO_VE_ID = :ID");
//   q.setInt("ID", 7);
//   for (q.open(); !q.eof(); q.next()) use(q.field("FOLIO").asString());
//   tr.commit();
//
// Transactions are read committed, record version, wait with a lock timeout of 10 seconds:
// readers never block on writers, and a writer that meets a row another transaction holds
// waits a bounded time rather than failing at once or forever. Under read committed an
// UPDATE of a row changed and committed meanwhile fails with an update conflict; a counter
// that several calls advance is read with "SELECT ... WITH LOCK" first, which waits instead.
// A wait that runs out fails with Error::isLockTimeout(): the row is still held, not changed.
//
// A call that waits for a database server (an attachment to a server, not one this process's
// engine opened) is bounded as the pool's waits are (pool.h: WaitBudget): one still waiting when
// its bound passes, while the server does not answer apart, is given up with its attachment
// (Error::gaveUp), and a commit that got no answer says that its outcome is unknown
// (Error::outcomeUnknown). A call on a server that answers goes on however long it takes.
// A call whose attachment is so given up, or whose link to the server breaks, fails with
// db::Lost, and so does every later use of that connection, its transactions and statements: a
// statement whose cursor went with the attachment fails at its next row rather than end, so that
// a caller that swallowed the first failure never reads on as if the rows had ended.
//
// A Statement belongs to its Transaction, a Transaction to its Connection. Ending a
// transaction closes its statements' cursors (they stay prepared for the next start);
// detaching rolls back what is still active. A handle whose owner is gone throws db::Error
// when used, it never touches freed memory.
//
// Texts are the attachment's bytes, unchanged: UTF-8 with charset "UTF8", Latin-1 bytes with
// "ISO8859_1"; callers convert. CHAR(n) reads blank-padded to n characters, as Firebird
// stores it (with a multi-byte charset the message's extra padding bytes are cut).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/datetime.h"
#include "platform/text/decimal.h"

namespace db {

// GDS codes that callers map to their own messages (the values of Firebird's iberror.h).
namespace gds {
constexpr std::intptr_t ioError = 335544344;        // "I/O error during ... for file": missing file, no access
constexpr std::intptr_t ioOpenError = 335544734;    // "Error while trying to open file" (follows ioError)
constexpr std::intptr_t login = 335544472;          // user name and password are not defined
constexpr std::intptr_t networkError = 335544721;   // unable to complete network request
constexpr std::intptr_t netReadError = 335544726;   // error reading data from the connection
constexpr std::intptr_t netWriteError = 335544727;  // error writing data to the connection
constexpr std::intptr_t connectReject = 335544421;  // connection rejected by remote interface
constexpr std::intptr_t dsqlError = 335544569;      // dynamic SQL error (syntax, unknown column, ...)
constexpr std::intptr_t lockConflict = 335544345;   // lock conflict on no wait transaction
constexpr std::intptr_t deadlock = 335544336;
constexpr std::intptr_t updateConflict = 335544451;  // update conflicts with concurrent update
constexpr std::intptr_t lockTimeout = 335544510;     // lock time-out on wait transaction
constexpr std::intptr_t shutdown = 335544528;        // database shut down
constexpr std::intptr_t attShutdown = 335544856;     // connection shut down
constexpr std::intptr_t inputMismatch = 335544512;   // input parameter mismatch for procedure
constexpr std::intptr_t outputMismatch = 335544850;  // output parameter mismatch for procedure
}  // namespace gds

// A failure reported by Firebird: its message (one line per status entry, the later ones
// starting with "-") and the status vector's GDS codes in order, its SQLCODE, and the
// operating system's error number when the vector carries one (ENOENT for a database file
// that does not exist). Misuse of the layer (a statement without a started transaction, an
// unknown parameter or field name) is reported as an Error without codes.
class Error : public std::runtime_error {
public:
    Error(std::string message, std::vector<std::intptr_t> gdsCodes, int osError = 0, std::intptr_t sqlCode = 0);
    const std::vector<std::intptr_t>& gdsCodes() const { return codes_; }
    bool has(std::intptr_t gdsCode) const;
    std::intptr_t sqlCode() const { return sqlCode_; }  // 0 when none (-104 syntax, -206 unknown column, ...)
    int osError() const { return osError_; }
    // The database file is missing: an I/O error whose system error is ENOENT.
    bool fileNotFound() const;
    // The row stayed held by another transaction for the whole lock timeout: the row is busy,
    // not changed. Firebird 3 reports such a wait with the codes of an update conflict; the
    // layer adds gds::lockTimeout to a conflict raised after waiting that long.
    bool isLockTimeout() const;
    // The link to the server broke during the call (the server stopped, the network failed):
    // the connection has dropped its attachment and reads as not connected.
    bool isConnectionLost() const;
    // The attachment itself failed (its link lost or refused, the database or the attachment
    // shut down), not only the statement: the attachment is not worth keeping.
    bool isConnectionLevel() const;
    // A procedure was called by another form than the one the engine holds: its parameters
    // changed under an attachment that had used it (see Pool), or the caller's are wrong.
    bool isProcedureMismatch() const;
    // The server did not answer within the bound of the wait (see Pool and WaitBudget): the
    // attachment was given up as one whose link is lost (with gds::networkError, as a server
    // never reached).
    bool gaveUp() const { return gaveUp_; }
    // A commit was sent and its answer never came (the link lost, or the wait for it given up):
    // whether it took effect is not known. Ask the database again before saying it failed.
    bool outcomeUnknown() const { return outcomeUnknown_; }

private:
    friend Error givenUp(const Error& e);
    friend Error unknownOutcome(const Error& e);
    std::vector<std::intptr_t> codes_;
    int osError_ = 0;
    std::intptr_t sqlCode_ = 0;
    bool gaveUp_ = false;
    bool outcomeUnknown_ = false;
};

// The failure of a call on a connection whose attachment is gone: its link to the server broke
// (isConnectionLost), in this call or an earlier one on the connection, or a wait on it was given
// up (gaveUp). The connection has dropped the attachment; every later use of it, of its
// transactions and of their statements (a statement's next row, its end, a commit) fails with the
// same Lost. A commit says that its outcome is unknown only when it was sent: one that the
// attachment was lost before is not.
class Lost : public Error {
public:
    explicit Lost(const Error& cause) : Error(cause) {}
};

// How many attachments this thread has lost so far (the first Lost of each), and the failure that
// lost the latest (null before the first): a caller that ran code which may have swallowed such a
// failure asks whether one came meanwhile.
std::uint64_t threadLosses();
const Lost* threadLatestLoss();

// What a check of the procedures a connection computed with found (Connection::checkProcedures).
enum class ProceduresCheck {
    unchanged,  // every form it ran comes from one version of them
    changed,    // some may come from another: they changed, or it took one up while a change was in flight
    unread,     // they could not be read within the wait: a change is being committed, or was left open
};

// A check's refusal: what the connection computed may mix two definitions of the database's
// procedures (an update of the ERP). A commit refused so was rolled back. See
// Connection::requireProceduresUnchanged and checkProceduresAtCommit.
class ProceduresRefusal : public Error {
protected:
    explicit ProceduresRefusal(std::string message) : Error(std::move(message), {}) {}
};

// The refusal of a check that found the procedures changed: the attachment's statements may
// have called a procedure in two forms.
class ProceduresChanged : public ProceduresRefusal {
public:
    ProceduresChanged();
};

// The refusal of a check that could not read the procedures within its wait: an update of them
// is being committed (Firebird applies it to the other attachments before its rows read as
// committed, so the attachment may have called a procedure in a form that is neither the old
// nor the new one), or was left open.
class ProceduresUnread : public ProceduresRefusal {
public:
    ProceduresUnread();
};

// Every attachment has SQL dialect 3. "server:path" goes to that server: as on any Linux
// client, the text before the first ":" names the server, one letter too. A bare path goes
// through the Firebird server on this machine when one answers (its port as the root's
// firebird.conf says, 3050 by default), and is opened by the embedded engine in this process
// (the root named by the FIREBIRD variable; in Classic mode several processes share a file)
// only when none answers: what a server says of the file (its refusal too) stands. A Pool
// knows more of which way a file goes (see there). create() makes a file with the embedded
// engine only.
// Whether a database name goes to a server ("server:path"), by the rule above.
bool isRemote(std::string_view database);

// How long this thread has spent in Firebird's calls so far (attach, detach, statements,
// their rows and BLOBs, transaction starts and ends): what a benchmark sets a call's time
// against.
std::chrono::nanoseconds threadDatabaseTime();

// The part of threadDatabaseTime() this thread spent having statements prepared, and how many.
struct PrepareTime {
    std::chrono::nanoseconds time{0};
    std::uint64_t count = 0;
};
PrepareTime threadPrepareTime();

// How many statements this thread has run so far (each open() or execute(), whatever its
// rows): what a benchmark or a test counts a call's round trips by.
std::uint64_t threadStatementsExecuted();

// A thread that uses the database apart from any call, left to end on its own (an attach the
// caller no longer waits for, a question asked again after a caller gave up): made by the thread
// that starts it and moved into it, it marks the thread's end. When the process exits, such
// threads are woken out of any wait on a server and waited for (a few seconds at most) before the
// client library is torn down, so that none uses it meanwhile.
//
//   db::ServiceThread counted;
//   std::thread([counted = std::move(counted)]() mutable { counted.running(); ... }).detach();
class ServiceThread {
public:
    ServiceThread();
    ServiceThread(ServiceThread&& other) noexcept;
    ServiceThread& operator=(ServiceThread&&) = delete;
    ~ServiceThread();
    // On the new thread, first: which thread to wake.
    void running();

private:
    bool counted_ = false;
    int thread_ = 0;  // the system's id of the thread
};

// A name and its type as a declaration writes it ("NUMERIC(18,6)",
// "VARCHAR(20) CHARACTER SET UTF8").
struct Declared {
    std::string name;
    std::string type;
};

struct ConnectionSettings {
    std::string database;  // "path" (local) or "server:path" (remote)
    std::string user = "SYSDBA";
    std::string password;
    std::string charset = "UTF8";  // lc_ctype of the attachment
    // Pages this attachment caches (the embedded Classic engine keeps a cache per attachment);
    // 0: the database's default.
    int pageBuffers = 0;
};

// Which procedures a database has and the latest changes among them: two equal values, the
// same procedures in the same forms.
struct ProceduresVersion {
    std::int64_t count = 0;
    std::int64_t newest = 0;  // the latest transaction that wrote a procedure's row
    std::int64_t sum = 0;     // of the transactions that wrote them: an older one's change counts too
    bool operator==(const ProceduresVersion&) const = default;
};

class Connection {
public:
    static Connection attach(const ConnectionSettings& settings);
    // Creates the file with dialect 3 and the given default character set, attached.
    static Connection create(const ConnectionSettings& settings, std::string_view defaultCharset = "ISO8859_1");

    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    ~Connection();

    bool connected() const;
    // The failure that lost its attachment (see Lost), null while it has not lost one.
    const Lost* lost() const;
    // Asks the server whether the attachment still answers: one round trip, no transaction.
    // Throws db::Error as a statement would (a link lost drops the attachment).
    void ping();
    // Whether this process's engine holds the file: a server that starts later cannot open it
    // until the attachment is detached.
    bool embedded() const;
    void detach();
    // Checks whether what this connection computed since its last check may mix two forms of
    // the database's procedures (one a Pool handed out; see there), and marks it accordingly.
    // Firebird runs a procedure by the forms the attachment took it up in, and takes it up anew
    // after a change committed elsewhere; so the attachment is asked (without a transaction: one
    // round trip to a server) whether it took any procedure up since its last check, and only
    // then are the procedures read, in a transaction of their own: changed when their version is
    // no longer the one the attachment's forms come from. An attachment that took nothing up ran
    // the forms it held, of one version, whatever was committed meanwhile: unchanged, and the
    // check reads no procedure, so its cost does not grow with their number. Unread when they
    // could not be read within `wait` (an update being committed, or one left open; a `wait` of
    // 0 does not wait): "cannot tell" is not "unchanged". Changed from the moment the attachment
    // took a procedure up while such a change was in flight (then also when the change is
    // rolled back while the check waits): Firebird gives the change's forms half made to an
    // attachment that takes a procedure up meanwhile, and they stay with it after a rollback.
    // An attachment found changed, or that met a change in flight, is not kept. Unchanged for a
    // connection that tracks nothing (attached without a pool). A link lost throws as a
    // statement's would.
    ProceduresCheck checkProcedures(std::chrono::seconds wait);
    // The same, as a refusal: throws ProceduresChanged when they changed, ProceduresUnread when
    // they cannot be read within `wait`.
    void requireProceduresUnchanged(std::chrono::seconds wait);
    // The version of the procedures this connection's forms of them come from (one a Pool handed
    // out, once its first transaction started), nullopt before that or when it tracks nothing.
    std::optional<ProceduresVersion> procedures() const;
    // From now on a commit on this connection first asks requireProceduresUnchanged (waiting a
    // second) and, when it refuses, rolls back and throws its refusal instead; but a
    // ProceduresUnread once something was committed on this connection is not a refusal (what
    // follows goes with it).
    void checkProceduresAtCommit();
    // The transactions committed on this connection so far.
    std::size_t commitCount() const;
    // Whether each page is on disk before a write returns (the database's setting, kept in its
    // file): off only while a file is filled that can be made again if the machine stops.
    static void setForcedWrites(const ConnectionSettings& settings, bool on);
    const ConnectionSettings& settings() const;

    struct Impl;
    Impl& impl() const { return *impl_; }

private:
    friend class Pool;
    explicit Connection(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

class Transaction {
public:
    explicit Transaction(Connection& connection);  // not yet started
    Transaction(Transaction&&) noexcept;
    ~Transaction();  // rolls back when still active

    void start();
    void commit();
    void rollback();
    bool active() const;
    Connection& connection() const;

    struct Impl;
    Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// One column of the current row, or one output value of an executed procedure. A handle
// into its Statement: valid while the statement keeps its text; it reads the current row.
// Read after the statement took another text, or after its connection detached, it throws
// db::Error.
// A NULL reads as "", 0, false, a zero Decimal, or the zero DateTime (30/12/1899). A value
// that has no form in the asked type (a date as a number, an unparsable text) throws.
class Field {
public:
    bool isNull() const;
    // Integers plain; NUMERIC/DECIMAL and floating point in the general form ("12.5");
    // DATE "dd/mm/yyyy"; TIME "hh:nn:ss"; TIMESTAMP "dd/mm/yyyy hh:nn:ss" (the date alone at
    // midnight); BOOLEAN "True"/"False"; a BLOB its bytes.
    std::string asString() const;
    std::int64_t asInt64() const;  // scaled numbers and texts rounded half away from zero
    int asInt() const;             // throws when out of range
    double asDouble() const;
    text::Decimal asDecimal() const;  // NUMERIC/DECIMAL exactly, with the column's scale
    text::DateTime asDateTime() const;
    bool asBool() const;              // BOOLEAN, or an integer other than 0
    std::string asBlob() const;       // a BLOB read whole (text BLOBs in the connection's charset)
    const std::string& name() const;  // the alias, or the column name

    struct Impl;
    explicit Field(std::weak_ptr<const Impl> impl) : impl_(std::move(impl)) {}

private:
    const Impl& impl() const;
    std::string stored() const;  // asString before the statement's text conversion
    std::weak_ptr<const Impl> impl_;
};

// SQL written line by line, with named parameters ":NAME" (bound as "?"; a name used twice
// is one parameter; names inside quoted strings, quoted identifiers and comments are left
// alone; texts that define objects, such as CREATE PROCEDURE, take no parameters).
// Each value is sent in the type it was set with and Firebird converts it to the
// parameter's type (a text to a number or date as Firebird reads it, a Decimal rounded to
// the column's scale). A parameter never set is NULL; values stay for the next run until
// the text changes. Texts longer than 32765 bytes go only to BLOB parameters.
// A text that ran before on the same connection is not prepared again: the connection keeps
// the prepared forms its statements gave up until it is detached (or given back to its pool).
// How a statement passes texts: as the connection stores them (the default), or in UTF-8
// whatever the connection's character set. With Utf8, on an ISO8859_1 connection the statement
// text and text parameters go to the database in Latin-1 (a character Latin-1 lacks becomes
// "?") and Field::asString gives UTF-8; on any other connection texts pass as they are. BLOBs
// set and read as bytes (setBlob, asBlob) pass unchanged either way.
enum class Texts { AsStored, Utf8 };

class Statement {
public:
    explicit Statement(Transaction& transaction, Texts texts = Texts::AsStored);
    Statement(Statement&&) noexcept;
    ~Statement();

    Statement& add(std::string_view line);
    Statement& sql(std::string_view text);  // replaces the whole text
    void clear();                           // closes and forgets the text
    const std::string& text() const;

    // Parameters, by name without the colon, compared without regard to case; a name the
    // text does not have throws db::Error.
    Statement& setNull(std::string_view name);
    Statement& setText(std::string_view name, std::string_view value);
    Statement& setInt(std::string_view name, std::int64_t value);
    Statement& setDouble(std::string_view name, double value);
    Statement& setDecimal(std::string_view name, const text::Decimal& value);
    Statement& setDate(std::string_view name, const text::Date& value);
    Statement& setDateTime(std::string_view name, const text::DateTime& value);
    Statement& setBool(std::string_view name, bool value);
    Statement& setBlob(std::string_view name, std::string_view bytes);
    bool hasParam(std::string_view name) const;
    // The value bound to the parameter, written as an SQL literal ("NULL" when none is): for a
    // tool that cannot bind values, such as isql, to run the same statement.
    std::string literal(std::string_view name) const;
    // Replaces the whole text but keeps the value of every parameter the new text names too.
    Statement& replaceText(std::string_view text);

    // The text prepared (not run) and described as Firebird sees it: its columns (named as
    // field() finds them) and its parameters (by name, in order of first use; a name used
    // twice takes the type of its first place), each with its type as a declaration writes it.
    std::vector<Declared> describeColumns();
    std::vector<Declared> describeParams();

    // Runs the text in the started transaction. A SELECT (of a selectable procedure too)
    // opens positioned on the first row; anything else is executed, and an EXECUTE
    // PROCEDURE's outputs become the one row. open() and execute() do the same; the two
    // names say what the caller expects.
    void open();
    bool eof() const;
    void next();
    void close();
    void execute();
    std::int64_t rowsAffected() const;  // of the last INSERT, UPDATE or DELETE

    Field field(std::string_view name) const;  // case-insensitive; throws db::Error when absent
    bool hasField(std::string_view name) const;
    std::vector<std::string> fieldNames() const;
    // One value of the current row (Field's conversions), or "", 0 and a zero Decimal when the
    // statement is past its rows, as an empty row reads.
    std::string text(std::string_view name) const;
    std::int64_t integer(std::string_view name) const;
    text::Decimal decimal(std::string_view name) const;
    // Opens the statement, reads `name` of its first row as above and closes it.
    std::string firstText(std::string_view name);
    std::int64_t firstInteger(std::string_view name);

    // openLocked(*this, lockWaits): see below.
    void openLocked(int lockWaits = 6);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Opens `q`, a "SELECT ... WITH LOCK": waits while other transactions hold its rows and, when
// one changed and committed them meanwhile (an update conflict), reads again, so that the rows
// come back locked with their latest values. Raises the lock time-out after `lockWaits` waits.
void openLocked(Statement& q, int lockWaits = 6);

}  // namespace db
