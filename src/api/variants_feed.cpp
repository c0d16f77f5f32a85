// VARIANTES: the product groups of the product's own tables (a product, its variants, each one
// ERP article, and up to six attributes with their values) page by page, shaped for an online
// shop, with a text that tells what the product's configuration lacks.
#include <array>

#include "api/frame.h"
#include "api/paged_feed.h"
#include "api/registry.h"
#include "data/error_body.h"
#include "data/json_text.h"
#include "data/text_cleaning.h"
#include "platform/text/strings.h"

using rest::ArgType;

namespace api {

void registerVariantsFeed(MetodoBuilder& b) {
    b.method("VARIANTES",
             {rest::in("StrConexion"), rest::in("SincIni", ArgType::Integer), rest::in("Cantidad", ArgType::Integer),
              rest::in("Pagina", ArgType::Integer), rest::in("STotal"), rest::out("Error")},
             ArgType::Text, &Metodo::VARIANTES);
}

}  // namespace api

namespace {

std::string cleanedTrimmed(const std::string& s) {
    std::string t = text::trim(s);
    return text::trim(data::LimpiarCadena(t));
}

// Items each followed by ",", without the last comma.
std::string joined(const std::string& items) { return items.empty() ? items : items.substr(0, items.size() - 1); }

struct Product {
    std::string variants;    // inside "[ " and " ]"
    std::string attributes;  // inside "[ " and " ]"
    std::string error;       // "" keeps the text "[ERROR]"
};

std::string variantsOf(db::Statement& q, int productId) {
    q.clear();
    q.add("SELECT A.VARIANTE_DET_ID, A.VARIANTE_ENC_ID, A.ARTICULO_ID, A.CLAVE_ARTICULO, A.VALOR_ID_1, A.VALOR_ID_2, "
          "A.VALOR_ID_3, A.VALOR_ID_4, A.VALOR_ID_5, A.VALOR_ID_6,");
    q.add("B.NOMBRE AS ARTICULO, VAL1.NOMBRE AS VALOR1, VAL2.NOMBRE AS VALOR2, VAL3.NOMBRE AS VALOR3, "
          "VAL4.NOMBRE AS VALOR4, VAL5.NOMBRE AS VALOR5, VAL6.NOMBRE AS VALOR6 ");
    q.add("FROM ZQVXQWEB_VARIANTES_DET A ");
    q.add("INNER JOIN ARTICULOS B ON (B.ARTICULO_ID = A.ARTICULO_ID) ");
    for (int n = 1; n <= 6; ++n) {
        const std::string i = std::to_string(n);
        q.add("LEFT JOIN ZQVXQWEB_ATRIBUTOS_VALORES VAL" + i + " ON (A.VALOR_ID_" + i + " = VAL" + i + ".VALOR_ID) ");
    }
    q.add("WHERE VARIANTE_ENC_ID = :VARIANTE_ENC_ID ");
    q.add("ORDER BY VAL1.NOMBRE, VAL2.NOMBRE, VAL3.NOMBRE, VAL4.NOMBRE, VAL5.NOMBRE, VAL6.NOMBRE ");
    q.setInt("VARIANTE_ENC_ID", productId);
    std::string variants;
    for (q.open(); !q.eof(); q.next()) {
        if (q.field("VALOR1").asString().empty()) continue;
        data::JsonObject variant;
        for (int n = 1; n <= 6; ++n) {
            const std::string value = q.field("VALOR" + std::to_string(n)).asString();
            if (!value.empty()) variant.text("option" + std::to_string(n), cleanedTrimmed(value));
        }
        variant.text("articulo_id", std::to_string(q.field("ARTICULO_ID").asInt64()));
        variants += variant.str() + ",";
    }
    q.close();
    return joined(variants);
}

// The product's first six attributes with their values; a missing piece goes into `error`.
std::string attributesOf(db::Statement& q, db::Statement& values, int productId, const std::string& productName,
                         std::string& error) {
    q.clear();
    q.add("SELECT FIRST 6 ATRIBUTO_ID, NOMBRE ").add("FROM ZQVXQWEB_VARIANTES_ATRIBUTOS ");
    q.add("WHERE VARIANTE_ENC_ID = :VARIANTE_ENC_ID ");
    q.setInt("VARIANTE_ENC_ID", productId);
    std::string attributes;
    for (q.open(); !q.eof(); q.next()) {
        const std::string name = q.field("NOMBRE").asString();
        values.clear();
        values.add("SELECT NOMBRE FROM ZQVXQWEB_ATRIBUTOS_VALORES WHERE ATRIBUTO_ID = :ATRIBUTO_ID ");
        values.setInt("ATRIBUTO_ID", q.field("ATRIBUTO_ID").asInt());
        std::string list;
        for (values.open(); !values.eof(); values.next())
            list += data::enclosed("\"", data::jsonEscape(values.field("NOMBRE").asString()), "\",");
        values.close();
        if (list.empty())
            error = "El atributo " + data::jsonEscape(text::trim(name)) + " de la variante " +
                    data::jsonEscape(text::trim(productName)) + " no cuenta con valores. ";
        data::JsonObject attribute;
        attribute.text("name", cleanedTrimmed(name)).bare("values", data::enclosed("[ ", joined(list), "  ]"));
        attributes += attribute.str(" }") + ",";
    }
    q.close();
    if (attributes.empty())
        error = "La variante " + data::jsonEscape(text::trim(productName)) + " no cuenta con atributos.";
    return joined(attributes);
}

}  // namespace

void Metodo::VARIANTES(rest::Call& call) {
    const std::string key = call.text("StrConexion");
    const api::feed::Page page{call.integer("Cantidad"), call.integer("Pagina"), call.text("STotal")};
    api::runFrame(call, {.label = "VARIANTES", .logInput = key, .jsonContentType = true}, [&](data::TfrmDataModule& dm) {
        auto& q = dm.IBQuery();
        q.clear();
        if (page.countMode()) {
            q.add("SELECT COUNT(A.VARIANTE_ENC_ID) AS CONTEO   ").add("FROM ZQVXQWEB_VARIANTES_ENC A   ");
            return api::feed::countReply(q, api::feed::TotalKey::Quoted);
        }
        if (page.empty()) return std::string("[]");
        q.add(page.clause() + " VARIANTE_ENC_ID, NOMBRE FROM ZQVXQWEB_VARIANTES_ENC ");
        q.add(api::feed::orderBy("", "VARIANTE_ENC_ID"));
        std::string items;
        for (q.open(); !q.eof(); q.next()) {
            const int productId = q.field("VARIANTE_ENC_ID").asInt();
            const std::string name = q.field("NOMBRE").asString();
            const std::string title = cleanedTrimmed(name);
            Product product;
            product.variants = variantsOf(dm.IBQuery7(), productId);
            if (product.variants.empty()) {
                product.error = "La variante " + title + " no cuenta con art\u00EDculos configurados*.-2010";
            } else {
                product.attributes = attributesOf(dm.IBQuery8(), dm.IBQuery1(), productId, name, product.error);
                if (!product.error.empty()) product.error += "-2012";
            }
            // Each part is placed where it belongs, so nothing read from the data is ever taken
            // for a placeholder.
            data::JsonObject inner;
            inner.bare("id", std::to_string(productId)).text("title", title).text("vendor", "Microsip");
            inner.bare("variants", data::enclosed("[ ", product.variants, " ]"));
            inner.bare("options", data::enclosed("[ ", product.attributes, " ]"));
            inner.text("error", product.error.empty() ? "[ERROR]" : product.error);
            data::JsonObject outer;
            outer.bare("product", inner.str());
            items += outer.str() + ",";
        }
        q.close();
        return data::enclosed("[", joined(items), "]");
    });
}
