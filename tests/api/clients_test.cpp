// New clients and ship-to addresses over HTTP, on the demo company: clients 1-12 with keys
// C0001-C0012, the free fields "Giro" (a list), "Número de empleados", "Cliente desde" and
// "Enviar facturas" of LIBRES_CLIENTES.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "support/service_fixture.h"

namespace {

using nlohmann::ordered_json;
using Values = std::vector<std::pair<std::string, std::string>>;

// A custom field of a client: Tipo, Nombre and its value (Seleccionado for a list).
struct Campo {
    // tipo decides where valor is written: "Lista" puts it in Seleccionado, anything else in
    // Valor. tipo goes into the XML unescaped, so it must not contain < or &.
    std::string tipo, nombre, valor;
};

// A valid new client, with every value its checks read; `changes` replace or add values.
Values cliente(const std::string& nombre, const std::string& clave, const Values& changes = {}) {
    // A vector of pairs keeps the order in which the elements are written. Since this base passes
    // the checks, a test that changes one value knows which check answers. Moneda, CondicionPago,
    // Vendedor and the like are names that the service looks up in the company's catalogues, so
    // they must match the demo data.
    Values v = {{"Nombre", nombre},
                {"RFC", "XAXX010101000"},
                {"Clave", clave},
                {"Estatus", "A"},
                {"TipoCliente", "Mayorista"},
                {"Zona", "Sureste"},
                {"Calle", "Av. Gregorio Méndez"},
                {"NumInt", "2"},
                {"NumExt", "1508"},
                {"Colonia", "Atasta"},
                {"Poblacion", "Villahermosa"},
                {"Referencia", "Junto a la farmacia"},
                {"Ciudad", "VILLAHERMOSA"},
                {"Estado", "Tabasco"},
                {"Pais", "México"},
                {"Telefono1", "993 100 2000"},
                {"Telefono2", "993 100 2001"},
                {"Fax", ""},
                {"Email", "compras@ateneo.mx"},
                {"Moneda", "Moneda nacional"},
                {"CondicionPago", "Crédito 30 días"},
                {"Vendedor", "Raúl Peña Ibáñez"},
                {"Cobrador", "Sofía Ramírez Muñoz"},
                {"LimiteCredito", "12500.50"},
                {"CodigoPostal", "86100"},
                {"ViaEmbarque", "Paquetería"}};
    // A change to "" keeps the element and empties it: {"Clave", ""} sends an empty Clave, not a
    // request without one. When `changes` names a value twice, the later entry wins.
    for (const auto& [name, value] : changes) {
        bool replaced = false;
        for (auto& entry : v)
            if (entry.first == name) entry.second = value, replaced = true;
        // A name the base does not have goes to the end.
        if (!replaced) v.emplace_back(name, value);
    }
    return v;
}

// In element text only < and & have to be escaped; quotes and backslashes pass as they are, which
// the tests with quoted names use. Going character by character keeps the & of an added "&lt;"
// from being escaped again. Accented letters survive, since no byte of a multibyte UTF-8 character
// equals an ASCII one.
std::string escaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '<') out += "&lt;";
        else if (c == '&') out += "&amp;";
        else out += c;
    }
    return out;
}

// Element names are written as given; only the values are escaped. Without custom fields the
// Campos element is left out altogether.
std::string clienteXml(const Values& values, const std::vector<Campo>& campos = {}) {
    std::string xml = "<Cliente>";
    for (const auto& [name, value] : values) xml += "<" + name + ">" + escaped(value) + "</" + name + ">";
    if (!campos.empty()) {
        xml += "<Campos>";
        for (const Campo& c : campos) {
            xml += "<Campo><Tipo>" + c.tipo + "</Tipo><Nombre>" + escaped(c.nombre) + "</Nombre>";
            // The one choice listed is "x" whatever the value, so a test that finds its value
            // stored knows it was taken from Seleccionado.
            xml += c.tipo == "Lista" ? "<Valores><ValorLista><Atri>x</Atri></ValorLista></Valores><Seleccionado>" +
                                           escaped(c.valor) + "</Seleccionado>"
                                     : "<Valor>" + escaped(c.valor) + "</Valor>";
            xml += "</Campo>";
        }
        xml += "</Campos>";
    }
    return xml + "</Cliente>";
}

// A test builds its clients with cliente and clienteXml, posts them with nuevoCliente, splits the
// reply with items and then reads the tables with value and count. New clients get keys and names
// of the test's own (WEB-0001, LIM-1, COL-1), because the service finds an existing client by key
// or by name and would update it instead of adding one.
class ClientsTest : public testsupport::ServiceTest {
protected:
    // Status 200 holds for refused clients and for failed requests alike; what happened is told by
    // the body, which the caller has to read.
    static testsupport::HttpReply nuevoCliente(const std::string& clientes) {
        auto reply = call("POST", "NUEVO_CLIENTE", {key(), "<Clientes>" + clientes + "</Clientes>"});
        EXPECT_EQ(reply.status, 200);
        return reply;
    }

    // The reply's items, each a JSON object followed by a carriage return.
    static std::vector<ordered_json> items(const testsupport::HttpReply& reply) {
        std::vector<ordered_json> out;
        std::string body = text(reply);
        // Text after the last carriage return would be lost in the loop below, so the body has to
        // end with one. An empty body fails here too, without reaching back().
        EXPECT_TRUE(!body.empty() && body.back() == '\r') << body;
        std::size_t start = 0;
        // A carriage return can only be a separator, because JSON requires control characters
        // inside strings to be escaped. "{a}\r{b}\r" gives {a} and {b}; start then equals the
        // body's length, find returns npos and the loop ends.
        for (std::size_t end; (end = body.find('\r', start)) != std::string::npos; start = end + 1) {
            try {
                out.push_back(ordered_json::parse(body.substr(start, end - start)));
            } catch (const nlohmann::json::exception& e) {
                // The broken item is reported and left out, so the result is shorter than the
                // reply; callers check the size before they index.
                ADD_FAILURE() << "item is not JSON (" << e.what() << "): " << body.substr(start, end - start);
            }
        }
        return out;
    }

    // The first value as text, or "<no row>" when the query finds nothing. Numbers and dates
    // therefore compare in the form the database prints them.
    static std::string value(const std::string& sql) { return firstValue(key(), sql); }
    // Takes the statement from FROM onwards.
    static int count(const std::string& sql) { return std::stoi(value("SELECT COUNT(*) " + sql)); }
    // The key is placed in the SQL as it is, so it must not contain a single quote.
    static std::string clienteDeClave(const std::string& clave) {
        return value("SELECT CLIENTE_ID FROM CLAVES_CLIENTES WHERE CLAVE_CLIENTE = '" + clave + "'");
    }

    // Returns the content of each matching log, in no particular order. With "_Fecha_" in the
    // prefix, a label that merely begins with the one asked for does not match.
    static std::vector<std::string> errorLogs(const std::string& label) {
        std::vector<std::string> logs;
        for (const auto& e : std::filesystem::directory_iterator(service().folder())) {
            std::string name = e.path().filename().string();
            if (name.rfind("Log_" + label + "_Fecha_", 0) == 0) logs.push_back(service().readFile(name));
        }
        return logs;
    }
};

TEST_F(ClientsTest, NewClientWithAddressKeyAndCustomFields) {
    // The number's field is named in other capitals than the catalogue's "Número de empleados",
    // accented letter included, and must still be found. The date is day first: 15/03/2021 is
    // stored as 2021-03-15.
    auto reply = nuevoCliente(clienteXml(
        cliente(
            "Librería El Ateneo de Tabasco", "WEB-0001",
            {{"Ciudad", "Teapa"}, {"Pais", "República Dominicana"}, {"Estado", "Distrito Nacional de Santo Domingo"}}),
        {{"Lista", "Giro", "Abarrotes"},
         {"Numerico", "número de EMPLEADOS", "25.5"},
         {"Fecha", "Cliente desde", "15/03/2021"},
         {"Logico", "Enviar facturas", "S"},
         {"Texto", "Sin atributo", "nada"}}));
    const std::string id = clienteDeClave("WEB-0001");
    // The id is built into the statements below, which make no sense without a row.
    ASSERT_NE(id, "<no row>");
    // The reply is compared as text, so the blanks after the commas and the closing carriage
    // return are part of what is checked.
    EXPECT_EQ(text(reply), "{\"ClienteID\":" + id + ", \"Clave\":\"WEB-0001\", \"Error\":\"\"}\r");
    EXPECT_EQ(items(reply).size(), 1u);

    // One joined string checks the whole row, and a NULL in any column turns the whole result into
    // NULL, so an unset column fails as well. The end of the text is COBRAR_IMPUESTOS 'S' followed
    // directly by the user 'SYSDBA', hence "SSYSDBA".
    EXPECT_EQ(value("SELECT NOMBRE || '|' || ESTATUS || '|' || MONEDA_ID || '|' || COND_PAGO_ID || '|' || "
                    "TIPO_CLIENTE_ID || '|' || ZONA_CLIENTE_ID || '|' || VENDEDOR_ID || '|' || COBRADOR_ID || '|' || "
                    "LIMITE_CREDITO || '|' || RECEPTOR_CFD || '|' || COBRAR_IMPUESTOS || USUARIO_CREADOR "
                    "FROM CLIENTES WHERE CLIENTE_ID = " +
                    id),
              "Librería El Ateneo de Tabasco|A|1|3|2|1|3|2|12500.50|GENERICO|SSYSDBA");
    // Three lines, each closed by CR LF: street, interior and exterior number; colony and town
    // joined by a comma; reference.
    EXPECT_EQ(value("SELECT CALLE FROM DIRS_CLIENTES WHERE CLIENTE_ID = " + id),
              "Av. Gregorio Méndez 2 1508\r\nAtasta, Villahermosa\r\nJunto a la farmacia\r\n");
    // The two subtractions give "00" only when the city belongs to the address's state and the
    // state to its country. The abbreviations are the first nine characters of the name:
    // "República", and "Distrito " with its blank kept. "SSS" is the main address flag with both
    // uses.
    EXPECT_EQ(value("SELECT D.NOMBRE_CONSIG || '|' || D.NOMBRE_CALLE || '|' || D.NUM_INTERIOR || '|' || "
                    "D.NUM_EXTERIOR || '|' || D.CODIGO_POSTAL || '|' || D.RFC_CURP || '|' || D.VIA_EMBARQUE_ID || '|' "
                    "|| D.ES_DIR_PPAL || D.USAR_PARA_ENVIOS || D.USAR_PARA_FACTURAR || '|' || "
                    "C.NOMBRE || '|' || E.NOMBRE || '|' || E.NOMBRE_ABREV || '|' || P.NOMBRE || '|' || P.NOMBRE_ABREV "
                    "|| '|' || (C.ESTADO_ID - E.ESTADO_ID) || (E.PAIS_ID - P.PAIS_ID) "
                    "FROM DIRS_CLIENTES D JOIN CIUDADES C ON C.CIUDAD_ID = D.CIUDAD_ID "
                    "JOIN ESTADOS E ON E.ESTADO_ID = D.ESTADO_ID JOIN PAISES P ON P.PAIS_ID = D.PAIS_ID "
                    "WHERE D.CLIENTE_ID = " +
                    id),
              "Dirección principal|Av. Gregorio Méndez|2|1508|86100|XAXX010101000|2|SSS|Teapa|"
              "Distrito Nacional de Santo Domingo|Distrito |República Dominicana|República|00");
    // The key followed by its role: "WEB-0001" and 2.
    EXPECT_EQ(value("SELECT CLAVE_CLIENTE || ROL_CLAVE_CLI_ID FROM CLAVES_CLIENTES WHERE CLIENTE_ID = " + id),
              "WEB-00012");
    // The list stores its entry's id; a field whose name no attribute has is skipped.
    EXPECT_EQ(value("SELECT GIRO || '|' || NUM_EMPLEADOS || '|' || CLIENTE_DESDE || '|' || ENVIAR_FACTURAS "
                    "FROM LIBRES_CLIENTES WHERE CLIENTE_ID = " +
                    id),
              "2|25.500000|2021-03-15 00:00:00.0000|S");
}

// Every check of a client, one client each in one request: each is refused with the message of
// the last check it fails, and none is written.
TEST_F(ClientsTest, EachCheckRefusesItsClient) {
    // One character over the limit of 50 that several fields share.
    const std::string n51(51, 'x');
    // Each case alters a valid client. The messages are compared character by character, so the
    // question marks in some of them belong to the expected text. An empty name with an email of
    // 300 characters gets the email's message, because that check comes later.
    struct Case {
        Values changes;
        const char* message;
    } cases[] = {
        {{{"Nombre", "  "}}, "El nombre del cliente es incorrecto."},
        {{{"RFC", ""}}, "El RFC es incorrecto."},
        {{{"Clave", ""}}, "La clave del cliente es incorrecta."},
        {{{"Estatus", ""}}, "Estatus incorrecto, valores permitido A, C, V, B."},
        {{{"Nombre", std::string(201, 'n')}}, "El nombre excede el tamaño máximo (200 caracteres)."},
        {{{"RFC", std::string(19, 'R')}}, "El R.F.C. excede el tamaño máximo (18 caracteres)."},
        {{{"Clave", std::string(21, 'K')}}, "La clave excede el tamaño máximo (20 caracteres)."},
        {{{"Estatus", "a"}}, "Estatus incorrecto, valores permitido A, C, V, B."},
        {{{"Estatus", "AB"}}, "Estatus incorrecto, valores permitido A, C, V, B."},
        {{{"TipoCliente", n51}}, "El tipo de cliente excede el tama?o m?ximo (50 caracteres)."},
        {{{"Zona", n51}}, "La zona excede el tamaño máximo (50 caracteres)."},
        {{{"Calle", std::string(101, 'c')}}, "La calle excede el tama?o m?ximo (100 caracteres)."},
        {{{"Colonia", std::string(101, 'c')}}, "La colonia excede el tama?o m?ximo (100 caracteres)."},
        {{{"Ciudad", n51}}, "La ciudad excede el tama?o m?ximo (50 caracteres)."},
        {{{"Estado", n51}}, "El estado excede el tama?o m?ximo (50 caracteres)."},
        {{{"Pais", n51}}, "El pa?s excede el tama?o m?ximo (50 caracteres)."},
        {{{"Telefono1", std::string(36, '9')}}, "El tel?fono1 excede el tama?o m?ximo (35 caracteres)."},
        {{{"Telefono2", std::string(36, '9')}}, "El tel?fono2 excede el tama?o m?ximo (35 caracteres)."},
        {{{"Fax", std::string(36, '9')}}, "El fax excede el tama?o m?ximo (35 caracteres)."},
        {{{"Email", std::string(201, 'e')}}, "El correo electr?nico excede el tama?o m?ximo (200 caracteres)."},
        {{{"Moneda", std::string(31, 'm')}}, "La moneda excede el tama?o m?ximo (30 caracteres)."},
        {{{"CondicionPago", n51}}, "La condici?n de pago excede el tama?o m?ximo (50 caracteres)."},
        {{{"Vendedor", n51}}, "El vendedor excede el tama?o m?ximo (50 caracteres)."},
        {{{"Cobrador", std::string(101, 'c')}}, "El cobrador excede el tama?o m?ximo (100 caracteres)."},
        {{{"CodigoPostal", std::string(11, '8')}}, "El c?digo postal excede el tama?o m?ximo (10 caracteres)."},
        {{{"ViaEmbarque", n51}}, "La v?a de embarque excede el tama?o m?ximo (50 caracteres)."},
        // Lengths count characters, and the last failing check is the one reported.
        {{{"Nombre", ""}, {"Email", std::string(300, 'e')}},
         "El correo electr?nico excede el tama?o m?ximo (200 caracteres)."},
        {{{"Clave", ""}, {"Estatus", "X"}, {"Zona", std::string(50, 'n') + "ñ"}},
         "La zona excede el tamaño máximo (50 caracteres)."},
    };
    std::string request;
    // One request for all cases: item i of the reply answers case i. They share the key RECH-1
    // without getting in each other's way, since none of them is written.
    for (const Case& c : cases) request += clienteXml(cliente("Cliente rechazado", "RECH-1", c.changes));
    // Within the limits, in characters: 50 accented letters are no more than 50.
    request += clienteXml(cliente("Cliente con límites", "LIM-1", {{"Zona", std::string(49, 'n') + "ñ"}}));
    auto got = items(nuevoCliente(request));
    // One item per case plus the accepted client; the loop below indexes by this count.
    ASSERT_EQ(got.size(), std::size(cases) + 1);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // A refused client is answered with id 0 and an empty key, even where the request carried
        // a valid one.
        EXPECT_EQ(got[i], ordered_json({{"ClienteID", 0}, {"Clave", ""}, {"Error", cases[i].message}}))
            << cases[i].changes.front().first;
    }
    // The accepted zone has 49 plain letters and an ñ: 50 characters but 51 bytes in UTF-8. A
    // check that counted bytes would refuse it.
    EXPECT_EQ(got.back()["Error"], "");
    EXPECT_EQ(got.back()["Clave"], "LIM-1");
    EXPECT_EQ(count("FROM CLIENTES WHERE NOMBRE = 'Cliente rechazado'"), 0);
    EXPECT_EQ(count("FROM CLIENTES WHERE NOMBRE = 'Cliente con límites'"), 1);
}

TEST_F(ClientsTest, TaxIdIsRequiredUnlessTheConfigurationSaysNo) {
    // Only 'N' lifts the requirement; NULL and an unknown letter count as 'S'. The rule is SQL
    // text with its own quotes, so that NULL can be written without them.
    struct Case {
        const char* rule;
        bool refused;
    } cases[] = {{"'N'", false}, {"'S'", true}, {"NULL", true}, {"'X'", true}};
    int n = 0;
    for (const Case& c : cases) {
        // Changed between requests with the service running, so the setting has to be read again
        // for each one.
        execute(key(), std::string("UPDATE ZQVXQWEB_CONFIG SET RFC_CLIENTES_OBLIGATORIO = ") + c.rule);
        // A new key and name per round, RFC-1 to RFC-4; otherwise a later round could meet the
        // client accepted in the first and update it.
        const std::string clave = "RFC-" + std::to_string(++n);
        auto got = items(nuevoCliente(clienteXml(cliente("Cliente sin RFC " + clave, clave, {{"RFC", ""}}))));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0]["Error"], c.refused ? "El RFC es incorrecto." : "") << c.rule;
    }
    // Other tests expect an empty RFC to be refused, so the rule is put back.
    execute(key(), "UPDATE ZQVXQWEB_CONFIG SET RFC_CLIENTES_OBLIGATORIO = 'S'");
}

// A refused client costs nothing to the next one; the writer's messages, carriage returns and
// quotes included, reach the item escaped.
TEST_F(ClientsTest, RefusedClientsAreAnsweredInTheirItems) {
    // Four refusals of different origin with an accepted client after them: an empty key stopped
    // by the checks, an unknown currency, a key already taken by client 1 in other capitals, an
    // unknown seller, and a valid key made of a quote and a backslash.
    auto reply = nuevoCliente(clienteXml(cliente("Sin clave", "", {})) +
                              clienteXml(cliente("Moneda \"rara\"", "MON-1", {{"Moneda", "Peso \"oro\""}})) +
                              clienteXml(cliente("Clave ocupada", "c0001")) +
                              clienteXml(cliente("Vendedor fantasma", "VEN-1", {{"Vendedor", "Nadie"}})) +
                              clienteXml(cliente("Con comillas", "Q\"1\\")));
    auto got = items(reply);
    ASSERT_EQ(got.size(), 5u) << text(reply);
    EXPECT_EQ(got[0]["Error"], "La clave del cliente es incorrecta.");
    // The carriage return belongs to the message. In the reply it travels as an escape, so items
    // does not split there, and parsing turns it back into the character.
    EXPECT_EQ(got[1]["Error"], "Error al generar el cliente: \rLa moneda no fue encontrada en Microsip.");
    // A key taken by another client in other capitals is refused after the client was written,
    // which the rollback undoes.
    EXPECT_EQ(got[2]["Error"],
              "Error al generar el cliente: \rError al agregar la clave del cliente: \r"
              "La clave asignada ya se encuentra en uso");
    EXPECT_EQ(got[3]["Error"], "Error al generar el cliente: \rEl vendedor no fue encontrado en Microsip.");
    EXPECT_EQ(got[4]["Clave"], "Q\"1\\");
    // The id answered must be that of the row that holds the key, not just any number above 0.
    EXPECT_EQ(got[4]["ClienteID"].get<int>(), std::stoi(clienteDeClave("Q\"1\\")));
    // Includes "Clave ocupada", whose row did exist until its key was refused.
    for (const char* nombre : {"Sin clave", "Moneda \"rara\"", "Clave ocupada", "Vendedor fantasma"})
        EXPECT_EQ(count(std::string("FROM CLIENTES WHERE NOMBRE = '") + nombre + "'"), 0) << nombre;
}

TEST_F(ClientsTest, ExistingClientsAreUpdated) {
    // By key: the client keeps its currency, type and keys; its main address gets the street
    // text of three lines, empty parts included.
    auto byKey = items(nuevoCliente(clienteXml(cliente("Abarrotes Doña Lupita y Familia", "C0004",
                                                       {{"Estatus", "V"},
                                                        {"TipoCliente", "Distribuidor"},
                                                        {"Moneda", "Euro"},
                                                        {"Vendedor", ""},
                                                        {"Cobrador", ""},
                                                        {"Zona", "Ninguna"},
                                                        {"Calle", ""},
                                                        {"NumInt", ""},
                                                        {"NumExt", ""},
                                                        {"Colonia", ""},
                                                        {"Poblacion", ""},
                                                        {"Referencia", ""},
                                                        {"LimiteCredito", "1,500.00"},
                                                        {"CodigoPostal", ""}}))));
    ASSERT_EQ(byKey.size(), 1u);
    // Answered like a new client: id and key with an empty error, so the reply alone does not tell
    // an update from an insert.
    EXPECT_EQ(byKey[0], ordered_json({{"ClienteID", 4}, {"Clave", "C0004"}, {"Error", ""}}));
    // COALESCE keeps a NULL from wiping out the joined text. An empty seller or collector and a
    // zone that is in no catalogue become NULL; the currency stays 1 although Euro was sent, and
    // the type stays 1. The limit "1,500.00", with its thousands comma, is expected to be stored
    // as 0.00.
    EXPECT_EQ(value("SELECT NOMBRE || '|' || ESTATUS || '|' || MONEDA_ID || '|' || TIPO_CLIENTE_ID || '|' || "
                    "COALESCE(VENDEDOR_ID, 'null') || COALESCE(COBRADOR_ID, 'null') || COALESCE(ZONA_CLIENTE_ID, "
                    "'null') || '|' || LIMITE_CREDITO || '|' || COND_PAGO_ID FROM CLIENTES WHERE CLIENTE_ID = 4"),
              "Abarrotes Doña Lupita y Familia|V|1|1|nullnullnull|0.00|3");
    // With all parts empty the separators remain: two blanks on the first line, a comma and a
    // blank on the second, nothing on the third. The empty postal code becomes NULL.
    EXPECT_EQ(value("SELECT CALLE || '|' || COALESCE(CODIGO_POSTAL, 'null') FROM DIRS_CLIENTES "
                    "WHERE CLIENTE_ID = 4 AND ES_DIR_PPAL = 'S'"),
              "  \r\n, \r\n\r\n|null");
    // The main address was rewritten in place; a second row would mean that the update had
    // inserted.
    EXPECT_EQ(count("FROM DIRS_CLIENTES WHERE CLIENTE_ID = 4"), 1);
    EXPECT_EQ(value("SELECT LIST(CLAVE_CLIENTE) FROM CLAVES_CLIENTES WHERE CLIENTE_ID = 4"), "C0004");

    // By name, when two clients share it: the lowest id, whose key of role 2 is replaced, and
    // whose other keys stay.
    execute(key(),
            "INSERT INTO CLIENTES (CLIENTE_ID, NOMBRE, ESTATUS, MONEDA_ID, COND_PAGO_ID) "
            "VALUES (90, 'Papelería La Pluma de Oro, S.A. de C.V.', 'A', 1, 1)");
    // No client has the key PLUMA-2, so the search goes on to the name, which matches in capitals,
    // accents included. Clients 2 and 90 both bear it.
    auto byName = items(nuevoCliente(clienteXml(cliente("PAPELERÍA LA PLUMA DE ORO, S.A. DE C.V.", "PLUMA-2"))));
    ASSERT_EQ(byName.size(), 1u);
    EXPECT_EQ(byName[0], ordered_json({{"ClienteID", 2}, {"Clave", "PLUMA-2"}, {"Error", ""}}));
    // Each key is followed by its role, so "PLUMA-22" is PLUMA-2 with role 2, in the place of
    // C0002. The inner ORDER BY gives LIST a stable order.
    EXPECT_EQ(value("SELECT LIST(CLAVE_CLIENTE || ROL_CLAVE_CLI_ID, ',') FROM "
                    "(SELECT * FROM CLAVES_CLIENTES WHERE CLIENTE_ID = 2 ORDER BY ROL_CLAVE_CLI_ID)"),
              "PLUMA-ORO1,PLUMA-22");
    EXPECT_EQ(count("FROM CLAVES_CLIENTES WHERE CLIENTE_ID = 90"), 0);
    // The name is overwritten as sent, capitals and all, even though it was what found the client.
    EXPECT_EQ(value("SELECT NOMBRE FROM CLIENTES WHERE CLIENTE_ID = 2"), "PAPELERÍA LA PLUMA DE ORO, S.A. DE C.V.");
}

// A custom field names its column through the ERP's attribute catalogue; a name that is no
// column of LIBRES_CLIENTES never reaches a statement: the request fails as for a database
// without the column, and nothing of it stays.
TEST_F(ClientsTest, CustomFieldColumnsMustExist) {
    execute(key(),
            "INSERT INTO ATRIBUTOS (ATRIBUTO_ID, CLAVE_OBJETO, NOMBRE, NOMBRE_COLUMNA, TIPO) "
            "VALUES (90, 'CLIENTES', 'Columna perdida', 'NO_EXISTE', 'C')");
    // A column name that carries a second statement: were it pasted into the SQL, it could do more
    // than fail. The client count taken below would show it.
    execute(key(),
            "INSERT INTO ATRIBUTOS (ATRIBUTO_ID, CLAVE_OBJETO, NOMBRE, NOMBRE_COLUMNA, TIPO) "
            "VALUES (91, 'CLIENTES', 'Columna tramposa', 'NOMBRE; DELETE FROM CLIENTES', 'C')");
    // cliente_id is a real column of the table, yet it is refused too: a custom field must not
    // decide which client the row belongs to.
    execute(key(),
            "INSERT INTO ATRIBUTOS (ATRIBUTO_ID, CLAVE_OBJETO, NOMBRE, NOMBRE_COLUMNA, TIPO) "
            "VALUES (92, 'CLIENTES', 'Llave', 'cliente_id', 'C')");
    // The counterpart of the three above: a valid column in lower case, which has to work.
    execute(key(),
            "INSERT INTO ATRIBUTOS (ATRIBUTO_ID, CLAVE_OBJETO, NOMBRE, NOMBRE_COLUMNA, TIPO) "
            "VALUES (93, 'CLIENTES', 'Giro en minúsculas', 'giro', 'C')");
    const std::string clientes = value("SELECT COUNT(*) FROM CLIENTES");
    // Each client's id with its GIRO; LIST skips NULLs, so the dash keeps the clients without one
    // in the comparison.
    const std::string libres = value("SELECT LIST(CLIENTE_ID || COALESCE(GIRO, '-')) FROM LIBRES_CLIENTES");
    const char* const kMetadata =
        "Actualice los metadatos de la aplicación abriendo la última versión del "
        "configurador de Dorvane 2024. ::exception";
    int n = 0;
    // Each client is valid apart from its custom field, so the failure comes from the column
    // alone.
    for (const char* nombre : {"Columna perdida", "Columna tramposa", "Llave"}) {
        const std::string clave = "COL-" + std::to_string(++n);
        auto reply = nuevoCliente(clienteXml(cliente("Cliente " + clave, clave), {{"Texto", nombre, "1"}}));
        // The body is the error object and not a list of items, so it is read with json instead of
        // items.
        EXPECT_EQ(json(reply), ordered_json({{"resultado", {{"mensaje", kMetadata}, {"status", 500}}}})) << nombre;
        // The client's own row and key were undone together with the failed field.
        EXPECT_EQ(clienteDeClave(clave), "<no row>");
    }
    EXPECT_EQ(value("SELECT COUNT(*) FROM CLIENTES"), clientes);
    EXPECT_EQ(value("SELECT LIST(CLIENTE_ID || COALESCE(GIRO, '-')) FROM LIBRES_CLIENTES"), libres);
    // One log per failed request. The count is absolute, so a NUEVO_CLIENTE failure logged earlier
    // in the same service folder would be counted too.
    EXPECT_EQ(errorLogs("Err-GET_NUEVO_CLIENTE").size(), 3u);

    // A column named in other capitals is the table's own.
    auto got =
        items(nuevoCliente(clienteXml(cliente("Cliente COL-4", "COL-4"), {{"Texto", "Giro en minúsculas", "Otro"}})));
    ASSERT_EQ(got.size(), 1u);
    // A field of type Texto keeps its text, even in the column where a Lista stores the id of its
    // entry.
    EXPECT_EQ(value("SELECT GIRO FROM LIBRES_CLIENTES WHERE CLIENTE_ID = " + clienteDeClave("COL-4")), "Otro");
}

// What fails outside a client's own checks ends the request with the error reply; clients
// committed before stay.
TEST_F(ClientsTest, FailuresBeyondAClientEndTheRequest) {
    // The first client is complete and committed before the second one's date, the 31st of
    // February, fails to convert.
    auto fecha = nuevoCliente(clienteXml(cliente("Antes de la fecha", "FEC-1")) +
                              clienteXml(cliente("Fecha mala", "FEC-2"), {{"Fecha", "Cliente desde", "31/02/2021"}}));
    // The reply holds the error alone: the item of FEC-1 is lost although the client stays. A
    // caller that repeats the request will therefore find FEC-1 by its key and update it.
    EXPECT_EQ(
        json(fecha),
        ordered_json({{"resultado",
                       {{"mensaje", "'31/02/2021' is not a valid date and time   ::exception"}, {"status", 500}}}}));
    EXPECT_NE(clienteDeClave("FEC-1"), "<no row>");
    EXPECT_EQ(clienteDeClave("FEC-2"), "<no row>");

    // Something besides Cliente elements counts as one more position, which has no client.
    auto extra = nuevoCliente(clienteXml(cliente("Antes del extra", "EXT-1")) + "<Otro/>");
    // Positions count from 0: the client is 0 and the extra element is 1, the index named in the
    // message.
    EXPECT_EQ(
        json(extra),
        ordered_json({{"resultado", {{"mensaje", "List index out of bounds (1)   ::exception"}, {"status", 500}}}}));
    EXPECT_NE(clienteDeClave("EXT-1"), "<no row>");

    // No client at all: the reply is the platform's envelope of the outputs.
    auto none = nuevoCliente("");
    // Both outputs are empty strings, and there is no carriage return to split on, so items would
    // report a failure here.
    EXPECT_EQ(json(none), ordered_json({{"result", {"", ""}}}));
}

TEST_F(ClientsTest, ShipToAddressIsCreatedThenUpdatedByName) {
    // The parameters are the values that the calls below vary; the rest stay the same, so a
    // difference between two calls can be traced to them. The address belongs to client 3, and the
    // last argument is the flag for invoices.
    auto direccion = [&](const std::string& consignatario, const std::string& colonia, const std::string& poblacion,
                         const std::string& telefono, const std::string& envios) {
        return call("POST", "DIRECCION",
                    {key(),
                     "3",
                     consignatario,
                     "DSP080512AB3",
                     "Joaquín Ávalos",
                     "bodega@penaloza.com.mx",
                     telefono,
                     "Calle 5 de Mayo 12\r\nCentro\r\nFlores, Petén",
                     "B",
                     "12",
                     "Calle 5 de Mayo",
                     poblacion,
                     "Frente al lago",
                     colonia,
                     "Flores",
                     "17001",
                     "Petén",
                     "Guatemala",
                     envios,
                     "N"});
    };
    // The phone is trimmed and then cut to 35 characters: "502 7926 " takes 9, which leaves room
    // for 26 of the 30 sevens.
    auto created = direccion("Bodega Petén", "Centro", "Flores", "  502 7926 " + std::string(30, '7') + "  ", "S");
    const std::string id = value("SELECT DIR_CLI_ID FROM DIRS_CLIENTES WHERE NOMBRE_CONSIG = 'Bodega Petén'");
    ASSERT_NE(id, "<no row>");
    // Here the id is a JSON string, unlike the number that NUEVO_CLIENTE answers, and no carriage
    // return follows.
    EXPECT_EQ(text(created), "{ \"id\": \"" + id + "\" }");
    EXPECT_EQ(json(created), ordered_json({{"id", id}}));
    // "NSN" reads: not the main address, used for shipments, not for invoices. The city is stored
    // in capitals and the state and country as sent, with capitals in their abbreviations. The
    // final "00" again shows that city, state and country belong together.
    EXPECT_EQ(value("SELECT D.CLIENTE_ID || '|' || D.ES_DIR_PPAL || D.USAR_PARA_ENVIOS || D.USAR_PARA_FACTURAR || '|' "
                    "|| D.TELEFONO1 || '|' || COALESCE(D.TELEFONO2, 'null') || COALESCE(D.VIA_EMBARQUE_ID, 'null') "
                    "|| '|' || C.NOMBRE || '|' || E.NOMBRE || '|' || E.NOMBRE_ABREV || '|' || P.NOMBRE || '|' || "
                    "P.NOMBRE_ABREV || '|' || (C.ESTADO_ID - E.ESTADO_ID) || (E.PAIS_ID - P.PAIS_ID) "
                    "FROM DIRS_CLIENTES D JOIN CIUDADES C ON C.CIUDAD_ID = D.CIUDAD_ID "
                    "JOIN ESTADOS E ON E.ESTADO_ID = D.ESTADO_ID JOIN PAISES P ON P.PAIS_ID = D.PAIS_ID "
                    "WHERE D.DIR_CLI_ID = " +
                    id),
              "3|NSN|502 7926 " + std::string(26, '7') + "|nullnull|FLORES|Petén|PETÉN|Guatemala|GUATEMALA|00");

    // The codes and keys the call does not carry stay; a changed town loses its code.
    execute(key(),
            "UPDATE DIRS_CLIENTES SET TAX_ID = 'GT-998877', GLN = '7401234567890', "
            "COLONIA_CLAVE_FISCAL = '0001', POBLACION_CLAVE_FISCAL = '01' WHERE DIR_CLI_ID = " +
                id);
    // The name in capitals finds the same address. The town changes from Flores to San Benito and
    // the colony stays, so only the town's code may go.
    auto updated = direccion("BODEGA PETÉN", "Centro", "San Benito", "   ", "N");
    EXPECT_EQ(text(updated), "{ \"id\": \"" + id + "\" }");
    // A phone of blanks becomes NULL instead of keeping the old number. The stored name stays as
    // first written, which differs from the client update, where the name sent replaces it.
    EXPECT_EQ(value("SELECT TAX_ID || '|' || GLN || '|' || COALESCE(COLONIA_CLAVE_FISCAL, 'null') || '|' || "
                    "COALESCE(POBLACION_CLAVE_FISCAL, 'null') || '|' || POBLACION || '|' || "
                    "COALESCE(TELEFONO1, 'null') || '|' || USAR_PARA_ENVIOS || '|' || NOMBRE_CONSIG "
                    "FROM DIRS_CLIENTES WHERE DIR_CLI_ID = " +
                    id),
              "GT-998877|7401234567890|0001|null|San Benito|null|N|Bodega Petén");
    // Now the colony changes and its code goes, while TAX_ID, which belongs to neither place,
    // stays.
    auto colonia = direccion("Bodega Petén", "Santa Elena", "San Benito", "", "N");
    EXPECT_EQ(value("SELECT COALESCE(COLONIA_CLAVE_FISCAL, 'null') || '|' || TAX_ID FROM DIRS_CLIENTES "
                    "WHERE DIR_CLI_ID = " +
                    id),
              "null|GT-998877");
    // The three calls share one row; an update that inserted would raise this count.
    EXPECT_EQ(count("FROM DIRS_CLIENTES WHERE CLIENTE_ID = 3"), 3);
    // The places were found again, not created twice.
    EXPECT_EQ(count("FROM PAISES WHERE NOMBRE = 'Guatemala'"), 1);
    EXPECT_EQ(count("FROM ESTADOS WHERE NOMBRE = 'Petén'"), 1);
    // Sent as "Flores" and stored as "FLORES", so the search for an existing city has to allow for
    // the capitals.
    EXPECT_EQ(count("FROM CIUDADES WHERE NOMBRE = 'FLORES'"), 1);
}

// A failure undoes the whole call: no place and no address of it remains.
TEST_F(ClientsTest, ShipToAddressFailureLeavesNothing) {
    // The shipping flag is "SI", where the calls above send "S" or "N". Country, state and
    // consignee are names not used elsewhere in the tests, so a row with one of them could only
    // come from this call.
    auto reply =
        call("POST", "DIRECCION",
             {key(),   "5",        "Sucursal Saltillo", "",   "", "", "", "Calle", "", "", "", "", "", "", "Saltillo",
              "25000", "Coahuila", "Tierra Nueva",      "SI", "N"});
    auto body = json(reply);
    // A successful call answers an id and no resultado; stopping here prints the reply.
    ASSERT_TRUE(body.contains("resultado")) << text(reply);
    EXPECT_EQ(body["resultado"]["status"], 500);
    // Places and address must share one transaction: a country committed on its own would remain.
    EXPECT_EQ(count("FROM PAISES WHERE NOMBRE = 'Tierra Nueva'"), 0);
    EXPECT_EQ(count("FROM ESTADOS WHERE NOMBRE = 'Coahuila'"), 0);
    EXPECT_EQ(count("FROM DIRS_CLIENTES WHERE NOMBRE_CONSIG = 'Sucursal Saltillo'"), 0);
    // The failure is filed under the label of another operation, not under the method's name.
    EXPECT_EQ(errorLogs("Err-GENERA_DOCUMENTOS_VENTAS").size(), 1u);
    // The log of consignees names the company and the address even though the call failed.
    auto log = service().readFile("Log_GENERA_CONSIGNATARIO.txt");
    EXPECT_NE(log.find("DB: " + key() + "  Consignatario a generar: Sucursal Saltillo"), std::string::npos) << log;
}

// Simultaneous requests, half of them through a second service process on the same company:
// a key or a place that none of them finds is written once, whatever the interleaving. Each
// burst is repeated, since one clean run of a race proves little.
class ClientsConcurrencyTest : public ClientsTest {
protected:
    // Eight requests for each process.
    static constexpr int kRequests = 16;
    static constexpr int kRuns = 5;

    // The base goes first because the second service is pointed at its database folder. Both
    // configuration files are written before start, so that the process finds its own port and the
    // common data when it comes up. The burst must not begin until the port is listening.
    static void SetUpTestSuite() {
        ClientsTest::SetUpTestSuite();
        secondPort_ = testsupport::freePort();
        second_ = std::make_unique<testsupport::ServiceProcess>();
        second_->writeFile("puerto.txt", std::to_string(secondPort_) + "\r\n");
        second_->writeFile("Conexion.ini", "[CONEXION]\r\nDATOS=" + database().folder() + "/\r\nUSUARIO=SYSDBA\r\n");
        second_->start();
        ASSERT_TRUE(second_->waitListening(secondPort_, std::chrono::seconds(20)));
    }
    // The second process stops first, while the database it uses is still there.
    static void TearDownTestSuite() {
        second_.reset();
        ClientsTest::TearDownTestSuite();
    }

    // One NUEVO_CLIENTE request per client, all sent at once, odd ones to the second process;
    // each reply's single item, parsed.
    static std::vector<ordered_json> burst(const std::vector<std::string>& clientes) {
        // Sized in advance so that each thread writes to its own element and needs no lock. An
        // element still null afterwards marks a request that brought no item.
        std::vector<ordered_json> replies(clientes.size());
        const int firstPort = std::stoi(service().readFile("puerto.txt"));
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < clientes.size(); ++i) {
            // i is captured by value because the loop goes on changing it; the rest is captured by
            // reference and outlives the threads, which are joined before the return.
            threads.emplace_back([&, i] {
                testsupport::HttpRequest r;
                r.method = "POST";
                // The arguments travel in the path, so the key and the XML are encoded to keep
                // their slashes and signs from being read as part of the URL.
                r.url = "http://127.0.0.1:" + std::to_string(i % 2 ? secondPort_ : firstPort) +
                        "/zenqo/vxq/Metodo/NUEVO_CLIENTE/" + testsupport::urlEncode(key()) + "/" +
                        testsupport::urlEncode("<Clientes>" + clientes[i] + "</Clientes>");
                // A writer may wait its turn for the whole of the service's own bound (six lock
                // waits of 10 s each): the client waits longer than that before it gives up.
                r.timeoutSeconds = 180;
                // A starting line: each thread has its request built, reports in and spins until
                // all have done so. Without it the first requests could finish before the last
                // threads exist, and nothing would overlap.
                ++ready;
                while (ready < static_cast<int>(clientes.size())) std::this_thread::yield();
                // An exception that leaves a thread's function ends the whole program, so it is
                // turned into a test failure here.
                try {
                    const auto reply = testsupport::httpRequest(r);
                    EXPECT_EQ(reply.status, 200);
                    const auto got = items(reply);
                    EXPECT_EQ(got.size(), 1u) << text(reply);
                    if (!got.empty()) replies[i] = got[0];
                } catch (const std::exception& e) {
                    ADD_FAILURE() << "request " << i << ": " << e.what();
                }
            });
        }
        for (auto& t : threads) t.join();
        return replies;
    }

    // Static because the suite's set-up and tear-down are static and the process serves all runs;
    // the pointer lets the tear-down choose when it stops.
    static std::unique_ptr<testsupport::ServiceProcess> second_;
    static int secondPort_;
};

std::unique_ptr<testsupport::ServiceProcess> ClientsConcurrencyTest::second_;
int ClientsConcurrencyTest::secondPort_ = 0;

// Sixteen clients of different names with one key, written in upper or lower case: one client
// has the key; every other request found it (and updated that client) or was refused.
TEST_F(ClientsConcurrencyTest, OneKeyGivesOneClient) {
    for (int run = 0; run < kRuns; ++run) {
        const std::string clave = "CONC-" + std::to_string(run);
        std::vector<std::string> clientes;
        for (int i = 0; i < kRequests; ++i) {
            // Requests 3, 7, 11 and 15 write the key in lower case. Those are odd numbers, so they
            // go to the second process and compete there with the upper-case form as well.
            const std::string written = i % 4 == 3 ? "conc-" + std::to_string(run) : clave;
            clientes.push_back(
                clienteXml(cliente("Cliente concurrente " + std::to_string(run) + "-" + std::to_string(i), written)));
        }
        const auto replies = burst(clientes);
        // UPPER brings both spellings together: "CONC-0" and "conc-0" stored side by side would
        // count as 2. ASSERT, because the id read next needs exactly one owner.
        ASSERT_EQ(count("FROM CLAVES_CLIENTES WHERE UPPER(CLAVE_CLIENTE) = '" + clave + "'"), 1) << "run " << run;
        const int id =
            std::stoi(value("SELECT CLIENTE_ID FROM CLAVES_CLIENTES WHERE UPPER(CLAVE_CLIENTE) = '" + clave + "'"));
        // Every request has its own name, so a second client left without the key would show up
        // here, though not in the count of keys.
        EXPECT_EQ(count("FROM CLIENTES WHERE NOMBRE STARTING WITH 'Cliente concurrente " + std::to_string(run) + "-'"),
                  1)
            << "run " << run;
        for (const auto& r : replies) {
            if (r.is_null()) continue;  // already reported
            // A refusal is a valid outcome of the race as long as it gives a reason; a success has
            // to name the one client that holds the key.
            if (r["ClienteID"].get<int>() == 0) {
                EXPECT_NE(r["Error"].get<std::string>(), "") << r.dump();
            } else {
                EXPECT_EQ(r["ClienteID"].get<int>(), id) << r.dump();
                EXPECT_EQ(r["Error"], "") << r.dump();
            }
        }
    }
}

// Sixteen new clients naming one new country, state and city: each place is written once and
// every client's main address points at it.
TEST_F(ClientsConcurrencyTest, OneNewPlaceGivesOneRowEach) {
    for (int run = 0; run < kRuns; ++run) {
        const std::string n = std::to_string(run);
        std::vector<std::string> clientes;
        // Names and keys differ in each request, so the only thing the sixteen compete for is the
        // three places.
        for (int i = 0; i < kRequests; ++i)
            clientes.push_back(clienteXml(cliente(
                "Cliente de lugar nuevo " + n + "-" + std::to_string(i), "LUGAR-" + n + "-" + std::to_string(i),
                {{"Pais", "País nuevo " + n}, {"Estado", "Estado nuevo " + n}, {"Ciudad", "Ciudad nueva " + n}})));
        const auto replies = burst(clientes);
        EXPECT_EQ(count("FROM PAISES WHERE NOMBRE = 'País nuevo " + n + "'"), 1) << "run " << run;
        EXPECT_EQ(count("FROM ESTADOS WHERE NOMBRE = 'Estado nuevo " + n + "'"), 1) << "run " << run;
        // ASSERT, since the id read next is what each address is compared with.
        ASSERT_EQ(count("FROM CIUDADES WHERE NOMBRE = 'Ciudad nueva " + n + "'"), 1) << "run " << run;
        const std::string ciudad = value("SELECT CIUDAD_ID FROM CIUDADES WHERE NOMBRE = 'Ciudad nueva " + n + "'");
        for (int i = 0; i < kRequests; ++i) {
            if (replies[i].is_null()) continue;
            // Unlike in the race for one key, no refusal is accepted: losing the race for a place
            // must end in using the row that the winner wrote.
            EXPECT_GT(replies[i]["ClienteID"].get<int>(), 0) << replies[i].dump();
            // The client is reached through its key, and its main address must point at the single
            // city row.
            EXPECT_EQ(
                value("SELECT D.CIUDAD_ID FROM DIRS_CLIENTES D JOIN CLAVES_CLIENTES K ON K.CLIENTE_ID = D.CLIENTE_ID "
                      "WHERE D.ES_DIR_PPAL = 'S' AND K.CLAVE_CLIENTE = 'LUGAR-" +
                      n + "-" + std::to_string(i) + "'"),
                ciudad);
        }
    }
}

}  // namespace
