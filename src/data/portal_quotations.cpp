/*
 * Writes a quotation through the same document writers as an order: header, free fields, lines,
 * then the apply step that completes it. The header's id is needed by every later step, and any
 * failure raises, leaving the transaction to the caller.
 */
#include "data/portal_quotations.h"

#include <stdexcept>

namespace data {

QuotationWritten writeQuotation(TfrmDataModule& dm, const QuotationRequest& request) {
    PedidoNuevo p = request.encabezado;
    p.dSerie = serieConfigurada(dm, request.tipoDocumento);
    p.dDescripcion = request.descripcion.get();

    std::string error;
    QuotationWritten c;
    c.id = dm.NuevoPedido(p, error, c.folio);
    requireWritten(c.id, error);

    camposParticulares(dm, request.campos.get(), c.id);

    for (const auto& linea : request.lineas) {
        const auto& a = linea.articulo.get();
        const int articuloId = articuloDeClave(dm, a.clave);
        // Refused before the rest of the line is fetched, so the unknown key is the failure
        // reported.
        if (request.refuseUnknownArticles && articuloId == 0) throw std::runtime_error(articuloNoRegistrado(a.clave));
        const double descuento = linea.descuento.get();
        const double neto = linea.importeNeto.get();
        const std::string& nota = linea.nota.get();
        // The writer requires a variable for its echo; a quotation's reply has no lines, so it is
        // dropped.
        std::string sinEco;
        const int lineaId =
            dm.DetallePedido(c.id, articuloId, a.unidades, a.precio, descuento, neto, a.clave, nota, error, sinEco);
        requireWritten(lineaId, error, "Error al generar el detalle del pedido.");
    }

    error.clear();
    if (!dm.AplicaDoctoVe(c.id, "N", error))
        throw std::runtime_error("Ocurrió un error al aplicar la factura. \rError: " + error);
    return c;
}

}  // namespace data
