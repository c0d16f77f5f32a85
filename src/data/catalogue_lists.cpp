// The ERP's small catalogues: the nine lists of LISTAS with what each item gathers from
// elsewhere (a currency's exchange rate, a warehouse's branch), the salespeople and the
// collectors.
#include "data/catalogue_lists.h"

#include <array>

#include "data/feed_values.h"
#include "data/json_text.h"
#include "data/json_values.h"
#include "data/paged_feed.h"
#include "platform/text/strings.h"

namespace data::lists {

namespace {

// A salesperson or collector: {"key": value,"key": value }
data::JsonObject personObject() { return data::JsonObject("{", ",", ": "); }

// Each statement must select NOMBRE and the column named by idColumn, since catalogueItems reads
// both from every row by name; key becomes the JSON key of the list in the reply.
struct Catalogue {
    const char* key;
    const char* statement;
    const char* idColumn;
};

// The values index kCatalogues, and listsReply casts its loop counter back to this type, so both
// must keep the same order. A new catalogue also needs a place in kReplyOrder, or it is read but
// never sent.
enum CatalogueIndex { kMonedas, kPreciosLista, kLineas, kGrupos, kTipos, kZonas, kAlmacenes, kVias, kCondiciones };

// In the order they are read.
constexpr std::array<Catalogue, 9> kCatalogues{{
    {"monedas", "SELECT MONEDA_ID, NOMBRE, CLAVE_FISCAL, SIMBOLO, ES_MONEDA_LOCAL FROM MONEDAS  ", "MONEDA_ID"},
    {"preciosLista", "SELECT PRECIO_EMPRESA_ID, NOMBRE FROM PRECIOS_EMPRESA ", "PRECIO_EMPRESA_ID"},
    {"lineasArticulo", "SELECT LINEA_ARTICULO_ID, NOMBRE FROM LINEAS_ARTICULOS", "LINEA_ARTICULO_ID"},
    {"gruposLineas", "SELECT GRUPO_LINEA_ID, NOMBRE FROM GRUPOS_LINEAS ", "GRUPO_LINEA_ID"},
    {"tiposCliente", "SELECT TIPO_CLIENTE_ID, NOMBRE FROM TIPOS_CLIENTES ", "TIPO_CLIENTE_ID"},
    {"zonasCliente", "SELECT ZONA_CLIENTE_ID, NOMBRE FROM ZONAS_CLIENTES ", "ZONA_CLIENTE_ID"},
    {"almacenes", "SELECT ALMACEN_ID, NOMBRE FROM ALMACENES ", "ALMACEN_ID"},
    {"ViasEmbarque", "SELECT VIA_EMBARQUE_ID, NOMBRE FROM VIAS_EMBARQUE ", "VIA_EMBARQUE_ID"},
    {"CondicionesPago", "SELECT COND_PAGO_ID, NOMBRE FROM CONDICIONES_PAGO ", "COND_PAGO_ID"},
}};

// The order of the lists in the reply.
constexpr std::array<CatalogueIndex, 9> kReplyOrder{kMonedas,   kPreciosLista, kLineas, kGrupos,     kTipos,
                                                    kAlmacenes, kVias,         kZonas,  kCondiciones};

// The latest exchange rate of a foreign currency ("###0.00", 0.00 without one); 1.00 for the local one.
std::string exchangeRate(db::Statement& q, std::int64_t monedaId, bool local) {
    // The local currency skips the query, so whatever HISTORIA_CAMBIARIA holds for it is ignored.
    if (local) return "1.00";
    q.clear();
    q.add("SELECT FIRST 1 TIPO_CAMBIO ").add("FROM HISTORIA_CAMBIARIA ").add("WHERE MONEDA_ID  = :MONEDA_ID ");
    // The highest HISTORIA_CAMB_ID counts as the latest rate; no date is compared.
    q.add("ORDER BY HISTORIA_CAMB_ID DESC ");
    q.setInt("MONEDA_ID", monedaId);
    q.open();
    std::string rate = data::amount(q.eof() ? text::Decimal{} : q.field("TIPO_CAMBIO").asDecimal());
    q.close();
    return rate;
}

// The ids stay text as read from the row, and catalogueItems passes them on as text members,
// unlike the warehouse's own id, which goes out bare.
struct WarehouseBranch {
    std::string nombre, id, conjuntoId;
};

// The branch whose catalogue lists the warehouse, else the main branch.
WarehouseBranch warehouseBranch(db::Statement& q, std::int64_t almacenId) {
    WarehouseBranch branch;
    q.clear();
    q.add("SELECT A.SUCURSAL_ID, B.ELEMENTO_ID, S.NOMBRE SUCURSAL, S.SUCURSAL_PADRE_ID, C.NOMBRE almacen ");
    q.add("FROM SUCURSALES_CATALOGOS A ");
    q.add("JOIN SUCURSALES_CATALOGOS_DET B ON (B.SUCURSAL_CATALOGO_ID = A.SUCURSAL_CATALOGO_ID) ");
    q.add("LEFT JOIN SUCURSALES S ON (A.SUCURSAL_ID = S.SUCURSAL_ID) ");
    q.add("LEFT JOIN ALMACENES C ON (B.ELEMENTO_ID = C.ALMACEN_ID) ");
    // ELEMENTO_ID is matched by number alone, so the NOM_TABLA condition keeps out entries of
    // other tables that happen to hold the same number.
    q.add("WHERE A.NOM_TABLA = 'ALMACENES' ").add("AND B.ELEMENTO_ID = :V_ALMACEN_ID ");
    q.setInt("V_ALMACEN_ID", almacenId);
    q.open();
    // Only the first row is used and the statement has no ORDER BY, so when several branches list
    // the warehouse the database decides which one is given.
    if (!q.eof()) {
        branch.nombre = q.field("SUCURSAL").asString();
        branch.id = q.field("SUCURSAL_ID").asString();
        branch.conjuntoId = q.field("SUCURSAL_PADRE_ID").asString();
    }
    q.close();
    // The test is on the name, not on whether a row came. A catalogue entry whose branch name is
    // empty also falls through to here, and the id and parent id already read are then replaced by
    // the main branch's.
    if (branch.nombre.empty()) {
        q.clear();
        q.add("SELECT SUCURSAL_ID, NOMBRE FROM SUCURSALES WHERE ES_MATRIZ = 'True' ");
        q.open();
        // The main branch is given no parent id, and without a main branch all three texts are
        // empty.
        branch = q.eof() ? WarehouseBranch{}
                         : WarehouseBranch{q.field("NOMBRE").asString(), q.field("SUCURSAL_ID").asString(), {}};
        q.close();
    }
    // A blank parent becomes "0". A warehouse no branch lists, with main branch 1, thus ends with
    // id "1" and conjuntoId "0"; without a main branch, id stays empty and conjuntoId is still
    // "0".
    if (text::trim(branch.conjuntoId).empty()) branch.conjuntoId = std::string(1, '0');
    return branch;
}

// One catalogue's items, each followed by ",".
std::string catalogueItems(data::TfrmDataModule& dm, CatalogueIndex which) {
    const Catalogue& c = kCatalogues[which];
    // This query stays open through the whole walk, so the lookups made for each row must run on
    // another one, IBQuery1; clearing this one midway would lose the rows still to come.
    auto& q = dm.IBQuery();
    q.clear();
    q.add(c.statement);
    std::string items;
    for (q.open(); !q.eof(); q.next()) {
        const std::int64_t id = q.field(c.idColumn).asInt64();
        data::JsonObject item;
        item.bare(which == kMonedas ? "moneda_id" : "id", data::bareNumber(q.field(c.idColumn)));
        item.text("nombre", data::cleaned(q.field("NOMBRE").asString()));
        if (which == kMonedas) {
            item.text("claveFiscal", data::cleaned(q.field("CLAVE_FISCAL").asString()));
            item.text("simbolo", data::cleaned(q.field("SIMBOLO").asString()));
            item.text("tipo_cambio", exchangeRate(dm.IBQuery1(), id, q.field("ES_MONEDA_LOCAL").asString() == "S"));
        } else if (which == kAlmacenes) {
            // Costs one or two further queries for each warehouse, as the currencies cost up to
            // one each.
            const WarehouseBranch branch = warehouseBranch(dm.IBQuery1(), id);
            item.text("sucursal", data::cleaned(branch.nombre));
            item.text("sucursal_id", data::jsonText(branch.id));
            item.text("conjunto_id", data::jsonText(branch.conjuntoId));
        }
        items += item.str() + ",";
    }
    q.close();
    return items;
}

}  // namespace

// Clears and reuses both IBQuery and IBQuery1, so a caller must not be walking either of them.
std::string listsReply(TfrmDataModule& dm) {
    std::array<std::string, kCatalogues.size()> items;
    // All lists are read in table order first, then joined in kReplyOrder: zonasCliente is read
    // sixth but sent eighth.
    for (std::size_t i = 0; i < kCatalogues.size(); ++i) items[i] = catalogueItems(dm, static_cast<CatalogueIndex>(i));
    std::string lists;
    for (CatalogueIndex i : kReplyOrder) {
        if (!lists.empty()) lists += ",";
        lists += "{\"" + std::string(kCatalogues[i].key) + "\": " + data::enclosed("[", items[i], "]") + "}";
    }
    return data::closeJsonLists(data::enclosed("[", lists, "]"));
}

std::string salespeopleReply(TfrmDataModule& dm) {
    auto& q = dm.IBQuery();
    q.clear();
    q.add("SELECT A.VENDEDOR_ID, A.NOMBRE, A.OCULTO, B.COMISION  ").add("FROM VENDEDORES A ");
    // The LEFT JOIN keeps salespeople without a commission policy in the reply; an inner join
    // would drop them.
    q.add("LEFT JOIN POLITICAS_COMISIONES_VENDEDORES B ON (A.POLITICA_COMIS_VEN_ID = B.POLITICA_COMIS_VEN_ID) ");
    std::string items;
    for (q.open(); !q.eof(); q.next()) {
        items += personObject()
                     .bare("vendedor_id", data::bareNumber(q.field("VENDEDOR_ID")))
                     .text("nombre", data::cleaned(q.field("NOMBRE").asString()))
                     .text("oculto", data::jsonText(q.field("OCULTO").asString()))
                     .bare("comision", data::bareNumber(q.field("COMISION")))
                     .str(" }") +
                 ",";
    }
    q.close();
    return data::feed::closePage(items);
}

std::string collectorsReply(TfrmDataModule& dm) {
    auto& q = dm.IBQuery();
    q.clear();
    q.add("SELECT A.COBRADOR_ID, A.NOMBRE, A.OCULTO, B.PCTJE_EN_SALDO_XVEN, B.PCTJE_EN_SALDO_VENCIDO ");
    q.add("FROM COBRADORES A ");
    q.add("LEFT JOIN POLITICAS_COMISIONES_COBRADORES B ON (A.POLITICA_COMIS_COB_ID = B.POLITICA_COMIS_COB_ID) ");
    std::string items;
    for (q.open(); !q.eof(); q.next()) {
        // The two percentages differ in JSON type: porc_saldo_xven goes as text and
        // porc_saldo_vencido as a bare number, so a reader of the reply must treat them
        // differently.
        items += personObject()
                     .bare("cobrador_id", data::bareNumber(q.field("COBRADOR_ID")))
                     .text("nombre", data::cleaned(q.field("NOMBRE").asString()))
                     .text("oculto", data::jsonText(q.field("OCULTO").asString()))
                     .text("porc_saldo_xven", data::jsonText(q.field("PCTJE_EN_SALDO_XVEN").asString()))
                     .bare("porc_saldo_vencido", data::bareNumber(q.field("PCTJE_EN_SALDO_VENCIDO")))
                     .str(" }") +
                 ",";
    }
    q.close();
    return data::feed::closePage(items);
}

}  // namespace data::lists
