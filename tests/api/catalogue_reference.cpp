#include "catalogue_reference.h"

#include "api/article_facts.h"
#include "api/catalogue_search.h"
#include "api/json.h"
#include "platform/text/datetime.h"
#include "platform/text/strings.h"

namespace reference {
namespace {

api::search::Facts searchFacts(data::TfrmDataModule& dm, int articuloId, int clienteId, int almacenId) {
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
    const double descuento = q.eof() ? 0.0 : q.field("DESCUENTO").asDecimal().toDouble();
    q.close();

    api::search::Facts facts;
    facts.pricing = api::search::pricing(precioUnitario, descuento);
    facts.precioConImpuesto = api::search::priceWithTaxes(dm, articuloId, facts.pricing.neto);

    q.clear();
    q.add("SELECT EXIS_DISP FROM CALC_DISP_ARTALM_S(:ARTICULO_ID, :ALMACEN_ID, :SUCURSAL_ID) ");
    q.setInt("ARTICULO_ID", articuloId).setInt("ALMACEN_ID", almacenId).setInt("SUCURSAL_ID", 0);
    q.open();
    facts.existencia = api::amount(q.field("EXIS_DISP").asDecimal());
    q.close();

    facts.multiplo = api::salesFactor(q, articuloId);
    return facts;
}

}  // namespace

std::string searchItems(data::TfrmDataModule& dm, db::Statement& rows, const std::string& nameColumn, int clienteId,
                        int almacenId) {
    std::string items;
    for (rows.open(); !rows.eof(); rows.next()) {
        const api::search::Facts facts = searchFacts(dm, rows.field("ARTICULO_ID").asInt(), clienteId, almacenId);
        items += api::search::item(rows, nameColumn, facts);
    }
    rows.close();
    return items;
}

std::string imageText(data::TfrmDataModule& dm, db::Statement& row) {
    return data::TfrmDataModule::LimpiarBase64(dm.ObtenerImagenBase64(row.field("IMAGEN_ARTICULO_ID").asInt()));
}

}  // namespace reference
