/*
 * Keeps one demo company in world_ for the whole suite, built with its seal and stamping settings
 * before the first test and dropped after the last. Settings a test changes therefore stay for the
 * tests that follow.
 */
#include "fixture.h"

namespace cfdi40_test {
namespace {

std::unique_ptr<cfdi_test::EngineWorld> world_;

}  // namespace

void EngineTest::SetUpTestSuite() {
    world_ = std::make_unique<cfdi_test::EngineWorld>();
    setPrefer("PathCert", "csd.cer");
    setPrefer("PathLlave", "csd.key");
    setPrefer("PassLlave", "12345678a");
    setPrefer("DirTimbre", "https://pruebas.proveedor.test/timbre4");
    setPrefer("UsuarioTimbre", "demo-pac");
    setPrefer("PassTimbre", "Pac-2024");
}

void EngineTest::TearDownTestSuite() { world_.reset(); }

cfdi_test::EngineWorld& EngineTest::world() { return *world_; }

void EngineTest::setPrefer(const std::string& nombre, const std::string& valor) {
    world_->sql("UPDATE OR INSERT INTO ZQFACTURA_CONFIG (NOMBRE, VALOR) VALUES ('" + nombre + "', '" + valor +
                "') MATCHING (NOMBRE)");
}

std::unique_ptr<cfdi40::TFacturaEFormV40> EngineTest::engine() {
    auto e = std::make_unique<cfdi40::TFacturaEFormV40>();
    std::string error;
    EXPECT_TRUE(e->Conexion(world_->database().name(), error)) << error;
    // Needs the connection above: on an unconnected engine trTrans throws, which ends the test.
    e->trTrans().start();
    return e;
}

}  // namespace cfdi40_test
