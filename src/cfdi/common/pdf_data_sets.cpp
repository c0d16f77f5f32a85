/*
 * Flattens the XML tree of a fiscal document into six named tables of text for a report template.
 * The lookups at the top match elements by local name and attributes without letter case, and a
 * missing node or attribute simply reads as empty, so no step has to ask which version it is
 * reading. The constant tables fix the columns, the helpers turn taxes and details into cells or
 * lines, and ConjuntosPdfDocumento fills the rows. Apart from the header's table-driven part,
 * cells are matched to columns by position alone, so a column table and the code that pushes its
 * rows must change together.
 */
#include "cfdi/common/pdf_data_sets.h"

#include <initializer_list>

#include "platform/text/strings.h"

namespace cfdi {
namespace {

// Elements by local name: the prefixes differ between versions and complements.
bool named(pugi::xml_node n, std::string_view local) {
    std::string_view name = n.name();
    // Only the part after the first colon is compared: "cfdi:Emisor" and a bare "Emisor" both
    // match "Emisor". The comparison itself is exact, so unlike attributes in value(), element
    // names must have the right letter case.
    const size_t colon = name.find(':');
    if (colon != std::string_view::npos) name.remove_prefix(colon + 1);
    return name == local;
}

pugi::xml_node child(pugi::xml_node n, std::string_view local) {
    // Looks at direct children only and returns the first match. A null node has no children, so
    // calls can be nested without checking each level: child(child(x, "Pagos"), "Totales") is null
    // if either is missing.
    for (pugi::xml_node c : n.children())
        if (named(c, local)) return c;
    return {};
}

// Gives the matching direct children in document order. The nodes are handles into the tree, not
// copies, so the result is usable only while the document that owns them lives.
std::vector<pugi::xml_node> children(pugi::xml_node n, std::string_view local) {
    std::vector<pugi::xml_node> out;
    for (pugi::xml_node c : n.children())
        if (named(c, local)) out.push_back(c);
    return out;
}

// The first of `names` the element has, compared without letter case: 2.2 and 3.2 write
// "subTotal" where 3.3 and 4.0 write "SubTotal", and some values changed name between versions.
std::string value(pugi::xml_node n, std::initializer_list<std::string_view> names) {
    // The order of the names decides, not the order of the attributes. With {"TipoCambioDR",
    // "EquivalenciaDR"} the second is tried only when the first is absent; an attribute that is
    // present but empty still ends the search and gives "".
    for (std::string_view name : names)
        for (pugi::xml_attribute a : n.attributes())
            if (text::iequals(a.name(), name)) return a.value();
    return {};
}

// Where a header column is read: the root, an element below it, or the stamp.
enum class En { Raiz, Emisor, Receptor, Timbre, Relacionados, Global };

// One header column: its name, the node it is read from and the attribute names to try. The
// initializer_list does not own its names; their array lives as long as kComprobante because the
// table is brace-initialised as an aggregate. Giving this struct a constructor would end that and
// leave the lists dangling.
struct Columna {
    std::string_view nombre;
    En en;
    std::initializer_list<std::string_view> atributos;
};

// Each row supplies both a column name and the way to find its value, and both passes of
// ConjuntosPdfDocumento walk it in this order, so a plain attribute column can be added here
// alone. A new place to read from also needs an En value and a branch in the node selection there.
const Columna kComprobante[] = {
    {"VERSION", En::Raiz, {"Version"}},
    {"SERIE", En::Raiz, {"Serie"}},
    {"FOLIO", En::Raiz, {"Folio"}},
    {"FECHA", En::Raiz, {"Fecha"}},
    {"TIPO_COMPROBANTE", En::Raiz, {"TipoDeComprobante"}},
    {"FORMA_PAGO", En::Raiz, {"FormaPago", "formaDePago"}},
    {"METODO_PAGO", En::Raiz, {"MetodoPago", "metodoDePago"}},
    {"CONDICIONES_PAGO", En::Raiz, {"CondicionesDePago"}},
    {"LUGAR_EXPEDICION", En::Raiz, {"LugarExpedicion"}},
    {"MONEDA", En::Raiz, {"Moneda"}},
    {"TIPO_CAMBIO", En::Raiz, {"TipoCambio"}},
    {"EXPORTACION", En::Raiz, {"Exportacion"}},
    {"SUBTOTAL", En::Raiz, {"SubTotal"}},
    {"DESCUENTO", En::Raiz, {"Descuento"}},
    {"TOTAL", En::Raiz, {"Total"}},
    {"NO_CERTIFICADO", En::Raiz, {"NoCertificado"}},
    {"EMISOR_RFC", En::Emisor, {"Rfc"}},
    {"EMISOR_NOMBRE", En::Emisor, {"Nombre"}},
    {"EMISOR_REGIMEN", En::Emisor, {"RegimenFiscal"}},
    {"RECEPTOR_RFC", En::Receptor, {"Rfc"}},
    {"RECEPTOR_NOMBRE", En::Receptor, {"Nombre"}},
    {"RECEPTOR_REGIMEN", En::Receptor, {"RegimenFiscalReceptor"}},
    {"RECEPTOR_CP", En::Receptor, {"DomicilioFiscalReceptor"}},
    {"RECEPTOR_RESIDENCIA", En::Receptor, {"ResidenciaFiscal"}},
    {"RECEPTOR_NUM_REG_ID_TRIB", En::Receptor, {"NumRegIdTrib"}},
    {"USO_CFDI", En::Receptor, {"UsoCFDI"}},
    {"UUID", En::Timbre, {"UUID"}},
    {"FECHA_TIMBRADO", En::Timbre, {"FechaTimbrado"}},
    {"NO_CERTIFICADO_SAT", En::Timbre, {"NoCertificadoSAT"}},
    {"RFC_PROV_CERTIF", En::Timbre, {"RfcProvCertif"}},
    {"TIPO_RELACION", En::Relacionados, {"TipoRelacion"}},
    {"GLOBAL_PERIODICIDAD", En::Global, {"Periodicidad"}},
    {"GLOBAL_MESES", En::Global, {"Meses"}},
    {"GLOBAL_ANO", En::Global, {"Año"}},
};

// These columns follow those of kComprobante and are filled by three separate pushes after its
// loop, in this same order; the header row thus has 34 + 3 = 37 cells.
constexpr std::string_view kImpuestosTotales[] = {"TOTAL_TRASLADOS", "TOTAL_RETENCIONES", "TOTALES_PAGOS"};

// Cell n of the row pushed for each Concepto belongs to name n here, 13 of each. IMPUESTOS and
// DETALLE are the multi-line cells made by lineasImpuestos and detalleConcepto.
constexpr std::string_view kConceptos[] = {
    "NUMERO",         "CLAVE_PROD_SERV", "NO_IDENTIFICACION", "CANTIDAD",   "CLAVE_UNIDAD", "UNIDAD", "DESCRIPCION",
    "VALOR_UNITARIO", "DESCUENTO",       "IMPORTE",           "OBJETO_IMP", "IMPUESTOS",    "DETALLE"};
// The order is that of the vector impuesto() returns, which lineasImpuestos also reads by index: 1
// is the code, 2 the name, 6 the amount. Moving a column means changing all three places.
constexpr std::string_view kImpuestos[] = {"TIPO",         "IMPUESTO", "NOMBRE", "TIPO_FACTOR",
                                           "TASA_O_CUOTA", "BASE",     "IMPORTE"};
constexpr std::string_view kRelacionados[] = {"TIPO_RELACION", "UUID"};
constexpr std::string_view kPagos[] = {"NUMERO",      "FECHA_PAGO", "FORMA_PAGO",    "MONEDA",
                                       "TIPO_CAMBIO", "MONTO",      "NUM_OPERACION", "IMPUESTOS"};
// PAGO holds the same text as NUMERO in the payment's row of dsPagos, which is what ties a paid
// document to its payment.
constexpr std::string_view kDoctosPagados[] = {"PAGO",
                                               "ID_DOCUMENTO",
                                               "SERIE",
                                               "FOLIO",
                                               "MONEDA",
                                               "TIPO_CAMBIO",
                                               "METODO_PAGO",
                                               "NUM_PARCIALIDAD",
                                               "IMP_SALDO_ANT",
                                               "IMP_PAGADO",
                                               "IMP_SALDO_INSOLUTO",
                                               "OBJETO_IMP",
                                               "DETALLE"};

// A set with its columns and no rows. Taking the array by reference lets N be deduced, so the
// column count follows the table.
template <size_t N>
report::DataSet vacio(const std::string_view (&columnas)[N]) {
    report::DataSet d;
    for (std::string_view c : columnas) d.columns.emplace_back(c);
    return d;
}

// A document may hold several Complemento elements, so each is searched until one has a stamp; the
// first stamp found wins, and without one the null node leaves the stamp columns empty.
pugi::xml_node timbre(pugi::xml_node comprobante) {
    for (pugi::xml_node complemento : children(comprobante, "Complemento"))
        if (pugi::xml_node t = child(complemento, "TimbreFiscalDigital")) return t;
    return {};
}

// The payment complement's payments, whatever its version.
std::vector<pugi::xml_node> pagos(pugi::xml_node comprobante) {
    // The first Pagos element found settles the result, even when it holds no Pago; later
    // complements are then not looked at.
    for (pugi::xml_node complemento : children(comprobante, "Complemento"))
        if (pugi::xml_node p = child(complemento, "Pagos")) return children(p, "Pago");
    return {};
}

// A transferred or withheld tax, as its element writes it: 3.2 names the tax and gives the
// rate in percent ("tasa"); 3.3 and 4.0 give codes, the factor and the rate or quota. The
// names of a payment's or a paid document's taxes (Pagos 2.0) end in `fin`, "P" or "DR".
std::vector<std::string> impuesto(pugi::xml_node n, bool traslado, const std::string& fin = {}) {
    // The joined name is a temporary string that lives until the end of the full expression, long
    // enough for value() to return its own copy. Keeping such a list of views in a variable would
    // leave it pointing at freed text.
    const std::string clave = value(n, {"Impuesto" + fin});
    // Seven cells in the order of kImpuestos. With `fin` "DR" the names sought are "TipoFactorDR",
    // "TasaOCuotaDR", "BaseDR" and so on. The rate is not converted: a "tasa" of "16.00" stays
    // "16.00" and is not turned into "0.160000".
    return {traslado ? "Traslado" : "Retención",
            clave,
            NombreImpuesto(clave),
            value(n, {"TipoFactor" + fin}),
            value(n, {"TasaOCuota" + fin, "tasa" + fin}),
            value(n, {"Base" + fin}),
            value(n, {"Importe" + fin})};
}

// Each tax of an Impuestos element (or ImpuestosP, ImpuestosDR with `fin`), transferred ones first.
template <class Each>
void cadaImpuesto(pugi::xml_node impuestos, Each&& each, const std::string& fin = {}) {
    // `fin` goes on both the list and its items: "P" looks for TrasladosP and, in it, TrasladoP. A
    // null or empty Impuestos node makes no calls at all. Each tax is handed over as a temporary,
    // so a callback may take it by value and move it on.
    for (pugi::xml_node t : children(child(impuestos, "Traslados" + fin), "Traslado" + fin))
        each(impuesto(t, true, fin));
    for (pugi::xml_node r : children(child(impuestos, "Retenciones" + fin), "Retencion" + fin))
        each(impuesto(r, false, fin));
}

// Taxes as lines, a concept's or (with `fin`) a payment's or a paid document's alike:
// "Traslado IVA (002) Tasa 0.160000 Base 912.00 Importe 145.92".
std::string lineasImpuestos(pugi::xml_node impuestos, const std::string& fin) {
    std::string out;
    cadaImpuesto(
        impuestos,
        [&](const std::vector<std::string>& i) {
            // A 3.2 tax with impuesto "IVA", tasa "16.00" and importe "145.92" gives "Traslado IVA
            // 16.00 Importe 145.92": code and name are equal, so no parentheses, and the missing
            // factor and base leave out their pieces.
            std::string linea = i[0] + " " + i[2];
            // NombreImpuesto returns what it does not know unchanged, so equal texts mean there is
            // no separate code to show.
            if (i[1] != i[2]) linea += " (" + i[1] + ")";
            for (const std::string& parte : {i[3], i[4]})
                if (!parte.empty()) linea += " " + parte;
            if (!i[5].empty()) linea += " Base " + i[5];
            if (!i[6].empty()) linea += " Importe " + i[6];
            // The break goes before every line but the first, so the cell neither starts nor ends
            // with one and stays empty when there are no taxes.
            if (!out.empty()) out += "\n";
            out += linea;
        },
        fin);
    return out;
}

// Lines of "label: value" joined, skipping those without a value.
void agrega(std::string& out, std::string_view etiqueta, const std::string& v) {
    if (v.empty()) return;
    // The break comes before the new line, so callers can append in any order and `out` never ends
    // in an empty line.
    if (!out.empty()) out += "\n";
    out += std::string(etiqueta) + ": " + v;
}

// "label value" pieces joined with ", ", skipping those without a value.
std::string piezas(std::initializer_list<std::pair<std::string_view, std::string>> partes) {
    std::string out;
    // {"RFC", "X"}, {"nombre", ""}, {"régimen fiscal", "601"} gives "RFC X, régimen fiscal 601".
    // The separator depends on what is already in `out`, not on the position in the list, so a
    // skipped first piece leaves no leading comma.
    for (const auto& [etiqueta, v] : partes)
        if (!v.empty()) out += (out.empty() ? "" : ", ") + std::string(etiqueta) + " " + v;
    return out;
}

// What a concept holds besides its figures and taxes, a line each under its own label: its
// customs pedimentos, its property account, the third party it is billed for, and its parts.
std::string detalleConcepto(pugi::xml_node k) {
    std::string out;
    for (pugi::xml_node a : children(k, "InformacionAduanera")) agrega(out, "Pedimento", value(a, {"NumeroPedimento"}));
    for (pugi::xml_node p : children(k, "CuentaPredial")) agrega(out, "Cuenta predial", value(p, {"Numero"}));
    // When none of the four attributes has a value, piezas returns "" and agrega then adds no
    // line, so the label is not printed alone.
    if (pugi::xml_node t = child(k, "ACuentaTerceros"))
        agrega(out, "A cuenta de terceros",
               piezas({{"RFC", value(t, {"RfcACuentaTerceros"})},
                       {"nombre", value(t, {"NombreACuentaTerceros"})},
                       {"régimen fiscal", value(t, {"RegimenFiscalACuentaTerceros"})},
                       {"domicilio fiscal (C.P.)", value(t, {"DomicilioFiscalACuentaTerceros"})}}));
    for (pugi::xml_node p : children(k, "Parte")) {
        std::string parte = piezas({{"clave prod./serv.", value(p, {"ClaveProdServ"})},
                                    {"no. identificación", value(p, {"NoIdentificacion"})},
                                    {"cantidad", value(p, {"Cantidad"})},
                                    {"unidad", value(p, {"Unidad"})},
                                    {"descripción", value(p, {"Descripcion"})},
                                    {"valor unitario", value(p, {"ValorUnitario"})},
                                    {"importe", value(p, {"Importe"})}});
        // A part may have several pedimentos, so they are appended after the fixed pieces and stay
        // on the part's own line, as in "Parte: cantidad 2, descripción Rin, pedimento 123".
        for (pugi::xml_node a : children(p, "InformacionAduanera"))
            parte += ", pedimento " + value(a, {"NumeroPedimento"});
        agrega(out, "Parte", parte);
    }
    return out;
}

// The totals of a Pagos 2.0 complement, each present one under its own label.
std::string totalesPagos(pugi::xml_node comprobante) {
    // The order here is the order of the printed lines, whatever the order of the attributes in
    // the XML.
    static constexpr std::pair<std::string_view, std::string_view> kTotales[] = {
        {"MontoTotalPagos", "Monto total de los pagos"},
        {"TotalRetencionesIVA", "Total de retenciones de IVA"},
        {"TotalRetencionesISR", "Total de retenciones de ISR"},
        {"TotalRetencionesIEPS", "Total de retenciones de IEPS"},
        {"TotalTrasladosBaseIVA16", "Base de traslados de IVA al 16%"},
        {"TotalTrasladosImpuestoIVA16", "Traslados de IVA al 16%"},
        {"TotalTrasladosBaseIVA8", "Base de traslados de IVA al 8%"},
        {"TotalTrasladosImpuestoIVA8", "Traslados de IVA al 8%"},
        {"TotalTrasladosBaseIVA0", "Base de traslados de IVA al 0%"},
        {"TotalTrasladosImpuestoIVA0", "Traslados de IVA al 0%"},
        {"TotalTrasladosBaseIVAExento", "Base de traslados exentos de IVA"},
    };
    std::string out;
    // Complements without Pagos or without Totales give a null node and are passed over; with none
    // left the TOTALES_PAGOS cell is empty.
    for (pugi::xml_node complemento : children(comprobante, "Complemento"))
        if (pugi::xml_node totales = child(child(complemento, "Pagos"), "Totales"))
            for (const auto& [atributo, etiqueta] : kTotales) agrega(out, etiqueta, value(totales, {atributo}));
    return out;
}

}  // namespace

// Only these three exact codes are translated. The unchanged return of anything else matters to
// lineasImpuestos, which compares the result with its input to decide whether to print the code in
// parentheses.
std::string NombreImpuesto(std::string_view impuesto) {
    if (impuesto == "001") return "ISR";
    if (impuesto == "002") return "IVA";
    if (impuesto == "003") return "IEPS";
    return std::string(impuesto);
}

// Nothing here tests for a null root: its lookups come back null or empty, so the header still
// gets its one row of empty cells and the loops over concepts, taxes, relations and payments add
// nothing.
ConjuntosPdf ConjuntosPdfDocumento(pugi::xml_node c) {
    report::DataSet comprobante;
    for (const Columna& col : kComprobante) comprobante.columns.emplace_back(col.nombre);
    for (std::string_view col : kImpuestosTotales) comprobante.columns.emplace_back(col);
    report::DataSet conceptos = vacio(kConceptos), impuestos = vacio(kImpuestos), relacionados = vacio(kRelacionados),
                    pagosSet = vacio(kPagos), doctos = vacio(kDoctosPagados);

    const pugi::xml_node emisor = child(c, "Emisor"), receptor = child(c, "Receptor"), tfd = timbre(c);
    // The header's TIPO_RELACION comes from the first CfdiRelacionados group only; dsRelacionados
    // below covers all the groups.
    const pugi::xml_node grupoRelacionados = child(c, "CfdiRelacionados"), global = child(c, "InformacionGlobal");
    std::vector<std::string> fila;
    for (const Columna& col : kComprobante) {
        // Relacionados is the final else, so an En value added without its own branch would
        // silently be read from the relations group.
        const pugi::xml_node en = col.en == En::Raiz       ? c
                                  : col.en == En::Emisor   ? emisor
                                  : col.en == En::Receptor ? receptor
                                  : col.en == En::Timbre   ? tfd
                                  : col.en == En::Global   ? global
                                                           : grupoRelacionados;
        std::string v = value(en, col.atributos);
        // 3.2 and 2.2 give the issuer's regimes as elements of their own.
        if (col.nombre == "EMISOR_REGIMEN" && v.empty())
            for (pugi::xml_node r : children(emisor, "RegimenFiscal"))
                v += (v.empty() ? "" : ", ") + value(r, {"Regimen"});
        fila.push_back(std::move(v));
    }
    // Only the root's direct children are searched, so the Impuestos inside each Concepto cannot
    // be taken for the document's own. The same node feeds the dsImpuestos rows further down.
    const pugi::xml_node totales = child(c, "Impuestos");
    fila.push_back(value(totales, {"TotalImpuestosTrasladados"}));
    fila.push_back(value(totales, {"TotalImpuestosRetenidos"}));
    fila.push_back(totalesPagos(c));
    comprobante.rows.push_back(std::move(fila));

    int numero = 0;
    // NUMERO is the concept's position counted from 1, not a value from the XML.
    for (pugi::xml_node k : children(child(c, "Conceptos"), "Concepto")) {
        conceptos.rows.push_back({std::to_string(++numero), value(k, {"ClaveProdServ"}), value(k, {"NoIdentificacion"}),
                                  value(k, {"Cantidad"}), value(k, {"ClaveUnidad"}), value(k, {"Unidad"}),
                                  value(k, {"Descripcion"}), value(k, {"ValorUnitario"}), value(k, {"Descuento"}),
                                  value(k, {"Importe"}), value(k, {"ObjetoImp"}),
                                  lineasImpuestos(child(k, "Impuestos"), {}), detalleConcepto(k)});
    }
    cadaImpuesto(totales, [&](std::vector<std::string> i) { impuestos.rows.push_back(std::move(i)); });
    // 4.0 allows one group per type of relation.
    for (pugi::xml_node grupo : children(c, "CfdiRelacionados"))
        for (pugi::xml_node r : children(grupo, "CfdiRelacionado"))
            relacionados.rows.push_back({value(grupo, {"TipoRelacion"}), value(r, {"UUID"})});
    // The counter is shared with the concepts and must restart so that payments are numbered from
    // 1 too.
    numero = 0;
    for (pugi::xml_node p : pagos(c)) {
        // Kept as text because the payment's row and the rows of its documents all carry it: a
        // second payment covering three documents gives three rows with PAGO "2".
        const std::string n = std::to_string(++numero);
        pagosSet.rows.push_back({n, value(p, {"FechaPago"}), value(p, {"FormaDePagoP"}), value(p, {"MonedaP"}),
                                 value(p, {"TipoCambioP"}), value(p, {"Monto"}), value(p, {"NumOperacion"}),
                                 lineasImpuestos(child(p, "ImpuestosP"), "P")});
        for (pugi::xml_node d : children(p, "DoctoRelacionado")) {
            // Pagos 1.0 states the paid invoice's method; 2.0 does not, and nothing is made up for it.
            std::string detalle;
            agrega(detalle, "Método de pago", value(d, {"MetodoDePagoDR"}));
            agrega(detalle, "Objeto de impuesto", value(d, {"ObjetoImpDR"}));
            const std::string impuestosDr = lineasImpuestos(child(d, "ImpuestosDR"), "DR");
            // Joined by hand and not through agrega, since these lines already carry their own
            // wording and take no label.
            if (!impuestosDr.empty()) detalle += (detalle.empty() ? "" : "\n") + impuestosDr;
            doctos.rows.push_back({n, value(d, {"IdDocumento"}), value(d, {"Serie"}), value(d, {"Folio"}),
                                   value(d, {"MonedaDR"}), value(d, {"TipoCambioDR", "EquivalenciaDR"}),
                                   value(d, {"MetodoDePagoDR"}), value(d, {"NumParcialidad"}),
                                   value(d, {"ImpSaldoAnt"}), value(d, {"ImpPagado"}), value(d, {"ImpSaldoInsoluto"}),
                                   value(d, {"ObjetoImpDR"}), detalle});
        }
    }
    // RenderizaPdf registers each set under the name given here, so a template refers to its data
    // by these exact names.
    return {{"dsComprobante", std::move(comprobante)}, {"dsConceptos", std::move(conceptos)},
            {"dsImpuestos", std::move(impuestos)},     {"dsRelacionados", std::move(relacionados)},
            {"dsPagos", std::move(pagosSet)},          {"dsDoctosPagados", std::move(doctos)}};
}

ConjuntosPdf ConjuntosPdfDocumento(std::string_view xml) {
    pugi::xml_document doc;
    // The encoding is fixed as UTF-8, so pugixml does not detect it from the text. A failed parse
    // can leave part of a tree in `doc`, which is why the null node is passed on and not the
    // document's root.
    if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8))
        return ConjuntosPdfDocumento(pugi::xml_node());
    // The tree dies with `doc` on return; the sets stay valid because value() copied each text out
    // of it.
    return ConjuntosPdfDocumento(doc.document_element());
}

}  // namespace cfdi
