/*
 * Writes the clients of a request one after another, each in its own transaction. saveClients
 * settles each transaction by the error text that saveClient hands back: empty commits, anything
 * else rolls back. Inside it the order matters: the checks run first, NuevoCliente then yields the
 * id, and the free-field row is ensured before the custom fields, because those are written by
 * UPDATE and would touch no row without it. The free-field steps share IBQuery2, so each result is
 * read and closed before the next text is set.
 */
#include "data/client_request.h"

#include <stdexcept>

#include "data/conversions.h"
#include "data/portal_config.h"
#include "platform/db/schema.h"
#include "platform/text/strings.h"

namespace data {
namespace {

// The client's row of free fields, created when it has none.
void filaLibre(TfrmDataModule& dm, int clienteId) {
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
        // This failure ends the whole saveClients call, so the prefix tells the reader at which
        // stage it happened.
        throw std::runtime_error(std::string("Campos particulares: ") + e.what());
    }
}

// "UPDATE LIBRES_CLIENTES SET <column> = :VALOR ..." for the column the attribute names, as
// LIBRES_CLIENTES names it. The key is no free field.
void actualizaLibre(TfrmDataModule& dm, db::Statement& q, const std::string& nombreColumna) {
    // A column name cannot be bound as a parameter and has to stand in the SQL text, so the name
    // used is the one the table's own schema returns, quoted. CLIENTE_ID is refused because
    // writing it would hand the row to another client.
    const std::string columna = db::findColumn(dm.trTrans(), "LIBRES_CLIENTES", nombreColumna);
    if (columna.empty() || columna == "CLIENTE_ID")
        throw std::runtime_error("Column unknown: LIBRES_CLIENTES." + nombreColumna);
    q.clear();
    q.add("UPDATE LIBRES_CLIENTES ");
    q.add("SET " + db::quoteIdentifier(columna) + " = :VALOR ");
    // The caller binds VALOR and CLIENTE_ID after this and executes.
    q.add("WHERE (CLIENTE_ID = :CLIENTE_ID); ");
}

// The value of a custom field: a list entry's id, a date and time, a number, or the text.
void guardaCampo(TfrmDataModule& dm, const ClientRequest& request, int client, int field, int clienteId) {
    const CustomField campo = request.customField(client, field);
    auto& q = dm.IBQuery2();
    q.clear();
    q.add(
        "SELECT A.ATRIBUTO_ID, A.NOMBRE, A.NOMBRE_COLUMNA, A.TIPO, A.VALOR_DEFAULT_NUMERICO, "
        "A.VALOR_DEFAULT_CARACTER ");
    q.add("FROM ATRIBUTOS A ");
    q.add("WHERE A.CLAVE_OBJETO = 'CLIENTES' ");
    q.add("AND UPPER(A.NOMBRE) = UPPER(:NOMBRE) ");
    q.setText("NOMBRE", campo.nombre);
    q.open();
    // Both values are copied out before the close, since q takes the next statement's text.
    const int atributoId = q.eof() ? 0 : q.field("ATRIBUTO_ID").asInt();
    const std::string columna = q.eof() ? std::string() : q.field("NOMBRE_COLUMNA").asString();
    q.close();

    if (campo.tipo == "Lista") {
        // An attribute or list entry the ERP does not know leaves the field unwritten, without an
        // error; the client is still saved.
        if (atributoId <= 0) return;
        q.clear();
        q.add(
            "SELECT LISTA_ATRIB_ID FROM LISTAS_ATRIBUTOS WHERE ATRIBUTO_ID = :ATRIBUTO_ID "
            "AND VALOR_DESPLEGADO = :VALOR_DESPLEGADO ");
        q.setInt("ATRIBUTO_ID", atributoId).setText("VALOR_DESPLEGADO", request.selected(client, field));
        q.open();
        const int entrada = q.eof() ? 0 : q.field("LISTA_ATRIB_ID").asInt();
        q.close();
        if (entrada <= 0) return;
        actualizaLibre(dm, q, columna);
        q.setInt("VALOR", entrada);
    } else {
        if (columna.empty()) return;
        actualizaLibre(dm, q, columna);
        const std::string valor = request.value(client, field);
        // Text that is no date or number raises here and ends the request, not just this field.
        if (campo.tipo == "Fecha") q.setDateTime("VALOR", StrToDateTime(valor));
        else if (campo.tipo == "Numerico") q.setDouble("VALOR", StrToFloat(valor));
        else if (campo.tipo == "Logico" || campo.tipo == "Texto") q.setText("VALOR", valor);
    }
    q.setInt("CLIENTE_ID", clienteId);
    q.execute();
}

// One client in the module's current transaction: written with its free fields, or refused.
SavedClient saveClient(TfrmDataModule& dm, const ClientRequest& request, int client, bool rfcObligatorio) {
    SavedClient saved{.error = request.check(client, rfcObligatorio)};
    if (!saved.error.empty()) return saved;
    const ClienteNuevo nuevo = request.client(client);
    saved.clave = nuevo.dClave;
    saved.clienteId = dm.NuevoCliente(nuevo, saved.error);
    if (saved.clienteId > 0) {
        filaLibre(dm, saved.clienteId);
        const int campos = request.customFieldCount(client);
        // Fields are written in request order, so when two name the same column the later one
        // stands.
        for (int j = 0; j < campos; ++j) guardaCampo(dm, request, client, j, saved.clienteId);
    }
    return saved;
}

}  // namespace

std::vector<SavedClient> saveClients(TfrmDataModule& dm, const ClientRequest& request) {
    const bool rfc = rfcClientesObligatorio(dm);
    std::vector<SavedClient> saved;
    const int count = request.count();
    for (int i = 0; i < count; ++i) {
        auto& tr = dm.trTrans();
        // Work left uncommitted in the module's transaction is dropped here, so a caller must
        // commit its own changes before calling saveClients.
        if (tr.active()) tr.rollback();
        tr.start();
        SavedClient client = saveClient(dm, request, i, rfc);
        if (!client.error.empty()) {
            // Only the message is kept: saveClient may have filled in the key already, and a
            // refused client reports none.
            saved.push_back({.error = client.error});
            tr.rollback();
        } else {
            saved.push_back(client);
            tr.commit();
        }
    }
    return saved;
}

}  // namespace data
