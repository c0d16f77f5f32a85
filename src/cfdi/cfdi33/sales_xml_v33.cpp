// GeneraXmlVE33: the sealed CFDI 3.3 of any sales document, beside the invoice writer. It
// takes the place of issue (or the warehouse of the document it was made from), the largest
// payment's form, whole quantities without decimals, unit values with four decimals, every
// discount, and lists the lines' transferred taxes summed by tax and rate at the document level.
#include <stdexcept>
#include <vector>

#include "cfdi/cfdi33/document_parts.h"
#include "cfdi/cfdi33/factura_e_form_v33.h"
#include "cfdi/common/amounts.h"
#include "cfdi/common/text_rules.h"

namespace cfdi33 {

using text::Decimal;
using namespace partes;

namespace {

// The tax authority's key of the form of the document's largest payment, "99" without one.
std::string formaPagoMayor(cfdi::EngineQuery& q1, int DoctoVEId) {
    // The query object is shared by all the reads of the document, so each helper clears the old
    // text first and closes when done.
    q1.clear();
    q1.add(
        "SELECT FIRST 1 A.DOCTO_ID,A.NUM_CTA_PAGO,A.FORMA_COBRO_ID, B.CLAVE_FISCAL, B.NOMBRE FORMA_COBRO, "
        "A.IMPORTE");
    q1.add("FROM FORMAS_COBRO_DOCTOS A");
    q1.add("LEFT JOIN FORMAS_COBRO_CC B ON ( A.FORMA_COBRO_ID = B.FORMA_COBRO_CC_ID )");
    q1.add("WHERE A.DOCTO_ID = :DOCTO_ID");
    // With two payments of the same amount the lower FORMA_COBRO_DOC_ID wins, so the same document
    // gives the same key each time.
    q1.add("ORDER BY A.IMPORTE DESC, A.FORMA_COBRO_DOC_ID");
    q1.setInt("DOCTO_ID", DoctoVEId);
    q1.open();
    std::string formaPago = q1.text("CLAVE_FISCAL");
    q1.close();
    // Covers both a document without payments and a payment whose form has no key.
    if (formaPago.empty()) formaPago = "99";
    return formaPago;
}

// The document this one was made from (its first link), 0 when none.
std::int64_t documentoFuente(cfdi::EngineQuery& q2, int DoctoVEId) {
    q2.clear();
    q2.add("SELECT A.DOCTO_VE_FTE_ID ");
    q2.add("FROM DOCTOS_VE_LIGAS A ");
    q2.add("WHERE A.DOCTO_VE_DEST_ID = :DOCTO_VE_DEST ");
    // The lowest link id counts as the first, so a document made from several others follows one
    // of them consistently.
    q2.add("ORDER BY A.DOCTO_VE_LIGA_ID");
    q2.setInt("DOCTO_VE_DEST", DoctoVEId);
    q2.open();
    const std::int64_t fuente = q2.integer("DOCTO_VE_FTE_ID");
    q2.close();
    return fuente;
}

// The postal code of the warehouse of document `fuente`.
std::string codigoPostalAlmacen(cfdi::EngineQuery& q2, std::int64_t fuente) {
    q2.clear();
    q2.add("SELECT K.CODIGO_POSTAL AS ALM_CODIGO_POSTAL ");
    q2.add("FROM DOCTOS_VE A ");
    // The outer join keeps the document's row when it has no warehouse; the code then comes from a
    // null column.
    q2.add("LEFT JOIN ALMACENES K ON ( A.ALMACEN_ID = K.ALMACEN_ID ) ");
    q2.add("WHERE A.DOCTO_VE_ID = :DOCTO_VE_ID ");
    q2.setInt("DOCTO_VE_ID", fuente);
    q2.open();
    std::string codigoPostal = q2.text("ALM_CODIGO_POSTAL");
    q2.close();
    return codigoPostal;
}

// A line's concept with its transferred taxes.
void escribeConceptoVE33(cfdv33::IXMLConcepto& concepto, const Renglon& l, const std::vector<ImpuestoRenglon>& taxes) {
    // The amount is price by units at two decimals, before discount: 2.5 units at 10.50 give
    // 26.25. The discount goes apart as the sum of the line's own and its extra one, so 5 and 2.50
    // are written as 7.50. An empty article key or unit leaves its attribute out.
    escribeConcepto(concepto, {.claveProdServ = l.claveSat,
                               .noIdentificacion = l.clave.empty() ? std::nullopt : std::optional(l.clave),
                               .cantidad = cantidad(l.unidades),
                               .claveUnidad = l.medidaSat,
                               .unidad = l.unidad.empty() ? std::nullopt : std::optional(l.unidad),
                               .descripcion = l.articulo,
                               .valorUnitario = importe4(l.precio),
                               .importe = importe(cfdi::multiply(l.precio, l.unidades, 2)),
                               .descuento = importe(cfdi::add(l.dsctoArt, l.dsctoExtra))});
    // A first row without a name also means no taxes; the concept is then left without a tax
    // element, which is why this comes before Get_Impuestos.
    if (taxes.empty() || taxes.front().nombre.empty()) return;
    const Decimal otros = otrosTrasladados(taxes);
    for (const ImpuestoRenglon& x : taxes) {
        // IVA is charged on the net sale plus what otrosTrasladados returns, any other tax on the
        // net sale alone. With a net sale of 100 and 8 of other taxes, the IVA row has base 108
        // and the other row 100. Every name but "IVA" is written with key "003".
        const bool iva = x.nombre == "IVA";
        escribeImpuesto(concepto.Get_Impuestos().Get_TrasladosCon().Add(),
                        {importe(iva ? cfdi::add(otros, x.ventaNeta) : x.ventaNeta), iva ? "002" : "003", "Tasa",
                         tasa(x.pctje), positive(x.importe) ? importe4(x.importe) : "0.00"});
    }
}

// The document level: the lines' transferred taxes summed by tax and rate.
void escribeImpuestosVE33(cfdv33::IXMLComprobante33& c, cfdi::EngineQuery& q1, int DoctoVEId, const Totales& t) {
    auto impuestos = c.Get_Impuestos();
    impuestos.Set_TotalImpuestosTrasladados(importe(t.impuestos));
    auto traslados = impuestos.Get_Traslados();
    // Without tax the section still gets one row, the fixed zero one, and the query is skipped.
    if (cfdi::compare(t.impuestos, {}) == 0) {
        escribeImpuesto(traslados.Add(), kTrasladoCero);
        return;
    }
    q1.clear();
    // The column named BASE holds the summed tax, not a taxable base: it is written as the amount,
    // and the base is left out at this level. The cast follows the sum, so rounding happens once
    // per group and not per line. Two lines at 16 percent with taxes of 16.00 and 8.00 become one
    // row of 24.00.
    q1.add(
        "SELECT CAST(SUM(A.IMPORTE_IMPUESTO) AS NUMERIC(18,2)) AS BASE,  B.NOMBRE TIPO_IMPTO, "
        "A.PCTJE_IMPUESTO ");
    q1.add("FROM IMPUESTOS_DOCTOS_VE_DET A ");
    q1.add("INNER JOIN IMPUESTOS C ON (A.IMPUESTO_ID = C.IMPUESTO_ID) ");
    q1.add("INNER JOIN TIPOS_IMPUESTOS B ON ( C.TIPO_IMPTO_ID = B.TIPO_IMPTO_ID) ");
    q1.add("WHERE A.DOCTO_VE_ID = :DOCTO_VE_ID ");
    // Keeps the rows whose tax type is 'I'; rows of other types stay out of the transferred taxes.
    q1.add("AND B.TIPO = 'I' ");
    q1.add("GROUP BY B.NOMBRE, A.PCTJE_IMPUESTO ");
    q1.add("ORDER BY B.NOMBRE, A.PCTJE_IMPUESTO ");
    q1.setInt("DOCTO_VE_ID", DoctoVEId);
    for (q1.open(); !q1.eof(); q1.next())
        escribeImpuesto(traslados.Add(),
                        {std::nullopt, q1.text("TIPO_IMPTO") == "IVA" ? "002" : "003", "Tasa",
                         tasa(q1.field("PCTJE_IMPUESTO").asDecimal()), importe(q1.field("BASE").asDecimal())});
    q1.close();
}

}  // namespace

// Reads everything that does not depend on a line, builds the document in a local xml::Document,
// seals it and stores it. No standard exception leaves the method: failures come back as an empty
// text with the reason in Error. The certificate attributes are taken from datosTimbrado, which
// must be filled beforehand.
std::string TFacturaEFormV33::GeneraXmlVE33(int DoctoVEId, std::string_view TipoComp, std::string& Error) {
    try {
        auto& q1 = dsQuery1();
        auto& q2 = IBQuery2();

        const Empresa empresa = leeEmpresa(q1);
        const Encabezado h = leeEncabezado(q1, DoctoVEId);
        // The lines are read whole into memory, which frees q1 for the per-line queries of the
        // loop below.
        const std::vector<Renglon> lines = leeRenglones(q1, kVentas, DoctoVEId, true);
        const std::string formaPago = formaPagoMayor(q1, DoctoVEId);
        const Totales t = leeTotales(spCalcTotVe(), DoctoVEId);
        const std::int64_t fuente = documentoFuente(q2, DoctoVEId);
        std::string codigoPostal = codigoPostalLugar(q2, kVentas, DoctoVEId);
        // The document's own place of issue has priority; the source document's warehouse is asked
        // just when that is blank.
        if (codigoPostal.empty()) codigoPostal = codigoPostalAlmacen(q2, fuente);

        xml::Document doc;
        doc.SetXML(kPlantilla);
        doc.Activate();
        cfdv33::IXMLComprobante33 c = cfdv33::GetComprobante33(doc);

        escribeInicio(c, h.serie, std::to_string(h.folio), fechaComprobante(h.fecha, h.creacion));
        c.Set_FormaPago(formaPago);
        escribeCertificado(c, datosTimbrado);
        c.Set_SubTotal(importe(t.subtotal));
        c.Set_Descuento(importe(cfdi::add(t.descuentoArts, t.descuentoExtra)));
        c.Set_Moneda(moneda(h));
        c.Set_Total(importe(t.total));
        // "F" is written as income and "D" as expense; any other type leaves the attribute unset.
        if (TipoComp == "F") c.Set_TipoDeComprobante("I");
        else if (TipoComp == "D") c.Set_TipoDeComprobante("E");
        c.Set_MetodoPago(h.metodoPago);
        c.Set_LugarExpedicion(codigoPostal);
        // The document's own rate: the amounts are in its currency.
        c.Set_TipoCambio(tipoCambio(h.tipoCambio));
        declaraEsquema(c);

        escribeEmisor(c.Get_Emisor(), ValidaCadena(empresa.rfc), empresa.nombre, empresa.regimen);
        escribeReceptor(c.Get_Receptor(), ValidaCadena(h.rfc), nombreReceptor(h.clienteFac, h.cliente), h.usoCfdi);

        auto conceptos = c.Get_Conceptos();
        // Carried from line to line: each call of lineaInventario receives the result of the one
        // before, starting at 0, so the lines must be visited in their order.
        std::int64_t inventario = 0;
        for (const Renglon& l : lines) {
            // The totals count every line: one that cannot be written fails the document.
            if (!l.conDatosAdicionales) throw std::runtime_error(sinClaveSat(l));
            // Both checks run before the concept is added, and the exception ends in the catch
            // below, so nothing is stored for the document.
            if (!l.conUnidad) throw std::runtime_error(sinUnidadSat(l));
            auto concepto = conceptos.Add();
            escribeConceptoVE33(concepto, l, trasladados(leeImpuestosRenglon(q1, kVentas, l.id)));
            inventario = lineaInventario(q1, fuente, l.posicion, inventario, false);
            // A line can have several customs entries; each becomes its own element, with the
            // number formatted by NumPed.
            for (const std::string& a : pedimentos(q2, DoctoVEId, inventario))
                concepto.Get_InformacionAduanera().Add().Set_NumeroPedimento(NumPed(a));
        }
        escribeImpuestosVE33(c, q1, DoctoVEId, t);

        // The seal signs the content, so it has to be the last thing computed: changing a signed
        // attribute or adding a node after this would leave a seal that no longer matches.
        c.Set_Sello(sella(*this, doc));
        // The text is taken before the document is handed to the insert, so the caller receives it
        // just as it was sealed.
        const std::string xml = doc.GetXML();
        Error.clear();
        // A failed insert is turned into an exception so that it leaves by the same path as the
        // others, with an empty result instead of a document that was not stored.
        if (!InsertFacturaElectronica(DoctoVEId, doc, "VE", Error)) throw std::runtime_error(Error);
        return xml;
    } catch (const std::exception& e) {
        Error = e.what();
        return {};
    }
}

}  // namespace cfdi33
