/*
 * Runs stored procedures through db::Statement, first by EXECUTE PROCEDURE and then by SELECT, and
 * reads their outputs by column name.
 */
#include <gtest/gtest.h>

#include "fixture.h"

namespace {

TEST(Procedures, ExecutableProcedureOutputsReadByName) {
    db::Connection cn = dbtest::connect();
    db::Transaction tr(cn);
    tr.start();
    db::Statement q(tr);
    q.sql("EXECUTE PROCEDURE P_TOTALS( :A , :B );");
    q.setInt("A", 3).setDecimal("B", text::Decimal{1050, 2});
    q.execute();
    EXPECT_EQ(q.field("TOTAL").asDecimal().toString(), "31.50");
    // Names match whatever their case: lower-case "label" finds LABEL.
    EXPECT_EQ(q.field("label").asString(), "x3");
    EXPECT_EQ(q.fieldNames(), (std::vector<std::string>{"TOTAL", "LABEL"}));

    // Opening runs it too, with its outputs as the one row.
    q.setInt("A", 2);
    // B keeps its 10.50 from the first run, as only A is set anew: 2 * 10.50 = 21.
    q.open();
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.field("TOTAL").asString(), "21");
    q.next();
    EXPECT_TRUE(q.eof());
}

TEST(Procedures, SelectableProcedureThroughSelect) {
    db::Connection cn = dbtest::connect();
    db::Transaction tr(cn);
    tr.start();
    db::Statement q(tr);
    q.add("SELECT K, SQUARE").add("FROM P_SERIES(:N)").add("ORDER BY K DESC");
    q.setInt("N", 4);
    std::vector<int> squares;
    for (q.open(); !q.eof(); q.next()) squares.push_back(q.field("SQUARE").asInt());
    EXPECT_EQ(squares, (std::vector<int>{16, 9, 4, 1}));
    // The text stays and only N changes; a series without rows is at its end right after open.
    q.setInt("N", 0);
    q.open();
    EXPECT_TRUE(q.eof());
}

}  // namespace
