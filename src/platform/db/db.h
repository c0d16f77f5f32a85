// A thin layer over the Firebird 3 client (OO API). One Connection, its Transactions and
// their Statements belong to one thread at a time; nothing here is shared between them.
//
//   db::Connection cn = db::Connection::attach({.database = path, .charset = "UTF8"});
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
#pragma once

#include <cstdint>
#include <memory>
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
constexpr std::intptr_t dsqlError = 335544569;      // dynamic SQL error (syntax, unknown column, ...)
constexpr std::intptr_t lockConflict = 335544345;   // lock conflict on no wait transaction
constexpr std::intptr_t deadlock = 335544336;
constexpr std::intptr_t updateConflict = 335544451; // update conflicts with concurrent update
constexpr std::intptr_t lockTimeout = 335544510;    // lock time-out on wait transaction
}  // namespace gds

// A failure reported by Firebird: its message (UTF-8; one line per status entry) and the
// status vector's GDS codes in order, plus the operating system's error number when the
// vector carries one (ENOENT for a database file that does not exist).
class Error : public std::runtime_error {
public:
    Error(std::string message, std::vector<std::intptr_t> gdsCodes, int osError = 0);
    const std::vector<std::intptr_t>& gdsCodes() const { return codes_; }
    bool has(std::intptr_t gdsCode) const;
    std::intptr_t sqlCode() const;  // the SQLCODE the status vector maps to, 0 when none
    int osError() const { return osError_; }
    // The database file is missing: an I/O error whose system error is ENOENT.
    bool fileNotFound() const;

private:
    std::vector<std::intptr_t> codes_;
    int osError_ = 0;
};

struct ConnectionSettings {
    std::string database;          // "path" (embedded) or "server:path" (remote)
    std::string user = "SYSDBA";
    std::string password;
    std::string charset = "UTF8";  // lc_ctype of the attachment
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
    void detach();
    const ConnectionSettings& settings() const;

    struct Impl;
    Impl& impl() const { return *impl_; }

private:
    explicit Connection(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

class Transaction {
public:
    explicit Transaction(Connection& connection);  // not yet started
    Transaction(Transaction&&) noexcept;
    ~Transaction();                                 // rolls back when still active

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

// One column of the current row, or one output value of an executed procedure.
class Field {
public:
    bool isNull() const;
    std::string asString() const;       // NULL reads ""; numbers in the general form; dates "dd/mm/yyyy"
    std::int64_t asInt64() const;       // NULL reads 0
    int asInt() const;
    double asDouble() const;
    text::Decimal asDecimal() const;
    text::DateTime asDateTime() const;
    bool asBool() const;
    std::string asBlob() const;         // a BLOB's bytes (text BLOBs in the connection's charset)
    const std::string& name() const;

    struct Impl;
    explicit Field(const Impl* impl) : impl_(impl) {}

private:
    const Impl* impl_;
};

// SQL written line by line, with named parameters ":NAME" (bound as "?"; a name used twice
// is one parameter; names inside quoted strings and comments are left alone).
class Statement {
public:
    explicit Statement(Transaction& transaction);
    Statement(Statement&&) noexcept;
    ~Statement();

    Statement& add(std::string_view line);
    Statement& sql(std::string_view text);  // replaces the whole text
    void clear();                           // closes and forgets the text
    const std::string& text() const;

    // Parameters, by name without the colon, compared without regard to case.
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

    void open();        // SELECT (a selectable procedure too); positioned on the first row
    bool eof() const;
    void next();
    void close();
    void execute();     // anything else; an EXECUTE PROCEDURE's outputs are read with field()
    std::int64_t rowsAffected() const;

    Field field(std::string_view name) const;  // case-insensitive; throws db::Error when absent
    bool hasField(std::string_view name) const;
    std::vector<std::string> fieldNames() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace db
