/*
 * Produces the PDF of a sales document and the pieces its template needs. GeneraPdfMotor runs the
 * whole path: it finds the document's type, picks the first matching template row, collects the
 * engine's variables and the XML's data sets, renders to a file and returns the bytes in base64.
 * The text helpers quote and shape values as report expressions, and an engine can call them while
 * building its variables. Database work runs on the transaction the caller passes in, which is
 * neither committed nor rolled back here.
 */
#include "cfdi/common/pdf_rendering.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "cfdi/common/engine_query.h"
#include "platform/db/db.h"
#include "platform/report/report.h"
#include "platform/text/base64.h"
#include "platform/text/format.h"
#include "platform/text/strings.h"

namespace cfdi {

namespace {

// The UUID of the stamp a document carries ("" without one).
std::string uuidTimbre(pugi::xml_node comprobante) {
    // Looks two levels below the root, whatever the parent is called, and matches the end of the
    // name so that any prefix will do. A null root has nothing to walk and gives "".
    for (pugi::xml_node complemento : comprobante.children())
        for (pugi::xml_node t : complemento.children())
            if (std::string_view(t.name()).ends_with("TimbreFiscalDigital")) return t.attribute("UUID").value();
    return {};
}

// An empty field in a table row is the wildcard, not an empty value: an empty `valor` matches only
// a row whose field is empty.
bool aplica(std::string_view campo, std::string_view valor) { return campo.empty() || campo == valor; }

}  // namespace

const PlantillaPdf& eligePlantilla(std::span<const PlantillaPdf> tabla, std::string_view documento,
                                   std::string_view modulo, std::string_view tipoFact) {
    // The first match wins, so specific rows must stand before general ones: a row with all three
    // fields empty hides everything after it. The result refers into the caller's table and lives
    // only as long as that does.
    for (const PlantillaPdf& p : tabla)
        if (aplica(p.documento, documento) && aplica(p.modulo, modulo) && aplica(p.tipoFact, tipoFact)) return p;
    // Reached when no row applies; the table must not be empty, as back() has no meaning on an
    // empty span.
    return tabla.back();
}

std::string TipoDocumentoPdf(db::Transaction& transaccion, std::string_view modulo, int id) {
    if (modulo == "PA") return "PA";
    if (modulo != "PV" && modulo != "VE") return {};
    db::Statement q(transaccion);
    if (modulo == "PV") q.add("SELECT TIPO_DOCTO FROM DOCTOS_PV WHERE DOCTO_PV_ID = :DOCTO_PV_ID ");
    else q.add("SELECT TIPO_DOCTO FROM DOCTOS_VE WHERE DOCTO_VE_ID = :DOCTO_VE_ID ");
    // The name bound must be the one in the query chosen above, so both follow the same test on
    // `modulo`.
    q.setInt(modulo == "PV" ? "DOCTO_PV_ID" : "DOCTO_VE_ID", id);
    q.open();
    // Trimmed because eligePlantilla compares exactly, and a blank around the type would make it
    // miss its row.
    return q.eof() ? std::string() : text::trim(q.field("TIPO_DOCTO").asString());
}

// GCC 12 at -O3 sees an overlapping copy in std::string's insertion of a literal before a
// temporary string, where none can be: a known false positive of that compiler.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
std::string expresionTexto(std::string_view valor) { return "'" + text::replaceAll(valor, "'", "''") + "'"; }
#pragma GCC diagnostic pop

std::string expresionLetra(std::string_view totalLetra) {
    std::string letra(totalLetra);
    const size_t fin = letra.find_last_not_of(' ');
    // In "PESOS 00/100 M.N.)" the last character is at 17 and the blank before the last word at
    // 12, which becomes the no-break space. Trailing blanks are passed over first, and a text that
    // is empty or all blanks gives npos and is left alone.
    const size_t blanco = fin == std::string::npos ? fin : letra.rfind(' ', fin);
    // A blank at the very start, or one preceded by another blank, is not replaced, since there is
    // no word directly before it to hold on to.
    if (blanco != std::string::npos && blanco > 0 && letra[blanco - 1] != ' ') letra.replace(blanco, 1, "\u00A0");
    return expresionTexto(letra);
}

std::string numeroSinCero(double valor, int decimales) {
    // The zero is removed after rounding to text: 0.5 with 2 decimals goes "0.50" to ".50", and
    // -0.5 goes "-0.50" to "-.50". "10.50" does not start with "0." and is kept, as is a "0"
    // without decimals.
    std::string total = text::formatFixed(valor, decimales);
    if (total.starts_with("0.")) total.erase(0, 1);
    else if (total.starts_with("-0.")) total.erase(1, 1);
    return total;
}

std::string TextoQr(const DatosTimbrado& datos, double totalPagar) {
    const std::string total = numeroSinCero(totalPagar, 2);
    const std::string& sello = datos.gSelloDigital;
    // The size test keeps the subtraction from wrapping around for a short seal; one of 10
    // characters is cut from position 2.
    const std::string fe = sello.size() > 8 ? sello.substr(sello.size() - 8) : sello;
    return std::string(kVerificacionCfdi) + "?&id=" + datos.gUUID + "&re=" + datos.gRfcEmisor +
           "&rr=" + datos.gRfcReceptor + "&tt=" + total + "&fe=" + fe;
}

// Appends after whatever the engine has already put in the list. Each value goes through
// expresionTexto, so a quote inside it cannot end the expression early, and an empty value becomes
// the empty text ''.
void agregaVariablesTimbre(VariablesPdf& variables, const DatosTimbrado& d, std::string_view qr) {
    variables.insert(variables.end(), {
                                          {"SELLO_SAT", expresionTexto(d.gSelloSat)},
                                          {"QRCODE", expresionTexto(qr)},
                                          {"UUID", expresionTexto(d.gUUID)},
                                          {"CERTIFICADO_SAT", expresionTexto(d.gCertificadoSAT)},
                                          {"FECHA_TIMBRADO", expresionTexto(d.gFechaTimbrado)},
                                          {"SELLO_CFD", expresionTexto(d.gSelloCFD)},
                                          {"CADENA_ORIGINAL", expresionTexto(d.gCadenaOriginalTimbre)},
                                      });
}

std::string RenderizaPdf(db::Transaction& transaccion, const std::string& carpeta, const PlantillaPdf& plantilla,
                         std::string_view folio, const VariablesPdf& variables) {
    return RenderizaPdf(transaccion, carpeta, carpeta, plantilla, folio, variables);
}

std::string RenderizaPdf(db::Transaction& transaccion, const std::string& carpeta, const PlantillaPdf& plantilla,
                         std::string_view folio, const VariablesPdf& variables, const ConjuntosPdf& conjuntos) {
    return RenderizaPdf(transaccion, carpeta, carpeta, plantilla, folio, variables, conjuntos);
}

// The other two overloads end here, passing one folder for both roles. The template is refused or
// loaded before anything is written, and variables and data sets are all in place before renderPdf
// runs the template's queries.
std::string RenderizaPdf(db::Transaction& transaccion, const std::string& carpetaPlantillas,
                         const std::string& carpetaSalida, const PlantillaPdf& plantilla, std::string_view folio,
                         const VariablesPdf& variables, const ConjuntosPdf& conjuntos) {
    if (plantilla.archivo.empty()) throw std::runtime_error(std::string(kSinPlantilla));
    report::Report reporte(report::Template::load(carpetaPlantillas + "/" + std::string(plantilla.archivo)));
    for (const auto& [nombre, expresion] : variables) reporte.setVariable(nombre, expresion);
    for (const auto& [nombre, datos] : conjuntos) reporte.setDataSet(nombre, datos);
    return reporte.renderPdf(&transaccion,
                             carpetaSalida + "/" + std::string(plantilla.nombreDocto) + std::string(folio) + ".pdf");
}

std::string GeneraPdfMotor(db::Transaction& transaccion, const PedidoPdf& pedido,
                           const std::function<VariablesPdf(std::string_view documento)>& variables) {
    try {
        // The type is read once and then steers the template, the variables and the data sets, so
        // the three agree on what is being printed.
        const std::string documento = TipoDocumentoPdf(transaccion, pedido.modulo, pedido.idDocto);
        const PlantillaPdf& plantilla = eligePlantilla(pedido.plantillas, documento, pedido.modulo, pedido.tipoFact);
        // C++ does not fix the order in which the variables callback and ConjuntosPdfMotor run, as
        // both are arguments of one call; neither may count on the other having gone first.
        return text::base64Encode(RenderizaPdf(
            transaccion, pedido.carpeta, plantilla, pedido.folio, variables(documento),
            ConjuntosPdfMotor(transaccion, documento, pedido.modulo, pedido.idDocto, pedido.leido, pedido.uuidLeido)));
    } catch (const std::exception& e) {
        // Whatever std::exception was thrown leaves as a runtime_error with only its message kept,
        // so callers cannot tell causes apart by type.
        throw std::runtime_error(std::string(pedido.prefijoError) + e.what());
    }
}

ConjuntosPdf ConjuntosPdfGuardado(db::Transaction& transaccion, std::string_view modulo, int id) {
    db::Statement q(transaccion);
    q.add("SELECT XML FROM USOS_FOLIOS_FISCALES WHERE SISTEMA = :SISTEMA AND DOCTO_ID = :DOCTO_ID ");
    // Payment receipts are "PA" to the engines but are looked up under "CC" in this table; other
    // modules are used as they are.
    q.setText("SISTEMA", modulo == "PA" ? std::string("CC") : std::string(modulo)).setInt("DOCTO_ID", id);
    q.open();
    return ConjuntosPdfDocumento(q.eof() ? std::string() : XmlGuardado(q.field("XML"), transaccion));
}

ConjuntosPdf ConjuntosPdfMotor(db::Transaction& transaccion, std::string_view documento, std::string_view modulo,
                               int id, pugi::xml_node leido, std::string_view uuidLeido) {
    // Tested before the XML is considered, so a remission never reaches the stored-document query.
    if (documento == "R") return ConjuntosPdfDocumento(pugi::xml_node());
    // The check for an empty UUID is needed because uuidTimbre gives "" for a document without a
    // stamp, and two empty texts would otherwise count as a match. Any mismatch falls through to
    // the stored XML.
    if (leido && !uuidLeido.empty() && uuidTimbre(leido) == uuidLeido) return ConjuntosPdfDocumento(leido);
    return ConjuntosPdfGuardado(transaccion, modulo, id);
}

std::string codificaArchivo(const std::string& ruta) {
    std::ifstream in(ruta, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot open file \"" + ruta + "\". " + std::strerror(errno));
    // The extra parentheses around the first iterator keep this from being read as a function
    // declaration. Binary mode above keeps the bytes as they are on disk.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("Cannot read file \"" + ruta + "\".");
    return text::base64Encode(bytes);
}

}  // namespace cfdi
