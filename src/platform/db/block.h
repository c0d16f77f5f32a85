// Statements that run a stored procedure once per row inside one EXECUTE BLOCK, so that a
// thousand rows cost one round trip rather than a thousand. What the block declares (its
// parameters, its result columns, its variables, the outputs a procedure call receives) is
// read from the database: a procedure's parameters from the system tables, a SELECT's columns
// and parameters from Firebird's own description of it, never from a list written here.
//
//   db::ProcedureSignature price = db::procedureSignatures(tr, {"PRICE_OF"}).at(0);
//   db::Statement rows(tr);
//   rows.sql("SELECT ID, NAME FROM ITEMS WHERE GROUP_ID = :GROUP_ID ORDER BY NAME");
//   rows.setInt("GROUP_ID", 7);
//   db::ExecuteBlock block;
//   block.forEachRowOf(rows);                       // ID, NAME and the header GROUP_ID
//   std::string call = block.call(price, {":ID"}, "P_");
//   block.output("PRICE", price.output("PRICE").type).line(call);
//   block.line("PRICE = " + db::ExecuteBlock::returned(price, "PRICE", "P_") + ";");
//   rows.replaceText(block.text());                 // GROUP_ID stays bound
//   for (rows.open(); !rows.eof(); rows.next()) use(rows.field("NAME"), rows.field("PRICE"));
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/db/db.h"

namespace db {

// A stored procedure's declared parameters, in their order.
struct ProcedureSignature {
    std::string name;
    std::vector<Declared> inputs;
    std::vector<Declared> outputs;
    // The output of that name (compared without regard to case); throws db::Error when absent.
    const Declared& output(std::string_view outputName) const;
};

// The signatures of the named procedures (outside packages), in the order asked, read in one
// statement; for a connection a Pool handed out, read once for each database and version of the
// procedures its attachment is held to (Connection::procedures), however many databases the
// process serves, so that a call on a kept attachment does not read the procedures'
// definitions, which its check would take for a procedure taken up. A
// procedure that does not exist, or a name that is not a plain identifier (a letter, then
// letters, digits, "_" or "$"), throws db::Error.
std::vector<ProcedureSignature> procedureSignatures(Transaction& transaction, const std::vector<std::string>& names);

// Whether `name` is a plain identifier that may be written into SQL unquoted (and is no longer
// than Firebird 3 allows, 31 bytes).
bool isPlainIdentifier(std::string_view name);

// The text of an EXECUTE BLOCK, put together piece by piece. Every name given is checked as a
// plain identifier (db::Error otherwise), so that only data read from the database's own
// catalogue, or written in the program, ever becomes part of the text.
class ExecuteBlock {
public:
    // A header parameter, bound by name as ":name" on the statement that runs the block.
    ExecuteBlock& input(std::string_view name, std::string_view type);
    // A result column.
    ExecuteBlock& output(std::string_view name, std::string_view type);
    ExecuteBlock& variable(std::string_view name, std::string_view type);
    // A line of the body, between the block's BEGIN and END (inside the loop of forEachRowOf).
    ExecuteBlock& line(std::string_view text);

    // Declares a variable for every output of the procedure (each of the type the procedure
    // declares, named `prefix` + its position, so that no output name makes it too long) and
    // returns the statement that runs it with `arguments` (SQL expressions, one per input, in
    // order): "EXECUTE PROCEDURE NAME(a, b) RETURNING_VALUES :prefix1, :prefix2;". Fewer
    // arguments than inputs leave the rest to the procedure's defaults.
    std::string call(const ProcedureSignature& procedure, const std::vector<std::string>& arguments,
                     std::string_view prefix);
    // The variable (":prefix2") that call() gave the output of that name; db::Error when none.
    static std::string returned(const ProcedureSignature& procedure, std::string_view output, std::string_view prefix);

    // Makes the body a loop over the rows of `select` (prepared here, not run): its
    // parameters become header parameters of the types Firebird gives them, its columns
    // result columns of the same names and types (a name that repeats keeps its first
    // column, as Statement::field finds it), and the lines added run once per row, after
    // which the row is returned. `select`'s text must be a SELECT.
    // With `suspend` false the lines must SUSPEND themselves, as many times as they like.
    ExecuteBlock& forEachRowOf(Statement& select, bool suspend = true);

    // Lines that put the first row of `select` (prepared here, not run) into result columns
    // named `prefix` + its columns, all NULL when it has none: what opening it and reading its
    // first row gives. Its ":NAME"s are the block's own names (a column of the outer row, a
    // variable).
    std::string firstRow(Statement& select, std::string_view prefix);
    // Lines that run `body` and then SUSPEND (unless `suspend` is false) for each row of
    // `select`, the row in result columns named `prefix` + its columns.
    std::string eachRow(Statement& select, std::string_view prefix, std::string_view body = {}, bool suspend = true);

    std::string text() const;

private:
    // Result columns for `columns`, named `prefix` + theirs (a name that repeats goes to a
    // variable of its own); the INTO list that fills them.
    std::string declareColumns(const std::vector<Declared>& columns, std::string_view prefix);

    std::vector<std::string> inputs_, outputs_, variables_, lines_;
    std::string select_, into_;
    bool suspend_ = true;
    int spares_ = 0;
};

}  // namespace db
