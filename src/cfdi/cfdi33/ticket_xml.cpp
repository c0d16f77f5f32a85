// GeneraXML33 and its entry point GeneraCFD: the sealed CFDI 3.3 of a point-of-sale ticket,
// built element by element in XMLDoc (every element takes the root's prefix), with the
// ticket's tax rows each listed as they stand, the last read first.
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "cfdi/cfdi33/document_parts.h"
#include "cfdi/cfdi33/factura_e_form_v33.h"
#include "cfdi/common/amounts.h"
#include "cfdi/common/text_rules.h"
#include "erp/logs.h"

namespace cfdi33 {
namespace {

using text::Decimal;
using namespace partes;

// Declares the cfdi prefix on the root, which the elements added later take over.
constexpr std::string_view kTicketTemplate = "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\"/>";
// For a line that has its additional data row but a blank key in it; a missing row gets the
// message of sinClaveSat.
constexpr std::string_view kSinClaveSat = "El y/o artículo(s), no tienen clave SAT registrada en Microsip.";

// The ticket's header and totals, filled by leeTicket from two separate queries.
struct Ticket {
    std::string serie, folio, usoCfdi, consignatario, rfc, cliente, claveMoneda;
    std::int64_t monedaId = 0;
    text::DateTime fecha, creacion;
    Decimal subtotal, total, impuestos, descuento;
};

// Reads the header, then asks a stored procedure for the totals. A header that is not found leaves
// its fields at their defaults and raises nothing here.
Ticket leeTicket(cfdi::EngineQuery& q, int doctoPvId) {
    Ticket t;
    q.clear();
    q.add("SELECT FF.SERIE, UFF.FOLIO, VE.FECHA, VE.FECHA_HORA_CREACION, VE.USO_CFDI, DC.NOMBRE_CONSIG, ");
    // Spaces and hyphens are removed in the query, so "ABC-010101-AB1" arrives as "ABC010101AB1".
    q.add(
        "REPLACE(REPLACE(DC.RFC_CURP, ' ', ''), '-', '') AS RFC_CURP, CLI.NOMBRE AS NOMBRE_CLIENTE, VE.MONEDA_ID, "
        "G.CLAVE ");
    q.add("FROM DOCTOS_PV VE ");
    q.add("LEFT JOIN DIRS_CLIENTES DC ON ( DC.DIR_CLI_ID = VE.DIR_CLI_ID ) ");
    // The condition on SISTEMA belongs in the join: in the WHERE it would drop a ticket that has
    // no folio row yet, instead of giving it an empty series and folio.
    q.add("LEFT JOIN USOS_FOLIOS_FISCALES UFF ON ( VE.DOCTO_PV_ID = UFF.DOCTO_ID AND UFF.SISTEMA = 'PV' ) ");
    q.add("LEFT JOIN FOLIOS_FISCALES FF ON ( FF.FOLIOS_FISCALES_ID = UFF.FOLIOS_FISCALES_ID ) ");
    q.add("LEFT JOIN CLIENTES CLI ON ( CLI.CLIENTE_ID = VE.CLIENTE_ID ) ");
    q.add("INNER JOIN MONEDAS F ON ( F.MONEDA_ID = VE.MONEDA_ID ) ");
    q.add("LEFT JOIN CLAVES_CAT_SEC G ON ( G.ELEM_ID = F.MONEDA_ID AND G.NOMBRE_TABLA = 'MONEDAS' ) ");
    q.add("WHERE VE.DOCTO_PV_ID = :DOCTO_PV_ID ");
    q.setInt("DOCTO_PV_ID", doctoPvId);
    q.open();
    if (!q.eof()) {
        t.serie = q.text("SERIE");
        t.folio = q.text("FOLIO");
        t.fecha = q.field("FECHA").asDateTime();
        t.creacion = q.field("FECHA_HORA_CREACION").asDateTime();
        t.usoCfdi = q.text("USO_CFDI");
        t.consignatario = q.text("NOMBRE_CONSIG");
        t.rfc = q.text("RFC_CURP");
        t.cliente = q.text("NOMBRE_CLIENTE");
        t.monedaId = q.integer("MONEDA_ID");
        t.claveMoneda = q.text("CLAVE");
    }
    q.close();

    q.clear();
    // The two kinds of discount come added into one figure, which is the one the document shows.
    q.add("SELECT SUBTOTAL, TOTAL_A_PAGAR, TOTAL_IMPUESTOS, DSCTO_EXTRA_IMPORTE + DSCTO_ARTS AS DSCTO ");
    q.add("FROM CALC_TOTALES_DOCTO_PV(:DOCTO_PV_ID, 'S', 'N', 0)");
    q.setInt("DOCTO_PV_ID", doctoPvId);
    q.open();
    t.subtotal = q.field("SUBTOTAL").asDecimal();
    t.total = q.field("TOTAL_A_PAGAR").asDecimal();
    t.impuestos = q.field("TOTAL_IMPUESTOS").asDecimal();
    t.descuento = q.field("DSCTO").asDecimal();
    q.close();
    return t;
}

// The tax authority's keys of the ticket's forms of payment joined by ",", "99" without any.
std::string formaPagoTicket(cfdi::EngineQuery& q1, int DoctoPvId) {
    std::vector<std::string> formas;
    q1.clear();
    q1.add("SELECT B.NOMBRE, B.CLAVE_FISCAL");
    q1.add("FROM FORMAS_COBRO_DOCTOS A");
    q1.add("INNER JOIN FORMAS_COBRO B ON ( A.FORMA_COBRO_ID = B.FORMA_COBRO_ID )");
    q1.add("WHERE A.DOCTO_ID = :DOCTO_ID");
    q1.add("ORDER BY A.FORMA_COBRO_DOC_ID");
    q1.setInt("DOCTO_ID", DoctoPvId);
    for (q1.open(); !q1.eof(); q1.next()) formas.push_back(q1.text("CLAVE_FISCAL"));
    q1.close();
    // The default stands until the first payment replaces it; later ones are appended. Keys "01"
    // and "04" give "01,04", and no payments give "99".
    std::string formaPago = "99";
    for (std::size_t i = 0; i < formas.size(); ++i) formaPago = i == 0 ? formas[i] : formaPago + "," + formas[i];
    return formaPago;
}

// A concept's transferred taxes, under an Impuestos element made for the first of them.
void escribeTrasladosTicket(const xml::Node& concepto, const std::vector<ImpuestoRenglon>& taxes) {
    // Stays null until a tax with a name appears, so a concept without any gets no empty Impuestos
    // element.
    xml::Node traslados;
    // Worked out over the whole list before the loop, because the IVA row needs the other taxes in
    // its base wherever it stands.
    const Decimal otros = otrosTrasladados(taxes);
    for (const ImpuestoRenglon& x : taxes) {
        if (x.nombre.empty()) continue;
        if (traslados.IsNull()) traslados = concepto.AddChild("Impuestos").AddChild("Traslados");
        const bool iva = x.nombre == "IVA";
        // Position 0 puts each row before the earlier ones, so taxes read as A, B are written as
        // B, A.
        escribeImpuesto(traslados.AddChild("Traslado", 0),
                        {importe(iva ? cfdi::add(otros, x.ventaNeta) : x.ventaNeta), iva ? "002" : "003", "Tasa",
                         tasa(x.pctje), importe4(x.importe)});
    }
}

// The ticket's tax rows as they stand, the last read first.
void escribeImpuestosTicket(const xml::Node& root, cfdi::EngineQuery& q1, int DoctoPvId, const Ticket& t) {
    // Position 3 follows Emisor 0, Receptor 1 and Conceptos 2; the CFDI schema fixes this order of
    // elements.
    const xml::Node impuestos = root.AddChild("Impuestos", 3);
    impuestos.SetAttribute("TotalImpuestosTrasladados", importe(t.impuestos));
    const xml::Node traslados = impuestos.AddChild("Traslados");
    // A ticket without tax gets the single zero row and its tax rows are not read.
    if (cfdi::compare(t.impuestos, {}) == 0) {
        escribeImpuesto(traslados.AddChild("Traslado"), kTrasladoCero);
        return;
    }
    q1.clear();
    // The rate comes from the tax's catalogue row, while the amount comes from the ticket's own
    // row.
    q1.add("SELECT B.NOMBRE IMPUESTO,B.PCTJE_IMPUESTO,C.NOMBRE TIPO_IMPTO,A.IMPORTE_IMPUESTO ");
    q1.add("FROM IMPUESTOS_DOCTOS_PV A ");
    q1.add("INNER JOIN IMPUESTOS B ON ( A.IMPUESTO_ID = B.IMPUESTO_ID ) ");
    q1.add("INNER JOIN TIPOS_IMPUESTOS C ON ( C.TIPO_IMPTO_ID = B.TIPO_IMPTO_ID ) ");
    q1.add("WHERE A.DOCTO_PV_ID = :DOCTO_PV_ID AND C.TIPO = :TIPO ");
    // A fixed reading order also fixes the written one, which is its reverse.
    q1.add("ORDER BY A.IMPUESTO_DOCTO_PV_ID");
    q1.setInt("DOCTO_PV_ID", DoctoPvId).setText("TIPO", "I");
    // Nothing is summed here: two rows of the same tax and rate give two Traslado elements, unlike
    // the sales document, which groups them.
    for (q1.open(); !q1.eof(); q1.next())
        escribeImpuesto(
            traslados.AddChild("Traslado", 0),
            {std::nullopt, q1.text("TIPO_IMPTO") == "IVA" ? "002" : "003", "Tasa",
             tasa(q1.field("PCTJE_IMPUESTO").asDecimal()), importe(q1.field("IMPORTE_IMPUESTO").asDecimal())});
    q1.close();
}

}  // namespace

// Builds, seals and stores the ticket in the member XMLDoc. It fails in two ways that a caller
// must both handle: a refused check returns empty text with the message in Error, while a failed
// insert or an unexpected root raises an exception.
std::string TFacturaEFormV33::GeneraXML33(int DoctoPvId, std::string_view TipoComp, std::string& Error) {
    auto& q1 = dsQuery1();
    // A check that refuses the ticket: the message, no document, nothing stored.
    auto rechaza = [&](std::string mensaje) {
        // XMLDoc belongs to the engine and may be half built when a line is refused, so the reset
        // keeps that fragment from being taken for a finished document.
        Error = std::move(mensaje);
        XMLDoc.LoadFromXML("");
        return std::string();
    };

    const Empresa empresa = leeEmpresa(q1);
    const Ticket t = leeTicket(q1, DoctoPvId);
    // Held in memory so that q1 is free for the tax query of each line in the loop.
    const std::vector<Renglon> lines = leeRenglones(q1, kPuntoVenta, DoctoPvId, true);

    const std::string formaPago = formaPagoTicket(q1, DoctoPvId);

    std::string codigoPostal = codigoPostalLugar(q1, kPuntoVenta, DoctoPvId);
    // The register's postal code stands in when the ticket's place of issue has none.
    if (codigoPostal.empty()) codigoPostal = codigoPostalRegistro(q1);

    XMLDoc.SetXML(kTicketTemplate);
    XMLDoc.Activate();
    const xml::Node root = XMLDoc.DocumentElement();
    // Confirms that the template loaded with the expected root before anything is written to it.
    if (root.IsNull() || root.GetNodeName() != "cfdi:Comprobante") throw std::runtime_error("Interface not supported");

    escribeInicio(root, t.serie, t.folio, fechaComprobante(t.fecha, t.creacion));
    root.SetAttribute("FormaPago", formaPago);
    escribeCertificado(root, datosTimbrado);
    root.SetAttribute("SubTotal", importe(t.subtotal));
    // Every discount the total takes off, also one under a peso.
    if (positive(t.descuento)) root.SetAttribute("Descuento", importe(t.descuento));
    // Currency id 1 is written as MXN without looking at its key; another currency uses its key,
    // and without one the attribute is left out.
    if (t.monedaId == 1) root.SetAttribute("Moneda", "MXN");
    else if (!t.claveMoneda.empty()) root.SetAttribute("Moneda", t.claveMoneda);
    root.SetAttribute("Total", importe(t.total));
    if (TipoComp == "F") root.SetAttribute("TipoDeComprobante", "I");
    else if (TipoComp == "D") root.SetAttribute("TipoDeComprobante", "E");
    // A ticket is always declared as paid in a single exhibition, whatever its forms of payment.
    root.SetAttribute("MetodoPago", "PUE");
    root.SetAttribute("LugarExpedicion", codigoPostal);
    declaraEsquema(root);

    escribeEmisor(root.AddChild("Emisor", 0), ValidaCadena(empresa.rfc), empresa.nombre, empresa.regimen);
    // The consignee's and the client's names both go to nombreReceptor, and a ticket without a use
    // of its own is declared as "G01".
    escribeReceptor(root.AddChild("Receptor", 1), ValidaCadena(t.rfc), nombreReceptor(t.consignatario, t.cliente),
                    t.usoCfdi.empty() ? std::string("G01") : t.usoCfdi);

    const xml::Node conceptos = root.AddChild("Conceptos", 2);
    int cuenta = 0;
    for (const Renglon& l : lines) {
        // The element is added before the checks; that does no harm because a refusal discards the
        // whole document. The counter keeps the concepts in the order of the lines.
        const xml::Node concepto = conceptos.AddChild("Concepto", cuenta++);
        // The totals count every line: one that cannot be written refuses the ticket.
        if (!l.conDatosAdicionales) return rechaza(sinClaveSat(l));
        if (!l.conUnidad) return rechaza(sinUnidadSat(l));
        if (l.claveSat.empty()) return rechaza(std::string(kSinClaveSat));
        // Unit prices go through importe here, not importe4 as in the sales document. A line
        // discount that is not positive leaves the attribute out.
        escribeConcepto(concepto,
                        {.claveProdServ = l.claveSat,
                         .noIdentificacion = l.clave.empty() ? std::nullopt : std::optional(l.clave),
                         .cantidad = cantidad(l.unidades),
                         .claveUnidad = l.medidaSat,
                         .unidad = l.unidad,
                         .descripcion = l.articulo,
                         .valorUnitario = importe(l.precio),
                         .importe = importe(cfdi::multiply(l.precio, l.unidades, 2)),
                         .descuento = positive(l.dsctoArt) ? std::optional(importe(l.dsctoArt)) : std::nullopt});

        // Reuses q1, one query per line, after the concept's own attributes are written.
        escribeTrasladosTicket(concepto, trasladados(leeImpuestosRenglon(q1, kPuntoVenta, l.id)));
    }
    escribeImpuestosTicket(root, q1, DoctoPvId, t);

    cfdv33::IXMLComprobante33 ticket = cfdv33::GetComprobante33(XMLDoc);
    // Done once all the content is in place, because the seal signs it; a later change to signed
    // content would make it invalid.
    ticket.SetAttribute("Sello", sella(*this, XMLDoc));
    // Read back from the document, so gSello and the attribute agree, and an empty seal stops the
    // ticket before it is stored.
    gSello = ticket.GetAttribute("Sello").value_or("");
    if (gSello.empty()) return rechaza("No fue posible calcular el Sello Digital");

    XMLDoc.Activate();
    Error.clear();
    InsertFacturaElectronica(DoctoPvId, XMLDoc, "PV", Error);
    // The insert's return value is not used: the message decides, which is why Error is cleared
    // just before the call.
    if (!Error.empty()) throw std::runtime_error(Error);

    // Set after the insert, so CFDAux is replaced by this ticket once it has been stored and keeps
    // its earlier value on failure.
    CFDAux = ticket;
    XMLDoc.Activate();
    Error.clear();
    return XMLDoc.GetXML();
}

// Runs GeneraXML33 for an invoice and reduces its outcome to true or false, with the reason in the
// error log. The XML itself is not returned: it stays in XMLDoc and in the stored record.
bool TFacturaEFormV33::GeneraCFD(int IdDocto) {
    bool result = false;
    // Nobody waits at the service for a notice: it goes to the error log.
    auto anota = [](const std::string& mensaje) { erp::writeErrorLog("Err-GeneraCFD", mensaje); };
    auto error = [&](const std::string& mensaje) {
        anota("Se encontró un error.\r\n" + mensaje);
        result = false;
    };

    std::string errorText;
    // Checked first, so a missing key file is reported with its remedy and no query or document is
    // started.
    if (!std::filesystem::exists(programFolder() + "/pkey.key.pem")) {
        error("Falta el archivo pkey.key.pem\r\nVuelva a cargar su certificado: " + errorText);
        return result;
    }
    try {
        GeneraXML33(IdDocto, "F", errorText);
        // A refused check raises nothing, so the message is what tells success from failure.
        result = errorText.empty();
        if (!result) anota(errorText);
    } catch (const std::exception& e) {
        // The other way of failing: exceptions from the reads, the sealing or the insert are
        // logged and end as false.
        anota(e.what());
        result = false;
    }
    return result;
}

}  // namespace cfdi33
