/*
 * Builds the scratch database on first use and gives the tests short ways into it. Asking for
 * settings leads to the database path, which creates the folder, the file and the schema once;
 * later calls reuse them. The helpers that run or count open an attachment of their own, so they
 * see only committed work of others.
 */
#include "fixture.h"

#include "support/test_database.h"

namespace dbtest {
namespace {

// Run in this order, one transaction each. P_TOTALS has no SUSPEND and returns one set of values:
// A = 3, B = 2.50 gives 7.50 and 'x3'. P_SERIES yields a row per step: N = 3 gives (1,1), (2,4),
// (3,9), and N = 0 none.
const char* const schema[] = {
    "CREATE TABLE T_TYPES (ID INTEGER NOT NULL PRIMARY KEY, S SMALLINT, I INTEGER, B BIGINT,"
    " N NUMERIC(15,2), D DECIMAL(18,4), N4 NUMERIC(4,1), F FLOAT, DP DOUBLE PRECISION, DT DATE, TM TIME,"
    " TS TIMESTAMP, C CHAR(5), V VARCHAR(40), BO BOOLEAN, BT BLOB SUB_TYPE TEXT, BB BLOB SUB_TYPE BINARY)",
    "CREATE TABLE T_ROWS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40), QTY INTEGER)",
    "CREATE TABLE T_COUNTER (ID INTEGER NOT NULL PRIMARY KEY, VAL INTEGER)",
    "CREATE TABLE T_TEXT (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20), MEMO BLOB SUB_TYPE TEXT,"
    " CODE CHAR(4))",
    "CREATE PROCEDURE P_TOTALS (A INTEGER, B NUMERIC(15,2)) RETURNS (TOTAL NUMERIC(15,2), LABEL VARCHAR(20))"
    " AS BEGIN TOTAL = :A * :B; LABEL = 'x' || :A; END",
    "CREATE PROCEDURE P_SERIES (N INTEGER) RETURNS (K INTEGER, SQUARE INTEGER)"
    " AS BEGIN K = 1; WHILE (K <= :N) DO BEGIN SQUARE = K * K; SUSPEND; K = K + 1; END END",
};

}  // namespace

std::int64_t attachmentId(db::Connection& cn) {
    db::Transaction tr(cn);
    tr.start();
    db::Statement q(tr);
    q.sql("SELECT CURRENT_CONNECTION AS ID FROM RDB$DATABASE").open();
    return q.field("ID").asInt64();
}

const std::string& scratchFolder() {
    static zq::test::TempDir scratch("test_platform_db");
    return scratch.path();
}

db::ConnectionSettings settings(const std::string& charset) {
    return {.database = databasePath(), .user = "SYSDBA", .password = "", .charset = charset};
}

const std::string& databasePath() {
    // A static's initializer runs once, even with several threads asking; if it throws, the next
    // call runs it again.
    static const std::string path = [] {
        std::string p = scratchFolder() + "/TEST.FDB";
        // The settings are spelled out because settings() calls databasePath(), which would
        // re-enter this initializer.
        db::Connection cn =
            db::Connection::create({.database = p, .user = "SYSDBA", .password = "", .charset = "UTF8"}, "ISO8859_1");
        for (const char* sql : schema) {
            db::Transaction tr(cn);
            tr.start();
            db::Statement q(tr);
            q.sql(sql).execute();
            tr.commit();
        }
        return p;
    }();
    return path;
}

db::Connection connect(const std::string& charset) { return db::Connection::attach(settings(charset)); }

void run(const std::string& sql, const std::string& charset) {
    db::Connection cn = connect(charset);
    db::Transaction tr(cn);
    tr.start();
    db::Statement q(tr);
    q.sql(sql).execute();
    tr.commit();
}

// The condition is pasted into the SQL as it stands, so it must not be empty. COUNT returns a row
// even when nothing matches, hence no eof check.
int countRows(const std::string& where) {
    db::Connection cn = connect();
    db::Transaction tr(cn);
    tr.start();
    db::Statement q(tr);
    q.sql("SELECT COUNT(*) AS N FROM T_ROWS WHERE " + where).open();
    return q.field("N").asInt();
}

}  // namespace dbtest
