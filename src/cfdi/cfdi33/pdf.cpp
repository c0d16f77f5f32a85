/*
 * Hands the shared PDF generator what is particular to this engine: the template table, the text
 * that opens an error message, and a callback that adds the stamp's variables to the report. The
 * callback reads the seal and certificate from datosTimbrado, so those must be filled before a
 * stamped document is printed.
 */
#include "cfdi/cfdi33/factura_e_form_v33.h"
#include "cfdi/common/pdf_rendering.h"

namespace cfdi33 {
namespace {

using cfdi::PlantillaPdf;

// Which template renders a document of this engine, by document type ("F" invoice, "C"
// point-of-sale credit note, "D" sales credit note, "PA" payment receipt, "R" remission),
// module and invoicing mode; "" matches anything.
constexpr PlantillaPdf kPlantillas[] = {
    {"F", "VE", "CFDI", "Factura_VE_CFDI.fr3", "Factura_"},
    {"F", "VE", "CFD", "Factura_VE_CFD.fr3", "Factura_"},
    {"F", "PV", "CFDI", "Factura_PV_CFDI.fr3", "Factura_"},
    {"F", "PV", "CFD", "Factura_PV_CFD.fr3", "Factura_"},
    {"F", "", "", "", "Factura_"},
    {"C", "PV", "CFDI", "Credito_PV_CFDI.fr3", "Cotizacion_"},
    {"C", "", "", "", "Cotizacion_"},
    {"D", "VE", "CFDI", "Credito_VE_CFDI.fr3", "Credito_"},
    {"D", "", "", "", "Credito_"},
    {"PA", "", "", "Pago_CFDI.fr3", "Pago_"},
    {"R", "", "", "Remision.fr3", "Remision_"},
    {"", "", "", "", ""},
};

}  // namespace

std::string TFacturaEFormV33::GeneraPDF(std::string_view Folio, std::string_view TotalLetra, std::string_view Modulo,
                                        std::string_view TipoFact, double TotalPagar, int IdDocto) {
    // Constant for the whole program: the same table and error prefix serve each call, and what
    // varies by document goes in the arguments of generaPdf.
    static constexpr MotorPdf kMotor{kPlantillas, "Ocurrió un error al generar el PDF 3.3. Error: "};
    return generaPdf(
        kMotor, Folio, TotalLetra, Modulo, TipoFact, IdDocto, [&](cfdi::VariablesPdf& variables, std::string_view) {
            const cfdi::DatosTimbrado& d = datosTimbrado;
            // Both variables are added in every mode, so a template can name them safely; with an
            // empty TipoFact they carry empty text instead of the seal and certificate.
            variables.insert(variables.end(),
                             {
                                 {"SELLO_DIGITAL", TipoFact.empty() ? "" : cfdi::expresionTexto(d.gSelloDigital)},
                                 {"CERTIFICADO", TipoFact.empty() ? "" : cfdi::expresionTexto(d.gNoCertificado)},
                             });
            // The stamp's variables and the QR text, which includes the total to pay, are added in
            // mode "CFDI" alone; "CFD" gets just the two above.
            if (TipoFact == "CFDI") cfdi::agregaVariablesTimbre(variables, d, cfdi::TextoQr(d, TotalPagar));
        });
}

}  // namespace cfdi33
