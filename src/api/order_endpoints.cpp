#include <stdexcept>

#include "api/documents/documento_checks.h"
#include "api/frame.h"
#include "api/order_split.h"
#include "api/registry.h"
#include "api/sales_documents.h"
#include "erp/text_cleaning.h"
#include "platform/text/strings.h"

using rest::ArgType;

namespace api {

void registerOrderEndpoints(MetodoBuilder& b) {
    b.method("updatePEDIDOS", {rest::in(api::kStrConexion), rest::in("Documento"), rest::out("Error")}, ArgType::Text,
             &Metodo::updatePEDIDOS);
    b.method("updateCANCELA_DOCUMENTO", {rest::in(api::kStrConexion), rest::in("Folio"), rest::inOut("Error")},
             ArgType::Text, &Metodo::updateCANCELA_DOCUMENTO);
}

}  // namespace api

namespace {

using namespace documento;

// The pending quotation an order is made from: it gives the order's client, branch, shipping
// method and addresses.
struct CotizacionPendiente {
    int id = 0, sucursalId = 0, viaEmbarqueId = 0, clienteId = 0;
    int dirFacId = 0;  // the quotation's billing address (DIR_CLI_ID)
    int dirCliId = 0;  // its ship-to address (DIR_CONSIG_ID)
    std::string claveCliente;
};

CotizacionPendiente cotizacionPendiente(data::TfrmDataModule& dm, const std::string& folio) {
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

// The quotation's folio an order names, normalised; "" when there is none (or it cannot be read).
std::string folioCotizacion(const IXMLEncabezadoType& enc, const std::string& tipo) {
    if (tipo != "P") return {};
    try {
        std::string folio = text::trim(enc.Get_FolioCotizacion());
        return folio.empty() ? folio : data::TfrmDataModule::Rellena(folio);
    } catch (const std::exception&) {
        return {};
    }
}

int ligaCotizacion(data::TfrmDataModule& dm, int cotizacionId, int pedidoId) {
    auto& gen = dm.spGenDoctoLigaId();
    gen.close();
    gen.execute();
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
int lineaCotizacion(data::TfrmDataModule& dm, int cotizacionId, int posicion, int articuloId) {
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

void ligaLinea(data::TfrmDataModule& dm, int liga, int lineaCotizacion, int lineaPedido) {
    auto& q = dm.IBQuery();
    q.clear();
    q.add("INSERT INTO DOCTOS_VE_LIGAS_DET ");
    q.add("    (DOCTO_VE_LIGA_ID, DOCTO_VE_DET_FTE_ID, DOCTO_VE_DET_DEST_ID) ");
    q.add("    VALUES (:DOCTO_VE_LIGA_ID, :DOCTO_VE_DET_ID, :NUEVO_MOVTO_ID); ");
    q.setInt("DOCTO_VE_LIGA_ID", liga).setInt("DOCTO_VE_DET_ID", lineaCotizacion).setInt("NUEVO_MOVTO_ID", lineaPedido);
    q.execute();
}

int posicionCotizacion(const IXMLDetalleType& det) {
    int posicion = 0;
    return text::parseInt(text::trim(det.Get_PosicionCotizacion()), posicion) ? posicion : 0;
}

// One order from the request, possibly made from a pending quotation.
std::string pedido(data::TfrmDataModule& dm, const IXMLDocumentoType& doc) {
    const auto enc = doc.Get_Encabezado();
    const std::string tipo = checkTipoDocumento(enc);
    const std::string folioCot = folioCotizacion(enc, tipo);

    data::PedidoNuevo p{.TipoDocto = "P"};
    CotizacionPendiente cot;
    if (!folioCot.empty()) {
        cot = cotizacionPendiente(dm, folioCot);
        p.SucursalID = cot.sucursalId;
        p.ViaEmbarqueID = cot.viaEmbarqueId;
        p.DirCliId = cot.dirCliId;
        p.DirFacId = cot.dirFacId;
        p.ClienteId = cot.clienteId;
        p.dClaveCliente = cot.claveCliente;
        p.dFechaVigenciaEntrega = text::trim(enc.Get_FechaEntrega());
    } else {
        api::checkDestino(enc, p);
        p.dClaveCliente = checkClaveCliente(enc);
        p.dFechaVigenciaEntrega = checkFechaEntrega(enc);
    }
    p.VendedorID = readVendedorID(enc);
    checkFechaOrdenCompra(enc, checkOrdenCompra(enc));
    const std::string almacen = checkAlmacen(enc);
    checkTipoDescuento(enc);

    p.dSerie = api::serieConfigurada(dm, enc.Get_TipoDocumento());
    p.dAlmacenId = api::almacenPorNombre(dm, almacen);
    if (p.dAlmacenId == 0)
        throw std::runtime_error("El almacén " + almacen + " no se encuentra registrado en la empresa.");
    p.dDescripcion = api::decodificado(enc.Get_Descripcion());
    p.OrdenCompra = enc.Get_OrdenCompra();
    p.FechaOC = enc.Get_FechaOrdenCompra();

    std::string error, folio;
    const int pedidoId = dm.NuevoPedido(p, error, folio);
    api::requireWritten(pedidoId, error);
    const int liga = cot.id > 0 ? ligaCotizacion(dm, cot.id, pedidoId) : 0;

    api::camposParticulares(dm, enc, pedidoId);

    std::vector<std::string> detalle;
    const auto detalles = doc.Get_Detalles();
    for (int i = 0, n = api::lineCount(detalles); i < n; ++i) {
        const auto det = detalles.Get_Detalle(i);
        checkClaveArt(det);
        const double unidades = checkUnidades(det);
        const double precio = checkPrecioU(det);
        const std::string clave = api::decodificado(det.Get_ClaveArt());
        const std::string nota = api::decodificado(det.Get_NotaAdicional());
        const int articuloId = api::articuloDeClave(dm, clave);
        if (articuloId == 0) throw std::runtime_error(api::articuloNoRegistrado(clave));
        const double descuento = readDescuento(det);
        const double neto = readImporteNeto(det);
        const int posicion = cot.id > 0 ? posicionCotizacion(det) : 0;
        const int lineaCot = posicion > 0 ? lineaCotizacion(dm, cot.id, posicion, articuloId) : 0;

        std::string echo = "S";
        const int lineaId =
            dm.DetallePedido(pedidoId, articuloId, unidades, precio, descuento, neto, clave, nota, error, echo);
        api::requireWritten(lineaId, error, "Error al generar el detalle del pedido.");
        detalle.push_back(echo);
        if (lineaCot > 0 && liga > 0) ligaLinea(dm, liga, lineaCot, lineaId);
    }

    if (!dm.AplicaDoctoVe(pedidoId, "N", error))
        throw std::runtime_error("Ocurrió un error al aplicar el pedido. \rError: " + error);
    return api::respuestaPedido(folio, enc.Get_TipoDocumento(), detalle);
}

}  // namespace

void Metodo::updatePEDIDOS(rest::Call& call) {
    const std::string key = call.text(api::kStrConexion);
    const std::string documento = call.text("Documento");
    api::runFrame(call, api::documentoFrame("GENERA_DOCUMENTOS_VENTAS", key, documento), [&](data::TfrmDataModule& dm) {
        const auto doc = api::loadDocumento(dm, erp::CaracteresEsp(text::trim(documento)));
        if (dm.AplicarDivPedidosIni() == "S") return api::pedidosPorRuta(dm, doc);
        return pedido(dm, doc);
    });
}

void Metodo::updateCANCELA_DOCUMENTO(rest::Call& call) {
    const std::string key = call.text(api::kStrConexion);
    const std::string folioTecleado = call.text("Folio");
    api::runFrame(call, {.label = "CANCELA_DOCUMENTO", .logInput = key + "  " + folioTecleado, .writer = true},
                  [&](data::TfrmDataModule& dm) -> std::string {
                      const std::string folio = data::TfrmDataModule::Rellena(folioTecleado);
                      auto& q = dm.IBQuery();
                      q.clear();
                      q.add("SELECT DOCTO_VE_ID, ESTATUS ").add("FROM DOCTOS_VE ").add("WHERE FOLIO = :FOLIO ");
                      q.add("AND TIPO_DOCTO = 'P' ");
                      // Locked, so that an order being invoiced is waited for and then judged as
                      // the invoice left it, rather than changed under it.
                      q.add("WITH LOCK");
                      q.setText("FOLIO", folio);
                      db::openLocked(q);
                      const int id = q.eof() ? 0 : q.field("DOCTO_VE_ID").asInt();
                      const std::string estatus = q.eof() ? std::string() : q.field("ESTATUS").asString();
                      q.close();
                      if (id <= 0) return "El pedido " + folio + " no se encuentra registrado.";
                      if (estatus == "C") return "El pedido ya se encuentra cancelado.";
                      if (estatus == "S") return "No es posible cancelar un pedido surtido.";
                      // An invoice that stands must not point at a cancelled order, whatever
                      // status the ERP left the order in.
                      q.clear();
                      q.add("SELECT FIRST 1 F.DOCTO_VE_ID FROM DOCTOS_VE_LIGAS L ");
                      q.add("JOIN DOCTOS_VE F ON F.DOCTO_VE_ID = L.DOCTO_VE_DEST_ID ");
                      q.add("WHERE L.DOCTO_VE_FTE_ID = :DOCTO_VE_ID AND F.TIPO_DOCTO = 'F' ");
                      q.add("AND F.ESTATUS IS DISTINCT FROM 'C' ");
                      q.setInt("DOCTO_VE_ID", id);
                      q.open();
                      const bool facturado = !q.eof();
                      q.close();
                      if (facturado) return "El pedido " + folio + " ya se facturó; no se puede cancelar.";
                      q.clear();
                      q.add("UPDATE DOCTOS_VE ").add("SET ESTATUS = 'C' ").add("WHERE (DOCTO_VE_ID = :DOCTO_VE_ID); ");
                      q.setInt("DOCTO_VE_ID", id);
                      q.execute();
                      q.clear();
                      q.add("UPDATE DOCTOS_VE SET APLICADO = 'S' WHERE ( DOCTO_VE_ID = :DOCTO_VE_ID ) ");
                      q.setInt("DOCTO_VE_ID", id);
                      q.execute();
                      return "Cancelado";
                  });
}
