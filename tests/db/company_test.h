// A test suite on its own copy of the demo company, with one attachment per test and short
// ways to run a statement and read its first row.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "support/test_database.h"

namespace dbtest {

class CompanyTest : public zq::test::DatabaseTest {
protected:
    void TearDown() override { cn_.reset(); }

    // The test's UTF8 attachment, made on first use; reconnect() starts a new one.
    db::Connection& cn();
    void reconnect();

    // Runs one statement in its own committed transaction.
    void run(const std::string& sql);
    // The named columns of the first row as "NAME=value" joined by blanks, "<no row>" without
    // one; values as Field::asString gives them, or as exact decimals with their scale. The
    // statement's transaction is committed, so an EXECUTE PROCEDURE keeps what it wrote.
    std::string row(const std::string& sql, std::initializer_list<const char*> columns);
    std::string decimals(const std::string& sql, std::initializer_list<const char*> columns);
    // One column of the first row (asString), "<no row>" without one.
    std::string value(const std::string& sql, const char* column);
    // The named columns of every row, each as Field::asString gives it.
    std::vector<std::vector<std::string>> rows(const std::string& sql, std::initializer_list<const char*> columns);

private:
    std::string firstRow(const std::string& sql, std::initializer_list<const char*> columns, bool exact);
    std::unique_ptr<db::Connection> cn_;
};

}  // namespace dbtest
