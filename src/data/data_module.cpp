/*
 * Holds one ERP connection, its one transaction and a set of statements made on first use.
 * Conexion must succeed before a statement or the transaction is asked for; until then the
 * accessors throw. Each statement accessor names a slot, and callers of the same accessor get the
 * same statement, sharing its text and any open result. Desconectar takes everything down in the
 * reverse order of its making. The log, text and ini methods pass straight through to the erp
 * functions.
 */
#include "data/data_module.h"

#include <stdexcept>

#include "erp/conexion.h"
#include "erp/logs.h"
#include "erp/text_cleaning.h"
#include "erp/text_decryption.h"

namespace data {

TfrmDataModule::TfrmDataModule() = default;

TfrmDataModule::~TfrmDataModule() {
    // An exception leaving a destructor would end the program.
    try {
        Desconectar();
    } catch (...) {
        // A connection that cannot be closed cleanly is dropped with the module.
    }
}

bool TfrmDataModule::Conexion(std::string_view baseDatos, std::string& error) {
    // Connecting again first drops the old connection with its uncommitted work, so a failed
    // attempt leaves the module disconnected.
    Desconectar();
    erp::ConexionIni ini = erp::ConexionIni::read();
    // These three are set from the ini before the connection is tried, so they change even when it
    // fails.
    gVersionBD = ini.versionMsp;
    gFechaCot = ini.ioCot;
    gFechaPed = ini.ioPet;
    auto connection = erp::connectErp(ini, baseDatos, {.charset = "UTF8", .checkVersion = true}, error);
    if (!connection) return false;
    connection_ = std::move(*connection);
    // A writer's work that may have called a procedure in two forms (an ERP update meanwhile)
    // is never committed.
    connection_->checkProceduresAtCommit();
    // Made only after the connection has moved into its member, because the transaction is built
    // on that object.
    transaction_ = std::make_unique<db::Transaction>(*connection_);
    return true;
}

void TfrmDataModule::VerificaVersionIni() { gVersionBD = erp::ConexionIni::read().versionMsp; }

std::string TfrmDataModule::AplicarDivPedidosIni() { return erp::ConexionIni::read().dividirPedidos; }

// Closes the open results before rolling back what they were read in. Statements and transaction
// objects stay, so the module can start a new transaction without reconnecting.
void TfrmDataModule::CerrarTrans() {
    for (auto& ds : datasets_)
        if (ds) ds->close();
    if (transaction_ && transaction_->active()) transaction_->rollback();
}

void TfrmDataModule::Desconectar() {
    if (!connection_) return;
    CerrarTrans();
    // The statements were made on the transaction and the transaction on the connection, so they
    // go in that order. References handed out by the accessors are invalid from here on; after a
    // new Conexion they must be fetched again.
    for (auto& ds : datasets_) ds.reset();
    transaction_.reset();
    connection_->detach();
    connection_.reset();
}

bool TfrmDataModule::connected() const { return connection_.has_value() && connection_->connected(); }

std::string TfrmDataModule::LeerParams(std::string_view parametro, int noParam) {
    return erp::LeerParams(parametro, noParam);
}

std::string TfrmDataModule::LimpiarCadena(std::string& cadena) { return erp::LimpiarCadena(cadena); }

void TfrmDataModule::GeneraLogs(std::string_view metodo, std::string_view candea) { erp::GeneraLogs(metodo, candea); }

void TfrmDataModule::LogErrores(std::string_view modulo, std::string_view mensaje) { erp::LogErrores(modulo, mensaje); }

std::string TfrmDataModule::descifrarTexto(std::string_view Str) { return erp::descifrarTexto(Str); }

db::Connection& TfrmDataModule::IBDatabase1() {
    if (!connection_) throw std::logic_error("The data module is not connected");
    return *connection_;
}

db::Transaction& TfrmDataModule::trTrans() {
    if (!transaction_) throw std::logic_error("The data module is not connected");
    return *transaction_;
}

// The fixed text is set only when the statement is made. A second call to spGenDoctoId finds it in
// place, so a caller must not give such a statement another text: later callers would run that
// instead.
db::Statement& TfrmDataModule::dataset(Slot slot, std::string_view fixedSql) {
    auto& ds = datasets_[slot];
    if (!ds) {
        ds = std::make_unique<db::Statement>(trTrans());
        if (!fixedSql.empty()) ds->sql(fixedSql);
    }
    return *ds;
}

db::Statement& TfrmDataModule::IBQuery() { return dataset(kIBQuery); }
db::Statement& TfrmDataModule::IBQuery1() { return dataset(kIBQuery1); }
db::Statement& TfrmDataModule::IBQuery2() { return dataset(kIBQuery2); }
db::Statement& TfrmDataModule::IBQuery3() { return dataset(kIBQuery3); }
db::Statement& TfrmDataModule::IBQuery4() { return dataset(kIBQuery4); }
db::Statement& TfrmDataModule::IBQuery5() { return dataset(kIBQuery5); }
db::Statement& TfrmDataModule::IBQuery7() { return dataset(kIBQuery7); }
db::Statement& TfrmDataModule::IBQuery8() { return dataset(kIBQuery8); }
db::Statement& TfrmDataModule::IBQuery9() { return dataset(kIBQuery9); }
db::Statement& TfrmDataModule::tr2_IBQuery() { return dataset(kTr2IBQuery); }
db::Statement& TfrmDataModule::dsQuery1() { return dataset(kDsQuery1); }
db::Statement& TfrmDataModule::dsSaldo1() { return dataset(kDsSaldo1); }
db::Statement& TfrmDataModule::dsArtSeRPed() { return dataset(kDsArtSeRPed); }

db::Statement& TfrmDataModule::spGenDoctoId() { return dataset(kSpGenDoctoId, "EXECUTE PROCEDURE GEN_DOCTO_ID"); }
db::Statement& TfrmDataModule::spGenCatId() { return dataset(kSpGenCatId, "EXECUTE PROCEDURE GEN_CATALOGO_ID"); }
namespace {

// Closes any result left from an earlier call, runs the procedure and copies the id out before
// closing again, so the shared generator is ready for its next use.
std::int64_t generated(db::Statement& generator, std::string_view field) {
    generator.close();
    generator.execute();
    const std::int64_t id = generator.field(field).asInt64();
    generator.close();
    return id;
}

}  // namespace

std::int64_t TfrmDataModule::NuevoDoctoId() { return generated(spGenDoctoId(), "DOCTO_ID"); }
std::int64_t TfrmDataModule::NuevoCatalogoId() { return generated(spGenCatId(), "CATALOGO_ID"); }

// From here on the accessors supply just the procedure's text; binding the named parameters and
// executing are left to the caller.
db::Statement& TfrmDataModule::spCalcTotalesVe() {
    return dataset(kSpCalcTotalesVe, "EXECUTE PROCEDURE CALC_TOTALES_DOCTO_VE( :DOCTO_VE_ID , :SOLO_LECTURA );");
}
// Only the document's id is a parameter; the other arguments are fixed in the text.
db::Statement& TfrmDataModule::spCalTotalesVM() {
    return dataset(kSpCalTotalesVM, "EXECUTE PROCEDURE CALC_TOTALES_DOCTO_PV(:DOCTO_PV_ID,'N','N',1)");
}
db::Statement& TfrmDataModule::spAplicaDoctoVM() {
    return dataset(kSpAplicaDoctoVM, "EXECUTE PROCEDURE APLICA_DOCTO_PV(:DOCTO_PV_ID)");
}
db::Statement& TfrmDataModule::spRegComp() {
    return dataset(kSpRegComp, "EXECUTE PROCEDURE ALTA_COMPONENTES_VE( :DOCTO_VE_DET_ID )");
}
db::Statement& TfrmDataModule::spPrecioImpto() {
    return dataset(kSpPrecioImpto, "EXECUTE PROCEDURE PRECIO_CON_IMPTO(:ARTICULO_ID, :PRECIOMENOSDESC, 'S', 'P', 'N')");
}
db::Statement& TfrmDataModule::spGetPrecioArtCli() {
    return dataset(kSpGetPrecioArtCli, "EXECUTE PROCEDURE GET_PRECIO_ARTCLI(:CLIENTE_ID,:ARTICULO_ID, 'NOW')");
}
db::Statement& TfrmDataModule::spGenDoctoLigaId() {
    return dataset(kSpGenDoctoLigaId, "EXECUTE PROCEDURE ZQVXQWEB_GEN_LIGAS_ID");
}
db::Statement& TfrmDataModule::spGenTempId() { return dataset(kSpGenTempId, "EXECUTE PROCEDURE GEN_FOLIO_TEMP"); }
db::Statement& TfrmDataModule::dsSerPed() { return dataset(kDsSerPed, "SELECT *\nFROM ZQRUTA_SERIES_SINCRO"); }

}  // namespace data
