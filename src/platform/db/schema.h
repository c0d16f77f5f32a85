// What the system tables say about a table, for statements that must name a column that
// arrives as data (a free field's column read from the ERP's catalogue): such a name is
// looked up here and written as the table has it, quoted, never pasted as it came.
//
//   std::string column = db::findColumn(tr, "LIBRES_CLIENTES", nombreColumna);
//   if (column.empty()) throw ...;                       // no such column
//   q.add("UPDATE LIBRES_CLIENTES SET " + db::quoteIdentifier(column) + " = :VALOR ...");
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/db/db.h"

namespace db {

// The columns of `table` in their order, named as stored (blank padding removed); none when
// there is no such table. Runs in the transaction given.
std::vector<std::string> tableColumns(Transaction& transaction, std::string_view table);

// The column of `table` (its name as stored, as a rule in capitals) whose name equals `name`
// without regard to the case of ASCII letters, blanks around `name` ignored; "" when the table
// has none, or when there is no such table. Runs in the transaction given.
std::string findColumn(Transaction& transaction, std::string_view table, std::string_view name);

// The name as a delimited identifier: in double quotes, a double quote inside doubled. A name
// found by findColumn names exactly that column, whatever its case.
std::string quoteIdentifier(std::string_view name);

}  // namespace db
