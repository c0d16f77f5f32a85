/*
 * Exercises what transaction, statement and field handles do when transactions end, owners go away
 * or rows are contended, and what stays behind on the server. The lock tests need two attachments:
 * a holder thread changes the counter row and signals a promise, and only then does the test's own
 * statement meet that row. The last test compares the server's monitoring counts after one round
 * of work and after twenty.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>

#include "fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// Needs a started transaction and leaves the commit to the caller, so each test decides whether
// the row stays.
void insertRow(db::Transaction& tr, int id) {
    db::Statement q(tr);
    q.sql("INSERT INTO T_ROWS (ID, NAME) VALUES (:ID, 'r')").setInt("ID", id).execute();
}

TEST(Transactions, RollbackAndDestructionLeaveNothing) {
    db::Connection cn = dbtest::connect();
    {
        db::Transaction tr(cn);
        EXPECT_FALSE(tr.active());
        tr.start();
        EXPECT_TRUE(tr.active());
        insertRow(tr, 20001);
        tr.rollback();
        EXPECT_FALSE(tr.active());
        EXPECT_THROW(tr.commit(), db::Error);
    }
    {
        db::Transaction tr(cn);
        tr.start();
        // With no commit or rollback here, leaving the block destroys tr, which must undo the row.
        insertRow(tr, 20002);
    }
    EXPECT_EQ(dbtest::countRows("ID IN (20001, 20002)"), 0);

    db::Transaction tr(cn);
    tr.start();
    insertRow(tr, 20003);
    tr.commit();
    EXPECT_EQ(dbtest::countRows("ID = 20003"), 1);
    EXPECT_EQ(&tr.connection(), &cn);
}

TEST(Transactions, StatementsSurviveCommitAndRestart) {
    db::Connection cn = dbtest::connect();
    db::Transaction tr(cn);
    tr.start();
    db::Statement q(tr);
    q.sql("SELECT K FROM P_SERIES(3)").open();  // left open across the commit
    tr.commit();
    EXPECT_TRUE(q.eof());
    EXPECT_THROW(q.open(), db::Error);
    tr.start();
    // The text is still set, so opening it in the new transaction starts again at the first row, K
    // = 1.
    q.open();
    EXPECT_EQ(q.field("K").asInt(), 1);
    tr.rollback();
}

// Owners go first here, the connection and then the transaction, and each handle left behind must
// report an error rather than reach a destroyed object.
TEST(Transactions, HandlesOutlivingTheirOwnersFailCleanly) {
    auto cn = std::make_unique<db::Connection>(dbtest::connect());
    auto tr = std::make_unique<db::Transaction>(*cn);
    tr->start();
    db::Statement q(*tr);
    q.sql("SELECT 1 AS ONE FROM RDB$DATABASE").open();
    cn.reset();  // rolls the transaction back and detaches
    EXPECT_FALSE(tr->active());
    EXPECT_THROW(tr->start(), db::Error);
    EXPECT_THROW(q.open(), db::Error);
    tr.reset();
    EXPECT_THROW(q.open(), db::Error);

    db::Connection moved = dbtest::connect();
    db::Connection target = std::move(moved);
    db::Transaction t2(target);
    EXPECT_EQ(&t2.connection(), &target);
    target.detach();
    EXPECT_FALSE(target.connected());
}

TEST(Transactions, AFieldWhoseStatementChangedOrWentAwayThrows) {
    struct Case {
        const char* what;
        // Takes the statement's unique_ptr by reference, so that a case can destroy the statement
        // itself while the test keeps its fields.
        std::function<void(db::Connection&, std::unique_ptr<db::Statement>&)> lose;
    };
    const Case cases[] = {
        {"another text",
         [](db::Connection&, std::unique_ptr<db::Statement>& q) { q->sql("SELECT 2 AS N FROM RDB$DATABASE").open(); }},
        {"cleared", [](db::Connection&, std::unique_ptr<db::Statement>& q) { q->clear(); }},
        {"connection detached", [](db::Connection& cn, std::unique_ptr<db::Statement>&) { cn.detach(); }},
        {"statement destroyed", [](db::Connection&, std::unique_ptr<db::Statement>& q) { q.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        db::Connection cn = dbtest::connect();
        db::Transaction tr(cn);
        tr.start();
        auto q = std::make_unique<db::Statement>(tr);
        q->sql("SELECT 'abc' AS T, CAST('memo' AS BLOB SUB_TYPE TEXT) AS M FROM RDB$DATABASE").open();
        const db::Field t = q->field("T"), m = q->field("M");
        q->open();  // the same text again: the handles stay good
        EXPECT_EQ(t.asString(), "abc");
        EXPECT_EQ(m.asBlob(), "memo");
        c.lose(cn, q);
        EXPECT_THROW(t.asString(), db::Error);
        // Not only values are refused: isNull and name throw too, so a stale handle gives no
        // answer at all.
        EXPECT_THROW(t.isNull(), db::Error);
        EXPECT_THROW(t.name(), db::Error);
        EXPECT_THROW(m.asBlob(), db::Error);
    }
}

class Locks : public ::testing::Test {
protected:
    // VAL goes back to 0 before each test, so the holder's + 1 makes it exactly 1.
    void SetUp() override { dbtest::run("UPDATE OR INSERT INTO T_COUNTER (ID, VAL) VALUES (1, 0) MATCHING (ID)"); }
    // Holds the counter row changed in another attachment for `hold`, then commits;
    // `committing` receives the moment just before the commit.
    std::future<void> holdRow(std::chrono::milliseconds hold, std::promise<void>& held,
                              Clock::time_point* committing = nullptr) {
        // `held` and `committing` belong to the caller and are used from the thread. Declare them
        // before the returned future, whose destructor waits for the thread to end.
        return std::async(std::launch::async, [hold, &held, committing] {
            db::Connection cn = dbtest::connect();
            db::Transaction tr(cn);
            tr.start();
            db::Statement q(tr);
            q.sql("UPDATE T_COUNTER SET VAL = VAL + 1 WHERE ID = 1").execute();
            // Signalled only after the UPDATE has run, so whoever waits on `held` finds the row
            // already locked.
            held.set_value();
            std::this_thread::sleep_for(hold);
            if (committing) *committing = Clock::now();
            tr.commit();
        });
    }
};

TEST_F(Locks, LockedReadWaitsForTheHolderAndThenSucceeds) {
    std::promise<void> held;
    Clock::time_point committing{};
    db::Connection cn = dbtest::connect();
    auto holder = holdRow(std::chrono::milliseconds(400), held, &committing);
    held.get_future().wait();

    db::Transaction tr(cn);
    tr.start();
    db::Statement q(tr);
    q.sql("SELECT VAL FROM T_COUNTER WHERE ID = :ID WITH LOCK").setInt("ID", 1).open();
    auto returned = Clock::now();
    EXPECT_EQ(q.field("VAL").asInt(), 1);
    q.sql("UPDATE T_COUNTER SET VAL = :V WHERE ID = 1").setInt("V", 10).execute();
    tr.commit();
    holder.get();
    // The stamp is taken just before the commit, so a read released by that commit cannot be
    // earlier. holder.get() has to come first: it makes the thread's write to `committing` visible
    // here.
    EXPECT_GE(returned, committing) << "the locked read returned before the holder committed";

    db::Transaction check(cn);
    check.start();
    db::Statement r(check);
    r.sql("SELECT VAL FROM T_COUNTER WHERE ID = 1").open();
    EXPECT_EQ(r.field("VAL").asInt(), 10);
}

TEST_F(Locks, PlainUpdateOfARowChangedMeanwhileIsAConflict) {
    // Attached and started before the holder takes the row, so that a slow attach (a loaded
    // sanitizer build) cannot let the holder commit before the update is sent.
    db::Connection cn = dbtest::connect();
    db::Transaction tr(cn);
    tr.start();
    db::Statement q(tr);
    std::promise<void> held;
    auto holder = holdRow(std::chrono::milliseconds(1000), held);
    held.get_future().wait();

    try {
        // Waits about a second for the holder, then fails because the holder committed a change to
        // the row. No wait ran out, hence an update conflict and not a lock timeout.
        q.sql("UPDATE T_COUNTER SET VAL = 5 WHERE ID = 1").execute();
        ADD_FAILURE() << "the update did not conflict";
    } catch (const db::Error& e) {
        EXPECT_TRUE(e.has(db::gds::updateConflict)) << e.what();
        EXPECT_FALSE(e.isLockTimeout()) << e.what();
    }
    holder.get();
}

// Firebird reports a wait that ran out with the same codes as a row changed meanwhile; the
// caller still learns that the row is busy rather than changed.
TEST_F(Locks, RowHeldPastTheLockTimeoutIsALockTimeout) {
    db::Connection cn = dbtest::connect();
    std::promise<void> held;
    auto holder = holdRow(std::chrono::seconds(12), held);
    held.get_future().wait();

    db::Transaction tr(cn);
    tr.start();
    db::Statement q(tr);
    auto started = Clock::now();
    try {
        q.sql("UPDATE T_COUNTER SET VAL = 5 WHERE ID = 1").execute();
        ADD_FAILURE() << "the update did not wait and fail";
    } catch (const db::Error& e) {
        EXPECT_TRUE(e.isLockTimeout()) << e.what();
        EXPECT_TRUE(e.has(db::gds::lockTimeout)) << e.what();
        // Failing in less than the 12 s hold shows that the wait ended by itself, not through the
        // holder's commit.
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(12)) << "the update waited for the holder";
    }
    holder.get();
}

}  // namespace

namespace {

// The server's own view of what an attachment holds: its prepared statements and its
// transactions, each seen from a fresh transaction (monitoring tables are a snapshot).
int monitored(db::Connection& cn, const char* table) {
    db::Transaction tr(cn);
    tr.start();
    db::Statement q(tr);
    // `table` goes into the text as it is, so pass the name of a table that has MON$ATTACHMENT_ID.
    // The count takes in this very statement or transaction.
    q.sql(std::string("SELECT COUNT(*) AS N FROM ") + table + " WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION").open();
    return q.field("N").asInt();
}

TEST(Resources, StatementsAndTransactionsAreFreedOnTheServer) {
    db::Connection cn = dbtest::connect();
    const auto round = [&](int i) {
        db::Transaction tr(cn);
        tr.start();
        db::Statement open(tr), done(tr), proc(tr);
        open.sql("SELECT K FROM P_SERIES(5)").open();  // left open
        done.sql("SELECT 1 FROM RDB$DATABASE").open();
        done.next();
        proc.sql("EXECUTE PROCEDURE P_TOTALS(:A, 1)").setInt("A", i).execute();
        // Odd rounds commit and even ones roll back by destruction, so both endings are covered.
        if (i % 2) tr.commit();
        proc.setBlob("A", "1");  // still prepared after the commit
    };
    // The connection keeps the prepared forms of the texts it ran for reuse, never more.
    round(0);
    // The baseline includes the counting statement; the 19 rounds below run the same texts and so
    // must add none.
    int statements = monitored(cn, "MON$STATEMENTS");
    for (int i = 1; i < 20; ++i) round(i);
    // Asked before the transactions, since that query is another text and would itself add a
    // prepared statement.
    EXPECT_EQ(monitored(cn, "MON$STATEMENTS"), statements);
    EXPECT_EQ(monitored(cn, "MON$TRANSACTIONS"), 1);  // the one that counts
}

}  // namespace
