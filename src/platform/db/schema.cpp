#include "platform/db/schema.h"

#include "platform/text/strings.h"

namespace db {

std::string findColumn(Transaction& transaction, std::string_view table, std::string_view name) {
    const std::string wanted = text::trim(name);
    if (wanted.empty()) return {};
    // The table's columns are few: they are compared here rather than in SQL, so that a name
    // of any length or content is only ever data.
    Statement q(transaction);
    q.sql("SELECT RF.RDB$FIELD_NAME AS COLUMNA FROM RDB$RELATION_FIELDS RF WHERE RF.RDB$RELATION_NAME = :TABLA");
    q.setText("TABLA", table);
    for (q.open(); !q.eof(); q.next()) {
        // Names are stored blank-padded; a blank cannot end a name.
        std::string column = text::trimRight(q.field("COLUMNA").asString());
        if (text::iequals(column, wanted)) return column;
    }
    return {};
}

std::string quoteIdentifier(std::string_view name) {
    std::string quoted;
    quoted.reserve(name.size() + 2);
    quoted += '"';
    for (char c : name) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

}  // namespace db
