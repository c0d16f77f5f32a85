/*
 * Gathers what a printout needs into one DocumentoImpreso. A remission goes straight to its
 * DOCTOS_VE row; a fiscal document is first looked up in USOS_FOLIOS_FISCALES, whose SISTEMA
 * decides between the sales and the point-of-sale tables. The queries written here share the
 * module's IBQuery, so each helper finishes with it before the next begins. When the result has
 * sinFactura set, noEsFactura turns it into the error to show.
 */
#include "data/printable_documents.h"

#include <stdexcept>

#include "cfdi/common/engine_query.h"
#include "cfdi/common/letra_moneda.h"
#include "platform/text/strings.h"

namespace data {
namespace {

// The total and its words, from the module's totals procedure.
void leeTotal(TfrmDataModule& dm, DocumentoImpreso& d, const char* sql, const char* parametro, int id) {
    auto& q = dm.IBQuery();
    q.close();
    q.clear();
    q.add(sql);
    q.setInt(parametro, id);
    q.open();
    d.totalPagar = q.eof() ? 0 : q.field("TOTAL_A_PAGAR").asDouble();
    q.close();
    d.totalLetra = TfrmDataModule::NumLet(util::Currency::fromDouble(d.totalPagar), 1, 1);
}

// The document's folio, invoicing mode and stored XML from the statement in `q` (all empty
// without a row); whether there was one.
bool leeFila(db::Statement& q, const db::Transaction& t, DocumentoImpreso& d) {
    q.open();
    std::string xml;
    const bool hay = !q.eof();
    if (hay) {
        d.folio = q.field("FOLIO").asString();
        d.tipoFact = q.field("MODALIDAD_FACTURACION").asString();
        xml = cfdi::XmlGuardado(q.field("XML"), t);
    }
    q.close();
    d.xml = xml;
    return hay;
}

// d.tipo must be set before the call, as it is bound as the document type. The LEFT JOIN keeps a
// document without a fiscal-folio use, so a remission is still found, with no XML.
bool leeVentas(TfrmDataModule& dm, DocumentoImpreso& d, int id) {
    leeTotal(dm, d, "SELECT TOTAL_A_PAGAR FROM CALC_TOTALES_DOCTO_VE (:DOCTO_VE_ID, 'S' ) ", "DOCTO_VE_ID", id);
    auto& q = dm.IBQuery();
    q.clear();
    q.add("SELECT A.DOCTO_VE_ID,B.XML,A.FOLIO,A.MODALIDAD_FACTURACION ");
    q.add("FROM DOCTOS_VE A ");
    q.add("LEFT JOIN USOS_FOLIOS_FISCALES B ON ( A.DOCTO_VE_ID = B.DOCTO_ID ) ");
    q.add("WHERE A.TIPO_DOCTO = :TIPO_DOCTO AND A.DOCTO_VE_ID = :DOCTO_VE_ID ");
    q.setText("TIPO_DOCTO", d.tipo);
    q.setInt("DOCTO_VE_ID", id);
    return leeFila(q, dm.trTrans(), d);
}

// Unlike leeVentas, the INNER JOIN here finds nothing for an invoice without a fiscal-folio use.
bool leePuntoDeVenta(TfrmDataModule& dm, DocumentoImpreso& d, int id) {
    leeTotal(dm, d, "SELECT TOTAL_A_PAGAR FROM CALC_TOTALES_DOCTO_PV(:DOCTO_PV_ID, 'S','N',0 ) ", "DOCTO_PV_ID", id);
    auto& q = dm.IBQuery();
    q.clear();
    q.add("SELECT A.DOCTO_PV_ID,B.XML,A.FOLIO,A.MODALIDAD_FACTURACION ");
    q.add("FROM DOCTOS_PV A ");
    q.add("INNER JOIN USOS_FOLIOS_FISCALES B ON ( A.DOCTO_PV_ID = B.DOCTO_ID ) ");
    q.add("WHERE A.TIPO_DOCTO = 'F' AND A.DOCTO_PV_ID = :DOCTO_PV_ID ");
    q.setInt("DOCTO_PV_ID", id);
    return leeFila(q, dm.trTrans(), d);
}

// The system and XML of the fiscal-folio use of DOCTO_ID `id`.
void leeUso(TfrmDataModule& dm, DocumentoImpreso& d, int id) {
    auto& q = dm.IBQuery();
    q.clear();
    q.add("SELECT A.SISTEMA,A.XML ");
    q.add("FROM USOS_FOLIOS_FISCALES A ");
    q.add("WHERE A.DOCTO_ID = :DOCTO_ID ");
    q.setInt("DOCTO_ID", id);
    q.open();
    if (!q.eof()) {
        d.modulo = q.field("SISTEMA").asString();
        d.xmlDelUso = cfdi::XmlGuardado(q.field("XML"), dm.trTrans());
    }
    q.close();
}

}  // namespace

DocumentoImpreso leeDocumentoImpreso(TfrmDataModule& dm, int id, bool remision) {
    DocumentoImpreso d;
    if (remision) {
        d.modulo = "VE";
        d.tipo = "R";
    } else {
        leeUso(dm, d, id);
        d.tipo = "F";
        // This also stops an id without any use, for which leeUso leaves modulo and xmlDelUso
        // empty.
        if (text::trim(d.xmlDelUso).empty()) throw std::runtime_error("No existe el XML del documento indicado.");
    }
    // leeVentas stands first because && would otherwise skip the read for a remission. A missing
    // remission leaves sinFactura false and its folio empty. A system other than "VE" or "PV" gets
    // neither total nor row.
    if (d.modulo == "VE") d.sinFactura = !leeVentas(dm, d, id) && !remision;
    else if (d.modulo == "PV") d.sinFactura = !leePuntoDeVenta(dm, d, id);
    return d;
}

std::string letraDelTotal(TfrmDataModule& dm, const DocumentoImpreso& d, int id) {
    return cfdi::letraEnMoneda(
        d.totalLetra, d.xml.empty() ? cfdi::monedaDocumento(dm.trTrans(), d.modulo, id) : cfdi::monedaImpresa(d.xml));
}

// Anything but "VE" is looked up as point of sale, so call it only for a document whose sinFactura
// is set. For id 51 of type C in DOCTOS_VE the text begins "El documento 51 de ventas no es una
// factura (tipo C)".
void noEsFactura(TfrmDataModule& dm, const DocumentoImpreso& d, int id) {
    const bool ventas = d.modulo == "VE";
    auto& q = dm.IBQuery();
    q.clear();
    q.add(ventas ? "SELECT TIPO_DOCTO FROM DOCTOS_VE WHERE DOCTO_VE_ID = :ID "
                 : "SELECT TIPO_DOCTO FROM DOCTOS_PV WHERE DOCTO_PV_ID = :ID ");
    q.setInt("ID", id);
    q.open();
    const bool existe = !q.eof();
    const std::string tipo = existe ? text::trim(q.field("TIPO_DOCTO").asString()) : std::string();
    // Closed before either throw, so the shared query is not left open.
    q.close();
    const std::string documento = "El documento " + std::to_string(id) + (ventas ? " de ventas" : " de punto de venta");
    if (!existe) throw std::runtime_error(documento + " no existe.");
    throw std::runtime_error(documento + " no es una factura (tipo " + tipo +
                             "): solo se imprimen facturas y remisiones.");
}

}  // namespace data
