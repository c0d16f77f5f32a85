/*
 * Writes an order, optionally from a pending quotation, and cancels one. Writing builds the header
 * first, creates the document to get its id, links it to the quotation, adds free fields and
 * lines, and applies it last, when it is complete. The request's deferred parts are fetched in a
 * deliberate order, which decides which failure is reported first. Cancelling locks the order's
 * row, judges its status and invoices, and only then changes it. Both share the module's IBQuery,
 * so each step closes its result before the next.
 */
#include "data/portal_orders.h"

#include <stdexcept>

#include "platform/db/db.h"
#include "platform/text/datetime.h"

namespace data {
namespace {

// The pending quotation an order is made from: it gives the order's client, branch, shipping
// method and addresses.
struct CotizacionPendiente {
    // An id of 0 means that the order comes from no quotation; the linking steps test it.
    int id = 0, sucursalId = 0, viaEmbarqueId = 0, clienteId = 0;
    int dirFacId = 0;  // the quotation's billing address (DIR_CLI_ID)
    int dirCliId = 0;  // its ship-to address (DIR_CONSIG_ID)
    std::string claveCliente;
};

// Finds the quotation by folio and document type 'C'. A folio that is not found and one of another
// status fail with the same message, and the query is closed before throwing.
CotizacionPendiente cotizacionPendiente(TfrmDataModule& dm, const std::string& folio) {
    auto& q = dm.IBQuery();
    q.clear();
    q.add(
        "SELECT DOCTO_VE_ID, SUCURSAL_ID, CLAVE_CLIENTE, CLIENTE_ID, DIR_CLI_ID, DIR_CONSIG_ID, VIA_EMBARQUE_ID, "
        "ESTATUS ");
    q.add("FROM DOCTOS_VE ").add("WHERE FOLIO = :FOLIO ").add("AND TIPO_DOCTO = 'C' ");
    q.setText("FOLIO", folio);
    q.open();
    if (q.eof() || q.field("ESTATUS").asString() != "P") {
        q.close();
        throw std::runtime_error("El estatus de la cotización es diferente a pendiente.");
    }
    CotizacionPendiente c{.id = q.field("DOCTO_VE_ID").asInt(),
                          .sucursalId = q.field("SUCURSAL_ID").asInt(),
                          .viaEmbarqueId = q.field("VIA_EMBARQUE_ID").asInt(),
                          .clienteId = q.field("CLIENTE_ID").asInt(),
                          .dirFacId = q.field("DIR_CLI_ID").asInt(),
                          .dirCliId = q.field("DIR_CONSIG_ID").asInt(),
                          .claveCliente = q.field("CLAVE_CLIENTE").asString()};
    q.close();
    return c;
}

// Takes a new link id from the generator procedure, records quotation to order under it and stamps
// the quotation as modified, without touching its status. The id returned is what each line's link
// refers to.
int ligaCotizacion(TfrmDataModule& dm, int cotizacionId, int pedidoId) {
    auto& gen = dm.spGenDoctoLigaId();
    gen.close();
    gen.execute();
    // Copied before the close, which ends access to the procedure's result.
    const int liga = gen.field("DOCTO_ID").asInt();
    gen.close();
    auto& q = dm.IBQuery();
    q.clear();
    q.add("INSERT INTO DOCTOS_VE_LIGAS ");
    q.add("       (DOCTO_VE_LIGA_ID, DOCTO_VE_FTE_ID, DOCTO_VE_DEST_ID) ");
    q.add("VALUES (:DOCTO_VE_LIGA_ID, :V_COT_ID, :V_PED_ID); ");
    q.setInt("DOCTO_VE_LIGA_ID", liga).setInt("V_COT_ID", cotizacionId).setInt("V_PED_ID", pedidoId);
    q.execute();
    q.clear();
    q.add("UPDATE DOCTOS_VE ");
    q.add("SET USUARIO_ULT_MODIF = :USUARIO_ULT_MODIF, ");
    q.add("    FECHA_HORA_ULT_MODIF = :FECHA ");
    q.add("WHERE (DOCTO_VE_ID = :DOCTO_VE_ID); ");
    q.setText("USUARIO_ULT_MODIF", "SYSDBA").setDateTime("FECHA", text::now()).setInt("DOCTO_VE_ID", cotizacionId);
    q.execute();
    return liga;
}

// The quotation's line at that position and of that article, 0 when none.
int lineaCotizacion(TfrmDataModule& dm, int cotizacionId, int posicion, int articuloId) {
    auto& q = dm.IBQuery();
    q.clear();
    q.add("SELECT DOCTO_VE_DET_ID").add("FROM DOCTOS_VE_DET").add("WHERE DOCTO_VE_ID = :DOCTO_VE_ID");
    q.add("AND POSICION = :POSICION").add("AND ARTICULO_ID = :ARTICULO_ID");
    q.setInt("DOCTO_VE_ID", cotizacionId).setInt("POSICION", posicion).setInt("ARTICULO_ID", articuloId);
    q.open();
    int id = q.eof() ? 0 : q.field("DOCTO_VE_DET_ID").asInt();
    q.close();
    return id;
}

// Ties an order line to its quotation line under the document link's id, so ligaCotizacion must
// have run first.
void ligaLinea(TfrmDataModule& dm, int liga, int lineaCotizacion, int lineaPedido) {
    auto& q = dm.IBQuery();
    q.clear();
    q.add("INSERT INTO DOCTOS_VE_LIGAS_DET ");
    q.add("    (DOCTO_VE_LIGA_ID, DOCTO_VE_DET_FTE_ID, DOCTO_VE_DET_DEST_ID) ");
    q.add("    VALUES (:DOCTO_VE_LIGA_ID, :DOCTO_VE_DET_ID, :NUEVO_MOVTO_ID); ");
    q.setInt("DOCTO_VE_LIGA_ID", liga).setInt("DOCTO_VE_DET_ID", lineaCotizacion).setInt("NUEVO_MOVTO_ID", lineaPedido);
    q.execute();
}

// The order's header: the request's, or, made from a pending quotation, the quotation's client,
// branch, shipping method and addresses with the request's dates, salesperson and warehouse.
PedidoNuevo encabezadoPedido(TfrmDataModule& dm, const OrderRequest& request, CotizacionPendiente& cot) {
    // Comes before the header is fetched, so a quotation that is not pending is the failure
    // reported, ahead of anything wrong in the header.
    if (!request.folioCotizacion.empty()) cot = cotizacionPendiente(dm, request.folioCotizacion);
    const OrderHeader& h = request.encabezado.get();
    // A copy, since the request is const and the fields below are overwritten.
    PedidoNuevo p = h.pedido;
    if (!request.folioCotizacion.empty()) {
        p.SucursalID = cot.sucursalId;
        p.ViaEmbarqueID = cot.viaEmbarqueId;
        p.DirCliId = cot.dirCliId;
        p.DirFacId = cot.dirFacId;
        p.ClienteId = cot.clienteId;
        p.dClaveCliente = cot.claveCliente;
    }

    p.dSerie = serieConfigurada(dm, request.tipoDocumento);
    // The request gives the warehouse by name. The id must be resolved before the texts are
    // fetched, so an unknown warehouse is reported before a fault in them.
    p.dAlmacenId = almacenPorNombre(dm, h.almacen);
    if (p.dAlmacenId == 0)
        throw std::runtime_error("El almacén " + h.almacen + " no se encuentra registrado en la empresa.");
    const OrderTexts& t = request.textos.get();
    p.dDescripcion = t.descripcion;
    p.OrdenCompra = t.ordenCompra;
    p.FechaOC = t.fechaOrdenCompra;
    return p;
}

// One line of the order, linked to the quotation's line when the order is made from one; its echo.
std::string lineaPedido(TfrmDataModule& dm, int pedidoId, const CotizacionPendiente& cot, int liga,
                        const RequestLine& linea, std::string& error) {
    // The pieces are fetched one by one, with the article looked up in between: an unknown key is
    // thus reported before a bad discount or net amount.
    const auto& a = linea.articulo.get();
    const std::string& nota = linea.nota.get();
    const int articuloId = articuloDeClave(dm, a.clave);
    if (articuloId == 0) throw std::runtime_error(articuloNoRegistrado(a.clave));
    const double descuento = linea.descuento.get();
    const double neto = linea.importeNeto.get();
    // The position is fetched only when there is a quotation; an order without one never looks at
    // it.
    const int posicion = cot.id > 0 ? linea.posicionCotizacion.get() : 0;
    const int lineaCot = posicion > 0 ? lineaCotizacion(dm, cot.id, posicion, articuloId) : 0;

    // The line writer receives "S" here, where a quotation hands it an empty text; what it leaves
    // in the variable is the line's reply.
    std::string echo = "S";
    const int lineaId =
        dm.DetallePedido(pedidoId, articuloId, a.unidades, a.precio, descuento, neto, a.clave, nota, error, echo);
    // Throws on any message, so error is empty again whenever the next line or the final apply
    // starts.
    requireWritten(lineaId, error, "Error al generar el detalle del pedido.");
    if (lineaCot > 0 && liga > 0) ligaLinea(dm, liga, lineaCot, lineaId);
    return echo;
}

}  // namespace

OrderWritten writeOrder(TfrmDataModule& dm, const OrderRequest& request) {
    // Filled by encabezadoPedido when the request names a quotation, else left at zeros; the link
    // and the lines below depend on it.
    CotizacionPendiente cot;
    const PedidoNuevo p = encabezadoPedido(dm, request, cot);

    std::string error;
    OrderWritten w;
    const int pedidoId = dm.NuevoPedido(p, error, w.folio);
    // Everything after this hangs on the new id, so a failed header stops here.
    requireWritten(pedidoId, error);
    // Made before the lines, which need the link's id; 0 turns line linking off.
    const int liga = cot.id > 0 ? ligaCotizacion(dm, cot.id, pedidoId) : 0;

    camposParticulares(dm, request.campos.get(), pedidoId);

    for (const auto& linea : request.lineas) w.detalle.push_back(lineaPedido(dm, pedidoId, cot, liga, linea, error));

    // Applied after the last line is written. A failure here also raises, and since nothing is
    // committed in this function, undoing the order's rows is up to the caller.
    if (!dm.AplicaDoctoVe(pedidoId, "N", error))
        throw std::runtime_error("Ocurrió un error al aplicar el pedido. \rError: " + error);
    return w;
}

OrderCancellation cancelOrder(TfrmDataModule& dm, const std::string& folio) {
    auto& q = dm.IBQuery();
    q.clear();
    q.add("SELECT DOCTO_VE_ID, ESTATUS ").add("FROM DOCTOS_VE ").add("WHERE FOLIO = :FOLIO ");
    q.add("AND TIPO_DOCTO = 'P' ");
    // Locked, so that an order being invoiced is waited for and then judged as the invoice left
    // it, rather than changed under it.
    q.add("WITH LOCK");
    q.setText("FOLIO", folio);
    db::openLocked(q);
    // Both values are copied while the row is open; a missing order becomes id 0 and is answered
    // as not found.
    const int id = q.eof() ? 0 : q.field("DOCTO_VE_ID").asInt();
    const std::string estatus = q.eof() ? std::string() : q.field("ESTATUS").asString();
    q.close();
    if (id <= 0) return OrderCancellation::kNotFound;
    // The final statuses are answered first, which spares the invoice lookup below.
    if (estatus == "C") return OrderCancellation::kAlreadyCancelled;
    if (estatus == "S") return OrderCancellation::kSupplied;
    // An invoice that stands must not point at a cancelled order, whatever status the ERP left
    // the order in.
    q.clear();
    q.add("SELECT FIRST 1 F.DOCTO_VE_ID FROM DOCTOS_VE_LIGAS L ");
    q.add("JOIN DOCTOS_VE F ON F.DOCTO_VE_ID = L.DOCTO_VE_DEST_ID ");
    q.add("WHERE L.DOCTO_VE_FTE_ID = :DOCTO_VE_ID AND F.TIPO_DOCTO = 'F' ");
    // A null status also counts as an invoice that stands. With a plain <> the comparison would be
    // unknown for null, the row would drop out and the order would be cancelled.
    q.add("AND F.ESTATUS IS DISTINCT FROM 'C' ");
    q.setInt("DOCTO_VE_ID", id);
    q.open();
    const bool facturado = !q.eof();
    q.close();
    if (facturado) return OrderCancellation::kInvoiced;
    // Both updates touch the row locked above, and the lock lasts until the caller ends the
    // transaction, so the status judged here cannot change in between.
    q.clear();
    q.add("UPDATE DOCTOS_VE ").add("SET ESTATUS = 'C' ").add("WHERE (DOCTO_VE_ID = :DOCTO_VE_ID); ");
    q.setInt("DOCTO_VE_ID", id);
    q.execute();
    q.clear();
    q.add("UPDATE DOCTOS_VE SET APLICADO = 'S' WHERE ( DOCTO_VE_ID = :DOCTO_VE_ID ) ");
    q.setInt("DOCTO_VE_ID", id);
    q.execute();
    return OrderCancellation::kCancelled;
}

}  // namespace data
