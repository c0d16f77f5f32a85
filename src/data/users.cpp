/*
 * Runs the login, the client and user lists and the writes to the portal's users as SQL on the
 * module's one shared IBQuery. Since that query holds a single statement at a time, a result is
 * read and closed before the next text replaces it. The open helpers leave the query on its first
 * row for their caller to read and close. Login tries the administrator, then the e-mail alone,
 * then e-mail with password; the client lists first learn whether the portal flag exists and shape
 * their SQL by it.
 */
#include "data/users.h"

#include <functional>
#include <stdexcept>

#include "platform/db/schema.h"

namespace data {
namespace {

// The shipping way as the replies write it: "0" when the address has none.
std::string viaEmbarque(const db::Statement& q) {
    // Needs an open row whose statement selected VIA_EMBARQUE_ID.
    std::string via = q.field("VIA_EMBARQUE_ID").asString();
    return via.empty() ? std::string("0") : via;
}

// Whether LIBRES_CLIENTES has the column CLIWEB, as the statements name it (unquoted, so in
// capitals).
bool hasPortalFlag(TfrmDataModule& dm) {
    // The comparison is exact, and the columns are read again on each call, so a column added
    // later is noticed without a restart.
    for (const std::string& column : db::tableColumns(dm.trTrans(), "LIBRES_CLIENTES"))
        if (column == "CLIWEB") return true;
    return false;
}

// The client statements flag the clients enabled for the portal with LIBRES_CLIENTES.CLIWEB,
// a free field that not every database defines: only where the column is missing do they run
// without it. A statement that fails on a column that is there fails the call, since dropping
// the flag would show clients the administrator never enabled. `write` writes the statement's
// text and parameters, with or without the flag.
void openPortalClients(TfrmDataModule& dm, const std::function<void(db::Statement&, bool withFlag)>& write) {
    // The callback runs before this function returns, so it may capture the caller's locals by
    // reference. The query is left open on dm.IBQuery(), where the caller reads the rows and
    // closes it.
    const bool withFlag = hasPortalFlag(dm);
    auto& q = dm.IBQuery();
    q.clear();
    write(q, withFlag);
    q.open();
}

// The client user whose e-mail is `usuario` without regard to case, and whose password is
// `clave` when given; the statement of the login's steps.
void openClientUser(db::Statement& q, const std::string& usuario, const std::string* clave) {
    // The inner join drops a user whose client has no address, while the left join keeps one whose
    // client row is missing. A client with several addresses gives several rows, of which
    // verifyUser reads the first.
    q.clear();
    q.add("SELECT  A.USUARIO_ID, A.CLIENTE_ID, A.ESTATUS, A.PERFIL, A.EMAIL USUARIO, ");
    // The shipping way is selected only together with the password, because the step without it
    // reads nothing but CLIENTE_ID.
    q.add(clave ? "A.CLAVE, B.EMAIL, B.RFC_CURP, C.NOMBRE, B.VIA_EMBARQUE_ID "
                : "A.CLAVE, B.EMAIL, B.RFC_CURP, C.NOMBRE ");
    q.add("FROM ZQVXQWEB_USUARIOS A ");
    q.add("INNER JOIN DIRS_CLIENTES B ON (A.CLIENTE_ID = B.CLIENTE_ID) ");
    q.add("LEFT JOIN CLIENTES C ON (A.CLIENTE_ID = C.CLIENTE_ID) ");
    q.add("WHERE  UPPER(A.EMAIL) = UPPER(:EMAIL) ");
    // The pointer decides, not the text: a given password is compared even when empty. The
    // condition and its parameter below must appear under the same test.
    if (clave) q.add("AND A.CLAVE = :CLAVE ");
    q.setText("EMAIL", usuario);
    if (clave) q.setText("CLAVE", *clave);
    q.open();
}

// The administrator with this e-mail and password: his id and profile, 0 when there is none.
UserLogin administrator(db::Statement& q, const std::string& usuario, const std::string& password) {
    q.clear();
    q.add("SELECT  A.USUARIO_ID, A.PERFIL ");
    q.add("FROM ZQVXQWEB_USUARIOS A ");
    q.add("WHERE A.EMAIL = :EMAIL ");
    q.add("AND A.CLAVE = :CLAVE ");
    q.add("AND A.PERFIL = 'A'; ");
    q.setText("EMAIL", usuario);
    q.setText("CLAVE", password);
    q.open();
    // The outcome says Administrator even when no row was found, so the caller must test usuarioId
    // before using the result.
    UserLogin login{.outcome = UserLogin::Outcome::Administrator};
    login.usuarioId = q.eof() ? 0 : q.field("USUARIO_ID").asInt();
    login.perfil = q.eof() ? std::string() : q.field("PERFIL").asString();
    q.close();
    return login;
}

}  // namespace

UserLogin verifyUser(TfrmDataModule& dm, const std::string& usuario, const std::string& password) {
    auto& q = dm.IBQuery();
    UserLogin admin = administrator(q, usuario, password);
    if (admin.usuarioId != 0) return admin;

    // An administrator whose password did not match also arrives here and is answered by the
    // client search, which puts no condition on PERFIL.
    openClientUser(q, usuario, nullptr);
    bool exists = !q.eof() && q.field("CLIENTE_ID").asInt() != 0;
    q.close();
    if (!exists) return {.outcome = UserLogin::Outcome::UnknownUser};

    // The e-mail is known by now, so finding no row here can be put down to the password. For
    // example, a stored e-mail with another password passes the first search, fails this one and
    // gives WrongPassword.
    openClientUser(q, usuario, &password);
    if (q.eof() || q.field("CLIENTE_ID").asInt() == 0) {
        q.close();
        return {.outcome = UserLogin::Outcome::WrongPassword};
    }
    // The row's values must be copied before the query is closed.
    UserLogin login{.outcome = UserLogin::Outcome::ClientUser};
    login.usuarioId = q.field("USUARIO_ID").asInt();
    login.clienteId = q.field("CLIENTE_ID").asInt();
    login.perfil = q.field("PERFIL").asString();
    login.nombre = q.field("NOMBRE").asString();
    login.viaEmbarque = viaEmbarque(q);
    login.email = q.field("EMAIL").asString();
    login.usuario = q.field("USUARIO").asString();
    q.close();
    return login;
}

PortalClient portalClient(TfrmDataModule& dm, int clienteId) {
    openPortalClients(dm, [&](db::Statement& s, bool withFlag) {
        // FIRST 1 keeps one row when the client has several addresses or keys.
        s.add("SELECT FIRST 1 A.CLIENTE_ID, A.NOMBRE, B.EMAIL, D.CLAVE_CLIENTE, B.VIA_EMBARQUE_ID ");
        s.add("FROM CLIENTES A ");
        s.add("LEFT JOIN DIRS_CLIENTES B ON (A.CLIENTE_ID = B.CLIENTE_ID) ");
        if (withFlag) s.add("LEFT JOIN LIBRES_CLIENTES C ON (A.CLIENTE_ID = C.CLIENTE_ID) ");
        s.add("LEFT JOIN CLAVES_CLIENTES D ON (A.CLIENTE_ID = D.CLIENTE_ID) ");
        // Testing C.CLIWEB in the WHERE also discards clients without a LIBRES_CLIENTES row,
        // although the join is a left one.
        if (withFlag) {
            s.add("WHERE C.CLIWEB = 'S' ");
            s.add("AND A.ESTATUS = 'A' ");
        } else {
            s.add("WHERE A.ESTATUS = 'A' ");
        }
        // Continues the WHERE that both branches have opened; a branch without one would break the
        // statement.
        s.add("AND A.CLIENTE_ID = :CLIENTE_ID ");
        s.setInt("CLIENTE_ID", clienteId);
    });
    auto& q = dm.IBQuery();
    PortalClient client;
    // With no row the defaults stand. The clienteId field is not filled in either case, since the
    // caller supplied the id.
    if (!q.eof()) {
        client.nombre = q.field("NOMBRE").asString();
        client.email = q.field("EMAIL").asString();
        client.clave = q.field("CLAVE_CLIENTE").asString();
        client.viaEmbarque = viaEmbarque(q);
    }
    q.close();
    return client;
}

std::vector<PortalClient> portalClients(TfrmDataModule& dm) {
    openPortalClients(dm, [](db::Statement& s, bool withFlag) {
        s.add("SELECT A.CLIENTE_ID, A.NOMBRE, B.EMAIL, B.VIA_EMBARQUE_ID ");
        s.add("FROM CLIENTES A ");
        s.add("LEFT JOIN DIRS_CLIENTES B ON (A.CLIENTE_ID = B.CLIENTE_ID) ");
        if (withFlag) {
            s.add("LEFT JOIN LIBRES_CLIENTES C ON (A.CLIENTE_ID = C.CLIENTE_ID) ");
            s.add("WHERE C.CLIWEB = 'S' ");
            s.add("AND A.ESTATUS = 'A' ");
        } else {
            s.add("WHERE A.ESTATUS = 'A' ");
        }
        // This condition on the joined address leaves out a client that has no address of that
        // name, despite the left join.
        s.add("AND NOMBRE_CONSIG = 'Dirección principal' ");
        s.add("ORDER BY A.NOMBRE ");
    });
    auto& q = dm.IBQuery();
    std::vector<PortalClient> clients;
    for (; !q.eof(); q.next()) {
        PortalClient& client = clients.emplace_back();
        client.nombre = q.field("NOMBRE").asString();
        client.email = q.field("EMAIL").asString();
        client.clienteId = q.field("CLIENTE_ID").asString();
        client.viaEmbarque = viaEmbarque(q);
    }
    q.close();
    return clients;
}

std::vector<RegisteredUser> registeredUsers(TfrmDataModule& dm) {
    auto& q = dm.IBQuery();
    q.clear();
    q.add(
        "SELECT A.USUARIO_ID, A.CLAVE, A.ESTATUS, A.PERFIL, B.NOMBRE, A.EMAIL, C.RFC_CURP, A.ALMACEN_ID_USER, "
        "C.VIA_EMBARQUE_ID ");
    q.add("FROM ZQVXQWEB_USUARIOS A ");
    q.add("INNER JOIN CLIENTES B ON (A.CLIENTE_ID = B.CLIENTE_ID) ");
    q.add("INNER JOIN DIRS_CLIENTES C ON (A.CLIENTE_ID = C.CLIENTE_ID) ");
    q.add("WHERE ES_DIR_PPAL = 'S' ");
    std::vector<RegisteredUser> users;
    for (q.open(); !q.eof(); q.next()) {
        // The shipping way is copied directly, without viaEmbarque(), so an address that has none
        // does not get "0" here.
        users.push_back({.nombre = q.field("NOMBRE").asString(),
                         .email = q.field("EMAIL").asString(),
                         .viaEmbarque = q.field("VIA_EMBARQUE_ID").asString()});
    }
    q.close();
    return users;
}

namespace {

// Whether a user other than `usuarioId` has the e-mail `email`, compared without regard to case.
bool emailTaken(db::Statement& q, const std::string& email, int usuarioId) {
    // Leaving out the user's own row lets him keep his e-mail or change its case. If user 7 has
    // ana@x, saving ANA@x for 7 is allowed, but for user 8 it is taken.
    q.clear();
    q.add("SELECT USUARIO_ID ");
    q.add("FROM ZQVXQWEB_USUARIOS ");
    q.add("WHERE UPPER(EMAIL) = UPPER(:EMAIL) ");
    q.add("AND USUARIO_ID <> :USUARIO_ID ");
    q.setText("EMAIL", email);
    q.setInt("USUARIO_ID", usuarioId);
    q.open();
    bool taken = !q.eof();
    q.close();
    return taken;
}

// Deletes the user when he is there; whether he was.
bool deleteUser(db::Statement& q, int usuarioId) {
    // The search comes first because its result is the answer; it is closed before the same query
    // takes the DELETE.
    q.clear();
    q.add("SELECT USUARIO_ID ");
    q.add("FROM ZQVXQWEB_USUARIOS ");
    q.add("WHERE USUARIO_ID = :USUARIO_ID ");
    q.setInt("USUARIO_ID", usuarioId);
    q.open();
    bool found = !q.eof();
    q.close();
    if (found) {
        q.clear();
        q.add("DELETE FROM ZQVXQWEB_USUARIOS WHERE USUARIO_ID = :USUARIO_ID ");
        q.setInt("USUARIO_ID", usuarioId);
        q.execute();
    }
    return found;
}

}  // namespace

bool updateUser(TfrmDataModule& dm, int usuarioId, const PortalUser& user) {
    auto& q = dm.IBQuery();
    bool done = false;
    // PERFIL and CLIENTE_ID are not among the columns set, so a change cannot turn a user into an
    // administrator or move him to another client.
    if (!user.usuario.empty() && !emailTaken(q, user.usuario, usuarioId)) {
        q.clear();
        q.add("UPDATE ZQVXQWEB_USUARIOS ");
        q.add("SET ESTATUS = :ESTATUS, ");
        if (!user.clave.empty()) q.add("CLAVE = :CLAVE, ");
        q.add("EMAIL = :EMAIL, ");
        q.add("ALMACEN_ID_USER = :ALMACEN_ID_USER ");
        q.add("WHERE (USUARIO_ID = :USUARIO_ID); ");
        q.setText("ESTATUS", user.estatus);
        // Must follow the same test as the CLAVE line above, so that the parameter is set only
        // when the text names it.
        if (!user.clave.empty()) q.setText("CLAVE", user.clave);
        q.setText("EMAIL", user.usuario);
        q.setInt("ALMACEN_ID_USER", user.almacenId);
        q.setInt("USUARIO_ID", usuarioId);
        q.execute();
        // A user id that names no user changes nothing and is not answered as changed.
        done = q.rowsAffected() > 0;
    }
    // The deletion's result replaces the update's. With an empty e-mail and an existing user 7,
    // the update is skipped, yet "ELIMINAR" deletes him and the answer is true.
    if (user.estatus == "ELIMINAR") done = deleteUser(q, usuarioId);
    return done;
}

bool addUser(TfrmDataModule& dm, int clienteId, const PortalUser& user) {
    auto& q = dm.IBQuery();
    // The e-mail is checked before the password's presence, so a taken e-mail raises even when no
    // password was given, instead of returning false.
    if (!user.usuario.empty()) {
        q.clear();
        q.add("SELECT USUARIO_ID ");
        q.add("FROM ZQVXQWEB_USUARIOS ");
        q.add("WHERE UPPER(EMAIL) = UPPER(:EMAIL) ");
        q.setText("EMAIL", user.usuario);
        q.open();
        bool taken = !q.eof() && q.field("USUARIO_ID").asInt() > 0;
        // Closed before the throw, so the shared query is not left open when the error leaves.
        q.close();
        if (taken) throw std::runtime_error("El nombre " + user.usuario + " no se encuentra disponible.");
    }
    if (user.usuario.empty() || user.clave.empty()) return false;
    q.clear();
    q.add(
        "INSERT INTO ZQVXQWEB_USUARIOS (USUARIO_ID, CLIENTE_ID, ESTATUS, PERFIL, CLAVE, EMAIL, "
        "ALMACEN_ID_USER) ");
    // The profile is fixed to 'B', so a user added here never matches administrator(), which asks
    // for 'A'.
    q.add("VALUES (-1, :CLIENTE_ID, :ESTATUS, 'B', :CLAVE, :EMAIL, :ALMACEN_ID_USER); ");
    q.setInt("CLIENTE_ID", clienteId);
    q.setText("ESTATUS", user.estatus);
    q.setText("CLAVE", user.clave);
    q.setText("EMAIL", user.usuario);
    q.setInt("ALMACEN_ID_USER", user.almacenId);
    q.execute();
    return true;
}

}  // namespace data
