// Kept attachments: reused only while they are good and for the same settings, bounded per
// database, closed when idle and at shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "fixture.h"
#include "platform/db/pool.h"

namespace {

using namespace std::chrono_literals;

// The server's number for the attachment a call acquires and gives back.
std::int64_t attachmentId(db::Pool& pool, const db::ConnectionSettings& settings) {
    db::Connection cn = pool.acquire(settings);
    return dbtest::attachmentId(cn);
}

TEST(Pool, AnAttachmentGivenBackIsReusedForTheSameSettingsOnly) {
    db::Pool pool;
    const std::int64_t first = attachmentId(pool, dbtest::settings("UTF8"));
    EXPECT_EQ(attachmentId(pool, dbtest::settings("UTF8")), first);
    EXPECT_NE(attachmentId(pool, dbtest::settings("ISO8859_1")), first);
    EXPECT_EQ(pool.counts(dbtest::databasePath()).open, 2u);
    EXPECT_EQ(pool.counts(dbtest::databasePath()).idle, 2u);
}

TEST(Pool, WhatACallLeftOpenIsRolledBackBeforeTheNextUse) {
    db::Pool pool;
    dbtest::run("DELETE FROM T_ROWS WHERE ID = 9101");
    {
        db::Connection cn = pool.acquire(dbtest::settings());
        db::Transaction tr(cn);
        tr.start();
        db::Statement q(tr);
        q.sql("INSERT INTO T_ROWS (ID, NAME) VALUES (9101, 'left open')").execute();
        cn.detach();
    }
    db::Connection cn = pool.acquire(dbtest::settings());
    db::Transaction tr(cn);
    tr.start();
    db::Statement q(tr);
    q.sql("SELECT COUNT(*) AS N FROM T_ROWS WHERE ID = 9101").open();
    EXPECT_EQ(q.field("N").asInt(), 0);
    EXPECT_EQ(pool.counts(dbtest::databasePath()).open, 1u);
}

// P_STEP's value, and a row of T_ROWS that keeps it, in `tr`; by a text of its own for each
// row, which the connection prepares anew (one that ran before keeps the form it was prepared on).
int step(db::Transaction& tr, int id) {
    db::Statement q(tr);
    q.sql("SELECT V FROM P_STEP WHERE " + std::to_string(id) + " > 0").open();
    const int v = q.field("V").asInt();
    q.sql("INSERT INTO T_ROWS (ID, NAME, QTY) VALUES (:ID, 'step', :V)").setInt("ID", id).setInt("V", v).execute();
    return v;
}

void stepIs(int v) {
    dbtest::run("CREATE OR ALTER PROCEDURE P_STEP RETURNS (V INTEGER) AS BEGIN V = " + std::to_string(v) +
                "; SUSPEND; END");
}

// A procedure changed between two of a call's uses of it: the second takes the new form up, so
// what the call computed mixes two forms. Its connection says so, a commit it asked to be
// checked is refused and rolled back, and the attachment goes. A change committed after a
// call's last use leaves what it computed on one form: its attachment took nothing up, the check
// says so without reading the procedures, and the work is committed; the attachment's next use
// takes the new form up, and its check then finds its forms of two versions.
TEST(Pool, AProcedureChangedDuringACallIsSeenAndItsWorkNotCommitted) {
    stepIs(1);
    dbtest::run("DELETE FROM T_ROWS WHERE ID BETWEEN 9201 AND 9203");
    db::Pool pool;
    std::int64_t id = 0;
    {
        db::Connection cn = pool.acquire(dbtest::settings());
        id = dbtest::attachmentId(cn);
        cn.checkProceduresAtCommit();
        db::Transaction tr(cn);
        tr.start();
        EXPECT_EQ(step(tr, 9201), 1);
        EXPECT_EQ(cn.checkProcedures(1s), db::ProceduresCheck::unchanged);
        stepIs(2);
        EXPECT_EQ(step(tr, 9202), 2);
        EXPECT_EQ(cn.checkProcedures(1s), db::ProceduresCheck::changed);
        EXPECT_THROW(tr.commit(), db::ProceduresChanged);
        EXPECT_FALSE(tr.active());
        EXPECT_EQ(cn.commitCount(), 0u);
    }
    EXPECT_EQ(dbtest::countRows("ID BETWEEN 9201 AND 9203"), 0);
    {
        // A new attachment, which takes P_STEP up and is kept with it.
        db::Connection cn = pool.acquire(dbtest::settings());
        EXPECT_NE(dbtest::attachmentId(cn), id);
        id = dbtest::attachmentId(cn);
        db::Transaction tr(cn);
        tr.start();
        EXPECT_EQ(step(tr, 9203), 2);
        EXPECT_EQ(cn.checkProcedures(1s), db::ProceduresCheck::unchanged);
    }
    {
        db::Connection cn = pool.acquire(dbtest::settings());
        ASSERT_EQ(dbtest::attachmentId(cn), id);
        cn.checkProceduresAtCommit();
        db::Transaction tr(cn);
        tr.start();
        EXPECT_EQ(step(tr, 9201), 2);
        stepIs(3);
        EXPECT_EQ(cn.checkProcedures(1s), db::ProceduresCheck::unchanged);
        EXPECT_NO_THROW(tr.commit());
        tr.start();
        EXPECT_EQ(step(tr, 9202), 3);
        EXPECT_EQ(cn.checkProcedures(1s), db::ProceduresCheck::changed);
    }
    EXPECT_EQ(dbtest::countRows("ID = 9201 AND QTY = 2"), 1);
    EXPECT_NE(attachmentId(pool, dbtest::settings()), id);
    dbtest::run("DROP PROCEDURE P_STEP");
}

// A change of the procedures left uncommitted by another attachment: Firebird gives its forms
// half made to an attachment that takes a changed procedure up meanwhile. The check of an
// attachment that took a procedure up then cannot read the procedures, which is not "unchanged",
// and a commit that first checks is rolled back, unless something was committed on the
// connection already; such an attachment is not trusted again, even once the change is rolled
// back, and is not kept. An attachment that took nothing up ran the forms it held, committed:
// its work is committed, and it is kept.
TEST(Pool, AChangeInFlightIsNotUnchanged) {
    stepIs(1);
    dbtest::run("DELETE FROM T_ROWS WHERE ID BETWEEN 9301 AND 9305");
    dbtest::run("CREATE OR ALTER PROCEDURE P_OTHER RETURNS (V INTEGER) AS BEGIN V = 7; SUSPEND; END");
    db::Pool pool;
    // A row, with P_STEP's value when `taking` (in a transaction of its own).
    auto insert = [&](db::Connection& cn, int id, bool taking) {
        db::Transaction tr(cn);
        tr.start();
        if (taking) {
            step(tr, id);
        } else {
            db::Statement q(tr);
            q.sql("INSERT INTO T_ROWS (ID, NAME) VALUES (:ID, 'plain')").setInt("ID", id).execute();
        }
        tr.commit();
    };
    db::Connection erp = db::Connection::attach(dbtest::settings());
    auto leaveOpen = [&](db::Transaction& update, int v) {
        update.start();
        db::Statement alter(update);
        alter.sql("ALTER PROCEDURE P_STEP RETURNS (V INTEGER) AS BEGIN V = " + std::to_string(v) + "; SUSPEND; END")
            .execute();
    };

    db::Connection held = pool.acquire(dbtest::settings());
    held.checkProceduresAtCommit();
    insert(held, 9301, true);  // P_STEP taken up
    db::Connection cn = pool.acquire(dbtest::settings());
    cn.checkProceduresAtCommit();
    {
        db::Transaction update(erp);
        leaveOpen(update, 2);
        {
            // The attachment that holds P_STEP runs the form it took up, committed.
            db::Transaction tr(held);
            tr.start();
            EXPECT_EQ(step(tr, 9302), 1);
            EXPECT_EQ(held.checkProcedures(1s), db::ProceduresCheck::unchanged);
            EXPECT_NO_THROW(tr.commit());
        }
        EXPECT_THROW(insert(cn, 9303, true), db::ProceduresUnread);
        EXPECT_EQ(cn.commitCount(), 0u);
        EXPECT_EQ(cn.checkProcedures(1s), db::ProceduresCheck::changed);
        {
            // Another takes the change up half made: not trusted, and not kept.
            db::Connection other = pool.acquire(dbtest::settings());
            db::Transaction tr(other);
            tr.start();
            db::Statement q(tr);
            q.sql("SELECT V FROM P_STEP").open();
            EXPECT_EQ(other.checkProcedures(1s), db::ProceduresCheck::unread);
        }
        EXPECT_EQ(pool.counts(dbtest::databasePath()).open, 2u);
        update.rollback();
    }
    EXPECT_EQ(cn.checkProcedures(1s), db::ProceduresCheck::changed);
    cn.detach();
    held.detach();
    EXPECT_EQ(pool.counts(dbtest::databasePath()).open, 1u);

    db::Connection later = pool.acquire(dbtest::settings());
    later.checkProceduresAtCommit();
    insert(later, 9304, true);
    EXPECT_EQ(later.checkProcedures(1s), db::ProceduresCheck::unchanged);
    {
        db::Transaction update(erp);
        leaveOpen(update, 3);
        // After a commit, what follows goes with it: P_OTHER taken up meanwhile.
        db::Transaction tr(later);
        tr.start();
        db::Statement q(tr);
        const int v = q.sql("SELECT V FROM P_OTHER").firstInteger("V");
        q.sql("INSERT INTO T_ROWS (ID, NAME, QTY) VALUES (9305, 'other', :V)").setInt("V", v).execute();
        EXPECT_NO_THROW(tr.commit());
        update.rollback();
    }
    EXPECT_EQ(later.checkProcedures(1s),
              db::ProceduresCheck::changed);  // it met the change, which its commit went past
    EXPECT_EQ(later.commitCount(), 2u);
    EXPECT_EQ(dbtest::countRows("ID BETWEEN 9301 AND 9305"), 4);
    EXPECT_EQ(dbtest::countRows("ID = 9303"), 0);
    EXPECT_EQ(dbtest::countRows("ID = 9302 AND QTY = 1"), 1);
    later.detach();
    dbtest::run("DROP PROCEDURE P_STEP");
    dbtest::run("DROP PROCEDURE P_OTHER");
}

TEST(Pool, AStatementErrorKeepsTheAttachment) {
    db::Pool pool;
    std::int64_t id = 0;
    {
        db::Connection cn = pool.acquire(dbtest::settings());
        id = dbtest::attachmentId(cn);
        db::Transaction tr(cn);
        tr.start();
        db::Statement q(tr);
        EXPECT_THROW(q.sql("SELECT NO_SUCH_COLUMN FROM T_ROWS").open(), db::Error);
    }
    EXPECT_EQ(attachmentId(pool, dbtest::settings()), id);
}

TEST(Pool, ThirtyTwoConcurrentCallsShareFewerAttachments) {
    db::Pool pool({.maxPerDatabase = 4});
    std::mutex mutex;
    std::set<std::int64_t> ids;
    std::atomic<int> failures{0};
    std::atomic<std::size_t> mostOpen{0};
    std::vector<std::thread> calls;
    for (int i = 0; i < 32; ++i) {
        calls.emplace_back([&] {
            try {
                for (int round = 0; round < 5; ++round) {
                    db::Connection cn = pool.acquire(dbtest::settings());
                    const std::int64_t id = dbtest::attachmentId(cn);
                    std::size_t open = pool.counts(dbtest::databasePath()).open;
                    for (std::size_t seen = mostOpen; open > seen && !mostOpen.compare_exchange_weak(seen, open);) {
                    }
                    std::lock_guard lock(mutex);
                    ids.insert(id);
                }
            } catch (const std::exception& e) {
                ++failures;
                ADD_FAILURE() << e.what();
            }
        });
    }
    for (auto& t : calls) t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_LE(ids.size(), 4u);
    EXPECT_LE(mostOpen.load(), 4u);
    EXPECT_LE(pool.counts(dbtest::databasePath()).open, 4u);
}

// A call that holds one and asks for another never waits: at the limit it gets one of its own
// at once, while a call that holds none waits for one to come back.
TEST(Pool, ACallerThatHoldsOneGetsItsNextAtOnceWhileOthersWait) {
    db::Pool pool({.maxPerDatabase = 1, .waitLimit = 10s});
    db::Connection held = pool.acquire(dbtest::settings());
    const std::int64_t heldId = dbtest::attachmentId(held);
    {
        const auto started = std::chrono::steady_clock::now();
        db::Connection extra = pool.acquire(dbtest::settings());
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
        EXPECT_NE(dbtest::attachmentId(extra), heldId);
    }
    // The extra one was not kept: the database still counts the one attachment.
    EXPECT_EQ(pool.counts(dbtest::databasePath()).open, 1u);
    EXPECT_EQ(pool.counts(dbtest::databasePath()).idle, 0u);

    std::atomic<std::int64_t> otherId{0};
    std::atomic<bool> got{false};
    std::thread other([&] {
        db::Connection cn = pool.acquire(dbtest::settings());
        got = true;
        otherId = dbtest::attachmentId(cn);
    });
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(got) << "a caller that held nothing went past the limit";
    held.detach();
    other.join();
    EXPECT_EQ(otherId, heldId);  // it waited for the one given back

    // Given back, the caller holds nothing again: at the limit it waits like the others.
    db::Pool strict({.maxPerDatabase = 1, .waitLimit = 200ms});
    { db::Connection once = strict.acquire(dbtest::settings()); }
    db::Connection again = strict.acquire(dbtest::settings());
    std::thread waiting([&] {
        const auto started = std::chrono::steady_clock::now();
        db::Connection cn = strict.acquire(dbtest::settings());
        EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
    });
    waiting.join();
}

// A file a server has answered for whose server is away: every caller waits for it, within the
// pool's wait limit, and the waits of one thread under a WaitBudget share one limit however
// many attachments the thread asks for. (No server listens for the tests' root.)
TEST(Pool, TheWaitsForAnAbsentServerOfOneCallShareOneLimit) {
    const std::string record = dbtest::scratchFolder() + "/served.txt";
    std::ofstream(record) << dbtest::databasePath() << "\n";
    db::Pool pool({.waitLimit = 1s, .serverRecord = record});
    EXPECT_TRUE(pool.counts(dbtest::databasePath()).served);
    auto waited = [&](int acquires) {
        const auto started = std::chrono::steady_clock::now();
        for (int n = 0; n < acquires; ++n) {
            try {
                pool.acquire(dbtest::settings());
                ADD_FAILURE() << "the engine opened a file a server has answered for";
            } catch (const db::Error& e) {
                EXPECT_TRUE(e.has(db::gds::networkError)) << e.what();
            }
        }
        return std::chrono::steady_clock::now() - started;
    };
    EXPECT_GE(waited(2), 2s);
    {
        const db::WaitBudget budget;
        const auto together = waited(3);
        EXPECT_GE(together, 1s);
        EXPECT_LT(together, 2s);
    }
    {
        // Begun at a call's arrival, the bound counts what the call waited for before.
        const db::WaitBudget budget(std::chrono::steady_clock::now() - 500ms);
        const auto rest = waited(1);
        EXPECT_GE(rest, 400ms);
        EXPECT_LT(rest, 1s);
    }
    EXPECT_EQ(pool.counts(dbtest::databasePath()).open, 0u);
    EXPECT_EQ(pool.counts(dbtest::databasePath()).embedded, 0u);
}

TEST(Pool, AFileReplacedUnderTheSameNameIsAttachedAnew) {
    const std::string path = dbtest::scratchFolder() + "/REPLACED.FDB", other = dbtest::scratchFolder() + "/OTHER.FDB";
    auto make = [](const std::string& file, const char* table) {
        db::Connection cn = db::Connection::create({.database = file, .user = "SYSDBA", .password = ""});
        db::Transaction tr(cn);
        tr.start();
        db::Statement q(tr);
        q.sql(std::string("CREATE TABLE ") + table + " (ID INTEGER)").execute();
        tr.commit();
    };
    make(path, "T_FIRST");
    make(other, "T_SECOND");
    const db::ConnectionSettings settings{.database = path, .user = "SYSDBA", .password = ""};
    auto tables = [&](db::Pool& pool) {
        db::Connection cn = pool.acquire(settings);
        db::Transaction tr(cn);
        tr.start();
        db::Statement q(tr);
        q.sql("SELECT TRIM(RDB$RELATION_NAME) AS NAME FROM RDB$RELATIONS WHERE RDB$RELATION_NAME STARTING 'T_'").open();
        return q.eof() ? std::string() : q.field("NAME").asString();
    };

    db::Pool pool;
    EXPECT_EQ(tables(pool), "T_FIRST");
    std::filesystem::rename(other, path);
    EXPECT_EQ(tables(pool), "T_SECOND");
    EXPECT_EQ(pool.counts(path).open, 1u);

    // A file gone altogether: the kept attachment is dropped and the attach fails as usual.
    std::filesystem::remove(path);
    try {
        tables(pool);
        ADD_FAILURE() << "a database file that is gone was still used";
    } catch (const db::Error& e) {
        EXPECT_TRUE(e.fileNotFound()) << e.what();
    }
    EXPECT_EQ(pool.counts(path).open, 0u);
}

TEST(Pool, IdleAttachmentsAreClosedAfterTheIdleTimeAndAtShutdown) {
    db::Pool pool({.idleTimeout = 100ms});
    attachmentId(pool, dbtest::settings());
    EXPECT_EQ(pool.counts(dbtest::databasePath()).idle, 1u);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (pool.counts(dbtest::databasePath()).open > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(pool.counts(dbtest::databasePath()).open, 0u);

    pool.setOptions({.idleTimeout = 1h});
    db::Connection inUse = pool.acquire(dbtest::settings());
    attachmentId(pool, dbtest::settings());
    ASSERT_EQ(pool.counts(dbtest::databasePath()).open, 2u);
    pool.shutdown();
    EXPECT_EQ(pool.counts(dbtest::databasePath()).open, 1u);
    inUse.detach();
    EXPECT_EQ(pool.counts(dbtest::databasePath()).open, 0u);
    // Nothing is kept after the shutdown.
    attachmentId(pool, dbtest::settings());
    EXPECT_EQ(pool.counts(dbtest::databasePath()).open, 0u);
}

// What this process's engine opened is closed after its own idle limit, however long the
// others may wait: a Firebird server started later must be able to open the file.
TEST(Pool, AnAttachmentOfTheEmbeddedEngineIsClosedAfterItsOwnIdleLimit) {
    db::Pool pool({.idleTimeout = 1h, .embeddedIdleTimeout = 300ms});
    {
        db::Connection cn = pool.acquire(dbtest::settings());
        ASSERT_TRUE(cn.embedded()) << "no server runs for the tests' root, so the engine opens the file";
    }
    // Used again before the limit, it is kept.
    std::this_thread::sleep_for(100ms);
    attachmentId(pool, dbtest::settings());
    EXPECT_EQ(pool.counts(dbtest::databasePath()).idle, 1u);
    const auto givenBack = std::chrono::steady_clock::now();
    while (pool.counts(dbtest::databasePath()).open > 0 && std::chrono::steady_clock::now() < givenBack + 5s)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(pool.counts(dbtest::databasePath()).open, 0u);
    EXPECT_GE(std::chrono::steady_clock::now() - givenBack, 300ms);
}

TEST(Pool, ASizeOfZeroKeepsNothing) {
    db::Pool pool({.maxPerDatabase = 0});
    const std::int64_t first = attachmentId(pool, dbtest::settings());
    EXPECT_NE(attachmentId(pool, dbtest::settings()), first);
    EXPECT_EQ(pool.counts(dbtest::databasePath()).open, 0u);
}

// A file that this process's engine opens, no server having answered for it, has no server to be
// away, whether the engine holds it now or not; a remote name whose port refuses the link does.
TEST(Pool, OnlyADatabaseWithAServerCanHaveItAway) {
    for (const std::size_t size : {32, 0}) {
        db::Pool pool({.maxPerDatabase = size});
        EXPECT_FALSE(pool.away(dbtest::databasePath(), 100ms)) << "size " << size;
        pool.acquire(dbtest::settings()).detach();
        EXPECT_FALSE(pool.away(dbtest::databasePath(), 100ms)) << "size " << size;
        EXPECT_TRUE(pool.away("127.0.0.1/1:/nowhere/x.fdb", 1s)) << "size " << size;
    }
}

// Callers may name any number of remote databases: a name's entry goes with its last attachment,
// kept or not, and with a name that was never reached. (A bare path's keeps the way its file goes.)
TEST(Pool, ARemoteNameLeavesNothingBehindOnceItHoldsNoAttachment) {
    for (const std::size_t size : {32, 0}) {
        db::Pool pool({.maxPerDatabase = size});
        for (int i = 0; i < 20; ++i) {
            const db::ConnectionSettings nowhere{.database = "127.0.0.1/1:/nowhere/" + std::to_string(i) + ".fdb",
                                                 .password = "x"};
            EXPECT_THROW(pool.acquire(nowhere), db::Error);
            EXPECT_THROW(pool.attach(nowhere), db::Error);
        }
        EXPECT_EQ(pool.databaseCount(), 0u) << "size " << size;
        pool.acquire(dbtest::settings()).detach();
        EXPECT_EQ(pool.databaseCount(), 1u) << "size " << size;
    }
}

}  // namespace
