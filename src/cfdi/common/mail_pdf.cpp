/*
 * Renders the PDF that goes with a mailed document. The ERP document's type, its module and its
 * invoicing mode choose a template; the report variables are then built from the stamp values
 * already held in the engine, and the common renderer writes the file and yields the bytes
 * returned as base64. The caller must have loaded motor.datos and xmlTimbre from this same
 * document's XML beforehand, because nothing here reads them again.
 */
#include <stdexcept>

#include "cfdi/common/mail_delivery.h"
#include "platform/text/base64.h"
#include "platform/text/strings.h"

namespace cfdi {
namespace {

// The mail templates in CarpetaArchivos, by document type ("F" invoice, "C" point-of-sale
// credit note, "D" sales credit note, "PA" payment receipt), module and invoicing mode; the
// PDF is named by the prefix and the folio. Remissions and the rest have none.
constexpr PlantillaPdf kPlantillasCorreo[] = {
    {"F", "VE", "CFDI", "Factura_VE_CFDI.fr3", "Factura_"},
    {"F", "VE", "CFD", "Factura_VE_CFD.fr3", "Factura_"},
    {"F", "PV", "CFDI", "Factura_PV_CFDI.fr3", "Factura_"},
    {"F", "PV", "CFD", "Factura_PV_CFD.fr3", "Factura_"},
    {"C", "PV", "CFDI", "Credito_PV_CFDI.fr3", "NotaCredito_"},
    {"D", "VE", "CFDI", "Credito_VE_CFDI.fr3", "NotaCredito_"},
    {"PA", "", "", "Pago_CFDI.fr3", "Pago"},
    {"", "", "", "", ""},
};

// The short QR text of the 3.3 mail PDF: no address in front, the total with six decimals.
std::string qrCorto(const DatosTimbrado& d, double total) {
    return "?re=" + d.gRfcEmisor + "&rr=" + d.gRfcReceptor + "&tt=" + numeroSinCero(total, 6) + "&id=" + d.gUUID;
}

}  // namespace

std::string GeneraPdfCorreo(MotorCorreo& motor, const ReglasMotor& reglasMotor, const std::string& carpetaPlantillas,
                            const std::string& carpetaSalida, std::string_view Folio, std::string_view TotalLetra,
                            std::string_view Modulo, std::string_view TipoFact, double TotalPagar, int IdDocto) {
    try {
        // The type comes from the stored document and not from the caller, so the template follows
        // what the ERP holds under this id.
        const std::string Documento = TipoDocumentoPdf(motor.transaccion, Modulo, IdDocto);
        const PlantillaPdf& plantilla = eligePlantilla(kPlantillasCorreo, Documento, Modulo, TipoFact);
        const DatosTimbrado& d = motor.datos;
        VariablesPdf variables = {
            {"DOCTO_ID", std::to_string(IdDocto)},
            {"TT_LETRA", expresionLetra(TotalLetra)},
            {"SELLO_DIGITAL", expresionTexto(d.gSelloDigital)},
            {"CERTIFICADO", expresionTexto(d.gNoCertificado)},
        };
        // The two modes add different sets: "CFDI" the stamp variables and QR, "CFD" the approval
        // data and cadena. With another mode the report gets just the four variables above.
        if (TipoFact == "CFDI")
            agregaVariablesTimbre(variables, d,
                                  reglasMotor.qrVerificacion ? TextoQr(d, TotalPagar) : qrCorto(d, TotalPagar));
        if (TipoFact == "CFD") {
            // The quotes go before the text is wrapped as a report expression below. The change is
            // made in the engine's own string and remains after the call.
            motor.gCadenaOriginal = text::replaceAll(motor.gCadenaOriginal, "'", "");
            variables.insert(variables.end(), {
                                                  {"ANO_APROBACION", expresionTexto(motor.gAnoAprob)},
                                                  {"NO_APROBACION", expresionTexto(motor.gNoAprobacion)},
                                                  {"CADENA_ORIGINAL", expresionTexto(motor.gCadenaOriginal)},
                                              });
        }
        // When the sender has rellenoParaPdf on, the folio arrives already padded and passes
        // through rellena a second time, so padding must leave a padded folio unchanged for the
        // file name to match.
        const std::string folio = reglasMotor.rellena ? reglasMotor.rellena(Folio) : std::string(Folio);
        return text::base64Encode(RenderizaPdf(motor.transaccion, carpetaPlantillas, carpetaSalida, plantilla, folio,
                                               variables,
                                               ConjuntosPdfMotor(motor.transaccion, Documento, Modulo, IdDocto,
                                                                 motor.xmlTimbre.dom().document_element(), d.gUUID)));
    } catch (const std::exception& e) {
        // Whatever standard exception the lookup, template choice or rendering raises leaves as a
        // runtime_error, so callers can't tell a CfdiError apart here; its text is kept after the
        // prefix.
        throw std::runtime_error("Ocurrió un error al generar el PDF. Error: " + std::string(e.what()));
    }
}

}  // namespace cfdi
