/*
 * Reads a client's documents in two independent ways: one statement over a stored procedure for
 * his invoices, and a period listing that enriches each row from the ERP's own tables. The listing
 * walks its rows on IBQuery while IBQuery1 runs the follow-up statements of the current row, one
 * after another. Those find the document first, because whether it is a sales or a point-of-sale
 * one decides how an invoice's receivables charge is reached, and the charge in turn gives the due
 * date and balance.
 */
#include "data/client_documents.h"

#include "platform/text/format.h"

namespace data {

namespace {

// The ERP document behind a listed one: the sales document of that id, else the
// point-of-sale document.
struct ErpDocument {
    bool pointOfSale = false;
    std::string estatus;
    std::string descripcion;
    text::DateTime creacion;  // the zero date when neither exists
};

// Clears and reuses `q`, so the caller must not pass a statement whose rows it is still reading.
// An id present in both tables gives the sales document, since the second table is asked only when
// the first has none.
ErpDocument lookUpDocument(db::Statement& q, int doctoId) {
    ErpDocument d;
    q.clear();
    q.add("SELECT DOCTO_VE_ID, ESTATUS, DESCRIPCION, FECHA_HORA_CREACION ");
    q.add("FROM DOCTOS_VE ");
    q.add("WHERE DOCTO_VE_ID = :DOCTO_ID ");
    q.setInt("DOCTO_ID", doctoId);
    q.open();
    bool found = !q.eof() && q.field("DOCTO_VE_ID").asInt64() != 0;
    if (!found) {
        q.clear();
        q.add("SELECT DOCTO_PV_ID, ESTATUS, DESCRIPCION, FECHA_HORA_CREACION ");
        q.add("FROM DOCTOS_PV ");
        q.add("WHERE DOCTO_PV_ID = :DOCTO_ID ");
        q.setInt("DOCTO_ID", doctoId);
        q.open();
        found = !q.eof();
        d.pointOfSale = found && q.field("DOCTO_PV_ID").asInt64() > 0;
    }
    // Whichever SELECT ran last is the one open here; both name these three columns alike, so one
    // block serves the two.
    if (found) {
        d.estatus = q.field("ESTATUS").asString();
        d.descripcion = q.field("DESCRIPCION").asString();
        d.creacion = q.field("FECHA_HORA_CREACION").asDateTime();
    }
    q.close();
    return d;
}

// The receivables charge an invoice made: a sales invoice's own, a point-of-sale invoice's
// through the ticket it was made from. 0 when there is none.
std::int64_t chargeOf(db::Statement& q, int doctoId, bool pointOfSale) {
    // A sales invoice is itself the source of its charge. For a point-of-sale invoice 900 made
    // from ticket 500, the link row turns 900 into 500, and the charge is then searched by 500.
    std::int64_t source = doctoId;
    if (pointOfSale) {
        q.clear();
        q.add("SELECT DOCTO_PV_FTE_ID ");
        q.add("FROM DOCTOS_PV_LIGAS ");
        q.add("WHERE DOCTO_PV_DEST_ID = :DOCTO_PV_DEST_ID ");
        q.setInt("DOCTO_PV_DEST_ID", doctoId);
        q.open();
        source = q.eof() ? 0 : q.field("DOCTO_PV_FTE_ID").asInt64();
    }
    q.clear();
    q.add("SELECT FIRST 1 DOCTO_DEST_ID ");
    q.add("FROM DOCTOS_ENTRE_SIS ");
    q.add("WHERE DOCTO_FTE_ID = :DOCTO_FTE_ID ");
    q.add("AND TIPO_DOCTO = 'C' ");
    q.setInt("DOCTO_FTE_ID", source);
    q.open();
    std::int64_t charge = q.eof() ? 0 : q.field("DOCTO_DEST_ID").asInt64();
    q.close();
    return charge;
}

// A charge's first due date still owed today and that balance.
DueBalance dueAndBalance(db::Statement& q, std::int64_t charge) {
    q.clear();
    q.add("SELECT FECHA_VENCIMIENTO, SALDO ");
    q.add("FROM VENCIMIENTOS_CARGO_CC (:DOCTO_CC_ID, :FECHA, 0, 'S') ");
    q.setInt("DOCTO_CC_ID", charge);
    q.setDateTime("FECHA", text::now());
    q.open();
    // Stays at its defaults when the procedure gives no row, so the caller gets a zero balance,
    // which differs from having no charge at all.
    DueBalance due;
    if (!q.eof()) {
        due.vence = q.field("FECHA_VENCIMIENTO").asDateTime();
        due.saldo = q.field("SALDO").asDecimal();
    }
    q.close();
    return due;
}

// Each condition starts with AND and ends with a space because it is spliced between an existing
// WHERE and the ORDER BY.
const char* kindCondition(ListedKind kind) {
    switch (kind) {
        case ListedKind::kInvoices: return "AND (TIPO_DOCTO = 'F' OR TIPO_DOCTO = 'R') ";
        case ListedKind::kOrders: return "AND TIPO_DOCTO = 'P' ";
        case ListedKind::kQuotations: return "AND TIPO_DOCTO = 'C' ";
    }
    return "";
}

// The listed row with what the ERP says of its document (statements on `erp`).
ListedDocument listedDocument(const db::Statement& row, db::Statement& erp, ListedKind kind) {
    ListedDocument l;
    l.doctoId = row.field("DOCTO_ID").asInt();
    const ErpDocument d = lookUpDocument(erp, l.doctoId);
    l.creacion = d.creacion;
    // Only a cancellation in the ERP overrides the listing: "C" there gives "C" whatever the row
    // holds, while any other status, or no document found, keeps the row's own.
    l.estatus = d.estatus == "C" ? d.estatus : row.field("ESTATUS").asString();
    l.tipo = row.field("TIPO_DOCTO").asString();
    l.folio = row.field("FOLIO").asString();
    l.importe = row.field("IMPORTE_COBRO").asDecimal();
    l.cfdiCertificado = row.field("CFDI_CERTIFICADO").asString();
    l.descripcion = d.descripcion;
    // Remissions are listed under this kind too; one without a charge leaves `due` unset.
    if (kind == ListedKind::kInvoices) {
        const std::int64_t charge = chargeOf(erp, l.doctoId, d.pointOfSale);
        if (charge > 0) l.due = dueAndBalance(erp, charge);
    }
    return l;
}

}  // namespace

// Takes over the module's IBQuery, ending whatever statement it held.
std::vector<ClientInvoice> readClientInvoices(TfrmDataModule& dm, int clienteId) {
    auto& q = dm.IBQuery();
    q.clear();
    q.add("SELECT A.DOCTO_ID,A.ESTATUS,A.FOLIO,A.FECHA,A.IMPORTE_NETO, ");
    q.add("A.IMPORTE_DONATIVO,A.TOTAL_IMPUESTOS,A.TOTAL_DSCTO_PPAG, ");
    q.add("A.NOMBRE_CLIENTE,A.ALMACEN_ID ");
    q.add("FROM ZQFACTURAS_GET_NOTASCRED_CLI( :CLIENTE_ID , :SOLO_LIQUIDADAS ) A ");
    q.add("ORDER BY A.FECHA DESC,A.FOLIO DESC ");
    q.setInt("CLIENTE_ID", clienteId);
    q.setText("SOLO_LIQUIDADAS", "");
    std::vector<ClientInvoice> invoices;
    for (q.open(); !q.eof(); q.next()) {
        ClientInvoice& f = invoices.emplace_back();
        f.doctoId = q.field("DOCTO_ID").asInt();
        f.nombreCliente = q.field("NOMBRE_CLIENTE").asString();
        f.folio = q.field("FOLIO").asString();
        f.fecha = q.field("FECHA").asDateTime();
    }
    return invoices;
}

// The match is exact: "f", "" and even "R", though remissions are listed with the invoices, give
// none.
std::optional<ListedKind> listedKind(std::string_view tipoDocto) {
    if (tipoDocto == "F") return ListedKind::kInvoices;
    if (tipoDocto == "P") return ListedKind::kOrders;
    if (tipoDocto == "C") return ListedKind::kQuotations;
    return std::nullopt;
}

std::vector<ListedDocument> readListedDocuments(TfrmDataModule& dm, const ListedDocumentsQuery& query) {
    auto& rows = dm.IBQuery();
    rows.clear();
    rows.add("SELECT DOCTO_ID, FOLIO, FECHA, ESTATUS, CFDI_CERTIFICADO, TIPO_DOCTO, IMPORTE_COBRO ");
    rows.add("FROM ZQVXQWEB_DOCUMENTOS (:CLIENTE_ID, :FECHA_INI, :FECHA_FIN, :FOLIO) ");
    // As text of its own length: a filter longer than the one-letter status matches nothing
    // instead of failing on the status's length.
    rows.add("WHERE ESTATUS LIKE CAST(:ESTATUS AS VARCHAR(200)) ");
    rows.add(kindCondition(query.kind));
    rows.add("ORDER BY FECHA DESC ");
    rows.setInt("CLIENTE_ID", query.clienteId);
    rows.setDate("FECHA_INI", query.inicio);
    rows.setDate("FECHA_FIN", query.fin);
    rows.setText("ESTATUS", query.estatus);
    rows.setText("FOLIO", query.folio);
    std::vector<ListedDocument> documents;
    // The lookups need a statement other than `rows`, as clearing it would end this loop's cursor.
    // An order or quotation costs one or two lookups, an invoice two to five.
    for (rows.open(); !rows.eof(); rows.next()) documents.push_back(listedDocument(rows, dm.IBQuery1(), query.kind));
    return documents;
}

}  // namespace data
