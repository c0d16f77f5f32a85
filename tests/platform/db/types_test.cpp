/*
 * Writes rows to a Firebird table with one column per SQL type and reads them back, checking what
 * each conversion yields in both directions. Each test gets its own connection and started
 * transaction from the fixture. A test passes a lambda that binds the columns it cares about, then
 * reads the row back by ID through the typed accessors. Both steps use the same transaction and
 * nothing here commits, so the read sees the test's own uncommitted row.
 */
#include <gtest/gtest.h>

#include "fixture.h"

namespace {

using text::Date;
using text::DateTime;
using text::Decimal;
using text::Time;

class Types : public ::testing::Test {
protected:
    // Must stay declared before the transaction, which is built from it and has to be destroyed
    // first.
    db::Connection cn = dbtest::connect();
    db::Transaction tr{cn};
    void SetUp() override { tr.start(); }

    // Binds the ID itself and leaves the rest to `bind`; columns it does not set are expected to
    // read back as NULL. Errors from binding or executing pass through to the caller.
    void insert(int id, const std::function<void(db::Statement&)>& bind) {
        db::Statement q(tr);
        q.add("INSERT INTO T_TYPES (ID, S, I, B, N, D, N4, F, DP, DT, TM, TS, C, V, BO, BT, BB)")
            .add("VALUES (:ID, :S, :I, :B, :N, :D, :N4, :F, :DP, :DT, :TM, :TS, :C, :V, :BO, :BT, :BB)");
        q.setInt("ID", id);
        bind(q);
        q.execute();
        EXPECT_EQ(q.rowsAffected(), 1);
    }
    // The statement is returned still open on its first row, and the caller owns it. A missing row
    // is only a non-fatal failure, so the test goes on with a statement at its end.
    std::unique_ptr<db::Statement> select(int id) {
        auto q = std::make_unique<db::Statement>(tr);
        q->sql("SELECT * FROM T_TYPES WHERE ID = :ID").setInt("ID", id).open();
        EXPECT_FALSE(q->eof());
        return q;
    }
};

TEST_F(Types, EveryTypeRoundTrips) {
    insert(1, [](db::Statement& q) {
        // The limits of 16 and 32 bits, and one above the 64-bit minimum, whose own digits do not
        // fit a long long literal.
        q.setInt("S", -32768).setInt("I", 2147483647).setInt("B", -9223372036854775807LL);
        q.setDecimal("N", Decimal{1234567890123, 2}).setDecimal("D", Decimal{-12345, 4});
        q.setDecimal("N4", Decimal{125, 2});  // rounds on the way in, as Firebird rounds
        q.setDouble("F", 0.1).setDouble("DP", 1.0 / 3.0);
        q.setDate("DT", Date{2024, 2, 29});
        q.setDateTime("TM", DateTime{{}, Time{23, 59, 58, 0}});
        q.setDateTime("TS", DateTime{Date{1999, 12, 31}, Time{13, 5, 7, 123}});
        q.setText("C", "ab").setText("V", "hola").setBool("BO", true);
        // The explicit length 4 is needed because the first byte is zero: built from the bare
        // literal, the string would be empty.
        q.setText("BT", "line 1\nline 2").setBlob("BB", std::string("\0\1\2\xff", 4));
    });
    auto q = select(1);
    EXPECT_EQ(q->field("S").asInt(), -32768);
    EXPECT_EQ(q->field("I").asInt(), 2147483647);
    EXPECT_EQ(q->field("B").asInt64(), -9223372036854775807LL);
    EXPECT_EQ(q->field("N").asDecimal().units, 1234567890123);
    EXPECT_EQ(q->field("N").asDecimal().scale, 2);
    EXPECT_EQ(q->field("N").asString(), "12345678901.23");
    EXPECT_EQ(q->field("D").asDecimal().toString(), "-1.2345");
    // 1.25 is an exact tie at one decimal; rounding half to even would give 1.2.
    EXPECT_EQ(q->field("N4").asDecimal().toString(), "1.3");
    EXPECT_EQ(q->field("F").asString(), "0.1");
    EXPECT_DOUBLE_EQ(q->field("DP").asDouble(), 1.0 / 3.0);
    EXPECT_EQ(q->field("DT").asDateTime().date, (Date{2024, 2, 29}));
    EXPECT_EQ(q->field("DT").asString(), "29/02/2024");
    EXPECT_EQ(q->field("TM").asDateTime().time, (Time{23, 59, 58, 0}));
    EXPECT_EQ(q->field("TM").asString(), "23:59:58");
    EXPECT_EQ(q->field("TS").asDateTime(), (DateTime{Date{1999, 12, 31}, Time{13, 5, 7, 123}}));
    // The text form drops the 123 fraction that the line above still finds in the value.
    EXPECT_EQ(q->field("TS").asString(), "31/12/1999 13:05:07");
    EXPECT_EQ(q->field("C").asString(), "ab   ");  // CHAR keeps its blank padding
    EXPECT_EQ(q->field("V").asString(), "hola");
    EXPECT_TRUE(q->field("BO").asBool());
    EXPECT_EQ(q->field("BO").asString(), "True");
    EXPECT_EQ(q->field("BT").asString(), "line 1\nline 2");
    EXPECT_EQ(q->field("BB").asBlob(), std::string("\0\1\2\xff", 4));
}

TEST_F(Types, ConversionsBetweenKinds) {
    insert(2, [](db::Statement& q) {
        // 7.005 goes in as text because no double holds it exactly, so the tie would be lost.
        // Decimal{15, 1} is 1.5, which the integer column takes as 2.
        q.setText("I", " 42 ").setText("N", "7.005").setDecimal("B", Decimal{15, 1});
        q.setInt("DP", 3).setText("DT", "2025-01-03").setText("TS", "2025-01-03 10:20:30");
        q.setDouble("N4", 2.25).setInt("V", -17).setDouble("D", 0.1);
    });
    auto q = select(2);
    EXPECT_EQ(q->field("I").asInt(), 42);
    EXPECT_EQ(q->field("N").asString(), "7.01");  // NUMERIC(15,2) rounds half away from zero
    EXPECT_EQ(q->field("B").asInt(), 2);
    EXPECT_EQ(q->field("DP").asString(), "3");
    EXPECT_EQ(q->field("DT").asString(), "03/01/2025");
    EXPECT_EQ(q->field("TS").asString(), "03/01/2025 10:20:30");
    EXPECT_EQ(q->field("N4").asString(), "2.3");
    EXPECT_EQ(q->field("V").asInt(), -17);
    EXPECT_EQ(q->field("V").asDecimal().toString(), "-17");
    EXPECT_EQ(q->field("D").asDecimal().toString(), "0.1000");
    EXPECT_EQ(q->field("N").asInt(), 7);
    EXPECT_DOUBLE_EQ(q->field("N").asDouble(), 7.01);
    EXPECT_THROW(q->field("DT").asInt(), db::Error);
    EXPECT_THROW(q->field("NOPE"), db::Error);
    // Names match whatever their case, and asking for an unknown one answers false where field()
    // throws.
    EXPECT_TRUE(q->hasField("dp"));
    EXPECT_FALSE(q->hasField("NOPE"));
}

TEST_F(Types, NullReadsEmptyAndZero) {
    insert(3, [](db::Statement&) {});
    auto q = select(3);
    for (const std::string& name : q->fieldNames()) {
        if (name == "ID") continue;
        db::Field f = q->field(name);
        EXPECT_TRUE(f.isNull()) << name;
        EXPECT_EQ(f.asString(), "") << name;
        EXPECT_EQ(f.asInt64(), 0) << name;
        EXPECT_EQ(f.asDouble(), 0) << name;
        EXPECT_EQ(f.asDecimal().units, 0) << name;
        EXPECT_FALSE(f.asBool()) << name;
        EXPECT_EQ(f.asBlob(), "") << name;
    }
    db::Statement empty(tr);
    // No row has this ID, so this covers reading a field with no current row: it gives empty text
    // instead of throwing.
    empty.sql("SELECT V FROM T_TYPES WHERE ID = -1").open();
    EXPECT_TRUE(empty.eof());
    EXPECT_EQ(empty.field("V").asString(), "");
}

TEST_F(Types, ExplicitNullAndEmptyText) {
    insert(4, [](db::Statement& q) { q.setText("V", "").setText("BT", "").setNull("I"); });
    auto q = select(4);
    // Empty text is a value of its own and must not turn into NULL.
    EXPECT_FALSE(q->field("V").isNull());
    EXPECT_EQ(q->field("V").asString(), "");
    EXPECT_TRUE(q->field("I").isNull());
}

TEST_F(Types, MegabyteBlobsReadAndWriteWhole) {
    std::string textual, binary;
    for (int i = 0; textual.size() < (1 << 20); ++i) textual += "renglón " + std::to_string(i) + "\n";
    // 31 shares no factor with 256, so the pattern runs through every byte value, zero included,
    // before it repeats. The extra 7 bytes keep the size off a round power of two.
    for (int i = 0; i < (1 << 20) + 7; ++i) binary += static_cast<char>(i * 31 % 256);
    insert(5, [&](db::Statement& q) { q.setText("BT", textual).setBlob("BB", binary); });
    auto q = select(5);
    EXPECT_EQ(q->field("BT").asString(), textual);
    EXPECT_EQ(q->field("BB").asBlob(), binary);
}

TEST_F(Types, ValuesThatDoNotFitAreRefused) {
    // Each entry breaks one limit: 40000 is past the 16-bit maximum of 32767, 2023 has no 29
    // February, and hours end at 23.
    const std::function<void(db::Statement&)> binds[] = {
        [](db::Statement& q) { q.setText("V", std::string(41, 'x')); },
        [](db::Statement& q) { q.setText("V", std::string(40000, 'x')); },
        [](db::Statement& q) { q.setText("I", "12abc"); },
        [](db::Statement& q) { q.setInt("S", 40000); },
        [](db::Statement& q) {
            q.setDate("DT", Date{2023, 2, 29});
        },
        [](db::Statement& q) {
            q.setDateTime("TS", DateTime{Date{2024, 1, 1}, Time{24, 0, 0, 0}});
        },
    };
    int id = 100;
    // The refusal may come from the setter or from execute(); either satisfies the check. IDs run
    // from 101 to 106, so a failure message tells which entry was accepted.
    for (const auto& bind : binds) EXPECT_THROW(insert(++id, bind), db::Error) << id;
}

}  // namespace
