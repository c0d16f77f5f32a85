// Clients from the portal: updateNUEVO_CLIENTE creates clients or brings existing ones up to
// date from a Clientes request (data/client_request.h), each checked here as the request gives
// it; updateDIRECCION (ship_to_address.cpp) gives a client a further address.
#include <stdexcept>
#include <string>

#include "api/documents/clientes.h"
#include "api/frame.h"
#include "api/registry.h"
#include "data/client_request.h"
#include "data/json_text.h"
#include "data/json_values.h"
#include "platform/text/strings.h"

using rest::ArgType;

namespace api {

// Apart from ClienteID, the inputs of updateDIRECCION are declared without an ArgType, and that
// includes usarParaEnvios and usarParaFacturar. A handler has to read each argument under exactly
// the name given here.
void registerClientEndpoints(MetodoBuilder& b) {
    b.method("updateNUEVO_CLIENTE", {rest::in(api::kStrConexion), rest::in("NuevoCliente"), rest::out("Error")},
             ArgType::Text, &Metodo::updateNUEVO_CLIENTE);
    b.method("updateDIRECCION", {rest::in(api::kStrConexion), rest::in("ClienteID", ArgType::Integer),
                                 rest::in("NombreConsig"),    rest::in("rfc"),
                                 rest::in("contacto"),        rest::in("email"),
                                 rest::in("telefono"),        rest::in("direccion"),
                                 rest::in("num_interior"),    rest::in("num_exterior"),
                                 rest::in("nombre_calle"),    rest::in("poblacion"),
                                 rest::in("referencia"),      rest::in("colonia"),
                                 rest::in("ciudad"),          rest::in("codigo_postal"),
                                 rest::in("estado"),          rest::in("pais"),
                                 rest::in("usarParaEnvios"),  rest::in("usarParaFacturar"),
                                 rest::out("Error")},
             ArgType::Text, &Metodo::updateDIRECCION);
}

}  // namespace api

namespace {

using clientes::IXMLClienteType;
using Getter = std::string (IXMLClienteType::*)() const;

// One length limit, made of the getter that supplies the value, the largest number of characters
// allowed and the message for a longer one. A value of exactly `max` characters passes, so with
// the limit of 20 a key of 20 characters is accepted and one of 21 is refused.
struct LengthCheck {
    Getter value;
    std::size_t max;
    const char* message;
};

// Checks 5 to 8 of a client, before its status is tested.
const LengthCheck kIdentityLengths[] = {
    {&IXMLClienteType::Get_Nombre, 200, "El nombre excede el tamaño máximo (200 caracteres)."},
    {&IXMLClienteType::Get_RFC, 18, "El R.F.C. excede el tamaño máximo (18 caracteres)."},
    {&IXMLClienteType::Get_Clave, 20, "La clave excede el tamaño máximo (20 caracteres)."},
    {&IXMLClienteType::Get_Estatus, 1, "El estatus excede el tamaño máximo (1 caracter)."},
};

// Checks 10 to 26, after the status.
const LengthCheck kLengths[] = {
    {&IXMLClienteType::Get_TipoCliente, 50, "El tipo de cliente excede el tama�o m�ximo (50 caracteres)."},
    {&IXMLClienteType::Get_Zona, 50, "La zona excede el tamaño máximo (50 caracteres)."},
    {&IXMLClienteType::Get_Calle, 100, "La calle excede el tama�o m�ximo (100 caracteres)."},
    {&IXMLClienteType::Get_Colonia, 100, "La colonia excede el tama�o m�ximo (100 caracteres)."},
    {&IXMLClienteType::Get_Ciudad, 50, "La ciudad excede el tama�o m�ximo (50 caracteres)."},
    {&IXMLClienteType::Get_Estado, 50, "El estado excede el tama�o m�ximo (50 caracteres)."},
    {&IXMLClienteType::Get_Pais, 50, "El pa�s excede el tama�o m�ximo (50 caracteres)."},
    {&IXMLClienteType::Get_Telefono1, 35, "El tel�fono1 excede el tama�o m�ximo (35 caracteres)."},
    {&IXMLClienteType::Get_Telefono2, 35, "El tel�fono2 excede el tama�o m�ximo (35 caracteres)."},
    {&IXMLClienteType::Get_Fax, 35, "El fax excede el tama�o m�ximo (35 caracteres)."},
    {&IXMLClienteType::Get_Email, 200, "El correo electr�nico excede el tama�o m�ximo (200 caracteres)."},
    {&IXMLClienteType::Get_Moneda, 30, "La moneda excede el tama�o m�ximo (30 caracteres)."},
    {&IXMLClienteType::Get_CondicionPago, 50, "La condici�n de pago excede el tama�o m�ximo (50 caracteres)."},
    {&IXMLClienteType::Get_Vendedor, 50, "El vendedor excede el tama�o m�ximo (50 caracteres)."},
    {&IXMLClienteType::Get_Cobrador, 100, "El cobrador excede el tama�o m�ximo (100 caracteres)."},
    {&IXMLClienteType::Get_CodigoPostal, 10, "El c�digo postal excede el tama�o m�ximo (10 caracteres)."},
    {&IXMLClienteType::Get_ViaEmbarque, 50, "La v�a de embarque excede el tama�o m�ximo (50 caracteres)."},
};

// The checks of the client at `position`, in their order; the message of the last one that
// fails, "" when all pass. Each value is read from the request anew: the first four checks
// report a value that cannot be read with " T" after their message, any later read failure
// (no client at the position, an element that holds more than a text) ends the request.
std::string revisaCliente(const clientes::IXMLClientesType& clientes, int position, bool rfcObligatorio) {
    // Holds a single message that each failing check overwrites, so the order of the checks
    // decides what the caller sees. With an empty name and the status "X", the name's message is
    // set first and the status message then replaces it.
    std::string error;
    // Trims before anything is judged, so a value of blanks counts as empty and surrounding spaces
    // don't count towards a length.
    auto value = [&](Getter get) { return text::trim((clientes.Get_Cliente(position).*get)()); };
    auto required = [&](Getter get, const char* message) {
        try {
            if (value(get).empty()) error = message;
        } catch (const std::exception&) {
            // The read failure is swallowed here so that the remaining checks still run. The
            // length checks and the status test have no such catch, so reading the same value
            // there lets the exception out of the function.
            error = std::string(message) + " T";
        }
    };
    // Takes the table by generic reference because the two tables are arrays of different sizes.
    // Passed as an array, each keeps its size and the range loop can walk it.
    auto lengths = [&](const auto& checks) {
        // Lengths are counted with text::characters and not with the string's own size, which
        // counts bytes and would make an accented letter in UTF-8 count as two.
        for (const LengthCheck& c : checks)
            if (text::characters(value(c.value)).size() > c.max) error = c.message;
    };

    // The RFC is demanded only when the caller asks for it. Otherwise an empty one passes here and
    // in the length check too, since its length is 0.
    required(&IXMLClienteType::Get_Nombre, "El nombre del cliente es incorrecto.");
    if (rfcObligatorio) required(&IXMLClienteType::Get_RFC, "El RFC es incorrecto.");
    required(&IXMLClienteType::Get_Clave, "La clave del cliente es incorrecta.");
    required(&IXMLClienteType::Get_Estatus, "El estatus es incorrecto.");
    lengths(kIdentityLengths);
    // The comparison is exact, so a lower-case "a" is refused. An empty status, or a longer one
    // such as "AB", has already failed an earlier check and fails again here, so the list of
    // permitted values replaces the earlier message.
    const std::string estatus = value(&IXMLClienteType::Get_Estatus);
    if (estatus != "A" && estatus != "B" && estatus != "C" && estatus != "V")
        error = "Estatus incorrecto, valores permitido A, C, V, B.";
    // Running after the status test, an over-long value in this table hides a wrong status. A
    // status of "X" together with a zone of 51 characters is reported as the zone's message.
    lengths(kLengths);
    return error;
}

// Copies one client out of the request into the record that is saved. Values are trimmed just as
// in revisaCliente, so the text that was measured is the text handed on. The credit limit also
// travels as text and is not converted here.
data::ClienteNuevo leeCliente(const IXMLClienteType& c) {
    using text::trim;
    // Designated initialisers have to follow the order in which ClienteNuevo declares its fields,
    // so a new field must be placed here at its declared position.
    return {.dNombre = trim(c.Get_Nombre()),
            .dRFC = trim(c.Get_RFC()),
            .dClave = trim(c.Get_Clave()),
            .dEstatus = trim(c.Get_Estatus()),
            .dTipoCliente = trim(c.Get_TipoCliente()),
            .dZona = trim(c.Get_Zona()),
            .dCalle = trim(c.Get_Calle()),
            .dInt = trim(c.Get_NumInt()),
            .dExt = trim(c.Get_NumExt()),
            .dColonia = trim(c.Get_Colonia()),
            .dPolacion = trim(c.Get_Poblacion()),
            .dReferencia = trim(c.Get_Referencia()),
            .dCiudad = trim(c.Get_Ciudad()),
            .dEstado = trim(c.Get_Estado()),
            .dPais = trim(c.Get_Pais()),
            .dTelefono1 = trim(c.Get_Telefono1()),
            .dTelefono2 = trim(c.Get_Telefono2()),
            .dFax = trim(c.Get_Fax()),
            .dEmail = trim(c.Get_Email()),
            .dMoneda = trim(c.Get_Moneda()),
            .dCondicionP = trim(c.Get_CondicionPago()),
            .dVendedor = trim(c.Get_Vendedor()),
            .dCobrador = trim(c.Get_Cobrador()),
            .dLimiteCre = trim(c.Get_LimiteCredito()),
            .dCodigoPostal = trim(c.Get_CodigoPostal()),
            .dViaEmb = trim(c.Get_ViaEmbarque())};
}

// The Clientes request as data::saveClients reads it.
class ClientesRequest : public data::ClientRequest {
public:
    // Keeps a reference and copies nothing, so the request's document has to outlive this object.
    explicit ClientesRequest(const clientes::IXMLClientesType& clientes) : clientes_(clientes) {}

    // Counts the child nodes of the request's root element, while the methods below reach a client
    // through Get_Cliente with its position.
    int count() const override { return clientes_.GetChildNodes().GetCount(); }
    std::string check(int client, bool rfcObligatorio) const override {
        return revisaCliente(clientes_, client, rfcObligatorio);
    }
    // Performs no checks of its own. The rules are applied by check(), which has to be asked
    // separately for the same position.
    data::ClienteNuevo client(int client) const override { return leeCliente(clientes_.Get_Cliente(client)); }
    int customFieldCount(int client) const override { return campos(client).GetCount(); }
    // Reads only the type and the name. The selection and the value have methods of their own, so
    // an element is touched only when the caller asks for it.
    data::CustomField customField(int client, int field) const override {
        const auto campo = campos(client).Get_Campo(field);
        data::CustomField read;
        read.tipo = text::trim(campo.Get_Tipo());
        read.nombre = text::trim(campo.Get_Nombre());
        return read;
    }
    std::string selected(int client, int field) const override {
        return text::trim(campos(client).Get_Campo(field).Get_Seleccionado());
    }
    std::string value(int client, int field) const override {
        return text::trim(campos(client).Get_Campo(field).Get_Valor());
    }

private:
    // Looks the client up again on each call, so the adapter keeps no current client and its
    // methods can be called in any order.
    clientes::IXMLCamposType campos(int client) const { return clientes_.Get_Cliente(client).Get_Campos(); }

    const clientes::IXMLClientesType& clientes_;
};

// One item of the reply, followed by a carriage return: the client written, or 0, no key and
// the reason it was refused.
std::string item(int clienteId, std::string_view clave, std::string_view error) {
    // The id is written bare, as a number, while the key and the reason go through jsonText first.
    // The handler joins these items without commas or enclosing brackets, so two clients give two
    // objects one after the other, each ended by its carriage return.
    return data::JsonObject("{", ", ", ":")
               .bare("ClienteID", std::to_string(clienteId))
               .text("Clave", data::jsonText(clave))
               .text("Error", data::jsonText(error))
               .str() +
           "\r";
}

}  // namespace

// Reads the arguments, loads the request into the module's XML document, has data::saveClients
// check and write the clients through the ClientesRequest adapter, and answers one item for each
// result it returns.
void Metodo::updateNUEVO_CLIENTE(rest::Call& call) {
    const std::string key = call.text(api::kStrConexion);
    const std::string request = call.text("NuevoCliente");
    // The label differs from the registered name, updateNUEVO_CLIENTE.
    api::FrameOptions options{.label = "GET_NUEVO_CLIENTE",
                              .logInput = "DB: " + key + "  datos de cliente: " + request,
                              .writer = true,
                              .errorBody = {.columnUnknown = true},
                              .contentOnly = true};
    api::runFrame(call, options, [&](data::TfrmDataModule& dm) {
        // The text must be loaded before GetClientes is called, since that works on the module's
        // document. The document belongs to the module, so this can only happen inside the frame.
        dm.xmlWebservice.SetXML(request);
        const auto clientes = clientes::GetClientes(dm.xmlWebservice);
        // Stays empty when saveClients returns no results.
        std::string reply;
        for (const data::SavedClient& saved : data::saveClients(dm, ClientesRequest(clientes)))
            reply += item(saved.clienteId, saved.clave, saved.error);
        return reply;
    });
}
