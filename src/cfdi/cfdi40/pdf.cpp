/*
 * Produces the PDF of a document by choosing a 4.0 template and filling its variables from the
 * engine's current state. The shared generaPdf does the work and calls back into the lambda here
 * for the variables that depend on the invoicing type. Stamp data, seal and cadena original come
 * from engine members, not from the arguments, so they must already belong to the document being
 * printed.
 */
#include "cfdi/cfdi40/factura_e_form_v40.h"
#include "cfdi/common/pdf_rendering.h"
#include "platform/text/strings.h"

namespace cfdi40 {
namespace {

using cfdi::PlantillaPdf;

// The 4.0 templates: every document but a remission is written as "Factura_" + folio.
constexpr PlantillaPdf kPlantillas[] = {
    {"F", "VE", "CFDI", "Factura_VE_CFDI40.fr3", "Factura_"},
    {"F", "VE", "CFD", "Factura_VE_CFD.fr3", "Factura_"},
    {"F", "PV", "CFDI", "Factura_PV_CFDI40.fr3", "Factura_"},
    {"F", "PV", "CFD", "Factura_PV_CFD.fr3", "Factura_"},
    {"C", "PV", "CFDI", "Credito_PV_CFDI40.fr3", "Factura_"},
    {"D", "VE", "CFDI", "Credito_VE_CFDI40.fr3", "Factura_"},
    {"PA", "", "", "Pago_CFDI40.fr3", "Factura_"},
    {"R", "", "", "DOCTO_REM.fr3", "Remision_"},
    {"", "", "", "", "Factura_"},
};

}  // namespace

// TotalPagar is not passed to generaPdf; it serves only the QR text built in the callback, so it
// has no effect unless TipoFact is "CFDI".
std::string TFacturaEFormV40::GeneraPDF(std::string_view Folio, std::string_view TotalLetra, std::string_view Modulo,
                                        std::string_view TipoFact, double TotalPagar, int IdDocto) {
    // Static, because it is the same for every call: the template table and the prefix for error
    // messages.
    static constexpr MotorPdf kMotor{kPlantillas, "Ocurrió un error al generar el PDF 4.0. Error: "};
    return generaPdf(kMotor, Folio, TotalLetra, Modulo, TipoFact, IdDocto,
                     [&](cfdi::VariablesPdf& variables, std::string_view Documento) {
                         const cfdi::DatosTimbrado& d = datosTimbrado;
                         // Added for every document and type, remissions included, before the type
                         // is looked at.
                         variables.insert(variables.end(), {
                                                               {"SELLO_DIGITAL", cfdi::expresionTexto(d.gSelloDigital)},
                                                               {"CERTIFICADO", cfdi::expresionTexto(d.gNoCertificado)},
                                                           });
                         // A remission prints no stamp, even one the engine still holds.
                         if (TipoFact == "CFDI" && Documento != "R")
                             cfdi::agregaVariablesTimbre(variables, d, cfdi::TextoQr(d, TotalPagar));
                         if (TipoFact == "CFD") {
                             // Apostrophes are dropped, not escaped: "O'Brien" prints as "OBrien".
                             // The engine's own gCadenaOriginal is changed, so later readers also
                             // get the text without them.
                             gCadenaOriginal = text::replaceAll(gCadenaOriginal, "'", "");
                             variables.insert(variables.end(),
                                              {
                                                  {"ANO_APROBACION", cfdi::expresionTexto(gAnoAprob)},
                                                  {"NO_APROBACION", cfdi::expresionTexto(gNoAprobacion)},
                                                  {"CADENA_ORIGINAL", cfdi::expresionTexto(gCadenaOriginal)},
                                              });
                         }
                     });
}

}  // namespace cfdi40
