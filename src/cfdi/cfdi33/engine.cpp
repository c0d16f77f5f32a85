/*
 * Sets up the engine with the ERP's connection and program paths, names its datasets and loads its
 * invoicing settings. Each accessor asks the base class for a dataset by name, some with a fixed
 * statement. Settings are read one column at a time through the shared IBQuery, so no result may
 * be in use there meanwhile.
 */
#include "cfdi/cfdi33/factura_e_form_v33.h"
#include "erp/conexion.h"
#include "erp/program_folder.h"

namespace cfdi33 {

TFacturaEFormV33::TFacturaEFormV33() : InvoicingEngine({&erp::connectEngine, &erp::programFolder, &erp::programPath}) {}
TFacturaEFormV33::~TFacturaEFormV33() = default;

cfdi::EngineQuery& TFacturaEFormV33::IBQuery1() { return dataset("IBQuery1"); }
cfdi::EngineQuery& TFacturaEFormV33::dsQuery2() { return dataset("dsQuery2"); }
cfdi::EngineQuery& TFacturaEFormV33::dsQuery3() { return dataset("dsQuery3"); }
cfdi::EngineQuery& TFacturaEFormV33::dsQuery4() { return dataset("dsQuery4"); }
cfdi::EngineQuery& TFacturaEFormV33::dsConsultaDet() { return dataset("dsConsultaDet"); }
cfdi::EngineQuery& TFacturaEFormV33::dsUpdateDet() { return dataset("dsUpdateDet"); }
cfdi::EngineQuery& TFacturaEFormV33::dsDoctoFte() {
    return dataset("dsDoctoFte", "SELECT * FROM DOCTOS_VE WHERE DOCTO_VE_ID = :DOCTO_VE_ID");
}
cfdi::EngineQuery& TFacturaEFormV33::spRegComp() {
    return dataset("spRegComp", "EXECUTE PROCEDURE ALTA_COMPONENTES_VE( :DOCTO_VE_DET_ID )");
}

std::string TFacturaEFormV33::GetPrefer(std::string_view Nombre) {
    auto& q = IBQuery();
    q.clear();
    // A column name cannot be bound as a parameter, so it becomes part of the statement.
    q.add("SELECT FIRST 1 " + std::string(Nombre) + " FROM ZQVXQWEB_CONFIG ");
    q.open();
    std::string value = q.text(Nombre);
    q.close();
    return value;
}

void TFacturaEFormV33::GetDatosFac() {
    // Emptied first, so that a read that raises does not leave an earlier certificate, key or
    // password behind.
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

}  // namespace cfdi33
