/*
 * Checks that db::findColumn turns a loosely typed name into the column's stored name, or into an
 * empty string when the table has none, and that db::quoteIdentifier makes such a name fit for SQL
 * text.
 */
#include <gtest/gtest.h>

#include "fixture.h"
#include "platform/db/schema.h"

namespace {

TEST(Schema, FindsAColumnAsTheTableNamesItAndOnlyThen) {
    dbtest::run(
        "RECREATE TABLE T_FREE (ID INTEGER NOT NULL PRIMARY KEY, GIRO VARCHAR(20), \"Notas \"\"x\"\"\" VARCHAR(20))");
    db::Connection cn = dbtest::connect();
    db::Transaction tr(cn);
    tr.start();
    // An empty `column` expects no match. Case and outer blanks are forgiven, but the rest must be
    // the whole name, so one already in quotes finds nothing.
    struct Case {
        const char* name;
        const char* column;
    } cases[] = {
        {"GIRO", "GIRO"}, {"giro", "GIRO"}, {"  Giro ", "GIRO"},    {"notas \"X\"", "Notas \"x\""},
        {"NO_SUCH", ""},  {"", ""},         {"GIRO = 'x', ID", ""}, {"GIRO; DELETE FROM T_FREE", ""},
        {"\"GIRO\"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(db::findColumn(tr, "T_FREE", c.name), c.column) << c.name;
    EXPECT_EQ(db::findColumn(tr, "NO_SUCH_TABLE", "GIRO"), "");

    // The quoted name reaches exactly the column found.
    dbtest::run("INSERT INTO T_FREE (ID) VALUES (1)");
    db::Statement q(tr);
    for (const char* name : {"giro", "NOTAS \"x\""}) {
        // For the second name this builds SET "Notas ""x""" = :V; unquoted, its blank and quotes
        // would break the statement.
        q.sql("UPDATE T_FREE SET " + db::quoteIdentifier(db::findColumn(tr, "T_FREE", name)) + " = :V WHERE ID = 1");
        q.setText("V", name);
        q.execute();
        EXPECT_EQ(q.rowsAffected(), 1);
    }
    q.sql("SELECT GIRO, \"Notas \"\"x\"\"\" AS NOTAS FROM T_FREE WHERE ID = 1");
    q.open();
    EXPECT_EQ(q.field("GIRO").asString(), "giro");
    EXPECT_EQ(q.field("NOTAS").asString(), "NOTAS \"x\"");
}

TEST(Schema, QuotesIdentifiers) {
    EXPECT_EQ(db::quoteIdentifier("GIRO"), "\"GIRO\"");
    EXPECT_EQ(db::quoteIdentifier("a\"b"), "\"a\"\"b\"");
}

}  // namespace
