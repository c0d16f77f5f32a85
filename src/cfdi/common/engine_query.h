// A statement on an invoicing engine's connection. The engines attach with the character
// set ISO8859_1, as the ERP's own programs do; their statements keep the service's texts UTF-8
// (db::Texts::Utf8). Otherwise it is db::Statement.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/db/db.h"

namespace cfdi {

class EngineQuery : public db::Statement {
public:
    explicit EngineQuery(db::Transaction& transaction) : db::Statement(transaction, db::Texts::Utf8) {}
};

// Text bytes as they come from the database on `transaction`'s attachment, as UTF-8: Latin-1
// on an ISO8859_1 attachment (the engines'), as they are on any other: what db::Texts::Utf8
// gives a statement's texts, for the stored CFDI documents (XmlGuardado) read as bytes.
std::string textoDeLaBase(const db::Transaction& transaction, std::string_view bytes);

// A stored CFDI (USOS_FOLIOS_FISCALES.XML and the like) read through `transaction`, as UTF-8
// decoded by textoDeLaBase, whatever encoding the document's own declaration names: readers
// parse it as UTF-8. NULL reads as "".
std::string XmlGuardado(const db::Field& xml, const db::Transaction& transaction);

// `column` of the row of `table` whose `idColumn` is `id`, read WITH LOCK (openLocked): the row
// stays held until the transaction ends, so that a second writer of the same document waits
// here, then reads what the first one committed. "" when there is no such row. Raises the lock
// time-out after `lockWaits` waits (db::openLocked).
std::string readLocked(EngineQuery& q, std::string_view table, std::string_view idColumn, std::int64_t id,
                       std::string_view column, int lockWaits = 6);

}  // namespace cfdi
