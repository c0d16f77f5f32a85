// The article, image and stock feeds: ARTICULOS and IMAGENES page through the catalogue (or
// count it), GET_EXISTENCIAS lists the stock of every active article in one reply.
#include <stdexcept>

#include "api/article_facts.h"
#include "api/catalogue_feeds.h"
#include "api/feed_values.h"
#include "api/frame.h"
#include "api/json.h"
#include "api/paged_feed.h"
#include "api/registry.h"
#include "data/error_body.h"
#include "data/json_text.h"
#include "platform/text/strings.h"

using rest::ArgType;

namespace api {

void registerCatalogueFeeds(MetodoBuilder& b) {
    b.method("ARTICULOS",
             {rest::in("StrConexion"), rest::in("SincIni", ArgType::Integer), rest::in("Cantidad", ArgType::Integer),
              rest::in("Pagina", ArgType::Integer), rest::in("bArticuloID", ArgType::Integer),
              rest::in("bHoras", ArgType::Integer), rest::in("STotal"), rest::out("Error")},
             ArgType::Text, &Metodo::ARTICULOS);
    b.method("IMAGENES",
             {rest::in("StrConexion"), rest::in("Cantidad", ArgType::Integer), rest::in("Pagina", ArgType::Integer),
              rest::in("STotal"), rest::out("Error")},
             ArgType::Text, &Metodo::IMAGENES);
    b.method("GET_EXISTENCIAS", {rest::in("NombreBD"), rest::out("Error")}, ArgType::Text, &Metodo::GET_EXISTENCIAS);
}

}  // namespace api

namespace {

using api::cleaned;

// The article's first key of a main role (or of another role), cleaned; "" without one.
std::string articleKey(db::Statement& q, int articuloId, bool main) {
    q.clear();
    q.add(main ? "SELECT  FIRST 1 A.CLAVE_ARTICULO_ID, A.CLAVE_ARTICULO FROM CLAVES_ARTICULOS A  "
               : "SELECT FIRST 1 A.CLAVE_ARTICULO_ID, A.CLAVE_ARTICULO FROM CLAVES_ARTICULOS A  ");
    q.add("LEFT JOIN ROLES_CLAVES_ARTICULOS B ON (A.ROL_CLAVE_ART_ID = B.ROL_CLAVE_ART_ID)  ");
    q.add(main ? "WHERE B.ES_PPAL = 'S'  " : "WHERE B.ES_PPAL <> 'S'  ");
    q.add("AND A.ARTICULO_ID = :ARTICULO_ID  ");
    q.setInt("ARTICULO_ID", articuloId);
    q.open();
    std::string key = cleaned(q.field("CLAVE_ARTICULO").asString());
    q.close();
    return key;
}

// Published in a general list, or sold as a variant of a product.
bool articleVisible(db::Statement& q, int articuloId) {
    q.clear();
    q.add("SELECT ZQVXQWEB_PGENERAL_ARTICULO_ID ");
    q.add("FROM ZQVXQWEB_PGENERALES_ARTICULOS ");
    q.add("WHERE ARTICULO_ID = :ARTICULO_ID ");
    q.setInt("ARTICULO_ID", articuloId);
    q.open();
    bool visible = q.field("ZQVXQWEB_PGENERAL_ARTICULO_ID").asInt64() > 0;
    q.close();
    if (visible) return true;
    q.clear();
    q.add("SELECT FIRST 1 A.VARIANTE_DET_ID FROM ZQVXQWEB_VARIANTES_DET A ");
    q.add("INNER JOIN ARTICULOS B ON (B.ARTICULO_ID = A.ARTICULO_ID) ");
    q.add("LEFT JOIN ZQVXQWEB_ATRIBUTOS_VALORES VAL1 ON (A.VALOR_ID_1 = VAL1.VALOR_ID) ");
    q.add("LEFT JOIN ZQVXQWEB_ATRIBUTOS_VALORES VAL2 ON (A.VALOR_ID_2 = VAL2.VALOR_ID) ");
    q.add("LEFT JOIN ZQVXQWEB_ATRIBUTOS_VALORES VAL3 ON (A.VALOR_ID_3 = VAL3.VALOR_ID) ");
    q.add("WHERE A.ARTICULO_ID = :ARTICULO_ID ");
    q.add("ORDER BY VAL1.NOMBRE, VAL2.NOMBRE, VAL3.NOMBRE ");
    q.setInt("ARTICULO_ID", articuloId);
    q.open();
    visible = q.field("VARIANTE_DET_ID").asInt64() > 0;
    q.close();
    return visible;
}

// One piece's items as an array: empty when a piece of this article has failed.
std::string pieceArray(const std::string& items, const std::string& error) {
    return data::enclosed("[", error.empty() ? std::string_view(items) : std::string_view(), "]");
}

// One item of the article feed from the current row of the page statement `page`.
std::string articleItem(data::TfrmDataModule& dm, db::Statement& page, std::string& error) {
    const int articuloId = page.field("ARTICULO_ID").asInt();
    const std::string nombre = cleaned(page.field("NOMBRE").asString());
    const std::string descripcion = cleaned(text::trim(page.field("NOTAS_VENTAS").asString()));
    const std::string unidad = cleaned(page.field("UNIDAD_VENTA").asString());
    const bool fisico = page.field("ES_ALMACENABLE").asString() == "S";
    const std::string peso = api::amount(page.field("PESO_UNITARIO").asDecimal());
    auto& q = dm.IBQuery1();
    const std::string clave = articleKey(q, articuloId, true);
    const std::string codigoBarra = articleKey(q, articuloId, false);
    const bool visible = articleVisible(q, articuloId);

    q.clear();
    q.add("SELECT ART.ESTATUS, ART.ES_PRECIO_VARIABLE, A.NOMBRE, B.NOMBRE AS GRUPO ");
    q.add("FROM ARTICULOS ART ");
    q.add("LEFT JOIN LINEAS_ARTICULOS A ON (ART.LINEA_ARTICULO_ID = A.LINEA_ARTICULO_ID) ");
    q.add("LEFT JOIN GRUPOS_LINEAS B ON (A.GRUPO_LINEA_ID = B.GRUPO_LINEA_ID) ");
    q.add("WHERE ART.ARTICULO_ID = :ARTICULO_ID ");
    q.setInt("ARTICULO_ID", articuloId);
    q.open();
    const std::string estatus = q.field("ESTATUS").asString();
    const std::string precioVariable = text::trim(q.field("ES_PRECIO_VARIABLE").asString());
    const std::string linea = cleaned(q.field("NOMBRE").asString());
    const std::string grupo = cleaned(q.field("GRUPO").asString());
    q.close();

    const std::string factorVenta = api::salesFactor(q, articuloId);

    q.clear();
    q.add("SELECT UNI_MIN_VENTA FROM LIBRES_ARTICULOS WHERE ARTICULO_ID = :ARTICULO_ID  ");
    q.setInt("ARTICULO_ID", articuloId);
    q.open();
    const std::int64_t uniMinVenta = q.field("UNI_MIN_VENTA").asInt64();
    q.close();

    data::JsonObject item;
    item.bare("id", std::to_string(articuloId));
    item.text("clave", clave);
    item.text("nombre", nombre);
    item.text("visible", visible ? "S" : "N");
    item.text("descripcion", descripcion);
    item.text("unidadmed", unidad);
    item.text("precio_variable", data::jsonEscape(precioVariable));
    const std::string existencia = dm.getExsistenciasAlmArt(articuloId, error);
    item.bare("existencia", pieceArray(existencia, error));
    const std::string precios = dm.getPreciosEmpArt(articuloId, error);
    item.bare("precios", pieceArray(precios, error));
    const std::string impuestos = dm.getImptosArt(articuloId, error);
    item.bare("impuestos", pieceArray(impuestos, error));
    const std::string claves = dm.ClavesArticulos(articuloId, error);
    item.bare("claves_articulos", pieceArray(claves, error));
    item.text("sku", clave);
    item.text("codigo_barra", codigoBarra);
    item.text("estatus", data::jsonEscape(estatus));
    item.bare("factor_venta", factorVenta);
    item.bare("factor_uni_venta", std::to_string(uniMinVenta));
    item.bare("es_producto_fisico", fisico ? "true" : "false");
    item.bare("peso", peso);
    item.text("linea_articulo", linea);
    item.text("grupo_linea", grupo);
    item.text("imagen", "");
    const std::string empaques = dm.getEmpaquesArt(articuloId, error);
    item.bare("claveEmpaque", pieceArray(empaques, error));
    return item.str() + ",";
}

}  // namespace

void Metodo::ARTICULOS(rest::Call& call) {
    const std::string key = call.text("StrConexion");
    const int articuloId = call.integer("bArticuloID");
    const int bHoras = call.integer("bHoras");
    const api::feed::Page page{call.integer("Cantidad"), call.integer("Pagina"), call.text("STotal")};
    api::runFrame(call, {.label = "ARTICULOS", .logInput = key, .writer = true, .jsonContentType = true},
                  [&](data::TfrmDataModule& dm) {
        auto& q = dm.IBQuery();
        const bool oneArticle = articuloId >= 1;
        api::feed::TimeWindow window;
        if (!oneArticle) window = api::feed::timeWindow(dm.IBQuery2(), bHoras, api::feed::InitialLoad::BelowOne);

        q.clear();
        if (page.countMode()) {
            if (oneArticle) {
                q.add("SELECT COUNT(A.ARTICULO_ID) AS CONTEO   ").add("FROM ARTICULOS A  ");
                q.add("WHERE A.ARTICULO_ID = :ARTICULO_ID GROUP BY ARTICULO_ID");
                q.setInt("ARTICULO_ID", articuloId);
            } else if (window.initialLoad) {
                q.add("SELECT COUNT(A.ARTICULO_ID) AS CONTEO   ").add("FROM ARTICULOS A  ");
            } else {
                q.add("SELECT COUNT(*) AS CONTEO ").add("FROM ( ");
                q.add("    SELECT DISTINCT NOMBRE, UNIDAD_VENTA, NOTAS_VENTAS, LINEA_ARTICULO_ID, PESO_UNITARIO, ES_ALMACENABLE ");
                q.add("    FROM ZQVXQWEB_ARTICULOS_MODIFICADOS(:FECHA_HORA) ").add(") AS CONTEO ");
                q.setDateTime("FECHA_HORA", window.start);
            }
            return api::feed::countReply(q, api::feed::TotalKey::Bare);
        }

        if (oneArticle) {
            q.add("SELECT A.ARTICULO_ID, A.NOMBRE, A.UNIDAD_VENTA, A.NOTAS_VENTAS, ");
            q.add("A.LINEA_ARTICULO_ID, A.PESO_UNITARIO, A.ES_ALMACENABLE   ").add("FROM ARTICULOS A  ");
            q.add("WHERE A.ARTICULO_ID = :ARTICULO_ID ORDER BY ARTICULO_ID ASC ");
            q.setInt("ARTICULO_ID", articuloId);
        } else if (page.empty()) {
            return std::string("[]");
        } else if (window.initialLoad) {
            q.add(page.clause() + " A.ARTICULO_ID, A.NOMBRE, A.UNIDAD_VENTA, A.NOTAS_VENTAS,  ");
            q.add("A.LINEA_ARTICULO_ID, A.PESO_UNITARIO, A.ES_ALMACENABLE   ").add("FROM ARTICULOS A  ");
            q.add("ORDER BY ARTICULO_ID ASC ");
        } else {
            q.add(page.clause() + " ARTICULO_ID, NOMBRE, UNIDAD_VENTA, NOTAS_VENTAS,  ");
            q.add("LINEA_ARTICULO_ID, PESO_UNITARIO, ES_ALMACENABLE   ");
            q.add("FROM ZQVXQWEB_ARTICULOS_MODIFICADOS(:FECHA_HORA)  ");
            q.add("GROUP BY ARTICULO_ID, NOMBRE, UNIDAD_VENTA, NOTAS_VENTAS, LINEA_ARTICULO_ID, PESO_UNITARIO, ES_ALMACENABLE ");
            q.add("ORDER BY ARTICULO_ID ASC ");
            q.setDateTime("FECHA_HORA", window.start);
        }
        std::string items;
        for (q.open(); !q.eof(); q.next()) {
            std::string error;
            items += articleItem(dm, q, error);
            // A failed piece has ended the module's transaction: the page cannot go on.
            if (!error.empty()) throw std::runtime_error(error);
        }
        q.close();
        return api::feed::closePage(items);
    });
}

namespace api::catalogue {

std::string imageOfRow(data::TfrmDataModule&, db::Statement& row) {
    const std::string bytes = row.field("IMAGEN").isNull() ? std::string() : row.field("IMAGEN").asBlob();
    return data::TfrmDataModule::LimpiarBase64(data::TfrmDataModule::ImagenBase64(bytes));
}

std::string imagesReply(data::TfrmDataModule& dm, const feed::Page& page, const ImageText& image) {
    auto& q = dm.IBQuery();
    q.clear();
    if (page.countMode()) {
        q.add("SELECT COUNT(ARTICULO_ID) AS CONTEO ").add("FROM IMAGENES_ARTICULOS ");
        return feed::countReply(q, feed::TotalKey::Bare);
    }
    if (page.empty()) return std::string("[]");
    // The image comes with its row: its BLOB is read as the row is, not by a statement of its own.
    q.add(page.clause() + " A.ARTICULO_ID, A.IMAGEN_ARTICULO_ID, A.IMAGEN  ").add("FROM IMAGENES_ARTICULOS A  ");
    q.add(feed::orderBy("ARTICULO_ID ASC", "IMAGEN_ARTICULO_ID ASC"));
    std::string items;
    for (q.open(); !q.eof(); q.next()) {
        data::JsonObject item("{", ", ");
        item.bare("id", std::to_string(q.field("ARTICULO_ID").asInt64())).text("imagen", image(dm, q));
        items += item.str() + ",";
    }
    q.close();
    return feed::closePage(items);
}

}  // namespace api::catalogue

void Metodo::IMAGENES(rest::Call& call) {
    const std::string key = call.text("StrConexion");
    const api::feed::Page page{call.integer("Cantidad"), call.integer("Pagina"), call.text("STotal")};
    api::runFrame(call, {.label = "IMAGENES", .logInput = key, .jsonContentType = true},
                  [&](data::TfrmDataModule& dm) { return api::catalogue::imagesReply(dm, page); });
}

void Metodo::GET_EXISTENCIAS(rest::Call& call) {
    const std::string key = call.text("NombreBD");
    api::runFrame(call, {.label = "GET_EXISTENCIAS", .logInput = key, .keyArgument = "NombreBD"},
                  [&](data::TfrmDataModule& dm) {
        auto& q = dm.IBQuery();
        q.clear();
        q.add("SELECT A.ARTICULO_ID, A.NOMBRE, B.CLAVE_ARTICULO  ").add("FROM ARTICULOS A   ");
        q.add("LEFT JOIN CLAVES_ARTICULOS B ON (A.ARTICULO_ID = B.ARTICULO_ID)  ");
        q.add("WHERE B.ROL_CLAVE_ART_ID = 17  ").add("AND A.ESTATUS = 'A' ORDER BY A.NOMBRE  ");
        std::string items;
        for (q.open(); !q.eof(); q.next()) {
            const int articuloId = q.field("ARTICULO_ID").asInt();
            std::string error;
            const std::string existencia = dm.getExsistenciasAlmArt(articuloId, error);
            if (!error.empty()) throw std::runtime_error(error);
            items += data::enclosed("{\"id\":" + std::to_string(articuloId) + ",\"existencia\": [", existencia, "]},");
        }
        q.close();
        return api::feed::closePage(items);
    });
}
