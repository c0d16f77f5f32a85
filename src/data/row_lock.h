// A lock of our own on a named row, held by a transaction until it ends, so that writers in any
// thread or process that take the same name run one at a time:
//
//   data::lockRow(dm.trTrans(), "CLIENTES");   // waits while another transaction holds it
//   ... look for the row, insert it when missing ...
//   dm.trTrans().commit();                      // the next writer sees the row
//
// The ERP's tables have no unique constraint to stop two writers that each found nothing, so
// the check and the insert must not overlap. The rows live in ZQVXQWEB_CANDADOS (NOMBRE
// VARCHAR(60) primary key), which is created, and the row inserted, the first time a name is
// locked in a database that lacks them. The transaction must be read committed (as db's are),
// so that what it reads after the lock is what the previous holder committed.
#pragma once

#include <string_view>

#include "platform/db/db.h"

namespace data {

// Takes the row `name` for `transaction`; raises the database's lock time-out error after
// kLockWaits waits of the transaction's lock timeout.
void lockRow(db::Transaction& transaction, std::string_view name);
constexpr int kLockWaits = 6;

}  // namespace data
