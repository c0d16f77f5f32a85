/*
 * Writes single detail lines of sales documents through the module's own statements, into two
 * tables: DOCTOS_VE_DET for a line tied to a document id, and ZQRUTA_DOCTOS_VE_DET for one tied to
 * a folio. Both inserts take their key from NuevoDoctoId beforehand, so the id can be returned
 * without reading the row back. A line in DOCTOS_VE_DET whose article is a kit also has its
 * components registered once the row exists. Nothing is committed or rolled back in these bodies,
 * so the transaction stays the caller's concern.
 */
#include <string>

#include "data/data_module.h"
#include "data/json_text.h"
#include "erp/error_body.h"
#include "erp/kit_components.h"
#include "platform/text/format.h"
#include "platform/text/strings.h"

namespace data {

// Returns the new line's id, or 0 with the reason in Error. Detalle works both ways: "S" on entry
// asks for the line as JSON, which replaces it; with another value it is left as it came. ImpTotal
// is stored as given, not worked out from units, price and discount. IBQuery and IBQuery3 are both
// reused here, so a caller must not be reading rows from either across the call.
int TfrmDataModule::DetallePedido(int DoctoVeId, int ArticuloId, double Unidades, double PrecioUnitario,
                                  double Descuento, double ImpTotal, std::string_view ClaveArt, std::string_view Nota,
                                  std::string& Error, std::string& Detalle) {
    try {
        auto& q = IBQuery();
        q.clear();
        q.add("SELECT A.ES_JUEGO,A.ES_ALMACENABLE,A.SEGUIMIENTO,A.UNIDAD_VENTA ");
        q.add("FROM ARTICULOS A WHERE A.ARTICULO_ID = :ARTICULO_ID ");
        q.setInt("ARTICULO_ID", ArticuloId);
        q.open();
        // A kit is an article flagged as a set and not stocked itself: "S" and "N" give role "J".
        // Another combination, such as a set that is stocked, or an article id with no row, gives
        // "N" and registers no components.
        const bool kit =
            !q.eof() && q.field("ES_JUEGO").asString() == "S" && q.field("ES_ALMACENABLE").asString() == "N";
        q.close();
        const std::string rol = kit ? "J" : "N";

        q.clear();
        q.add("SELECT VALOR ").add("FROM REGISTRY ").add("WHERE NOMBRE = 'COMPROMETER_UNID' ");
        q.open();
        // Without a COMPROMETER_UNID row the units are not committed.
        const bool comprometer = !q.eof() && text::trim(q.field("VALOR").asString()) == "S";
        q.close();

        const std::int64_t lineId = NuevoDoctoId();

        auto& ins = IBQuery3();
        ins.clear();
        ins.add("INSERT INTO DOCTOS_VE_DET (DOCTO_VE_DET_ID, DOCTO_VE_ID, CLAVE_ARTICULO, ");
        ins.add("ARTICULO_ID, UNIDADES, UNIDADES_COMPROM, UNIDADES_SURT_DEV, UNIDADES_A_SURTIR, ");
        ins.add("PRECIO_UNITARIO, PCTJE_DSCTO, PCTJE_DSCTO_CLI, PCTJE_DSCTO_VOL, ");
        ins.add("PCTJE_DSCTO_PROMO, PRECIO_TOTAL_NETO, PCTJE_COMIS, ROL, NOTAS, POSICION) ");
        ins.add("VALUES (:DOCTO_VE_DET_ID, :DOCTO_VE_ID , :CLAVE_ARTICULO, ");
        ins.add(":ARTICULO_ID, :UNIDADES, :UNIDADES_COMPROM, :UNIDADES_SURT_DEV, :UNIDADES_A_SURTIR, ");
        ins.add(":PRECIO_UNITARIO, :PCTJE_DSCTO, :PCTJE_DSCTO_CLI, :PCTJE_DSCTO_VOL, ");
        ins.add(":PCTJE_DSCTO_PROMO, :PRECIO_TOTAL_NETO, :PCTJE_COMIS, :ROL, :NOTAS, -1 ) ");
        ins.setInt("DOCTO_VE_DET_ID", lineId).setInt("DOCTO_VE_ID", DoctoVeId).setText("CLAVE_ARTICULO", ClaveArt);
        ins.setInt("ARTICULO_ID", ArticuloId).setDouble("UNIDADES", Unidades);
        // For 5 units this stores 5 when the setting is "S" and 0 otherwise.
        ins.setDouble("UNIDADES_COMPROM", comprometer ? Unidades : 0.0);
        ins.setDouble("UNIDADES_SURT_DEV", 0).setDouble("UNIDADES_A_SURTIR", 0);
        ins.setDouble("PRECIO_UNITARIO", PrecioUnitario).setDouble("PCTJE_DSCTO", Descuento);
        ins.setDouble("PCTJE_DSCTO_CLI", 0).setDouble("PCTJE_DSCTO_VOL", 0).setDouble("PCTJE_DSCTO_PROMO", 0);
        ins.setDouble("PRECIO_TOTAL_NETO", ImpTotal).setDouble("PCTJE_COMIS", 0);
        ins.setText("ROL", rol).setText("NOTAS", text::trim(Nota));
        ins.execute();

        // The row went in with POSICION -1, so the echo reads back the position the table now
        // holds instead of repeating the value sent.
        if (Detalle == "S") {
            q.clear();
            q.add("SELECT POSICION ").add("FROM DOCTOS_VE_DET ").add("WHERE DOCTO_VE_DET_ID = :DOCTO_VE_DET_ID ");
            q.setInt("DOCTO_VE_DET_ID", lineId);
            q.open();
            const std::string posicion = q.eof() ? "0" : std::to_string(q.field("POSICION").asInt64());
            q.close();
            // The key is the one text a client types into the echo: escaped, so that a quote
            // in it cannot break the reply.
            Detalle = JsonObject()
                          .bare("DoctoVeDetId", std::to_string(lineId))
                          .bare("DoctoVeId", std::to_string(DoctoVeId))
                          .text("ClaveArticulo", erp::jsonEscape(ClaveArt))
                          .bare("ArticuloId", std::to_string(ArticuloId))
                          .bare("Unidades", text::formatGeneral(Unidades))
                          .bare("PrecioUnitario", text::formatGeneral(PrecioUnitario))
                          .bare("PorcentajeDscto", text::formatGeneral(Descuento))
                          .bare("PrecioTotalNeto", text::formatGeneral(ImpTotal))
                          .text("Rol", rol)
                          .bare("Posicion", posicion)
                          .str();
        }
        // Clears a message left from an earlier call, so that success ends with Error empty.
        Error.clear();
        // Needs the inserted row's id, hence last. A refusal is thrown to reach the handler below,
        // which puts its prefix before the message; by then the line is inserted and Detalle may
        // already hold the JSON, so a caller must go by the 0 returned.
        if (kit && !RegistraComponentes(static_cast<int>(lineId), Error)) throw std::runtime_error(Error);
        return static_cast<int>(lineId);
    } catch (const std::exception& e) {
        Error = std::string("Al insertar el detalle de la factura.  \r") + e.what();
        return 0;
    }
}

bool TfrmDataModule::RegistraComponentes(int DoctoVeDetId, std::string& Error) {
    return erp::RegistraComponentes(spRegComp(), DoctoVeDetId, Error);
}

// Unlike DetallePedido it catches nothing: a failed insert reaches the caller as an exception. The
// position and role are the caller's, stored as given, with no kit lookup.
int TfrmDataModule::Det_Pedido_Aux(int pArticuloId, int pPosicion, double pUnidades, double pPrecioUnitario,
                                   double pDscto, double pPctjeDsctoPromo, double pPctjeDsctoVol, double PctjeDsctoCli,
                                   std::string_view pFolioEnc, std::string_view pNotas, std::string_view Rol,
                                   std::string_view ClaveArticulo) {
    const std::int64_t id = NuevoDoctoId();
    auto& q = IBQuery2();
    q.clear();
    q.add("INSERT INTO ZQRUTA_DOCTOS_VE_DET (DOCTO_VE_DET_ID, FOLIO_VE, CLAVE_ARTICULO, ARTICULO_ID, UNIDADES, ");
    q.add("PRECIO_UNITARIO, PCTJE_DSCTO, PCTJE_DSCTO_CLI, PCTJE_DSCTO_VOL, ");
    q.add("PCTJE_DSCTO_PROMO, PRECIO_TOTAL_NETO, PCTJE_COMIS, ROL, NOTAS, POSICION) VALUES ( ");
    q.add(":DOCTO_VE_DET_ID, :FOLIO_VE, :CLAVE_ARTICULO, :ARTICULO_ID, :UNIDADES, ");
    q.add(":PRECIO_UNITARIO, :PCTJE_DSCTO, :PCTJE_DSCTO_CLI, :PCTJE_DSCTO_VOL, ");
    q.add(":PCTJE_DSCTO_PROMO, :PRECIO_TOTAL_NETO, 0, :ROL, :NOTAS, :POSICION) ");
    q.setInt("DOCTO_VE_DET_ID", id).setText("FOLIO_VE", pFolioEnc).setText("CLAVE_ARTICULO", ClaveArticulo);
    // Quantities are bound as text with fixed decimals, which settles the rounding here: five for
    // units, six for price and percentages, two for the total.
    q.setInt("ARTICULO_ID", pArticuloId).setText("UNIDADES", text::formatFixed(pUnidades, 5));
    q.setText("PRECIO_UNITARIO", text::formatFixed(pPrecioUnitario, 6));
    q.setText("PCTJE_DSCTO", text::formatFixed(pDscto, 6));
    q.setText("PCTJE_DSCTO_CLI", text::formatFixed(PctjeDsctoCli, 6));
    q.setText("PCTJE_DSCTO_VOL", text::formatFixed(pPctjeDsctoVol, 6));
    q.setText("PCTJE_DSCTO_PROMO", text::formatFixed(pPctjeDsctoPromo, 6));
    // Worked out here from units and unit price: 3 at 10.5 is stored as 31.50.
    q.setText("PRECIO_TOTAL_NETO", text::formatFixed(pUnidades * pPrecioUnitario, 2));
    q.setText("ROL", Rol).setText("NOTAS", pNotas).setInt("POSICION", pPosicion);
    q.execute();
    return static_cast<int>(id);
}

}  // namespace data
