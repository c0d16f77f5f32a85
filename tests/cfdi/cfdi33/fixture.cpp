#include "fixture.h"

#include <filesystem>
#include <fstream>

#include "data/program_folder.h"
#include "support/files.h"

namespace cfdi33_test {
namespace {

std::unique_ptr<zq::test::TestDatabase> db_;
std::unique_ptr<zq::test::TempDir> folder_;
std::string stampingHost_ = "localhost:1";
std::string caFile_;

}  // namespace

void InvoicingTest::SetUpTestSuite() {
    db_ = std::make_unique<zq::test::TestDatabase>("DEMO");
    folder_ = std::make_unique<zq::test::TempDir>("zq-engine");
    data::setProgramFolder(folder_->path());
    namespace fs = std::filesystem;
    fs::create_directory_symlink(std::string(std::getenv("ZQ_BINARY_DIR")) + "/bin/sat", folder_->file("sat"));
    fs::copy_file(zq::test::fixturePath("cfdi/certs/EKU9003173C9.cer"), folder_->file("csd.cer"));
    fs::copy_file(zq::test::fixturePath("cfdi/certs/EKU9003173C9.key"), folder_->file("csd.key"));
    writeConexionIni();
    sql("UPDATE ZQVXQWEB_CONFIG SET PathCert = 'csd.cer', PathLlave = 'csd.key', PassLlave = '12345678a', "
        "DirTimbre = 'https://localhost/timbre/timbrarV5.aspx', UsuarioTimbre = 'demo', PassTimbre = 'secreto'");
}

void InvoicingTest::TearDownTestSuite() {
    data::setProgramFolder({});
    stampingHost_ = "localhost:1";
    caFile_.clear();
    folder_.reset();
    db_.reset();
}

zq::test::TestDatabase& InvoicingTest::database() { return *db_; }
const std::string& InvoicingTest::folder() { return folder_->path(); }

void InvoicingTest::writeConexionIni(const std::string& extra) {
    std::ofstream(folder_->file("Conexion.ini"), std::ios::binary)
        << "[CONEXION]\r\nDATOS=" << db_->folder() << "/\r\nUSUARIO=SYSDBA\r\n[TIMBRADO]\r\nPRODUCCION=" << stampingHost_
        << "\r\nCAFILE=" << caFile_ << "\r\n" << extra;
}

void InvoicingTest::useProvider(const std::string& hostAndPort, const std::string& caFile) {
    stampingHost_ = hostAndPort;
    caFile_ = caFile;
    writeConexionIni();
}

std::unique_ptr<cfdi33::TFacturaEFormV33> InvoicingTest::engine() {
    auto e = std::make_unique<cfdi33::TFacturaEFormV33>();
    std::string error;
    EXPECT_TRUE(e->Conexion(db_->name(), error)) << error;
    e->trTrans().start();
    return e;
}

void InvoicingTest::sql(const std::string& statement) {
    db::Connection cn = db_->connect();
    db::Transaction tr(cn);
    tr.start();
    db::Statement(tr).sql(statement).execute();
    tr.commit();
}

std::string InvoicingTest::value(const std::string& query) {
    db::Connection cn = db_->connect();
    db::Transaction tr(cn);
    tr.start();
    db::Statement q(tr);
    q.sql(query).open();
    std::string v = q.eof() ? std::string() : q.field(q.fieldNames().front()).asString();
    tr.rollback();
    return v;
}

}  // namespace cfdi33_test
