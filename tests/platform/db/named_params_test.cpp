/*
 * Checks named parameters from the text rewrite up to values stored and read back. The rewrite
 * turns each :NAME into a question mark and records which name belongs to each place; a statement
 * then binds by name and fills every place from it. Colons inside strings, quoted identifiers,
 * comments and procedure bodies must stay as they are. The last test turns bound values into SQL
 * literals and has Firebird confirm that both forms give the same result.
 */
#include <gtest/gtest.h>

#include <functional>

#include "fixture.h"
#include "platform/db/named_params.h"

namespace {

// What a rewrite must give. Names are in upper case, once each, in order of first appearance.
// Places has one entry per question mark, an index into names, or -1 for a question mark already
// in the text: "SELECT ? FROM T WHERE A = :A" gives names {A} and places {-1, 0}.
struct Case {
    const char* text;
    const char* sql;
    std::vector<std::string> names;
    std::vector<int> places;
};

// In CREATE PROCEDURE the colons belong to the body, so nothing is rewritten; in EXECUTE BLOCK
// only the header's :X is a parameter, while the one after AS is a variable. An unterminated
// literal runs to the end of the text.
TEST(NamedParams, RewritesNamesOutsideStringsIdentifiersAndComments) {
    const Case cases[] = {
        {"SELECT * FROM T WHERE A = :A AND B = :b", "SELECT * FROM T WHERE A = ? AND B = ?", {"A", "B"}, {0, 1}},
        {"UPDATE T SET X = :ID WHERE ID = :id OR P = :Id",
         "UPDATE T SET X = ? WHERE ID = ? OR P = ?",
         {"ID"},
         {0, 0, 0}},
        {"SELECT ':A', 'it''s :B' FROM T WHERE C = :C", "SELECT ':A', 'it''s :B' FROM T WHERE C = ?", {"C"}, {0}},
        {"SELECT \":X\" FROM T WHERE Y = :Y", "SELECT \":X\" FROM T WHERE Y = ?", {"Y"}, {0}},
        {"SELECT 1 -- :A here\nFROM T WHERE B = :B", "SELECT 1 -- :A here\nFROM T WHERE B = ?", {"B"}, {0}},
        {"SELECT /* :A\n:B */ 1 FROM T WHERE C=:C_1$", "SELECT /* :A\n:B */ 1 FROM T WHERE C=?", {"C_1$"}, {0}},
        {"EXECUTE PROCEDURE CALC( :DOCTO_VE_ID , :SOLO_LECTURA );",
         "EXECUTE PROCEDURE CALC( ? , ? );",
         {"DOCTO_VE_ID", "SOLO_LECTURA"},
         {0, 1}},
        {"SELECT ? FROM T WHERE A = :A", "SELECT ? FROM T WHERE A = ?", {"A"}, {-1, 0}},
        {"SELECT CAST('NOW' AS TIMESTAMP) FROM RDB$DATABASE",
         "SELECT CAST('NOW' AS TIMESTAMP) FROM RDB$DATABASE",
         {},
         {}},
        {"SELECT 'unterminated :A", "SELECT 'unterminated :A", {}, {}},
        {"CREATE PROCEDURE P (A INT) RETURNS (B INT) AS BEGIN B = :A; END",
         "CREATE PROCEDURE P (A INT) RETURNS (B INT) AS BEGIN B = :A; END",
         {},
         {}},
        {"EXECUTE BLOCK (X INT = :X) RETURNS (Y INT) AS BEGIN Y = :X; SUSPEND; END",
         "EXECUTE BLOCK (X INT = ?) RETURNS (Y INT) AS BEGIN Y = :X; SUSPEND; END",
         {"X"},
         {0}},
        // Alternative literals: quotes inside stay undoubled, up to the delimiter and a quote.
        {"SELECT q'{it's :A}' FROM T WHERE B = :B", "SELECT q'{it's :A}' FROM T WHERE B = ?", {"B"}, {0}},
        {"SELECT Q'(x) ':A')', :B FROM T", "SELECT Q'(x) ':A')', ? FROM T", {"B"}, {0}},
        {"SELECT q'!:A'!' || :B FROM T", "SELECT q'!:A'!' || ? FROM T", {"B"}, {0}},
        {"SELECT q'<:A", "SELECT q'<:A", {}, {}},
        // A name starts with a letter.
        {"SELECT :1, :_X, :$Y, :Z9 FROM T", "SELECT :1, :_X, :$Y, ? FROM T", {"Z9"}, {0}},
    };
    for (const Case& c : cases) {
        db::NamedParams p = db::rewriteNamedParams(c.text);
        EXPECT_EQ(p.sql, c.sql) << c.text;
        EXPECT_EQ(p.names, c.names) << c.text;
        EXPECT_EQ(p.places, c.places) << c.text;
    }
}

TEST(NamedParams, RepeatedNameIsBoundOnceAtEveryPlace) {
    db::Connection cn = dbtest::connect();
    db::Transaction tr(cn);
    tr.start();
    db::Statement q(tr);
    // The string holds :ID, a comment mark and an opening comment, all of which must be stored as
    // plain text. The two real places both get 9001, so QTY becomes 18002.
    q.add("INSERT INTO T_ROWS (ID, NAME, QTY)").add("VALUES (:ID, 'id :ID -- /*', :ID * 2)");
    // Names match whatever their case: "id" binds :ID.
    q.setInt("id", 9001);
    q.execute();
    EXPECT_EQ(q.rowsAffected(), 1);
    q.clear();
    // The second piece ends in a line comment, which would swallow the third if that did not start
    // on a new line.
    q.add("SELECT NAME, QTY FROM T_ROWS").add("WHERE ID = :ID -- and :OTHER").add("  AND QTY = :ID * 2");
    EXPECT_TRUE(q.hasParam("ID"));
    EXPECT_FALSE(q.hasParam("OTHER"));
    // A name seen only in a comment is no parameter, so setting it throws instead of being
    // ignored.
    EXPECT_THROW(q.setInt("OTHER", 1), db::Error);
    q.setInt("ID", 9001);
    q.open();
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.field("name").asString(), "id :ID -- /*");
    EXPECT_EQ(q.field("QTY").asInt(), 18002);
    q.next();
    EXPECT_TRUE(q.eof());
}

TEST(NamedParams, AnAlternativeLiteralReachesFirebirdWhole) {
    db::Connection cn = dbtest::connect();
    db::Transaction tr(cn);
    tr.start();
    db::Statement q(tr);
    // If the rewrite ended the literal at the quote in "it's", :A and :B would become parameters
    // and the text would reach Firebird changed.
    q.sql("SELECT q'{it's :A, :B}' AS T FROM RDB$DATABASE WHERE 1 = :ONE").setInt("ONE", 1).open();
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.field("T").asString(), "it's :A, :B");
    EXPECT_FALSE(q.hasParam("A"));
}

TEST(NamedParams, UnsetParameterIsNullAndValuesStayForTheNextRun) {
    db::Connection cn = dbtest::connect();
    db::Transaction tr(cn);
    tr.start();
    db::Statement q(tr);
    q.sql("INSERT INTO T_ROWS (ID, NAME, QTY) VALUES (:ID, :NAME, :QTY)");
    // QTY is left unset and must be stored as NULL.
    q.setInt("ID", 9101).setText("NAME", "first");
    q.execute();
    // NAME is not set again, so the second row takes "first" from the run before.
    q.setInt("ID", 9102).setInt("QTY", 5);
    q.execute();
    db::Statement r(tr);
    r.sql("SELECT ID, NAME, QTY FROM T_ROWS WHERE ID IN (9101, 9102) ORDER BY ID").open();
    EXPECT_TRUE(r.field("QTY").isNull());
    // A NULL reads as 0, so only isNull tells it from a stored zero.
    EXPECT_EQ(r.field("QTY").asInt(), 0);
    r.next();
    EXPECT_EQ(r.field("NAME").asString(), "first");
    EXPECT_EQ(r.field("QTY").asInt(), 5);
    // Keeps rows 9101 and 9102 out of the table, whose keys other tests use too.
    tr.rollback();
}

}  // namespace

TEST(NamedParams, ALiteralReadsBackAsTheValueBound) {
    db::Connection cn = dbtest::connect();
    db::Transaction tr(cn);
    tr.start();
    struct Literal {
        const char* type;
        // Binds the value to V on the statement given, so that one loop serves every type.
        std::function<void(db::Statement&)> bind;
        const char* literal;
    };
    const Literal cases[] = {
        {"VARCHAR(20)", [](db::Statement& q) { q.setText("V", "it's :V"); }, "'it''s :V'"},
        {"BIGINT", [](db::Statement& q) { q.setInt("V", -9007199254740993); }, "-9007199254740993"},
        {"DOUBLE PRECISION", [](db::Statement& q) { q.setDouble("V", 0.1 + 0.2); }, "0.30000000000000004"},
        {"NUMERIC(18,6)",
         [](db::Statement& q) {
             // The unscaled value and its scale: -12500000 with 6 decimals is -12.5, written with
             // all six decimals.
             q.setDecimal("V", text::Decimal{-12500000, 6});
         },
         "-12.500000"},
        {"DATE",
         [](db::Statement& q) {
             q.setDate("V", {2026, 3, 7});
         },
         "DATE '2026-03-07'"},
        {"TIMESTAMP",
         [](db::Statement& q) {
             // The last number is milliseconds, padded to three digits: 42 becomes .042.
             q.setDateTime("V", {{2026, 12, 31}, {23, 5, 9, 42}});
         },
         "TIMESTAMP '2026-12-31 23:05:09.042'"},
        {"BOOLEAN", [](db::Statement& q) { q.setBool("V", false); }, "FALSE"},
        {"VARCHAR(4) CHARACTER SET OCTETS", [](db::Statement& q) { q.setBlob("V", std::string("\0\x7f\xff", 3)); },
         "X'007FFF'"},
        {"INTEGER", [](db::Statement& q) { q.setNull("V"); }, "NULL"},
    };
    for (const Literal& c : cases) {
        db::Statement bound(tr);
        // The cast gives the parameter its type, since a bare one in a select list has none.
        bound.sql(std::string("SELECT CAST(:V AS ") + c.type + ") AS V FROM RDB$DATABASE");
        c.bind(bound);
        // Asked for before the statement is opened: the literal comes from the bound value, not
        // from a result.
        const std::string literal = bound.literal("v");
        EXPECT_EQ(literal, c.literal) << c.type;
        db::Statement written(tr);
        written.sql("SELECT CAST(" + literal + " AS " + c.type + ") AS V FROM RDB$DATABASE").open();
        bound.open();
        // NULL is compared on its own, so that the match does not rest on how a NULL reads as
        // text.
        EXPECT_EQ(written.field("V").isNull(), bound.field("V").isNull()) << c.type;
        EXPECT_EQ(written.field("V").asString(), bound.field("V").asString()) << c.type;
    }
    db::Statement q(tr);
    q.sql("SELECT 1 FROM RDB$DATABASE WHERE 1 = :ONE");
    // The text has only ONE, so asking for the literal of another name throws.
    EXPECT_THROW(q.literal("TWO"), db::Error);
}
