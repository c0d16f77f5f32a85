// The client feeds: the page's clients are read first, then what each writes besides its row
// (status, key, addresses, balances) for the whole page in a few statements.
#include "data/client_feeds.h"

#include <array>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

#include "data/feed_values.h"
#include "data/json_text.h"
#include "data/json_values.h"
#include "data/page_keys.h"
#include "platform/text/strings.h"

namespace {

// The columns after CLIENTE_ID, NOM_CLI, EMAIL, CALLE, CODIGO_POSTAL that the procedure of
// changed clients yields, as the window's select list and grouping write them.
constexpr std::array<const char*, 4> kChangedColumns{
    "CIUDAD, ESTADO, PAIS, TELEFONO1, VIA_EMBARQUE_ID, VIA_EMBARQUE, ",
    "COND_PAGO_ID, CONDICION_PAGO, TIPO_CLIENTE_ID, TIPO_CLI, ZONA_CLIENTE_ID, ",
    "ZONA_CLI, COBRADOR_ID, COBRADOR, VENDEDOR_ID, VEND_CLI, LIMITE_CREDITO, ",
    "MONEDA_ID, CLVE_MON, RFC_CURP ",
};

// The clients with their main address, from the start on (the initial load).
constexpr std::array<const char*, 14> kAllClientsSource{
    "FROM CLIENTES A ",
    "LEFT JOIN DIRS_CLIENTES C ON (A.CLIENTE_ID = C.CLIENTE_ID) ",
    "LEFT JOIN CIUDADES D ON (C.CIUDAD_ID = D.CIUDAD_ID) ",
    "LEFT JOIN ESTADOS E ON (D.ESTADO_ID = E.ESTADO_ID) ",
    "LEFT JOIN PAISES F ON (E.PAIS_ID = F.PAIS_ID) ",
    "LEFT JOIN VIAS_EMBARQUE G ON (C.VIA_EMBARQUE_ID = G.VIA_EMBARQUE_ID) ",
    "LEFT JOIN CONDICIONES_PAGO H ON (A.COND_PAGO_ID = H.COND_PAGO_ID) ",
    "LEFT JOIN TIPOS_CLIENTES I ON (A.TIPO_CLIENTE_ID = I.TIPO_CLIENTE_ID) ",
    "LEFT JOIN ZONAS_CLIENTES J ON (A.ZONA_CLIENTE_ID = J.ZONA_CLIENTE_ID) ",
    "LEFT JOIN COBRADORES K ON (A.COBRADOR_ID = K.COBRADOR_ID) ",
    "LEFT JOIN VENDEDORES L ON (A.VENDEDOR_ID = L.VENDEDOR_ID) ",
    "LEFT JOIN MONEDAS M ON (A.MONEDA_ID = M.MONEDA_ID) ",
    "WHERE C.ES_DIR_PPAL = 'S' ",
    "AND A.FECHA_HORA_ULT_MODIF >= :V_FECHA_INI ",
};

// The clients the procedure reports changed in the window, after `select` ("SELECT" or a page clause).
void addChangedClients(db::Statement& q, const std::string& select) {
    q.add(select + " CLIENTE_ID, NOM_CLI, EMAIL, CALLE, CODIGO_POSTAL, ");
    for (const char* line : kChangedColumns) q.add(line);
    q.add("FROM ZQVXQWEB_CLIENTES_MODIFICADOS(:V_F_INI, :V_F_FIN) ");
    q.add("GROUP BY CLIENTE_ID, NOM_CLI, EMAIL, CALLE, CODIGO_POSTAL, ");
    for (const char* line : kChangedColumns) q.add(line);
}

void addAllClientsSource(db::Statement& q) {
    for (const char* line : kAllClientsSource) q.add(line);
}

// The client texts of this feed lose the unit separator U+001F.
std::string clientText(std::string_view s) { return data::jsonText(data::withoutUnitSeparators(s)); }

// What a client of the page writes besides its row: read for the whole page at once.
struct ClientFacts {
    std::string estatus, clave, direcciones, saldos;
};

// The client's status and key: the key of its main role, else any of its keys; "" without one.
void readStatusAndKeys(db::Statement& q, const std::string& among, std::map<std::int64_t, ClientFacts>& facts) {
    q.clear();
    q.add("SELECT X.CLIENTE_ID, X.ESTATUS, ");
    q.add("(SELECT FIRST 1 A.CLAVE_CLIENTE FROM CLAVES_CLIENTES A ");
    q.add("INNER JOIN ROLES_CLAVES_CLIENTES B ON (A.ROL_CLAVE_CLI_ID = B.ROL_CLAVE_CLI_ID) ");
    q.add("WHERE B.ES_PPAL = 'S' AND A.CLIENTE_ID = X.CLIENTE_ID) AS CLAVE_PPAL, ");
    q.add("(SELECT FIRST 1 A.CLAVE_CLIENTE FROM CLAVES_CLIENTES A WHERE A.CLIENTE_ID = X.CLIENTE_ID) AS CLAVE_OTRA ");
    q.add("FROM CLIENTES X WHERE " + among + " ");
    for (q.open(); !q.eof(); q.next()) {
        ClientFacts& f = facts[q.field("CLIENTE_ID").asInt64()];
        f.estatus = clientText(q.field("ESTATUS").asString());
        std::string key = q.field("CLAVE_PPAL").asString();
        if (key.empty()) key = q.field("CLAVE_OTRA").asString();
        f.clave = text::trim(key).empty() ? clientText(key) : data::cleaned(key);
    }
    q.close();
}

// The members of an address object after its id, cleaned texts then flags, and their columns.
constexpr std::pair<const char*, const char*> kAddressTexts[] = {
    {"consignatario", "NOMBRE_CONSIG"},
    {"direccion", "CALLE"},
    {"num_interior", "NUM_INTERIOR"},
    {"num_exterior", "NUM_EXTERIOR"},
    {"nombre_calle", "NOMBRE_CALLE"},
    {"poblacion", "POBLACION"},
    {"referencia", "REFERENCIA"},
    {"codigo_postal", "CODIGO_POSTAL"},
    {"ciudad", "CIUDAD"},
    {"estado", "ESTADO"},
    {"pais", "PAIS"},
    {"rfc", "RFC_CURP"},
    {"contacto", "CONTACTO"},
    {"email", "EMAIL"},
    {"telefono", "TELEFONO1"},
    {"colonia", "COLONIA"},
};
constexpr std::pair<const char*, const char*> kAddressFlags[] = {
    {"usarParaEnvios", "USAR_PARA_ENVIOS"},
    {"usarParaFacturar", "USAR_PARA_FACTURAR"},
};

// Up to 50 addresses of each client, the main one included, in street order.
void readAddresses(db::Statement& q, const std::string& among, std::map<std::int64_t, ClientFacts>& facts) {
    q.clear();
    q.add("SELECT * FROM (SELECT C.CLIENTE_ID, C.DIR_CLI_ID, C.NOMBRE_CONSIG, C.CALLE, C.NOMBRE_CALLE, ");
    q.add("C.NUM_EXTERIOR, C.NUM_INTERIOR, C.COLONIA, C.POBLACION, C.REFERENCIA, C.CODIGO_POSTAL, C.TELEFONO1, ");
    q.add("C.EMAIL, C.RFC_CURP, C.CONTACTO, C.USAR_PARA_ENVIOS, C.USAR_PARA_FACTURAR, ");
    q.add("D.NOMBRE CIUDAD, E.NOMBRE ESTADO, F.NOMBRE PAIS, G.VIA_EMBARQUE_ID, ");
    q.add("ROW_NUMBER() OVER (PARTITION BY C.CLIENTE_ID ORDER BY C.CALLE, C.DIR_CLI_ID) AS POSICION ");
    q.add("FROM DIRS_CLIENTES C ");
    q.add("LEFT JOIN CIUDADES D ON (C.CIUDAD_ID = D.CIUDAD_ID) ");
    q.add("LEFT JOIN ESTADOS E ON (D.ESTADO_ID = E.ESTADO_ID) ");
    q.add("LEFT JOIN PAISES F ON (E.PAIS_ID = F.PAIS_ID) ");
    // The shipping way written is the one the join finds, not the address's own column.
    q.add("LEFT JOIN VIAS_EMBARQUE G ON (C.VIA_EMBARQUE_ID = G.VIA_EMBARQUE_ID) ");
    q.add("WHERE " + among + ") ");
    q.add("WHERE POSICION <= 50 ORDER BY CLIENTE_ID, POSICION ");
    std::map<std::int64_t, std::string> items;
    for (q.open(); !q.eof(); q.next()) {
        data::JsonObject address;
        address.bare("consignatario_id", data::bareNumber(q.field("DIR_CLI_ID")));
        for (const auto& [member, column] : kAddressTexts)
            address.text(member, data::cleaned(q.field(column).asString()));
        for (const auto& [member, column] : kAddressFlags)
            address.bare(member, q.field(column).asString() == "S" ? "true" : "false");
        address.bare("via_embarque_id", data::bareNumber(q.field("VIA_EMBARQUE_ID")));
        items[q.field("CLIENTE_ID").asInt64()] += address.str() + ",";
    }
    q.close();
    for (const auto& [id, addresses] : items) facts[id].direcciones = data::feed::closePage(addresses);
}

// The facts of every client of the page. A client the ERP does not hold has no status, key or
// address, and its balances are asked for alone.
std::map<std::int64_t, ClientFacts> pageFacts(data::TfrmDataModule& dm, const std::vector<std::int64_t>& ids) {
    std::map<std::int64_t, ClientFacts> facts;
    for (std::int64_t id : ids) facts[id].direcciones = "[]";
    for (const std::string& among : data::keyConditions("X.CLIENTE_ID", ids))
        readStatusAndKeys(dm.IBQuery1(), among, facts);
    for (const std::string& among : data::keyConditions("C.CLIENTE_ID", ids))
        readAddresses(dm.IBQuery1(), among, facts);
    std::map<std::int64_t, std::string> balances = dm.saldosClientes(ids);
    for (auto& [id, f] : facts) {
        if (auto found = balances.find(id); found != balances.end()) {
            f.saldos = std::move(found->second);
            continue;
        }
        f.saldos = data::feed::clientBalances(dm, static_cast<int>(id));
    }
    return facts;
}

// What a client of the page writes from its own row.
struct ClientRow {
    std::int64_t id = 0;
    std::string nombre, email, telefono, envioId, envio, condicionId, condicion, tipoId, tipo, zonaId, zona, cobradorId,
        cobrador, vendedorId, vendedor, monedaId, moneda, rfc;
};

ClientRow clientRow(const db::Statement& row) {
    const auto col = [&row](std::string_view column) { return data::cleaned(row.field(column).asString()); };
    const auto id = [&row](std::string_view column) { return data::bareInteger(row.field(column)); };
    return {.id = row.field("CLIENTE_ID").asInt(),
            .nombre = col("NOM_CLI"),
            .email = col("EMAIL"),
            .telefono = col("TELEFONO1"),
            .envioId = id("VIA_EMBARQUE_ID"),
            .envio = col("VIA_EMBARQUE"),
            .condicionId = id("COND_PAGO_ID"),
            .condicion = col("CONDICION_PAGO"),
            .tipoId = id("TIPO_CLIENTE_ID"),
            .tipo = col("TIPO_CLI"),
            .zonaId = id("ZONA_CLIENTE_ID"),
            .zona = col("ZONA_CLI"),
            .cobradorId = id("COBRADOR_ID"),
            .cobrador = col("COBRADOR"),
            .vendedorId = id("VENDEDOR_ID"),
            .vendedor = col("VEND_CLI"),
            .monedaId = id("MONEDA_ID"),
            .moneda = clientText(row.field("CLVE_MON").asString()),
            .rfc = col("RFC_CURP")};
}

// One client of the page, followed by ",".
std::string clientObject(const ClientRow& c, const ClientFacts& facts) {
    const auto pair = [](const char* idKey, const std::string& id, const char* nameKey, const std::string& name) {
        return data::JsonObject().bare(idKey, id).text(nameKey, name).str();
    };
    return data::JsonObject()
               .bare("id", std::to_string(c.id))
               .text("clave", facts.clave)
               .text("nombre", c.nombre)
               .text("email", c.email)
               .text("estatus", facts.estatus)
               .bare("direcciones", facts.direcciones)
               .text("telefono", c.telefono)
               .bare("envio", pair("envio_id", c.envioId, "envio_nombre", c.envio))
               .bare("condicion_pago", pair("condicion_id", c.condicionId, "nombre_condicion", c.condicion))
               .bare("tipo_cliente", pair("tipo_cliente_id", c.tipoId, "nombre_tipo", c.tipo))
               .bare("zona_cliente", pair("zona_cliente_id", c.zonaId, "nombre_zona", c.zona))
               .bare("cobrador", pair("cobrador_id", c.cobradorId, "nombre_cobrador", c.cobrador))
               .bare("vendedor", pair("vendedor_id", c.vendedorId, "nombre_vendedor", c.vendedor))
               .bare("limite_credito", facts.saldos)
               .bare("moneda", pair("moneda_id", c.monedaId, "moneda", c.moneda))
               .text("rfc", c.rfc)
               .str() +
           ",";
}

// The page's select list and source in the window, in the page's order.
void addClientsPage(db::Statement& q, const data::feed::Page& page, const data::feed::TimeWindow& window) {
    if (window.initialLoad) {
        q.add(page.clause() + " A.CLIENTE_ID, A.NOMBRE NOM_CLI, C.EMAIL, C.CALLE, C.CODIGO_POSTAL, ");
        q.add(
            "D.NOMBRE CIUDAD, E.NOMBRE ESTADO, F.NOMBRE PAIS, C.TELEFONO1, G.VIA_EMBARQUE_ID, G.NOMBRE "
            "VIA_EMBARQUE, ");
        q.add("H.COND_PAGO_ID, H.NOMBRE CONDICION_PAGO, I.TIPO_CLIENTE_ID, I.NOMBRE TIPO_CLI, J.ZONA_CLIENTE_ID, ");
        q.add(
            "J.NOMBRE ZONA_CLI, K.COBRADOR_ID, K.NOMBRE COBRADOR, L.VENDEDOR_ID, L.NOMBRE VEND_CLI, "
            "A.LIMITE_CREDITO, ");
        q.add("M.MONEDA_ID, M.CLAVE_FISCAL CLVE_MON, C.RFC_CURP ");
        addAllClientsSource(q);
        // A client with two main addresses gives two rows: the address closes the order.
        q.add(data::feed::orderBy("", "A.CLIENTE_ID, C.DIR_CLI_ID"));
    } else {
        addChangedClients(q, page.clause());
        q.add(data::feed::orderBy("NOM_CLI", "CLIENTE_ID"));
    }
}

// The page's rows of `q` (opened here and left closed) first, then what each client writes
// besides its row, for all at once; each client followed by ",".
std::string clientItems(data::TfrmDataModule& dm, db::Statement& q) {
    std::vector<ClientRow> rows;
    for (q.open(); !q.eof(); q.next()) rows.push_back(clientRow(q));
    q.close();
    std::vector<std::int64_t> ids;
    for (const ClientRow& row : rows) ids.push_back(row.id);
    const std::map<std::int64_t, ClientFacts> facts = pageFacts(dm, ids);
    std::string items;
    for (const ClientRow& row : rows) items += clientObject(row, facts.at(row.id));
    return items;
}

}  // namespace

namespace data::feed {

std::string clients(TfrmDataModule& dm, int bHoras, const Page& page) {
    const auto window = timeWindow(dm.IBQuery2(), bHoras, InitialLoad::BelowOne);
    auto& q = dm.IBQuery();
    q.clear();
    const auto bindWindow = [&] {
        if (window.initialLoad) {
            q.setDateTime("V_FECHA_INI", text::DateTime{{1000, 1, 1}, {}});
        } else {
            q.setDateTime("V_F_INI", window.start);
            q.setDateTime("V_F_FIN", text::now());
        }
    };
    if (page.countMode()) {
        q.add("SELECT COUNT(*) AS CONTEO ");
        if (window.initialLoad) {
            addAllClientsSource(q);
        } else {
            q.add("FROM ( ");
            addChangedClients(q, "SELECT");
            q.add(") AS CONTEO ");
        }
        bindWindow();
        return countReply(q, TotalKey::Bare);
    }
    if (page.empty()) return std::string("[]");
    addClientsPage(q, page, window);
    bindWindow();
    return closePage(clientItems(dm, q));
}

std::string clientBalances(TfrmDataModule& dm, int clienteId) {
    std::string error;
    std::string balances = dm.getSaldosCli(clienteId, error);
    if (!error.empty()) throw std::runtime_error(error);
    return balances;
}

}  // namespace data::feed
