// The invoicing engine's world for a test suite: a fresh copy of the demo company, and a
// program folder beside it with "Conexion.ini", the tax authority's schemas and the issuer's
// test CSD, which ZQVXQWEB_CONFIG names (relative paths, password "12345678a", a stamping
// address). Tests open engines on it and run statements of their own.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cfdi/cfdi33/factura_e_form_v33.h"
#include "support/test_database.h"

namespace cfdi33_test {

class InvoicingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

    static zq::test::TestDatabase& database();
    static const std::string& folder();
    // Writes "Conexion.ini": the company's data folder, the stamping host (nothing listens on
    // the default one) with its CA file, and `extra` lines.
    static void writeConexionIni(const std::string& extra = "");
    // The stamping host and CA file that writeConexionIni writes from now on.
    static void useProvider(const std::string& hostAndPort, const std::string& caFile);

    // A connected engine with its transaction started; fails the test otherwise.
    static std::unique_ptr<cfdi33::TFacturaEFormV33> engine();
    // Statements of the test on a UTF-8 attachment, each committed.
    static void sql(const std::string& statement);
    // The first column of the first row as text ("" without a row).
    static std::string value(const std::string& query);

    // The shipped report templates, copied beside the program as deployed.
    static void copyShippedTemplates();
    // The stored XML of a document of `sistema` ("" without one).
    static std::string storedXml(int id, const std::string& sistema = "VE");
    // An engine as the PDF request leaves it for a stamped document: the document in xmlTimbre
    // and its stamp values read from it (a 4.0 one as the 4.0 read-back reads it).
    static std::unique_ptr<cfdi33::TFacturaEFormV33> stampedEngine(const std::string& xml);
    // The total in words, as the PDF request computes it.
    static std::string letra(double total);
};

}  // namespace cfdi33_test
