#include <stdexcept>

#include "cfdi/cfdi33/factura_e_form_v33.h"
#include "cfdi/common/pdf_rendering.h"
#include "data/program_folder.h"
#include "platform/text/base64.h"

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

// The UUID of the stamp a document carries ("" without one).
std::string uuidTimbre(pugi::xml_node comprobante) {
    for (pugi::xml_node complemento : comprobante.children())
        for (pugi::xml_node t : complemento.children())
            if (std::string_view(t.name()).ends_with("TimbreFiscalDigital")) return t.attribute("UUID").value();
    return {};
}

}  // namespace

cfdi::ConjuntosPdf TFacturaEFormV33::Conjuntos(std::string_view Documento, std::string_view Modulo, int IdDocto) {
    // A remission has no fiscal document: its template prints it from the ERP's tables.
    if (Documento == "R") return cfdi::ConjuntosPdfDocumento(pugi::xml_node());
    // The document the stamp values were read from, when it is the one in xmlTimbre.
    const pugi::xml_node leido = xmlTimbre.dom().document_element();
    if (leido && !datosTimbrado.gUUID.empty() && uuidTimbre(leido) == datosTimbrado.gUUID)
        return cfdi::ConjuntosPdfDocumento(leido);
    return cfdi::ConjuntosPdfGuardado(trTrans(), Modulo, IdDocto);
}

std::string TFacturaEFormV33::GeneraPDF(std::string_view Folio, std::string_view TotalLetra, std::string_view Modulo,
                                        std::string_view TipoFact, double TotalPagar, int IdDocto) {
    try {
        const std::string PathGen = data::programFolder();
        const std::string Documento = cfdi::TipoDocumentoPdf(trTrans(), Modulo, IdDocto);
        const PlantillaPdf& plantilla = cfdi::eligePlantilla(kPlantillas, Documento, Modulo, TipoFact);

        const cfdi::DatosTimbrado& d = datosTimbrado;
        const bool cfdi = TipoFact == "CFDI";
        cfdi::VariablesPdf variables = {
            {"DOCTO_ID", std::to_string(IdDocto)},
            {"TT_LETRA", cfdi::expresionLetra(TotalLetra)},
            {"SELLO_DIGITAL", TipoFact.empty() ? "" : cfdi::expresionTexto(d.gSelloDigital)},
            {"CERTIFICADO", TipoFact.empty() ? "" : cfdi::expresionTexto(d.gNoCertificado)},
        };
        if (cfdi) {
            variables.insert(variables.end(), {
                {"SELLO_SAT", cfdi::expresionTexto(d.gSelloSat)},
                {"QRCODE", cfdi::expresionTexto(cfdi::TextoQr(d, TotalPagar))},
                {"UUID", cfdi::expresionTexto(d.gUUID)},
                {"CERTIFICADO_SAT", cfdi::expresionTexto(d.gCertificadoSAT)},
                {"FECHA_TIMBRADO", cfdi::expresionTexto(d.gFechaTimbrado)},
                {"SELLO_CFD", cfdi::expresionTexto(d.gSelloCFD)},
                {"CADENA_ORIGINAL", cfdi::expresionTexto(d.gCadenaOriginalTimbre)},
            });
        }
        return text::base64Encode(
            cfdi::RenderizaPdf(trTrans(), PathGen, plantilla, Folio, variables, Conjuntos(Documento, Modulo, IdDocto)));
    } catch (const std::exception& e) {
        throw std::runtime_error("Ocurrió un error al generar el PDF 3.3. Error: " + std::string(e.what()));
    }
}

std::string TFacturaEFormV33::CodificaPDF(const std::string& PdfPath) { return cfdi::codificaArchivo(PdfPath); }

}  // namespace cfdi33
