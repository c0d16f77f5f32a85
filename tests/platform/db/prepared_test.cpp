// Prepared statements reused within a connection: a text that ran before is not prepared again,
// results follow the text a statement has now, and nothing prepared outlives the call.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "platform/db/pool.h"

namespace {

std::uint64_t prepares() { return db::threadPrepareTime().count; }

// Statements this attachment has prepared, as the server sees them (the counting one included).
int preparedOnServer(db::Connection& cn) {
    db::Transaction tr(cn);
    tr.start();
    db::Statement q(tr);
    q.sql("SELECT COUNT(*) AS N FROM MON$STATEMENTS WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION").open();
    return q.field("N").asInt();
}

// One dataset given three texts in turn, as the feeds do for every row of a page.
void threeTexts(db::Statement& q, int n) {
    q.clear();
    q.add("SELECT K, SQUARE FROM P_SERIES(:N)").add("ORDER BY K DESC");
    q.setInt("N", n);
    q.open();
    ASSERT_EQ(q.field("K").asInt(), n);
    ASSERT_EQ(q.field("SQUARE").asInt(), n * n);
    ASSERT_FALSE(q.hasField("TOTAL"));

    q.clear();
    q.add("EXECUTE PROCEDURE P_TOTALS(:A, :B)");
    q.setInt("A", n).setDecimal("B", text::Decimal{250, 2});
    q.execute();
    ASSERT_EQ(q.field("TOTAL").asDouble(), n * 2.5);
    ASSERT_EQ(q.field("LABEL").asString(), "x" + std::to_string(n));
    ASSERT_FALSE(q.hasField("K"));

    q.clear();
    q.add("SELECT CAST(:N AS INTEGER) + 1 AS NEXT_N FROM RDB$DATABASE");
    q.setInt("N", n);
    q.open();
    ASSERT_EQ(q.field("NEXT_N").asInt(), n + 1);
}

TEST(PreparedStatements, ATextRunAgainOnTheConnectionIsPreparedOnce) {
    db::Connection cn = dbtest::connect();
    const std::uint64_t before = prepares();
    {
        db::Transaction tr(cn);
        tr.start();
        db::Statement q(tr);
        for (int n = 1; n <= 30; ++n) threeTexts(q, n);
        tr.commit();
    }
    EXPECT_EQ(prepares() - before, 3u);

    // Another transaction and another statement of the same connection find them too.
    db::Transaction tr(cn);
    tr.start();
    db::Statement other(tr);
    threeTexts(other, 7);
    EXPECT_EQ(prepares() - before, 3u);
}

TEST(PreparedStatements, AFieldOfTheTextBeforeReadsNothingOfTheNextOne) {
    db::Connection cn = dbtest::connect();
    db::Transaction tr(cn);
    tr.start();
    db::Statement q(tr);
    q.sql("SELECT K FROM P_SERIES(3)").open();
    const db::Field k = q.field("K");
    q.sql("SELECT SQUARE AS K FROM P_SERIES(3)").open();
    EXPECT_THROW(k.asInt(), db::Error);
    q.sql("SELECT K FROM P_SERIES(3)").open();  // the same text as the handle's, prepared again or not
    EXPECT_THROW(k.asInt(), db::Error);
    EXPECT_EQ(q.field("K").asInt(), 1);
}

TEST(PreparedStatements, TwoStatementsRunningTheSameTextAtOnceEachHaveTheirOwn) {
    db::Connection cn = dbtest::connect();
    db::Transaction tr(cn);
    tr.start();
    const std::string text = "SELECT K, SQUARE FROM P_SERIES(:N)";
    const std::uint64_t before = prepares();
    for (int round = 0; round < 2; ++round) {
        db::Statement outer(tr), inner(tr);
        outer.sql(text).setInt("N", 3);
        std::string seen;
        for (outer.open(); !outer.eof(); outer.next()) {
            inner.sql(text).setInt("N", outer.field("K").asInt());
            for (inner.open(); !inner.eof(); inner.next()) seen += std::to_string(inner.field("SQUARE").asInt());
            seen += "|" + std::to_string(outer.field("SQUARE").asInt()) + " ";
        }
        EXPECT_EQ(seen, "1|1 14|4 149|9 ");
    }
    EXPECT_EQ(prepares() - before, 2u);
}

TEST(PreparedStatements, AFailedTextLeavesTheStatementAndTheOthersUsable) {
    db::Connection cn = dbtest::connect();
    db::Transaction tr(cn);
    tr.start();
    db::Statement q(tr);
    for (int round = 0; round < 2; ++round) {
        q.sql("SELECT NO_SUCH_COLUMN FROM T_ROWS");
        EXPECT_THROW(q.open(), db::Error);
        q.sql("SELECT K FROM P_SERIES(2) WHERE K = :K").setText("K", "not a number");
        EXPECT_THROW(q.open(), db::Error);
        q.sql("SELECT K FROM P_SERIES(2) WHERE K = :K").setInt("K", 2).open();
        EXPECT_EQ(q.field("K").asInt(), 2);
    }
}

// A kept attachment starts each call with nothing prepared: a procedure altered between two
// calls answers in its new form (the attachment takes it up anew), and nothing the service
// holds keeps it from being dropped.
TEST(PreparedStatements, NothingPreparedOutlivesTheCall) {
    dbtest::run("CREATE OR ALTER PROCEDURE P_VERSION RETURNS (V INTEGER) AS BEGIN V = 1; SUSPEND; END");
    db::Pool pool;
    const auto call = [&](std::int64_t& id) {
        db::Connection cn = pool.acquire(dbtest::settings());
        id = dbtest::attachmentId(cn);
        db::Transaction tr(cn);
        tr.start();
        db::Statement q(tr);
        q.sql("SELECT V FROM P_VERSION").open();
        return q.field("V").asInt();
    };
    std::int64_t first = 0, second = 0;
    EXPECT_EQ(call(first), 1);
    dbtest::run("ALTER PROCEDURE P_VERSION RETURNS (V INTEGER) AS BEGIN V = 2; SUSPEND; END");
    EXPECT_EQ(call(second), 2);
    EXPECT_EQ(second, first);
    {
        db::Connection cn = pool.acquire(dbtest::settings());
        EXPECT_EQ(preparedOnServer(cn), 1);  // the counting statement alone
        EXPECT_EQ(dbtest::attachmentId(cn), second);
    }
    EXPECT_NO_THROW(dbtest::run("DROP PROCEDURE P_VERSION"));
}

TEST(PreparedStatements, ConcurrentCallsOverAPoolEachReadTheirOwnResults) {
    db::Pool pool({.maxPerDatabase = 4});
    std::atomic<int> failures{0};
    std::atomic<std::uint64_t> prepared{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 16; ++t) {
        callers.emplace_back([&, t] {
            const std::uint64_t before = prepares();
            for (int callNo = 0; callNo < 3; ++callNo) {
                try {
                    db::Connection cn = pool.acquire(dbtest::settings());
                    db::Transaction tr(cn);
                    tr.start();
                    db::Statement q(tr);
                    for (int n = 1; n <= 10; ++n) threeTexts(q, t * 10 + n);
                } catch (const db::Error&) {
                    ++failures;
                }
            }
            prepared += prepares() - before;
        });
    }
    for (auto& c : callers) c.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(prepared, 16u * 3u * 3u);  // each call prepares its three texts once
    EXPECT_LE(pool.counts(dbtest::databasePath()).open, 4u);
}

}  // namespace
