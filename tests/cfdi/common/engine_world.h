// The world an invoicing engine test runs in: a fresh copy of the demo company and a program
// folder beside it (made the program folder) with "Conexion.ini", the tax authority's schemas
// ("sat") and the issuer's test CSD ("csd.cer", "csd.key", password "12345678a").
#pragma once

#include <memory>
#include <string>

#include "support/test_database.h"

namespace cfdi_test {

class EngineWorld {
public:
    EngineWorld();
    ~EngineWorld();
    EngineWorld(const EngineWorld&) = delete;
    EngineWorld& operator=(const EngineWorld&) = delete;

    zq::test::TestDatabase& database() { return *db_; }
    const std::string& folder() const;

    // "Conexion.ini": the company's data folder and, in [TIMBRADO], PRODUCCION = `produccion`
    // and the lines `extra`.
    void writeConexionIni(const std::string& extra = "", const std::string& produccion = "localhost:1");
    // A statement on a UTF-8 attachment, committed.
    void sql(const std::string& statement);
    // The first column of the first row as text ("" without a row).
    std::string value(const std::string& query);

private:
    std::unique_ptr<zq::test::TestDatabase> db_;
    std::unique_ptr<zq::test::TempDir> folder_;
};

}  // namespace cfdi_test
