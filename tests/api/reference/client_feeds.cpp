// The CLIENTES as they were read before the page's per-row values came in a few statements for the
// whole page: one or more statements per row. Kept to prove the replies unchanged.
#include "reference/reference_feeds.h"

#include <array>
#include <stdexcept>
#include <utility>

#include "api/frame.h"
#include "data/feed_values.h"
#include "data/json_text.h"
#include "data/json_values.h"
#include "data/paged_feed.h"
#include "platform/text/strings.h"

namespace reference {

using rest::ArgType;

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
    // Both the select list and the GROUP BY below are built from the same five leading names plus
    // kChangedColumns, since a column that is selected but not grouped is refused by the database.
    // The literal begins with a blank so that it can follow either a plain "SELECT" or a page
    // clause.
    q.add(select + " CLIENTE_ID, NOM_CLI, EMAIL, CALLE, CODIGO_POSTAL, ");
    for (const char* line : kChangedColumns) q.add(line);
    // The two window parameters are only named here. The caller must bind V_F_INI and V_F_FIN once
    // the whole text is in place.
    q.add("FROM ZQVXQWEB_CLIENTES_MODIFICADOS(:V_F_INI, :V_F_FIN) ");
    // There is no aggregate, so the grouping works like a DISTINCT: rows of the procedure that
    // agree in all listed columns become one client row.
    q.add("GROUP BY CLIENTE_ID, NOM_CLI, EMAIL, CALLE, CODIGO_POSTAL, ");
    for (const char* line : kChangedColumns) q.add(line);
}

// The count and the page of the initial load both take their rows from here, which keeps the total
// in step with what the pages list. The text starts at FROM, so the select list must already be in
// `q`, and V_FECHA_INI is left to be bound. The condition on C.ES_DIR_PPAL also drops clients
// without a main address, in spite of the LEFT JOIN.
void addAllClientsSource(db::Statement& q) {
    for (const char* line : kAllClientsSource) q.add(line);
}

// The client texts of this feed lose the unit separator U+001F.
std::string clientText(std::string_view s) { return data::jsonText(data::withoutUnitSeparators(s)); }

// The key of the client's main role, else any of its keys; "" without one.
std::string clientKey(db::Statement& q, std::int64_t clienteId) {
    // Each lookup clears the statement it is handed, because the text of the previous lookup is
    // still in it, and closes it after copying the value out.
    q.clear();
    q.add("SELECT CLAVE_CLIENTE  ").add("FROM CLAVES_CLIENTES A  ");
    q.add("INNER JOIN ROLES_CLAVES_CLIENTES B ON (A.ROL_CLAVE_CLI_ID = B.ROL_CLAVE_CLI_ID)  ");
    q.add("WHERE ES_PPAL = 'S'  ").add("AND A.CLIENTE_ID = :CLIENTE_ID  ");
    q.setInt("CLIENTE_ID", clienteId);
    q.open();
    std::string key = q.eof() ? std::string() : q.field("CLAVE_CLIENTE").asString();
    q.close();
    // No row and an empty key both lead here. The second query drops the role condition and has no
    // ORDER BY, so with several keys the database decides which one comes first.
    if (key.empty()) {
        q.clear();
        q.add("SELECT FIRST 1 CLAVE_CLIENTE  ")
            .add("FROM CLAVES_CLIENTES A  ")
            .add("WHERE A.CLIENTE_ID = :CLIENTE_ID  ");
        q.setInt("CLIENTE_ID", clienteId);
        q.open();
        key = q.eof() ? std::string() : q.field("CLAVE_CLIENTE").asString();
        q.close();
    }
    // The result is already prepared for JSON, as clientObject hands it on unchanged. A key made
    // only of blanks takes the clientText path, any other goes through data::cleaned.
    return text::trim(key).empty() ? clientText(key) : data::cleaned(key);
}

// Neither page query selects ESTATUS, so the status is asked for by client id. A client that is
// gone by then yields an empty status instead of an error.
std::string clientStatus(db::Statement& q, std::int64_t clienteId) {
    q.clear();
    q.add("SELECT ESTATUS FROM CLIENTES WHERE CLIENTE_ID = :CLIENTE_ID ");
    q.setInt("CLIENTE_ID", clienteId);
    q.open();
    std::string estatus = q.eof() ? std::string() : q.field("ESTATUS").asString();
    q.close();
    return clientText(estatus);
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
// The column names in both tables must match the names or aliases in the select list of
// clientAddresses, which reads them by name. The order of the entries is the order of the members
// in the reply.
constexpr std::pair<const char*, const char*> kAddressFlags[] = {
    {"usarParaEnvios", "USAR_PARA_ENVIOS"},
    {"usarParaFacturar", "USAR_PARA_FACTURAR"},
};

// Up to 50 addresses of the client, the main one included, in street order.
std::string clientAddresses(db::Statement& q, std::int64_t clienteId) {
    q.clear();
    // FIRST 50 cuts after the sort by CALLE, so a client with 60 addresses keeps the 50 whose
    // streets sort first. Addresses on the same street have no further order between them.
    q.add(
        "SELECT FIRST 50 C.DIR_CLI_ID, C.CLIENTE_ID, C.NOMBRE_CONSIG, C.CALLE, C.NOMBRE_CALLE, C.NUM_EXTERIOR, "
        "C.NUM_INTERIOR, C.COLONIA, C.COLONIA_CLAVE_FISCAL, ");
    q.add("C.POBLACION, C.POBLACION_CLAVE_FISCAL, C.REFERENCIA, C.CODIGO_POSTAL, C.TELEFONO1, C.TELEFONO2, C.FAX, ");
    q.add("C.EMAIL, C.RFC_CURP, C.CONTACTO, C.ES_DIR_PPAL, C.USAR_PARA_ENVIOS, C.USAR_PARA_FACTURAR, C.GLN, ");
    // CIUDAD, ESTADO and PAIS exist only through these aliases; kAddressTexts reads them under
    // these names.
    q.add("D.NOMBRE CIUDAD, E.NOMBRE ESTADO, F.NOMBRE PAIS,  ");
    q.add("G.VIA_EMBARQUE_ID, G.NOMBRE VIA_EMBARQUE, C.VIA_EMBARQUE_ID ");
    q.add("FROM DIRS_CLIENTES C ");
    q.add("LEFT JOIN CIUDADES D ON (C.CIUDAD_ID = D.CIUDAD_ID) ");
    q.add("LEFT JOIN ESTADOS E ON (D.ESTADO_ID = E.ESTADO_ID) ");
    q.add("LEFT JOIN PAISES F ON (E.PAIS_ID = F.PAIS_ID) ");
    q.add("LEFT JOIN VIAS_EMBARQUE G ON (C.VIA_EMBARQUE_ID = G.VIA_EMBARQUE_ID) ");
    q.add("WHERE C.CLIENTE_ID = :CLIENTE_ID ").add("ORDER BY C.CALLE ");
    q.setInt("CLIENTE_ID", clienteId);
    std::string items;
    for (q.open(); !q.eof(); q.next()) {
        data::JsonObject address;
        address.bare("consignatario_id", data::bareNumber(q.field("DIR_CLI_ID")));
        for (const auto& [member, column] : kAddressTexts)
            address.text(member, data::cleaned(q.field(column).asString()));
        // Only an exact "S" gives true. An empty value or any other letter is written as false.
        for (const auto& [member, column] : kAddressFlags)
            address.bare(member, q.field(column).asString() == "S" ? "true" : "false");
        // Two columns are named VIA_EMBARQUE_ID: the first, the shipping way found by the join, is the one written.
        address.bare("via_embarque_id", data::bareNumber(q.field("VIA_EMBARQUE_ID")));
        items += address.str() + ",";
    }
    q.close();
    return data::feed::closePage(items);
}

// The balance object of the client; a failing piece ends the call with its message.
std::string clientBalances(data::TfrmDataModule& dm, int clienteId) {
    // getSaldosCli reports a failure through its second argument. Turning it into an exception
    // abandons the page loop in CLIENTES, so one client without balances fails the whole reply
    // rather than leaving a gap in it.
    std::string error;
    std::string balances = dm.getSaldosCli(clienteId, error);
    if (!error.empty()) throw std::runtime_error(error);
    return balances;
}

// One client of the page, followed by ",".
std::string clientObject(data::TfrmDataModule& dm, const db::Statement& row) {
    const int clienteId = row.field("CLIENTE_ID").asInt();
    const auto col = [&row](std::string_view column) { return data::cleaned(row.field(column).asString()); };
    const auto id = [&row](std::string_view column) { return data::bareInteger(row.field(column)); };
    // `row` is still being read from IBQuery, so the lookups need another statement: clearing
    // IBQuery here would end the page loop's result.
    auto& q = dm.IBQuery1();
    // The first three lookups share `q` one after the other, and each is finished and copied into
    // a string before the next starts. The object is only built once all four values are there.
    const std::string estatus = clientStatus(q, clienteId);
    const std::string clave = clientKey(q, clienteId);
    const std::string direcciones = clientAddresses(q, clienteId);
    const std::string saldos = clientBalances(dm, clienteId);
    // The order of the calls is the order of the members in the reply, so moving one changes the
    // text that is compared. The member limite_credito holds the balance object from
    // clientBalances, not the LIMITE_CREDITO column of the row.
    return data::JsonObject()
               .bare("id", std::to_string(clienteId))
               .text("clave", clave)
               .text("nombre", col("NOM_CLI"))
               .text("email", col("EMAIL"))
               .text("estatus", estatus)
               .bare("direcciones", direcciones)
               .text("telefono", col("TELEFONO1"))
               .bare("envio", data::JsonObject()
                                  .bare("envio_id", id("VIA_EMBARQUE_ID"))
                                  .text("envio_nombre", col("VIA_EMBARQUE"))
                                  .str())
               .bare("condicion_pago", data::JsonObject()
                                           .bare("condicion_id", id("COND_PAGO_ID"))
                                           .text("nombre_condicion", col("CONDICION_PAGO"))
                                           .str())
               .bare("tipo_cliente", data::JsonObject()
                                         .bare("tipo_cliente_id", id("TIPO_CLIENTE_ID"))
                                         .text("nombre_tipo", col("TIPO_CLI"))
                                         .str())
               .bare("zona_cliente", data::JsonObject()
                                         .bare("zona_cliente_id", id("ZONA_CLIENTE_ID"))
                                         .text("nombre_zona", col("ZONA_CLI"))
                                         .str())
               .bare("cobrador", data::JsonObject()
                                     .bare("cobrador_id", id("COBRADOR_ID"))
                                     .text("nombre_cobrador", col("COBRADOR"))
                                     .str())
               .bare("vendedor", data::JsonObject()
                                     .bare("vendedor_id", id("VENDEDOR_ID"))
                                     .text("nombre_vendedor", col("VEND_CLI"))
                                     .str())
               .bare("limite_credito", saldos)
               .bare("moneda", data::JsonObject()
                                   .bare("moneda_id", id("MONEDA_ID"))
                                   .text("moneda", clientText(row.field("CLVE_MON").asString()))
                                   .str())
               .text("rfc", col("RFC_CURP"))
               .str() +
           ",";
}

}  // namespace

// Answers either a total or one page of clients. The window settles the source, the initial load
// reading the tables and later calls reading the procedure of changes, and the page arguments
// settle whether rows are counted or listed. Both sources yield the same column names, so
// clientObject serves them alike.
void CLIENTES(rest::Call& call) {
    const std::string key = call.text("StrConexion");
    const int bHoras = call.integer("bHoras");
    const data::feed::Page page{call.integer("Cantidad"), call.integer("Pagina"), call.text("STotal")};
    api::runFrame(call, {.label = "CLIENTES", .logInput = key, .jsonContentType = true}, [&](data::TfrmDataModule& dm) {
        // The window is worked out on IBQuery2, which leaves IBQuery free for the text built
        // below.
        const auto window = data::feed::timeWindow(dm.IBQuery2(), bHoras, data::feed::InitialLoad::BelowOne);
        auto& q = dm.IBQuery();
        q.clear();
        // The two sources name different parameters, so this choice must follow the same
        // window.initialLoad test as the source added to `q`. It is called after the text is
        // complete, in the count branch as well as in the page branch.
        const auto bindWindow = [&] {
            if (window.initialLoad) {
                // The year 1000 lies before any real change date, so the condition on
                // FECHA_HORA_ULT_MODIF admits all dated clients. A client whose date is null still
                // fails the comparison.
                q.setDateTime("V_FECHA_INI", text::DateTime{{1000, 1, 1}, {}});
            } else {
                q.setDateTime("V_F_INI", window.start);
                q.setDateTime("V_F_FIN", text::now());
            }
        };
        // Count mode is tested before the empty page, so a request for the total is answered
        // whatever page size comes with it.
        if (page.countMode()) {
            q.add("SELECT COUNT(*) AS CONTEO ");
            if (window.initialLoad) {
                addAllClientsSource(q);
            } else {
                // The grouped select has to be wrapped: a COUNT placed directly on it would give
                // one number per group instead of the number of groups.
                q.add("FROM ( ");
                addChangedClients(q, "SELECT");
                q.add(") AS CONTEO ");
            }
            bindWindow();
            return data::feed::countReply(q, data::feed::TotalKey::Bare);
        }
        if (page.empty()) return std::string("[]");
        if (window.initialLoad) {
            // The aliases NOM_CLI, VIA_EMBARQUE, TIPO_CLI, CLVE_MON and the rest repeat the names
            // the procedure yields. clientObject reads by these names, so a renamed alias breaks
            // the initial load alone.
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
            // Clients can share a name, so the id follows it to keep the order, and with it the
            // page borders, the same from call to call.
            q.add(data::feed::orderBy("NOM_CLI", "CLIENTE_ID"));
        }
        bindWindow();
        std::string items;
        // IBQuery stays open on the current client while clientObject runs its lookups, so nothing
        // called from there may touch it.
        for (q.open(); !q.eof(); q.next()) items += clientObject(dm, q);
        q.close();
        return data::feed::closePage(items);
    });
}

}  // namespace reference
