#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "fixture.h"
#include "support/child_process.h"

namespace {

TEST(Concurrency, SixtyFourThreadsAttachInsertAndCommitAtOnce) {
    dbtest::databasePath();
    constexpr int threads = 64;
    std::vector<std::thread> pool;
    std::vector<std::string> failures(threads);
    for (int i = 0; i < threads; ++i) {
        pool.emplace_back([i, &failures] {
            try {
                db::Connection cn = dbtest::connect(i % 2 ? "UTF8" : "ISO8859_1");
                db::Transaction tr(cn);
                tr.start();
                db::Statement q(tr);
                q.sql("INSERT INTO T_ROWS (ID, NAME, QTY) VALUES (:ID, :NAME, :ID)");
                q.setInt("ID", 40000 + i).setText("NAME", "thread " + std::to_string(i)).execute();
                tr.commit();
            } catch (const std::exception& e) {
                failures[i] = e.what();
            }
        });
    }
    for (auto& t : pool) t.join();
    for (int i = 0; i < threads; ++i) EXPECT_EQ(failures[i], "") << "thread " << i;
    EXPECT_EQ(dbtest::countRows("ID BETWEEN 40000 AND 40063 AND QTY = ID"), threads);
}

// Run by the test below in a second process (hence disabled in a plain run): attaches to the
// file named by the variable and inserts one row.
TEST(Concurrency, DISABLED_SecondProcessWriter) {
    const char* path = std::getenv("DBTEST_SHARED_FILE");
    ASSERT_TRUE(path);
    db::Connection cn = db::Connection::attach({.database = path, .user = "SYSDBA", .password = "", .charset = "UTF8"});
    db::Transaction tr(cn);
    tr.start();
    db::Statement q(tr);
    q.sql("INSERT INTO T_ROWS (ID, NAME) VALUES (50001, 'other process')").execute();
    tr.commit();
}

TEST(Concurrency, TwoProcessesShareTheFile) {
    if (!std::getenv("FIREBIRD")) GTEST_SKIP() << "needs the Classic-mode root named by FIREBIRD";
    db::Connection held = dbtest::connect();  // this process keeps the file open meanwhile
    db::Transaction tr(held);
    tr.start();

    pid_t pid = testsupport::startChild(
        {.argv = {"/proc/self/exe", "--gtest_filter=Concurrency.DISABLED_SecondProcessWriter",
                  "--gtest_also_run_disabled_tests"},
         .env = testsupport::environmentForOneTest({"DBTEST_SHARED_FILE=" + dbtest::databasePath()})});
    EXPECT_EQ(testsupport::waitChild(pid, std::chrono::seconds(120)), 0);

    db::Statement q(tr);
    q.sql("SELECT NAME FROM T_ROWS WHERE ID = 50001").open();
    EXPECT_EQ(q.field("NAME").asString(), "other process");
}

}  // namespace
