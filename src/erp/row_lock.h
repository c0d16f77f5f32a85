// Names of our own held by a transaction until it ends, in ZQVXQWEB_CANDADOS (NOMBRE
// VARCHAR(60) primary key), so that work in any thread or process that takes the same name runs
// one at a time, or sees that another is under way. The table is created the first time a name
// is taken in a database that lacks it (on an attachment of its own from the process's pool, so
// that the caller's commits nothing). A name is taken in one of two ways, never both:
//
//   erp::lockRow(dm.trTrans(), "CLIENTES");   // waits while another transaction holds it
//   ... look for the row, insert it when missing ...
//   dm.trTrans().commit();                     // the next writer sees the row
//
//   erp::NameHold hold(connection, "TIMBRADO VE 1234");  // from here until released
//   ... elsewhere: erp::isHeld(connection, "TIMBRADO VE 1234") is true meanwhile
//
// A KeptNameHold holds the name the same way for a holder that waits on something else meanwhile
// (the stamping provider), and takes it again should its attachment be lost (a server restarted).
//
// The ERP's tables have no unique constraint to stop two writers that each found nothing, so
// the check and the insert must not overlap: lockRow holds a row that stays on record. The
// transaction must be read committed (as db's are), so that what it reads after the lock is
// what the previous holder committed. NameHold leaves nothing on record: its row is inserted
// and never committed, and a process that dies lets it go with its attachment.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "platform/db/db.h"

namespace erp {

// Takes the row `name` for `transaction`; raises the database's lock time-out error after
// kLockWaits waits of the transaction's lock timeout.
void lockRow(db::Transaction& transaction, std::string_view name);
constexpr int kLockWaits = 6;

// Holds `name` in a transaction of its own on `connection` from its construction until
// release() or its end. Raises the database's error when it cannot take it (it waits for a
// holder as an insert waits). The connection must outlive it.
class NameHold {
public:
    NameHold(db::Connection& connection, std::string_view name);
    ~NameHold();
    NameHold(const NameHold&) = delete;
    NameHold& operator=(const NameHold&) = delete;

    // Lets the name go; never throws (a connection lost has let it go already).
    void release();

private:
    db::Transaction transaction_;
};

// Holds `name` as NameHold does, on an attachment of its own to the database of `connection`
// (from the process's pool), until its end. While watch(true) is in effect a thread of its own
// asks that attachment every kKeepInterval whether it still answers; once it is found lost, the
// name is taken again on a new attachment as soon as the server answers (asked every
// kKeepInterval), watched or not, until the hold ends. The test hold point "name-hold-again" is
// between that attachment and the name. Raises as NameHold when it cannot take the name at first.
class KeptNameHold {
public:
    KeptNameHold(const db::Connection& connection, std::string_view name);
    // Lets the name go; waits a second at most for its thread, should that be on its way to a
    // database that does not answer (it lets the name go when it comes back).
    ~KeptNameHold();
    KeptNameHold(const KeptNameHold&) = delete;
    KeptNameHold& operator=(const KeptNameHold&) = delete;

    void watch(bool on);

private:
    struct Keeper;
    std::shared_ptr<Keeper> keeper_;
};
inline constexpr std::chrono::milliseconds kKeepInterval{200};

// Whether another transaction holds `name` with NameHold: false as soon as none does (and when
// the table does not exist yet); true when it is still held after the transaction's lock
// timeout (db.h). Asked in a transaction of its own on `connection`, which must not hold it
// itself. Raises the database's other errors.
bool isHeld(db::Connection& connection, std::string_view name);

}  // namespace erp
