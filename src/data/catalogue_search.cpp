// The article search of BUSQUEDA_ARTICULOS: a business customer's search by name ("N") or key
// ("C") over the article list that applies to him, or by a condition of his own over the
// web-published articles ("ZNSUSCRIP"), with his price, discount, the price with taxes and the
// stock, gathered into one block for all the rows.
#include "data/catalogue_search.h"

#include <stdexcept>

#include "data/catalogue_feeds.h"
#include "data/json_text.h"
#include "data/json_values.h"
#include "data/paged_feed.h"
#include "erp/error_body.h"
#include "platform/db/block.h"
#include "platform/db/condition.h"
#include "platform/text/datetime.h"
#include "platform/text/strings.h"

namespace {

enum class Source { Articles, ClientList, GeneralList };

// Where the rows come from: the whole article table (statement A), the customer's own list
// (B) or the general list (C).
void articleStatement(db::Statement& q, Source source, bool byName) {
    if (source == Source::Articles) {
        q.add("SELECT A.ARTICULO_ID, A.NOMBRE, A.UNIDAD_VENTA, A.NOTAS_VENTAS,  ");
        q.add("A.LINEA_ARTICULO_ID, A.PESO_UNITARIO, B.CLAVE_ARTICULO,   ");
        q.add("C.PRECIO_EMPRESA_ID, C.PRECIO, D.IMAGEN, E.NOMBRE, F.CLAVE_FISCAL  ");
        q.add("FROM ARTICULOS A  ");
        q.add("LEFT JOIN CLAVES_ARTICULOS B ON (A.ARTICULO_ID = B.ARTICULO_ID)  ");
        q.add("LEFT JOIN PRECIOS_ARTICULOS C ON (A.ARTICULO_ID = C.ARTICULO_ID)  ");
        q.add("LEFT JOIN IMAGENES_ARTICULOS D ON (A.ARTICULO_ID = D.ARTICULO_ID)  ");
        q.add("LEFT JOIN PRECIOS_EMPRESA E ON (C.PRECIO_EMPRESA_ID = E.PRECIO_EMPRESA_ID)  ");
        q.add("LEFT JOIN MONEDAS F ON (C.MONEDA_ID = F.MONEDA_ID)  ");
        if (byName) {
            q.add("WHERE UPPER(A.NOMBRE) LIKE UPPER(:ARTICULO) ").add("AND B.ROL_CLAVE_ART_ID = 17 ");
            q.add("AND C.PRECIO_EMPRESA_ID = 42 ").add("AND A.ESTATUS = 'A' ORDER BY A.NOMBRE ");
        } else {
            q.add("WHERE UPPER(B.CLAVE_ARTICULO) LIKE UPPER(:CLAVE) ").add("AND C.PRECIO_EMPRESA_ID = 42 ");
            q.add("AND A.ESTATUS = 'A' ORDER BY B.CLAVE_ARTICULO ");
        }
        return;
    }
    const bool client = source == Source::ClientList;
    const char* joinEnd = client ? "  " : "   ";
    q.add(client ? "SELECT A.ARTICULO, A.CLAVE_ARTICULO, A.ARTICULO_ID, A.CLIENTE_ID, B.UNIDAD_VENTA,  "
                 : "SELECT A.CLAVE_ARTICULO, A.ARTICULO, A.ARTICULO_ID, A.ZQVXQWEB_PGENERAL_ID, B.UNIDAD_VENTA,  ");
    q.add("B.NOTAS_VENTAS, B.LINEA_ARTICULO_ID, B.PESO_UNITARIO, E.IMAGEN, ");
    q.add("D.PRECIO_EMPRESA_ID, D.PRECIO, F.NOMBRE, G.CLAVE_FISCAL  ");
    q.add(client ? "FROM ZQVXQWEB_LISTA_ARTICULOS (:CLIENTE_ID) A "
                 : "FROM ZQVXQWEB_PG_LISTA_ARTICULOS (:V_ZQVXQWEB_PGENERAL_ID) A ");
    q.add("LEFT JOIN ARTICULOS B ON (B.ARTICULO_ID = A.ARTICULO_ID) ");
    q.add("LEFT JOIN CLAVES_ARTICULOS C ON (C.ARTICULO_ID = B.ARTICULO_ID ) ");
    q.add("LEFT JOIN PRECIOS_ARTICULOS D ON (D.ARTICULO_ID = C.ARTICULO_ID) ");
    q.add("LEFT JOIN IMAGENES_ARTICULOS E ON (E.ARTICULO_ID = A.ARTICULO_ID) ");
    q.add(std::string("LEFT JOIN PRECIOS_EMPRESA F ON (D.PRECIO_EMPRESA_ID = F.PRECIO_EMPRESA_ID)") + joinEnd);
    q.add(std::string("LEFT JOIN MONEDAS G ON (D.MONEDA_ID = G.MONEDA_ID)") + joinEnd);
    q.add(byName ? "WHERE UPPER(A.ARTICULO) LIKE UPPER(:ARTICULO) "
                 : "WHERE UPPER(A.CLAVE_ARTICULO) LIKE UPPER(:CLAVE) ");
    q.add("AND C.ROL_CLAVE_ART_ID = 17 ").add("AND D.PRECIO_EMPRESA_ID = 42 ").add("AND B.ESTATUS = 'A' ");
    q.add(client ? "GROUP BY A.ARTICULO, A.CLAVE_ARTICULO, A.ARTICULO_ID, A.CLIENTE_ID, B.UNIDAD_VENTA,  "
                 : "GROUP BY A.CLAVE_ARTICULO, A.ARTICULO, A.ARTICULO_ID, A.ZQVXQWEB_PGENERAL_ID, B.UNIDAD_VENTA,  ");
    q.add("B.NOTAS_VENTAS, B.LINEA_ARTICULO_ID, B.PESO_UNITARIO, E.IMAGEN, D.PRECIO_EMPRESA_ID, ");
    q.add("D.PRECIO, F.NOMBRE, G.CLAVE_FISCAL ").add("ORDER BY A.ARTICULO ASC ");
}

// The web-published articles under the customer's own condition, which is parsed and rebuilt
// with bound literals (platform/db/condition.h), never pasted. An empty condition adds none;
// one beyond the parser's default bounds (4 KB, 100 comparisons) is refused, so that no single
// request can keep the database preparing a statement for minutes.
void subscriptionStatement(data::TfrmDataModule& dm, db::Statement& q, const std::string& buscar) {
    static const std::vector<std::pair<std::string, std::string>> kAliases{
        {"A", "ARTICULOS"}, {"B", "CLAVES_ARTICULOS"}, {"C", "PRECIOS_ARTICULOS"}, {"D", "LIBRES_ARTICULOS"}};
    db::Condition condition;
    try {
        condition = db::parseCondition(buscar, db::ConditionScope::read(dm.trTrans(), kAliases));
    } catch (const db::ConditionTooLarge& e) {
        const bool bytes = e.limit() == db::ConditionTooLarge::Limit::Bytes;
        throw std::invalid_argument("La condici\u00F3n de b\u00FAsqueda excede el l\u00EDmite de " +
                                    std::to_string(e.bound()) + (bytes ? " bytes." : " comparaciones."));
    } catch (const db::ConditionError& e) {
        const std::string message = "La condici\u00F3n de b\u00FAsqueda no es v\u00E1lida en: " +
                                    (e.token().empty() ? std::string("el final del texto") : e.token());
        throw std::invalid_argument(message);
    }
    q.add("SELECT A.ARTICULO_ID, A.NOMBRE, A.UNIDAD_VENTA, B.CLAVE_ARTICULO, C.PRECIO, A.NOTAS_VENTAS AS IMAGEN ");
    q.add("FROM ARTICULOS A ");
    q.add("INNER JOIN CLAVES_ARTICULOS B ON (A.ARTICULO_ID = B.ARTICULO_ID) ");
    q.add("INNER JOIN PRECIOS_ARTICULOS C ON (A.ARTICULO_ID = C.ARTICULO_ID) ");
    q.add("INNER JOIN LIBRES_ARTICULOS D ON (A.ARTICULO_ID = D.ARTICULO_ID) ");
    q.add(condition.empty() ? "WHERE C.PRECIO_EMPRESA_ID = 42 "
                            : "WHERE " + condition.sql + " AND C.PRECIO_EMPRESA_ID = 42 ");
    q.add("AND A.ESTATUS = 'A' ").add("AND D.ARTWEB = 'S' ");
    condition.bind(q);
}

// "%" + text + "%", but a text of the column's full length less one gets only the trailing
// "%" and a text of its full length none.
std::string pattern(const std::string& buscar, std::size_t fullLength) {
    const std::size_t length = text::characters(buscar).size();
    if (length + 1 == fullLength) return buscar + "%";
    if (length == fullLength) return buscar;
    return "%" + buscar + "%";
}

}  // namespace

namespace data::search {

Pricing pricing(double unitario, double descuento) {
    Pricing p{unitario, descuento, 0.0, 0.0};
    p.importe = descuento > 0 ? descuento * unitario / 100 : 0.0;
    p.neto = unitario - p.importe;
    return p;
}

std::string priceWithTaxes(data::TfrmDataModule& dm, int articuloId, double neto) {
    auto& conImpuesto = dm.spPrecioImpto();
    conImpuesto.setInt("ARTICULO_ID", articuloId).setDouble("PRECIOMENOSDESC", neto);
    conImpuesto.execute();
    const std::string precio = data::amount(conImpuesto.field("PRECIO").asDecimal());
    conImpuesto.close();
    return precio;
}

std::string item(db::Statement& rows, const std::string& nameColumn, const Facts& facts) {
    // Every text is escaped for its JSON string, so a quote or a backslash in the data keeps
    // the reply valid.
    data::JsonObject item("{", ", ");
    item.text("clave", erp::jsonEscape(rows.field("CLAVE_ARTICULO").asString()));
    item.text("nombre", erp::jsonEscape(rows.field(nameColumn).asString()));
    item.text("unidadmed", erp::jsonEscape(rows.field("UNIDAD_VENTA").asString()));
    item.bare("precioreal", data::amount(rows.field("PRECIO").asDecimal().toDouble()));
    item.bare("precioconimpto", facts.precioConImpuesto);
    item.bare("preciounitario", data::amount(facts.pricing.neto));
    item.bare("importedescuento", data::amount(facts.pricing.importe));
    item.bare("prctjdescuento", data::amount(facts.pricing.descuento));
    item.bare("existencia", facts.existencia);
    item.bare("multiplo", facts.multiplo);
    return item.str(" }") + ",";
}

// The rows' statement made a block that also gives, for each row, what the ERP's procedures
// say of its article: the customer's price (ZQ_PRECIO_UNITARIO), his discount (ZQ_DESCUENTO),
// the price less discount (ZQ_NETO, in double precision as pricing() computes it) with taxes
// (ZQ_PRECIO_IMPTO), the stock (ZQ_EXIS_DISP) and the selling multiple (the article feed's
// statement, in columns prefixed ZQ_F_). The procedures are called with the parameters they declare.
void addFacts(data::TfrmDataModule& dm, db::Statement& rows, int clienteId, int almacenId) {
    const auto procs = db::procedureSignatures(
        dm.trTrans(), {"GET_PRECIO_ARTCLI", "GET_POLS_DSCTO_ARTCLI", "PRECIO_CON_IMPTO", "CALC_DISP_ARTALM_S"});
    const db::ProcedureSignature &price = procs[0], &discount = procs[1], &taxes = procs[2], &stock = procs[3];
    db::ExecuteBlock b;
    b.forEachRowOf(rows);
    b.input("ZQ_CLIENTE", price.inputs.at(0).type).input("ZQ_DCLIENTE", discount.inputs.at(0).type);
    b.input("ZQ_FECHA", discount.inputs.at(2).type);
    b.input("ZQ_ALMACEN", stock.inputs.at(1).type).input("ZQ_SUCURSAL", stock.inputs.at(2).type);
    b.output("ZQ_PRECIO_UNITARIO", price.output("PRECIO_UNITARIO").type);
    b.output("ZQ_DESCUENTO", discount.output("DESCUENTO").type);
    b.output("ZQ_NETO", "DOUBLE PRECISION").output("ZQ_PRECIO_IMPTO", taxes.output("PRECIO").type);
    b.output("ZQ_EXIS_DISP", stock.output("EXIS_DISP").type);
    b.variable("ZQ_P", "DOUBLE PRECISION").variable("ZQ_D", "DOUBLE PRECISION");
    b.line(b.call(price, {":ZQ_CLIENTE", ":ARTICULO_ID", "'NOW'"}, "ZQ1_"));
    b.line("ZQ_PRECIO_UNITARIO = " + db::ExecuteBlock::returned(price, "PRECIO_UNITARIO", "ZQ1_") + ";");
    b.line("ZQ_DESCUENTO = NULL;");
    b.line(
        "FOR SELECT DESCUENTO FROM GET_POLS_DSCTO_ARTCLI(:ZQ_DCLIENTE, :ARTICULO_ID, :ZQ_FECHA) INTO :ZQ_DESCUENTO DO "
        "LEAVE;");
    // The same operations, in the same order and type, as pricing() does them; the caller
    // checks the result against its own before it takes the price with taxes.
    b.line("ZQ_P = COALESCE(CAST(:ZQ_PRECIO_UNITARIO AS DOUBLE PRECISION), 0);");
    b.line("ZQ_D = COALESCE(CAST(:ZQ_DESCUENTO AS DOUBLE PRECISION), 0);");
    b.line("ZQ_NETO = :ZQ_P - IIF(:ZQ_D > 0, :ZQ_D * :ZQ_P / 100, CAST(0 AS DOUBLE PRECISION));");
    b.line(b.call(taxes, {":ARTICULO_ID", ":ZQ_NETO", "'S'", "'P'", "'N'"}, "ZQ2_"));
    b.line("ZQ_PRECIO_IMPTO = " + db::ExecuteBlock::returned(taxes, "PRECIO", "ZQ2_") + ";");
    b.line("ZQ_EXIS_DISP = NULL;");
    b.line(
        "FOR SELECT EXIS_DISP FROM CALC_DISP_ARTALM_S(:ARTICULO_ID, :ZQ_ALMACEN, :ZQ_SUCURSAL) INTO :ZQ_EXIS_DISP DO "
        "LEAVE;");
    db::Statement factor(dm.trTrans());
    catalogue::factorStatement(factor);
    b.line(b.firstRow(factor, "ZQ_F_"));
    rows.replaceText(b.text());
    rows.setInt("ZQ_CLIENTE", clienteId).setInt("ZQ_DCLIENTE", clienteId).setDate("ZQ_FECHA", text::now().date);
    rows.setInt("ZQ_ALMACEN", almacenId).setInt("ZQ_SUCURSAL", 0);
}

std::string blockItems(data::TfrmDataModule& dm, db::Statement& rows, const std::string& nameColumn, int clienteId,
                       int almacenId) {
    addFacts(dm, rows, clienteId, almacenId);
    std::string items;
    for (rows.open(); !rows.eof(); rows.next()) {
        Facts facts;
        facts.pricing = pricing(rows.field("ZQ_PRECIO_UNITARIO").asDecimal().toDouble(),
                                rows.field("ZQ_DESCUENTO").asDecimal().toDouble());
        // The database's double arithmetic gives the program's result; were it ever to differ,
        // the price with taxes is asked again for the program's own.
        facts.precioConImpuesto = rows.field("ZQ_NETO").asDouble() == facts.pricing.neto
                                      ? data::amount(rows.field("ZQ_PRECIO_IMPTO").asDecimal())
                                      : priceWithTaxes(dm, rows.field("ARTICULO_ID").asInt(), facts.pricing.neto);
        facts.existencia = data::amount(rows.field("ZQ_EXIS_DISP").asDecimal());
        facts.multiplo = catalogue::salesFactor(rows, "ZQ_F_");
        items += item(rows, nameColumn, facts);
    }
    rows.close();
    return items;
}

std::string reply(data::TfrmDataModule& dm, const std::string& buscar, const std::string& tipo, int clienteId,
                  const Items& items) {
    auto& q = dm.IBQuery2();
    q.clear();
    q.add("SELECT ALMACEN_ID, FACTOR_VENTAS FROM ZQVXQWEB_CONFIG WHERE CONFIG_ID = 1 ");
    q.open();
    if (q.eof()) throw std::runtime_error("No existe la configuraci\u00F3n del portal (ZQVXQWEB_CONFIG).");
    const int almacenId = q.field("ALMACEN_ID").asInt();
    q.close();
    if (clienteId <= 0) throw std::runtime_error("Agregue un ID de cliente");

    q.clear();
    q.add("SELECT A.OPCION_SINCRONIZAR FROM ZQVXQWEB_CLIENTES A  ").add("WHERE A.CLIENTE_ID = :CLIENTE_ID  ");
    q.setInt("CLIENTE_ID", clienteId);
    q.open();
    const std::string option = text::trim(q.field("OPCION_SINCRONIZAR").asString());
    q.close();

    auto& rows = dm.IBQuery();
    rows.clear();
    std::string nameColumn = "ARTICULO";
    if (tipo == "ZNSUSCRIP") {
        subscriptionStatement(dm, rows, buscar);
        nameColumn = "NOMBRE";
    } else if (tipo == "N" || tipo == "C") {
        const bool byName = tipo == "N";
        Source source;
        int generalId = 0;
        if (option == "T") {
            source = Source::Articles;
        } else if (option == "G") {
            source = Source::ClientList;
        } else if (option.empty()) {
            q.clear();
            q.add("SELECT A.ZQVXQWEB_PGENERAL_ID, A.OPCION_SINCRONIZAR FROM ZQVXQWEB_PGENERALES A  ");
            q.open();
            generalId = q.field("ZQVXQWEB_PGENERAL_ID").asInt();
            const std::string general = text::trim(q.field("OPCION_SINCRONIZAR").asString());
            q.close();
            if (general == "T") source = Source::Articles;
            else if (general == "G") source = Source::GeneralList;
            else if (general.empty())
                throw std::runtime_error("No tinene art\uFFFDculos configurados para sincronizar");
            else return std::string("[]");
        } else {
            return std::string("[]");
        }
        articleStatement(rows, source, byName);
        rows.setText(byName ? "ARTICULO" : "CLAVE", pattern(buscar, byName ? 200 : 20));
        if (source == Source::ClientList) rows.setInt("CLIENTE_ID", clienteId);
        if (source == Source::GeneralList) rows.setInt("V_ZQVXQWEB_PGENERAL_ID", generalId);
        if (source == Source::Articles) nameColumn = "NOMBRE";
    } else {
        return std::string("[]");
    }

    return data::feed::closePage(items(dm, rows, nameColumn, clienteId, almacenId));
}

}  // namespace data::search
