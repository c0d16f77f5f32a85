// What the shipped templates print of each kind of document: every fiscal value of the XML,
// as the XML writes it, at its place (read by position: after its label, or in its row and
// column), figures that add up to the total, and on long documents every page
// identified and the seals kept together. Read back with poppler.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <regex>
#include <set>
#include <utility>

#include "fixture.h"
#include "platform/text/base64.h"
#include "platform/text/strings.h"
#include "support/command.h"
#include "support/files.h"
#include "support/pdf_reading.h"

namespace {

using cfdi33_test::InvoicingTest;

std::string sinBlancos(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '\n' && c != '\r' && c != '\f') out += c;
    return out;
}

std::string pdfText(const std::string& pdf, const std::string& folder, const char* mode = "-raw") {
    const std::string path = folder + "/impreso.pdf";
    std::ofstream(path, std::ios::binary) << pdf;
    return zq::test::runCommand({"pdftotext", mode, path, "-"}).out;
}

// The amount printed after a label in the layout text ("Total:   1,823.52"), in cents; -1 when
// it is not printed.
long long importe(const std::string& layout, const std::string& etiqueta) {
    std::smatch m;
    if (!std::regex_search(layout, m, std::regex("(^|\\s)" + etiqueta + ":\\s+(-?[0-9][0-9,]*(\\.[0-9]+)?)"))) return -1;
    std::string digits;
    for (char c : m[2].str())
        if (c != ',') digits += c;
    return std::llround(std::stod(digits) * 100);
}

// --- Reading the printed form by position -------------------------------------------------

using zq::test::PdfLine;

// An element's attribute in any version's spelling ("" when absent).
std::string attr(pugi::xml_node n, std::initializer_list<const char*> names) {
    for (const char* name : names)
        for (pugi::xml_attribute a : n.attributes())
            if (text::lower(a.name()) == text::lower(name)) return a.value();
    return {};
}

std::vector<pugi::xml_node> hijos(pugi::xml_node n, const std::string& local) {
    std::vector<pugi::xml_node> out;
    for (pugi::xml_node c : n.children()) {
        const std::string name = c.name();
        if (name == local || name.ends_with(":" + local)) out.push_back(c);
    }
    return out;
}
pugi::xml_node hijo(pugi::xml_node n, const std::string& local) {
    const auto all = hijos(n, local);
    return all.empty() ? pugi::xml_node() : all.front();
}

// `value` printed right after `label` on its line, at one of the label's places; a value
// that wraps goes on in the lines below, between the label's left edge and the right edge of
// its first line.
void bajoEtiqueta(const std::vector<PdfLine>& lines, const std::string& label, const std::string& value) {
    if (value.empty()) return;
    std::vector<std::string> wanted;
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
            double right = 0;
            for (size_t k = i + wanted.size(); k < words.size(); ++k) {
                rest += (rest.empty() ? "" : " ") + words[k].text;
                right = std::max(right, words[k].x1);
            }
            if (rest == value || rest.starts_with(value + " ")) return;
            if (primero == "<no label>") primero = rest;
            std::string junto = sinBlancos(rest);
            for (size_t m = n + 1; m < lines.size() && !junto.empty() && junto.size() < buscado.size() &&
                                   buscado.starts_with(junto);
                 ++m)
                for (const zq::test::PdfWord& w : lines[m].words)
                    if (w.x0 >= words[i].x0 - 1 && w.x1 <= right + 2) junto += sinBlancos(w.text);
            if (junto == buscado) return;
        }
    }
    ADD_FAILURE() << label << " " << value << " | printed after it: " << primero;
}

// The rows of a table printed below the heading line holding `desde` (a centred heading, the
// heading's other lines being within a few points of it) and above the next line holding any
// of `hasta`: a row starts at a line with a word in one of its first `inicio` columns (which
// never wrap); each cell is the words inside its column (`bordes`, designer pixels from the
// left margin), line after line.
std::vector<std::vector<std::string>> tabla(const std::vector<PdfLine>& lines, const std::string& desde,
                                            const std::vector<std::string>& hasta, const std::vector<double>& bordes,
                                            std::vector<std::string>* textoFila = nullptr, size_t inicio = 1) {
    if (textoFila) textoFila->clear();
    const auto x = [](double px) { return 10 * 72 / 25.4 + px * 0.75; };
    std::vector<std::vector<std::string>> filas;
    size_t i = 0;
    while (i < lines.size() && lines[i].text().find(desde) == std::string::npos) ++i;
    if (i == lines.size()) return filas;
    const PdfLine& titulo = lines[i];
    for (++i; i < lines.size() && lines[i].page == titulo.page && lines[i].y0 < titulo.y0 + 8;) ++i;
    for (; i < lines.size(); ++i) {
        const std::string t = lines[i].text();
        if (std::any_of(hasta.begin(), hasta.end(), [&](const std::string& h) { return t.find(h) != std::string::npos; })) break;
        const bool nueva = std::any_of(lines[i].words.begin(), lines[i].words.end(),
                                       [&](const zq::test::PdfWord& w) { return (w.x0 + w.x1) / 2 < x(bordes[inicio]); });
        if (nueva) {
            filas.emplace_back(bordes.size() - 1);
            if (textoFila) textoFila->emplace_back();
        }
        if (filas.empty()) continue;
        if (textoFila) textoFila->back() += " " + t;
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
    if (valor.empty()) return;
    EXPECT_TRUE(celda == valor || celda.starts_with(valor + " ")) << que << ": " << valor << " | cell: " << celda;
}

// A line of the row's text (a tax, a pedimento, ...), blanks aside.
void enFila(const std::string& fila, const std::string& linea) {
    EXPECT_NE(sinBlancos(fila).find(sinBlancos(linea)), std::string::npos) << linea << " | row: " << fila;
}

// The tax lines a concept prints ("Traslado IVA (002) Tasa 0.160000 Base 912.00 Importe 145.92").
std::vector<std::string> lineasImpuestos(pugi::xml_node impuestos, const std::string& fin = "") {
    std::vector<std::string> out;
    const auto nombre = [](const std::string& c) { return c == "001" ? "ISR" : c == "002" ? "IVA" : c == "003" ? "IEPS" : c; };
    for (const auto& [grupo, uno, tipo] : {std::tuple{"Traslados", "Traslado", "Traslado"}, std::tuple{"Retenciones", "Retencion", "Retención"}})
        for (pugi::xml_node t : hijos(hijo(impuestos, grupo + fin), uno + fin)) {
            const std::string clave = attr(t, {("Impuesto" + fin).c_str()});
            std::string l = std::string(tipo) + " " + nombre(clave) + (nombre(clave) != clave ? " (" + clave + ")" : "");
            for (const std::string a : {"TipoFactor", "TasaOCuota"})
                if (!attr(t, {(a + fin).c_str()}).empty()) l += " " + attr(t, {(a + fin).c_str()});
            if (!attr(t, {("Base" + fin).c_str()}).empty()) l += " Base " + attr(t, {("Base" + fin).c_str()});
            if (!attr(t, {("Importe" + fin).c_str()}).empty()) l += " Importe " + attr(t, {("Importe" + fin).c_str()});
            out.push_back(l);
        }
    return out;
}

// Every fiscal value of the document at its place in the printed form: the header's after
// their labels, each concept's, document tax's, payment's and paid document's in its own row
// and column.
void cadaValorEnSuLugar(const std::vector<PdfLine>& lines, pugi::xml_node c) {
    const pugi::xml_node emisor = hijo(c, "Emisor"), receptor = hijo(c, "Receptor");
    // The issuer's name heads the first page, whole, left of the document's title box.
    std::string cabeza;
    for (const PdfLine& l : lines) {
        if (l.page != 1 || (!l.words.empty() && l.words.front().text == "RFC:")) break;
        for (const zq::test::PdfWord& w : l.words)
            if (w.x1 <= 10 * 72 / 25.4 + 440 * 0.75) cabeza += w.text;
    }
    EXPECT_EQ(cabeza, sinBlancos(attr(emisor, {"Nombre"})));
    bajoEtiqueta(lines, "Tipo de comprobante:", attr(c, {"TipoDeComprobante"}));
    bajoEtiqueta(lines, "Versión:", attr(c, {"Version"}));
    bajoEtiqueta(lines, "Fecha y hora de emisión:", attr(c, {"Fecha"}));
    bajoEtiqueta(lines, "Lugar de expedición (C.P.):", attr(c, {"LugarExpedicion"}));
    bajoEtiqueta(lines, "Exportación:", attr(c, {"Exportacion"}));
    bajoEtiqueta(lines, "Método de pago:", attr(c, {"MetodoPago", "metodoDePago"}));
    bajoEtiqueta(lines, "Forma de pago:", attr(c, {"FormaPago", "formaDePago"}));
    bajoEtiqueta(lines, "Condiciones de pago:", attr(c, {"CondicionesDePago"}));
    bajoEtiqueta(lines, "Moneda:", attr(c, {"Moneda"}));
    bajoEtiqueta(lines, "Tipo de cambio:", attr(c, {"TipoCambio"}));
    bajoEtiqueta(lines, "No. de certificado del emisor:", attr(c, {"NoCertificado"}));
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
    for (pugi::xml_node complemento : hijos(c, "Complemento"))
        if (pugi::xml_node t = hijo(complemento, "TimbreFiscalDigital")) {
            bajoEtiqueta(lines, "Folio fiscal (UUID):", attr(t, {"UUID"}));
            bajoEtiqueta(lines, "No. de certificado del SAT:", attr(t, {"NoCertificadoSAT"}));
            bajoEtiqueta(lines, "Fecha y hora de certificación:", attr(t, {"FechaTimbrado"}));
        }

    std::vector<std::string> textos;
    const auto conceptos = hijos(hijo(c, "Conceptos"), "Concepto");
    const auto filas = tabla(lines, "Objeto imp.", {"Impuestos del comprobante", "Pagos recibidos"},
                             {0, 58, 136, 182, 232, 432, 510, 570, 650, 718.11}, &textos, 3);
    ASSERT_EQ(filas.size(), conceptos.size());
    for (size_t i = 0; i < conceptos.size(); ++i) {
        SCOPED_TRACE("concept " + std::to_string(i + 1));
        const pugi::xml_node k = conceptos[i];
        const auto& f = filas[i];
        enCelda(f[0], attr(k, {"ClaveProdServ"}), "ClaveProdServ");
        enCelda(f[1], attr(k, {"NoIdentificacion"}), "NoIdentificacion");
        enCelda(f[2], attr(k, {"Cantidad"}), "Cantidad");
        enCelda(f[3], text::trim(attr(k, {"ClaveUnidad"}) + " " + attr(k, {"Unidad"})), "Unidad");
        enCelda(f[4], attr(k, {"Descripcion"}), "Descripcion");
        enCelda(f[5], attr(k, {"ValorUnitario"}), "ValorUnitario");
        enCelda(f[6], attr(k, {"Descuento"}), "Descuento");
        enCelda(f[7], attr(k, {"Importe"}), "Importe");
        enCelda(f[8], attr(k, {"ObjetoImp"}), "ObjetoImp");
        for (const std::string& l : lineasImpuestos(hijo(k, "Impuestos"))) enFila(textos[i], l);
        for (pugi::xml_node a : hijos(k, "InformacionAduanera")) enFila(textos[i], "Pedimento: " + attr(a, {"NumeroPedimento"}));
        for (pugi::xml_node p : hijos(k, "CuentaPredial")) enFila(textos[i], "Cuenta predial: " + attr(p, {"Numero"}));
        if (pugi::xml_node t = hijo(k, "ACuentaTerceros"))
            enFila(textos[i], "A cuenta de terceros: RFC " + attr(t, {"RfcACuentaTerceros"}) + ", nombre " +
                                  attr(t, {"NombreACuentaTerceros"}) + ", régimen fiscal " +
                                  attr(t, {"RegimenFiscalACuentaTerceros"}) + ", domicilio fiscal (C.P.) " +
                                  attr(t, {"DomicilioFiscalACuentaTerceros"}));
        for (pugi::xml_node p : hijos(k, "Parte")) {
            enFila(textos[i], "Parte: clave prod./serv. " + attr(p, {"ClaveProdServ"}));
            enFila(textos[i], "cantidad " + attr(p, {"Cantidad"}));
            enFila(textos[i], "descripción " + attr(p, {"Descripcion"}));
            for (const char* a : {"ValorUnitario", "Importe"})
                if (!attr(p, {a}).empty()) enFila(textos[i], attr(p, {a}));
            for (pugi::xml_node a : hijos(p, "InformacionAduanera")) enFila(textos[i], "pedimento " + attr(a, {"NumeroPedimento"}));
        }
    }

    std::vector<std::vector<std::string>> esperados;
    for (const auto& l : lineasImpuestos(impuestos)) esperados.push_back({l});
    const auto impuestosImpresos = tabla(lines, "Tasa o cuota", {"Importe con letra:"},
                                         {0, 90, 200, 290, 400, 550, 718.11}, &textos);
    size_t n = 0;
    for (const auto& [grupo, uno, tipo] : {std::tuple{"Traslados", "Traslado", "Traslado"}, std::tuple{"Retenciones", "Retencion", "Retención"}})
        for (pugi::xml_node t : hijos(hijo(impuestos, grupo), uno)) {
            ASSERT_LT(n, impuestosImpresos.size());
            const auto& f = impuestosImpresos[n++];
            enCelda(f[0], tipo, "Tipo");
            const std::string clave = attr(t, {"Impuesto"});
            if (clave.size() == 3) EXPECT_NE(f[1].find("(" + clave + ")"), std::string::npos) << f[1];
            enCelda(f[2], attr(t, {"TipoFactor"}), "TipoFactor");
            enCelda(f[3], attr(t, {"TasaOCuota", "tasa"}), "TasaOCuota");
            enCelda(f[4], attr(t, {"Base"}), "Base");
            enCelda(f[5], attr(t, {"Importe", "importe"}), "Importe");
        }
    EXPECT_EQ(n, impuestosImpresos.size());

    std::vector<pugi::xml_node> pagos;
    for (pugi::xml_node complemento : hijos(c, "Complemento"))
        for (pugi::xml_node p : hijos(hijo(complemento, "Pagos"), "Pago")) pagos.push_back(p);
    if (pagos.empty()) return;
    std::vector<std::string> textosPagos, textosDoctos;
    const auto filasPagos = tabla(lines, "Número de operación", {"Documentos que se pagan"},
                                  {0, 30, 160, 240, 300, 390, 500, 718.11}, &textosPagos);
    const auto filasDoctos = tabla(lines, "Saldo insoluto", {"Totales de los pagos", "Impuestos del comprobante", "Importe con letra:"},
                                   {0, 25, 225, 276, 318, 403, 460, 548, 634, 718.11}, &textosDoctos);
    ASSERT_EQ(filasPagos.size(), pagos.size());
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
        for (const std::string& l : lineasImpuestos(hijo(p, "ImpuestosP"), "P")) enFila(textosPagos[i], l);
        for (pugi::xml_node r : hijos(p, "DoctoRelacionado")) {
            SCOPED_TRACE("paid document " + std::to_string(d + 1));
            ASSERT_LT(d, filasDoctos.size());
            const auto& f = filasDoctos[d];
            enCelda(f[0], std::to_string(i + 1), "pago");
            enCelda(f[1], attr(r, {"IdDocumento"}), "IdDocumento");
            enCelda(f[2], text::trim(attr(r, {"Serie"}) + " " + attr(r, {"Folio"})), "Serie y folio");
            enCelda(f[3], attr(r, {"MonedaDR"}), "MonedaDR");
            enCelda(f[4], attr(r, {"TipoCambioDR", "EquivalenciaDR"}), "TipoCambioDR");
            enCelda(f[5], attr(r, {"NumParcialidad"}), "NumParcialidad");
            enCelda(f[6], attr(r, {"ImpSaldoAnt"}), "ImpSaldoAnt");
            enCelda(f[7], attr(r, {"ImpPagado"}), "ImpPagado");
            enCelda(f[8], attr(r, {"ImpSaldoInsoluto"}), "ImpSaldoInsoluto");
            if (!attr(r, {"MetodoDePagoDR"}).empty()) enFila(textosDoctos[d], "Método de pago: " + attr(r, {"MetodoDePagoDR"}));
            if (!attr(r, {"ObjetoImpDR"}).empty()) enFila(textosDoctos[d], "Objeto de impuesto: " + attr(r, {"ObjetoImpDR"}));
            for (const std::string& l : lineasImpuestos(hijo(r, "ImpuestosDR"), "DR")) enFila(textosDoctos[d], l);
            ++d;
        }
    }
    EXPECT_EQ(d, filasDoctos.size()) << ::testing::PrintToString(textosDoctos);
    for (pugi::xml_node complemento : hijos(c, "Complemento"))
        if (pugi::xml_node t = hijo(hijo(complemento, "Pagos"), "Totales")) {
            bajoEtiqueta(lines, "Monto total de los pagos:", attr(t, {"MontoTotalPagos"}));
            bajoEtiqueta(lines, "Base de traslados de IVA al 16%:", attr(t, {"TotalTrasladosBaseIVA16"}));
            bajoEtiqueta(lines, "Traslados de IVA al 16%:", attr(t, {"TotalTrasladosImpuestoIVA16"}));
            bajoEtiqueta(lines, "Total de retenciones de IVA:", attr(t, {"TotalRetencionesIVA"}));
            bajoEtiqueta(lines, "Total de retenciones de ISR:", attr(t, {"TotalRetencionesISR"}));
        }
}

// A CFDI 4.0 invoice ("I") or credit note ("E", relating two invoices) in US dollars with IEPS
// and withheld IVA and ISR, stamped (the stamp's seals are not checked by the rendering).
std::string cfdi40(const std::string& tipo) {
    const std::string relacionados =
        tipo == "E" ? R"(<cfdi:CfdiRelacionados TipoRelacion="01"><cfdi:CfdiRelacionado UUID="6F1C2A7E-3B5D-4C8A-9E21-7D4B0A5C3F18"/><cfdi:CfdiRelacionado UUID="A84D3E90-5C17-4F2B-8B6A-1E9F27C0D4B3"/></cfdi:CfdiRelacionados>)"
                    : "";
    return R"(<?xml version="1.0" encoding="UTF-8"?><cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/4" Version="4.0" Serie="NC" Folio="17" Fecha="2024-02-05T16:42:09" Sello="U2VsbG9EZWxFbWlzb3IvQ29uK01hcytZLzEyMzQ1Njc4OTA=" FormaPago="03" NoCertificado="30001000000500003416" Certificado="" CondicionesDePago="Contado" SubTotal="400.99" Descuento="1.00" Moneda="USD" TipoCambio="17.2345" Total="429.83" TipoDeComprobante=")" +
           tipo + R"(" Exportacion="01" MetodoPago="PUE" LugarExpedicion="86000">)" + relacionados +
           R"(<cfdi:Emisor Rfc="EKU9003173C9" Nombre="ESCUELA KEMPER URGATE" RegimenFiscal="601"/><cfdi:Receptor Rfc="URE180429TM6" Nombre="UNIVERSIDAD ROBOTICA ESPAÑOLA" DomicilioFiscalReceptor="65000" RegimenFiscalReceptor="601" UsoCFDI="G02"/><cfdi:Conceptos><cfdi:Concepto ClaveProdServ="50202306" NoIdentificacion="BEB-010" Cantidad="2" ClaveUnidad="H87" Unidad="Pieza" Descripcion="Bebida energizante 473 ml caja con 24" ValorUnitario="150.500000" Importe="301.00" Descuento="1.00" ObjetoImp="02"><cfdi:Impuestos><cfdi:Traslados><cfdi:Traslado Base="300.00" Impuesto="003" TipoFactor="Tasa" TasaOCuota="0.080000" Importe="24.00"/><cfdi:Traslado Base="324.00" Impuesto="002" TipoFactor="Tasa" TasaOCuota="0.160000" Importe="51.84"/></cfdi:Traslados><cfdi:Retenciones><cfdi:Retencion Base="300.00" Impuesto="002" TipoFactor="Tasa" TasaOCuota="0.106667" Importe="32.00"/><cfdi:Retencion Base="300.00" Impuesto="001" TipoFactor="Tasa" TasaOCuota="0.100000" Importe="30.00"/></cfdi:Retenciones></cfdi:Impuestos></cfdi:Concepto><cfdi:Concepto ClaveProdServ="81111500" NoIdentificacion="SER-002" Cantidad="1" ClaveUnidad="E48" Unidad="Servicio" Descripcion="Mantenimiento preventivo" ValorUnitario="99.990000" Importe="99.99" ObjetoImp="02"><cfdi:Impuestos><cfdi:Traslados><cfdi:Traslado Base="99.99" Impuesto="002" TipoFactor="Tasa" TasaOCuota="0.160000" Importe="16.00"/></cfdi:Traslados></cfdi:Impuestos></cfdi:Concepto></cfdi:Conceptos><cfdi:Impuestos TotalImpuestosRetenidos="62.00" TotalImpuestosTrasladados="91.84"><cfdi:Retenciones><cfdi:Retencion Impuesto="001" Importe="30.00"/><cfdi:Retencion Impuesto="002" Importe="32.00"/></cfdi:Retenciones><cfdi:Traslados><cfdi:Traslado Base="300.00" Impuesto="003" TipoFactor="Tasa" TasaOCuota="0.080000" Importe="24.00"/><cfdi:Traslado Base="423.99" Impuesto="002" TipoFactor="Tasa" TasaOCuota="0.160000" Importe="67.84"/></cfdi:Traslados></cfdi:Impuestos><cfdi:Complemento><tfd:TimbreFiscalDigital xmlns:tfd="http://www.sat.gob.mx/TimbreFiscalDigital" Version="1.1" UUID="C3D9B0E2-7A41-4F6C-9B85-0E2D4A6F8C13" FechaTimbrado="2024-02-05T16:43:00" RfcProvCertif="AAA010101AAA" SelloCFD="U2VsbG9EZWxFbWlzb3IvQ29uK01hcytZLzEyMzQ1Njc4OTA=" NoCertificadoSAT="30001000000500003416" SelloSAT="U2VsbG8vRGVsK1NBVC9Db24rTWFzK1kvOTg3NjU0MzIxMA=="/></cfdi:Complemento></cfdi:Comprobante>)";
}

// The 4.0 invoice with another receiver.
std::string conReceptor(const std::string& otro) {
    std::string xml = cfdi40("I");
    const std::string receptor = R"(<cfdi:Receptor Rfc="URE180429TM6" Nombre="UNIVERSIDAD ROBOTICA ESPAÑOLA" DomicilioFiscalReceptor="65000" RegimenFiscalReceptor="601" UsoCFDI="G02"/>)";
    const std::size_t at = xml.find(receptor);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) xml.replace(at, receptor.size(), otro);
    return xml;
}

// The invoice as a global one of February 2024 to the general public.
std::string global40() {
    std::string xml = conReceptor(
        R"(<cfdi:Receptor Rfc="XAXX010101000" Nombre="PUBLICO EN GENERAL" DomicilioFiscalReceptor="86000" RegimenFiscalReceptor="616" UsoCFDI="S01"/>)");
    const std::size_t emisor = xml.find("<cfdi:Emisor ");
    xml.insert(emisor, R"(<cfdi:InformacionGlobal Periodicidad="04" Meses="02" Año="2024"/>)");
    return xml;
}

// The invoice to a receiver abroad, its first concept imported (two pedimentos), billed for a
// third party, on a property account and made of two parts, one with its own pedimento.
std::string extranjero40() {
    std::string xml = conReceptor(
        R"(<cfdi:Receptor Rfc="XEXX010101000" Nombre="GLOBAL TRADING LLC" DomicilioFiscalReceptor="86000" ResidenciaFiscal="USA" NumRegIdTrib="123456789" RegimenFiscalReceptor="616" UsoCFDI="S01"/>)");
    const std::size_t fin = xml.find("</cfdi:Impuestos></cfdi:Concepto>") + std::string("</cfdi:Impuestos>").size();
    xml.insert(fin, R"(<cfdi:ACuentaTerceros RfcACuentaTerceros="JUFA7608212V6" NombreACuentaTerceros="ADRIANA JUAREZ FERNANDEZ" RegimenFiscalACuentaTerceros="612" DomicilioFiscalACuentaTerceros="29133"/><cfdi:InformacionAduanera NumeroPedimento="23  47  3807  3000123"/><cfdi:InformacionAduanera NumeroPedimento="23  47  3807  3000456"/><cfdi:CuentaPredial Numero="101010101"/><cfdi:Parte ClaveProdServ="50202306" NoIdentificacion="LAT-01" Cantidad="24" Unidad="Lata" Descripcion="Lata de bebida 473 ml" ValorUnitario="6.270833" Importe="150.50"><cfdi:InformacionAduanera NumeroPedimento="23  47  3807  3000789"/></cfdi:Parte><cfdi:Parte ClaveProdServ="24112700" Cantidad="1" Descripcion="Caja de carton"/>)");
    return xml;
}

// The invoice with issuer and receiver names as long as the schema allows (254 characters).
std::string nombresLargos40() {
    const auto largo = [](std::string s) {
        for (int i = 1; s.size() < 254; ++i) s += " PALABRA" + std::to_string(i);
        s.resize(254);
        if (s.back() == ' ') s.back() = 'X';
        return s;
    };
    std::string xml = conReceptor(R"(<cfdi:Receptor Rfc="URE180429TM6" Nombre=")" +
                                  largo("UNIVERSIDAD ROBOTICA ESPAÑOLA DEL NOROESTE") +
                                  R"(" DomicilioFiscalReceptor="65000" RegimenFiscalReceptor="601" UsoCFDI="G02"/>)");
    const std::string emisor = R"(Nombre="ESCUELA KEMPER URGATE")";
    xml.replace(xml.find(emisor), emisor.size(),
                "Nombre=\"" + largo("DISTRIBUIDORA DE PRODUCTOS FARMACEUTICOS DEL NOROESTE") + "\"");
    return xml;
}

// A payment receipt with the Pagos 2.0 complement, stamped: two invoices paid in one payment,
// with their taxes, one in dollars at its equivalence, and the totals.
const char* const kPago20 = R"(<?xml version="1.0" encoding="UTF-8"?>
<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/4" xmlns:pago20="http://www.sat.gob.mx/Pagos20" Version="4.0" Serie="CP" Folio="8" Fecha="2024-03-01T10:00:00" Sello="U2VsbG9QYWdv" NoCertificado="30001000000500003416" Certificado="" SubTotal="0" Moneda="XXX" Total="0" TipoDeComprobante="P" Exportacion="01" LugarExpedicion="86000"><cfdi:Emisor Rfc="EKU9003173C9" Nombre="ESCUELA KEMPER URGATE" RegimenFiscal="601"/><cfdi:Receptor Rfc="URE180429TM6" Nombre="UNIVERSIDAD ROBOTICA ESPAÑOLA" DomicilioFiscalReceptor="65000" RegimenFiscalReceptor="601" UsoCFDI="CP01"/><cfdi:Conceptos><cfdi:Concepto ClaveProdServ="84111506" Cantidad="1" ClaveUnidad="ACT" Descripcion="Pago" ValorUnitario="0" Importe="0" ObjetoImp="01"/></cfdi:Conceptos><cfdi:Complemento><pago20:Pagos Version="2.0"><pago20:Totales TotalRetencionesIVA="10.67" TotalTrasladosBaseIVA16="1500.00" TotalTrasladosImpuestoIVA16="240.00" MontoTotalPagos="1729.33"/><pago20:Pago FechaPago="2024-03-01T09:30:00" FormaDePagoP="03" MonedaP="MXN" TipoCambioP="1" Monto="1729.33" NumOperacion="SPEI 1020"><pago20:DoctoRelacionado IdDocumento="6F1C2A7E-3B5D-4C8A-9E21-7D4B0A5C3F18" Serie="FA" Folio="11" MonedaDR="MXN" EquivalenciaDR="1" NumParcialidad="1" ImpSaldoAnt="1160.00" ImpPagado="1160.00" ImpSaldoInsoluto="0.00" ObjetoImpDR="02"><pago20:ImpuestosDR><pago20:TrasladosDR><pago20:TrasladoDR BaseDR="1000.00" ImpuestoDR="002" TipoFactorDR="Tasa" TasaOCuotaDR="0.160000" ImporteDR="160.00"/></pago20:TrasladosDR></pago20:ImpuestosDR></pago20:DoctoRelacionado><pago20:DoctoRelacionado IdDocumento="2B7E9C41-D0A3-4E65-A1F8-5C3B6D9E0F72" Serie="FA" Folio="12" MonedaDR="USD" EquivalenciaDR="0.058000" NumParcialidad="2" ImpSaldoAnt="60.00" ImpPagado="33.02" ImpSaldoInsoluto="26.98" ObjetoImpDR="02"><pago20:ImpuestosDR><pago20:RetencionesDR><pago20:RetencionDR BaseDR="29.00" ImpuestoDR="002" TipoFactorDR="Tasa" TasaOCuotaDR="0.106667" ImporteDR="3.09"/></pago20:RetencionesDR><pago20:TrasladosDR><pago20:TrasladoDR BaseDR="29.00" ImpuestoDR="002" TipoFactorDR="Tasa" TasaOCuotaDR="0.160000" ImporteDR="4.64"/></pago20:TrasladosDR></pago20:ImpuestosDR></pago20:DoctoRelacionado><pago20:ImpuestosP><pago20:RetencionesP><pago20:RetencionP ImpuestoP="002" ImporteP="10.67"/></pago20:RetencionesP><pago20:TrasladosP><pago20:TrasladoP BaseP="1500.00" ImpuestoP="002" TipoFactorP="Tasa" TasaOCuotaP="0.160000" ImporteP="240.00"/></pago20:TrasladosP></pago20:ImpuestosP></pago20:Pago></pago20:Pagos><tfd:TimbreFiscalDigital xmlns:tfd="http://www.sat.gob.mx/TimbreFiscalDigital" Version="1.1" UUID="0D3A9F1B-6C2E-4B7A-8E5D-1F9C3A7B2E64" FechaTimbrado="2024-03-01T10:01:00" RfcProvCertif="AAA010101AAA" SelloCFD="U2VsbG9QYWdv" NoCertificadoSAT="30001000000500003416" SelloSAT="U2VsbG9TQVQ="/></cfdi:Complemento></cfdi:Comprobante>)";

// A payment receipt with the Pagos 1.0 complement paying two invoices, one in pesos and one in
// dollars, as the payment road stores it: sealed by nobody and not stamped.
const char* const kPago = R"(<?xml version="1.0"?>
<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/3" xmlns:pago10="http://www.sat.gob.mx/Pagos" Version="3.3" Serie="CB" Folio="1" Fecha="2023-12-20T12:00:00" Sello="" NoCertificado="30001000000500003416" Certificado="" SubTotal="0" Moneda="XXX" Total="0" TipoDeComprobante="P" LugarExpedicion="86000"><cfdi:Emisor Rfc="EKU9003173C9" Nombre="ESCUELA KEMPER URGATE" RegimenFiscal="601"/><cfdi:Receptor Rfc="LAO970423PX5" Nombre="LIBRERIA ALVARO OBREGON" UsoCFDI="P01"/><cfdi:Conceptos><cfdi:Concepto ClaveProdServ="84111506" Cantidad="1" ClaveUnidad="ACT" Descripcion="Pago" ValorUnitario="0" Importe="0"/></cfdi:Conceptos><cfdi:Complemento><pago10:Pagos Version="1.0"><pago10:Pago FechaPago="2023-12-20T12:00:00" FormaDePagoP="03" MonedaP="MXN" Monto="2999.99" NumOperacion="SPEI 884512"><pago10:DoctoRelacionado IdDocumento="6F1C2A7E-3B5D-4C8A-9E21-7D4B0A5C3F18" Serie="FA" Folio="1" MonedaDR="MXN" MetodoDePagoDR="PPD" NumParcialidad="2" ImpSaldoAnt="2697.00" ImpPagado="2000.00" ImpSaldoInsoluto="697.00"/><pago10:DoctoRelacionado IdDocumento="2B7E9C41-D0A3-4E65-A1F8-5C3B6D9E0F72" Serie="FA" Folio="3" MonedaDR="USD" TipoCambioDR="0.057961" MetodoDePagoDR="PPD" NumParcialidad="1" ImpSaldoAnt="105.68" ImpPagado="57.96" ImpSaldoInsoluto="47.72"/></pago10:Pago></pago10:Pagos></cfdi:Complemento></cfdi:Comprobante>)";

class PrintedDocumentsTest : public InvoicingTest {
protected:
    static void SetUpTestSuite() {
        InvoicingTest::SetUpTestSuite();
        copyShippedTemplates();
        sql("INSERT INTO DOCTOS_VE (DOCTO_VE_ID, TIPO_DOCTO, FOLIO, FECHA, CLIENTE_ID) VALUES (19302, 'D', 'NC0000017', "
            "CURRENT_DATE, 13)");
        sql(std::string("INSERT INTO USOS_FOLIOS_FISCALES (USO_FOLIO_ID, FOLIOS_FISCALES_ID, FOLIO, FECHA, SISTEMA, "
                        "DOCTO_ID, XML) VALUES (19901, 16001, 99, CURRENT_DATE, 'CC', 31101, '") +
            kPago + "')");
    }
};

// For each kind of document: every printed value equals the XML's, and the printed figures
// add up to the printed total, which is the document's.
TEST_F(PrintedDocumentsTest, EveryFiscalValueAsTheXmlWritesItAndFiguresThatAddUp) {
    struct Case {
        std::string what, xml, folio, modulo;
        int id;
        double total;
        bool timbrado;  // read back into the engine as the PDF request does; else read from storage
    };
    const std::vector<Case> cases = {
        {"3.3 invoice", storedXml(16004), "FA0000003", "VE", 16004, 1823.52, true},
        {"4.0 invoice in USD with IEPS and withholdings", cfdi40("I"), "FA0000003", "VE", 16004, 429.83, true},
        {"4.0 credit note relating two invoices", cfdi40("E"), "NC0000017", "VE", 19302, 429.83, true},
        {"4.0 global invoice to the general public", global40(), "FA0000003", "VE", 16004, 429.83, true},
        {"3.2 invoice", zq::test::readFixture("cfdi/cfdi32-real.xml"), "FPM000001", "PV", 16502, 4685.00, true},
        {"payment receipt paying two invoices, not stamped", kPago, "CB0000001", "PA", 31101, 0, false},
        {"4.0 invoice to a receiver abroad, with pedimentos, a third party, a property account and parts",
         extranjero40(), "FA0000003", "VE", 16004, 429.83, true},
        {"Pagos 2.0 receipt with taxes and totals", kPago20, "CB0000001", "PA", 31101, 0, true},
        {"4.0 invoice with issuer and receiver names of 254 characters", nombresLargos40(), "FA0000003", "VE", 16004,
         429.83, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto e = c.timbrado ? stampedEngine(c.xml) : engine();
        const std::string pdf =
            text::base64Decode(e->GeneraPDF(c.folio, letra(c.total), c.modulo, "CFDI", c.total, c.id));
        const std::string raw = sinBlancos(pdfText(pdf, folder()));
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(c.xml.c_str()));
        const std::vector<PdfLine> lines = zq::test::pdfLines(zq::test::pdfWords(pdf, folder()));
        cadaValorEnSuLugar(lines, doc.document_element());
        bajoEtiqueta(lines, "Folio:", c.folio);

        const std::string layout = pdfText(pdf, folder(), "-layout");
        const long long subtotal = importe(layout, "Subtotal"), descuento = importe(layout, "Descuento"),
                        traslados = importe(layout, "Impuestos trasladados"),
                        retenciones = importe(layout, "Impuestos retenidos"), total = importe(layout, "Total");
        EXPECT_EQ(total, std::llround(c.total * 100)) << layout;
        EXPECT_GE(subtotal, 0) << layout;
        EXPECT_EQ(subtotal - std::max(0LL, descuento) + std::max(0LL, traslados) - std::max(0LL, retenciones), total)
            << layout;
    }
}

// However the amount in words wraps, its last word stays on the line of the cents before it.
TEST_F(PrintedDocumentsTest, TheAmountInWordsKeepsMNWithItsLine) {
    // Texts that end about where the line does, one letter wider each time.
    for (int n = 0; n <= 9; ++n) {
        const std::string letraLarga = "(" + std::string(n, 'M') + " NOVECIENTOS NOVENTA Y NUEVE MIL NOVECIENTOS PESOS 99/100 M.N.)";
        auto e = stampedEngine(storedXml(16004));
        const std::string t = pdfText(text::base64Decode(e->GeneraPDF("FA0000003", letraLarga, "VE", "CFDI", 1823.52, 16004)),
                                      folder());
        EXPECT_NE(t.find("99/100 M.N.)"), std::string::npos) << n << "\n" << t;
    }
}

// A remission has no XML: it prints from the ERP's tables, its total being TOTAL_A_PAGAR and
// its parts (line and document discounts, freight, other charges, taxes) the totals
// procedure's, so that the printed figures add up; unit prices keep their decimals.
TEST_F(PrintedDocumentsTest, RemissionFromTheErpTablesWithEveryPartOfItsTotal) {
    sql("UPDATE DOCTOS_VE SET FLETES = 150, OTROS_CARGOS = 20.5, TIPO_DSCTO = 'I', DSCTO_IMPORTE = 10 "
        "WHERE DOCTO_VE_ID = 30010");
    sql("UPDATE DOCTOS_VE_DET SET PCTJE_DSCTO = 5, PRECIO_UNITARIO = 19.905 WHERE DOCTO_VE_DET_ID = 31001");
    const auto figura = [](const std::string& columna) {
        return std::llround(std::stod(value("SELECT " + columna + " FROM CALC_TOTALES_DOCTO_VE(30010, 'S')")) * 100);
    };
    const double total = figura("TOTAL_A_PAGAR") / 100.0;
    auto e = engine();
    const std::string pdf = text::base64Decode(e->GeneraPDF("R00000001", letra(total), "VE", "", total, 30010));
    const std::string layout = pdfText(pdf, folder(), "-layout");
    EXPECT_EQ(importe(layout, "Subtotal"), figura("SUBTOTAL")) << layout;
    EXPECT_EQ(importe(layout, "Descuentos"), figura("DSCTO_ARTS + DSCTO_EXTRA_IMPORTE"));
    EXPECT_EQ(importe(layout, "Fletes"), 15000);
    EXPECT_EQ(importe(layout, "Otros cargos"), 2050);
    EXPECT_EQ(importe(layout, "Impuestos trasladados"), figura("TOTAL_IMPUESTOS"));
    EXPECT_EQ(importe(layout, "Impuestos retenidos"), figura("TOTAL_RETENCIONES"));
    EXPECT_EQ(importe(layout, "Total"), std::llround(total * 100));
    EXPECT_EQ(importe(layout, "Subtotal") - importe(layout, "Descuentos") + importe(layout, "Fletes") +
                  importe(layout, "Otros cargos") + importe(layout, "Impuestos trasladados") -
                  importe(layout, "Impuestos retenidos"),
              importe(layout, "Total"));
    EXPECT_GT(figura("DSCTO_ARTS"), 0);
    const std::string raw = sinBlancos(pdfText(pdf, folder()));
    for (const std::string& s : {std::string("R00000001"), std::string("LIM-003"), std::string("19.905"), sinBlancos(letra(total))})
        EXPECT_NE(raw.find(s), std::string::npos) << s << "\n" << layout;
}

// Five hundred concepts: every page names the folio and the UUID, and the QR code and the
// seals are printed together on one page.
TEST_F(PrintedDocumentsTest, FiveHundredLineInvoice) {
    std::string xml = storedXml(16004);
    const size_t desde = xml.find("<cfdi:Concepto "), hasta = xml.find("</cfdi:Concepto>") + 16;
    const std::string concepto = xml.substr(desde, hasta - desde);
    std::string mas;
    for (int i = 0; i < 498; ++i) mas += concepto;
    xml.insert(hasta, mas);
    auto e = stampedEngine(xml);
    const cfdi::DatosTimbrado d = e->datosTimbrado;
    const std::string pdf = text::base64Decode(e->GeneraPDF("FA0000003", letra(1823.52), "VE", "CFDI", 1823.52, 16004));
    const std::string t = pdfText(pdf, folder());
    std::vector<std::string> paginas;
    for (size_t at = 0, ff; at < t.size(); at = ff + 1) {
        ff = t.find('\f', at);
        if (ff == std::string::npos) ff = t.size();
        if (ff > at + 1) paginas.push_back(t.substr(at, ff - at));
    }
    ASSERT_GT(paginas.size(), 5u);
    int conSellos = 0;
    for (size_t i = 0; i < paginas.size(); ++i) {
        const std::string p = sinBlancos(paginas[i]);
        EXPECT_NE(p.find("FA0000003"), std::string::npos) << "page " << i + 1;
        EXPECT_NE(p.find(d.gUUID), std::string::npos) << "page " << i + 1;
        EXPECT_NE(p.find("Página" + std::to_string(i + 1) + "de" + std::to_string(paginas.size())), std::string::npos);
        if (p.find("SellodigitaldelCFDI:") == std::string::npos) continue;
        ++conSellos;
        for (const std::string& s : {d.gSelloDigital, d.gSelloSat, sinBlancos(d.gCadenaOriginalTimbre)})
            EXPECT_NE(p.find(s), std::string::npos) << "page " << i + 1 << ": " << s;
    }
    EXPECT_EQ(conSellos, 1);
}

}  // namespace
