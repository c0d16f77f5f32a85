// The price and discount policies of DESCUENTOS. Each kind is a table: its header statement,
// the members of a policy and the sub-lists read with the policy's id.
#include "data/discount_policies.h"

#include <array>
#include <vector>

#include "data/feed_values.h"
#include "data/json_text.h"
#include "data/json_values.h"

namespace data::discounts {

namespace {

// Chooses how write turns one member into JSON, so a new policy field needs a table entry and no
// new code. Quoted, Bare and Cleaned read the column the member names, PriceList reads a fixed
// one, and Text and Null never touch the row.
enum class Form {
    Quoted,     // the column as the data layer renders it, quoted
    Bare,       // the column as a bare number, 0 when null
    Cleaned,    // a name, cleaned and quoted
    PriceList,  // PRECIO_EMPRESA_ID of the row, quoted, "0" when null
    Text,       // a fixed text, quoted
    Null,       // null
};

// One key of a JSON object. The order of members in a table is the order in which write hands them
// to the object.
struct Member {
    const char* key;
    Form form;
    // PriceList and Null leave this at its default because write does not look at it for them.
    const char* column = "";  // or the fixed text
};

using Members = std::vector<Member>;
using Lines = std::vector<const char*>;

// A child list of a policy, read once per policy. Its table needs a column with the same name as
// the kind's idColumn, since policies filters on that name.
struct SubList {
    const char* key;
    Lines statement;  // closed by the kind's WHERE line on the policy's id
    Members members;
};

// Everything policies needs to read and write one kind. The tables fill it by position, so the
// order of these fields must match the initialisers below. The header has to select idColumn,
// because its value binds each sub-list to its policy.
struct PolicyKind {
    const char* key;
    const char* idColumn;
    Lines header;
    Members members;
    std::vector<SubList> subLists;
};

// Client price policies: by customer type, zone and customer.
PolicyKind clientPricePolicies() {
    // Here "descuento" and "descuentoId" carry the id of a discount policy, the same column that
    // identifies a policy in productDiscounts, and not a percentage. Policies that are disabled or
    // past their end date are also listed; a reader has to look at "habilitada" and the dates.
    return {"porCliente",
            "POLITICA_PRECIOS_CLI_ID",
            {"SELECT POLITICA_PRECIOS_CLI_ID, NOMBRE, PRECIO_EMPRESA_ID, POLITICA_DSCTO_ART_CLI_ID, HABILITADA,  ",
             "ES_PERMANENTE, FECHA_INI_VIGENCIA, FECHA_FIN_VIGENCIA, USUARIO_CREADOR, FECHA_HORA_CREACION, "
             "USUARIO_AUT_CREACION, USUARIO_ULT_MODIF,  ",
             "FECHA_HORA_ULT_MODIF, USUARIO_AUT_MODIF  ", "FROM POLITICAS_PRECIOS_CLIENTES  ",
             "WHERE FECHA_INI_VIGENCIA IS NOT NULL  "},
            {{"id", Form::Bare, "POLITICA_PRECIOS_CLI_ID"},
             {"titulo", Form::Cleaned, "NOMBRE"},
             {"fechaInicio", Form::Quoted, "FECHA_INI_VIGENCIA"},
             {"fechaFin", Form::Quoted, "FECHA_FIN_VIGENCIA"},
             {"tipo", Form::Text, "Por cliente"},
             {"precioListaId", Form::PriceList},
             {"descuento", Form::Quoted, "POLITICA_DSCTO_ART_CLI_ID"},
             {"habilitada", Form::Quoted, "HABILITADA"}},
            {{"tiposCliente",
              {"SELECT PRECIO_CLI_TIPO_ID, POLITICA_PRECIOS_CLI_ID, TIPO_CLIENTE_ID, PRECIO_EMPRESA_ID, "
               "POLITICA_DSCTO_ART_CLI_ID ",
               "FROM PRECIOS_CLI_TIPO "},
              {{"tipoClienteId", Form::Quoted, "TIPO_CLIENTE_ID"},
               {"precioListaId", Form::PriceList},
               {"descuentoId", Form::Quoted, "POLITICA_DSCTO_ART_CLI_ID"}}},
             {"zonasCliente",
              {"SELECT PRECIO_CLI_ZONA_ID, POLITICA_PRECIOS_CLI_ID, ZONA_CLIENTE_ID, PRECIO_EMPRESA_ID, "
               "POLITICA_DSCTO_ART_CLI_ID ",
               "FROM PRECIOS_CLI_ZONA "},
              {{"zonaClienteId", Form::Quoted, "ZONA_CLIENTE_ID"},
               {"precioListaId", Form::PriceList},
               {"descuentoId", Form::Quoted, "POLITICA_DSCTO_ART_CLI_ID"}}},
             {"clientes",
              {"SELECT CLIENTE_ID, PRECIO_EMPRESA_ID, POLITICA_DSCTO_ART_CLI_ID ", "FROM PRECIOS_CLI_CLI "},
              {{"clienteId", Form::Quoted, "CLIENTE_ID"},
               {"precioListaId", Form::PriceList},
               {"descuentoId", Form::Quoted, "POLITICA_DSCTO_ART_CLI_ID"}}}}};
}

// Discounts by article: by line and by article.
PolicyKind productDiscounts() {
    // This header has no WHERE line, so each row of the table becomes a policy. It selects no
    // validity dates either, and the two Null members keep the date keys that the other kinds
    // have.
    return {"porProducto",
            "POLITICA_DSCTO_ART_CLI_ID",
            {"SELECT POLITICA_DSCTO_ART_CLI_ID, NOMBRE, DESCUENTO, ES_DSCTO_EXCLUSIVO, ES_PREDET, ",
             "USUARIO_CREADOR, FECHA_HORA_CREACION, USUARIO_AUT_CREACION, USUARIO_ULT_MODIF, FECHA_HORA_ULT_MODIF, "
             "USUARIO_AUT_MODIF ",
             "FROM POLITICAS_DSCTOS_ART_CLI "},
            {{"id", Form::Bare, "POLITICA_DSCTO_ART_CLI_ID"},
             {"titulo", Form::Cleaned, "NOMBRE"},
             {"fechaInicio", Form::Null},
             {"fechaFin", Form::Null},
             {"tipo", Form::Text, "Por artículo"},
             {"esExclusiva", Form::Quoted, "ES_DSCTO_EXCLUSIVO"},
             {"descuento", Form::Quoted, "DESCUENTO"}},
            {{"lineaArticulos",
              {"SELECT A.DESCUENTO, B.NOMBRE LINEA ", "FROM DSCTOS_ARTCLI_LINEAS A ",
               "INNER JOIN LINEAS_ARTICULOS B ON (A.LINEA_ARTICULO_ID = B.LINEA_ARTICULO_ID) "},
              {{"linea", Form::Cleaned, "LINEA"}, {"porcentaje", Form::Quoted, "DESCUENTO"}}},
             {"articulos",
              {"SELECT ARTICULO_ID, DESCUENTO ", "FROM DSCTOS_ARTCLI_ARTS "},
              {{"articulo", Form::Quoted, "ARTICULO_ID"}, {"porcentaje", Form::Quoted, "DESCUENTO"}}}}};
}

// Promotions: by line and by article, each with its price list.
PolicyKind promotions() {
    // The header also selects the schedule columns APLICAR_HORARIO, HORA_INI and HORA_FIN, but no
    // member names them, so the reply shows a promotion's dates and not its hours. Publishing a
    // column that is already selected takes only one more member.
    return {"porPromocion",
            "POLITICA_DSCTO_PROMO_ID",
            {"SELECT POLITICA_DSCTO_PROMO_ID, NOMBRE, PRECIO_EMPRESA_ID, DESCUENTO, ES_DSCTO_EXCLUSIVO, HABILITADA, ",
             "ES_PERMANENTE, FECHA_INI_VIGENCIA, FECHA_FIN_VIGENCIA, APLICAR_HORARIO, HORA_INI, HORA_FIN, ",
             "USUARIO_CREADOR, FECHA_HORA_CREACION, USUARIO_AUT_CREACION, USUARIO_ULT_MODIF, FECHA_HORA_ULT_MODIF, "
             "USUARIO_AUT_MODIF ",
             "FROM POLITICAS_DSCTOS_PROMOCION ", "WHERE FECHA_INI_VIGENCIA IS NOT NULL "},
            {{"id", Form::Bare, "POLITICA_DSCTO_PROMO_ID"},
             {"titulo", Form::Cleaned, "NOMBRE"},
             {"fechaInicio", Form::Quoted, "FECHA_INI_VIGENCIA"},
             {"fechaFin", Form::Quoted, "FECHA_FIN_VIGENCIA"},
             {"tipo", Form::Text, "Por promoción"},
             {"precioListaId", Form::PriceList},
             {"esExclusiva", Form::Quoted, "ES_DSCTO_EXCLUSIVO"},
             {"habilitada", Form::Quoted, "HABILITADA"},
             {"porcentaje", Form::Quoted, "DESCUENTO"}},
            {{"lineaArticulos",
              {"SELECT A.DESCUENTO, A.PRECIO_EMPRESA_ID, B.NOMBRE LINEA ", "FROM DSCTOS_PROMO_LINEAS A ",
               "INNER JOIN LINEAS_ARTICULOS B ON (A.LINEA_ARTICULO_ID = B.LINEA_ARTICULO_ID) "},
              {{"linea", Form::Cleaned, "LINEA"},
               {"precioListaId", Form::PriceList},
               {"porcentaje", Form::Quoted, "DESCUENTO"}}},
             {"articulos",
              {"SELECT ARTICULO_ID, PRECIO_EMPRESA_ID, DESCUENTO ", "FROM DSCTOS_PROMO_ARTS "},
              {{"articulo", Form::Quoted, "ARTICULO_ID"},
               {"precioListaId", Form::PriceList},
               {"porcentaje", Form::Quoted, "DESCUENTO"}}}}};
}

// Volume discounts: by line, by article and on the whole volume.
PolicyKind volumeDiscounts() {
    // The policy itself carries no percentage; the discounts stand in the sub-lists, each with the
    // UNIDADES from which "cantidadMinima" is written. Items of "volumenes" name neither a line
    // nor an article.
    return {"porVolumen",
            "POLITICA_DSCTO_VOLUMEN_ID",
            {"SELECT POLITICA_DSCTO_VOLUMEN_ID, NOMBRE, ES_DSCTO_EXCLUSIVO, HABILITADA, ES_PERMANENTE, ",
             "FECHA_INI_VIGENCIA, FECHA_FIN_VIGENCIA, USUARIO_CREADOR, FECHA_HORA_CREACION, USUARIO_AUT_CREACION, ",
             "USUARIO_ULT_MODIF, FECHA_HORA_ULT_MODIF, USUARIO_AUT_MODIF ", "FROM POLITICAS_DSCTOS_VOLUMEN ",
             "WHERE FECHA_INI_VIGENCIA IS NOT NULL "},
            {{"id", Form::Bare, "POLITICA_DSCTO_VOLUMEN_ID"},
             {"titulo", Form::Cleaned, "NOMBRE"},
             {"fechaInicio", Form::Quoted, "FECHA_INI_VIGENCIA"},
             {"fechaFin", Form::Quoted, "FECHA_FIN_VIGENCIA"},
             {"tipo", Form::Text, "Por volumen"},
             {"esExclusiva", Form::Quoted, "ES_DSCTO_EXCLUSIVO"},
             {"habilitada", Form::Quoted, "HABILITADA"}},
            {{"lineaArticulos",
              {"SELECT A.DESCUENTO, A.PRECIO_EMPRESA_ID, A.UNIDADES, B.NOMBRE LINEA ", "FROM DSCTOS_VOL_LINEAS A ",
               "INNER JOIN LINEAS_ARTICULOS B ON (A.LINEA_ARTICULO_ID = B.LINEA_ARTICULO_ID) "},
              {{"linea", Form::Cleaned, "LINEA"},
               {"precioListaId", Form::PriceList},
               {"porcentaje", Form::Quoted, "DESCUENTO"},
               {"cantidadMinima", Form::Quoted, "UNIDADES"}}},
             {"articulos",
              {"SELECT ARTICULO_ID, DESCUENTO, PRECIO_EMPRESA_ID, UNIDADES ", "FROM DSCTOS_VOL_ARTS "},
              {{"articulo", Form::Quoted, "ARTICULO_ID"},
               {"precioListaId", Form::PriceList},
               {"porcentaje", Form::Quoted, "DESCUENTO"},
               {"cantidadMinima", Form::Quoted, "UNIDADES"}}},
             {"volumenes",
              {"SELECT UNIDADES, PRECIO_EMPRESA_ID, DESCUENTO ", "FROM DSCTOS_VOL_GLOBALES "},
              {{"precioListaId", Form::PriceList},
               {"porcentaje", Form::Quoted, "DESCUENTO"},
               {"cantidadMinima", Form::Quoted, "UNIDADES"}}}}};
}

// Maximum discounts: by line and by article.
PolicyKind maximumDiscounts() {
    // "descuentoMaximo" is quoted in the policy and in the line items but a bare number in the
    // article items, so its JSON type depends on where it stands.
    return {
        "porMaximos",
        "POLITICA_DSCTO_MAXIMO_ID",
        {"SELECT POLITICA_DSCTO_MAXIMO_ID, NOMBRE, DESCUENTO_MAXIMO, HABILITADA, ES_PERMANENTE, FECHA_INI_VIGENCIA, ",
         "FECHA_FIN_VIGENCIA, USUARIO_CREADOR, FECHA_HORA_CREACION, USUARIO_AUT_CREACION, USUARIO_ULT_MODIF, ",
         "FECHA_HORA_ULT_MODIF, USUARIO_AUT_MODIF ", "FROM POLITICAS_DSCTOS_MAXIMOS ",
         "WHERE FECHA_INI_VIGENCIA IS NOT NULL "},
        {{"id", Form::Bare, "POLITICA_DSCTO_MAXIMO_ID"},
         {"titulo", Form::Cleaned, "NOMBRE"},
         {"fechaInicio", Form::Quoted, "FECHA_INI_VIGENCIA"},
         {"fechaFin", Form::Quoted, "FECHA_FIN_VIGENCIA"},
         {"tipo", Form::Text, "Por máximos"},
         {"habilitada", Form::Quoted, "HABILITADA"},
         {"descuentoMaximo", Form::Quoted, "DESCUENTO_MAXIMO"}},
        {{"lineaArticulos",
          {"SELECT A.DESCUENTO_MAXIMO, B.NOMBRE LINEA ", "FROM DSCTOS_MAX_LINEAS A ",
           "INNER JOIN LINEAS_ARTICULOS B ON (A.LINEA_ARTICULO_ID = B.LINEA_ARTICULO_ID) "},
          {{"linea", Form::Cleaned, "LINEA"}, {"descuentoMaximo", Form::Quoted, "DESCUENTO_MAXIMO"}}},
         {"articulos",
          {"SELECT ARTICULO_ID, DESCUENTO_MAXIMO ", "FROM DSCTOS_MAX_ARTS "},
          {{"articulo", Form::Quoted, "ARTICULO_ID"}, {"descuentoMaximo", Form::Bare, "DESCUENTO_MAXIMO"}}}}};
}

// The order of this table is the order of the kinds in the reply. The array size must grow with a
// new kind; a size larger than the list would leave an entry with null keys, which policies cannot
// turn into strings.
const std::array<PolicyKind, 5>& kinds() {
    // Built on the first call and only read afterwards. The language makes this initialisation
    // happen once even when several threads arrive together, so calls with their own data modules
    // can share the table.
    static const std::array<PolicyKind, 5> table{
        {clientPricePolicies(), productDiscounts(), promotions(), volumeDiscounts(), maximumDiscounts()}};
    return table;
}

// Serves header rows and sub-list rows alike, reading the record the cursor stands on. Columns are
// found by name, so the SELECT order is free, but each named column or alias must be selected:
// "linea" works because the statement renames B.NOMBRE to LINEA.
void write(const Members& members, const db::Statement& row, data::JsonObject& object) {
    for (const Member& m : members) {
        // There is no default branch: a Form added without a case here would drop its members from
        // the reply without an error.
        switch (m.form) {
            case Form::Quoted: object.text(m.key, data::jsonText(row.field(m.column).asString())); break;
            case Form::Bare: object.bare(m.key, data::bareNumber(row.field(m.column))); break;
            case Form::Cleaned: object.text(m.key, data::cleaned(row.field(m.column).asString())); break;
            // Same number text as Bare but passed as text: price list 42 is written as "42", while
            // an id of 42 is written as 42.
            case Form::PriceList: object.text(m.key, data::bareNumber(row.field("PRECIO_EMPRESA_ID"))); break;
            case Form::Text: object.text(m.key, m.column); break;
            case Form::Null: object.bare(m.key, "null"); break;
        }
    }
}

void setSql(db::Statement& q, const Lines& lines) {
    // The datasets are reused, so the previous statement must go first or the new lines would be
    // added to it.
    q.clear();
    for (const char* line : lines) q.add(line);
}

// One kind: {"key": [policies]}, the header on IBQuery and the sub-lists on IBQuery1.
std::string policies(data::TfrmDataModule& dm, const PolicyKind& kind) {
    // The parameter takes the column's own name, giving for promotions "WHERE
    // POLITICA_DSCTO_PROMO_ID = :POLITICA_DSCTO_PROMO_ID ". That lets one idColumn serve as
    // filter, parameter and header field. The name is unqualified, so a joined table must not have
    // a column of the same name.
    const std::string where = std::string("WHERE ") + kind.idColumn + " = :" + kind.idColumn + " ";
    auto& q = dm.IBQuery();
    // A second dataset is needed because the header cursor on IBQuery stays open while the
    // sub-lists are read. A caller's own cursor on either dataset does not survive this call.
    auto& lines = dm.IBQuery1();
    setSql(q, kind.header);
    std::string items;
    for (q.open(); !q.eof(); q.next()) {
        data::JsonObject policy;
        write(kind.members, q, policy);
        for (const SubList& sub : kind.subLists) {
            // One dataset serves all sub-lists, so its SQL is written again for each policy and
            // sub-list. The cost grows with both: 20 promotions with 2 sub-lists each run 1 + 20 x
            // 2 = 41 statements.
            setSql(lines, sub.statement);
            lines.add(where);
            // Set after the WHERE line is added, since the parameter exists only once the SQL
            // names it. The id comes from the policy the header cursor is on.
            lines.setInt(kind.idColumn, q.field(kind.idColumn).asInt64());
            std::string subItems;
            for (lines.open(); !lines.eof(); lines.next()) {
                data::JsonObject item;
                write(sub.members, lines, item);
                subItems += item.str() + ",";
            }
            // Ends this cursor before the next sub-list replaces the SQL of the same dataset.
            lines.close();
            // Added as bare because the value is already a JSON array; as text it would be quoted.
            // The key is written even when the policy has no rows in this sub-list.
            policy.bare(sub.key, data::enclosed("[", subItems, "]"));
        }
        // The comma also follows the last policy and is not trimmed in this function; the text
        // goes on to enclosed and then to closeJsonLists.
        items += policy.str() + ",";
    }
    q.close();
    // A kind without policies still yields its object and key, so the result is never empty.
    return "{\"" + std::string(kind.key) + "\": " + data::enclosed("[", items, "]") + "}";
}

}  // namespace

// Gives an array with one object per kind, as in [{"porCliente": [...]},{"porProducto": [...]},
// ...]. The caller supplies a connected module with its transaction started; nothing here starts
// or ends one, and an exception from a statement passes through to the caller without a partial
// reply.
std::string policiesReply(TfrmDataModule& dm) {
    std::string reply;
    for (const PolicyKind& kind : kinds()) {
        // An empty reply marks the first kind, which works because policies always returns at
        // least its braces and key.
        if (!reply.empty()) reply += ',';
        reply += policies(dm, kind);
    }
    // closeJsonLists runs once, over the finished text of all kinds with their nested lists.
    return data::closeJsonLists(data::enclosed("[", reply, "]"));
}

}  // namespace data::discounts
