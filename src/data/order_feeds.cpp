// The order and quotation feeds: the page's documents are read first, then what each writes
// besides its row (totals, lines, related documents) for the whole page in a few statements.
#include "data/order_feeds.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <vector>

#include "data/feed_values.h"
#include "data/json_text.h"
#include "data/json_values.h"
#include "data/page_keys.h"
#include "platform/db/block.h"
#include "platform/text/format.h"
#include "platform/text/strings.h"

namespace {

constexpr std::size_t kFolioLength = 9;

// The start of the order and quotation feeds: the window's start, or at the initial load (bHoras
// 0) the date "IO_PET" of Conexion.ini; 01/01/1999 without one, or when either cannot be had.
text::DateTime documentsStart(data::TfrmDataModule& dm, int bHoras) {
    const text::DateTime fallback{{1999, 1, 1}, {}};
    try {
        const auto window = data::feed::timeWindow(dm.IBQuery2(), bHoras, data::feed::InitialLoad::ExactlyZero);
        if (!window.initialLoad) return window.start;
        return text::parseDateTime(dm.gFechaPed).value_or(fallback);
    } catch (const std::exception&) {
        return fallback;
    }
}

std::string orderStatus(const std::string& code) {
    if (code == "P") return "Pendiente";
    if (code == "S") return "Surtido";
    if (code == "C") return "Cancelado";
    if (code == "E") return "Cerrado";
    return data::jsonText(code);
}

// Quotations have no fulfilled state of their own: "S" stays as it is.
std::string quotationStatus(const std::string& code) { return code == "S" ? code : orderStatus(code); }

std::string creationTime(const db::Field& field) {
    return field.isNull() ? std::string() : text::formatDateTime("yyyy-mm-dd hh:nn:ss", field.asDateTime());
}

// How the two order feeds differ in what they write of one order.
struct OrderRules {
    std::string_view idKey;        // "pedido_id" or "documento_id"
    std::string_view ownType;      // lines taken into documents of this type do not count as delivered
    std::string_view listedTypes;  // the related documents listed, by type
    bool oldOrdersWithoutNotes;    // orders created before 2024 write their notes empty
};

// What an order or quotation of the page writes from its own row.
struct DocumentRow {
    std::int64_t id = 0;
    std::string descripcion, estatus, clienteId, folio, dirConsigId, dirCliId, vendedorId, nomViaem, creacion;
    text::DateTime fechaCreacion;
    std::string viaEmbarqueId;  // the row's shipping way, where the row has one
};

DocumentRow documentRow(const db::Statement& row) {
    DocumentRow r;
    r.id = row.field("DOCTO_VE_ID").asInt64();
    r.descripcion = row.field("DESCRIPCION").asString();
    r.estatus = row.field("ESTATUS").asString();
    r.clienteId = data::bareNumber(row.field("CLIENTE_ID"));
    r.folio = row.field("FOLIO").asString();
    r.dirConsigId = data::bareNumber(row.field("DIR_CONSIG_ID"));
    r.dirCliId = data::bareNumber(row.field("DIR_CLI_ID"));
    r.vendedorId = data::bareNumber(row.field("VENDEDOR_ID"));
    r.nomViaem = row.field("NOM_VIAEM").asString();
    r.creacion = creationTime(row.field("FECHA_HORA_CREACION"));
    r.fechaCreacion = row.field("FECHA_HORA_CREACION").asDateTime();
    if (row.hasField("VIA_EMBARQUE_ID")) r.viaEmbarqueId = data::bareNumber(row.field("VIA_EMBARQUE_ID"));
    return r;
}

struct OrderLine {
    std::string articuloId, notas;
    double unidades = 0, precio = 0, descuento = 0, comprometidas = 0, surtidas = 0, tomadas = 0;
};

// What a document of the page writes besides its row: read for the whole page at once.
struct DocumentFacts {
    std::string total = data::amount(text::Decimal{});
    std::string almacenId = "0", almacen;
    std::string viaEmbarqueId = "0";  // the document's own shipping way, 0 without one
    std::vector<OrderLine> lines;     // the orders' lines
    std::string articulos;            // the quotations' lines, each followed by ","
    std::string relacionados;         // the related documents, each preceded by "," but the first
};

using Facts = std::map<std::int64_t, DocumentFacts>;

// Makes `rows` (a SELECT, not run) a block that gives each of its rows with the first row of
// `perRow`, whose ":NAME"s are the row's columns, in columns named `prefix` + its own.
void withFirstRowOf(db::Statement& rows, db::Statement& perRow, std::string_view prefix) {
    db::ExecuteBlock block;
    block.forEachRowOf(rows);
    block.line(block.firstRow(perRow, prefix));
    rows.replaceText(block.text());
}

// The total to pay, the warehouse and the shipping way of each document; the totals procedure
// runs for each inside one block, to its first row as a single call reads it.
void readTotals(data::TfrmDataModule& dm, const std::string& among, Facts& facts) {
    auto& q = dm.IBQuery1();
    q.clear();
    q.add("SELECT X.DOCTO_VE_ID, X.VIA_EMBARQUE_ID, B.ALMACEN_ID, B.NOMBRE ALMACEN ");
    q.add("FROM DOCTOS_VE X LEFT JOIN ALMACENES B ON (X.ALMACEN_ID = B.ALMACEN_ID) ");
    q.add("WHERE " + among + " ");
    db::Statement total(dm.trTrans());
    total.sql("SELECT A.TOTAL_A_PAGAR FROM CALC_TOTALES_DOCTO_VE(:DOCTO_VE_ID, 'S') A");
    withFirstRowOf(q, total, "T_");
    for (q.open(); !q.eof(); q.next()) {
        DocumentFacts& f = facts[q.field("DOCTO_VE_ID").asInt64()];
        f.total = data::amount(q.field("T_TOTAL_A_PAGAR").asDecimal());
        f.almacenId = data::bareNumber(q.field("ALMACEN_ID"));
        f.almacen = data::cleaned(q.field("ALMACEN").asString());
        const std::int64_t via = q.field("VIA_EMBARQUE_ID").asInt64();
        f.viaEmbarqueId = std::to_string(via > 0 ? via : 0);
    }
    q.close();
}

// The orders' lines, each with the units taken into later documents that are neither cancelled
// nor of the order's own type: summed for each line inside one block, as a line alone sums them.
void readOrderLines(data::TfrmDataModule& dm, const std::string& among, std::string_view ownType, Facts& facts) {
    auto& q = dm.IBQuery1();
    q.clear();
    q.add("SELECT A.DOCTO_VE_ID, A.DOCTO_VE_DET_ID, A.ARTICULO_ID, A.UNIDADES, A.PRECIO_UNITARIO, A.PCTJE_DSCTO, ");
    q.add("A.NOTAS, A.UNIDADES_COMPROM, A.UNIDADES_SURT_DEV FROM DOCTOS_VE_DET A WHERE " + among + " ");
    db::Statement taken(dm.trTrans());
    taken.add("SELECT CAST(SUM(B.UNIDADES) AS NUMERIC(18,2)) AS UNIDADES ");
    taken.add("FROM DOCTOS_VE_LIGAS_DET A ");
    taken.add("JOIN DOCTOS_VE_DET B ON A.DOCTO_VE_DET_DEST_ID = B.DOCTO_VE_DET_ID ");
    taken.add("JOIN DOCTOS_VE C ON B.DOCTO_VE_ID = C.DOCTO_VE_ID ");
    taken.add("WHERE A.DOCTO_VE_DET_FTE_ID = :DOCTO_VE_DET_ID AND C.ESTATUS NOT IN ('C', 'D') ");
    taken.add(ownType == "P" ? "AND C.TIPO_DOCTO <> 'P' " : "AND C.TIPO_DOCTO <> 'C' ");
    withFirstRowOf(q, taken, "TOMADAS_");
    for (q.open(); !q.eof(); q.next()) {
        OrderLine line;
        line.articuloId = data::bareNumber(q.field("ARTICULO_ID"));
        line.unidades = q.field("UNIDADES").asDouble();
        line.precio = q.field("PRECIO_UNITARIO").asDouble();
        line.descuento = q.field("PCTJE_DSCTO").asDouble();
        line.notas = data::cleaned(q.field("NOTAS").asString());
        line.comprometidas = q.field("UNIDADES_COMPROM").asDouble();
        line.surtidas = q.field("UNIDADES_SURT_DEV").asDouble();
        line.tomadas = q.field("TOMADAS_UNIDADES").asDouble();
        facts[q.field("DOCTO_VE_ID").asInt64()].lines.push_back(std::move(line));
    }
    q.close();
}

// The quotations' lines as they are written.
void readQuotationLines(db::Statement& q, const std::string& among, Facts& facts) {
    q.clear();
    q.add("SELECT A.DOCTO_VE_ID, A.ARTICULO_ID, A.UNIDADES, A.PRECIO_UNITARIO, A.PCTJE_DSCTO, A.NOTAS, A.POSICION ");
    q.add("FROM DOCTOS_VE_DET A WHERE " + among + " ");
    for (q.open(); !q.eof(); q.next()) {
        facts[q.field("DOCTO_VE_ID").asInt64()].articulos +=
            data::JsonObject()
                .bare("articulo_id", data::bareNumber(q.field("ARTICULO_ID")))
                .bare("cantidad", data::amount(q.field("UNIDADES").asDecimal()))
                .text("notas", data::cleaned(q.field("NOTAS").asString()))
                .bare("precio", data::amount(q.field("PRECIO_UNITARIO").asDecimal()))
                .bare("totalPorcentajeDescuento", data::amount(q.field("PCTJE_DSCTO").asDecimal()))
                .bare("posicion", data::bareNumber(q.field("POSICION")))
                .str() +
            ",";
    }
    q.close();
}

// The documents made from each order, of the listed types: a remission whose first link leads to
// an invoice stands for that invoice.
void readRelatedDocuments(db::Statement& q, const std::string& among, std::string_view listedTypes, Facts& facts) {
    q.clear();
    q.add("SELECT R.DOCTO_VE_FTE_ID, R.FOLIO, R.TIPO_DOCTO, R.FECHA, R.FACTURA_ID, ");
    q.add("F.TIPO_DOCTO FACTURA_TIPO, F.FOLIO FACTURA_FOLIO, F.FECHA FACTURA_FECHA FROM ( ");
    q.add("SELECT L.DOCTO_VE_FTE_ID, D.FOLIO, D.TIPO_DOCTO, D.FECHA, CASE WHEN D.TIPO_DOCTO = 'R' THEN ");
    q.add("(SELECT FIRST 1 A.DOCTO_VE_DEST_ID FROM DOCTOS_VE_LIGAS A WHERE A.DOCTO_VE_FTE_ID = L.DOCTO_VE_DEST_ID) ");
    q.add("END AS FACTURA_ID FROM DOCTOS_VE_LIGAS L ");
    q.add("LEFT JOIN DOCTOS_VE D ON (D.DOCTO_VE_ID = L.DOCTO_VE_DEST_ID) WHERE " + among + ") R ");
    q.add("LEFT JOIN DOCTOS_VE F ON (F.DOCTO_VE_ID = R.FACTURA_ID) ");
    for (q.open(); !q.eof(); q.next()) {
        const bool invoiced = q.field("FACTURA_ID").asInt64() > 0 && q.field("FACTURA_TIPO").asString() == "F";
        const std::string tipo = q.field(invoiced ? "FACTURA_TIPO" : "TIPO_DOCTO").asString();
        if (tipo.size() != 1 || listedTypes.find(tipo) == std::string_view::npos) continue;
        std::string& items = facts[q.field("DOCTO_VE_FTE_ID").asInt64()].relacionados;
        if (!items.empty()) items += ",";
        items += data::JsonObject()
                     .text("folio", data::jsonText(q.field(invoiced ? "FACTURA_FOLIO" : "FOLIO").asString()))
                     .text("tipoDocto", data::jsonText(tipo))
                     .text("fecha", data::jsonText(q.field(invoiced ? "FACTURA_FECHA" : "FECHA").asString()))
                     .str();
    }
    q.close();
}

std::vector<std::int64_t> idsOf(const std::vector<DocumentRow>& rows) {
    std::vector<std::int64_t> ids;
    for (const DocumentRow& row : rows) ids.push_back(row.id);
    return ids;
}

// The facts of the orders of the page.
Facts orderFacts(data::TfrmDataModule& dm, const std::vector<DocumentRow>& rows, const OrderRules& rules) {
    Facts facts;
    const std::vector<std::int64_t> ids = idsOf(rows);
    auto& q = dm.IBQuery1();
    for (const std::string& among : data::keyConditions("X.DOCTO_VE_ID", ids)) readTotals(dm, among, facts);
    for (const std::string& among : data::keyConditions("A.DOCTO_VE_ID", ids))
        readOrderLines(dm, among, rules.ownType, facts);
    for (const std::string& among : data::keyConditions("L.DOCTO_VE_FTE_ID", ids))
        readRelatedDocuments(q, among, rules.listedTypes, facts);
    return facts;
}

// One order of PEDIDOS or PEDIDOS_PENDIENTES, followed by ",".
std::string orderObject(const DocumentRow& row, const DocumentFacts& facts, const std::string& viaEmbarqueId,
                        const OrderRules& rules) {
    std::string notas = data::cleaned(row.descripcion);
    const bool withoutNotes = rules.oldOrdersWithoutNotes && row.fechaCreacion < text::DateTime{{2024, 1, 1}, {}};
    std::string articulos;
    for (OrderLine line : facts.lines) {
        const double extra = std::max(0.0, line.tomadas - line.unidades);
        if (withoutNotes) {
            line.notas.clear();
            notas.clear();
        }
        articulos += data::JsonObject()
                         .bare("articulo_id", line.articuloId)
                         .bare("cantidad", data::amount(line.unidades + extra))
                         .bare("cantidadSurtida", data::amount(line.surtidas))
                         .bare("cantidadPendiente", data::amount(line.comprometidas))
                         .text("notas", line.notas)
                         .bare("precio", data::amount(line.precio))
                         .bare("totalPorcentajeDescuento", data::amount(line.descuento))
                         .bare("surtidos_extras", data::amount(extra))
                         .str() +
                     ",";
    }

    return data::JsonObject()
               .text("estatus", orderStatus(row.estatus))
               .bare("articulos", data::enclosed("[", articulos, "]"))
               .text("notas", notas)
               .bare("cliente_id", row.clienteId)
               .bare(rules.idKey, std::to_string(row.id))
               .bare("total", facts.total)
               .text("folio", data::jsonText(row.folio))
               .bare("almacen_id", facts.almacenId)
               .text("almacen", facts.almacen)
               .bare("via_embarque_id", viaEmbarqueId)
               .text("via_embarque", data::cleaned(row.nomViaem))
               .text("fechaCreacion", row.creacion)
               .bare("direccionEnvioId", row.dirConsigId)
               .bare("direccionFacturacionId", row.dirCliId)
               .bare("vendedorId", row.vendedorId)
               .bare("doctoRelacionado", data::enclosed("[", facts.relacionados, "]"))
               .str() +
           ",";
}

// One quotation of COTIZACIONES, followed by ",".
std::string quotationObject(const DocumentRow& row, const DocumentFacts& facts) {
    // Quotation texts lose their double quotes rather than have them escaped.
    const std::string notas = data::cleaned(text::replaceAll(row.descripcion, "\"", ""));
    return data::JsonObject()
               .text("estatus", quotationStatus(row.estatus))
               .bare("articulos", data::enclosed("[", facts.articulos, "]"))
               .text("notas", notas)
               .bare("cliente_id", row.clienteId)
               .bare("pedido_id", std::to_string(row.id))
               .bare("total", facts.total)
               .text("folio", data::jsonText(row.folio))
               .text("fechaCreacion", row.creacion)
               .bare("direccionEnvioId", row.dirConsigId)
               .bare("direccionFacturacionId", row.dirCliId)
               .bare("vendedorId", row.vendedorId)
               .str() +
           ",";
}

// The rows of `q`, opened here and left closed.
std::vector<DocumentRow> documentRows(db::Statement& q) {
    std::vector<DocumentRow> rows;
    for (q.open(); !q.eof(); q.next()) rows.push_back(documentRow(q));
    q.close();
    return rows;
}

// Every order of `rows` with its facts, each followed by ","; the shipping way is the row's own
// where it has one, else the document's.
std::string orderItems(data::TfrmDataModule& dm, const std::vector<DocumentRow>& rows, const OrderRules& rules) {
    const Facts facts = orderFacts(dm, rows, rules);
    // Both branches lvalues, so that a document's facts are referred to rather than copied.
    const DocumentFacts none;
    std::string items;
    for (const DocumentRow& row : rows) {
        const auto found = facts.find(row.id);
        const DocumentFacts& f = found != facts.end() ? found->second : none;
        items += orderObject(row, f, row.viaEmbarqueId.empty() ? f.viaEmbarqueId : row.viaEmbarqueId, rules);
    }
    return items;
}

// The folios of IDS, normalised; a piece that names no folio stops the call with its message.
std::vector<std::string> folioList(const std::string& ids) {
    std::vector<std::string> folios;
    for (const std::string& raw : text::split(ids, ',')) {
        const std::string piece = text::trim(raw);
        if (piece.empty()) throw std::runtime_error("Error: Folio incorrecto");
        if (text::characters(piece).size() > kFolioLength)
            throw std::runtime_error("Error: Folio incorrecto, es mayor a 9 caracteres " + piece);
        folios.push_back(data::TfrmDataModule::RellenaFolio(piece));
    }
    return folios;
}

// Every quotation of `rows` with its total and lines, each followed by ",".
std::string quotationItems(data::TfrmDataModule& dm, const std::vector<DocumentRow>& rows) {
    Facts facts;
    const std::vector<std::int64_t> ids = idsOf(rows);
    for (const std::string& among : data::keyConditions("X.DOCTO_VE_ID", ids)) readTotals(dm, among, facts);
    for (const std::string& among : data::keyConditions("A.DOCTO_VE_ID", ids))
        readQuotationLines(dm.IBQuery1(), among, facts);
    std::string items;
    for (const DocumentRow& row : rows) items += quotationObject(row, facts[row.id]);
    return items;
}

}  // namespace

namespace data::feed {

std::string orders(TfrmDataModule& dm, int bHoras, const Page& page) {
    const text::DateTime start = documentsStart(dm, bHoras);
    auto& q = dm.IBQuery();
    q.clear();
    if (page.countMode()) {
        q.add("SELECT COUNT(*) AS CONTEO ").add("FROM (  ").add("SELECT DISTINCT UPPER(TRIM(a.folio)) AS folio  ");
        q.add("FROM ZQVXQWEB_GET_ALL_PEDIDOS(:FECHA_HORA_CREACION) a  ").add(") d ");
        q.setDateTime("FECHA_HORA_CREACION", start);
        return countReply(q, TotalKey::Bare);
    }
    if (page.empty()) return std::string("[]");
    q.add(page.clause() +
          " A.DOCTO_VE_ID, A.DESCRIPCION, A.ESTATUS, A.CLIENTE_ID, A.FOLIO, A.DIR_CLI_ID, A.DIR_CONSIG_ID, ");
    q.add("A.FECHA_HORA_CREACION, A.VENDEDOR_ID, A.NOM_VIAEM  ");
    q.add("FROM ZQVXQWEB_GET_ALL_PEDIDOS(:FECHA_HORA_CREACION) A  ");
    q.add(
        "GROUP BY A.DOCTO_VE_ID, A.DESCRIPCION, A.ESTATUS, A.CLIENTE_ID, A.FOLIO, A.DIR_CLI_ID, A.DIR_CONSIG_ID, "
        "A.FECHA_HORA_CREACION, A.VENDEDOR_ID, A.NOM_VIAEM ");
    q.add(orderBy("", "A.DOCTO_VE_ID"));
    q.setDateTime("FECHA_HORA_CREACION", start);
    const OrderRules rules{.idKey = "pedido_id", .ownType = "P", .listedTypes = "FR", .oldOrdersWithoutNotes = true};
    return closePage(orderItems(dm, documentRows(q), rules));
}

std::string quotations(TfrmDataModule& dm, int bHoras, const Page& page) {
    const text::DateTime start = documentsStart(dm, bHoras);
    auto& q = dm.IBQuery();
    q.clear();
    const auto source = [&q] {
        q.add("FROM DOCTOS_VE A  ").add("LEFT JOIN VIAS_EMBARQUE B ON (B.VIA_EMBARQUE_ID = A.VIA_EMBARQUE_ID)  ");
        q.add("WHERE A.TIPO_DOCTO = 'C'  ").add("AND A.FECHA_HORA_ULT_MODIF >= :FECHA_HORA_ULT_MODIF  ");
    };
    if (page.countMode()) {
        q.add("SELECT COUNT(A.DOCTO_VE_ID) AS CONTEO  ");
        source();
        q.setDateTime("FECHA_HORA_ULT_MODIF", start);
        return countReply(q, TotalKey::Bare);
    }
    if (page.empty()) return std::string("[]");
    q.add(page.clause() +
          " A.DOCTO_VE_ID, A.DESCRIPCION, A.ESTATUS, A.CLIENTE_ID, A.FOLIO, A.DIR_CLI_ID, A.DIR_CONSIG_ID, ");
    q.add("A.FECHA_HORA_CREACION, A.VENDEDOR_ID, B.NOMBRE NOM_VIAEM  ");
    source();
    q.add(orderBy("", "A.DOCTO_VE_ID"));
    q.setDateTime("FECHA_HORA_ULT_MODIF", start);
    return closePage(quotationItems(dm, documentRows(q)));
}

std::string pendingDocuments(TfrmDataModule& dm, std::string_view tipo, const std::string& ids) {
    const std::vector<std::string> folios = folioList(ids);
    std::string list;
    for (std::size_t i = 0; i < folios.size(); ++i) list += (i ? ", :FOLIO_" : ":FOLIO_") + std::to_string(i);
    auto& q = dm.IBQuery();
    q.clear();
    q.add("SELECT A.DOCTO_VE_ID, A.DESCRIPCION, A.ESTATUS, A.CLIENTE_ID, A.FOLIO, A.DIR_CLI_ID, A.DIR_CONSIG_ID, ");
    q.add("A.FECHA_HORA_CREACION, A.VENDEDOR_ID, B.NOMBRE NOM_VIAEM, A.TIPO_DOCTO, B.VIA_EMBARQUE_ID ");
    q.add("FROM DOCTOS_VE A ").add("LEFT JOIN VIAS_EMBARQUE B ON (B.VIA_EMBARQUE_ID = A.VIA_EMBARQUE_ID) ");
    q.add("WHERE A.FOLIO IN (" + list + ") ");
    q.add(tipo == "P" ? "AND A.TIPO_DOCTO = 'P' " : "AND A.TIPO_DOCTO = 'C' ");
    for (std::size_t i = 0; i < folios.size(); ++i) q.setText("FOLIO_" + std::to_string(i), folios[i]);
    const OrderRules rules{
        .idKey = "documento_id", .ownType = tipo, .listedTypes = "PFR", .oldOrdersWithoutNotes = false};
    return closePage(orderItems(dm, documentRows(q), rules));
}

}  // namespace data::feed
