/*
 * Reads one document in a fixed order: the kind of the id, the company, the client, the header
 * with its totals, then the article lines. The SQL of each kind is kept as data in two constants,
 * so the reading functions are the same for both and rely on the two sets of statements giving
 * equal column names. Three statements of the module are shared along the way. The first serves
 * the kind, the company, the client and the header in turn, so what one step reads must be taken
 * out before the next step starts.
 */
#include "data/document_detail.h"

namespace data {

namespace {

// The statements of one kind of document, sales ("VE") or point of sale ("PV"), line by line;
// the document id is their one parameter.
struct DocumentKind {
    // Must be the name of the placeholder in all three statements below, since openWithId binds
    // the id by this name.
    const char* idParam;
    std::vector<const char*> header;
    std::vector<const char*> totals;
    std::vector<const char*> lines;  // after the select line both kinds share
};

// The client is an inner join, so a document whose client row is missing has no header and counts
// as not found. The address, its places and the fiscal folio are left joins and come back as NULL
// instead. Should those joins repeat the header, only the first row is read.
const DocumentKind kSales{
    "DOCTO_VE_ID",
    {"SELECT A.FOLIO, A.FECHA, A.CLAVE_CLIENTE, A.IMPORTE_NETO, A.FLETES, A.OTROS_CARGOS, A.TOTAL_IMPUESTOS, "
     "A.TOTAL_RETENCIONES, ",
     "B.NOMBRE, C.CALLE, C.RFC_CURP, C.CODIGO_POSTAL, PAIS.NOMBRE AS NOM_PAIS, CIUDAD.NOMBRE AS NO_CIUDAD, "
     "D.FECHA_HORA_TIMBRADO, D.UUID, CIU.NOMBRE AS CIUDAD_NOM ",
     "FROM DOCTOS_VE A ", "INNER JOIN CLIENTES B ON (A.CLIENTE_ID = B.CLIENTE_ID) ",
     "LEFT JOIN DIRS_CLIENTES C ON (A.DIR_CONSIG_ID = C.DIR_CLI_ID) ",
     "LEFT JOIN PAISES PAIS ON (C.PAIS_ID = PAIS.PAIS_ID) ",
     "LEFT JOIN ESTADOS CIUDAD ON (C.ESTADO_ID = CIUDAD.ESTADO_ID) ",
     "LEFT JOIN CIUDADES CIU ON (C.CIUDAD_ID = CIU.CIUDAD_ID) ",
     "LEFT JOIN USOS_FOLIOS_FISCALES D ON (A.DOCTO_VE_ID = D.DOCTO_ID) ", "WHERE A.DOCTO_VE_ID = :DOCTO_VE_ID "},
    {"SELECT NUM_RENGLONES, SUBTOTAL, DSCTO_ARTS, DSCTO_ARTS_CLI, DSCTO_ARTS_VOL, DSCTO_ARTS_PROMO, ",
     "DSCTO_EXTRA_PCTJE, DSCTO_EXTRA_IMPORTE, IMPORTE_NETO, FLETES, OTROS_CARGOS, TOTAL_IMPUESTOS, "
     "TOTAL_RETENCIONES, TOTAL_A_PAGAR, PESO_TOTAL",
     "FROM CALC_TOTALES_DOCTO_VE(:DOCTO_VE_ID, 'S') "},
    {"FROM DOCTOS_VE_DET A ", "INNER JOIN ARTICULOS B ON (A.ARTICULO_ID = B.ARTICULO_ID) ",
     "WHERE A.DOCTO_VE_ID = :DOCTO_VE_ID "},
};

// The address comes through DIR_CLI_ID here, where a sales document uses DIR_CONSIG_ID. FECHA,
// FOLIO, SUBTOTAL, TOTAL_IMPUESTOS and TOTAL_A_PAGAR must keep the names they have in the sales
// statements, because readHeader asks for them without looking at the kind.
const DocumentKind kPointOfSale{
    "DOCTO_PV_ID",
    {"SELECT A.FOLIO, A.FECHA, A.CLAVE_CLIENTE, A.IMPORTE_NETO, A.TOTAL_IMPUESTOS, ",
     "B.NOMBRE, C.CALLE, C.RFC_CURP, C.CODIGO_POSTAL, PAIS.NOMBRE AS NOM_PAIS, CIUDAD.NOMBRE AS NO_CIUDAD, ",
     "D.FECHA_HORA_TIMBRADO, D.UUID, CIU.NOMBRE AS CIUDAD_NOM ", "FROM DOCTOS_PV A ",
     "INNER JOIN CLIENTES B ON (A.CLIENTE_ID = B.CLIENTE_ID) ",
     "LEFT JOIN DIRS_CLIENTES C ON (A.DIR_CLI_ID = C.DIR_CLI_ID) ",
     "LEFT JOIN PAISES PAIS ON (C.PAIS_ID = PAIS.PAIS_ID) ",
     "LEFT JOIN ESTADOS CIUDAD ON (C.ESTADO_ID = CIUDAD.ESTADO_ID) ",
     "LEFT JOIN CIUDADES CIU ON (C.CIUDAD_ID = CIU.CIUDAD_ID) ",
     "LEFT JOIN USOS_FOLIOS_FISCALES D ON (A.DOCTO_PV_ID = D.DOCTO_ID) ", "WHERE A.DOCTO_PV_ID = :DOCTO_PV_ID "},
    {"SELECT NUM_RENGLONES, NUM_ARTICULOS, SUBTOTAL, DSCTO_ARTS, DSCTO_EXTRA_PCTJE, ",
     "DSCTO_EXTRA_IMPORTE, IMPORTE_NETO, TOTAL_IMPUESTOS, TOTAL_A_PAGAR, TOTAL_FPGC ",
     "FROM CALC_TOTALES_DOCTO_PV(:DOCTO_PV_ID, 'S', 'S', 0) "},
    {"FROM DOCTOS_PV_DET A ", "INNER JOIN ARTICULOS B ON (A.ARTICULO_ID = B.ARTICULO_ID) ",
     "WHERE A.DOCTO_PV_ID = :DOCTO_PV_ID "},
};

// Leaves the statement open on its first row, if there is one; whatever it held before is dropped.
// The pieces are added as they stand, so each list has to form a whole statement in its own order.
void openWithId(db::Statement& q, const DocumentKind& kind, const std::vector<const char*>& lines, int doctoId) {
    q.clear();
    for (const char* line : lines) q.add(line);
    q.setInt(kind.idParam, doctoId);
    q.open();
}

// The document's header and totals, the line its first statement opens on; none when the
// header has no row.
bool readHeader(TfrmDataModule& dm, const DocumentKind& kind, int doctoId, DocumentDetail& detail) {
    auto& q = dm.IBQuery();
    openWithId(q, kind, kind.header, doctoId);
    // A second statement, because the header's row is still being read while the totals are open.
    auto& totals = dm.IBQuery2();
    openWithId(totals, kind, kind.totals, doctoId);
    if (q.eof()) return false;
    detail.fecha = q.field("FECHA").asDateTime();
    detail.subtotal = totals.field("SUBTOTAL").asString();
    detail.impuestos = totals.field("TOTAL_IMPUESTOS").asString();
    detail.total = totals.field("TOTAL_A_PAGAR").asString();
    detail.folio = q.field("FOLIO").asString();
    return true;
}

std::vector<DocumentDetailLine> readLines(db::Statement& lines, const DocumentKind& kind, int doctoId) {
    std::vector<const char*> lineSql{
        "SELECT A.CLAVE_ARTICULO, A.UNIDADES, A.PRECIO_UNITARIO, "
        "A.PRECIO_TOTAL_NETO, A.PCTJE_COMIS, A.ROL, A.NOTAS, A.POSICION, B.NOMBRE, "
        "B.UNIDAD_VENTA "};
    // The kind adds FROM, the join and the condition, and must name the detail table A and the
    // article table B, the aliases used in the shared select. The inner join leaves out a line
    // whose article no longer exists.
    lineSql.insert(lineSql.end(), kind.lines.begin(), kind.lines.end());
    std::vector<DocumentDetailLine> read;
    for (openWithId(lines, kind, lineSql, doctoId); !lines.eof(); lines.next()) {
        DocumentDetailLine& l = read.emplace_back();
        l.unidades = lines.field("UNIDADES").asString();
        l.unidadVenta = lines.field("UNIDAD_VENTA").asString();
        l.claveArticulo = lines.field("CLAVE_ARTICULO").asString();
        l.nombre = lines.field("NOMBRE").asString();
        l.precioUnitario = lines.field("PRECIO_UNITARIO").asDecimal();
        l.precioTotalNeto = lines.field("PRECIO_TOTAL_NETO").asDecimal();
    }
    return read;
}

}  // namespace

std::optional<DocumentDetail> readDocumentDetail(TfrmDataModule& dm, int doctoId, int clienteId) {
    auto& q = dm.IBQuery();
    q.clear();
    q.add("SELECT FOLIO FROM DOCTOS_VE WHERE DOCTO_VE_ID = :DOCTO_VE_ID ");
    q.setInt("DOCTO_VE_ID", doctoId);
    q.open();
    // The folio decides, not the row alone: an id found in both tables is read as a sales document
    // unless its folio there is empty. The reference is to a constant, so it stays valid when the
    // statement is reused below.
    const DocumentKind& kind = (!q.eof() && !q.field("FOLIO").asString().empty()) ? kSales : kPointOfSale;

    DocumentDetail detail;
    detail.company = readCompany(q);
    detail.client =
        readClient(q,
                   "SELECT B.NOMBRE, C.CALLE, C.RFC_CURP, C.CODIGO_POSTAL, PAIS.NOMBRE AS NOM_PAIS, CIUDAD.NOMBRE AS "
                   "NO_CIUDAD, CIU.NOMBRE AS CIUDAD_NOM, C.VIA_EMBARQUE_ID ",
                   clienteId);
    // Stops before the lines are read. A document that has a header but no lines is still
    // returned, with an empty list.
    if (!readHeader(dm, kind, doctoId, detail)) return std::nullopt;
    detail.lines = readLines(dm.IBQuery3(), kind, doctoId);
    return detail;
}

}  // namespace data
