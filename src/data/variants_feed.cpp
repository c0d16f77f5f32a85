// The product feed VARIANTES: the page statement gathered into one block that brings each
// product's variants, attributes and values with its row, and the items they give, with a text
// that tells what the product's configuration lacks.
#include "data/variants_feed.h"

#include "data/json_text.h"
#include "data/paged_feed.h"
#include "erp/error_body.h"
#include "erp/text_cleaning.h"
#include "platform/db/block.h"
#include "platform/text/strings.h"

namespace {

// Trims on both sides of the cleaning, so blanks that LimpiarCadena uncovers at the ends go as
// well.
std::string cleanedTrimmed(const std::string& s) {
    std::string t = text::trim(s);
    return text::trim(erp::LimpiarCadena(t));
}

// Items each followed by ",", without the last comma.
std::string joined(const std::string& items) { return items.empty() ? items : items.substr(0, items.size() - 1); }

}  // namespace

namespace data::variants {

// Clears the statement first, so one db::Statement can be refilled with different queries, as
// productItems does. The outer joins keep a variant that fills fewer than six values; its
// remaining VALORn columns come back null.
void variantsStatement(db::Statement& q) {
    q.clear();
    q.add(
        "SELECT A.VARIANTE_DET_ID, A.VARIANTE_ENC_ID, A.ARTICULO_ID, A.CLAVE_ARTICULO, A.VALOR_ID_1, A.VALOR_ID_2, "
        "A.VALOR_ID_3, A.VALOR_ID_4, A.VALOR_ID_5, A.VALOR_ID_6,");
    q.add(
        "B.NOMBRE AS ARTICULO, VAL1.NOMBRE AS VALOR1, VAL2.NOMBRE AS VALOR2, VAL3.NOMBRE AS VALOR3, "
        "VAL4.NOMBRE AS VALOR4, VAL5.NOMBRE AS VALOR5, VAL6.NOMBRE AS VALOR6 ");
    q.add("FROM ZQVXQWEB_VARIANTES_DET A ");
    q.add("INNER JOIN ARTICULOS B ON (B.ARTICULO_ID = A.ARTICULO_ID) ");
    // The aliases made here must match the VALn names in the select list and in the ORDER BY: n =
    // 2 joins VAL2 on A.VALOR_ID_2.
    for (int n = 1; n <= 6; ++n) {
        const std::string i = std::to_string(n);
        q.add("LEFT JOIN ZQVXQWEB_ATRIBUTOS_VALORES VAL" + i + " ON (A.VALOR_ID_" + i + " = VAL" + i + ".VALOR_ID) ");
    }
    q.add("WHERE VARIANTE_ENC_ID = :VARIANTE_ENC_ID ");
    q.add("ORDER BY VAL1.NOMBRE, VAL2.NOMBRE, VAL3.NOMBRE, VAL4.NOMBRE, VAL5.NOMBRE, VAL6.NOMBRE ");
}

// The limit of six matches the six VALOR_ID columns that a variant row has.
void attributesStatement(db::Statement& q) {
    q.clear();
    q.add("SELECT FIRST 6 ATRIBUTO_ID, NOMBRE ").add("FROM ZQVXQWEB_VARIANTES_ATRIBUTOS ");
    q.add("WHERE VARIANTE_ENC_ID = :VARIANTE_ENC_ID ");
}

void valuesStatement(db::Statement& q) {
    q.clear();
    q.add("SELECT NOMBRE FROM ZQVXQWEB_ATRIBUTOS_VALORES WHERE ATRIBUTO_ID = :ATRIBUTO_ID ");
}

// The first value decides: without it the variant is left out, even when a later one is filled.
std::string variantItem(db::Statement& row, const std::string& prefix) {
    if (row.field(prefix + "VALOR1").asString().empty()) return {};
    data::JsonObject variant;
    for (int n = 1; n <= 6; ++n) {
        const std::string value = row.field(prefix + "VALOR" + std::to_string(n)).asString();
        // An empty value leaves out its key without renumbering the rest: values in 1 and 3 only
        // give "option1" and "option3".
        if (!value.empty()) variant.text("option" + std::to_string(n), cleanedTrimmed(value));
    }
    variant.text("articulo_id", std::to_string(row.field(prefix + "ARTICULO_ID").asInt64()));
    return variant.str() + ",";
}

std::string valueItem(db::Statement& row, const std::string& prefix) {
    return data::enclosed("\"", erp::jsonEscape(row.field(prefix + "NOMBRE").asString()), "\",");
}

// `error` is written only when there are no values, so a later complete attribute leaves an
// earlier message standing, while a second one without values replaces it.
std::string attributeItem(const std::string& name, const std::string& values, const std::string& productName,
                          std::string& error) {
    if (values.empty())
        error = "El atributo " + erp::jsonEscape(text::trim(name)) + " de la variante " +
                erp::jsonEscape(text::trim(productName)) + " no cuenta con valores. ";
    data::JsonObject attribute;
    attribute.text("name", cleanedTrimmed(name)).bare("values", data::enclosed("[ ", joined(values), "  ]"));
    return attribute.str(" }") + ",";
}

// Missing variants outrank all else: the message is then the -2010 one, the options stay empty and
// `attributesError` is dropped. Otherwise a product without attributes gets its own text, and
// either attribute message ends in "-2012".
std::string productItem(int productId, const std::string& name, const std::string& variants,
                        const std::string& attributes, std::string attributesError) {
    const std::string title = cleanedTrimmed(name);
    std::string error;
    std::string options;
    if (joined(variants).empty()) {
        error = "La variante " + title + " no cuenta con art\u00EDculos configurados*.-2010";
    } else {
        options = joined(attributes);
        if (options.empty())
            attributesError = "La variante " + erp::jsonEscape(text::trim(name)) + " no cuenta con atributos.";
        if (!attributesError.empty()) error = attributesError + "-2012";
    }
    // Each part is placed where it belongs, so nothing read from the data is ever taken for a
    // placeholder.
    data::JsonObject inner;
    inner.bare("id", std::to_string(productId)).text("title", title).text("vendor", "Microsip");
    inner.bare("variants", data::enclosed("[ ", joined(variants), " ]"));
    inner.bare("options", data::enclosed("[ ", options, " ]"));
    // A product that lacks nothing carries the literal "[ERROR]" under this key, so that text
    // marks the absence of a message.
    inner.text("error", error.empty() ? "[ERROR]" : error);
    data::JsonObject outer;
    outer.bare("product", inner.str());
    return outer.str() + ",";
}

namespace {

// These numbers are written into the block's text and compared again when its rows are read, so
// both sides must use the enum.
enum Kind { kProduct = 0, kVariant, kAttribute, kValue };

}  // namespace

// Turns the page into one block and rebuilds the products from its flat rows, told apart by
// ZQ_KIND. A product with one variant and two attributes may read: product, variant, attribute
// Color, value Rojo, value Azul, attribute Talla, value M, then the next product.
std::string productItems(data::TfrmDataModule& dm, db::Statement& page) {
    // The page made a block that returns, after each product's row, its variants, then each
    // attribute followed by its values.
    db::ExecuteBlock b;
    b.forEachRowOf(page, false);
    b.output("ZQ_KIND", "SMALLINT").variable("ATRIBUTO_ID", "TYPE OF COLUMN ZQVXQWEB_VARIANTES_ATRIBUTOS.ATRIBUTO_ID");
    // The product's row goes out before the inner loops run, so a product with no variants or
    // attributes still gives an item.
    b.line("ZQ_KIND = " + std::to_string(kProduct) + ";").line("SUSPEND;");
    db::Statement inner(dm.trTrans());
    variantsStatement(inner);
    b.line(b.eachRow(inner, "ZQ_V_", "ZQ_KIND = " + std::to_string(kVariant) + ";"));
    valuesStatement(inner);
    // The loop over the values is kept as text because it has to sit inside the attribute loop;
    // `inner` can then be refilled.
    const std::string values = b.eachRow(inner, "ZQ_N_", "ZQ_KIND = " + std::to_string(kValue) + ";");
    attributesStatement(inner);
    // The attribute's row is sent before its values, and ATRIBUTO_ID is set before the nested
    // loop, whose query takes it as its parameter.
    b.line(b.eachRow(
        inner, "ZQ_A_",
        "ZQ_KIND = " + std::to_string(kAttribute) + ";\nSUSPEND;\nATRIBUTO_ID = :ZQ_A_ATRIBUTO_ID;\n" + values, false));
    page.replaceText(b.text());

    std::string items;
    page.open();
    while (!page.eof()) {
        // Id and name are copied now, because the inner loop moves the cursor off the product's
        // row.
        const int productId = page.field("VARIANTE_ENC_ID").asInt();
        const std::string name = page.field("NOMBRE").asString();
        std::string variants, attributes, error, attribute, list;
        bool inAttribute = false;
        // An attribute is complete only when the next one starts or the product ends, since its
        // values follow it. Without an open attribute this only clears the list.
        auto closeAttribute = [&] {
            if (inAttribute) attributes += attributeItem(attribute, list, name, error);
            inAttribute = false;
            list.clear();
        };
        // Steps off the product's row first and stops on the next product's, which the outer loop
        // then reads without advancing again.
        for (page.next(); !page.eof(); page.next()) {
            const int kind = page.field("ZQ_KIND").asInt();
            if (kind == kProduct) break;
            if (kind == kVariant) {
                variants += variantItem(page, "ZQ_V_");
            } else if (kind == kAttribute) {
                closeAttribute();
                attribute = page.field("ZQ_A_NOMBRE").asString();
                inAttribute = true;
            } else {
                list += valueItem(page, "ZQ_N_");
            }
        }
        // The product's last attribute has no following attribute row to close it, so it is closed
        // here, before `attributes` and `error` are used.
        closeAttribute();
        items += productItem(productId, name, variants, attributes, error);
    }
    page.close();
    return items;
}

// Count mode is answered first, and an empty page gives "[]" without running a statement. `items`
// is called only for a real page, with the statement filled but not open, because productItems
// replaces its text.
std::string variantsReply(data::TfrmDataModule& dm, const data::feed::Page& page, const ProductItems& items) {
    auto& q = dm.IBQuery();
    q.clear();
    if (page.countMode()) {
        q.add("SELECT COUNT(A.VARIANTE_ENC_ID) AS CONTEO   ").add("FROM ZQVXQWEB_VARIANTES_ENC A   ");
        return data::feed::countReply(q, data::feed::TotalKey::Quoted);
    }
    if (page.empty()) return std::string("[]");
    q.add(page.clause() + " VARIANTE_ENC_ID, NOMBRE FROM ZQVXQWEB_VARIANTES_ENC ");
    q.add(data::feed::orderBy("", "VARIANTE_ENC_ID"));
    return data::enclosed("[", joined(items(dm, q)), "]");
}

}  // namespace data::variants
