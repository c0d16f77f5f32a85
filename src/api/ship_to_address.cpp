// updateDIRECCION: a client's further ship-to or billing address, written by
// data::saveShipToAddress; the reply names the address's id.
#include <string>

#include "api/frame.h"
#include "api/metodo.h"
#include "data/ship_to_address.h"

namespace {

// Designated initializers must follow the order of the fields in data::ShipToAddress, so a field
// moved there has to move here. The texts pass as the call gives them, the two usarPara flags
// included: they are still text when saveShipToAddress gets them.
data::ShipToAddress readAddress(const rest::Call& call) {
    return {.clienteId = call.integer("ClienteID"),
            .nombreConsig = call.text("NombreConsig"),
            .rfc = call.text("rfc"),
            .contacto = call.text("contacto"),
            .email = call.text("email"),
            .telefono = call.text("telefono"),
            .direccion = call.text("direccion"),
            .numInterior = call.text("num_interior"),
            .numExterior = call.text("num_exterior"),
            .nombreCalle = call.text("nombre_calle"),
            .poblacion = call.text("poblacion"),
            .referencia = call.text("referencia"),
            .colonia = call.text("colonia"),
            .ciudad = call.text("ciudad"),
            .codigoPostal = call.text("codigo_postal"),
            .estado = call.text("estado"),
            .pais = call.text("pais"),
            .usarParaEnvios = call.text("usarParaEnvios"),
            .usarParaFacturar = call.text("usarParaFacturar")};
}

}  // namespace

void Metodo::updateDIRECCION(rest::Call& call) {
    const std::string key = call.text(api::kStrConexion);
    // Read before the frame starts, because the frame's log input already names the consignee.
    const data::ShipToAddress address = readAddress(call);
    // The label and the error label both differ from the method's name, and from each other, so
    // neither can be derived from it.
    api::FrameOptions options{.label = "GENERA_CONSIGNATARIO",
                              .logInput = "DB: " + key + "  Consignatario a generar: " + address.nombreConsig,
                              .errorLabel = "Err-GENERA_DOCUMENTOS_VENTAS",
                              .writer = true,
                              .connectionErrorPrefix = "Conexión:",
                              .contentOnly = true};
    api::runFrame(call, options, [&](data::TfrmDataModule& dm) {
        const int dirCliId = data::saveShipToAddress(dm, address);
        // The id is sent as quoted text, 42 as { "id": "42" }; a number's digits need no escaping.
        return "{ \"id\": \"" + std::to_string(dirCliId) + "\" }";
    });
}
