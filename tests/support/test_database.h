// Fresh databases for tests. Every test suite works on its own copy of the demo company
// database that the build makes from db/ (ZQ_TEMPLATE_DB, with forced writes off: a commit does
// not wait for the disk, and a process killed loses nothing committed all the same), in a
// temporary folder of its own, so that no suite depends on another's writes; the folder goes
// when the object goes.
//
//   class OrdersTest : public zq::test::DatabaseTest {};   // one copy per test suite
//   TEST_F(OrdersTest, X) { db::Connection cn = database().connect(); ... }
//
// Processes that open the copy need FIREBIRD (CTest sets it for every test).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/db/db.h"

namespace zq::test {

// A new empty folder under the system's temporary folder, removed with its contents.
class TempDir {
public:
    explicit TempDir(std::string_view prefix = "zq-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const;  // path() + "/" + name

private:
    std::string path_;
};

// A copy of the template database named NAME.fdb in a TempDir: the company "NAME" of a data
// folder, as Conexion.ini names them (DATOS = folder(), EMPRESA = name()).
class TestDatabase {
public:
    explicit TestDatabase(std::string_view name = "DEMO");

    const std::string& name() const { return name_; }
    const std::string& folder() const { return dir_.path(); }
    const std::string& path() const { return path_; }

    // Embedded attachments as SYSDBA; the data module uses UTF8, the host and the engines
    // ISO8859_1.
    db::ConnectionSettings settings(std::string_view charset = "UTF8") const;
    db::ConnectionSettings utf8() const { return settings("UTF8"); }
    db::ConnectionSettings latin1() const { return settings("ISO8859_1"); }
    db::Connection connect(std::string_view charset = "UTF8") const;
    // Runs one statement in a transaction of its own, committed.
    void run(const std::string& sql) const;
    // The first column of every row of a query, as text (Field::asString).
    std::vector<std::string> column(const std::string& sql) const;

    // The template every copy is made from: $ZQ_TEMPLATE_DB.
    static std::string templatePath();

private:
    TempDir dir_;
    std::string name_;
    std::string path_;
};

// A fixture whose test suite shares one TestDatabase, made before its first test and removed
// after its last.
class DatabaseTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    static TestDatabase& database();

private:
    static std::unique_ptr<TestDatabase> database_;
};

}  // namespace zq::test
