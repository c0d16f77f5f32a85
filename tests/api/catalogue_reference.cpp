/*
 * Builds the item text of article, search and product feeds by running separate statements for
 * each row, where a batched feed would read a page at once. The three item builders open the
 * statement they are given, walk it to its end, close it and join the items in row order; an empty
 * page gives an empty string. The statement texts and item formatting come from the `data`
 * namespaces, so what is particular here is the order and number of reads. The data module's query
 * objects are reused from one read to the next, so each is closed before its next statement.
 */
#include "catalogue_reference.h"

#include <stdexcept>

#include "data/catalogue_feeds.h"
#include "data/catalogue_search.h"
#include "data/feed_values.h"
#include "data/json_values.h"
#include "data/variants_feed.h"
#include "platform/text/datetime.h"
#include "platform/text/strings.h"

namespace reference {
namespace {

// Needs `spGetPrecioArtCli` and `IBQuery1` free, as it refills both. The net price after discount
// must exist before the taxes can be worked out on it.
data::search::Facts searchFacts(data::TfrmDataModule& dm, int articuloId, int clienteId, int almacenId) {
    auto& precio = dm.spGetPrecioArtCli();
    precio.setInt("CLIENTE_ID", clienteId).setInt("ARTICULO_ID", articuloId);
    precio.execute();
    const double precioUnitario = precio.field("PRECIO_UNITARIO").asDecimal().toDouble();
    precio.close();

    auto& q = dm.IBQuery1();
    q.clear();
    q.add("SELECT DESCUENTO FROM GET_POLS_DSCTO_ARTCLI(:CLIENTE_ID, :ARTICULO_ID, :FECHA) ");
    q.setInt("CLIENTE_ID", clienteId).setInt("ARTICULO_ID", articuloId).setDate("FECHA", text::now().date);
    q.open();
    // A client and article without a discount row count as 0.0; with several rows only the first
    // is used.
    const double descuento = q.eof() ? 0.0 : q.field("DESCUENTO").asDecimal().toDouble();
    q.close();

    data::search::Facts facts;
    facts.pricing = data::search::pricing(precioUnitario, descuento);
    facts.precioConImpuesto = data::search::priceWithTaxes(dm, articuloId, facts.pricing.neto);

    q.clear();
    q.add("SELECT EXIS_DISP FROM CALC_DISP_ARTALM_S(:ARTICULO_ID, :ALMACEN_ID, :SUCURSAL_ID) ");
    q.setInt("ARTICULO_ID", articuloId).setInt("ALMACEN_ID", almacenId).setInt("SUCURSAL_ID", 0);
    q.open();
    facts.existencia = data::amount(q.field("EXIS_DISP").asDecimal());
    q.close();

    data::catalogue::factorStatement(q);
    q.setInt("ARTICULO_ID", articuloId);
    q.open();
    facts.multiplo = data::catalogue::salesFactor(q, "");
    q.close();
    return facts;
}

// The first row of the statement for the article.
void openFor(db::Statement& q, int articuloId) {
    q.setInt("ARTICULO_ID", articuloId);
    q.open();
}

// Runs six statements on `IBQuery1`, or seven when the article has no published row, before the
// five module calls. A page of 3 articles thus takes 18 to 21, besides what those calls run.
data::catalogue::ArticleFacts articleFacts(data::TfrmDataModule& dm, int articuloId) {
    using namespace data::catalogue;
    ArticleFacts f;
    auto& q = dm.IBQuery1();
    // The first pass fills `clave`, the second `codigoBarra`.
    for (bool main : {true, false}) {
        keyStatement(q, main);
        openFor(q, articuloId);
        (main ? f.clave : f.codigoBarra) = data::cleaned(q.field("CLAVE_ARTICULO").asString());
        q.close();
    }
    publishedStatement(q);
    openFor(q, articuloId);
    f.visible = q.field("PGENERAL_ARTICULO_ID").asInt64() > 0;
    q.close();
    // Being a variant is asked only of an article not published itself; either id above zero makes
    // it visible.
    if (!f.visible) {
        variantStatement(q);
        openFor(q, articuloId);
        f.visible = q.field("VARIANTE_DET_ID").asInt64() > 0;
        q.close();
    }
    lineStatement(q);
    openFor(q, articuloId);
    readLine(f, q, "");
    q.close();
    factorStatement(q);
    openFor(q, articuloId);
    f.factorVenta = salesFactor(q, "");
    q.close();
    minimumStatement(q);
    openFor(q, articuloId);
    f.uniMinVenta = q.field("UNI_MIN_VENTA").asInt64();
    q.close();

    // Shared by the five calls and tested once after the last, so an error in one does not stop
    // the others; text left in it ends the whole page with an exception.
    std::string error;
    f.existencia = dm.getExsistenciasAlmArt(articuloId, error);
    f.precios = dm.getPreciosEmpArt(articuloId, error);
    f.impuestos = dm.getImptosArt(articuloId, error);
    f.claves = dm.ClavesArticulos(articuloId, error);
    f.empaques = dm.getEmpaquesArt(articuloId, error);
    if (!error.empty()) throw std::runtime_error(error);
    return f;
}

}  // namespace

// `page` stays open while `articleFacts` works, so it must not be `IBQuery1`.
std::string articleItems(data::TfrmDataModule& dm, db::Statement& page) {
    std::string items;
    for (page.open(); !page.eof(); page.next()) {
        const data::catalogue::ArticleRow row = data::catalogue::articleRow(page);
        items += data::catalogue::articleItem(row, articleFacts(dm, row.id));
    }
    page.close();
    return items;
}

// `rows` must be neither `IBQuery1` nor the price procedure: its current row is read again by
// `item` after the facts are gathered.
std::string searchItems(data::TfrmDataModule& dm, db::Statement& rows, const std::string& nameColumn, int clienteId,
                        int almacenId) {
    std::string items;
    for (rows.open(); !rows.eof(); rows.next()) {
        const data::search::Facts facts = searchFacts(dm, rows.field("ARTICULO_ID").asInt(), clienteId, almacenId);
        items += data::search::item(rows, nameColumn, facts);
    }
    rows.close();
    return items;
}

// `page` must be none of `IBQuery7`, `IBQuery8` and `IBQuery1`. A product with variants and 4
// attributes takes six statements: variants, attributes and one list of values for each attribute.
std::string productItems(data::TfrmDataModule& dm, db::Statement& page) {
    using namespace data::variants;
    std::string items;
    for (page.open(); !page.eof(); page.next()) {
        const int productId = page.field("VARIANTE_ENC_ID").asInt();
        const std::string name = page.field("NOMBRE").asString();
        // Declared inside the loop so that no product inherits the texts or the error of the one
        // before.
        std::string variants, attributes, error;
        auto& q = dm.IBQuery7();
        variantsStatement(q);
        q.setInt("VARIANTE_ENC_ID", productId);
        for (q.open(); !q.eof(); q.next()) variants += variantItem(q, "");
        q.close();
        // Without variant text the attributes are not read and go empty into the item.
        if (!variants.empty()) {
            auto& a = dm.IBQuery8();
            // A third query object, because the attributes' cursor stays open while each list of
            // values is read.
            auto& values = dm.IBQuery1();
            attributesStatement(a);
            a.setInt("VARIANTE_ENC_ID", productId);
            for (a.open(); !a.eof(); a.next()) {
                valuesStatement(values);
                values.setInt("ATRIBUTO_ID", a.field("ATRIBUTO_ID").asInt());
                std::string list;
                for (values.open(); !values.eof(); values.next()) list += valueItem(values, "");
                values.close();
                attributes += attributeItem(a.field("NOMBRE").asString(), list, name, error);
            }
            a.close();
        }
        // Unlike in `articleFacts`, an error does not throw here; it is handed to the item.
        items += productItem(productId, name, variants, attributes, error);
    }
    page.close();
    return items;
}

// Neither opens nor advances `row`: the caller must have it on the image's row.
std::string imageText(data::TfrmDataModule& dm, db::Statement& row) {
    return data::TfrmDataModule::LimpiarBase64(dm.ObtenerImagenBase64(row.field("IMAGEN_ARTICULO_ID").asInt()));
}

}  // namespace reference
