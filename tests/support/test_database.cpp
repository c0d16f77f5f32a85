/*
 * Gives each test suite a private copy of a template database. A TestDatabase owns a temporary
 * folder, copies the template into it and hands out connections to the copy; run and column each
 * open a connection of their own. DatabaseTest holds one such object for the length of a suite.
 */
#include "support/test_database.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace zq::test {

TempDir::TempDir(std::string_view prefix) {
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer ending in a null.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) throw std::runtime_error("cannot create a temporary folder from " + pattern);
    path_ = buffer.data();
}

TempDir::~TempDir() {
    // With an error code remove_all reports failure instead of throwing, which a destructor must
    // not do.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string TempDir::file(std::string_view name) const { return path_ + "/" + std::string(name); }

std::string TestDatabase::templatePath() {
    const char* path = std::getenv("ZQ_TEMPLATE_DB");
    if (!path || !*path) throw std::runtime_error("ZQ_TEMPLATE_DB is not set (run the test through CTest)");
    if (!fs::exists(path)) throw std::runtime_error(std::string("the template database is missing: ") + path);
    return path;
}

// path_ is built from dir_ and name_, so those two must stay declared before it in the class.
TestDatabase::TestDatabase(std::string_view name) : dir_("zq-db"), name_(name), path_(dir_.file(name_ + ".fdb")) {
    fs::copy_file(templatePath(), path_);
    // A template kept read-only would otherwise give a copy that tests cannot write.
    fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
}

db::ConnectionSettings TestDatabase::settings(std::string_view charset) const {
    db::ConnectionSettings s;
    s.database = path_;
    s.user = "SYSDBA";
    s.charset = std::string(charset);
    return s;
}

db::Connection TestDatabase::connect(std::string_view charset) const {
    return db::Connection::attach(settings(charset));
}

void TestDatabase::run(const std::string& sql) const {
    db::Connection cn = connect();
    db::Transaction tr(cn);
    tr.start();
    db::Statement(tr).sql(sql).execute();
    tr.commit();
}

std::vector<std::string> TestDatabase::column(const std::string& sql) const {
    db::Connection cn = connect();
    db::Transaction tr(cn);
    tr.start();
    db::Statement q(tr);
    q.sql(sql);
    std::vector<std::string> values;
    // The first column is found by its name, so the query needs no particular alias. No rows give
    // an empty vector.
    for (q.open(); !q.eof(); q.next()) values.push_back(q.field(q.fieldNames().front()).asString());
    return values;
}

// One pointer serves all suites derived from DatabaseTest. That works because suites in a process
// run one after another and each tear-down clears it.
std::unique_ptr<TestDatabase> DatabaseTest::database_;

void DatabaseTest::SetUpTestSuite() { database_ = std::make_unique<TestDatabase>(); }

void DatabaseTest::TearDownTestSuite() { database_.reset(); }

TestDatabase& DatabaseTest::database() {
    if (!database_) throw std::logic_error("DatabaseTest::database() outside a test suite");
    return *database_;
}

}  // namespace zq::test
