#include "cfdi/cfdi33/factura_e_form_v33.h"
#include "data/conexion.h"

namespace cfdi33 {

TFacturaEFormV33::TFacturaEFormV33() = default;
TFacturaEFormV33::~TFacturaEFormV33() = default;

bool TFacturaEFormV33::Conexion(std::string_view BaseDatos, std::string& Error) {
    session_.detach();
    auto connection = data::connectErp(data::ConexionIni::read(), BaseDatos,
                                       {.charset = "ISO8859_1", .checkVersion = false}, Error);
    if (!connection) return false;
    session_.attach(std::move(*connection));
    return true;
}

void TFacturaEFormV33::CerrarTrans() { session_.close(); }
void TFacturaEFormV33::Desconectar() { session_.detach(); }
bool TFacturaEFormV33::connected() const { return session_.connected(); }
db::Connection& TFacturaEFormV33::IBDatabase1() { return session_.connection(); }
db::Transaction& TFacturaEFormV33::trTrans() { return session_.transaction(); }

cfdi::EngineQuery& TFacturaEFormV33::IBQuery() { return session_.dataset("IBQuery"); }
cfdi::EngineQuery& TFacturaEFormV33::IBQuery1() { return session_.dataset("IBQuery1"); }
cfdi::EngineQuery& TFacturaEFormV33::IBQuery2() { return session_.dataset("IBQuery2"); }
cfdi::EngineQuery& TFacturaEFormV33::IBQuery3() { return session_.dataset("IBQuery3"); }
cfdi::EngineQuery& TFacturaEFormV33::IBQuery4() { return session_.dataset("IBQuery4"); }
cfdi::EngineQuery& TFacturaEFormV33::dsQuery1() { return session_.dataset("dsQuery1"); }
cfdi::EngineQuery& TFacturaEFormV33::dsQuery2() { return session_.dataset("dsQuery2"); }
cfdi::EngineQuery& TFacturaEFormV33::dsQuery3() { return session_.dataset("dsQuery3"); }
cfdi::EngineQuery& TFacturaEFormV33::dsQuery4() { return session_.dataset("dsQuery4"); }
cfdi::EngineQuery& TFacturaEFormV33::dsConsultaDet() { return session_.dataset("dsConsultaDet"); }
cfdi::EngineQuery& TFacturaEFormV33::dsUpdateDet() { return session_.dataset("dsUpdateDet"); }
cfdi::EngineQuery& TFacturaEFormV33::dsDoctoFte() {
    return session_.dataset("dsDoctoFte", "SELECT * FROM DOCTOS_VE WHERE DOCTO_VE_ID = :DOCTO_VE_ID");
}
cfdi::EngineQuery& TFacturaEFormV33::spCalcTotVe() {
    return session_.dataset("spCalcTotVe", "EXECUTE PROCEDURE CALC_TOTALES_DOCTO_VE( :DOCTO_VE_ID , :SOLO_LECTURA );");
}
cfdi::EngineQuery& TFacturaEFormV33::spRegComp() {
    return session_.dataset("spRegComp", "EXECUTE PROCEDURE ALTA_COMPONENTES_VE( :DOCTO_VE_DET_ID )");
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

int TFacturaEFormV33::GetDoctoId() { return session_.genDoctoId(); }

}  // namespace cfdi33
