// The PEDIDOS, COTIZACIONES, PEDIDOS_PENDIENTES as they were read before the page's per-row values came in a few statements for the
// whole page: one or more statements per row. Kept to prove the replies unchanged.
#include "reference/reference_feeds.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "api/frame.h"
#include "data/feed_values.h"
#include "data/json_text.h"
#include "data/json_values.h"
#include "data/paged_feed.h"
#include "platform/text/format.h"
#include "platform/text/strings.h"

namespace reference {

using rest::ArgType;

namespace {

// Counted in characters and checked by folioList before the folio is normalised. The message there
// spells out the 9 itself, so the two must change together.
constexpr std::size_t kFolioLength = 9;

// All three feeds answer a failure with the message behind this prefix and log it under one label.
api::FrameOptions feedOptions(std::string label, std::string key) {
    // `label` tells the feeds apart in the frame, while the error label and the message prefix are
    // the same for all of them.
    return {.label = std::move(label),
            .logInput = std::move(key),
            .errorLabel = "Err-PEDIDOS",
            .jsonContentType = true,
            .errorBody = {.messagePrefix = "Internal Server Error - "}};
}

// The start of the order and quotation feeds: the window's start, or at the initial load (bHoras
// 0) the date "IO_PET" of Conexion.ini; 01/01/1999 without one, or when either cannot be had.
text::DateTime documentsStart(data::TfrmDataModule& dm, int bHoras) {
    const text::DateTime fallback{{1999, 1, 1}, {}};
    try {
        // ExactlyZero differs from the BelowOne that CLIENTES passes, so the two feeds do not
        // treat all values of bHoras alike.
        const auto window = data::feed::timeWindow(dm.IBQuery2(), bHoras, data::feed::InitialLoad::ExactlyZero);
        if (!window.initialLoad) return window.start;
        // A configured date that cannot be parsed comes back without a value and is replaced by
        // the fallback here, with no exception involved.
        return text::parseDateTime(dm.gFechaPed).value_or(fallback);
    } catch (const std::exception&) {
        // A failing window lookup widens the feed instead of failing it: a call for the last few
        // hours then starts at 01/01/1999 and gets far more documents.
        return fallback;
    }
}

// The result goes into the reply as it is. The four words need no escaping, but an unknown code
// comes from the database and therefore passes through jsonText.
std::string orderStatus(const std::string& code) {
    if (code == "P") return "Pendiente";
    if (code == "S") return "Surtido";
    if (code == "C") return "Cancelado";
    if (code == "E") return "Cerrado";
    return data::jsonText(code);
}

// Quotations have no fulfilled state of their own: "S" stays as it is.
std::string quotationStatus(const std::string& code) { return code == "S" ? code : orderStatus(code); }

// An undated document gets an empty text, as there is no date to format. In the pattern "mm" is
// the month and "nn" the minutes, as in "2024-03-05 14:07:09".
std::string creationTime(const db::Field& field) {
    return field.isNull() ? std::string() : text::formatDateTime("yyyy-mm-dd hh:nn:ss", field.asDateTime());
}

// CALC_TOTALES_DOCTO_VE is read like a table with the document id as its argument. Without a row
// the total is a zero Decimal written through data::amount, so the reply still carries a number.
// The statement is closed before returning, because the callers go on using it.
std::string documentTotal(db::Statement& q, std::int64_t doctoVeId) {
    q.clear();
    q.add("SELECT A.TOTAL_A_PAGAR FROM CALC_TOTALES_DOCTO_VE(:DOCTO_VE_ID, 'S') A ");
    q.setInt("DOCTO_VE_ID", doctoVeId);
    q.open();
    std::string total = data::amount(q.eof() ? text::Decimal{} : q.field("TOTAL_A_PAGAR").asDecimal());
    q.close();
    return total;
}

// How the two order feeds differ in what they write of one order.
struct OrderRules {
    std::string_view idKey;        // "pedido_id" or "documento_id"
    std::string_view ownType;      // lines taken into documents of this type do not count as delivered
    std::string_view listedTypes;  // the related documents listed, by type
    bool oldOrdersWithoutNotes;    // orders created before 2024 write their notes empty
};

// One line copied out of the statement, so that orderObject can run further queries per line after
// the result is closed. `articuloId` and `notas` are already in the form the reply takes, while
// the quantities stay numbers because the extra units are computed from them.
struct OrderLine {
    std::int64_t id = 0;
    std::string articuloId, notas;
    double unidades = 0, precio = 0, descuento = 0, comprometidas = 0, surtidas = 0;
};

// Units of the line taken into later documents that are neither cancelled nor of the order's own type.
double unitsTaken(db::Statement& q, std::int64_t lineId, std::string_view ownType) {
    q.clear();
    q.add("SELECT CAST(SUM(B.UNIDADES) AS NUMERIC(18,2)) AS UNIDADES  ");
    // The link row leads from the order's line (FTE) to the line made from it (DEST). That line
    // supplies the units, and its document C supplies the status and type that decide whether they
    // count.
    q.add("FROM DOCTOS_VE_LIGAS_DET A ");
    q.add("JOIN DOCTOS_VE_DET B ON A.DOCTO_VE_DET_DEST_ID = B.DOCTO_VE_DET_ID ");
    q.add("JOIN DOCTOS_VE C ON B.DOCTO_VE_ID = C.DOCTO_VE_ID ");
    q.add("WHERE A.DOCTO_VE_DET_FTE_ID = :DOCTO_VE_FTE_ID AND C.ESTATUS NOT IN ('C', 'D') ");
    // Only "P" is told apart: any other value of `ownType` leaves out documents of type C. The
    // callers pass just "P" or "C".
    q.add(ownType == "P" ? "AND C.tipo_docto <> 'P' " : "AND C.tipo_docto <> 'C' ");
    q.setInt("DOCTO_VE_FTE_ID", lineId);
    q.open();
    // A SUM without grouping yields one row even when no line matches, so a line not yet taken
    // anywhere arrives here as a null UNIDADES and not through the eof branch.
    const double units = q.eof() ? 0 : q.field("UNIDADES").asDouble();
    q.close();
    return units;
}

// Reads all lines at once and closes the statement before returning, so the caller may reuse `q`
// inside its loop. There is no ORDER BY, so the lines come in the order the database gives them.
std::vector<OrderLine> orderLines(db::Statement& q, std::int64_t doctoVeId) {
    q.clear();
    q.add("SELECT A.DOCTO_VE_DET_ID, A.ARTICULO_ID, A.UNIDADES, A.PRECIO_UNITARIO, A.PCTJE_DSCTO, A.NOTAS,  ");
    q.add("A.UNIDADES_COMPROM, A.UNIDADES_SURT_DEV  ")
        .add("FROM DOCTOS_VE_DET A  ")
        .add("WHERE A.DOCTO_VE_ID = :DOCTO_VE_ID  ");
    q.setInt("DOCTO_VE_ID", doctoVeId);
    std::vector<OrderLine> lines;
    for (q.open(); !q.eof(); q.next()) {
        OrderLine line;
        line.id = q.field("DOCTO_VE_DET_ID").asInt64();
        line.articuloId = data::bareNumber(q.field("ARTICULO_ID"));
        line.unidades = q.field("UNIDADES").asDouble();
        line.precio = q.field("PRECIO_UNITARIO").asDouble();
        line.descuento = q.field("PCTJE_DSCTO").asDouble();
        line.notas = data::cleaned(q.field("NOTAS").asString());
        line.comprometidas = q.field("UNIDADES_COMPROM").asDouble();
        line.surtidas = q.field("UNIDADES_SURT_DEV").asDouble();
        // `line` is declared anew for each row, so moving it away leaves nothing behind for the
        // next one.
        lines.push_back(std::move(line));
    }
    q.close();
    return lines;
}

// The texts are kept as read and escaped only when written. An empty `tipo` stands for a document
// that was not found.
struct RelatedDocument {
    std::string folio, tipo, fecha;
};

// Reads the current row, so the caller checks eof first. Both queries of relatedDocuments select
// FOLIO, TIPO_DOCTO and FECHA under these names, which lets them share this.
RelatedDocument relatedDocument(const db::Statement& q) {
    return {q.field("FOLIO").asString(), q.field("TIPO_DOCTO").asString(), q.field("FECHA").asString()};
}

// The documents made from the order, a remission that was invoiced standing for its invoice.
std::string relatedDocuments(db::Statement& q, std::int64_t doctoVeId, std::string_view listedTypes) {
    // The destination ids are gathered first because the loop below reuses the same statement for
    // each document, which would wipe a result still being read.
    std::vector<std::int64_t> destinations;
    q.clear();
    q.add("SELECT DOCTO_VE_DEST_ID  ").add("FROM DOCTOS_VE_LIGAS  ").add("WHERE DOCTO_VE_FTE_ID = :DOCTO_VE_FTE_ID  ");
    q.setInt("DOCTO_VE_FTE_ID", doctoVeId);
    for (q.open(); !q.eof(); q.next()) destinations.push_back(q.field("DOCTO_VE_DEST_ID").asInt64());
    q.close();

    std::string items;
    for (std::int64_t id : destinations) {
        q.clear();
        q.add("SELECT DOCTO_VE_ID, FOLIO, TIPO_DOCTO, FECHA FROM DOCTOS_VE WHERE DOCTO_VE_ID = :DOCTO_VE_ID ");
        q.setInt("DOCTO_VE_ID", id);
        q.open();
        // A link to a document that no longer exists leaves `tipo` empty, and the size test
        // further down then skips it.
        RelatedDocument doc = q.eof() ? RelatedDocument{} : relatedDocument(q);
        q.close();
        // A remission is followed one link further. If the order led to remission 10 and that one
        // to invoice 20, the list shows the folio, type and date of 20. A remission without an
        // invoice is listed as itself.
        if (doc.tipo == "R") {
            q.clear();
            q.add("SELECT A.DOCTO_VE_DEST_ID, B.TIPO_DOCTO, B.FOLIO, B.FECHA ").add("FROM DOCTOS_VE_LIGAS A  ");
            q.add("LEFT JOIN DOCTOS_VE B ON (A.DOCTO_VE_DEST_ID = B.DOCTO_VE_ID) ")
                .add("WHERE DOCTO_VE_FTE_ID = :DOCTO_VE_FTE_ID ");
            q.setInt("DOCTO_VE_FTE_ID", id);
            q.open();
            // Only the first row is looked at. The LEFT JOIN can return a link whose document is
            // missing, so the id and the type are both tested before the remission is replaced.
            if (!q.eof() && q.field("DOCTO_VE_DEST_ID").asInt64() > 0 && q.field("TIPO_DOCTO").asString() == "F")
                doc = relatedDocument(q);
            q.close();
        }
        // The size test has to come with the search, because find on an empty text succeeds at
        // position 0 and would let a missing document through. With "FR" a type "R" is listed and
        // a type "P" is skipped; with "PFR" both are listed.
        if (doc.tipo.size() != 1 || listedTypes.find(doc.tipo) == std::string_view::npos) continue;
        if (!items.empty()) items += ",";
        items += data::JsonObject()
                     .text("folio", data::jsonText(doc.folio))
                     .text("tipoDocto", data::jsonText(doc.tipo))
                     .text("fecha", data::jsonText(doc.fecha))
                     .str();
    }
    return data::enclosed("[", items, "]");
}

// One order of PEDIDOS or PEDIDOS_PENDIENTES from the current row of `row`, followed by ",".
std::string orderObject(data::TfrmDataModule& dm, const db::Statement& row, const std::string& viaEmbarqueId,
                        const OrderRules& rules) {
    // `row` belongs to IBQuery, which the caller keeps open on this order. The lookups below use
    // IBQuery1 and IBQuery2 so that it stays on its row.
    const std::int64_t doctoVeId = row.field("DOCTO_VE_ID").asInt64();
    std::string notas = data::cleaned(row.field("DESCRIPCION").asString());
    // The border is midnight: an order created on 2023-12-31 at 23:59 counts as old, one created
    // on 2024-01-01 at 00:00 does not. The rule is tested first, so the date is only compared for
    // the feed that asks for it.
    const bool withoutNotes =
        rules.oldOrdersWithoutNotes && row.field("FECHA_HORA_CREACION").asDateTime() < text::DateTime{{2024, 1, 1}, {}};
    auto& q = dm.IBQuery1();
    const std::string total = documentTotal(q, doctoVeId);

    // The INNER JOIN gives no row for an order without a warehouse, which is then written as id 0
    // with an empty name.
    q.clear();
    q.add(
        "SELECT A.ALMACEN_ID, B.NOMBRE ALMACEN FROM DOCTOS_VE A INNER JOIN ALMACENES B ON (A.ALMACEN_ID = "
        "B.ALMACEN_ID) "
        "WHERE A.DOCTO_VE_ID = :DOCTO_VE_ID ");
    q.setInt("DOCTO_VE_ID", doctoVeId);
    q.open();
    const std::string almacenId = q.eof() ? "0" : data::bareNumber(q.field("ALMACEN_ID"));
    const std::string almacen = q.eof() ? std::string() : data::cleaned(q.field("ALMACEN").asString());
    q.close();

    std::string articulos;
    for (OrderLine& line : orderLines(q, doctoVeId)) {
        // Units beyond those ordered count as extra. With 10 ordered and 12 taken, extra is 2 and
        // "cantidad" becomes 12; with 7 taken the difference is -3, which max raises to 0, and
        // "cantidad" stays 10. unitsTaken runs on IBQuery2, apart from the statement used for the
        // order's other lookups.
        const double extra = std::max(0.0, unitsTaken(dm.IBQuery2(), line.id, rules.ownType) - line.unidades);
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

    // relatedDocuments runs in the middle of this chain and clears `q`, which is possible because
    // the earlier lookups have closed it and left their values in strings. `viaEmbarqueId` must
    // arrive as a finished number, since it is written without quotes.
    return data::JsonObject()
               .text("estatus", orderStatus(row.field("ESTATUS").asString()))
               .bare("articulos", data::enclosed("[", articulos, "]"))
               .text("notas", notas)
               .bare("cliente_id", data::bareNumber(row.field("CLIENTE_ID")))
               .bare(rules.idKey, std::to_string(doctoVeId))
               .bare("total", total)
               .text("folio", data::jsonText(row.field("FOLIO").asString()))
               .bare("almacen_id", almacenId)
               .text("almacen", almacen)
               .bare("via_embarque_id", viaEmbarqueId)
               .text("via_embarque", data::cleaned(row.field("NOM_VIAEM").asString()))
               .text("fechaCreacion", creationTime(row.field("FECHA_HORA_CREACION")))
               .bare("direccionEnvioId", data::bareNumber(row.field("DIR_CONSIG_ID")))
               .bare("direccionFacturacionId", data::bareNumber(row.field("DIR_CLI_ID")))
               .bare("vendedorId", data::bareNumber(row.field("VENDEDOR_ID")))
               .bare("doctoRelacionado", relatedDocuments(q, doctoVeId, rules.listedTypes))
               .str() +
           ",";
}

// One quotation of COTIZACIONES from the current row of `row`, followed by ",".
std::string quotationObject(data::TfrmDataModule& dm, const db::Statement& row) {
    // As with the orders, `row` is the open page result on IBQuery, and the total and the lines
    // are read one after the other on IBQuery1.
    const std::int64_t doctoVeId = row.field("DOCTO_VE_ID").asInt64();
    auto& q = dm.IBQuery1();
    const std::string total = documentTotal(q, doctoVeId);

    q.clear();
    q.add(
        "SELECT A.DOCTO_VE_DET_ID, A.ARTICULO_ID, A.UNIDADES, A.PRECIO_UNITARIO, A.PCTJE_DSCTO, A.NOTAS, A.POSICION  ");
    q.add("FROM DOCTOS_VE_DET A  ").add("WHERE A.DOCTO_VE_ID = :DOCTO_VE_ID  ");
    q.setInt("DOCTO_VE_ID", doctoVeId);
    std::string articulos;
    // No further query is needed per line, so the lines are written straight from the open result,
    // unlike in orderObject. The amounts stay Decimal all the way, whereas the orders compute with
    // doubles.
    for (q.open(); !q.eof(); q.next()) {
        articulos += data::JsonObject()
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

    // Quotation texts lose their double quotes rather than have them escaped.
    const std::string notas = data::cleaned(text::replaceAll(row.field("DESCRIPCION").asString(), "\"", ""));
    // The id goes out as "pedido_id" although this is a quotation. The warehouse, the shipping way
    // and the related documents that orderObject writes are absent here, and the NOM_VIAEM
    // selected by the page query is not used.
    return data::JsonObject()
               .text("estatus", quotationStatus(row.field("ESTATUS").asString()))
               .bare("articulos", data::enclosed("[", articulos, "]"))
               .text("notas", notas)
               .bare("cliente_id", data::bareNumber(row.field("CLIENTE_ID")))
               .bare("pedido_id", std::to_string(doctoVeId))
               .bare("total", total)
               .text("folio", data::jsonText(row.field("FOLIO").asString()))
               .text("fechaCreacion", creationTime(row.field("FECHA_HORA_CREACION")))
               .bare("direccionEnvioId", data::bareNumber(row.field("DIR_CONSIG_ID")))
               .bare("direccionFacturacionId", data::bareNumber(row.field("DIR_CLI_ID")))
               .bare("vendedorId", data::bareNumber(row.field("VENDEDOR_ID")))
               .str() +
           ",";
}

// The folios of IDS, normalised; a piece that names no folio stops the call with its message.
std::vector<std::string> folioList(const std::string& ids) {
    // The result keeps the order and the repeats of IDS, and one bad piece rejects the whole list.
    // " A12 , B7 " gives two folios, while "A12,,B7" stops at the empty piece in the middle.
    std::vector<std::string> folios;
    for (const std::string& raw : text::split(ids, ',')) {
        const std::string piece = text::trim(raw);
        if (piece.empty()) throw std::runtime_error("Error: Folio incorrecto");
        // The length is taken over text::characters, not over the bytes of the string, so a letter
        // stored in several bytes does not use up the limit faster.
        if (text::characters(piece).size() > kFolioLength)
            throw std::runtime_error("Error: Folio incorrecto, es mayor a 9 caracteres " + piece);
        // The folios are compared with FOLIO by equality in PEDIDOS_PENDIENTES, so they are
        // brought into the form of RellenaFolio first.
        folios.push_back(data::TfrmDataModule::RellenaFolio(piece));
    }
    return folios;
}

}  // namespace

// Answers the total or one page of the orders since documentsStart. The page query stays open on
// IBQuery while two more statements serve each order: IBQuery1 for its details and IBQuery2 for
// the units taken from its lines.
void PEDIDOS(rest::Call& call) {
    const std::string key = call.text("StrConexion");
    const int bHoras = call.integer("bHoras");
    const data::feed::Page page{call.integer("Cantidad"), call.integer("Pagina"), call.text("STotal")};
    api::runFrame(call, feedOptions("PEDIDOS", key), [&](data::TfrmDataModule& dm) {
        const text::DateTime start = documentsStart(dm, bHoras);
        auto& q = dm.IBQuery();
        q.clear();
        if (page.countMode()) {
            // The total counts distinct folios, trimmed and in capitals, so " a1" and "A1" count
            // once. The page below instead groups by the document id and its other columns.
            q.add("SELECT COUNT(*) AS CONTEO ").add("FROM (  ").add("SELECT DISTINCT UPPER(TRIM(a.folio)) AS folio  ");
            q.add("FROM ZQVXQWEB_GET_ALL_PEDIDOS(:FECHA_HORA_CREACION) a  ").add(") d ");
            q.setDateTime("FECHA_HORA_CREACION", start);
            return data::feed::countReply(q, data::feed::TotalKey::Bare);
        }
        if (page.empty()) return std::string("[]");
        q.add(page.clause() +
              " A.DOCTO_VE_ID, A.DESCRIPCION, A.ESTATUS, A.CLIENTE_ID, A.FOLIO, A.DIR_CLI_ID, A.DIR_CONSIG_ID, ");
        q.add("A.FECHA_HORA_CREACION, A.VENDEDOR_ID, A.NOM_VIAEM  ");
        q.add("FROM ZQVXQWEB_GET_ALL_PEDIDOS(:FECHA_HORA_CREACION) A  ");
        // The grouping repeats the whole select list without an aggregate and so merges identical
        // rows of the procedure. A column added above must be added here too.
        q.add(
            "GROUP BY A.DOCTO_VE_ID, A.DESCRIPCION, A.ESTATUS, A.CLIENTE_ID, A.FOLIO, A.DIR_CLI_ID, A.DIR_CONSIG_ID, "
            "A.FECHA_HORA_CREACION, A.VENDEDOR_ID, A.NOM_VIAEM ");
        q.add(data::feed::orderBy("", "A.DOCTO_VE_ID"));
        q.setDateTime("FECHA_HORA_CREACION", start);
        // Lines taken into other orders do not count as delivered, and only invoices and
        // remissions are listed as related documents.
        const OrderRules rules{
            .idKey = "pedido_id", .ownType = "P", .listedTypes = "FR", .oldOrdersWithoutNotes = true};
        std::string items;
        for (q.open(); !q.eof(); q.next()) {
            // The page query selects the name of the shipping way but not its id, so the id is
            // looked up here. The statement must be closed before orderObject, which clears and
            // reuses the same IBQuery1.
            auto& via = dm.IBQuery1();
            via.clear();
            via.add("SELECT VIA_EMBARQUE_ID FROM DOCTOS_VE WHERE DOCTO_VE_ID = :DOCTO_VE_ID ");
            via.setInt("DOCTO_VE_ID", q.field("DOCTO_VE_ID").asInt64());
            via.open();
            const std::int64_t viaId = via.eof() ? 0 : via.field("VIA_EMBARQUE_ID").asInt64();
            via.close();
            // A missing document and an id of zero or below are both written as 0.
            items += orderObject(dm, q, std::to_string(viaId > 0 ? viaId : 0), rules);
        }
        q.close();
        return data::feed::closePage(items);
    });
}

// Follows the same course as PEDIDOS but reads DOCTOS_VE directly, and picks quotations by their
// last change rather than through a procedure.
void COTIZACIONES(rest::Call& call) {
    const std::string key = call.text("StrConexion");
    const int bHoras = call.integer("bHoras");
    const data::feed::Page page{call.integer("Cantidad"), call.integer("Pagina"), call.text("STotal")};
    api::runFrame(call, feedOptions("COTIZACIONES", key), [&](data::TfrmDataModule& dm) {
        const text::DateTime start = documentsStart(dm, bHoras);
        auto& q = dm.IBQuery();
        q.clear();
        // The count and the page share this source, so they select the same quotations. It must be
        // called after the select list is in `q`, and each branch then binds FECHA_HORA_ULT_MODIF
        // itself.
        const auto source = [&q] {
            q.add("FROM DOCTOS_VE A  ").add("LEFT JOIN VIAS_EMBARQUE B ON (B.VIA_EMBARQUE_ID = A.VIA_EMBARQUE_ID)  ");
            q.add("WHERE A.TIPO_DOCTO = 'C'  ").add("AND A.FECHA_HORA_ULT_MODIF >= :FECHA_HORA_ULT_MODIF  ");
        };
        if (page.countMode()) {
            q.add("SELECT COUNT(A.DOCTO_VE_ID) AS CONTEO  ");
            source();
            q.setDateTime("FECHA_HORA_ULT_MODIF", start);
            return data::feed::countReply(q, data::feed::TotalKey::Bare);
        }
        if (page.empty()) return std::string("[]");
        q.add(page.clause() +
              " A.DOCTO_VE_ID, A.DESCRIPCION, A.ESTATUS, A.CLIENTE_ID, A.FOLIO, A.DIR_CLI_ID, A.DIR_CONSIG_ID, ");
        q.add("A.FECHA_HORA_CREACION, A.VENDEDOR_ID, B.NOMBRE NOM_VIAEM  ");
        source();
        q.add(data::feed::orderBy("", "A.DOCTO_VE_ID"));
        q.setDateTime("FECHA_HORA_ULT_MODIF", start);
        std::string items;
        for (q.open(); !q.eof(); q.next()) items += quotationObject(dm, q);
        q.close();
        return data::feed::closePage(items);
    });
}

// The document type is checked before anything else: a type other than "P" or "C" leaves the
// method, and the dispatcher answers with its own error reply.
void PEDIDOS_PENDIENTES(rest::Call& call) {
    const std::string tipo = text::trim(call.text("TipoDocumento"));
    // The text was trimmed, so " P " passes, but a small "p" is refused. Everything below relies
    // on `tipo` being one of the two letters.
    if (tipo != "P" && tipo != "C") throw std::runtime_error("Ingrese un tipo de documento valido");
    const std::string key = call.text("StrConexion");
    const std::string ids = call.text("IDS");
    api::runFrame(call, feedOptions(tipo == "P" ? "PEDIDOS" : "COTIZACIONES", key), [&](data::TfrmDataModule& dm) {
        // The folios are checked inside the frame, so a wrong one is answered with the prefix of
        // feedOptions, unlike a wrong document type. It happens before any SQL is built.
        const std::vector<std::string> folios = folioList(ids);
        std::string list;
        // One parameter is made per folio: two folios give ":FOLIO_0, :FOLIO_1". The folios
        // themselves stay out of the SQL text and are bound below under the same numbers, so both
        // loops must count alike.
        for (std::size_t i = 0; i < folios.size(); ++i) list += (i ? ", :FOLIO_" : ":FOLIO_") + std::to_string(i);
        auto& q = dm.IBQuery();
        q.clear();
        q.add("SELECT A.DOCTO_VE_ID, A.DESCRIPCION, A.ESTATUS, A.CLIENTE_ID, A.FOLIO, A.DIR_CLI_ID, A.DIR_CONSIG_ID, ");
        q.add("A.FECHA_HORA_CREACION, A.VENDEDOR_ID, B.NOMBRE NOM_VIAEM, A.TIPO_DOCTO, B.VIA_EMBARQUE_ID ");
        q.add("FROM DOCTOS_VE A ").add("LEFT JOIN VIAS_EMBARQUE B ON (B.VIA_EMBARQUE_ID = A.VIA_EMBARQUE_ID) ");
        q.add("WHERE A.FOLIO IN (" + list + ") ");
        q.add(tipo == "P" ? "AND A.TIPO_DOCTO = 'P' " : "AND A.TIPO_DOCTO = 'C' ");
        for (std::size_t i = 0; i < folios.size(); ++i) q.setText("FOLIO_" + std::to_string(i), folios[i]);
        // `ownType` only views `tipo`, which lives until the method ends and so outlasts the
        // rules. For quotations, units taken into other quotations are left out, and an order made
        // from one appears among the related documents.
        const OrderRules rules{
            .idKey = "documento_id", .ownType = tipo, .listedTypes = "PFR", .oldOrdersWithoutNotes = false};
        std::string items;
        // The join already supplies the id of the shipping way, so the extra lookup of PEDIDOS is
        // not needed. Quotations go through orderObject too, and there status "S" is written as
        // "Surtido", not left as in COTIZACIONES. A folio that matches nothing adds no object, and
        // without an ORDER BY the reply need not follow the order of IDS.
        for (q.open(); !q.eof(); q.next())
            items += orderObject(dm, q, data::bareNumber(q.field("VIA_EMBARQUE_ID")), rules);
        q.close();
        return data::feed::closePage(items);
    });
}

}  // namespace reference
