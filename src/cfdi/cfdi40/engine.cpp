/*
 * Reads the engine's settings from ZQFACTURA_CONFIG and supplies the queries for the ERP's stored
 * procedures. GetDatosFac walks a table pairing setting names with engine fields and fetches each
 * value through GetPrefer, which picks the column and trims passwords by two name lists. The
 * procedure accessors only pass a name and a statement to dataset, so the values of the colon
 * parameters have to be bound before the query is executed.
 */
#include <array>

#include "cfdi/cfdi40/factura_e_form_v40.h"
#include "cfdi/common/errors.h"
#include "erp/conexion.h"
#include "erp/program_folder.h"
#include "platform/text/strings.h"

namespace cfdi40 {

namespace {

// The settings kept in the long-text column.
constexpr std::array<std::string_view, 8> kLongSettings = {"AsuntoMail",      "MensajeMail",    "AsuntoMailPass",
                                                           "MensajeMailPass", "AsuntoMailNC",   "MensajeMailNC",
                                                           "AsuntoMailPago",  "MensajeMailPago"};
// The passwords, which come back without the blanks around them.
constexpr std::array<std::string_view, 4> kTrimmedSettings = {"PassTimbre", "PassLlave", "PassMail", "PassCon"};

// The comparison is exact, case included: a name spelled otherwise than in a list is read from
// VALOR and left untrimmed. The auto parameter takes both lists, whose array sizes differ.
bool among(std::string_view name, auto const& names) {
    for (std::string_view n : names)
        if (n == name) return true;
    return false;
}

}  // namespace

TFacturaEFormV40::TFacturaEFormV40() : InvoicingEngine({&erp::connectEngine, &erp::programFolder, &erp::programPath}) {}
TFacturaEFormV40::~TFacturaEFormV40() = default;

cfdi::EngineQuery& TFacturaEFormV40::spGenCatId() { return dataset("spGenCatId", "EXECUTE PROCEDURE GEN_CATALOGO_ID"); }
cfdi::EngineQuery& TFacturaEFormV40::spCalcTotalesVEIEPS() {
    return dataset("spCalcTotalesVEIEPS", "EXECUTE PROCEDURE CALC_TOTALES_DOCTO_VE_IEPS_INCL( :DOCTO_VE_ID );");
}
// Three arguments are bound by name; the fourth is fixed at 0 in the statement.
cfdi::EngineQuery& TFacturaEFormV40::spCalcTotalesPV() {
    return dataset("spCalcTotalesPV",
                   "EXECUTE PROCEDURE CALC_TOTALES_DOCTO_PV( :DOCTO_PV_ID,:SOLO_LECTURA,:IMPTO_INCLUIDO,0);");
}
cfdi::EngineQuery& TFacturaEFormV40::spCalcTotalesPVIEPS() {
    return dataset("spCalcTotalesPVIEPS", "EXECUTE PROCEDURE CALC_TOTALES_DOCTO_PV_IEPS_INCL( :DOCTO_PV_ID );");
}
cfdi::EngineQuery& TFacturaEFormV40::spCopiaFteDestPV() {
    return dataset("spCopiaFteDestPV", "EXECUTE PROCEDURE COPIA_FTE_A_DEST_PV( :FTE_ID , :DEST_ID , :MODIF_ENCAB )");
}
cfdi::EngineQuery& TFacturaEFormV40::spAplicaVe() {
    return dataset("spAplicaVe", "EXECUTE PROCEDURE APLICA_DOCTO_VE(:V_DOCTO_VE_ID)");
}
cfdi::EngineQuery& TFacturaEFormV40::spRoundProd() {
    return dataset("spRoundProd", "EXECUTE PROCEDURE ROUND_PROD(1, :V_FACTOR2, :V_FACTOR_RED)");
}

std::string TFacturaEFormV40::GetPrefer(std::string_view Nombre) {
    auto& q = IBQuery();
    q.close();
    q.clear();
    // Both statements name their column VALOR, so one read serves either: AsuntoMail comes from
    // VALOR_BLOB, PathCert from VALOR.
    q.add(among(Nombre, kLongSettings) ? "SELECT VALOR_BLOB VALOR FROM ZQFACTURA_CONFIG WHERE NOMBRE = :NOMBRE "
                                       : "SELECT VALOR FROM ZQFACTURA_CONFIG WHERE NOMBRE = :NOMBRE ");
    q.setText("NOMBRE", Nombre);
    q.open();
    std::string value = q.text("VALOR");
    if (among(Nombre, kTrimmedSettings)) value = text::trim(value);
    return value;
}

void TFacturaEFormV40::GetDatosFac() {
    // Emptied up front so that a missing certificate path does not leave an earlier key path or
    // password behind; the three stamping fields keep their old values until the loop reaches
    // them.
    gPathCertificado.clear();
    gPathLlave.clear();
    gContrasena.clear();
    struct Setting {
        std::string_view nombre;
        std::string TFacturaEFormV40::*field;
        std::string_view mensaje;
    };
    static constexpr Setting kSettings[] = {
        {"PathCert", &TFacturaEFormV40::gPathCertificado, "C001: El cetificado de sello digital no se ha configurado "},
        {"PathLlave", &TFacturaEFormV40::gPathLlave, "C001: La llave del sello digital no se ha configurado "},
        {"PassLlave", &TFacturaEFormV40::gContrasena, "C001: La contraseña del sello digital no se ha configurado "},
        {"DirTimbre", &TFacturaEFormV40::gUrlTimbre, "C001: La dirección de timbrado no se ha configurado "},
        {"UsuarioTimbre", &TFacturaEFormV40::gUsuarioTimbre, "C001: El usuario de timbrado no se ha configurado "},
        {"PassTimbre", &TFacturaEFormV40::gPassTimbre, "C001: La contraseña de timbrado no se ha configurado "},
    };
    // Table order decides which message is raised: with PathLlave and DirTimbre both empty, the
    // key's is. A PassLlave of blanks alone arrives trimmed to "" and counts as not configured.
    for (const Setting& s : kSettings) {
        this->*s.field = GetPrefer(s.nombre);
        if ((this->*s.field).empty()) throw cfdi::CfdiError(std::string(s.mensaje));
    }
}

}  // namespace cfdi40
