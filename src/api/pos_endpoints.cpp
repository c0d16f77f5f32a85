// updateGENERA_DOCUMENTO_VENTAS_PV: a counter sale from the portal's Documento, at the cash
// register, cashier and salesperson of the portal configuration; the reply is the sale's folio
// alone. The header, the lines and the application are one transaction, so a sale that fails
// leaves no document and the register's consecutive number as it was.
//
// The endpoint writes no call log, and its error logs carry the label "Err-GET_ESTADO_DE_CUENTA",
// which installations in use already have for it.
#include <stdexcept>
#include <string>

#include "api/documents/documento_checks.h"
#include "api/frame.h"
#include "api/registry.h"
#include "api/sales_documents.h"
#include "data/pos_settings.h"

using rest::ArgType;

namespace api {

void registerPosEndpoints(MetodoBuilder& b) {
    b.method("updateGENERA_DOCUMENTO_VENTAS_PV",
             {rest::in(api::kStrConexion), rest::in("Documento"), rest::out("Error")}, ArgType::Text,
             &Metodo::updateGENERA_DOCUMENTO_VENTAS_PV);
}

}  // namespace api

void Metodo::updateGENERA_DOCUMENTO_VENTAS_PV(rest::Call& call) {
    const std::string request = call.text("Documento");
    api::FrameOptions options{.label = "GENERA_DOCUMENTO_VENTAS_PV",
                              .errorLabel = "Err-GET_ESTADO_DE_CUENTA",
                              .writer = true,
                              .connectionErrorPrefix = "Conexión:",
                              .callLog = false};
    api::runFrame(call, options, [&](data::TfrmDataModule& dm) {
        const auto documento = api::loadDocumento(dm, request);
        const auto enc = documento.Get_Encabezado();
        documento::checkTipoDocumento(enc);
        documento::checkCliente(enc);
        const std::string clave = documento::requireText(enc, "ClaveCliente", "Ingrese la clave del Cliente (-.-) ",
                                                         "Error al leer la clave del cliente (~.~) ");
        const std::string almacen = documento::checkAlmacen(enc);
        documento::checkTipoDescuento(enc);

        const int clienteId = api::idPorValor(dm, "CLIENTE_ID", "CLAVES_CLIENTES", "CLAVE_CLIENTE", clave);
        if (clienteId == 0) throw std::runtime_error("No se encontró ningún cliente con la clave: " + clave);
        const int almacenId = api::idPorValor(dm, "ALMACEN_ID", "ALMACENES", "NOMBRE", almacen);
        if (almacenId == 0)
            throw std::runtime_error("El almacén " + almacen + " no se encuentra registrado en la empresa.");

        const data::PuntoDeVentaWeb puntoDeVenta = data::leePuntoDeVentaWeb(dm);

        // The document type goes into the header as the request wrote it.
        std::string error, folio;
        const int doctoId = dm.Enc_Docto_PV(enc.Get_TipoDocumento(), clave, puntoDeVenta.cajaId, puntoDeVenta.cajeroId,
                                            clienteId, almacenId, puntoDeVenta.vendedorId, 0, error, folio);
        api::requireWritten(doctoId, error, "Encabezado: ");

        const auto detalles = documento.Get_Detalles();
        const int lines = api::lineCount(detalles);
        for (int i = 0; i < lines; ++i) {
            const auto det = detalles.Get_Detalle(i);
            const std::string claveArt = documento::checkClaveArt(det);
            const double unidades = documento::checkUnidades(det);
            const double precio = documento::checkPrecioU(det);
            // A key that names no article is written as article 0, which the database refuses.
            const int articuloId = api::articuloDeClave(dm, claveArt);
            error.clear();
            const double descuento = documento::readDescuento(det);
            const int lineId = dm.Det_Docto_PV(doctoId, articuloId, puntoDeVenta.vendedorId, unidades, precio,
                                               descuento, claveArt, "", error);
            api::requireWritten(lineId, error, "Error al generar el detalle del pedido.");
        }

        error.clear();
        int id = doctoId;
        if (!dm.Aplica_Docto_VM(id, error))
            throw std::runtime_error("Ocurrió un error al aplicar la factura. \rError: " + error);
        return folio;
    });
}
