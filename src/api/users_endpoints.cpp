// The portal's users (ZQVXQWEB_USUARIOS): login, creation, change and deletion, and the lists
// of users and of the ERP clients enabled for the portal.
//
// Passwords stay stored and compared as they are, since other tools of the ERP write that
// column, but no reply carries one: the login's "clave_usuarior" and the user list's "clave"
// go out empty.
#include <stdexcept>

#include "api/frame.h"
#include "api/registry.h"
#include "data/json_text.h"
#include "data/json_values.h"
#include "data/users.h"

using rest::ArgType;

namespace api {

// The argument names registered here are the same strings the handlers below hand to call.text,
// call.integer and call.set. A spelling such as ESATUS or ALAMCEN_ID therefore has to change in
// both places or in neither; note that creation takes ALMACEN_ID while the change takes
// ALAMCEN_ID.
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

// The unknown user's message is thrown out of the login's frame, while the wrong password's
// message is set once the frame has ended.
const char* const kUsuarioNoExiste = "El usuario no existe, verifique su información.";
const char* const kClaveIncorrecta = "La clave es incorrecta, verifique su información.";

// The login's reply: an administrator goes out with no user id and his own id as the client's.
std::string loginReply(const std::string& usuario, const data::UserLogin& login) {
    // An administrator with id 7 goes out as usuario_id 0 and cliente_id 7. The name in the reply
    // is the one the caller typed, whereas a client user gets the name found by verifyUser.
    if (login.outcome == data::UserLogin::Outcome::Administrator) {
        return data::JsonObject("{", ", ")
            .text("usuario", data::jsonText(usuario))
            .text("perfil", data::jsonText(login.perfil))
            .bare("usuario_id", "0")
            .bare("cliente_id", std::to_string(login.usuarioId))
            .text("clave_usuarior", "")
            .text("nombre_usuario", "")
            .str();
    }
    // The layout call stands just before via_embarque_id and passes separators of its own, so a
    // member moved across it may be written differently.
    return data::JsonObject("{", ", ")
        .text("usuario", data::jsonText(login.usuario))
        .text("perfil", data::jsonText(login.perfil))
        .bare("usuario_id", std::to_string(login.usuarioId))
        .bare("cliente_id", std::to_string(login.clienteId))
        .text("clave_usuarior", "")
        .text("nombre_usuario", data::jsonText(login.nombre))
        .layout(", ", ":")
        .text("via_embarque_id", data::jsonText(login.viaEmbarque))
        .str();
}

}  // namespace

// A wrong password is no error: the reply is the envelope of the outputs with the message in
// Error.
void Metodo::updateVERIFICA_USUARIO(rest::Call& call) {
    std::string key = call.text(api::kStrConexion);
    std::string usuario = call.text("USUARIO");
    std::string password = call.text("PASSWORD");
    // The log line names the connection key and the user but leaves the password out; keep it that
    // way when adding to it.
    api::FrameOptions options{.label = "VERIFICA_USUARIO",
                              .logInput = "DB: " + key + "  Usuario a verificar: " + usuario,
                              .logAfterConnect = true};
    // Declared outside the lambda because the answer to a wrong password is written after runFrame
    // has returned.
    bool wrongPassword = false;
    api::runFrame(call, options, [&](data::TfrmDataModule& dm) {
        const data::UserLogin login = data::verifyUser(dm, usuario, password);
        switch (login.outcome) {
            // The result is set before the throw, since the throw ends the lambda without a reply
            // text.
            case data::UserLogin::Outcome::UnknownUser: call.setResult("0"); throw std::runtime_error(kUsuarioNoExiste);
            // Returning normally keeps this outcome apart from the thrown one. The empty text is a
            // std::string and not a literal because every return of the lambda must have the same
            // type.
            case data::UserLogin::Outcome::WrongPassword: wrongPassword = true; return std::string();
            case data::UserLogin::Outcome::Administrator:
                // The administrator's own id goes out as CLIENTE_ID, in step with loginReply;
                // EMAIL and USUARIO_ID are not set for him.
                call.set("CLIENTE_ID", login.usuarioId);
                call.set("PERFIL", login.perfil);
                break;
            case data::UserLogin::Outcome::ClientUser:
                call.set("EMAIL", login.email);
                call.set("PERFIL", login.perfil);
                call.set("CLIENTE_ID", login.clienteId);
                call.set("USUARIO_ID", login.usuarioId);
                break;
        }
        // Only the two successful outcomes get here, so loginReply needs to tell just an
        // administrator from a client user.
        return loginReply(usuario, login);
    });
    // This has to follow runFrame: the lambda gave back an empty text, and the "0" set here must
    // be the last result written.
    if (wrongPassword) {
        call.setResult("0");
        api::setError(call, kClaveIncorrecta);
    }
}

// Each of the three fields goes through jsonText once, and that one text serves both the output
// argument and the reply. The outputs therefore hold the JSON form of the value, not the column as
// read.
void Metodo::GET_CLIENTE(rest::Call& call) {
    std::string key = call.text(api::kStrConexion);
    int clienteId = call.integer("CLIENTE_ID");
    api::FrameOptions options{.label = "GET_CLIENTE",
                              .logInput = "DB: " + key + "  ID de cliente: " + std::to_string(clienteId)};
    api::runFrame(call, options, [&](data::TfrmDataModule& dm) {
        const data::PortalClient client = data::portalClient(dm, clienteId);
        std::string nombre = data::jsonText(client.nombre);
        std::string email = data::jsonText(client.email);
        std::string clave = data::jsonText(client.clave);
        call.set("NOMBRE", nombre);
        call.set("EMAIL", email);
        call.set("CLAVE_CLIENTE", clave);
        // Here "clave" is the client's clave as quoted text; GET_CLIENTES puts the client's id,
        // unquoted, under the same name.
        return data::JsonObject("{ ", ", ")
            .text("clave", clave)
            .text("nombre", nombre)
            .text("email", email)
            .text("via_embarque_id", data::jsonText(client.viaEmbarque))
            .str(" }");
    });
}

void Metodo::GET_CLIENTES(rest::Call& call) {
    std::string key = call.text(api::kStrConexion);
    api::runFrame(call, {.label = "GET_CLIENTES", .logInput = "DB: " + key}, [&](data::TfrmDataModule& dm) {
        std::string reply = "[";
        // The reference is not const because LimpiarCadena works on the string it is given as well
        // as returning it. Only the list fetched for this call is touched.
        for (data::PortalClient& client : data::portalClients(dm)) {
            reply += data::JsonObject("{", ", ")
                         .bare("clave", client.clienteId)
                         .text("nombre", erp::LimpiarCadena(client.nombre))
                         .text("email", erp::LimpiarCadena(client.email))
                         .text("via_embarque_id", data::jsonText(client.viaEmbarque))
                         .str("},");
        }
        // Each object brings its own trailing comma, so two clients reach closeJsonLists as
        // [{...},{...},] and no clients as []. The call has to stay the last step, once the
        // bracket is in place.
        return data::closeJsonLists(reply + "]");
    });
}

void Metodo::GET_USUARIOS_REGISTRADOS(rest::Call& call) {
    std::string key = call.text(api::kStrConexion);
    api::runFrame(call, {.label = "GET_USUARIOS_REGISTRADOS", .logInput = key}, [&](data::TfrmDataModule& dm) {
        std::string reply = "[";
        for (const data::RegisteredUser& user : data::registeredUsers(dm)) {
            reply += data::JsonObject("{", ", ")
                         .text("clave", "")
                         .text("nombre", data::jsonText(user.nombre))
                         .text("email", data::jsonText(user.email))
                         .text("via_embarque_id", data::jsonText(user.viaEmbarque))
                         .str(" },");
        }
        // The rows end in a comma here too, so the finished list takes the same last step as in
        // GET_CLIENTES.
        return data::closeJsonLists(reply + "]");
    });
}

// Changes a user (USUARIO is the new e-mail, ESATUS the new status; an empty CLAVE keeps the
// password) or, with the status "ELIMINAR", deletes him. An e-mail that another user already
// has is not given to a second one: the change does not run and the reply names no user.
void Metodo::AcceptACTUALIZA_CLIENTE(rest::Call& call) {
    std::string key = call.text(api::kStrConexion);
    // Designated initializers must keep the order in which PortalUser declares its members. The
    // arguments are read before the frame starts, which also lets the log line carry the user's
    // id.
    const data::PortalUser user{.usuario = call.text("USUARIO"),
                                .clave = call.text("CLAVE"),
                                .estatus = call.text("ESATUS"),
                                .almacenId = call.integer("ALAMCEN_ID")};
    int usuarioId = call.integer("USUARIO_ID");
    // The writer flag is set by the two handlers that change users; the login and the lists leave
    // it out.
    api::FrameOptions options{
        .label = "ACTUALIZA_CLIENTE", .logInput = key + " Id de usuario: " + std::to_string(usuarioId), .writer = true};
    api::runFrame(call, options, [&](data::TfrmDataModule& dm) {
        // CLIENTE_ID carries the outcome, not a client's id, and the reply's cliente_id carries
        // the user's id. For user 42 a change that ran gives CLIENTE_ID 1 and cliente_id 42; one
        // that did not gives 0 in both.
        const int proceso = data::updateUser(dm, usuarioId, user) ? 1 : 0;
        call.set("CLIENTE_ID", proceso);
        return "{ \"cliente_id\": " + std::to_string(proceso == 1 ? usuarioId : 0) + " }";
    });
}

void Metodo::UpdateNUEVO_USUARIO(rest::Call& call) {
    std::string key = call.text(api::kStrConexion);
    const data::PortalUser user{.usuario = call.text("USUARIO"),
                                .clave = call.text("CLAVE"),
                                .estatus = call.text("ESATUS"),
                                .almacenId = call.integer("ALMACEN_ID")};
    int clienteId = call.integer("CLIENTE_ID");
    api::FrameOptions options{
        .label = "NUEVO_USUARIO", .logInput = key + " ClienteID: " + std::to_string(clienteId), .writer = true};
    api::runFrame(call, options, [&](data::TfrmDataModule& dm) {
        // A refused creation is not thrown: it gives Proceso 0 and a reply whose resultado is "0",
        // and nothing is put in Error here. Callers have to look at the outcome itself, which is a
        // number in Proceso and a quoted text in the reply.
        const int proceso = data::addUser(dm, clienteId, user) ? 1 : 0;
        call.set("Proceso", proceso);
        return "{\"resultado\": \"" + std::to_string(proceso) + "\"}";
    });
}
