#include "fixture.h"

#include "cfdi/common/engine_world.h"

namespace cfdi33_test {
namespace {

std::unique_ptr<cfdi_test::EngineWorld> world_;
std::string stampingHost_ = "localhost:1";
std::string caFile_;

}  // namespace

void InvoicingTest::SetUpTestSuite() {
    world_ = std::make_unique<cfdi_test::EngineWorld>();
    sql("UPDATE ZQVXQWEB_CONFIG SET PathCert = 'csd.cer', PathLlave = 'csd.key', PassLlave = '12345678a', "
        "DirTimbre = 'https://localhost/timbre/timbrarV5.aspx', UsuarioTimbre = 'demo', PassTimbre = 'secreto'");
}

void InvoicingTest::TearDownTestSuite() {
    stampingHost_ = "localhost:1";
    caFile_.clear();
    world_.reset();
}

zq::test::TestDatabase& InvoicingTest::database() { return world_->database(); }
const std::string& InvoicingTest::folder() { return world_->folder(); }

void InvoicingTest::writeConexionIni(const std::string& extra) {
    world_->writeConexionIni("CAFILE=" + caFile_ + "\r\n" + extra, stampingHost_);
}

void InvoicingTest::useProvider(const std::string& hostAndPort, const std::string& caFile) {
    stampingHost_ = hostAndPort;
    caFile_ = caFile;
    writeConexionIni();
}

std::unique_ptr<cfdi33::TFacturaEFormV33> InvoicingTest::engine() {
    auto e = std::make_unique<cfdi33::TFacturaEFormV33>();
    std::string error;
    EXPECT_TRUE(e->Conexion(world_->database().name(), error)) << error;
    e->trTrans().start();
    return e;
}

void InvoicingTest::sql(const std::string& statement) { world_->sql(statement); }
std::string InvoicingTest::value(const std::string& query) { return world_->value(query); }

}  // namespace cfdi33_test
