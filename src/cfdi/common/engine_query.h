// A statement on an invoicing engine's connection. The engines attach with the character
// set ISO8859_1, as the ERP's own programs do; this wrapper keeps the service's texts UTF-8:
// the statement text and text parameters are converted for the attachment on the way in (to
// Latin-1, where a character Latin-1 lacks becomes "?"), text values back to UTF-8 on the way
// out; on any other attachment texts pass as they are. Numbers, dates and binary BLOBs pass
// unchanged. Otherwise it is db::Statement.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/db/db.h"

namespace cfdi {

class EngineQuery {
public:
    explicit EngineQuery(db::Transaction& transaction) : transaction_(transaction), statement_(transaction) {}

    // One column of the current row, or one output of an executed procedure.
    class Value {
    public:
        Value(db::Field field, const db::Transaction& transaction) : field_(field), transaction_(&transaction) {}
        bool isNull() const { return field_.isNull(); }
        std::string asString() const;  // UTF-8; a text BLOB whole
        std::int64_t asInt64() const { return field_.asInt64(); }
        int asInt() const { return field_.asInt(); }
        double asDouble() const { return field_.asDouble(); }
        text::Decimal asDecimal() const { return field_.asDecimal(); }
        text::DateTime asDateTime() const { return field_.asDateTime(); }
        std::string asBlob() const { return field_.asBlob(); }  // raw bytes

    private:
        db::Field field_;
        const db::Transaction* transaction_;
    };

    EngineQuery& add(std::string_view line);
    EngineQuery& sql(std::string_view text);
    void clear() { statement_.clear(); }

    EngineQuery& setText(std::string_view name, std::string_view utf8);
    // The bytes as they are, without any conversion, into a BLOB (a text BLOB too).
    EngineQuery& setBytes(std::string_view name, std::string_view bytes);
    EngineQuery& setNull(std::string_view name);
    EngineQuery& setInt(std::string_view name, std::int64_t value);
    EngineQuery& setDouble(std::string_view name, double value);
    EngineQuery& setDecimal(std::string_view name, const text::Decimal& value);
    EngineQuery& setDate(std::string_view name, const text::Date& value);
    EngineQuery& setDateTime(std::string_view name, const text::DateTime& value);
    bool hasParam(std::string_view name) const { return statement_.hasParam(name); }

    void open() { statement_.open(); }
    // Opens a "SELECT ... WITH LOCK": waits while other transactions hold the rows and, when
    // one changed and committed them meanwhile (an update conflict), reads again, so that the
    // rows come back locked with their latest values. The database's error is raised after
    // kLockWaits lock time-outs.
    void openLocked();
    static constexpr int kLockWaits = 6;
    void execute() { statement_.execute(); }
    bool eof() const { return statement_.eof(); }
    void next() { statement_.next(); }
    void close() { statement_.close(); }
    std::int64_t rowsAffected() const { return statement_.rowsAffected(); }

    Value field(std::string_view name) const { return Value(statement_.field(name), transaction_); }
    bool hasField(std::string_view name) const { return statement_.hasField(name); }
    // The current row's text, or "" when the statement is past its rows (as an empty row reads).
    std::string text(std::string_view name) const;
    std::int64_t integer(std::string_view name) const;
    // The current row's decimal (0 for NULL), or 0 when the statement is past its rows.
    text::Decimal decimal(std::string_view name) const;

private:
    db::Transaction& transaction_;
    db::Statement statement_;
};

// Text bytes as they come from the database on `transaction`'s attachment, as UTF-8: Latin-1
// on an ISO8859_1 attachment (the engines'), as they are on any other. The one decoding of
// every text EngineQuery reads, and of the stored CFDI documents (XmlGuardado).
std::string textoDeLaBase(const db::Transaction& transaction, std::string_view bytes);

// A stored CFDI (USOS_FOLIOS_FISCALES.XML and the like) read through `transaction`, as UTF-8
// decoded by textoDeLaBase, whatever encoding the document's own declaration names: readers
// parse it as UTF-8. NULL reads as "".
std::string XmlGuardado(const db::Field& xml, const db::Transaction& transaction);

// `column` of the row of `table` whose `idColumn` is `id`, read WITH LOCK (openLocked): the row
// stays held until the transaction ends, so that a second writer of the same document waits
// here, then reads what the first one committed. "" when there is no such row.
std::string readLocked(EngineQuery& q, std::string_view table, std::string_view idColumn, std::int64_t id,
                       std::string_view column);

}  // namespace cfdi
