/*
 * Sets up a database and a temporary program folder for engine tests, then points the process-wide
 * program folder at it. Conexion.ini links the two by naming the database's folder. The SQL
 * helpers each open their own connection and transaction, so a test sees committed data only.
 */
#include "engine_world.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "erp/program_folder.h"
#include "support/files.h"

namespace cfdi_test {

EngineWorld::EngineWorld()
    : db_(std::make_unique<zq::test::TestDatabase>("DEMO")), folder_(std::make_unique<zq::test::TempDir>("zq-engine")) {
    erp::setProgramFolder(folder_->path());
    namespace fs = std::filesystem;
    fs::create_directory_symlink(std::string(std::getenv("ZQ_BINARY_DIR")) + "/bin/sat", folder_->file("sat"));
    fs::copy_file(zq::test::fixturePath("cfdi/certs/EKU9003173C9.cer"), folder_->file("csd.cer"));
    fs::copy_file(zq::test::fixturePath("cfdi/certs/EKU9003173C9.key"), folder_->file("csd.key"));
    writeConexionIni();
}

// The setting is cleared before the members are destroyed, so it does not outlive folder_.
EngineWorld::~EngineWorld() { erp::setProgramFolder({}); }

const std::string& EngineWorld::folder() const { return folder_->path(); }

void EngineWorld::writeConexionIni(const std::string& extra, const std::string& produccion) {
    // Each call replaces the whole file; binary mode keeps the line ends exactly as written.
    std::ofstream(folder_->file("Conexion.ini"), std::ios::binary)
        << "[CONEXION]\r\nDATOS=" << db_->folder() << "/\r\nUSUARIO=SYSDBA\r\n[TIMBRADO]\r\nPRODUCCION=" << produccion
        << "\r\n"
        << extra;
}

void EngineWorld::sql(const std::string& statement) {
    db::Connection cn = db_->connect();
    db::Transaction tr(cn);
    tr.start();
    db::Statement(tr).sql(statement).execute();
    tr.commit();
}

std::string EngineWorld::value(const std::string& query) {
    db::Connection cn = db_->connect();
    db::Transaction tr(cn);
    tr.start();
    db::Statement q(tr);
    q.sql(query).open();
    std::string v = q.eof() ? std::string() : q.field(q.fieldNames().front()).asString();
    tr.rollback();
    return v;
}

}  // namespace cfdi_test
