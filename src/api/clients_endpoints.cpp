// Clients from the portal: updateNUEVO_CLIENTE creates clients or brings existing ones up to
// date from a Clientes request, one transaction per client, with their custom fields;
// updateDIRECCION (ship_to_address.cpp) gives a client a further address.
//
// A custom field's column comes from the ERP's attribute catalogue (ATRIBUTOS.NOMBRE_COLUMNA);
// it is written only when LIBRES_CLIENTES has such a column, named as the table names it. Any
// other name is answered like a database that lacks the column: with the request to update
// the metadata.
#include <stdexcept>
#include <string>

#include "api/documents/clientes.h"
#include "api/frame.h"
#include "api/registry.h"
#include "data/conversions.h"
#include "data/json_text.h"
#include "data/json_values.h"
#include "platform/db/schema.h"
#include "platform/text/strings.h"

using rest::ArgType;

namespace api {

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
    std::string error;
    auto value = [&](Getter get) { return text::trim((clientes.Get_Cliente(position).*get)()); };
    auto required = [&](Getter get, const char* message) {
        try {
            if (value(get).empty()) error = message;
        } catch (const std::exception&) {
            error = std::string(message) + " T";
        }
    };
    auto lengths = [&](const auto& checks) {
        for (const LengthCheck& c : checks)
            if (text::characters(value(c.value)).size() > c.max) error = c.message;
    };

    required(&IXMLClienteType::Get_Nombre, "El nombre del cliente es incorrecto.");
    if (rfcObligatorio) required(&IXMLClienteType::Get_RFC, "El RFC es incorrecto.");
    required(&IXMLClienteType::Get_Clave, "La clave del cliente es incorrecta.");
    required(&IXMLClienteType::Get_Estatus, "El estatus es incorrecto.");
    lengths(kIdentityLengths);
    const std::string estatus = value(&IXMLClienteType::Get_Estatus);
    if (estatus != "A" && estatus != "B" && estatus != "C" && estatus != "V")
        error = "Estatus incorrecto, valores permitido A, C, V, B.";
    lengths(kLengths);
    return error;
}

data::ClienteNuevo leeCliente(const IXMLClienteType& c) {
    using text::trim;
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

// Any value other than "N" and "S", none included, demands the tax id.
bool rfcObligatorio(data::TfrmDataModule& dm) {
    auto& q = dm.IBQuery();
    q.clear();
    q.add("SELECT A.RFC_CLIENTES_OBLIGATORIO ");
    q.add("FROM ZQVXQWEB_CONFIG A ");
    q.add("WHERE CONFIG_ID = 1 ");
    q.open();
    const std::string regla = q.eof() ? std::string() : text::trim(q.field("RFC_CLIENTES_OBLIGATORIO").asString());
    q.close();
    return regla != "N";
}

// The client's row of free fields, created when it has none.
void filaLibre(data::TfrmDataModule& dm, int clienteId) {
    try {
        auto& q = dm.IBQuery2();
        q.clear();
        q.add("SELECT CLIENTE_ID FROM LIBRES_CLIENTES WHERE CLIENTE_ID = :CLIENTE_ID ");
        q.setInt("CLIENTE_ID", clienteId);
        q.open();
        const bool existe = !q.eof() && q.field("CLIENTE_ID").asInt() != 0;
        q.close();
        if (existe) return;
        q.clear();
        q.add("INSERT INTO LIBRES_CLIENTES (CLIENTE_ID) VALUES (:CLIENTE_ID) ");
        q.setInt("CLIENTE_ID", clienteId);
        q.execute();
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("Campos particulares: ") + e.what());
    }
}

// "UPDATE LIBRES_CLIENTES SET <column> = :VALOR ..." for the column the attribute names, as
// LIBRES_CLIENTES names it. The key is no free field.
void actualizaLibre(data::TfrmDataModule& dm, db::Statement& q, const std::string& nombreColumna) {
    const std::string columna = db::findColumn(dm.trTrans(), "LIBRES_CLIENTES", nombreColumna);
    if (columna.empty() || columna == "CLIENTE_ID")
        throw std::runtime_error("Column unknown: LIBRES_CLIENTES." + nombreColumna);
    q.clear();
    q.add("UPDATE LIBRES_CLIENTES ");
    q.add("SET " + db::quoteIdentifier(columna) + " = :VALOR ");
    q.add("WHERE (CLIENTE_ID = :CLIENTE_ID); ");
}

// The value of a custom field: a list entry's id, a date and time, a number, or the text.
void guardaCampo(data::TfrmDataModule& dm, const clientes::IXMLCampoType& campo, int clienteId) {
    const std::string tipo = text::trim(campo.Get_Tipo());
    auto& q = dm.IBQuery2();
    q.clear();
    q.add(
        "SELECT A.ATRIBUTO_ID, A.NOMBRE, A.NOMBRE_COLUMNA, A.TIPO, A.VALOR_DEFAULT_NUMERICO, "
        "A.VALOR_DEFAULT_CARACTER ");
    q.add("FROM ATRIBUTOS A ");
    q.add("WHERE A.CLAVE_OBJETO = 'CLIENTES' ");
    q.add("AND UPPER(A.NOMBRE) = UPPER(:NOMBRE) ");
    q.setText("NOMBRE", text::trim(campo.Get_Nombre()));
    q.open();
    const int atributoId = q.eof() ? 0 : q.field("ATRIBUTO_ID").asInt();
    const std::string columna = q.eof() ? std::string() : q.field("NOMBRE_COLUMNA").asString();
    q.close();

    if (tipo == "Lista") {
        if (atributoId <= 0) return;
        q.clear();
        q.add(
            "SELECT LISTA_ATRIB_ID FROM LISTAS_ATRIBUTOS WHERE ATRIBUTO_ID = :ATRIBUTO_ID "
            "AND VALOR_DESPLEGADO = :VALOR_DESPLEGADO ");
        q.setInt("ATRIBUTO_ID", atributoId).setText("VALOR_DESPLEGADO", text::trim(campo.Get_Seleccionado()));
        q.open();
        const int entrada = q.eof() ? 0 : q.field("LISTA_ATRIB_ID").asInt();
        q.close();
        if (entrada <= 0) return;
        actualizaLibre(dm, q, columna);
        q.setInt("VALOR", entrada);
    } else {
        if (columna.empty()) return;
        actualizaLibre(dm, q, columna);
        const std::string valor = text::trim(campo.Get_Valor());
        if (tipo == "Fecha") q.setDateTime("VALOR", data::StrToDateTime(valor));
        else if (tipo == "Numerico") q.setDouble("VALOR", data::StrToFloat(valor));
        else if (tipo == "Logico" || tipo == "Texto") q.setText("VALOR", valor);
    }
    q.setInt("CLIENTE_ID", clienteId);
    q.execute();
}

// One item of the reply, followed by a carriage return: the client written, or 0, no key and
// the reason it was refused.
std::string item(int clienteId, std::string_view clave, std::string_view error) {
    return data::JsonObject("{", ", ", ":")
               .bare("ClienteID", std::to_string(clienteId))
               .text("Clave", data::jsonText(clave))
               .text("Error", data::jsonText(error))
               .str() +
           "\r";
}

}  // namespace

void Metodo::updateNUEVO_CLIENTE(rest::Call& call) {
    const std::string key = call.text(api::kStrConexion);
    const std::string request = call.text("NuevoCliente");
    api::FrameOptions options{.label = "GET_NUEVO_CLIENTE",
                              .logInput = "DB: " + key + "  datos de cliente: " + request,
                              .writer = true,
                              .errorBody = {.columnUnknown = true},
                              .contentOnly = true};
    api::runFrame(call, options, [&](data::TfrmDataModule& dm) {
        dm.xmlWebservice.SetXML(request);
        const auto clientes = clientes::GetClientes(dm.xmlWebservice);
        const bool rfc = rfcObligatorio(dm);
        std::string reply;
        // Each client is written and committed on its own, so one refused client costs nothing
        // to the others.
        const int count = clientes.GetChildNodes().GetCount();
        for (int i = 0; i < count; ++i) {
            auto& tr = dm.trTrans();
            if (tr.active()) tr.rollback();
            tr.start();
            std::string error = revisaCliente(clientes, i, rfc);
            int clienteId = 0;
            std::string clave;
            if (error.empty()) {
                const auto cliente = clientes.Get_Cliente(i);
                const data::ClienteNuevo nuevo = leeCliente(cliente);
                clave = nuevo.dClave;
                clienteId = dm.NuevoCliente(nuevo, error);
                if (clienteId > 0) {
                    filaLibre(dm, clienteId);
                    const auto campos = cliente.Get_Campos();
                    for (int j = 0; j < campos.GetCount(); ++j) guardaCampo(dm, campos.Get_Campo(j), clienteId);
                }
            }
            if (!error.empty()) {
                reply += item(0, "", error);
                tr.rollback();
            } else {
                reply += item(clienteId, clave, "");
                tr.commit();
            }
        }
        return reply;
    });
}
