/*
 * Keeps one engine world per test suite in file-level state and opens invoicing engines on it.
 * SetUpTestSuite has to run first, because database(), folder(), sql(), value() and engine() all
 * go through the world it builds. The stamping host and CA file are remembered beside it, so every
 * rewrite of "Conexion.ini" repeats the values last given to useProvider until the suite is torn
 * down.
 */
#include "fixture.h"

#include <cstdlib>
#include <filesystem>

#include "cfdi/common/engine_world.h"
#include "cfdi/common/read_back.h"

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
    // Both settings outlive the world, so they return to their defaults here; otherwise the next
    // suite in the process would inherit this one's provider.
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
    // Left open for the caller: nothing here commits it, so what a test writes through the engine
    // stays private to that engine until the test commits.
    e->trTrans().start();
    return e;
}

void InvoicingTest::sql(const std::string& statement) { world_->sql(statement); }
std::string InvoicingTest::value(const std::string& query) { return world_->value(query); }

void InvoicingTest::copyShippedTemplates() {
    namespace fs = std::filesystem;
    // copy_file without options throws when the target exists, so this works once per program
    // folder. ZQ_SOURCE_DIR has to be set in the environment.
    for (const auto& f : fs::directory_iterator(std::string(std::getenv("ZQ_SOURCE_DIR")) + "/templates"))
        if (f.path().extension() == ".fr3") fs::copy_file(f.path(), folder() + "/" + f.path().filename().string());
}

std::string InvoicingTest::storedXml(int id, const std::string& sistema) {
    return value("SELECT XML FROM USOS_FOLIOS_FISCALES WHERE SISTEMA = '" + sistema +
                 "' AND DOCTO_ID = " + std::to_string(id));
}

std::unique_ptr<cfdi33::TFacturaEFormV33> InvoicingTest::stampedEngine(const std::string& xml) {
    auto e = engine();
    e->xmlTimbre.LoadFromXML(xml);
    // The reader follows the document's own version: "4.0" and "3.3" have theirs, and any other
    // value falls to the general one.
    const std::string version = cfdi::VensionXML(xml);
    e->datosTimbrado = version == "4.0"   ? cfdi::ObtenerDatosFact40(xml).datos
                       : version == "3.3" ? cfdi::ObtenerDatosFact33(xml).datos
                                          : cfdi::ObtenerDatosFact(xml).datos;
    return e;
}

std::string InvoicingTest::letra(double total) {
    return cfdi33::TFacturaEFormV33::NumLet(util::Currency::fromDouble(total), 1, 1);
}

}  // namespace cfdi33_test
