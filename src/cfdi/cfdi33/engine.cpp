#include <stdexcept>

#include "cfdi/cfdi33/factura_e_form_v33.h"
#include "data/conexion.h"

namespace cfdi33 {

TFacturaEFormV33::TFacturaEFormV33() = default;

TFacturaEFormV33::~TFacturaEFormV33() {
    try {
        Desconectar();
    } catch (...) {
        // A connection that cannot be closed cleanly is dropped with the engine.
    }
}

bool TFacturaEFormV33::Conexion(std::string_view BaseDatos, std::string& Error) {
    Desconectar();
    auto connection = data::connectErp(data::ConexionIni::read(), BaseDatos,
                                       {.charset = "ISO8859_1", .checkVersion = false}, Error);
    if (!connection) return false;
    connection_ = std::move(*connection);
    transaction_ = std::make_unique<db::Transaction>(*connection_);
    return true;
}

void TFacturaEFormV33::CerrarTrans() {
    for (auto& ds : datasets_)
        if (ds) ds->close();
    if (transaction_ && transaction_->active()) transaction_->rollback();
}

void TFacturaEFormV33::Desconectar() {
    if (!connection_) return;
    CerrarTrans();
    for (auto& ds : datasets_) ds.reset();
    transaction_.reset();
    connection_->detach();
    connection_.reset();
}

bool TFacturaEFormV33::connected() const { return connection_.has_value() && connection_->connected(); }

db::Connection& TFacturaEFormV33::IBDatabase1() {
    if (!connection_) throw std::logic_error("The invoicing engine is not connected");
    return *connection_;
}

db::Transaction& TFacturaEFormV33::trTrans() {
    if (!transaction_) throw std::logic_error("The invoicing engine is not connected");
    return *transaction_;
}

cfdi::EngineQuery& TFacturaEFormV33::dataset(Slot slot, std::string_view fixedSql) {
    auto& ds = datasets_[slot];
    if (!ds) {
        ds = std::make_unique<cfdi::EngineQuery>(trTrans());
        if (!fixedSql.empty()) ds->sql(fixedSql);
    }
    return *ds;
}

cfdi::EngineQuery& TFacturaEFormV33::IBQuery() { return dataset(kIBQuery); }
cfdi::EngineQuery& TFacturaEFormV33::IBQuery1() { return dataset(kIBQuery1); }
cfdi::EngineQuery& TFacturaEFormV33::IBQuery2() { return dataset(kIBQuery2); }
cfdi::EngineQuery& TFacturaEFormV33::IBQuery3() { return dataset(kIBQuery3); }
cfdi::EngineQuery& TFacturaEFormV33::IBQuery4() { return dataset(kIBQuery4); }
cfdi::EngineQuery& TFacturaEFormV33::dsQuery1() { return dataset(kDsQuery1); }
cfdi::EngineQuery& TFacturaEFormV33::dsQuery2() { return dataset(kDsQuery2); }
cfdi::EngineQuery& TFacturaEFormV33::dsQuery3() { return dataset(kDsQuery3); }
cfdi::EngineQuery& TFacturaEFormV33::dsQuery4() { return dataset(kDsQuery4); }
cfdi::EngineQuery& TFacturaEFormV33::dsConsultaDet() { return dataset(kDsConsultaDet); }
cfdi::EngineQuery& TFacturaEFormV33::dsUpdateDet() { return dataset(kDsUpdateDet); }
cfdi::EngineQuery& TFacturaEFormV33::dsDoctoFte() {
    return dataset(kDsDoctoFte, "SELECT * FROM DOCTOS_VE WHERE DOCTO_VE_ID = :DOCTO_VE_ID");
}
cfdi::EngineQuery& TFacturaEFormV33::spGenDoctoId() { return dataset(kSpGenDoctoId, "EXECUTE PROCEDURE GEN_DOCTO_ID"); }
cfdi::EngineQuery& TFacturaEFormV33::spCalcTotVe() {
    return dataset(kSpCalcTotVe, "EXECUTE PROCEDURE CALC_TOTALES_DOCTO_VE( :DOCTO_VE_ID , :SOLO_LECTURA );");
}
cfdi::EngineQuery& TFacturaEFormV33::spRegComp() {
    return dataset(kSpRegComp, "EXECUTE PROCEDURE ALTA_COMPONENTES_VE( :DOCTO_VE_DET_ID )");
}

std::string TFacturaEFormV33::GetPrefer(std::string_view Nombre) {
    auto& q = IBQuery();
    q.clear();
    q.add("SELECT FIRST 1 " + std::string(Nombre) + " FROM ZQVXQWEB_CONFIG ");
    q.open();
    std::string value = q.text(Nombre);
    q.close();
    return value;
}

void TFacturaEFormV33::GetDatosFac() {
    gPathCertificado.clear();
    gPathLlave.clear();
    gContrasena.clear();
    gPathCertificado = GetPrefer("PathCert");
    gPathLlave = GetPrefer("PathLlave");
    gContrasena = GetPrefer("PassLlave");
    gUrlTimbre = GetPrefer("DirTimbre");
    gUsuarioTimbre = GetPrefer("UsuarioTimbre");
    gPassTimbre = GetPrefer("PassTimbre");
}

int TFacturaEFormV33::GetDoctoId() {
    auto& sp = spGenDoctoId();
    sp.close();
    sp.execute();
    int id = sp.field("DOCTO_ID").asInt();
    sp.close();
    return id;
}

}  // namespace cfdi33
