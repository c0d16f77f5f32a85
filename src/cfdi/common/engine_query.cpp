/*
 * Brings stored text to UTF-8 according to the attachment's character set, and reads one column
 * while locking its row; XmlGuardado relies on textoDeLaBase for the decoding.
 */
#include "cfdi/common/engine_query.h"

#include "platform/text/encoding.h"
#include "platform/text/strings.h"

namespace cfdi {

namespace {

bool latin1(const db::Transaction& transaction) {
    return text::iequals(transaction.connection().settings().charset, "ISO8859_1");
}

}  // namespace

std::string textoDeLaBase(const db::Transaction& transaction, std::string_view bytes) {
    return latin1(transaction) ? text::latin1ToUtf8(bytes) : std::string(bytes);
}

std::string XmlGuardado(const db::Field& xml, const db::Transaction& transaction) {
    return xml.isNull() ? std::string() : textoDeLaBase(transaction, xml.asBlob());
}

std::string readLocked(EngineQuery& q, std::string_view table, std::string_view idColumn, std::int64_t id,
                       std::string_view column, int lockWaits) {
    q.clear();
    // Table and column names are joined into the SQL because a parameter can only stand for a
    // value, so callers must pass fixed names; the id is bound.
    q.add("SELECT A." + std::string(column) + " FROM " + std::string(table) + " A WHERE A." + std::string(idColumn) +
          " = :ID WITH LOCK");
    q.setInt("ID", id);
    q.openLocked(lockWaits);
    std::string value = q.text(column);
    q.close();
    return value;
}

}  // namespace cfdi
