// The route sheets feed: the page's sheets are read first, then the orders loaded on them all
// in a few statements.
#include "data/route_sheets_feed.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data/feed_values.h"
#include "data/json_text.h"
#include "data/json_values.h"
#include "data/page_keys.h"

namespace {

// The latest row of every sheet created from :V_FECHA_INI on, after the page clause: rows whose
// driver or vehicle is missing are not delivered.
constexpr const char* kSheetsPage[] = {
    "  X.ZQ_DOCTO_ENTREGA_ID,",
    "  X.FOLIO_ENTREGA,",
    "  X.CONSECUTIVO,",
    "  X.SERIE,",
    "  X.FECHA_CREACION,",
    "  X.HORA_CREACION,",
    "  X.CHOFER_ID,",
    "  X.CLAVE_CHOFER,",
    "  X.NOMBRE_CHOFER,",
    "  X.UNIDAD_REPARTO_ID,",
    "  X.CLAVE_UNIDAD_REPARTO,",
    "  X.NOMBRE_UNIDAD_REPARTO,",
    "  X.PLACA,",
    "  X.MARCA",
    "FROM (",
    "  SELECT",
    "    C.ZQ_DOCTO_ENTREGA_ID,",
    "    TRIM(COALESCE(C.SERIE, '')) || C.FOLIO AS FOLIO_ENTREGA,",
    "    C.FOLIO AS CONSECUTIVO,",
    "    C.SERIE,",
    "    C.FECHA_CREACION,",
    "    C.HORA_CREACION,",
    "    C.CHOFER_ID,",
    "    J.CLAVE AS CLAVE_CHOFER,",
    "    J.NOMBRE AS NOMBRE_CHOFER,",
    "    C.UNIDAD_REPARTO_ID,",
    "    K.CLAVE AS CLAVE_UNIDAD_REPARTO,",
    "    K.NOMBRE AS NOMBRE_UNIDAD_REPARTO,",
    "    K.PLACA,",
    "    K.MARCA,",
    "    ROW_NUMBER() OVER (",
    "      PARTITION BY C.SERIE, C.FOLIO",
    "      ORDER BY C.FECHA_CREACION DESC, C.HORA_CREACION DESC, C.ZQ_PEDIDO_ENRUTADO_ID DESC",
    "    ) AS RN",
    "  FROM ZQ_PEDIDOS_ENRUTADOS C",
    "  JOIN ZQ_CHOFERES J ON C.CHOFER_ID = J.CHOFER_ID",
    "  JOIN ZQ_UNIDADES_REPARTO K ON C.UNIDAD_REPARTO_ID = K.UNIDAD_REPARTO_ID",
    "  WHERE C.FECHA_CREACION >= :V_FECHA_INI",
    ") X",
    "WHERE X.RN = 1",
};

// Sheet texts go out as the database holds them, escaped.
std::string sheetText(const db::Statement& q, std::string_view column) {
    return data::jsonText(data::withoutUnitSeparators(q.field(column).asString()));
}

// A sheet is its number and series (none, or the series as the database compares it).
using SheetKey = std::pair<std::int64_t, std::optional<std::string>>;

// The series as the database compares it: trailing spaces do not count.
std::string comparedSerie(std::string serie) {
    serie.erase(serie.find_last_not_of(' ') + 1);
    return serie;
}

struct SheetOrders {
    std::string items;  // each followed by ","
    int count = 0;
};

// The applied orders of the sheets numbered `among`, each order and package number once per sheet.
void readSheetOrders(db::Statement& q, const std::string& among, std::map<SheetKey, SheetOrders>& orders) {
    q.clear();
    q.add("SELECT D.FOLIO AS CONSECUTIVO, D.SERIE, B.FOLIO AS FOLIO_PEDIDO, D.NUMERO_EMPAQUE, B.CLIENTE_ID");
    q.add("FROM ZQ_PEDIDOS_ENRUTADOS D");
    q.add("JOIN ZQ_PEDIDOS_SURTIDOS A ON A.ZQ_PEDIDO_SURTIDO_ID = D.ZQ_PEDIDO_SURTIDO_ID");
    q.add("JOIN DOCTOS_VE B ON (B.FOLIO = A.FOLIO AND B.TIPO_DOCTO = 'P' AND B.APLICADO='S')");
    q.add("WHERE " + among);
    q.add("GROUP BY D.FOLIO, D.SERIE, B.FOLIO, D.NUMERO_EMPAQUE, B.CLIENTE_ID");
    for (q.open(); !q.eof(); q.next()) {
        const db::Field serie = q.field("SERIE");
        SheetOrders& sheet = orders[{q.field("CONSECUTIVO").asInt64(),
                                     serie.isNull() ? std::nullopt : std::optional(comparedSerie(serie.asString()))}];
        sheet.items += data::JsonObject()
                           .text("folio_pedido", sheetText(q, "FOLIO_PEDIDO"))
                           .bare("cliente_id", data::bareNumber(q.field("CLIENTE_ID")))
                           .text("numero_empaque", sheetText(q, "NUMERO_EMPAQUE"))
                           .str() +
                       ",";
        ++sheet.count;
    }
    q.close();
}

// One sheet of the page, but for its orders.
struct SheetItem {
    SheetKey key;
    data::JsonObject head;
};

// A sheet whose series is empty takes the rows whose series is null, as "SERIE IS NULL" does.
SheetItem sheetItem(const db::Statement& q) {
    const std::string serie = q.field("SERIE").asString();
    return {{q.field("CONSECUTIVO").asInt64(), serie.empty() ? std::nullopt : std::optional(comparedSerie(serie))},
            data::JsonObject()
                .bare("zq_docto_entrega_id", data::bareInteger(q.field("ZQ_DOCTO_ENTREGA_ID")))
                .text("folio_entrega", sheetText(q, "FOLIO_ENTREGA"))
                .text("fecha", sheetText(q, "FECHA_CREACION"))
                .text("hora", sheetText(q, "HORA_CREACION"))
                .bare("chofer_id", data::bareInteger(q.field("CHOFER_ID")))
                .text("clave_chofer", sheetText(q, "CLAVE_CHOFER"))
                .text("nom_chofer", sheetText(q, "NOMBRE_CHOFER"))
                .bare("unidad_reparto_id", data::bareInteger(q.field("UNIDAD_REPARTO_ID")))
                .text("clave_unidad_reparto", sheetText(q, "CLAVE_UNIDAD_REPARTO"))
                .text("nom_unidad_repartor", sheetText(q, "NOMBRE_UNIDAD_REPARTO"))
                .text("placa", sheetText(q, "PLACA"))
                .text("marca", sheetText(q, "MARCA"))};
}

// The sheets of the page of `q` (opened here and left closed) first, then the orders of them
// all at once; each sheet followed by ",".
std::string sheetItems(data::TfrmDataModule& dm, db::Statement& q) {
    std::vector<SheetItem> sheets;
    for (q.open(); !q.eof(); q.next()) sheets.push_back(sheetItem(q));
    q.close();
    std::vector<std::int64_t> numbers;
    for (const SheetItem& sheet : sheets) numbers.push_back(sheet.key.first);
    std::map<SheetKey, SheetOrders> orders;
    for (const std::string& among : data::keyConditions("D.FOLIO", numbers))
        readSheetOrders(dm.IBQuery1(), among, orders);
    std::string items;
    for (const SheetItem& sheet : sheets) {
        const SheetOrders& loaded = orders[sheet.key];
        items += data::JsonObject(sheet.head)
                     .bare("pedidos", data::feed::closePage(loaded.items))
                     .bare("total_pedidos", std::to_string(loaded.count))
                     .str() +
                 ",";
    }
    return items;
}

}  // namespace

namespace data::feed {

std::string routeSheets(TfrmDataModule& dm, int bHoras, const Page& page) {
    const auto window = timeWindow(dm.IBQuery2(), bHoras, InitialLoad::BelowOne);
    const text::DateTime start = window.initialLoad ? text::DateTime{{1000, 1, 1}, {}} : window.start;
    auto& q = dm.IBQuery();
    q.clear();
    if (page.countMode()) {
        q.add("SELECT COUNT(*) AS CONTEO").add("FROM (").add("    SELECT DISTINCT C.FOLIO, C.SERIE");
        q.add("    FROM ZQ_PEDIDOS_ENRUTADOS C").add("    WHERE C.FECHA_CREACION >= :V_FECHA_INI").add(") X");
        q.setDateTime("V_FECHA_INI", start);
        return countReply(q, TotalKey::Bare);
    }
    if (page.empty()) return std::string("[]");
    q.add(page.clause() + "  ");
    for (const char* line : kSheetsPage) q.add(line);
    // A sheet is one series and number: they close the order, so that sheets created at the
    // same moment keep one order from page to page.
    q.add(orderBy("X.FECHA_CREACION, X.HORA_CREACION, X.ZQ_DOCTO_ENTREGA_ID", "X.SERIE, X.CONSECUTIVO"));
    q.setDateTime("V_FECHA_INI", start);
    return closePage(sheetItems(dm, q));
}

}  // namespace data::feed
