// The waits on a database server that hangs (its process stopped) or whose path drops every
// packet (a relay that black-holes it), on a server of either kind: each ends at its bound with
// the attachment given up, while a call that is merely slow on a server that answers runs to its
// end.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/db/pool.h"
#include "support/cutting_relay.h"
#include "support/firebird_server.h"
#include "support/test_database.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Mode = testsupport::FirebirdServer::Mode;

// A short bound, so that each case ends in seconds.
constexpr auto kLimit = 3s;
// What a loaded machine may add to a bound before a wait given up at it is answered: the server
// asked apart (2 s at most), a tick of the watcher, the machine's own delays.
constexpr auto kLate = 4s;

class ServerWaits : public ::testing::TestWithParam<Mode> {
protected:
    ServerWaits() : server(GetParam()) { server.share(database.folder()); }

    db::ConnectionSettings through(int port) const {
        return {.database = "127.0.0.1/" + std::to_string(port) + ":" + database.path(),
                .password = server.password()};
    }

    // Runs `call` and says how it ended: "ok", or the failure with what it was marked.
    template <class Call>
    std::string timed(Call&& call, Clock::duration& took) {
        const auto start = Clock::now();
        std::string said = "ok";
        try {
            call();
        } catch (const db::Error& e) {
            said = std::string(e.gaveUp() ? "given up" : "failed") + (e.outcomeUnknown() ? ", outcome unknown" : "") +
                   (e.has(db::gds::networkError) ? ", unreached" : "") + ": " + e.what();
        }
        took = Clock::now() - start;
        return said;
    }

    int rows(db::Connection& cn, const std::string& sql) {
        db::Transaction tr(cn);
        tr.start();
        db::Statement q(tr);
        q.sql(sql).open();
        return q.field("N").asInt();
    }

    zq::test::TestDatabase database;
    testsupport::FirebirdServer server;
};

std::string modeName(const ::testing::TestParamInfo<Mode>& info) {
    return info.param == Mode::Super ? "SuperServer" : "SuperClassic";
}

bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// A kept attachment's check, a statement and a commit under way when the server stops: each is
// given up at its bound, its attachment with it; the commit says that its outcome is unknown, as
// the server may have taken it. Once the server goes on, a new call is served.
TEST_P(ServerWaits, EveryWaitOnAStoppedServerIsGivenUpAtItsBound) {
    db::Pool pool({.waitLimit = kLimit});
    const db::ConnectionSettings settings = through(server.port());
    {
        db::Connection cn = pool.acquire(settings);
        db::Transaction tr(cn);
        tr.start();
        db::Statement(tr).sql("CREATE TABLE T_WAITS (N INTEGER)").execute();
        tr.commit();
    }
    ASSERT_EQ(pool.counts(settings.database).idle, 1u);
    db::Connection writing = pool.attach(settings);
    db::Transaction writeTr(writing);
    writeTr.start();
    db::Statement(writeTr).sql("INSERT INTO T_WAITS (N) VALUES (1)").execute();
    server.suspend();

    Clock::duration took{};
    const std::string check = timed([&] { db::WaitBudget bound(Clock::now()); pool.acquire(settings); }, took);
    EXPECT_TRUE(startsWith(check, "given up, unreached")) << check;
    EXPECT_GE(took, kLimit - 100ms);
    EXPECT_LT(took, kLimit + kLate);
    EXPECT_EQ(pool.counts(settings.database).open, 0u) << "the attachment given up was kept";

    const std::string commit = timed([&] { db::WaitBudget bound(Clock::now()); writeTr.commit(); }, took);
    EXPECT_TRUE(startsWith(commit, "given up, outcome unknown")) << commit;
    EXPECT_GE(took, kLimit - 100ms);
    EXPECT_LT(took, kLimit + kLate);
    EXPECT_FALSE(writing.connected());

    server.resume();
    const std::string after = timed([&] { db::WaitBudget bound(Clock::now()); pool.acquire(settings).detach(); }, took);
    EXPECT_EQ(after, "ok");
    EXPECT_LT(took, 2s);
}

// A statement under way when the server stops is given up at its bound, counted from its call's
// arrival (the WaitBudget's start); in a scope of its own, the bound counts from that scope's
// start, whatever the call's has left: work begun late (a stamp written after a long exchange
// with the provider) is not given up merely because the call is old.
TEST_P(ServerWaits, AStatementUnderWayIsGivenUpAtTheBoundOfItsScope) {
    db::Pool pool({.waitLimit = kLimit});
    const db::ConnectionSettings settings = through(server.port());
    for (const bool ownScope : {false, true}) {
        SCOPED_TRACE(ownScope ? "a scope of its own" : "the call's scope");
        db::Connection cn = pool.acquire(settings);
        db::Transaction tr(cn);
        tr.start();
        db::Statement q(tr);
        q.sql("SELECT 1 AS N FROM RDB$DATABASE").open();
        server.suspend();
        // The call arrived a bound and a half ago.
        const auto arrival = Clock::now() - kLimit * 3 / 2;
        Clock::duration took{};
        const std::string said = timed(
            [&] {
                db::WaitBudget call(arrival);
                std::optional<db::WaitBudget> own;
                if (ownScope) own.emplace(Clock::now(), db::WaitBudget::Scope::own);
                q.sql("SELECT 2 AS N FROM RDB$DATABASE").open();
            },
            took);
        server.resume();
        EXPECT_TRUE(startsWith(said, "given up, unreached")) << said;
        EXPECT_FALSE(cn.connected());
        // Past its call's bound, the statement goes once the server is found not to answer.
        if (ownScope) {
            EXPECT_GE(took, kLimit - 100ms);
        }
        EXPECT_LT(took, kLimit + kLate);
    }
}

// Once a call lost its attachment (given up on a stopped server, or its link broken by a server
// killed), every later use of the connection fails as that loss: a statement whose cursor went
// with the attachment fails at its next row and at its end rather than read as ended, and a
// commit is never said to have an unknown outcome, as it was never sent.
TEST_P(ServerWaits, EveryUseOfALostAttachmentFailsAsItsLoss) {
    db::Pool pool({.waitLimit = kLimit});
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "the server killed" : "the server stopped");
        db::Connection cn = pool.acquire(through(server.port()));
        db::Transaction tr(cn);
        tr.start();
        db::Statement rows(tr);
        rows.sql("SELECT RDB$RELATION_ID AS N FROM RDB$RELATIONS").open();
        ASSERT_FALSE(rows.eof());
        if (killed) server.kill();
        else server.suspend();
        Clock::duration took{};
        const std::string said = timed(
            [&] {
                db::WaitBudget bound(Clock::now());
                db::Statement(tr).sql("SELECT COUNT(*) AS N FROM RDB$DATABASE").open();
            },
            took);
        if (killed) server.restart();
        else server.resume();
        EXPECT_TRUE(startsWith(said, killed ? "failed" : "given up")) << said;
        ASSERT_NE(cn.lost(), nullptr);

        const std::vector<std::pair<std::string, std::function<void()>>> uses = {
            {"the next row", [&] { rows.next(); }},
            {"the end", [&] { (void)rows.eof(); }},
            {"a field", [&] { (void)rows.field("N"); }},
            {"another statement", [&] { db::Statement(tr).sql("SELECT 1 AS N FROM RDB$DATABASE").open(); }},
            {"the commit", [&] { tr.commit(); }},
            {"a new transaction", [&] { db::Transaction(cn).start(); }},
        };
        for (const auto& [what, use] : uses) {
            try {
                use();
                ADD_FAILURE() << what << " went on";
            } catch (const db::Lost& e) {
                EXPECT_EQ(e.gaveUp(), !killed) << what << ": " << e.what();
                EXPECT_FALSE(e.outcomeUnknown()) << what << ": " << e.what();
            } catch (const std::exception& e) {
                ADD_FAILURE() << what << " failed otherwise: " << e.what();
            }
        }
    }
}

// A commit whose check of the procedures (which reads them before the commit is sent) is given up
// never sends the commit: it fails as the attachment's loss, not as a commit whose outcome is
// unknown, and nothing of it is stored. (A change of them left uncommitted by another attachment
// makes the check wait, and the server stops meanwhile; something committed on the connection
// before would let the commit go on after a check that could not read them.)
TEST_P(ServerWaits, ACommitWhoseCheckIsGivenUpIsNeverSent) {
    server.runCommitted(database.path(),
                        {"CREATE TABLE T_CHECKED (N INTEGER)",
                         "CREATE PROCEDURE P_CHECKED RETURNS (V INTEGER) AS BEGIN V = 1; SUSPEND; END"});
    db::Pool pool({.waitLimit = kLimit});
    const db::ConnectionSettings settings = through(server.port());
    db::Connection cn = pool.acquire(settings);
    cn.checkProceduresAtCommit();
    db::Transaction tr(cn);
    tr.start();
    db::Statement(tr).sql("INSERT INTO T_CHECKED (N) VALUES (1)").execute();
    tr.commit();
    tr.start();
    db::Statement(tr).sql("SELECT V AS N FROM P_CHECKED").open();
    db::Statement(tr).sql("INSERT INTO T_CHECKED (N) VALUES (2)").execute();

    db::Connection erp = server.attach(database.path());
    db::Transaction update(erp);
    update.start();
    db::Statement(update).sql("ALTER PROCEDURE P_CHECKED RETURNS (V INTEGER) AS BEGIN V = 2; SUSPEND; END").execute();
    db::Connection monitor = server.attach(database.path());
    // Whether the check waits for the procedures' rows the change holds.
    auto checkWaits = [&] {
        db::Transaction look(monitor);
        look.start();
        db::Statement q(look);
        q.sql(
             "SELECT COUNT(*) AS N FROM MON$STATEMENTS WHERE MON$STATE = 1 AND MON$SQL_TEXT STARTING "
             "'SELECT COUNT(*), COALESCE(MAX(RDB$RECORD_VERSION)'")
            .open();
        return q.field("N").asInt() > 0;
    };

    Clock::duration took{};
    auto commit = std::async(std::launch::async, [&] {
        // Its bound passes while the check waits.
        return timed(
            [&] {
                db::WaitBudget bound(Clock::now() - kLimit + 500ms);
                tr.commit();
            },
            took);
    });
    bool waiting = false;
    for (const auto until = Clock::now() + 5s; !waiting && Clock::now() < until;) waiting = checkWaits();
    ASSERT_TRUE(waiting) << "the check never waited";
    server.suspend();
    const std::string said = commit.get();
    server.resume();
    update.rollback();
    EXPECT_TRUE(startsWith(said, "given up, unreached")) << said;
    EXPECT_LT(took, kLimit + kLate);
    EXPECT_EQ(rows(monitor, "SELECT COUNT(*) AS N FROM T_CHECKED WHERE N = 2"), 0);
}

// A statement that takes longer than the bound on a server that answers is no hung server: it
// runs to its end. The server is asked meanwhile whether it answers, each asking ending as a client
// that is done ends: the server's log gains nothing.
TEST_P(ServerWaits, AStatementSlowerThanTheBoundOnAServerThatAnswersRunsToItsEnd) {
    const std::string logBefore = server.log();
    db::Pool pool({.waitLimit = kLimit});
    db::WaitBudget bound(Clock::now());
    db::Connection cn = pool.acquire(through(server.port()));
    db::Transaction tr(cn);
    tr.start();
    db::Statement q(tr);
    q.sql("EXECUTE BLOCK RETURNS (N INTEGER) AS DECLARE UNTIL TIMESTAMP; BEGIN "
          "UNTIL = DATEADD(6 SECOND TO CAST('NOW' AS TIMESTAMP)); N = 0; "
          "WHILE (CAST('NOW' AS TIMESTAMP) < UNTIL) DO N = N + 1; SUSPEND; END")
        .open();
    EXPECT_GT(q.field("N").asInt(), 0);
    EXPECT_TRUE(cn.connected());
    EXPECT_EQ(rows(cn, "SELECT COUNT(*) AS N FROM RDB$DATABASE"), 1);
    if (server.hasOwnLog()) {
        EXPECT_EQ(server.log(), logBefore);
    }
}

// A path that drops every packet: the kept attachment's check is given up at its bound, and so is
// a new attach whose SYNs go unanswered; then the server is known not to answer, and an attach
// is not tried again (a remote server is asked once more: no longer than an asking lasts). Once
// the path carries packets again, an attach is made within a second or two.
TEST_P(ServerWaits, APathThatDropsItsPacketsEndsEachWaitAtItsBound) {
    testsupport::CuttingRelay relay(server.port());
    const db::ConnectionSettings settings = through(relay.port());
    db::Pool kept({.waitLimit = kLimit}), fresh({.maxPerDatabase = 0, .waitLimit = kLimit});
    kept.acquire(settings).detach();
    relay.blackHole();

    Clock::duration took{};
    std::string said = timed([&] { db::WaitBudget bound(Clock::now()); kept.acquire(settings); }, took);
    EXPECT_TRUE(startsWith(said, "given up, unreached")) << said;
    EXPECT_GE(took, kLimit - 100ms);
    EXPECT_LT(took, kLimit + kLate);

    said = timed([&] { db::WaitBudget bound(Clock::now()); fresh.acquire(settings); }, took);
    EXPECT_TRUE(startsWith(said, "failed, unreached")) << said;
    EXPECT_LT(took, kLimit + kLate);
    EXPECT_TRUE(fresh.away(settings.database, 1s));
    said = timed([&] { db::WaitBudget bound(Clock::now()); fresh.acquire(settings); }, took);
    EXPECT_TRUE(startsWith(said, "failed, unreached")) << said;
    EXPECT_LT(took, 3s);

    relay.restore();
    said = timed([&] { db::WaitBudget bound(Clock::now()); fresh.acquire(settings).detach(); }, took);
    EXPECT_EQ(said, "ok");
    EXPECT_LT(took, 3s);
    EXPECT_FALSE(fresh.away(settings.database, 1s));
}

INSTANTIATE_TEST_SUITE_P(Modes, ServerWaits, ::testing::Values(Mode::Super, Mode::SuperClassic), modeName);

}  // namespace

int main(int argc, char** argv) { return testsupport::runWithFirebirdServer(argc, argv); }
