// The portal's users (ZQVXQWEB_USUARIOS) and the ERP's clients enabled for the portal: the
// login's lookups, the lists of users and clients, and the creation, change and deletion of a
// user. Each operation runs in the module's transaction (the caller commits) on IBQuery, and
// raises database failures.
//
// Passwords are stored and compared as they stand, since other tools of the ERP write that
// column; no operation returns one.
#pragma once

#include <string>
#include <vector>

#include "data/data_module.h"

namespace data {

// What the login found for an e-mail and password.
struct UserLogin {
    enum class Outcome {
        Administrator,  // a user of profile "A" with exactly this e-mail and password
        ClientUser,     // a client user with this e-mail, without regard to case, and this password
        UnknownUser,    // no client user has this e-mail
        WrongPassword,  // a client user has the e-mail, with another password
    };
    Outcome outcome = Outcome::UnknownUser;
    // An administrator: his USUARIO_ID and PERFIL only.
    int usuarioId = 0;
    std::string perfil = {};
    // A client user besides: his client, his e-mail as stored (usuario), the client's name,
    // the e-mail and shipping way of the client's address ("0" when it has none).
    int clienteId = 0;
    std::string usuario = {}, nombre = {}, email = {}, viaEmbarque = {};
};

// An administrator is matched by e-mail exactly; anyone else is a client user, matched by
// e-mail without regard to case.
UserLogin verifyUser(TfrmDataModule& dm, const std::string& usuario, const std::string& password);

// A client enabled for the portal (LIBRES_CLIENTES.CLIWEB "S", status "A"). Where the database
// lacks that free field, every active client counts as enabled.
struct PortalClient {
    std::string clienteId = {}, clave = {}, nombre = {}, email = {};
    std::string viaEmbarque = "0";  // "0" when the address has none
};

// The enabled client `clienteId`, with its key; every text empty (and the shipping way "0")
// when it is not one.
PortalClient portalClient(TfrmDataModule& dm, int clienteId);
// The enabled clients with their main address ("Dirección principal"), by name; no key.
std::vector<PortalClient> portalClients(TfrmDataModule& dm);

// A user with his client's name, and the e-mail and shipping way (as stored) of the client's
// main address.
struct RegisteredUser {
    std::string nombre = {}, email = {}, viaEmbarque = {};
};

// Every user whose client has a main address.
std::vector<RegisteredUser> registeredUsers(TfrmDataModule& dm);

// A user's e-mail (usuario), password, status and warehouse as the portal sends them.
struct PortalUser {
    std::string usuario = {}, clave = {}, estatus = {};
    int almacenId = 0;
};

// Changes user `usuarioId` (an empty password keeps the stored one) unless the e-mail is empty
// or another user has it, compared without regard to case; then, with the status "ELIMINAR",
// deletes him. True when the change ran or, with "ELIMINAR", when there was a user to delete.
bool updateUser(TfrmDataModule& dm, int usuarioId, const PortalUser& user);

// Adds a user of profile "B" for client `clienteId` when both e-mail and password are given;
// true when it did. An e-mail some user has already, without regard to case, raises
// "El nombre <e-mail> no se encuentra disponible.".
bool addUser(TfrmDataModule& dm, int clienteId, const PortalUser& user);

}  // namespace data
