#include "data/row_lock.h"

#include <stdexcept>
#include <string>

namespace data {
namespace {

constexpr const char* kTable = "ZQVXQWEB_CANDADOS";

bool tableExists(db::Transaction& tr) {
    db::Statement q(tr);
    q.add("SELECT COUNT(*) AS N FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = :TABLA");
    q.setText("TABLA", kTable);
    q.open();
    return q.field("N").asInt() > 0;
}

// Creates the table and the row in transactions of their own on the same attachment, so that
// they are committed before the caller's transaction waits on the row. Another writer may be
// creating them at the same moment: its failure to create what now exists is no failure.
void createRow(db::Connection& connection, std::string_view name) {
    {
        db::Transaction ddl(connection);
        ddl.start();
        try {
            if (!tableExists(ddl)) {
                db::Statement(ddl)
                    .sql(std::string("CREATE TABLE ") + kTable + " (NOMBRE VARCHAR(60) NOT NULL PRIMARY KEY)")
                    .execute();
            }
            ddl.commit();
        } catch (const db::Error&) {
            if (ddl.active()) ddl.rollback();
        }
    }
    db::Transaction tr(connection);
    tr.start();
    try {
        db::Statement q(tr);
        q.add(std::string("INSERT INTO ") + kTable + " (NOMBRE) VALUES (:NOMBRE)");
        q.setText("NOMBRE", name);
        q.execute();
        tr.commit();
    } catch (const db::Error&) {
        if (tr.active()) tr.rollback();
    }
}

// Opens the row WITH LOCK; false when the table or the row is missing.
bool lockExisting(db::Transaction& transaction, std::string_view name) {
    db::Statement q(transaction);
    q.add(std::string("SELECT NOMBRE FROM ") + kTable + " WHERE NOMBRE = :NOMBRE WITH LOCK");
    q.setText("NOMBRE", name);
    try {
        // A holder that committed wakes the wait with an update conflict, and openLocked reads
        // again; a wait that runs out is tried a few times, so that a queue of writers is waited
        // through.
        db::openLocked(q, kLockWaits);
        return !q.eof();
    } catch (const db::Error& e) {
        // A table that does not exist yet is refused when the statement is prepared.
        if (e.sqlCode() == -204) return false;
        throw;
    }
}

}  // namespace

void lockRow(db::Transaction& transaction, std::string_view name) {
    if (lockExisting(transaction, name)) return;
    createRow(transaction.connection(), name);
    if (!lockExisting(transaction, name))
        throw std::runtime_error(std::string("No se pudo reservar ") + std::string(name) + " en " + kTable);
}

}  // namespace data
