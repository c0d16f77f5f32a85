// DESCUENTOS: the ERP's price and discount policies in one reply, so that client applications
// can price offline: client price policies, product discounts, promotions, volume discounts and
// maximum discounts, each with its lines of article groups and articles.
#include <functional>
#include <initializer_list>

#include "api/feed_values.h"
#include "api/frame.h"
#include "api/json.h"
#include "api/registry.h"
#include "data/json_text.h"

using rest::ArgType;

namespace api {

void registerDiscountPoliciesFeed(MetodoBuilder& b) {
    b.method("DESCUENTOS", {rest::in("StrConexion"), rest::in("SincIni", ArgType::Integer), rest::out("Error")},
             ArgType::Text, &Metodo::DESCUENTOS);
}

}  // namespace api

namespace {

using Lines = std::initializer_list<std::string_view>;

// Values are the columns as the data layer renders them, quoted unless a member says otherwise.
std::string value(const db::Statement& q, std::string_view column) { return api::rawText(q.field(column).asString()); }
// A price list id: the row's own, "0" when it has none.
std::string priceList(const db::Statement& q) { return api::bareNumber(q.field("PRECIO_EMPRESA_ID")); }

void setSql(db::Statement& q, Lines lines) {
    q.clear();
    for (auto line : lines) q.add(line);
}

// One array of a policy's lines: the statement runs on `q` with the policy's id bound to `param`.
std::string subList(db::Statement& q, Lines lines, std::string_view param, std::int64_t id,
                    const std::function<void(const db::Statement&, data::JsonObject&)>& item) {
    setSql(q, lines);
    q.setInt(param, id);
    std::string items;
    for (q.open(); !q.eof(); q.next()) {
        data::JsonObject object;
        item(q, object);
        items += object.str() + ",";
    }
    q.close();
    return data::enclosed("[", items, "]");
}

// One kind: {"key": [policies]}, a policy object per row of the header statement.
std::string kind(data::TfrmDataModule& dm, std::string_view key, Lines header,
                 const std::function<void(const db::Statement&, db::Statement&, data::JsonObject&)>& policy) {
    auto& q = dm.IBQuery();
    setSql(q, header);
    std::string policies;
    for (q.open(); !q.eof(); q.next()) {
        data::JsonObject object;
        policy(q, dm.IBQuery1(), object);
        policies += object.str() + ",";
    }
    q.close();
    return "{\"" + std::string(key) + "\": " + data::enclosed("[", policies, "]") + "}";
}

std::string porCliente(data::TfrmDataModule& dm) {
    return kind(dm, "porCliente",
                {"SELECT POLITICA_PRECIOS_CLI_ID, NOMBRE, PRECIO_EMPRESA_ID, POLITICA_DSCTO_ART_CLI_ID, HABILITADA,  ",
                 "ES_PERMANENTE, FECHA_INI_VIGENCIA, FECHA_FIN_VIGENCIA, USUARIO_CREADOR, FECHA_HORA_CREACION, "
                 "USUARIO_AUT_CREACION, USUARIO_ULT_MODIF,  ",
                 "FECHA_HORA_ULT_MODIF, USUARIO_AUT_MODIF  ", "FROM POLITICAS_PRECIOS_CLIENTES  ",
                 "WHERE FECHA_INI_VIGENCIA IS NOT NULL  "},
                [](const db::Statement& h, db::Statement& q, data::JsonObject& p) {
        const std::int64_t id = h.field("POLITICA_PRECIOS_CLI_ID").asInt64();
        constexpr std::string_view where = "WHERE POLITICA_PRECIOS_CLI_ID = :POLITICA_PRECIOS_CLI_ID ";
        p.bare("id", api::bareNumber(h.field("POLITICA_PRECIOS_CLI_ID")));
        p.text("titulo", api::cleaned(h.field("NOMBRE").asString()));
        p.text("fechaInicio", value(h, "FECHA_INI_VIGENCIA"));
        p.text("fechaFin", value(h, "FECHA_FIN_VIGENCIA"));
        p.text("tipo", "Por cliente");
        p.text("precioListaId", priceList(h));
        p.text("descuento", value(h, "POLITICA_DSCTO_ART_CLI_ID"));
        p.text("habilitada", value(h, "HABILITADA"));
        p.bare("tiposCliente",
               subList(q,
                       {"SELECT PRECIO_CLI_TIPO_ID, POLITICA_PRECIOS_CLI_ID, TIPO_CLIENTE_ID, PRECIO_EMPRESA_ID, "
                        "POLITICA_DSCTO_ART_CLI_ID ",
                        "FROM PRECIOS_CLI_TIPO ", where},
                       "POLITICA_PRECIOS_CLI_ID", id, [](const db::Statement& l, data::JsonObject& i) {
            i.text("tipoClienteId", value(l, "TIPO_CLIENTE_ID"));
            i.text("precioListaId", priceList(l));
            i.text("descuentoId", value(l, "POLITICA_DSCTO_ART_CLI_ID"));
        }));
        p.bare("zonasCliente",
               subList(q,
                       {"SELECT PRECIO_CLI_ZONA_ID, POLITICA_PRECIOS_CLI_ID, ZONA_CLIENTE_ID, PRECIO_EMPRESA_ID, "
                        "POLITICA_DSCTO_ART_CLI_ID ",
                        "FROM PRECIOS_CLI_ZONA ", where},
                       "POLITICA_PRECIOS_CLI_ID", id, [](const db::Statement& l, data::JsonObject& i) {
            i.text("zonaClienteId", value(l, "ZONA_CLIENTE_ID"));
            i.text("precioListaId", priceList(l));
            i.text("descuentoId", value(l, "POLITICA_DSCTO_ART_CLI_ID"));
        }));
        p.bare("clientes",
               subList(q, {"SELECT CLIENTE_ID, PRECIO_EMPRESA_ID, POLITICA_DSCTO_ART_CLI_ID ", "FROM PRECIOS_CLI_CLI ", where},
                       "POLITICA_PRECIOS_CLI_ID", id, [](const db::Statement& l, data::JsonObject& i) {
            i.text("clienteId", value(l, "CLIENTE_ID"));
            i.text("precioListaId", priceList(l));
            i.text("descuentoId", value(l, "POLITICA_DSCTO_ART_CLI_ID"));
        }));
    });
}

std::string porProducto(data::TfrmDataModule& dm) {
    return kind(dm, "porProducto",
                {"SELECT POLITICA_DSCTO_ART_CLI_ID, NOMBRE, DESCUENTO, ES_DSCTO_EXCLUSIVO, ES_PREDET, ",
                 "USUARIO_CREADOR, FECHA_HORA_CREACION, USUARIO_AUT_CREACION, USUARIO_ULT_MODIF, FECHA_HORA_ULT_MODIF, "
                 "USUARIO_AUT_MODIF ",
                 "FROM POLITICAS_DSCTOS_ART_CLI "},
                [](const db::Statement& h, db::Statement& q, data::JsonObject& p) {
        const std::int64_t id = h.field("POLITICA_DSCTO_ART_CLI_ID").asInt64();
        constexpr std::string_view where = "WHERE POLITICA_DSCTO_ART_CLI_ID = :POLITICA_DSCTO_ART_CLI_ID ";
        p.bare("id", api::bareNumber(h.field("POLITICA_DSCTO_ART_CLI_ID")));
        p.text("titulo", api::cleaned(h.field("NOMBRE").asString()));
        p.bare("fechaInicio", "null");
        p.bare("fechaFin", "null");
        p.text("tipo", "Por artículo");
        p.text("esExclusiva", value(h, "ES_DSCTO_EXCLUSIVO"));
        p.text("descuento", value(h, "DESCUENTO"));
        p.bare("lineaArticulos",
               subList(q,
                       {"SELECT A.DESCUENTO, B.NOMBRE LINEA ", "FROM DSCTOS_ARTCLI_LINEAS A ",
                        "INNER JOIN LINEAS_ARTICULOS B ON (A.LINEA_ARTICULO_ID = B.LINEA_ARTICULO_ID) ", where},
                       "POLITICA_DSCTO_ART_CLI_ID", id, [](const db::Statement& l, data::JsonObject& i) {
            i.text("linea", api::cleaned(l.field("LINEA").asString()));
            i.text("porcentaje", value(l, "DESCUENTO"));
        }));
        p.bare("articulos", subList(q, {"SELECT ARTICULO_ID, DESCUENTO ", "FROM DSCTOS_ARTCLI_ARTS ", where},
                                    "POLITICA_DSCTO_ART_CLI_ID", id, [](const db::Statement& l, data::JsonObject& i) {
            i.text("articulo", value(l, "ARTICULO_ID"));
            i.text("porcentaje", value(l, "DESCUENTO"));
        }));
    });
}

std::string porPromocion(data::TfrmDataModule& dm) {
    return kind(dm, "porPromocion",
                {"SELECT POLITICA_DSCTO_PROMO_ID, NOMBRE, PRECIO_EMPRESA_ID, DESCUENTO, ES_DSCTO_EXCLUSIVO, HABILITADA, ",
                 "ES_PERMANENTE, FECHA_INI_VIGENCIA, FECHA_FIN_VIGENCIA, APLICAR_HORARIO, HORA_INI, HORA_FIN, ",
                 "USUARIO_CREADOR, FECHA_HORA_CREACION, USUARIO_AUT_CREACION, USUARIO_ULT_MODIF, FECHA_HORA_ULT_MODIF, "
                 "USUARIO_AUT_MODIF ",
                 "FROM POLITICAS_DSCTOS_PROMOCION ", "WHERE FECHA_INI_VIGENCIA IS NOT NULL "},
                [](const db::Statement& h, db::Statement& q, data::JsonObject& p) {
        const std::int64_t id = h.field("POLITICA_DSCTO_PROMO_ID").asInt64();
        constexpr std::string_view where = "WHERE POLITICA_DSCTO_PROMO_ID = :POLITICA_DSCTO_PROMO_ID ";
        p.bare("id", api::bareNumber(h.field("POLITICA_DSCTO_PROMO_ID")));
        p.text("titulo", api::cleaned(h.field("NOMBRE").asString()));
        p.text("fechaInicio", value(h, "FECHA_INI_VIGENCIA"));
        p.text("fechaFin", value(h, "FECHA_FIN_VIGENCIA"));
        p.text("tipo", "Por promoción");
        p.text("precioListaId", priceList(h));
        p.text("esExclusiva", value(h, "ES_DSCTO_EXCLUSIVO"));
        p.text("habilitada", value(h, "HABILITADA"));
        p.text("porcentaje", value(h, "DESCUENTO"));
        p.bare("lineaArticulos",
               subList(q,
                       {"SELECT A.DESCUENTO, A.PRECIO_EMPRESA_ID, B.NOMBRE LINEA ", "FROM DSCTOS_PROMO_LINEAS A ",
                        "INNER JOIN LINEAS_ARTICULOS B ON (A.LINEA_ARTICULO_ID = B.LINEA_ARTICULO_ID) ", where},
                       "POLITICA_DSCTO_PROMO_ID", id, [](const db::Statement& l, data::JsonObject& i) {
            i.text("linea", api::cleaned(l.field("LINEA").asString()));
            i.text("precioListaId", priceList(l));
            i.text("porcentaje", value(l, "DESCUENTO"));
        }));
        p.bare("articulos",
               subList(q, {"SELECT ARTICULO_ID, PRECIO_EMPRESA_ID, DESCUENTO ", "FROM DSCTOS_PROMO_ARTS ", where},
                       "POLITICA_DSCTO_PROMO_ID", id, [](const db::Statement& l, data::JsonObject& i) {
            i.text("articulo", value(l, "ARTICULO_ID"));
            i.text("precioListaId", priceList(l));
            i.text("porcentaje", value(l, "DESCUENTO"));
        }));
    });
}

std::string porVolumen(data::TfrmDataModule& dm) {
    return kind(dm, "porVolumen",
                {"SELECT POLITICA_DSCTO_VOLUMEN_ID, NOMBRE, ES_DSCTO_EXCLUSIVO, HABILITADA, ES_PERMANENTE, ",
                 "FECHA_INI_VIGENCIA, FECHA_FIN_VIGENCIA, USUARIO_CREADOR, FECHA_HORA_CREACION, USUARIO_AUT_CREACION, ",
                 "USUARIO_ULT_MODIF, FECHA_HORA_ULT_MODIF, USUARIO_AUT_MODIF ", "FROM POLITICAS_DSCTOS_VOLUMEN ",
                 "WHERE FECHA_INI_VIGENCIA IS NOT NULL "},
                [](const db::Statement& h, db::Statement& q, data::JsonObject& p) {
        const std::int64_t id = h.field("POLITICA_DSCTO_VOLUMEN_ID").asInt64();
        constexpr std::string_view where = "WHERE POLITICA_DSCTO_VOLUMEN_ID = :POLITICA_DSCTO_VOLUMEN_ID ";
        p.bare("id", api::bareNumber(h.field("POLITICA_DSCTO_VOLUMEN_ID")));
        p.text("titulo", api::cleaned(h.field("NOMBRE").asString()));
        p.text("fechaInicio", value(h, "FECHA_INI_VIGENCIA"));
        p.text("fechaFin", value(h, "FECHA_FIN_VIGENCIA"));
        p.text("tipo", "Por volumen");
        p.text("esExclusiva", value(h, "ES_DSCTO_EXCLUSIVO"));
        p.text("habilitada", value(h, "HABILITADA"));
        p.bare("lineaArticulos",
               subList(q,
                       {"SELECT A.DESCUENTO, A.PRECIO_EMPRESA_ID, A.UNIDADES, B.NOMBRE LINEA ", "FROM DSCTOS_VOL_LINEAS A ",
                        "INNER JOIN LINEAS_ARTICULOS B ON (A.LINEA_ARTICULO_ID = B.LINEA_ARTICULO_ID) ", where},
                       "POLITICA_DSCTO_VOLUMEN_ID", id, [](const db::Statement& l, data::JsonObject& i) {
            i.text("linea", api::cleaned(l.field("LINEA").asString()));
            i.text("precioListaId", priceList(l));
            i.text("porcentaje", value(l, "DESCUENTO"));
            i.text("cantidadMinima", value(l, "UNIDADES"));
        }));
        p.bare("articulos",
               subList(q, {"SELECT ARTICULO_ID, DESCUENTO, PRECIO_EMPRESA_ID, UNIDADES ", "FROM DSCTOS_VOL_ARTS ", where},
                       "POLITICA_DSCTO_VOLUMEN_ID", id, [](const db::Statement& l, data::JsonObject& i) {
            i.text("articulo", value(l, "ARTICULO_ID"));
            i.text("precioListaId", priceList(l));
            i.text("porcentaje", value(l, "DESCUENTO"));
            i.text("cantidadMinima", value(l, "UNIDADES"));
        }));
        p.bare("volumenes",
               subList(q, {"SELECT UNIDADES, PRECIO_EMPRESA_ID, DESCUENTO ", "FROM DSCTOS_VOL_GLOBALES ", where},
                       "POLITICA_DSCTO_VOLUMEN_ID", id, [](const db::Statement& l, data::JsonObject& i) {
            i.text("precioListaId", priceList(l));
            i.text("porcentaje", value(l, "DESCUENTO"));
            i.text("cantidadMinima", value(l, "UNIDADES"));
        }));
    });
}

std::string porMaximos(data::TfrmDataModule& dm) {
    return kind(dm, "porMaximos",
                {"SELECT POLITICA_DSCTO_MAXIMO_ID, NOMBRE, DESCUENTO_MAXIMO, HABILITADA, ES_PERMANENTE, FECHA_INI_VIGENCIA, ",
                 "FECHA_FIN_VIGENCIA, USUARIO_CREADOR, FECHA_HORA_CREACION, USUARIO_AUT_CREACION, USUARIO_ULT_MODIF, ",
                 "FECHA_HORA_ULT_MODIF, USUARIO_AUT_MODIF ", "FROM POLITICAS_DSCTOS_MAXIMOS ",
                 "WHERE FECHA_INI_VIGENCIA IS NOT NULL "},
                [](const db::Statement& h, db::Statement& q, data::JsonObject& p) {
        const std::int64_t id = h.field("POLITICA_DSCTO_MAXIMO_ID").asInt64();
        constexpr std::string_view where = "WHERE POLITICA_DSCTO_MAXIMO_ID = :POLITICA_DSCTO_MAXIMO_ID ";
        p.bare("id", api::bareNumber(h.field("POLITICA_DSCTO_MAXIMO_ID")));
        p.text("titulo", api::cleaned(h.field("NOMBRE").asString()));
        p.text("fechaInicio", value(h, "FECHA_INI_VIGENCIA"));
        p.text("fechaFin", value(h, "FECHA_FIN_VIGENCIA"));
        p.text("tipo", "Por máximos");
        p.text("habilitada", value(h, "HABILITADA"));
        p.text("descuentoMaximo", value(h, "DESCUENTO_MAXIMO"));
        p.bare("lineaArticulos",
               subList(q,
                       {"SELECT A.DESCUENTO_MAXIMO, B.NOMBRE LINEA ", "FROM DSCTOS_MAX_LINEAS A ",
                        "INNER JOIN LINEAS_ARTICULOS B ON (A.LINEA_ARTICULO_ID = B.LINEA_ARTICULO_ID) ", where},
                       "POLITICA_DSCTO_MAXIMO_ID", id, [](const db::Statement& l, data::JsonObject& i) {
            i.text("linea", api::cleaned(l.field("LINEA").asString()));
            i.text("descuentoMaximo", value(l, "DESCUENTO_MAXIMO"));
        }));
        p.bare("articulos", subList(q, {"SELECT ARTICULO_ID, DESCUENTO_MAXIMO ", "FROM DSCTOS_MAX_ARTS ", where},
                                    "POLITICA_DSCTO_MAXIMO_ID", id, [](const db::Statement& l, data::JsonObject& i) {
            i.text("articulo", value(l, "ARTICULO_ID"));
            i.bare("descuentoMaximo", api::bareNumber(l.field("DESCUENTO_MAXIMO")));
        }));
    });
}

}  // namespace

// SincIni is accepted and changes nothing.
void Metodo::DESCUENTOS(rest::Call& call) {
    const std::string key = call.text("StrConexion");
    api::runFrame(call, {.label = "DESCUENTOS", .logInput = key, .errorLabel = "Err-ARTICULOS", .jsonContentType = true},
                  [](data::TfrmDataModule& dm) {
        const std::string kinds[] = {porCliente(dm), porProducto(dm), porPromocion(dm), porVolumen(dm), porMaximos(dm)};
        std::string reply = "[";
        for (const auto& k : kinds) reply += (reply.size() > 1 ? "," : "") + k;
        return api::closeJsonLists(reply + "]");
    });
}
