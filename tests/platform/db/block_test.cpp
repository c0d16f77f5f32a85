#include <gtest/gtest.h>

#include "fixture.h"
#include "platform/db/block.h"
#include "platform/db/pool.h"

namespace {

void prepareBlockObjects() {
    static bool done = [] {
        dbtest::run(
            "RECREATE TABLE T_ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20) CHARACTER SET ISO8859_1,"
            " CODE CHAR(3), GRP INTEGER, PRICE NUMERIC(15,4))");
        dbtest::run(
            "CREATE OR ALTER PROCEDURE P_WIDE (ITEM INTEGER, FACTOR DOUBLE PRECISION, NOTE VARCHAR(10) = 'n')"
            " RETURNS (FIRST_OUT INTEGER, AMOUNT NUMERIC(18,6), LABEL VARCHAR(30) CHARACTER SET UTF8,"
            " FLAG CHAR(1), WHEN_AT TIMESTAMP)"
            " AS BEGIN FIRST_OUT = -ITEM; AMOUNT = ITEM * FACTOR; LABEL = 'i' || ITEM || :NOTE; FLAG = 'S';"
            " WHEN_AT = TIMESTAMP '2020-01-02 03:04:05'; END");
        const char* rows[] = {
            "(1, 'Ca\xC3\xB1"
            "a', 'A1', 7, 10.5)",
            "(2, 'O''Neil', 'B2', 7, 0.0001)", "(3, 'skip', 'C3', 8, 1)", "(4, NULL, NULL, 7, NULL)"};
        for (const char* r : rows) dbtest::run(std::string("INSERT INTO T_ITEMS VALUES ") + r);
        return true;
    }();
    (void)done;
}

TEST(ExecuteBlock, ReadsDeclaredParametersInOrder) {
    prepareBlockObjects();
    db::Connection cn = dbtest::connect();
    db::Transaction tr(cn);
    tr.start();
    auto signatures = db::procedureSignatures(tr, {"p_wide", "P_SERIES"});
    ASSERT_EQ(signatures.size(), 2u);
    const db::ProcedureSignature& wide = signatures[0];
    EXPECT_EQ(wide.name, "P_WIDE");
    ASSERT_EQ(wide.inputs.size(), 3u);
    EXPECT_EQ(wide.inputs[0].name, "ITEM");
    EXPECT_EQ(wide.inputs[1].type, "DOUBLE PRECISION");
    EXPECT_EQ(wide.inputs[2].type, "VARCHAR(10) CHARACTER SET ISO8859_1");
    std::vector<std::string> outputs;
    for (const auto& o : wide.outputs) outputs.push_back(o.name + " " + o.type);
    EXPECT_EQ(outputs, (std::vector<std::string>{"FIRST_OUT INTEGER", "AMOUNT NUMERIC(18,6)",
                                                 "LABEL VARCHAR(30) CHARACTER SET UTF8",
                                                 "FLAG CHAR(1) CHARACTER SET ISO8859_1", "WHEN_AT TIMESTAMP"}));
    EXPECT_EQ(wide.output("amount").name, "AMOUNT");
    EXPECT_THROW(wide.output("NOPE"), db::Error);
    EXPECT_EQ(signatures[1].name, "P_SERIES");

    EXPECT_THROW(db::procedureSignatures(tr, {"NO_SUCH_PROC"}), db::Error);
    for (const char* bad : {"P_WIDE)", "P_WIDE; DROP TABLE T_ITEMS", "", "\"P_WIDE\"", "1P"})
        EXPECT_THROW(db::procedureSignatures(tr, {bad}), db::Error) << bad;
    EXPECT_THROW(db::ExecuteBlock().variable("A B", "INTEGER"), db::Error);
    EXPECT_THROW(db::ExecuteBlock().variable(std::string(32, 'A'), "INTEGER"), db::Error);
    EXPECT_NO_THROW(db::ExecuteBlock().variable(std::string(31, 'A'), "INTEGER"));
}

// The block returns what a SELECT and one procedure call per row return, in one statement run.
// On a connection a pool handed out, the signatures are read once for the version of the
// procedures its attachment is held to: the next call reads no definition, which its check would
// take for a procedure taken up. After a change, an attachment held to the old version gets the
// old signatures, but the block made with them takes the changed procedure up, and its check
// finds the change; the pool then hands out attachments held to the new version, which read the
// new signatures.
TEST(ExecuteBlock, SignaturesAreReadOnceForEachVersionOfTheProcedures) {
    dbtest::run("CREATE OR ALTER PROCEDURE P_SIGNED (A INTEGER) RETURNS (X INTEGER) AS BEGIN X = A; SUSPEND; END");
    db::Pool pool;
    struct Read {
        std::string output;
        std::uint64_t statements = 0;
        db::ProceduresCheck changed{};
    };
    auto read = [&](bool calling) {
        db::Connection cn = pool.acquire(dbtest::settings());
        db::Transaction tr(cn);
        tr.start();
        Read r;
        const std::uint64_t before = db::threadStatementsExecuted();
        r.output = db::procedureSignatures(tr, {"p_signed"}).at(0).outputs.at(0).name;
        r.statements = db::threadStatementsExecuted() - before;
        if (calling) db::Statement(tr).sql("SELECT * FROM P_SIGNED(1)").open();
        r.changed = cn.checkProcedures(std::chrono::seconds(1));
        return r;
    };
    Read first = read(true), again = read(true);
    EXPECT_EQ(first.output, "X");
    EXPECT_EQ(first.statements, 1u);
    EXPECT_EQ(first.changed, db::ProceduresCheck::unchanged);
    EXPECT_EQ(again.output, "X");
    EXPECT_EQ(again.statements, 0u);
    EXPECT_EQ(again.changed, db::ProceduresCheck::unchanged);

    dbtest::run("ALTER PROCEDURE P_SIGNED (A INTEGER) RETURNS (Y INTEGER) AS BEGIN Y = A; SUSPEND; END");
    const Read held = read(true);
    EXPECT_EQ(held.output, "X");
    EXPECT_EQ(held.statements, 0u);
    EXPECT_EQ(held.changed, db::ProceduresCheck::changed);
    const Read next = read(false);
    EXPECT_EQ(next.output, "Y");
    EXPECT_EQ(next.statements, 1u);
    dbtest::run("DROP PROCEDURE P_SIGNED");
}

TEST(ExecuteBlock, CallsAProcedurePerRowInOneStatement) {
    prepareBlockObjects();
    db::Connection cn = dbtest::connect();
    db::Transaction tr(cn);
    tr.start();
    const auto wide = db::procedureSignatures(tr, {"P_WIDE"}).at(0);

    // A column named like a parameter (GRP), and a name that repeats (NAME), as a join gives them.
    const char* select =
        "SELECT I.ID, I.NAME, I.CODE, I.GRP, I.PRICE, J.NAME FROM T_ITEMS I LEFT JOIN T_ITEMS J ON J.ID = I.ID + 1"
        " WHERE I.GRP = :GRP AND (I.NAME <> :SKIP OR I.NAME IS NULL) ORDER BY I.ID DESC";
    auto rowText = [](db::Statement& q, const std::string& amount, const std::string& label) {
        return q.field("ID").asString() + "|" + q.field("NAME").asString() + "|" + q.field("CODE").asString() + "|" +
               q.field("PRICE").asString() + "|" + amount + "|" + label;
    };

    std::vector<std::string> expected;
    db::Statement rows(tr), proc(tr);
    rows.sql(select).setInt("GRP", 7).setText("SKIP", "skip");
    proc.sql("EXECUTE PROCEDURE P_WIDE(:ITEM, :FACTOR)");
    for (rows.open(); !rows.eof(); rows.next()) {
        proc.setInt("ITEM", rows.field("ID").asInt()).setDouble("FACTOR", 0.1).execute();
        expected.push_back(rowText(rows, proc.field("AMOUNT").asString(), proc.field("LABEL").asString()));
    }
    ASSERT_EQ(expected.size(), 3u);

    db::Statement q(tr);
    q.sql(select).setInt("GRP", 7).setText("SKIP", "skip");
    db::ExecuteBlock block;
    block.forEachRowOf(q).input("FACTOR", "DOUBLE PRECISION");
    block.output("ZQ_AMOUNT", wide.output("AMOUNT").type).output("ZQ_LABEL", wide.output("LABEL").type);
    block.line(block.call(wide, {":ID", ":FACTOR"}, "W_"));
    block.line("ZQ_AMOUNT = " + db::ExecuteBlock::returned(wide, "amount", "W_") + ";");
    block.line("ZQ_LABEL = " + db::ExecuteBlock::returned(wide, "LABEL", "W_") + ";");
    EXPECT_THROW(db::ExecuteBlock::returned(wide, "NOPE", "W_"), db::Error);
    q.replaceText(block.text());
    q.setDouble("FACTOR", 0.1);
    const std::uint64_t before = db::threadStatementsExecuted();
    std::vector<std::string> got;
    for (q.open(); !q.eof(); q.next())
        got.push_back(rowText(q, q.field("ZQ_AMOUNT").asString(), q.field("ZQ_LABEL").asString()));
    EXPECT_EQ(db::threadStatementsExecuted() - before, 1u);
    EXPECT_EQ(got, expected);
    // CHAR keeps its padding and NULLs read alike.
    EXPECT_EQ(got.front(), "4||||0.4|i4n");
    EXPECT_EQ(got.back(),
              "1|Ca\xC3\xB1"
              "a|A1 |10.5|0.1|i1n");

    // The values stay bound for the next run, and the same text is not prepared again.
    const auto prepared = db::threadPrepareTime().count;
    q.setInt("GRP", 8).setText("SKIP", "x");
    q.open();
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.field("ID").asInt(), 3);
    EXPECT_EQ(db::threadPrepareTime().count, prepared);
}

TEST(ExecuteBlock, DescribesParametersAndColumns) {
    prepareBlockObjects();
    db::Connection cn = dbtest::connect();
    db::Transaction tr(cn);
    tr.start();
    db::Statement q(tr);
    q.sql(
        "SELECT ID, NAME, CODE, PRICE, CAST(PRICE AS DOUBLE PRECISION) AS D FROM T_ITEMS WHERE NAME = :N AND ID > :N2");
    std::vector<std::string> columns, params;
    for (const auto& c : q.describeColumns()) columns.push_back(c.name + " " + c.type);
    for (const auto& p : q.describeParams()) params.push_back(p.name + " " + p.type);
    EXPECT_EQ(columns, (std::vector<std::string>{"ID INTEGER", "NAME VARCHAR(20) CHARACTER SET UTF8",
                                                 "CODE CHAR(3) CHARACTER SET UTF8", "PRICE NUMERIC(18,4)",
                                                 "D DOUBLE PRECISION"}));
    EXPECT_EQ(params, (std::vector<std::string>{"N VARCHAR(20) CHARACTER SET UTF8", "N2 INTEGER"}));
}

}  // namespace
