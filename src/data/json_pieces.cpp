// The per-article and per-client JSON pieces of the data module.
#include <array>
#include <functional>

#include "data/article_pieces.h"
#include "data/data_module.h"
#include "data/feed_values.h"
#include "data/json_text.h"
#include "data/page_keys.h"
#include "erp/error_body.h"
#include "erp/text_cleaning.h"
#include "platform/db/block.h"
#include "platform/text/format.h"
#include "platform/text/strings.h"

namespace data {
namespace {

// `value`, or `otherwise` when it is blank.
std::string orWhenBlank(const std::string& value, std::string_view otherwise) {
    // A value that is not blank comes back as it was, with its outer spaces.
    return text::trim(value).empty() ? std::string(otherwise) : value;
}

// Goes through the decimal value and not the column's text, so that a NULL is written as 0 and the
// JSON member is not left empty.
std::string number(const db::Field& f) { return text::formatGeneral(f.asDecimal()); }

// A piece that fails ends the module's work: the main query is closed, the transaction rolled
// back and the connection detached, so that the caller's next statement fails too and no
// partial reply is built on a dead transaction. The module's datasets stay (detached) until
// the caller frees the module.
void abandon(TfrmDataModule& dm) {
    // A piece may fail because the connection is already gone; then there is nothing left to undo.
    // Each step below has its own handler, so that a failure in one does not keep the next from
    // running.
    if (!dm.connected()) return;
    try {
        dm.IBQuery().close();
    } catch (const std::exception&) {
        // Closing a cursor whose connection already failed leaves nothing to close.
    }
    try {
        dm.CerrarTrans();
    } catch (const std::exception&) {
        // The detach below rolls back what the transaction could not.
    }
    try {
        dm.IBDatabase1().detach();
    } catch (const std::exception&) {
        // A connection that cannot detach cleanly is dropped with the module.
    }
}

// Every public piece of a single article, warehouse or client runs through here. An empty text can
// mean no rows as well as a failure, so the caller has to look at the error, which is written only
// on failure and not cleared on success. The message is stored before the module's connection is
// given up.
std::string runPiece(TfrmDataModule& dm, std::string_view prefix, std::string& error,
                     const std::function<std::string()>& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        error = std::string(prefix) + e.what();
        abandon(dm);
        return {};
    }
}

// Opens `q` and joins the item text of each row, each followed by ","; `q` is left closed.
std::string listItems(db::Statement& q, const std::function<JsonObject(db::Statement&)>& item) {
    // Each item keeps its comma, the last one too, so the caller has to remove it or write
    // something after it. Two rows give "{...},{...}," and no rows give an empty text.
    std::string items;
    for (q.open(); !q.eof(); q.next()) items += item(q).str() + ",";
    q.close();
    return items;
}

// The stock of an article in a warehouse of branch 0, read into `q`.
std::string availableStock(db::Statement& q, int articuloId, int almacenId, bool withArticle) {
    // The statement is cleared, opened and closed within this call, so it must not be the one
    // whose rows the caller is walking through. Without withArticle the article id is ignored and
    // that parameter of the procedure is left unset.
    pieces::stock(q);
    if (withArticle) q.setInt("ARTICULO_ID", articuloId);
    q.setInt("ALMACEN_ID", almacenId).setInt("SUCURSAL_ID", 0);
    q.open();
    std::string stock = pieces::stockAmount(q, "");
    q.close();
    return stock;
}

// One item per warehouse (only `almacenId` when it is above 0): its id and cleaned name, then
// what `rest` adds for it.
std::string warehouseItems(db::Statement& q, int almacenId,
                           const std::function<void(int almacenId, JsonObject& item)>& rest) {
    // The warehouse cursor stays open while the rest is added to each item, so the callback needs
    // a statement other than q for its own queries.
    pieces::warehouses(q, almacenId);
    return listItems(q, [&](db::Statement& row) {
        JsonObject item = pieces::warehouseItem(row, "");
        rest(row.field("ALMACEN_ID").asInt(), item);
        return item;
    });
}

// The keys of an article whose role is (or is not) a package key.
std::string articleKeys(TfrmDataModule& dm, int articuloId, bool packages) {
    auto& q = dm.IBQuery3();
    pieces::keys(q, packages);
    q.setInt("ARTICULO_ID", articuloId);
    return listItems(q, [&](db::Statement& row) { return pieces::keyItem(row, "", packages); });
}

// A code outside these three is shown as it is, so a new one in the database still appears in the
// reply.
std::string selectionName(const std::string& tipo) {
    if (tipo == "T") return "Todos los conjuntos";
    if (tipo == "X") return "Excepto el seleccionado";
    if (tipo == "U") return "Solo el seleccionado";
    return tipo;
}

}  // namespace

namespace pieces {

// Without a positive id no condition is added and every warehouse is listed.
void warehouses(db::Statement& q, int almacenId) {
    q.clear();
    q.add("SELECT A.ALMACEN_ID, A.NOMBRE FROM ALMACENES A  ");
    if (almacenId > 0) q.add("WHERE A.ALMACEN_ID = :ALMACEN_ID ").setInt("ALMACEN_ID", almacenId);
}

void stock(db::Statement& q) {
    q.clear();
    q.add("SELECT EXIS_DISP FROM CALC_DISP_ARTALM_S(:ARTICULO_ID, :ALMACEN_ID, :SUCURSAL_ID) ");
}

void levels(db::Statement& q) {
    q.clear();
    q.add("SELECT LOCALIZACION, INVENTARIO_MAXIMO, PUNTO_REORDEN, INVENTARIO_MINIMO ");
    q.add("FROM NIVELES_ARTICULOS WHERE ARTICULO_ID = :ARTICULO_ID AND ALMACEN_ID = :ALMACEN_ID ");
}

// The left joins keep a price whose price list or currency is missing; its name or currency is
// then NULL.
void prices(db::Statement& q) {
    q.clear();
    q.add("SELECT B.PRECIO_EMPRESA_ID, B.NOMBRE, A.PRECIO, C.CLAVE_FISCAL  ");
    q.add("FROM PRECIOS_ARTICULOS A  ");
    q.add("LEFT JOIN PRECIOS_EMPRESA B ON (B.PRECIO_EMPRESA_ID = A.PRECIO_EMPRESA_ID)  ");
    q.add("LEFT JOIN MONEDAS C ON (C.MONEDA_ID = A.MONEDA_ID)  ");
    q.add("WHERE A.ARTICULO_ID = :ARTICULO_ID  ");
}

void taxes(db::Statement& q) {
    q.clear();
    q.add("SELECT A.TIPO_SELECCION, B.NOMBRE, B.PCTJE_IMPUESTO,  C.NOMBRE CONJUNTO, D.SUCURSAL_ID ");
    q.add("FROM IMPUESTOS_ARTICULOS A ");
    q.add("LEFT JOIN IMPUESTOS B ON (B.IMPUESTO_ID = A.IMPUESTO_ID)  ");
    q.add("LEFT JOIN CONJUNTOS_SUCURSALES C ON (A.CONJUNTO_SUCURSALES_ID = C.CONJUNTO_SUCURSALES_ID) ");
    q.add("LEFT JOIN CONJUNTOS_SUCURSALES_DET D ON (C.CONJUNTO_SUCURSALES_ID = D.CONJUNTO_SUCURSALES_ID) ");
    q.add("WHERE A.ARTICULO_ID = :ARTICULO_ID ");
}

// The role is a left join, but the condition on its flag turns away rows where the flag is NULL. A
// key without a role is therefore in neither list, neither with packages nor without.
void keys(db::Statement& q, bool packages) {
    q.clear();
    q.add("SELECT A.CLAVE_ARTICULO_ID, A.CLAVE_ARTICULO, A.CONTENIDO_EMPAQUE, B.NOMBRE ROL ");
    q.add("FROM CLAVES_ARTICULOS A ");
    q.add("LEFT JOIN ROLES_CLAVES_ARTICULOS B ON (A.ROL_CLAVE_ART_ID = B.ROL_CLAVE_ART_ID) ");
    q.add("WHERE A.ARTICULO_ID = :ARTICULO_ID ");
    q.add(packages ? "AND B.ES_CLAVE_EMPAQUE = TRUE  " : "AND B.ES_CLAVE_EMPAQUE = FALSE  ");
}

// The prefix is put before each column name, so that the same writer can read a row whose columns
// carry one; the pieces in this module pass an empty prefix. As in the other item writers here, a
// text is cleaned or escaped before it is handed to the JSON object.
JsonObject warehouseItem(db::Statement& row, const std::string& prefix) {
    JsonObject item;
    item.bare("almacen_id", std::to_string(row.field(prefix + "ALMACEN_ID").asInt()));
    item.text("nombre_almacen", cleaned(row.field(prefix + "NOMBRE").asString()));
    return item;
}

std::string stockAmount(db::Statement& row, const std::string& prefix) {
    return number(row.field(prefix + "EXIS_DISP"));
}

void addLevels(JsonObject& item, db::Statement& row, const std::string& prefix) {
    // Without a levels row every field reads as null: an empty location and 0 levels.
    item.text("localizacion", cleaned(row.field(prefix + "LOCALIZACION").asString()));
    item.bare("minimo", number(row.field(prefix + "INVENTARIO_MINIMO")));
    item.bare("maximo", number(row.field(prefix + "INVENTARIO_MAXIMO")));
    item.bare("reorden", number(row.field(prefix + "PUNTO_REORDEN")));
}

JsonObject priceItem(db::Statement& row, const std::string& prefix) {
    JsonObject item;
    item.bare("precio_empresa_id", std::to_string(row.field(prefix + "PRECIO_EMPRESA_ID").asInt64()));
    item.text("nombre_precio", cleaned(row.field(prefix + "NOMBRE").asString()));
    item.bare("precio", number(row.field(prefix + "PRECIO")));
    item.text("moneda", erp::jsonEscape(row.field(prefix + "CLAVE_FISCAL").asString()));
    return item;
}

JsonObject taxItem(db::Statement& row, const std::string& prefix) {
    JsonObject item;
    item.text("nombre", erp::jsonEscape(row.field(prefix + "NOMBRE").asString()));
    item.bare("porcentaje", row.field(prefix + "PCTJE_IMPUESTO").asString());
    item.layout(", ", ":");
    item.text("conjunto", orWhenBlank(cleaned(row.field(prefix + "CONJUNTO").asString()), "Todos"));
    item.bare("conjunto_id", orWhenBlank(row.field(prefix + "SUCURSAL_ID").asString(), "0"));
    item.text("tipo_union", erp::jsonEscape(selectionName(row.field(prefix + "TIPO_SELECCION").asString())));
    return item;
}

JsonObject keyItem(db::Statement& row, const std::string& prefix, bool packages) {
    JsonObject item;
    item.text("clave", cleaned(row.field(prefix + "CLAVE_ARTICULO").asString()));
    item.text("rol", cleaned(row.field(prefix + "ROL").asString()));
    // Only package keys carry their content; the statement selects it for both kinds.
    if (packages) item.bare("contenido", number(row.field(prefix + "CONTENIDO_EMPAQUE")));
    return item;
}

}  // namespace pieces

std::string TfrmDataModule::getExsistenciasAlmArt(int articuloId, std::string& error) {
    return runPiece(*this, "Existencia: ", error, [&] {
        auto& q = IBQuery4();
        // The warehouses are walked on one statement while the other runs stock and then levels
        // for each of them. With five warehouses that makes eleven statements, one for the list
        // and two for each warehouse.
        return warehouseItems(IBQuery3(), 0, [&](int almacenId, JsonObject& item) {
            item.bare("existencia", availableStock(q, articuloId, almacenId, true));
            pieces::levels(q);
            q.setInt("ARTICULO_ID", articuloId).setInt("ALMACEN_ID", almacenId);
            q.open();
            pieces::addLevels(item, q, "");
            q.close();
        });
    });
}

std::string TfrmDataModule::getPreciosEmpArt(int articuloId, std::string& error) {
    return runPiece(*this, "Precio: ", error, [&] {
        auto& q = IBQuery3();
        pieces::prices(q);
        q.setInt("ARTICULO_ID", articuloId);
        return listItems(q, [](db::Statement& row) { return pieces::priceItem(row, ""); });
    });
}

std::string TfrmDataModule::getImptosArt(int articuloId, std::string& error) {
    return runPiece(*this, "Impuestos: ", error, [&] {
        auto& q = IBQuery3();
        pieces::taxes(q);
        q.setInt("ARTICULO_ID", articuloId);
        return listItems(q, [](db::Statement& row) { return pieces::taxItem(row, ""); });
    });
}

std::string TfrmDataModule::ClavesArticulos(int articuloId, std::string& error) {
    // The same query as the packages piece, with the flag turned round, so a key with a role of
    // either kind is in just one of the two lists.
    return runPiece(*this, "Precio: ", error, [&] { return articleKeys(*this, articuloId, false); });
}

std::string TfrmDataModule::getEmpaquesArt(int articuloId, std::string& error) {
    return runPiece(*this, "Precio: ", error, [&] { return articleKeys(*this, articuloId, true); });
}

std::string TfrmDataModule::getSucursalesAlmacenes(int almacenId, std::string& error) {
    return runPiece(*this, "Existencia: ", error, [&] {
        // An id of 0 or less lists all warehouses, a positive one only that warehouse. The list
        // and the stock need separate statements, as the list stays open.
        return warehouseItems(IBQuery3(), almacenId, [&](int id, JsonObject& item) {
            // The ERP's stock procedure is asked without an article, as this list always was.
            item.bare("existencia", availableStock(IBQuery4(), 0, id, false));
        });
    });
}

namespace {

// What a client's balance object is written from.
struct ClientBalances {
    // Filled in two ways, by getSaldosCli one query at a time and by saldosClientes from a single
    // row, and written by balancesObject for both, so that a client's object has the same form
    // either way.
    text::Decimal limite, anticipos, xlib, actual, inicialPorAcreditar;
    std::array<text::Decimal, 4> vencido, porVencer;  // the amount, then the three periods
};

// The aging columns of the client's row of `q` into `b`.
void readAging(const db::Statement& q, ClientBalances& b) {
    // The order has to match the key names in balancesObject, which pairs them by position: the
    // column without a suffix goes with "actual", _PER1 with "dias1_30", and so on.
    static constexpr std::array<const char*, 4> kSuffixes{"", "_PER1", "_PER2", "_PER3"};
    for (std::size_t i = 0; i < kSuffixes.size(); ++i) {
        b.vencido[i] = q.field(std::string("SALDO_VENCIDO") + kSuffixes[i]).asDecimal();
        b.porVencer[i] = q.field(std::string("SALDO_X_VENCER") + kSuffixes[i]).asDecimal();
    }
}

std::string balancesObject(const ClientBalances& b) {
    // Each amount with its share of the current balance. A balance of 0 beside amounts that
    // are not (credits not applied to a charge) gives shares of 0 instead of failing.
    const double balance = b.actual.toDouble();
    auto aging = [&](const std::array<text::Decimal, 4>& amounts) {
        static constexpr std::array<const char*, 4> kKeys{"actual", "dias1_30", "dias31_60", "dias61_mas"};
        static constexpr std::array<const char*, 4> kShares{"prctjactual", "prctj_dias1_30", "prctj_dias31_60",
                                                            "prctj_dias61_mas"};
        JsonObject o("{", ", ");
        for (std::size_t i = 0; i < kKeys.size(); ++i) {
            const double p = amounts[i].toDouble() * 100;
            o.bare(kKeys[i], text::formatAmount(amounts[i]));
            // An amount of 500 in a balance of 2000 gives 50000 / 2000, a share of 25. Dividing is
            // skipped when either side is 0, which keeps infinite or undefined values out of the
            // JSON.
            o.bare(kShares[i], text::formatAmount(p != 0 && balance != 0 ? p / balance : 0.0));
        }
        return o.str();
    };
    // Credits still to be applied, less the part that is reported apart as "pordepositar": 800
    // less 300 gives 500 here and 300 there.
    const double porAcreditar = b.inicialPorAcreditar.toDouble() - b.xlib.toDouble();

    JsonObject saldo("{", ", ");
    saldo.bare("actual", text::formatAmount(b.actual));
    saldo.bare("anticipos", text::formatAmount(b.anticipos));
    saldo.bare("poracreditar", text::formatAmount(porAcreditar));
    saldo.bare("pordepositar", text::formatAmount(b.xlib));

    JsonObject result("{ ");
    result.bare("limite_credito", text::formatAmount(b.limite));
    // The inner objects are finished JSON, so they are added bare; as texts they would end up as
    // quoted strings.
    result.bare("saldo", saldo.str());
    result.bare("vencido", aging(b.vencido));
    result.bare("porvencer", aging(b.porVencer));
    return result.str();
}

}  // namespace

// Runs six queries one after another on a single statement, so each value is copied into the
// balances before the next clear. The start date is read first because two of the later procedures
// take it as a parameter. An exception in any of them gives up the whole object and the module's
// connection through runPiece.
std::string TfrmDataModule::getSaldosCli(int clienteId, std::string& error) {
    return runPiece(*this, "", error, [&] {
        auto& q = dsSaldo1();
        ClientBalances b;
        q.clear();
        q.add("SELECT (FECHA - 30 ) MENOS_T FROM FECHA_SERVIDOR ");
        q.open();
        // Taken from the database's date, not from this machine's clock, so that the period fits
        // the 'NOW' the procedures are given.
        const text::DateTime fechaIni = q.field("MENOS_T").asDateTime();

        q.clear();
        q.add("SELECT A.LIMITE_CREDITO FROM CLIENTES A WHERE A.CLIENTE_ID = :CLIENTE_ID  ");
        q.setInt("CLIENTE_ID", clienteId);
        q.open();
        b.limite = q.field("LIMITE_CREDITO").asDecimal();

        q.clear();
        q.add("SELECT SALDO_ANTICIPOS FROM CALC_SALDO_ANTICIPOS_CLI (:CLIENTE, 'NOW', 'S') ");
        q.setInt("CLIENTE", clienteId);
        q.open();
        b.anticipos = q.field("SALDO_ANTICIPOS").asDecimal();

        q.clear();
        // A sum over no rows is NULL, not 0; the field then reads as a zero amount.
        q.add("SELECT CAST(SUM(CREDITOS_XACR_XLIB) AS NUMERIC(18,2)) AS C_XLIB ");
        q.add("FROM SALDOS_CC WHERE CLIENTE_ID = :CLIENTE_ID ");
        q.setInt("CLIENTE_ID", clienteId);
        q.open();
        b.xlib = q.field("C_XLIB").asDecimal();

        q.clear();
        q.add("SELECT A.SALDO_FIN_CXC, A.SALDO_INI_XACR ");
        q.add("FROM ORSP_CL_AUX_CLI_EX (:CLIENTE_ID, :FECHA_INI, 'NOW', 'S', 'N', 'S') A   ");
        q.setInt("CLIENTE_ID", clienteId).setDateTime("FECHA_INI", fechaIni);
        q.open();
        b.actual = q.field("SALDO_FIN_CXC").asDecimal();
        b.inicialPorAcreditar = q.field("SALDO_INI_XACR").asDecimal();

        q.clear();
        q.add("SELECT AB.SALDO_VENCIDO, AB.SALDO_VENCIDO_PER1, AB.SALDO_VENCIDO_PER2, AB.SALDO_VENCIDO_PER3, ");
        q.add("AB.SALDO_X_VENCER, AB.SALDO_X_VENCER_PER1, AB.SALDO_X_VENCER_PER2, AB.SALDO_X_VENCER_PER3 ");
        // Returns the overdue and not yet due amounts in one row, with the periods cut at 30 days.
        q.add("FROM ORSP_CL_ANTSAL_CLI_EX(:CLIENTE_ID, :FECHA_INI, 'NOW', 30, 'N', 'S') AB ");
        q.setInt("CLIENTE_ID", clienteId).setDateTime("FECHA_INI", fechaIni);
        q.open();
        readAging(q, b);
        q.close();
        return balancesObject(b);
    });
}

// The balances of many clients with one statement for each key condition, instead of six queries
// for each client. An id without a row in CLIENTES has no entry in the map, so callers must be
// ready for a missing key. It does not go through runPiece: an exception reaches the caller, and
// the connection is not detached here.
std::map<std::int64_t, std::string> TfrmDataModule::saldosClientes(const std::vector<std::int64_t>& ids) {
    std::map<std::int64_t, std::string> balances;
    auto& q = dsSaldo1();
    for (const std::string& among : keyConditions("X.CLIENTE_ID", ids)) {
        // Each client's procedures run inside one block, each to its first row as a single
        // call reads it (the rest of a procedure's rows would cost what a call never pays);
        // the start of the period is the server's date less 30 days.
        q.clear();
        // The names CLIENTE_ID and FECHA_INI matter beyond the result: the procedures below take
        // their parameters by these names from the block's current row, and no value is bound to
        // them elsewhere. FECHA_SERVIDOR is expected to hold one row, since the cross join would
        // repeat the clients for more and drop them for none.
        q.add("SELECT X.CLIENTE_ID, X.LIMITE_CREDITO, FS.FECHA - 30 AS FECHA_INI, ");
        q.add("(SELECT CAST(SUM(S.CREDITOS_XACR_XLIB) AS NUMERIC(18,2)) FROM SALDOS_CC S ");
        q.add("WHERE S.CLIENTE_ID = X.CLIENTE_ID) AS C_XLIB ");
        q.add("FROM CLIENTES X CROSS JOIN FECHA_SERVIDOR FS WHERE " + among + " ");
        db::ExecuteBlock block;
        // Takes the client query from q, so this has to come before q's text is replaced by the
        // finished block.
        block.forEachRowOf(q);
        const auto firstRow = [&](std::string_view select, std::string_view prefix) {
            // Only carries the text of the select into the block; it is not opened here.
            db::Statement procedure(trTrans());
            procedure.sql(select);
            block.line(block.firstRow(procedure, prefix));
        };
        // The prefix goes before the procedure's column names in the block's result, so
        // SALDO_ANTICIPOS is read below as AN_SALDO_ANTICIPOS.
        firstRow("SELECT SALDO_ANTICIPOS FROM CALC_SALDO_ANTICIPOS_CLI (:CLIENTE_ID, 'NOW', 'S')", "AN_");
        firstRow(
            "SELECT A.SALDO_FIN_CXC, A.SALDO_INI_XACR "
            "FROM ORSP_CL_AUX_CLI_EX (:CLIENTE_ID, :FECHA_INI, 'NOW', 'S', 'N', 'S') A",
            "AUX_");
        // No prefix here, so that the aging columns keep the names readAging also finds in the
        // single client's query.
        firstRow(
            "SELECT AB.SALDO_VENCIDO, AB.SALDO_VENCIDO_PER1, AB.SALDO_VENCIDO_PER2, AB.SALDO_VENCIDO_PER3, "
            "AB.SALDO_X_VENCER, AB.SALDO_X_VENCER_PER1, AB.SALDO_X_VENCER_PER2, AB.SALDO_X_VENCER_PER3 "
            "FROM ORSP_CL_ANTSAL_CLI_EX(:CLIENTE_ID, :FECHA_INI, 'NOW', 30, 'N', 'S') AB",
            "");
        q.replaceText(block.text());
        for (q.open(); !q.eof(); q.next()) {
            ClientBalances b;
            b.limite = q.field("LIMITE_CREDITO").asDecimal();
            b.anticipos = q.field("AN_SALDO_ANTICIPOS").asDecimal();
            b.xlib = q.field("C_XLIB").asDecimal();
            b.actual = q.field("AUX_SALDO_FIN_CXC").asDecimal();
            b.inicialPorAcreditar = q.field("AUX_SALDO_INI_XACR").asDecimal();
            readAging(q, b);
            // Keyed by the id the row carries, so the order of the rows does not matter. Should a
            // client come up twice, the first object is kept.
            balances.emplace(q.field("CLIENTE_ID").asInt64(), balancesObject(b));
        }
        q.close();
    }
    return balances;
}

}  // namespace data
