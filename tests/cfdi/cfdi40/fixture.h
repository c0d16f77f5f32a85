// The 4.0 engine's world for a test suite: a fresh demo company whose ZQFACTURA_CONFIG names the
// test CSD of the program folder (relative paths, password "12345678a"), a stamping address,
// user and password. Tests open engines on it and run statements of their own.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cfdi/cfdi40/factura_e_form_v40.h"
#include "cfdi/common/engine_world.h"

namespace cfdi40_test {

class EngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

    static cfdi_test::EngineWorld& world();
    // Sets one setting of ZQFACTURA_CONFIG (the row made when missing).
    static void setPrefer(const std::string& nombre, const std::string& valor);
    // A connected engine with its transaction started; fails the test otherwise.
    static std::unique_ptr<cfdi40::TFacturaEFormV40> engine();
};

}  // namespace cfdi40_test
