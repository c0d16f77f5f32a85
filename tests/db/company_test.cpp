/*
 * Runs SQL for the tests over one attachment opened on demand, with a new transaction for each
 * helper call. What run() changes is committed, so the helper calls after it can read it. The
 * single-row readers are layered: value() takes apart the text row() gives, and row() and
 * decimals() differ only in the flag they hand to firstRow().
 */
#include "company_test.h"

namespace dbtest {

db::Connection& CompanyTest::cn() {
    if (!cn_) cn_ = std::make_unique<db::Connection>(database().connect());
    return *cn_;
}

// A reference taken from cn() earlier dangles after this; ask cn() again.
void CompanyTest::reconnect() { cn_.reset(); }

void CompanyTest::run(const std::string& sql) {
    db::Transaction tr(cn());
    tr.start();
    db::Statement q(tr);
    q.sql(sql);
    q.execute();
    tr.commit();
}

std::string CompanyTest::firstRow(const std::string& sql, std::initializer_list<const char*> columns, bool exact) {
    db::Transaction tr(cn());
    tr.start();
    db::Statement q(tr);
    q.sql(sql);
    q.open();
    if (q.eof()) return "<no row>";
    std::string out;
    for (const char* c : columns) {
        if (!out.empty()) out += " ";
        out += std::string(c) + "=" + (exact ? q.field(c).asDecimal().toString() : q.field(c).asString());
    }
    tr.commit();
    return out;
}

std::string CompanyTest::row(const std::string& sql, std::initializer_list<const char*> columns) {
    return firstRow(sql, columns, false);
}

std::string CompanyTest::decimals(const std::string& sql, std::initializer_list<const char*> columns) {
    return firstRow(sql, columns, true);
}

std::string CompanyTest::value(const std::string& sql, const char* column) {
    std::string r = row(sql, {column});
    // Cuts at the first '=', the one after the column name, so "X=a=b" gives "a=b".
    return r == "<no row>" ? r : r.substr(r.find('=') + 1);
}

std::vector<std::vector<std::string>> CompanyTest::rows(const std::string& sql,
                                                        std::initializer_list<const char*> columns) {
    db::Transaction tr(cn());
    tr.start();
    db::Statement q(tr);
    q.sql(sql);
    std::vector<std::vector<std::string>> out;
    for (q.open(); !q.eof(); q.next()) {
        std::vector<std::string>& row = out.emplace_back();
        for (const char* c : columns) row.push_back(q.field(c).asString());
    }
    tr.commit();
    return out;
}

}  // namespace dbtest
