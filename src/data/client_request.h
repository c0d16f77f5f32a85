// The clients of a portal request written into the ERP (updateNUEVO_CLIENTE): each client is
// checked, created or brought up to date by TfrmDataModule::NuevoCliente, given its row of free
// fields (LIBRES_CLIENTES) and its custom fields, in a transaction of its own: a refused client
// costs the others nothing.
//
// A custom field's column comes from the ERP's attribute catalogue (ATRIBUTOS.NOMBRE_COLUMNA);
// it is written only when LIBRES_CLIENTES has such a column, named as the table names it. Any
// other name fails like a database that lacks the column ("Column unknown: ...").
#pragma once

#include <string>
#include <vector>

#include "data/client_writer.h"
#include "data/data_module.h"

namespace data {

// A custom field as the request names it, trimmed: its type ("Lista", "Fecha", "Numerico",
// "Logico" or "Texto"; another type writes nothing) and its attribute's name.
struct CustomField {
    std::string tipo = {}, nombre = {};
};

// The request as saveClients reads it: each value when its turn comes, so a value that cannot
// be read (its failure raises) ends the request where it stands, with the clients before it
// written. Positions count from 0.
class ClientRequest {
public:
    virtual ~ClientRequest() = default;
    virtual int count() const = 0;
    // The message of the client's checks, "" when it passes; `rfcObligatorio` demands a tax id.
    virtual std::string check(int client, bool rfcObligatorio) const = 0;
    virtual ClienteNuevo client(int client) const = 0;
    virtual int customFieldCount(int client) const = 0;
    virtual CustomField customField(int client, int field) const = 0;
    // A list field's entry, shown as the list shows it; read only for a list the ERP has.
    virtual std::string selected(int client, int field) const = 0;
    // Any other field's value, trimmed; read only for an attribute that names its column.
    virtual std::string value(int client, int field) const = 0;
};

// A client written, with its key, or refused: 0, no key and the message of the refusal.
struct SavedClient {
    int clienteId = 0;
    std::string clave = {}, error = {};
};

// The clients of the request in their order. Each runs in a fresh transaction of the module,
// committed when the client is written and rolled back when it is refused; what fails besides
// a client's checks and NuevoCliente's refusal raises, the clients before it staying written.
std::vector<SavedClient> saveClients(TfrmDataModule& dm, const ClientRequest& request);

}  // namespace data
