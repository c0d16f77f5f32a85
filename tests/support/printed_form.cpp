/*
 * Checks a printed invoice against the XML it was made from, recording differences as GoogleTest
 * failures. cadaValorEnSuLugar() walks the XML from the header through concepts, taxes and
 * payments, and for each value picks one of two ways to find it in the print. Values beside a
 * label go to bajoEtiqueta(). Tables are rebuilt by tabla() from word positions, and then
 * enCelda() compares single cells and enFila() searches a row's whole text. The lines must be in
 * reading order, as pdfLines() returns them.
 */
#include "support/printed_form.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <utility>

#include "platform/text/strings.h"

namespace zq::test {

// Dropping the blanks altogether, rather than squeezing them, makes a text compare equal even when
// the print broke it in the middle of a word.
std::string sinBlancos(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '\n' && c != '\r' && c != '\f') out += c;
    return out;
}

namespace {

// An element's attribute in any version's spelling ("" when absent).
std::string attr(pugi::xml_node n, std::initializer_list<const char*> names) {
    // The names are tried in the order given and without regard to case, so "Rfc" also finds
    // "rfc". The first attribute found decides, even when it is empty.
    for (const char* name : names)
        for (pugi::xml_attribute a : n.attributes())
            if (text::lower(a.name()) == text::lower(name)) return a.value();
    return {};
}

std::vector<pugi::xml_node> hijos(pugi::xml_node n, const std::string& local) {
    std::vector<pugi::xml_node> out;
    for (pugi::xml_node c : n.children()) {
        const std::string name = c.name();
        // Matches with or without a namespace prefix: "Emisor" finds both "Emisor" and
        // "cfdi:Emisor". The colon keeps longer names with the same ending out, and case matters
        // here, unlike in attr().
        if (name == local || name.ends_with(":" + local)) out.push_back(c);
    }
    return out;
}
pugi::xml_node hijo(pugi::xml_node n, const std::string& local) {
    const auto all = hijos(n, local);
    // A missing child gives a null node, which pugixml treats as having no attributes and no
    // children. Calls can thus be chained through absent elements without a test at each step.
    return all.empty() ? pugi::xml_node() : all.front();
}

// The rows of a table printed below the heading line holding `desde` (a centred heading, the
// heading's other lines being within a few points of it) and above the next line holding any
// of `hasta`: a row starts at a line with a word in one of its first `inicio` columns (which
// never wrap); each cell is the words inside its column (`bordes`, designer pixels from the
// left margin), line after line.
std::vector<std::vector<std::string>> tabla(const std::vector<PdfLine>& lines, const std::string& desde,
                                            const std::vector<std::string>& hasta, const std::vector<double>& bordes,
                                            std::vector<std::string>* textoFila = nullptr, size_t inicio = 1) {
    // textoFila runs parallel to the returned rows, one entry for each. Clearing it first keeps
    // the two in step even when the heading is not found and when the caller passes a vector
    // already used.
    if (textoFila) textoFila->clear();
    // Turns designer pixels into PDF points: 96 pixels and 72 points to the inch give the factor
    // 0.75, and the 10 mm margin is 28.35 points. Pixel 58 thus lies at 28.35 + 43.5 = 71.85
    // points.
    const auto x = [](double px) { return 10 * 72 / 25.4 + px * 0.75; };
    std::vector<std::vector<std::string>> filas;
    size_t i = 0;
    while (i < lines.size() && lines[i].text().find(desde) == std::string::npos) ++i;
    // Without the heading there are no rows, which the callers notice when they compare the number
    // of rows.
    if (i == lines.size()) return filas;
    const PdfLine& titulo = lines[i];
    // Passes over the heading's other lines, those on its page that start less than 8 points below
    // it, so that they are not taken for a row. This relies on the lines being sorted from top to
    // bottom.
    for (++i; i < lines.size() && lines[i].page == titulo.page && lines[i].y0 < titulo.y0 + 8;) ++i;
    // The search for rows goes on over page breaks until a closing text is met or the lines run
    // out.
    for (; i < lines.size(); ++i) {
        const std::string t = lines[i].text();
        if (std::any_of(hasta.begin(), hasta.end(),
                        [&](const std::string& h) { return t.find(h) != std::string::npos; }))
            break;
        // bordes[inicio] is the right edge of the last column that can open a row. With inicio 3
        // and edges 0, 58, 136, 182, a word whose middle is left of pixel 182, or 164.85 points,
        // starts one. A line with words only further right continues the row above it.
        const bool nueva = std::any_of(lines[i].words.begin(), lines[i].words.end(), [&](const zq::test::PdfWord& w) {
            return (w.x0 + w.x1) / 2 < x(bordes[inicio]);
        });
        if (nueva) {
            // The edges enclose one column fewer than their number, so ten edges give nine cells.
            filas.emplace_back(bordes.size() - 1);
            if (textoFila) textoFila->emplace_back();
        }
        // Lines before the first row belong to none.
        if (filas.empty()) continue;
        if (textoFila) textoFila->back() += " " + t;
        // A word belongs to the column that holds its middle, so a slight overhang does no harm.
        // The left edge counts as inside and the right one does not, so no word falls into two
        // columns. Words outside all the columns appear only in textoFila.
        for (const zq::test::PdfWord& w : lines[i].words)
            for (size_t c = 0; c + 1 < bordes.size(); ++c)
                if ((w.x0 + w.x1) / 2 >= x(bordes[c]) && (w.x0 + w.x1) / 2 < x(bordes[c + 1])) {
                    std::string& celda = filas.back()[c];
                    celda += (celda.empty() ? "" : " ") + w.text;
                }
    }
    return filas;
}

// A cell holds the value, or begins with it (a description followed by its tax lines).
void enCelda(const std::string& celda, const std::string& valor, const std::string& que) {
    // An attribute missing from the XML is not checked, so anything may be printed in its cell.
    if (valor.empty()) return;
    // The blank after the value matters: "10" accepts "10 Traslado" but not "100.00".
    EXPECT_TRUE(celda == valor || celda.starts_with(valor + " ")) << que << ": " << valor << " | cell: " << celda;
}

// A line of the row's text (a tax, a pedimento, ...), blanks aside.
void enFila(const std::string& fila, const std::string& linea) {
    // Both sides lose their blanks, so a line that wrapped within the row is still found.
    EXPECT_NE(sinBlancos(fila).find(sinBlancos(linea)), std::string::npos) << linea << " | row: " << fila;
}

// The tax lines a concept prints ("Traslado IVA (002) Tasa 0.160000 Base 912.00 Importe 145.92").
std::vector<std::string> lineasImpuestos(pugi::xml_node impuestos, const std::string& fin = "") {
    std::vector<std::string> out;
    const auto nombre = [](const std::string& c) {
        return c == "001" ? "ISR" : c == "002" ? "IVA" : c == "003" ? "IEPS" : c;
    };
    // Transfers come before withholdings whatever their order in the XML.
    for (const auto& [grupo, uno, tipo] :
         {std::tuple{"Traslados", "Traslado", "Traslado"}, std::tuple{"Retenciones", "Retencion", "Retención"}})
        for (pugi::xml_node t : hijos(hijo(impuestos, grupo + fin), uno + fin)) {
            const std::string clave = attr(t, {("Impuesto" + fin).c_str()});
            // A known key is printed as name and key, "IVA (002)". For an unknown one nombre()
            // returns the key itself, and it is printed once, without parentheses.
            std::string l =
                std::string(tipo) + " " + nombre(clave) + (nombre(clave) != clave ? " (" + clave + ")" : "");
            // Appended in two steps: GCC 12 takes `" " + a temporary` for an overlapping copy
            // (-Wrestrict) in some groupings of the unity build.
            for (const std::string a : {"TipoFactor", "TasaOCuota"})
                if (!attr(t, {(a + fin).c_str()}).empty()) l.append(" ").append(attr(t, {(a + fin).c_str()}));
            if (!attr(t, {("Base" + fin).c_str()}).empty())
                l.append(" Base ").append(attr(t, {("Base" + fin).c_str()}));
            if (!attr(t, {("Importe" + fin).c_str()}).empty())
                l.append(" Importe ").append(attr(t, {("Importe" + fin).c_str()}));
            out.push_back(l);
        }
    return out;
}

}  // namespace

// Passes as soon as one occurrence of the label is followed by the value, so a label printed
// twice, such as "RFC:", does not fail on its first place. An empty value is not looked for at
// all. The failure is recorded only after all lines have been tried.
void bajoEtiqueta(const std::vector<PdfLine>& lines, const std::string& label, const std::string& value) {
    if (value.empty()) return;
    std::vector<std::string> wanted;
    // Splits the label at blanks; the one added at the end closes the last word, and exchange()
    // hands a word over while emptying w for the next.
    for (std::string w; const char ch : label + " ") {
        if (ch != ' ') w += ch;
        else if (!w.empty()) wanted.push_back(std::exchange(w, ""));
    }
    const std::string buscado = sinBlancos(value);
    std::string primero = "<no label>";
    for (size_t n = 0; n < lines.size(); ++n) {
        const auto& words = lines[n].words;
        for (size_t i = 0; i + wanted.size() <= words.size(); ++i) {
            bool match = true;
            for (size_t k = 0; k < wanted.size() && match; ++k) match = words[i + k].text == wanted[k];
            if (!match) continue;
            std::string rest;
            // The right end of what follows the label bounds the area in which a wrapped value may
            // continue.
            double right = 0;
            for (size_t k = i + wanted.size(); k < words.size(); ++k) {
                rest += (rest.empty() ? "" : " ") + words[k].text;
                right = std::max(right, words[k].x1);
            }
            // More may follow the value on the same line, such as the next label; the blank keeps
            // "12" from matching "123".
            if (rest == value || rest.starts_with(value + " ")) return;
            if (primero == "<no label>") primero = rest;
            // Follows a value that wraps onto the lines below. For "ABC DEF GHI" with "ABC DEF"
            // beside the label, junto starts as "ABCDEF" and a "GHI" below completes it. Only
            // words between the label's left edge and the right end of the first line are taken,
            // with 1 and 2 points of tolerance. The loop stops when the text is long enough or is
            // no longer the beginning of the value, and it never starts when nothing follows the
            // label.
            std::string junto = sinBlancos(rest);
            for (size_t m = n + 1;
                 m < lines.size() && !junto.empty() && junto.size() < buscado.size() && buscado.starts_with(junto); ++m)
                for (const zq::test::PdfWord& w : lines[m].words)
                    if (w.x0 >= words[i].x0 - 1 && w.x1 <= right + 2) junto += sinBlancos(w.text);
            if (junto == buscado) return;
        }
    }
    // The message shows what followed the first occurrence, or "<no label>" if the label was not
    // found at all.
    ADD_FAILURE() << label << " " << value << " | printed after it: " << primero;
}

// The ASSERT macros return from this function, so a wrong number of rows ends the checks that come
// after it, while a failed EXPECT lets them go on. A caller that must stop as well has to look at
// the test's failure state itself.
void cadaValorEnSuLugar(const std::vector<PdfLine>& lines, pugi::xml_node c) {
    const pugi::xml_node emisor = hijo(c, "Emisor"), receptor = hijo(c, "Receptor");
    // The issuer's name heads the first page, whole, left of the document's title box.
    std::string cabeza;
    // Gathers everything above the first line that starts with "RFC:", and never beyond page 1.
    for (const PdfLine& l : lines) {
        if (l.page != 1 || (!l.words.empty() && l.words.front().text == "RFC:")) break;
        // The limit is pixel 440, or 28.35 + 330 = 358.35 points; words that end further right
        // belong to the title box.
        for (const zq::test::PdfWord& w : l.words)
            if (w.x1 <= 10 * 72 / 25.4 + 440 * 0.75) cabeza += w.text;
    }
    // Unlike the labelled values, a missing name is not skipped: nothing may then be printed in
    // that area.
    EXPECT_EQ(cabeza, sinBlancos(attr(emisor, {"Nombre"})));
    bajoEtiqueta(lines, "Tipo de comprobante:", attr(c, {"TipoDeComprobante"}));
    bajoEtiqueta(lines, "Versión:", attr(c, {"Version"}));
    bajoEtiqueta(lines, "Fecha y hora de emisión:", attr(c, {"Fecha"}));
    bajoEtiqueta(lines, "Lugar de expedición (C.P.):", attr(c, {"LugarExpedicion"}));
    bajoEtiqueta(lines, "Exportación:", attr(c, {"Exportacion"}));
    // Two spellings are given where the attribute's name itself differs between versions; a
    // difference in case alone is covered by attr().
    bajoEtiqueta(lines, "Método de pago:", attr(c, {"MetodoPago", "metodoDePago"}));
    bajoEtiqueta(lines, "Forma de pago:", attr(c, {"FormaPago", "formaDePago"}));
    bajoEtiqueta(lines, "Condiciones de pago:", attr(c, {"CondicionesDePago"}));
    bajoEtiqueta(lines, "Moneda:", attr(c, {"Moneda"}));
    bajoEtiqueta(lines, "Tipo de cambio:", attr(c, {"TipoCambio"}));
    bajoEtiqueta(lines, "No. de certificado del emisor:", attr(c, {"NoCertificado"}));
    // The joining blank keeps this value from ever being empty. With a folio alone it is " 123",
    // which matches only through the comparison without blanks. With neither part the label must
    // still be printed, with nothing after it.
    bajoEtiqueta(lines, "Serie y folio del CFDI:", attr(c, {"Serie"}) + " " + attr(c, {"Folio"}));
    bajoEtiqueta(lines, "RFC:", attr(emisor, {"Rfc"}));
    bajoEtiqueta(lines, "Régimen fiscal:", attr(emisor, {"RegimenFiscal"}));
    bajoEtiqueta(lines, "Receptor:", attr(receptor, {"Nombre"}));
    bajoEtiqueta(lines, "RFC:", attr(receptor, {"Rfc"}));
    bajoEtiqueta(lines, "Uso del CFDI:", attr(receptor, {"UsoCFDI"}));
    bajoEtiqueta(lines, "Régimen fiscal:", attr(receptor, {"RegimenFiscalReceptor"}));
    bajoEtiqueta(lines, "Domicilio fiscal (C.P.):", attr(receptor, {"DomicilioFiscalReceptor"}));
    bajoEtiqueta(lines, "Residencia fiscal:", attr(receptor, {"ResidenciaFiscal"}));
    bajoEtiqueta(lines, "Número de registro de identidad fiscal:", attr(receptor, {"NumRegIdTrib"}));
    if (pugi::xml_node g = hijo(c, "InformacionGlobal"))
        bajoEtiqueta(lines, "Información global (periodicidad, meses, año):",
                     attr(g, {"Periodicidad"}) + " " + attr(g, {"Meses"}) + " " + attr(g, {"Año"}));
    const pugi::xml_node impuestos = hijo(c, "Impuestos");
    bajoEtiqueta(lines, "Subtotal:", attr(c, {"SubTotal"}));
    bajoEtiqueta(lines, "Descuento:", attr(c, {"Descuento"}));
    bajoEtiqueta(lines, "Impuestos trasladados:", attr(impuestos, {"TotalImpuestosTrasladados"}));
    bajoEtiqueta(lines, "Impuestos retenidos:", attr(impuestos, {"TotalImpuestosRetenidos"}));
    bajoEtiqueta(lines, "Total:", attr(c, {"Total"}));
    // There may be several Complemento elements, and the stamp can be in any of them.
    for (pugi::xml_node complemento : hijos(c, "Complemento"))
        if (pugi::xml_node t = hijo(complemento, "TimbreFiscalDigital")) {
            bajoEtiqueta(lines, "Folio fiscal (UUID):", attr(t, {"UUID"}));
            bajoEtiqueta(lines, "No. de certificado del SAT:", attr(t, {"NoCertificadoSAT"}));
            bajoEtiqueta(lines, "Fecha y hora de certificación:", attr(t, {"FechaTimbrado"}));
        }

    std::vector<std::string> textos;
    const auto conceptos = hijos(hijo(c, "Conceptos"), "Concepto");
    // A row may start in any of the first three columns, because the product key, the
    // identification or the quantity can be the only one on the row's first line. The closing
    // texts are the headings that may come next, of which the first one met ends the table.
    const auto filas = tabla(lines, "Objeto imp.", {"Impuestos del comprobante", "Pagos recibidos"},
                             {0, 58, 136, 182, 232, 432, 510, 570, 650, 718.11}, &textos, 3);
    // Stops here on a mismatch, since filas[i] and textos[i] are indexed by concept below.
    ASSERT_EQ(filas.size(), conceptos.size());
    for (size_t i = 0; i < conceptos.size(); ++i) {
        SCOPED_TRACE("concept " + std::to_string(i + 1));
        const pugi::xml_node k = conceptos[i];
        const auto& f = filas[i];
        enCelda(f[0], attr(k, {"ClaveProdServ"}), "ClaveProdServ");
        enCelda(f[1], attr(k, {"NoIdentificacion"}), "NoIdentificacion");
        enCelda(f[2], attr(k, {"Cantidad"}), "Cantidad");
        // trim() removes the joining blank when one part is missing; with both missing the value
        // is empty and enCelda() skips it.
        enCelda(f[3], text::trim(attr(k, {"ClaveUnidad"}) + " " + attr(k, {"Unidad"})), "Unidad");
        enCelda(f[4], attr(k, {"Descripcion"}), "Descripcion");
        enCelda(f[5], attr(k, {"ValorUnitario"}), "ValorUnitario");
        enCelda(f[6], attr(k, {"Descuento"}), "Descuento");
        enCelda(f[7], attr(k, {"Importe"}), "Importe");
        enCelda(f[8], attr(k, {"ObjetoImp"}), "ObjetoImp");
        // Tax lines are looked for in the row's whole text and not in one cell, as their words can
        // spread over several columns.
        for (const std::string& l : lineasImpuestos(hijo(k, "Impuestos"))) enFila(textos[i], l);
        for (pugi::xml_node a : hijos(k, "InformacionAduanera"))
            enFila(textos[i], "Pedimento: " + attr(a, {"NumeroPedimento"}));
        for (pugi::xml_node p : hijos(k, "CuentaPredial")) enFila(textos[i], "Cuenta predial: " + attr(p, {"Numero"}));
        if (pugi::xml_node t = hijo(k, "ACuentaTerceros"))
            enFila(textos[i], "A cuenta de terceros: RFC " + attr(t, {"RfcACuentaTerceros"}) + ", nombre " +
                                  attr(t, {"NombreACuentaTerceros"}) + ", régimen fiscal " +
                                  attr(t, {"RegimenFiscalACuentaTerceros"}) + ", domicilio fiscal (C.P.) " +
                                  attr(t, {"DomicilioFiscalACuentaTerceros"}));
        // Each piece of a part is searched for on its own, so neither their order nor the text
        // between them is checked.
        for (pugi::xml_node p : hijos(k, "Parte")) {
            enFila(textos[i], "Parte: clave prod./serv. " + attr(p, {"ClaveProdServ"}));
            enFila(textos[i], "cantidad " + attr(p, {"Cantidad"}));
            enFila(textos[i], "descripción " + attr(p, {"Descripcion"}));
            for (const char* a : {"ValorUnitario", "Importe"})
                if (!attr(p, {a}).empty()) enFila(textos[i], attr(p, {a}));
            for (pugi::xml_node a : hijos(p, "InformacionAduanera"))
                enFila(textos[i], "pedimento " + attr(a, {"NumeroPedimento"}));
        }
    }

    std::vector<std::vector<std::string>> esperados;
    for (const auto& l : lineasImpuestos(impuestos)) esperados.push_back({l});
    // This call empties `textos` and fills it with the tax rows, so the concepts' texts must not
    // be used after it.
    const auto impuestosImpresos =
        tabla(lines, "Tasa o cuota", {"Importe con letra:"}, {0, 90, 200, 290, 400, 550, 718.11}, &textos);
    size_t n = 0;
    // The printed rows are taken in order, transfers before withholdings, so this loop must run in
    // the same order for n to point to the matching row.
    for (const auto& [grupo, uno, tipo] :
         {std::tuple{"Traslados", "Traslado", "Traslado"}, std::tuple{"Retenciones", "Retencion", "Retención"}})
        for (pugi::xml_node t : hijos(hijo(impuestos, grupo), uno)) {
            // Checked before the access, because the XML may hold more taxes than were printed.
            ASSERT_LT(n, impuestosImpresos.size());
            const auto& f = impuestosImpresos[n++];
            enCelda(f[0], tipo, "Tipo");
            const std::string clave = attr(t, {"Impuesto"});
            // A key of three characters must appear in parentheses, "002" as "(002)"; with any
            // other length the column is not checked.
            if (clave.size() == 3) {
                EXPECT_NE(f[1].find("(" + clave + ")"), std::string::npos) << f[1];
            }
            enCelda(f[2], attr(t, {"TipoFactor"}), "TipoFactor");
            enCelda(f[3], attr(t, {"TasaOCuota", "tasa"}), "TasaOCuota");
            enCelda(f[4], attr(t, {"Base"}), "Base");
            enCelda(f[5], attr(t, {"Importe", "importe"}), "Importe");
        }
    // Catches printed rows that no tax in the XML accounts for.
    EXPECT_EQ(n, impuestosImpresos.size());

    // Payments of all the complements go into one list, because the print numbers them straight
    // through from 1.
    std::vector<pugi::xml_node> pagos;
    for (pugi::xml_node complemento : hijos(c, "Complemento"))
        for (pugi::xml_node p : hijos(hijo(complemento, "Pagos"), "Pago")) pagos.push_back(p);
    // Without payments the rest does not apply, including the payment totals at the end.
    if (pagos.empty()) return;
    std::vector<std::string> textosPagos, textosDoctos;
    // Here a row starts only with a word in the first column, which holds the payment's number and
    // ends at pixel 30, or 50.85 points.
    const auto filasPagos = tabla(lines, "Número de operación", {"Documentos que se pagan"},
                                  {0, 30, 160, 240, 300, 390, 500, 718.11}, &textosPagos);
    const auto filasDoctos =
        tabla(lines, "Saldo insoluto", {"Totales de los pagos", "Impuestos del comprobante", "Importe con letra:"},
              {0, 30, 230, 281, 323, 403, 460, 548, 634, 718.11}, &textosDoctos);
    ASSERT_EQ(filasPagos.size(), pagos.size());
    // Runs on over all payments and is not reset for each, since their documents share one printed
    // table whose first column names the payment.
    size_t d = 0;
    for (size_t i = 0; i < pagos.size(); ++i) {
        const pugi::xml_node p = pagos[i];
        enCelda(filasPagos[i][0], std::to_string(i + 1), "pago");
        enCelda(filasPagos[i][1], attr(p, {"FechaPago"}), "FechaPago");
        enCelda(filasPagos[i][2], attr(p, {"FormaDePagoP"}), "FormaDePagoP");
        enCelda(filasPagos[i][3], attr(p, {"MonedaP"}), "MonedaP");
        enCelda(filasPagos[i][4], attr(p, {"TipoCambioP"}), "TipoCambioP");
        enCelda(filasPagos[i][5], attr(p, {"Monto"}), "Monto");
        enCelda(filasPagos[i][6], attr(p, {"NumOperacion"}), "NumOperacion");
        // The suffix "P" selects the payment's own taxes; those of its documents are checked below
        // with "DR".
        for (const std::string& l : lineasImpuestos(hijo(p, "ImpuestosP"), "P")) enFila(textosPagos[i], l);
        for (pugi::xml_node r : hijos(p, "DoctoRelacionado")) {
            SCOPED_TRACE("paid document " + std::to_string(d + 1));
            // Guards both filasDoctos[d] and textosDoctos[d], which have the same length.
            ASSERT_LT(d, filasDoctos.size());
            const auto& f = filasDoctos[d];
            enCelda(f[0], std::to_string(i + 1), "pago");
            enCelda(f[1], attr(r, {"IdDocumento"}), "IdDocumento");
            enCelda(f[2], text::trim(attr(r, {"Serie"}) + " " + attr(r, {"Folio"})), "Serie y folio");
            enCelda(f[3], attr(r, {"MonedaDR"}), "MonedaDR");
            // The exchange rate has a different name in each payment version, and whichever is
            // present is compared with the same column.
            enCelda(f[4], attr(r, {"TipoCambioDR", "EquivalenciaDR"}), "TipoCambioDR");
            enCelda(f[5], attr(r, {"NumParcialidad"}), "NumParcialidad");
            enCelda(f[6], attr(r, {"ImpSaldoAnt"}), "ImpSaldoAnt");
            enCelda(f[7], attr(r, {"ImpPagado"}), "ImpPagado");
            enCelda(f[8], attr(r, {"ImpSaldoInsoluto"}), "ImpSaldoInsoluto");
            // Without this test a missing attribute would still demand the bare label in the row.
            if (!attr(r, {"MetodoDePagoDR"}).empty())
                enFila(textosDoctos[d], "Método de pago: " + attr(r, {"MetodoDePagoDR"}));
            if (!attr(r, {"ObjetoImpDR"}).empty())
                enFila(textosDoctos[d], "Objeto de impuesto: " + attr(r, {"ObjetoImpDR"}));
            for (const std::string& l : lineasImpuestos(hijo(r, "ImpuestosDR"), "DR")) enFila(textosDoctos[d], l);
            ++d;
        }
    }
    // Rows left over mean that too much was printed or that a wrapped line was taken for a new
    // row; the texts in the message show which.
    EXPECT_EQ(d, filasDoctos.size()) << ::testing::PrintToString(textosDoctos);
    for (pugi::xml_node complemento : hijos(c, "Complemento"))
        if (pugi::xml_node t = hijo(hijo(complemento, "Pagos"), "Totales")) {
            // An absent total is skipped by bajoEtiqueta(), so only those the XML carries need to
            // be printed.
            bajoEtiqueta(lines, "Monto total de los pagos:", attr(t, {"MontoTotalPagos"}));
            bajoEtiqueta(lines, "Base de traslados de IVA al 16%:", attr(t, {"TotalTrasladosBaseIVA16"}));
            bajoEtiqueta(lines, "Traslados de IVA al 16%:", attr(t, {"TotalTrasladosImpuestoIVA16"}));
            bajoEtiqueta(lines, "Total de retenciones de IVA:", attr(t, {"TotalRetencionesIVA"}));
            bajoEtiqueta(lines, "Total de retenciones de ISR:", attr(t, {"TotalRetencionesISR"}));
        }
}

}  // namespace zq::test
