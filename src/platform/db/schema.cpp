#include "platform/db/schema.h"

#include <utility>

#include "platform/text/strings.h"

namespace db {

std::vector<std::string> tableColumns(Transaction& transaction, std::string_view table) {
    std::vector<std::string> columns;
    Statement q(transaction);
    q.sql(
        "SELECT RF.RDB$FIELD_NAME AS COLUMNA FROM RDB$RELATION_FIELDS RF WHERE RF.RDB$RELATION_NAME = :TABLA "
        "ORDER BY RF.RDB$FIELD_POSITION");
    q.setText("TABLA", table);
    // Names are stored blank-padded; a blank cannot end a name.
    for (q.open(); !q.eof(); q.next()) columns.push_back(text::trimRight(q.field("COLUMNA").asString()));
    q.close();
    return columns;
}

std::string findColumn(Transaction& transaction, std::string_view table, std::string_view name) {
    const std::string wanted = text::trim(name);
    if (wanted.empty()) return {};
    // The table's columns are few: they are compared here rather than in SQL, so that a name
    // of any length or content is only ever data.
    for (std::string& column : tableColumns(transaction, table))
        if (text::iequals(column, wanted)) return std::move(column);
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
