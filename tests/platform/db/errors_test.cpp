/*
 * Checks how failures of the database layer reach a caller: each case provokes one and reads the
 * db::Error that carries it. Failed attaches are told apart by their gds codes and the operating
 * system's error, refused statements by their SQL code and message text. Calls made in the wrong
 * order, such as opening before the transaction starts, must throw as well. A refused statement
 * must leave its transaction usable.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "fixture.h"

namespace {

TEST(Errors, MissingDatabaseFileIsAnIoErrorWithEnoent) {
    // The first path lacks only the file, the second its folder too; both must end in ENOENT and
    // name the path in the message.
    for (std::string path : {dbtest::scratchFolder() + "/MISSING.FDB", dbtest::scratchFolder() + "/no/such/DIR.FDB"}) {
        db::ConnectionSettings s = dbtest::settings();
        s.database = path;
        try {
            db::Connection::attach(s);
            ADD_FAILURE() << "attached to " << path;
        } catch (const db::Error& e) {
            EXPECT_TRUE(e.has(db::gds::ioError)) << e.what();
            EXPECT_TRUE(e.has(db::gds::ioOpenError)) << e.what();
            EXPECT_EQ(e.osError(), ENOENT);
            EXPECT_TRUE(e.fileNotFound());
            EXPECT_NE(std::string(e.what()).find("I/O error"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
            EXPECT_NE(e.sqlCode(), 0);
        }
    }
}

TEST(Errors, UnreachableServerIsANetworkError) {
    db::ConnectionSettings s = dbtest::settings();
    s.database = "127.0.0.1/1:/nowhere/EMPRESA.FDB";  // nothing listens on port 1
    try {
        db::Connection::attach(s);
        ADD_FAILURE() << "attached to " << s.database;
    } catch (const db::Error& e) {
        EXPECT_TRUE(e.has(db::gds::networkError)) << e.what();
        // A server that cannot be reached says nothing about the file, so this must not read as a
        // missing database.
        EXPECT_FALSE(e.fileNotFound());
    }
}

TEST(Errors, BadStatementsCarryDsqlCodes) {
    db::Connection cn = dbtest::connect();
    db::Transaction tr(cn);
    tr.start();
    db::Statement q(tr);
    struct Case {
        const char* sql;
        std::intptr_t sqlCode;
        const char* text;
    } cases[] = {
        {"SELEC 1 FROM RDB$DATABASE", -104, "Token unknown"},
        {"SELECT NO_SUCH_COLUMN FROM RDB$DATABASE", -206, "Column unknown"},
        {"SELECT 1 FROM NO_SUCH_TABLE", -204, "Table unknown"},
    };
    for (const Case& c : cases) {
        try {
            // One statement object takes each text in turn, so every case after the first also
            // shows that a refused text does not block the next.
            q.sql(c.sql).open();
            ADD_FAILURE() << c.sql;
        } catch (const db::Error& e) {
            EXPECT_TRUE(e.has(db::gds::dsqlError)) << e.what();
            EXPECT_EQ(e.sqlCode(), c.sqlCode) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
        }
    }
    // The transaction is still usable after a refused statement.
    q.sql("SELECT 1 AS ONE FROM RDB$DATABASE").open();
    EXPECT_EQ(q.field("ONE").asInt(), 1);
}

TEST(Errors, MisuseIsReportedNotUndefined) {
    db::Connection cn = dbtest::connect();
    db::Transaction tr(cn);
    db::Statement q(tr);
    q.sql("SELECT 1 FROM RDB$DATABASE");
    EXPECT_THROW(q.open(), db::Error);  // transaction not started
    tr.start();
    EXPECT_THROW(tr.start(), db::Error);
    q.clear();
    EXPECT_THROW(q.open(), db::Error);  // no text
    q.sql("INSERT INTO T_ROWS (ID) VALUES (:ID)").setInt("ID", 30001).execute();
    // The bound ID stays 30001 between runs, so running the same insert again meets the primary
    // key of T_ROWS.
    EXPECT_THROW(q.execute(), db::Error);  // duplicate key
    try {
        // EXPECT_THROW does not hand over the exception, so the insert runs once more to read its
        // code.
        q.execute();
    } catch (const db::Error& e) {
        EXPECT_EQ(e.sqlCode(), -803) << e.what();
    }
}

}  // namespace
