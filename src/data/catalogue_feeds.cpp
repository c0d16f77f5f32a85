// The article, image and stock feeds: the page statements, each gathered into one block that
// brings every article's facts and lists with its row, and the items they give.
#include "data/catalogue_feeds.h"

#include <stdexcept>

#include "data/article_pieces.h"
#include "data/feed_values.h"
#include "data/json_text.h"
#include "data/json_values.h"
#include "data/paged_feed.h"
#include "erp/error_body.h"
#include "platform/db/block.h"
#include "platform/text/strings.h"

namespace {

using data::cleaned;

// What a row of the gathered page statement is: the article with its single facts, or one
// item of one of its lists.
enum Kind { kArticle = 0, kStock, kPrice, kTax, kKey, kPackage };

}  // namespace

namespace data::catalogue {

// Sets the text for an article's key: the one whose role is the main one, or one of another role.
// The condition on B removes keys without a role row, so those count as neither.
void keyStatement(db::Statement& q, bool main) {
    q.clear();
    q.add(main ? "SELECT  FIRST 1 A.CLAVE_ARTICULO_ID, A.CLAVE_ARTICULO FROM CLAVES_ARTICULOS A  "
               : "SELECT FIRST 1 A.CLAVE_ARTICULO_ID, A.CLAVE_ARTICULO FROM CLAVES_ARTICULOS A  ");
    q.add("LEFT JOIN ROLES_CLAVES_ARTICULOS B ON (A.ROL_CLAVE_ART_ID = B.ROL_CLAVE_ART_ID)  ");
    q.add(main ? "WHERE B.ES_PPAL = 'S'  " : "WHERE B.ES_PPAL <> 'S'  ");
    q.add("AND A.ARTICULO_ID = :ARTICULO_ID  ");
}

// The alias gives the column the name that gatherPage and pageItems look for behind their prefix,
// as ZQ_V1_PGENERAL_ARTICULO_ID.
void publishedStatement(db::Statement& q) {
    q.clear();
    q.add("SELECT ZQVXQWEB_PGENERAL_ARTICULO_ID AS PGENERAL_ARTICULO_ID ");
    q.add("FROM ZQVXQWEB_PGENERALES_ARTICULOS ");
    q.add("WHERE ARTICULO_ID = :ARTICULO_ID ");
}

// Gives the first of the article's variants by the names of its attribute values. The left joins
// keep a variant that uses fewer than three attributes. pageItems only asks whether the id is
// above 0.
void variantStatement(db::Statement& q) {
    q.clear();
    q.add("SELECT FIRST 1 A.VARIANTE_DET_ID FROM ZQVXQWEB_VARIANTES_DET A ");
    q.add("INNER JOIN ARTICULOS B ON (B.ARTICULO_ID = A.ARTICULO_ID) ");
    q.add("LEFT JOIN ZQVXQWEB_ATRIBUTOS_VALORES VAL1 ON (A.VALOR_ID_1 = VAL1.VALOR_ID) ");
    q.add("LEFT JOIN ZQVXQWEB_ATRIBUTOS_VALORES VAL2 ON (A.VALOR_ID_2 = VAL2.VALOR_ID) ");
    q.add("LEFT JOIN ZQVXQWEB_ATRIBUTOS_VALORES VAL3 ON (A.VALOR_ID_3 = VAL3.VALOR_ID) ");
    q.add("WHERE A.ARTICULO_ID = :ARTICULO_ID ");
    q.add("ORDER BY VAL1.NOMBRE, VAL2.NOMBRE, VAL3.NOMBRE ");
}

void lineStatement(db::Statement& q) {
    q.clear();
    q.add("SELECT ART.ESTATUS, ART.ES_PRECIO_VARIABLE, A.NOMBRE, B.NOMBRE AS GRUPO ");
    q.add("FROM ARTICULOS ART ");
    q.add("LEFT JOIN LINEAS_ARTICULOS A ON (ART.LINEA_ARTICULO_ID = A.LINEA_ARTICULO_ID) ");
    q.add("LEFT JOIN GRUPOS_LINEAS B ON (A.GRUPO_LINEA_ID = B.GRUPO_LINEA_ID) ");
    q.add("WHERE ART.ARTICULO_ID = :ARTICULO_ID ");
}

void factorStatement(db::Statement& q) {
    q.clear();
    q.add("SELECT APLICAR_FACTOR_VENTA, FACTOR_VENTA ").add("FROM ARTICULOS WHERE ARTICULO_ID = :ARTICULO_ID ");
}

// The stored factor counts only when its flag is "S": a factor of 12 gives 12 with "S" and 1 with
// anything else. The prefix lets the same code read a plain row or the columns of a gathered one.
std::string salesFactor(db::Statement& row, const std::string& prefix) {
    return text::trim(row.field(prefix + "APLICAR_FACTOR_VENTA").asString()) == "S"
               ? data::amount(row.field(prefix + "FACTOR_VENTA").asDecimal())
               : data::amount(1.0);
}

void minimumStatement(db::Statement& q) {
    q.clear();
    q.add("SELECT UNI_MIN_VENTA FROM LIBRES_ARTICULOS WHERE ARTICULO_ID = :ARTICULO_ID  ");
}

// Copies the article's own columns out of the current row, so the result stays valid once the page
// moves on. The sales notes are trimmed before they are cleaned.
ArticleRow articleRow(db::Statement& page) {
    ArticleRow r;
    r.id = page.field("ARTICULO_ID").asInt();
    r.nombre = data::cleaned(page.field("NOMBRE").asString());
    r.descripcion = data::cleaned(text::trim(page.field("NOTAS_VENTAS").asString()));
    r.unidad = data::cleaned(page.field("UNIDAD_VENTA").asString());
    r.fisico = page.field("ES_ALMACENABLE").asString() == "S";
    r.peso = data::amount(page.field("PESO_UNITARIO").asDecimal());
    return r;
}

// The status and the variable-price flag are stored without cleaning, and articleItem escapes them
// when it writes them. The line and the group are cleaned here and written as they are; moving
// either step means changing both places.
void readLine(ArticleFacts& f, db::Statement& row, const std::string& prefix) {
    f.estatus = row.field(prefix + "ESTATUS").asString();
    f.precioVariable = text::trim(row.field(prefix + "ES_PRECIO_VARIABLE").asString());
    f.linea = data::cleaned(row.field(prefix + "NOMBRE").asString());
    f.grupo = data::cleaned(row.field(prefix + "GRUPO").asString());
}

// Builds one article's JSON from values that are ready to write: the list fields arrive as items
// already joined with commas, and only their brackets are added here. The result ends in a comma
// so that the caller can simply append article after article. The key is sent twice, as "clave"
// and as "sku", and "imagen" is left empty, since the images have a reply of their own.
std::string articleItem(const ArticleRow& r, const ArticleFacts& f) {
    auto list = [](const std::string& items) { return data::enclosed("[", items, "]"); };
    data::JsonObject item;
    item.bare("id", std::to_string(r.id));
    item.text("clave", f.clave);
    item.text("nombre", r.nombre);
    item.text("visible", f.visible ? "S" : "N");
    item.text("descripcion", r.descripcion);
    item.text("unidadmed", r.unidad);
    item.text("precio_variable", erp::jsonEscape(f.precioVariable));
    item.bare("existencia", list(f.existencia));
    item.bare("precios", list(f.precios));
    item.bare("impuestos", list(f.impuestos));
    item.bare("claves_articulos", list(f.claves));
    item.text("sku", f.clave);
    item.text("codigo_barra", f.codigoBarra);
    item.text("estatus", erp::jsonEscape(f.estatus));
    item.bare("factor_venta", f.factorVenta);
    item.bare("factor_uni_venta", std::to_string(f.uniMinVenta));
    item.bare("es_producto_fisico", r.fisico ? "true" : "false");
    item.bare("peso", r.peso);
    item.text("linea_articulo", f.linea);
    item.text("grupo_linea", f.grupo);
    item.text("imagen", "");
    item.bare("claveEmpaque", list(f.empaques));
    return item.str() + ",";
}

// The page statement made a block that returns, after each article's row (kind 0, with its
// single facts in columns of their own prefixes), the rows of its lists, each of its kind:
// the same statements the pieces run one article at a time, run inside the block.
void gatherPage(data::TfrmDataModule& dm, db::Statement& page) {
    // The page statement must be complete by now, because the block is built around its rows.
    // Inside the block, the article and warehouse names in the pieces' statements refer to the
    // block's own values rather than to parameters set from here.
    db::ExecuteBlock b;
    b.forEachRowOf(page, false);
    b.output("ZQ_KIND", "SMALLINT");
    // The stock and level statements name :ALMACEN_ID and :SUCURSAL_ID, so the block needs
    // variables of those names to fill for each warehouse.
    b.variable("ALMACEN_ID", "TYPE OF COLUMN ALMACENES.ALMACEN_ID").variable("SUCURSAL_ID", "INTEGER");
    db::Statement q(dm.trTrans());
    // Writes a statement into the scratch q and turns it into block text at once, so the same q
    // can serve for the next one. The prefix keeps apart columns that share a name, such as the
    // CLAVE_ARTICULO of both keys.
    auto first = [&](auto&& statement, const char* prefix) {
        statement(q);
        return b.firstRow(q, prefix);
    };
    b.line(first([](db::Statement& s) { keyStatement(s, true); }, "ZQ_K1_"));
    b.line(first([](db::Statement& s) { keyStatement(s, false); }, "ZQ_K2_"));
    b.line(first(publishedStatement, "ZQ_V1_"));
    // The variants are asked only for an article no general list publishes, as one at a time.
    b.line("IF (COALESCE(:ZQ_V1_PGENERAL_ARTICULO_ID, 0) <= 0) THEN BEGIN");
    b.line(first(variantStatement, "ZQ_V2_"));
    b.line("END");
    b.line(first(lineStatement, "ZQ_L_"));
    b.line(first(factorStatement, "ZQ_F_"));
    b.line(first(minimumStatement, "ZQ_U_"));
    // SUSPEND sends the article's row once all its single facts are filled and before any of its
    // list rows. pageItems depends on that order, as it takes each list row to belong to the last
    // article seen.
    b.line("ZQ_KIND = " + std::to_string(kArticle) + ";").line("SUSPEND;");

    db::Statement inner(dm.trTrans());
    data::pieces::stock(inner);
    // Runs once for each warehouse row. The variables are set first because the stock and level
    // queries that follow read them; the kind comes last, when the row is complete.
    std::string perWarehouse = "ALMACEN_ID = :ZQ_W_ALMACEN_ID; SUCURSAL_ID = 0;\n" + b.firstRow(inner, "ZQ_S_") + "\n";
    data::pieces::levels(inner);
    perWarehouse += b.firstRow(inner, "ZQ_N_") + "\nZQ_KIND = " + std::to_string(kStock) + ";";
    // An id of 0 asks for all the warehouses.
    data::pieces::warehouses(inner, 0);
    b.line(b.eachRow(inner, "ZQ_W_", perWarehouse));
    data::pieces::prices(inner);
    b.line(b.eachRow(inner, "ZQ_P_", "ZQ_KIND = " + std::to_string(kPrice) + ";"));
    data::pieces::taxes(inner);
    b.line(b.eachRow(inner, "ZQ_T_", "ZQ_KIND = " + std::to_string(kTax) + ";"));
    data::pieces::keys(inner, false);
    b.line(b.eachRow(inner, "ZQ_C_", "ZQ_KIND = " + std::to_string(kKey) + ";"));
    data::pieces::keys(inner, true);
    b.line(b.eachRow(inner, "ZQ_E_", "ZQ_KIND = " + std::to_string(kPackage) + ";"));
    // From here on page is the block and no longer the plain statement, so it must not be gathered
    // a second time.
    page.replaceText(b.text());
}

// Turns the flat rows of the block back into articles. Kinds 0, 1, 1, 2, 0, 1 give a first article
// with two stock items and one price, and a second article with one stock item.
std::string pageItems(data::TfrmDataModule& dm, db::Statement& page) {
    gatherPage(dm, page);
    std::string items;
    page.open();
    while (!page.eof()) {
        // The article's columns and single facts are all read before the inner loop calls next(),
        // which leaves the row that carries them.
        const ArticleRow r = articleRow(page);
        ArticleFacts f;
        f.clave = data::cleaned(page.field("ZQ_K1_CLAVE_ARTICULO").asString());
        f.codigoBarra = data::cleaned(page.field("ZQ_K2_CLAVE_ARTICULO").asString());
        // A general list or a variant makes the article visible. The variant query is skipped when
        // the general list already answers, and then the first test alone decides, whatever the
        // variant column holds.
        f.visible =
            page.field("ZQ_V1_PGENERAL_ARTICULO_ID").asInt64() > 0 || page.field("ZQ_V2_VARIANTE_DET_ID").asInt64() > 0;
        readLine(f, page, "ZQ_L_");
        f.factorVenta = salesFactor(page, "ZQ_F_");
        f.uniMinVenta = page.field("ZQ_U_UNI_MIN_VENTA").asInt64();
        for (page.next(); !page.eof(); page.next()) {
            const int kind = page.field("ZQ_KIND").asInt();
            // Stops on the next article's row without moving past it, so the outer loop finds it
            // as its current row. One more next() here would lose that article.
            if (kind == kArticle) break;
            if (kind == kStock) {
                data::JsonObject item = data::pieces::warehouseItem(page, "ZQ_W_");
                item.bare("existencia", data::pieces::stockAmount(page, "ZQ_S_"));
                data::pieces::addLevels(item, page, "ZQ_N_");
                f.existencia += item.str() + ",";
            } else if (kind == kPrice) {
                f.precios += data::pieces::priceItem(page, "ZQ_P_").str() + ",";
            } else if (kind == kTax) {
                f.impuestos += data::pieces::taxItem(page, "ZQ_T_").str() + ",";
            } else if (kind == kKey) {
                // The final branch takes whatever kind is left, which today is kPackage alone. A
                // new Kind needs a branch of its own above it, or its rows would be read as
                // packages.
                f.claves += data::pieces::keyItem(page, "ZQ_C_", false).str() + ",";
            } else {
                f.empaques += data::pieces::keyItem(page, "ZQ_E_", true).str() + ",";
            }
        }
        items += articleItem(r, f);
    }
    page.close();
    return items;
}

// Answers for one article, for the whole catalogue on an initial load, or for the articles changed
// since the window's start. In count mode it returns a total, and otherwise a page whose items the
// caller's function builds.
std::string articlesReply(data::TfrmDataModule& dm, int articuloId, int bHoras, const data::feed::Page& page,
                          const ArticleItems& items) {
    auto& q = dm.IBQuery();
    const bool oneArticle = articuloId >= 1;
    data::feed::TimeWindow window;
    // The window is read on IBQuery2 and only when needed: for a single article bHoras plays no
    // part, and window is left unread.
    if (!oneArticle) window = data::feed::timeWindow(dm.IBQuery2(), bHoras, data::feed::InitialLoad::BelowOne);

    q.clear();
    if (page.countMode()) {
        if (oneArticle) {
            q.add("SELECT COUNT(A.ARTICULO_ID) AS CONTEO   ").add("FROM ARTICULOS A  ");
            // With the GROUP BY, an unknown article gives no row at all, where a plain COUNT would
            // give one row with 0.
            q.add("WHERE A.ARTICULO_ID = :ARTICULO_ID GROUP BY ARTICULO_ID");
            q.setInt("ARTICULO_ID", articuloId);
        } else if (window.initialLoad) {
            q.add("SELECT COUNT(A.ARTICULO_ID) AS CONTEO   ").add("FROM ARTICULOS A  ");
        } else {
            q.add("SELECT COUNT(*) AS CONTEO ").add("FROM ( ");
            q.add(
                "    SELECT DISTINCT NOMBRE, UNIDAD_VENTA, NOTAS_VENTAS, LINEA_ARTICULO_ID, PESO_UNITARIO, "
                "ES_ALMACENABLE ");
            q.add("    FROM ZQVXQWEB_ARTICULOS_MODIFICADOS(:FECHA_HORA) ").add(") AS CONTEO ");
            q.setDateTime("FECHA_HORA", window.start);
        }
        return data::feed::countReply(q, data::feed::TotalKey::Bare);
    }

    // Tested before the empty page, so a request for one article is answered whatever page was
    // asked for.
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
        // An article that the procedure returns several times with the same values becomes one
        // row, so it is not sent twice and does not use up places in the page.
        q.add(
            "GROUP BY ARTICULO_ID, NOMBRE, UNIDAD_VENTA, NOTAS_VENTAS, LINEA_ARTICULO_ID, PESO_UNITARIO, "
            "ES_ALMACENABLE ");
        q.add("ORDER BY ARTICULO_ID ASC ");
        q.setDateTime("FECHA_HORA", window.start);
    }
    // q is handed over with its text and parameters set but not yet opened. An items function such
    // as pageItems needs it so, because it rewrites the statement before opening it.
    return data::feed::closePage(items(dm, q));
}

// ImagenBase64 breaks the text into lines and LimpiarBase64 takes the breaks out again, so the
// feed gets the image as one line. A null image gives an empty text.
std::string imageOfRow(data::TfrmDataModule&, db::Statement& row) {
    const std::string bytes = row.field("IMAGEN").isNull() ? std::string() : row.field("IMAGEN").asBlob();
    return data::TfrmDataModule::LimpiarBase64(data::TfrmDataModule::ImagenBase64(bytes));
}

std::string imagesReply(data::TfrmDataModule& dm, const data::feed::Page& page, const ImageText& image) {
    auto& q = dm.IBQuery();
    q.clear();
    if (page.countMode()) {
        q.add("SELECT COUNT(ARTICULO_ID) AS CONTEO ").add("FROM IMAGENES_ARTICULOS ");
        return data::feed::countReply(q, data::feed::TotalKey::Bare);
    }
    if (page.empty()) return std::string("[]");
    // The image comes with its row: its BLOB is read as the row is, not by a statement of its own.
    q.add(page.clause() + " A.ARTICULO_ID, A.IMAGEN_ARTICULO_ID, A.IMAGEN  ").add("FROM IMAGENES_ARTICULOS A  ");
    // Ordering by article and then by image gives the rows a fixed sequence, which pages need so
    // as not to repeat or skip an image when an article has several.
    q.add(data::feed::orderBy("ARTICULO_ID ASC", "IMAGEN_ARTICULO_ID ASC"));
    std::string items;
    for (q.open(); !q.eof(); q.next()) {
        data::JsonObject item("{", ", ");
        // The image function receives q on its current row and must leave it there, since the loop
        // goes on from that row.
        item.bare("id", std::to_string(q.field("ARTICULO_ID").asInt64())).text("imagen", image(dm, q));
        items += item.str() + ",";
    }
    q.close();
    return data::feed::closePage(items);
}

std::string stockReply(data::TfrmDataModule& dm) {
    auto& q = dm.IBQuery();
    q.clear();
    q.add("SELECT A.ARTICULO_ID, A.NOMBRE, B.CLAVE_ARTICULO  ").add("FROM ARTICULOS A   ");
    q.add("LEFT JOIN CLAVES_ARTICULOS B ON (A.ARTICULO_ID = B.ARTICULO_ID)  ");
    // The condition on B drops articles without a key of this role, so the LEFT JOIN works here as
    // an inner one.
    q.add("WHERE B.ROL_CLAVE_ART_ID = 17  ").add("AND A.ESTATUS = 'A' ORDER BY A.NOMBRE  ");
    std::string items;
    for (q.open(); !q.eof(); q.next()) {
        const int articuloId = q.field("ARTICULO_ID").asInt();
        std::string error;
        // q stays open on IBQuery during this call, so the stock lookup has to work on other
        // statements or the loop would lose its place.
        const std::string existencia = dm.getExsistenciasAlmArt(articuloId, error);
        // One article that fails stops the whole reply, so the receiver never takes a partial list
        // for the full stock.
        if (!error.empty()) throw std::runtime_error(error);
        items += data::enclosed("{\"id\":" + std::to_string(articuloId) + ",\"existencia\": [", existencia, "]},");
    }
    q.close();
    return data::feed::closePage(items);
}

}  // namespace data::catalogue
