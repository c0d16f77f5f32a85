// The PDF of a sales document from a report template beside the program, shared by both
// invoicing engines: each engine keeps its own table of templates and its own report
// variables as data, and renders through here. A fiscal document reaches the template as the
// data sets of pdf_data_sets.h, built from its XML; what the XML lacks (addresses, and every
// value of a remission) the template reads with its own queries (keyed by the variable
// DOCTO_ID), which run on the engine's transaction.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cfdi/common/datos_timbrado.h"
#include "cfdi/common/pdf_data_sets.h"

namespace db {
class Transaction;
}

namespace cfdi {

// One row of a template table. An empty `documento`, `modulo` or `tipoFact` matches any value;
// an empty `archivo` means that no template applies (rendering fails).
struct PlantillaPdf {
    std::string_view documento, modulo, tipoFact;
    std::string_view archivo;      // the template's file name in the program folder
    std::string_view nombreDocto;  // the PDF's name: this, the folio and ".pdf"
};

// The document's type as the template tables name it: TIPO_DOCTO of DOCTOS_PV ("PV") or
// DOCTOS_VE ("VE") for `id` ("" without a row), "PA" for a payment receipt, "" for another module.
std::string TipoDocumentoPdf(db::Transaction& transaccion, std::string_view modulo, int id);

// The refusal of a document that no row of a table gives a template.
inline constexpr std::string_view kSinPlantilla = "No hay una plantilla para este tipo de documento.";

// The first row of `tabla` that applies; the table's last row must match anything.
const PlantillaPdf& eligePlantilla(std::span<const PlantillaPdf> tabla, std::string_view documento,
                                   std::string_view modulo, std::string_view tipoFact);

// A text as a report expression: between single quotes, each quote inside doubled.
std::string expresionTexto(std::string_view valor);

// The total in words as a report expression (expresionTexto) whose last word ("M.N.)", the
// currency) stays on the line of the amount before it: the blank before it becomes a no-break
// space, which prints and reads back as a blank.
std::string expresionLetra(std::string_view totalLetra);

// The address of the tax authority's CFDI verification page.
inline constexpr std::string_view kVerificacionCfdi = "https://verificacfdi.facturaelectronica.sat.gob.mx/default.aspx";

// A number in a report pattern such as "#.00": "." and exactly `decimales` decimals, no
// thousands separator, and no digit before the point when the integer part is zero (.50).
std::string numeroSinCero(double valor, int decimales);

// The QR text of a stamped CFDI: the verification address, then "?&id=" UUID, "&re=" issuer's
// RFC, "&rr=" receiver's RFC, "&tt=" the total ("#.00": 0.5 gives ".50") and "&fe=" the last
// eight characters of the issuer's seal (the whole seal when shorter). Values go unencoded.
std::string TextoQr(const DatosTimbrado& datos, double totalPagar);

// Report variables in the order they are set: name and expression ("" leaves the variable empty).
using VariablesPdf = std::vector<std::pair<std::string, std::string>>;

// The stamp variables of a "CFDI" document, in the order the engines set them: SELLO_SAT,
// QRCODE (the text `qr`), UUID, CERTIFICADO_SAT, FECHA_TIMBRADO, SELLO_CFD, CADENA_ORIGINAL
// (the stamp's cadena).
void agregaVariablesTimbre(VariablesPdf& variables, const DatosTimbrado& datos, std::string_view qr);

// Renders the template of `plantilla` from `carpeta` with `variables`, its queries on
// `transaccion`; writes the PDF whole as carpeta/<nombreDocto><folio>.pdf (replacing a file of
// that name) and returns the bytes this call rendered. Throws with the reason on failure.
std::string RenderizaPdf(db::Transaction& transaccion, const std::string& carpeta, const PlantillaPdf& plantilla,
                         std::string_view folio, const VariablesPdf& variables);
// The same with the template read from `carpetaPlantillas`, the PDF written into
// `carpetaSalida`, and the document's data sets handed to the template.
std::string RenderizaPdf(db::Transaction& transaccion, const std::string& carpetaPlantillas,
                         const std::string& carpetaSalida, const PlantillaPdf& plantilla, std::string_view folio,
                         const VariablesPdf& variables, const ConjuntosPdf& conjuntos = {});

// What an engine's GeneraPDF renders: the document, and the engine's template table and
// error text.
struct PedidoPdf {
    std::span<const PlantillaPdf> plantillas;
    std::string_view prefijoError;  // e.g. "Ocurrió un error al generar el PDF 3.3. Error: "
    std::string carpeta;            // the program folder: templates and PDFs
    std::string_view folio, modulo, tipoFact;
    int idDocto = 0;
    // The document the engine read its stamp values from (its xmlTimbre) and that stamp's
    // UUID: the rendering prints from it when it is this document's.
    pugi::xml_node leido;
    std::string_view uuidLeido;
};

// An engine's GeneraPDF: the document's type (TipoDocumentoPdf), the template the table gives
// it, the variables the engine makes for that type, the rendering on `transaccion` in
// `carpeta` with the document's data sets (ConjuntosPdfMotor), and the PDF in base64. Any failure raises a
// std::runtime_error with prefijoError followed by the reason.
std::string GeneraPdfMotor(db::Transaction& transaccion, const PedidoPdf& pedido,
                           const std::function<VariablesPdf(std::string_view documento)>& variables);

// The same, handing the template the document's data sets as well.
std::string RenderizaPdf(db::Transaction& transaccion, const std::string& carpeta, const PlantillaPdf& plantilla,
                         std::string_view folio, const VariablesPdf& variables, const ConjuntosPdf& conjuntos);

// The data sets of the fiscal document stored for a document of `modulo` ("VE", "PV", or "PA"
// for a payment receipt) and `id`: its XML in USOS_FOLIOS_FISCALES, read as XmlGuardado reads
// it; the empty sets when none is stored.
ConjuntosPdf ConjuntosPdfGuardado(db::Transaction& transaccion, std::string_view modulo, int id);

// The data sets a rendering of document `id` of `modulo`, of type `documento`, prints: none for
// a remission ("R", printed from the ERP's tables); the document `leido` (the one the engine
// read its stamp values from) when its stamp's UUID is `uuidLeido`; else the one stored for
// the document.
ConjuntosPdf ConjuntosPdfMotor(db::Transaction& transaccion, std::string_view documento, std::string_view modulo,
                               int id, pugi::xml_node leido, std::string_view uuidLeido);

// The whole file in base64 (standard alphabet, "=" padding, no line breaks). Throws when the
// file cannot be read.
std::string codificaArchivo(const std::string& ruta);

}  // namespace cfdi
