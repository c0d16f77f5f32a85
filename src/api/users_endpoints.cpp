// The portal's users (ZQVXQWEB_USUARIOS): login, creation, change and deletion, and the lists
// of users and of the ERP clients enabled for the portal.
//
// Passwords stay stored and compared as they are, since other tools of the ERP write that
// column, but no reply carries one: the login's "clave_usuarior" and the user list's "clave"
// go out empty.
#include <functional>

#include "api/frame.h"
#include "api/registry.h"
#include "data/json_text.h"
#include "data/json_values.h"

using rest::ArgType;

namespace api {

void registerUserEndpoints(MetodoBuilder& b) {
    b.method("updateVERIFICA_USUARIO",
             {rest::in(api::kStrConexion), rest::in("USUARIO"), rest::in("PASSWORD"), rest::out("EMAIL"),
              rest::out("CLAVE"), rest::out("PERFIL"), rest::out("CLIENTE_ID", ArgType::Integer),
              rest::out("USUARIO_ID", ArgType::Integer), rest::out("Error")},
             ArgType::Text, &Metodo::updateVERIFICA_USUARIO);
    b.method("UpdateNUEVO_USUARIO",
             {rest::in(api::kStrConexion), rest::in("CLAVE"), rest::in("ESATUS"), rest::in("USUARIO"),
              rest::in("CLIENTE_ID", ArgType::Integer), rest::in("ALMACEN_ID", ArgType::Integer),
              rest::out("Proceso", ArgType::Integer), rest::out("Error")},
             ArgType::Text, &Metodo::UpdateNUEVO_USUARIO);
    b.method("AcceptACTUALIZA_CLIENTE",
             {rest::in(api::kStrConexion), rest::in("CLAVE"), rest::in("ESATUS"), rest::in("USUARIO"),
              rest::in("USUARIO_ID", ArgType::Integer), rest::in("ALAMCEN_ID", ArgType::Integer),
              rest::out("CLIENTE_ID", ArgType::Integer), rest::out("Error")},
             ArgType::Text, &Metodo::AcceptACTUALIZA_CLIENTE);
    b.method("GET_USUARIOS_REGISTRADOS", {rest::in(api::kStrConexion), rest::out("Error")}, ArgType::Text,
             &Metodo::GET_USUARIOS_REGISTRADOS);
    b.method("GET_CLIENTES", {rest::in(api::kStrConexion), rest::out("Error")}, ArgType::Text, &Metodo::GET_CLIENTES);
    b.method("GET_CLIENTE",
             {rest::in(api::kStrConexion), rest::in("CLIENTE_ID", ArgType::Integer), rest::out("NOMBRE"),
              rest::out("EMAIL"), rest::out("CLAVE_CLIENTE"), rest::out("Error")},
             ArgType::Text, &Metodo::GET_CLIENTE);
}

}  // namespace api

namespace {

const char* const kUsuarioNoExiste = "El usuario no existe, verifique su información.";
const char* const kClaveIncorrecta = "La clave es incorrecta, verifique su información.";

// The shipping way as the replies write it: "0" when the address has none.
std::string viaEmbarque(const db::Statement& q) {
    std::string via = q.field("VIA_EMBARQUE_ID").asString();
    return via.empty() ? std::string("0") : via;
}

// The client statements flag the clients enabled for the portal with LIBRES_CLIENTES.CLIWEB,
// a free field that not every database defines: where the statement that reads it fails, it
// runs again without it. `write` writes the statement's text and parameters, with or without
// the flag.
void openPortalClients(db::Statement& q, const std::function<void(db::Statement&, bool withFlag)>& write) {
    try {
        q.clear();
        write(q, true);
        q.open();
    } catch (const db::Error&) {
        q.clear();
        write(q, false);
        q.open();
    }
}

// The client user whose e-mail is `usuario` without regard to case, and whose password is
// `clave` when given; the statement of the login's steps.
void openClientUser(db::Statement& q, const std::string& usuario, const std::string* clave) {
    q.clear();
    q.add("SELECT  A.USUARIO_ID, A.CLIENTE_ID, A.ESTATUS, A.PERFIL, A.EMAIL USUARIO, ");
    q.add(clave ? "A.CLAVE, B.EMAIL, B.RFC_CURP, C.NOMBRE, B.VIA_EMBARQUE_ID "
                : "A.CLAVE, B.EMAIL, B.RFC_CURP, C.NOMBRE ");
    q.add("FROM ZQVXQWEB_USUARIOS A ");
    q.add("INNER JOIN DIRS_CLIENTES B ON (A.CLIENTE_ID = B.CLIENTE_ID) ");
    q.add("LEFT JOIN CLIENTES C ON (A.CLIENTE_ID = C.CLIENTE_ID) ");
    q.add("WHERE  UPPER(A.EMAIL) = UPPER(:EMAIL) ");
    if (clave) q.add("AND A.CLAVE = :CLAVE ");
    q.setText("EMAIL", usuario);
    if (clave) q.setText("CLAVE", *clave);
    q.open();
}

}  // namespace

// An administrator is matched by e-mail exactly; anyone else is a client user, matched by
// e-mail without regard to case. A wrong password is no error: the reply is the envelope of
// the outputs with the message in Error.
void Metodo::updateVERIFICA_USUARIO(rest::Call& call) {
    std::string key = call.text(api::kStrConexion);
    std::string usuario = call.text("USUARIO");
    std::string password = call.text("PASSWORD");
    api::FrameOptions options{.label = "VERIFICA_USUARIO",
                              .logInput = "DB: " + key + "  Usuario a verificar: " + usuario,
                              .logAfterConnect = true};
    bool wrongPassword = false;
    api::runFrame(call, options, [&](data::TfrmDataModule& dm) {
        auto& q = dm.IBQuery();
        q.clear();
        q.add("SELECT  A.USUARIO_ID, A.PERFIL ");
        q.add("FROM ZQVXQWEB_USUARIOS A ");
        q.add("WHERE A.EMAIL = :EMAIL ");
        q.add("AND A.CLAVE = :CLAVE ");
        q.add("AND A.PERFIL = 'A'; ");
        q.setText("EMAIL", usuario);
        q.setText("CLAVE", password);
        q.open();
        int adminId = q.eof() ? 0 : q.field("USUARIO_ID").asInt();
        std::string perfil = q.eof() ? std::string() : q.field("PERFIL").asString();
        q.close();
        call.set("CLIENTE_ID", adminId);
        call.set("PERFIL", perfil);
        if (adminId != 0) {
            return data::JsonObject("{", ", ")
                .text("usuario", data::jsonText(usuario))
                .text("perfil", data::jsonText(perfil))
                .bare("usuario_id", "0")
                .bare("cliente_id", std::to_string(adminId))
                .text("clave_usuarior", "")
                .text("nombre_usuario", "")
                .str();
        }

        openClientUser(q, usuario, nullptr);
        bool exists = !q.eof() && q.field("CLIENTE_ID").asInt() != 0;
        q.close();
        if (!exists) {
            call.setResult("0");
            throw std::runtime_error(kUsuarioNoExiste);
        }

        openClientUser(q, usuario, &password);
        if (q.eof() || q.field("CLIENTE_ID").asInt() == 0) {
            q.close();
            call.set("PERFIL", "");
            wrongPassword = true;
            return std::string();
        }
        int usuarioId = q.field("USUARIO_ID").asInt();
        int clienteId = q.field("CLIENTE_ID").asInt();
        perfil = q.field("PERFIL").asString();
        std::string nombre = q.field("NOMBRE").asString();
        std::string via = viaEmbarque(q);
        call.set("EMAIL", q.field("EMAIL").asString());
        std::string reply = data::JsonObject("{", ", ")
                                .text("usuario", data::jsonText(q.field("USUARIO").asString()))
                                .text("perfil", data::jsonText(perfil))
                                .bare("usuario_id", std::to_string(usuarioId))
                                .bare("cliente_id", std::to_string(clienteId))
                                .text("clave_usuarior", "")
                                .text("nombre_usuario", data::jsonText(nombre))
                                .layout(", ", ":")
                                .text("via_embarque_id", data::jsonText(via))
                                .str();
        q.close();
        call.set("PERFIL", perfil);
        call.set("CLIENTE_ID", clienteId);
        call.set("USUARIO_ID", usuarioId);
        return reply;
    });
    if (wrongPassword) {
        call.setResult("0");
        api::setError(call, kClaveIncorrecta);
    }
}

void Metodo::GET_CLIENTE(rest::Call& call) {
    std::string key = call.text(api::kStrConexion);
    int clienteId = call.integer("CLIENTE_ID");
    api::FrameOptions options{.label = "GET_CLIENTE",
                              .logInput = "DB: " + key + "  ID de cliente: " + std::to_string(clienteId)};
    api::runFrame(call, options, [&](data::TfrmDataModule& dm) {
        auto& q = dm.IBQuery();
        openPortalClients(q, [&](db::Statement& s, bool withFlag) {
            s.add("SELECT FIRST 1 A.CLIENTE_ID, A.NOMBRE, B.EMAIL, D.CLAVE_CLIENTE, B.VIA_EMBARQUE_ID ");
            s.add("FROM CLIENTES A ");
            s.add("LEFT JOIN DIRS_CLIENTES B ON (A.CLIENTE_ID = B.CLIENTE_ID) ");
            if (withFlag) s.add("LEFT JOIN LIBRES_CLIENTES C ON (A.CLIENTE_ID = C.CLIENTE_ID) ");
            s.add("LEFT JOIN CLAVES_CLIENTES D ON (A.CLIENTE_ID = D.CLIENTE_ID) ");
            if (withFlag) {
                s.add("WHERE C.CLIWEB = 'S' ");
                s.add("AND A.ESTATUS = 'A' ");
            } else {
                s.add("WHERE A.ESTATUS = 'A' ");
            }
            s.add("AND A.CLIENTE_ID = :CLIENTE_ID ");
            s.setInt("CLIENTE_ID", clienteId);
        });
        std::string nombre, email, clave, via = "0";
        if (!q.eof()) {
            nombre = data::jsonText(q.field("NOMBRE").asString());
            email = data::jsonText(q.field("EMAIL").asString());
            clave = data::jsonText(q.field("CLAVE_CLIENTE").asString());
            via = data::jsonText(viaEmbarque(q));
        }
        q.close();
        call.set("NOMBRE", nombre);
        call.set("EMAIL", email);
        call.set("CLAVE_CLIENTE", clave);
        return data::JsonObject("{ ", ", ")
            .text("clave", clave)
            .text("nombre", nombre)
            .text("email", email)
            .text("via_embarque_id", via)
            .str(" }");
    });
}

void Metodo::GET_CLIENTES(rest::Call& call) {
    std::string key = call.text(api::kStrConexion);
    api::runFrame(call, {.label = "GET_CLIENTES", .logInput = "DB: " + key}, [&](data::TfrmDataModule& dm) {
        auto& q = dm.IBQuery();
        openPortalClients(q, [](db::Statement& s, bool withFlag) {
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
            s.add("AND NOMBRE_CONSIG = 'Dirección principal' ");
            s.add("ORDER BY A.NOMBRE ");
        });
        std::string reply = "[";
        for (; !q.eof(); q.next()) {
            std::string nombre = q.field("NOMBRE").asString();
            std::string email = q.field("EMAIL").asString();
            reply += data::JsonObject("{", ", ")
                         .bare("clave", q.field("CLIENTE_ID").asString())
                         .text("nombre", erp::LimpiarCadena(nombre))
                         .text("email", erp::LimpiarCadena(email))
                         .text("via_embarque_id", data::jsonText(viaEmbarque(q)))
                         .str("},");
        }
        q.close();
        return data::closeJsonLists(reply + "]");
    });
}

void Metodo::GET_USUARIOS_REGISTRADOS(rest::Call& call) {
    std::string key = call.text(api::kStrConexion);
    api::runFrame(call, {.label = "GET_USUARIOS_REGISTRADOS", .logInput = key}, [&](data::TfrmDataModule& dm) {
        auto& q = dm.IBQuery();
        q.clear();
        q.add(
            "SELECT A.USUARIO_ID, A.CLAVE, A.ESTATUS, A.PERFIL, B.NOMBRE, A.EMAIL, C.RFC_CURP, A.ALMACEN_ID_USER, "
            "C.VIA_EMBARQUE_ID ");
        q.add("FROM ZQVXQWEB_USUARIOS A ");
        q.add("INNER JOIN CLIENTES B ON (A.CLIENTE_ID = B.CLIENTE_ID) ");
        q.add("INNER JOIN DIRS_CLIENTES C ON (A.CLIENTE_ID = C.CLIENTE_ID) ");
        q.add("WHERE ES_DIR_PPAL = 'S' ");
        std::string reply = "[";
        for (q.open(); !q.eof(); q.next()) {
            reply += data::JsonObject("{", ", ")
                         .text("clave", "")
                         .text("nombre", data::jsonText(q.field("NOMBRE").asString()))
                         .text("email", data::jsonText(q.field("EMAIL").asString()))
                         .text("via_embarque_id", data::jsonText(q.field("VIA_EMBARQUE_ID").asString()))
                         .str(" },");
        }
        q.close();
        return data::closeJsonLists(reply + "]");
    });
}

namespace {

// Whether a user other than `usuarioId` has the e-mail `email`, compared without regard to case.
bool emailTaken(db::Statement& q, const std::string& email, int usuarioId) {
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

}  // namespace

// Changes a user (USUARIO is the new e-mail, ESATUS the new status; an empty CLAVE keeps the
// password) or, with the status "ELIMINAR", deletes him. An e-mail that another user already
// has is not given to a second one: the change does not run and the reply names no user.
void Metodo::AcceptACTUALIZA_CLIENTE(rest::Call& call) {
    std::string key = call.text(api::kStrConexion);
    std::string clave = call.text("CLAVE");
    std::string estatus = call.text("ESATUS");
    std::string usuario = call.text("USUARIO");
    int usuarioId = call.integer("USUARIO_ID");
    api::FrameOptions options{
        .label = "ACTUALIZA_CLIENTE", .logInput = key + " Id de usuario: " + std::to_string(usuarioId), .writer = true};
    api::runFrame(call, options, [&](data::TfrmDataModule& dm) {
        auto& q = dm.IBQuery();
        int proceso = 0;
        if (!usuario.empty() && !emailTaken(q, usuario, usuarioId)) {
            q.clear();
            q.add("UPDATE ZQVXQWEB_USUARIOS ");
            q.add("SET ESTATUS = :ESTATUS, ");
            if (!clave.empty()) q.add("CLAVE = :CLAVE, ");
            q.add("EMAIL = :EMAIL, ");
            q.add("ALMACEN_ID_USER = :ALMACEN_ID_USER ");
            q.add("WHERE (USUARIO_ID = :USUARIO_ID); ");
            q.setText("ESTATUS", estatus);
            if (!clave.empty()) q.setText("CLAVE", clave);
            q.setText("EMAIL", usuario);
            q.setInt("ALMACEN_ID_USER", call.integer("ALAMCEN_ID"));
            q.setInt("USUARIO_ID", usuarioId);
            q.execute();
            proceso = 1;
        }
        if (estatus == "ELIMINAR") {
            q.clear();
            q.add("SELECT USUARIO_ID ");
            q.add("FROM ZQVXQWEB_USUARIOS ");
            q.add("WHERE USUARIO_ID = :USUARIO_ID ");
            q.setInt("USUARIO_ID", usuarioId);
            q.open();
            bool found = !q.eof();
            q.close();
            proceso = 0;
            if (found) {
                q.clear();
                q.add("DELETE FROM ZQVXQWEB_USUARIOS WHERE USUARIO_ID = :USUARIO_ID ");
                q.setInt("USUARIO_ID", usuarioId);
                q.execute();
                proceso = 1;
            }
        }
        call.set("CLIENTE_ID", proceso);
        return "{ \"cliente_id\": " + std::to_string(proceso == 1 ? usuarioId : 0) + " }";
    });
}

void Metodo::UpdateNUEVO_USUARIO(rest::Call& call) {
    std::string key = call.text(api::kStrConexion);
    std::string clave = call.text("CLAVE");
    std::string usuario = call.text("USUARIO");
    int clienteId = call.integer("CLIENTE_ID");
    api::FrameOptions options{
        .label = "NUEVO_USUARIO", .logInput = key + " ClienteID: " + std::to_string(clienteId), .writer = true};
    api::runFrame(call, options, [&](data::TfrmDataModule& dm) {
        auto& q = dm.IBQuery();
        int proceso = 0;
        if (!usuario.empty()) {
            q.clear();
            q.add("SELECT USUARIO_ID ");
            q.add("FROM ZQVXQWEB_USUARIOS ");
            q.add("WHERE UPPER(EMAIL) = UPPER(:EMAIL) ");
            q.setText("EMAIL", usuario);
            q.open();
            bool taken = !q.eof() && q.field("USUARIO_ID").asInt() > 0;
            q.close();
            if (taken) throw std::runtime_error("El nombre " + usuario + " no se encuentra disponible.");
        }
        if (!usuario.empty() && !clave.empty()) {
            q.clear();
            q.add(
                "INSERT INTO ZQVXQWEB_USUARIOS (USUARIO_ID, CLIENTE_ID, ESTATUS, PERFIL, CLAVE, EMAIL, "
                "ALMACEN_ID_USER) ");
            q.add("VALUES (-1, :CLIENTE_ID, :ESTATUS, 'B', :CLAVE, :EMAIL, :ALMACEN_ID_USER); ");
            q.setInt("CLIENTE_ID", clienteId);
            q.setText("ESTATUS", call.text("ESATUS"));
            q.setText("CLAVE", clave);
            q.setText("EMAIL", usuario);
            q.setInt("ALMACEN_ID_USER", call.integer("ALMACEN_ID"));
            q.execute();
            proceso = 1;
        }
        call.set("Proceso", proceso);
        return "{\"resultado\": \"" + std::to_string(proceso) + "\"}";
    });
}
