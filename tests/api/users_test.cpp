// Portal login and users over HTTP, on the demo company: administrator admin@kemper-urgate.mx,
// client users such as compras@plumadeoro.mx (user 2, client 2).
#include <gtest/gtest.h>

#include "support/service_fixture.h"

namespace {

using nlohmann::ordered_json;

// Drives the portal's login, user and client calls over HTTP and checks the replies against the
// demo data, reading the user table by SQL where a reply alone does not prove what was stored.
// Replies are compared as raw text, which also fixes spacing, or as parsed JSON. ordered_json
// keeps fields in sequence and compares them that way, so the same fields in another order do not
// match. Failures are told by the body, which takes a different shape for a wrong password, an
// error and a refused change. Tests that alter the client table's columns do so in a company they
// add themselves.
const char* const kAdmin = "admin@kemper-urgate.mx";
const char* const kAdminPassword = "Demo-Admin-2024";

class UsersTest : public testsupport::ServiceTest {
protected:
    // Status 200 is answered for rejected logins too, so passing this check does not mean that the
    // user got in; callers must look at the fields of the returned body.
    static ordered_json login(const std::string& usuario, const std::string& password,
                              const std::string& company = key()) {
        auto reply = call("POST", "VERIFICA_USUARIO", {company, usuario, password});
        EXPECT_EQ(reply.status, 200);
        return json(reply);
    }

    // One column of the user whose e-mail is `email` exactly.
    static std::string userColumn(const std::string& email, const std::string& column) {
        // Both arguments are pasted into the statement, so an e-mail with a single quote would
        // break it. The match respects capitals, which lets a test prove the exact spelling that
        // was stored.
        return firstValue(key(), "SELECT " + column + " FROM ZQVXQWEB_USUARIOS WHERE EMAIL = '" + email + "'");
    }

    static int userCount(const std::string& email) {
        // Unlike userColumn, this ignores capitals, so it also counts a duplicate that differs
        // only in case. COUNT gives a row even when nobody matches, so stoi has a number to read.
        return std::stoi(
            firstValue(key(), "SELECT COUNT(*) FROM ZQVXQWEB_USUARIOS WHERE UPPER(EMAIL) = UPPER('" + email + "')"));
    }
};

TEST_F(UsersTest, AdministratorLogsInByExactEmail) {
    auto reply = call("POST", "VERIFICA_USUARIO", {key(), kAdmin, kAdminPassword});
    EXPECT_EQ(text(reply),
              "{\"usuario\": \"admin@kemper-urgate.mx\", \"perfil\": \"A\", \"usuario_id\": 0, "
              "\"cliente_id\": 1, \"clave_usuarior\": \"\", \"nombre_usuario\": \"\"}");
    EXPECT_TRUE(json(reply).is_object());

    // In other capitals the administrator is not matched as such; as a client user (client 1
    // has its main address) he is found without regard to case.
    auto other = login("ADMIN@kemper-urgate.mx", kAdminPassword);
    // The profile is "A" on both routes, so it cannot tell them apart. The user id does: 0 for the
    // administrator matched exactly, 1 for the row found as a client user.
    EXPECT_EQ(other["perfil"], "A");
    EXPECT_EQ(other["usuario_id"], 1);
    EXPECT_EQ(other["cliente_id"], 1);
    // The reply carries the stored spelling of the e-mail, not the one typed at login.
    EXPECT_EQ(other["usuario"], kAdmin);
    EXPECT_EQ(other["clave_usuarior"], "");
}

TEST_F(UsersTest, ClientUserLogsInWithoutRegardToCase) {
    auto reply = call("POST", "VERIFICA_USUARIO", {key(), "facturas@nunezasociados.mx", "Nunez-2024"});
    // Compared as text because parsing would hide the spacing: the last field has no blank after
    // its colon, while the others have one. This field is also absent from the administrator's
    // reply above.
    EXPECT_EQ(text(reply),
              "{\"usuario\": \"facturas@nunezasociados.mx\", \"perfil\": \"B\", \"usuario_id\": 4, "
              "\"cliente_id\": 5, \"clave_usuarior\": \"\", "
              "\"nombre_usuario\": \"Comercializadora Núñez y Asociados\", \"via_embarque_id\":\"2\"}");
    EXPECT_TRUE(json(reply).is_object());
    for (const std::string usuario : {"compras@plumadeoro.mx", "Compras@PlumaDeOro.MX"}) {
        auto user = login(usuario, "Pluma-2024");
        EXPECT_EQ(user["usuario"], "compras@plumadeoro.mx") << usuario;
        EXPECT_EQ(user["perfil"], "B");
        EXPECT_EQ(user["usuario_id"], 2);
        EXPECT_EQ(user["cliente_id"], 2);
        EXPECT_EQ(user["clave_usuarior"], "");
        EXPECT_EQ(user["nombre_usuario"], "Papelería La Pluma de Oro, S.A. de C.V.");
        EXPECT_EQ(user["via_embarque_id"], "1");
    }
    // The log keeps the e-mail as typed, capitals included, although the reply gives the stored
    // form. It is read after the loop because the second login is the one that writes this
    // spelling.
    auto log = service().readFile("Log_VERIFICA_USUARIO.txt");
    EXPECT_NE(log.find("DB: " + key() + "  Usuario a verificar: Compras@PlumaDeOro.MX"), std::string::npos) << log;
}

TEST_F(UsersTest, WrongPasswordAnswersTheEnvelope) {
    // Passwords are compared exactly, capitals included.
    auto reply = call("POST", "VERIFICA_USUARIO", {key(), "compras@plumadeoro.mx", "pluma-2024"});
    EXPECT_EQ(reply.status, 200);
    // A wrong password has its own shape: the key is "result", not "resultado", and it holds seven
    // positional values with the message in the sixth. A client that looks only for "resultado"
    // would miss this failure.
    EXPECT_EQ(json(reply), ordered_json::parse(R"({"result":["", "", "", 0, 0,
        "La clave es incorrecta, verifique su información.", "0"]})"));
}

TEST_F(UsersTest, UnknownUserIsAnError) {
    auto reply = call("POST", "VERIFICA_USUARIO", {key(), "nadie@ejemplo.mx", "x"});
    // The transport answers 200 while the body says 500, so a caller has to read the inner status
    // to notice the error.
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(text(reply),
              "{\"resultado\":{\"mensaje\": \"El usuario no existe, verifique su información.   ::exception\", "
              "\"status\": 500}}");
    // A wrong key fails before connecting, and so writes no call log.
    service().writeFile("Log_VERIFICA_USUARIO.txt", "");
    auto missing = json(call("POST", "VERIFICA_USUARIO", {"NOEXISTE", kAdmin, kAdminPassword}));
    EXPECT_EQ(missing["resultado"]["status"], 500);
    // The file was emptied just before the call because anything the first login logged would
    // otherwise still be in it and fail this comparison.
    EXPECT_EQ(service().readFile("Log_VERIFICA_USUARIO.txt"), "");
}

TEST_F(UsersTest, NewUsers) {
    // After the key come the password, a status letter, the e-mail, the client id and the
    // warehouse id. The checks below find "4" in CLIENTE_ID and "2" in ALMACEN_ID_USER.
    auto created = call("POST", "NUEVO_USUARIO", {key(), "Nueva-1", "A", "nuevo@lupita.mx", "4", "2"});
    EXPECT_EQ(created.status, 200);
    EXPECT_EQ(json(created), ordered_json::parse(R"({"resultado": "1"})"));
    // The "A" passed in the call does not become the profile: a user made this way gets "B".
    EXPECT_EQ(userColumn("nuevo@lupita.mx", "PERFIL"), "B");
    EXPECT_EQ(userColumn("nuevo@lupita.mx", "CLIENTE_ID"), "4");
    EXPECT_EQ(userColumn("nuevo@lupita.mx", "ALMACEN_ID_USER"), "2");
    // The id is assigned by the service, so only a lower bound is checked, which keeps it clear of
    // the low ids that the demo users already hold.
    EXPECT_GT(std::stoi(userColumn("nuevo@lupita.mx", "USUARIO_ID")), 5);
    EXPECT_EQ(login("nuevo@lupita.mx", "Nueva-1")["cliente_id"], 4);

    // The same e-mail in other capitals is taken; a quote in it keeps the error body JSON.
    ASSERT_EQ(json(call("POST", "NUEVO_USUARIO", {key(), "x", "A", "o\"brien@lupita.mx", "4", "2"}))["resultado"], "1");
    // The first address differs from its stored form in capitals only; the second is identical to
    // the one just created and carries the quote that must be escaped in the error body.
    for (const std::string email : {"NUEVO@Lupita.mx", "o\"brien@lupita.mx"}) {
        auto taken = json(call("POST", "NUEVO_USUARIO", {key(), "Otra", "A", email, "4", "2"}));
        EXPECT_EQ(taken["resultado"]["mensaje"], "El nombre " + email + " no se encuentra disponible.   ::exception");
        // A count of 1 shows that the refused call added no second row; the message alone would
        // not prove it.
        EXPECT_EQ(userCount(email), 1);
    }

    // Without a password nothing is created.
    EXPECT_EQ(json(call("POST", "NUEVO_USUARIO", {key(), "", "A", "sinclave@lupita.mx", "4", "2"})),
              ordered_json::parse(R"({"resultado": "0"})"));
    EXPECT_EQ(userCount("sinclave@lupita.mx"), 0);
}

TEST_F(UsersTest, UsersChangedAndDeleted) {
    ASSERT_EQ(json(call("POST", "NUEVO_USUARIO", {key(), "Cambio-1", "A", "cambio@aguila.mx", "8", "1"}))["resultado"],
              "1");
    // Read now, while the e-mail still has this spelling: the next call changes it, and userColumn
    // would then find no row. The id stays a string because it is passed on and pasted into JSON.
    std::string id = userColumn("cambio@aguila.mx", "USUARIO_ID");

    // Without a password the stored one stays.
    auto kept = call("PUT", "ACTUALIZA_CLIENTE", {key(), "", "I", "cambio2@aguila.mx", id, "3"});
    // A change answers 201, unlike the creation above, which answers 200.
    EXPECT_EQ(kept.status, 201);
    // The field is called cliente_id, but the value returned is the id of the user that was
    // changed.
    EXPECT_EQ(json(kept), ordered_json::parse("{ \"cliente_id\": " + id + " }"));
    EXPECT_EQ(userColumn("cambio2@aguila.mx", "CLAVE"), "Cambio-1");
    EXPECT_EQ(userColumn("cambio2@aguila.mx", "ESTATUS"), "I");
    EXPECT_EQ(userColumn("cambio2@aguila.mx", "ALMACEN_ID_USER"), "3");

    // With one it changes; the user may keep his own e-mail in other capitals.
    EXPECT_EQ(json(call("PUT", "ACTUALIZA_CLIENTE", {key(), "Cambio-2", "A", "Cambio2@aguila.mx", id, "3"})),
              ordered_json::parse("{ \"cliente_id\": " + id + " }"));
    // The exact match finds the row under the new capitals, so the spelling was replaced along
    // with the password.
    EXPECT_EQ(userColumn("Cambio2@aguila.mx", "CLAVE"), "Cambio-2");

    // Another user's e-mail, in any capitals, is refused and changes nothing.
    EXPECT_EQ(json(call("PUT", "ACTUALIZA_CLIENTE", {key(), "Cambio-3", "A", "COMPRAS@plumadeoro.mx", id, "3"})),
              ordered_json::parse(R"({ "cliente_id": 0 })"));
    EXPECT_EQ(userColumn("Cambio2@aguila.mx", "CLAVE"), "Cambio-2");
    EXPECT_EQ(userCount("compras@plumadeoro.mx"), 1);

    // Without an e-mail and without "ELIMINAR" nothing changes.
    EXPECT_EQ(json(call("PUT", "ACTUALIZA_CLIENTE", {key(), "Cambio-4", "B", "", id, "3"})),
              ordered_json::parse(R"({ "cliente_id": 0 })"));
    // The refused call sent "B" as the status; the "A" left by the earlier successful change must
    // still be there.
    EXPECT_EQ(userColumn("Cambio2@aguila.mx", "ESTATUS"), "A");

    // "ELIMINAR" travels in the place of the status. The row is picked by id alone, so the
    // password and e-mail may be empty.
    EXPECT_EQ(json(call("PUT", "ACTUALIZA_CLIENTE", {key(), "", "ELIMINAR", "", id, "0"})),
              ordered_json::parse("{ \"cliente_id\": " + id + " }"));
    EXPECT_EQ(userCount("cambio2@aguila.mx"), 0);
    // Deleting the same id again finds no row and answers 0, so a repeated request can be told
    // from the first one.
    EXPECT_EQ(json(call("PUT", "ACTUALIZA_CLIENTE", {key(), "", "ELIMINAR", "", id, "0"})),
              ordered_json::parse(R"({ "cliente_id": 0 })"));
    // Nor is a change of a user who is not there answered as made.
    EXPECT_EQ(json(call("PUT", "ACTUALIZA_CLIENTE", {key(), "Cambio-5", "A", "nadie@aguila.mx", id, "3"})),
              ordered_json::parse(R"({ "cliente_id": 0 })"));
    EXPECT_EQ(userCount("nadie@aguila.mx"), 0);
    EXPECT_NE(service().readFile("Log_ACTUALIZA_CLIENTE.txt").find(key() + " Id de usuario: " + id), std::string::npos);
}

TEST_F(UsersTest, RegisteredUsersCarryNoPassword) {
    auto reply = call("GET", "GET_USUARIOS_REGISTRADOS", {key()});
    EXPECT_NE(text(reply).find("{\"clave\": \"\", \"nombre\": \"Papelería La Pluma de Oro, S.A. de C.V.\", "
                               "\"email\": \"compras@plumadeoro.mx\", \"via_embarque_id\": \"1\" }"),
              std::string::npos);
    auto users = json(reply);
    ASSERT_TRUE(users.is_array());
    // A lower bound, so additional users do not break the test.
    ASSERT_GE(users.size(), 5u);
    bool found = false;
    for (const auto& u : users) {
        EXPECT_EQ(u["clave"], "") << u;
        if (u["email"] == "compras@plumadeoro.mx") {
            found = true;
            EXPECT_EQ(u, ordered_json::parse(R"({"clave": "", "nombre": "Papelería La Pluma de Oro, S.A. de C.V.",
                "email": "compras@plumadeoro.mx", "via_embarque_id": "1" })"));
        }
    }
    // Without this the comparison inside the loop would pass unnoticed if the user were not listed
    // at all.
    EXPECT_TRUE(found);
}

TEST_F(UsersTest, ClientsEnabledForThePortal) {
    auto reply = call("GET", "GET_CLIENTES", {key()});
    // Here "clave" is the numeric client id, whereas GET_CLIENTE below returns the client's code,
    // "C0004", under the same name.
    EXPECT_TRUE(
        text(reply).starts_with("[{\"clave\": 4, \"nombre\": \"Abarrotes Doña Lupita\", "
                                "\"email\": \"lupita.abarrotes@correo.mx\", \"via_embarque_id\": \"3\"},{"));
    auto clients = json(reply);
    ASSERT_TRUE(clients.is_array());
    std::vector<int> ids;
    for (const auto& c : clients) ids.push_back(c["clave"]);
    // Active, flagged for the portal, ordered by name: not 1 (not flagged), 11 (suspended), 12 (dropped).
    EXPECT_EQ(ids, (std::vector<int>{4, 10, 7, 5, 3, 8, 13, 6, 2, 9}));
    // Index 8 is the ninth entry of the order just checked, which is client 2. A change to a
    // client name in the demo data can move it.
    EXPECT_EQ(clients[8], ordered_json::parse(R"({"clave": 2, "nombre": "Papelería La Pluma de Oro, S.A. de C.V.",
        "email": "compras@plumadeoro.mx", "via_embarque_id": "1"})"));

    auto client = call("GET", "GET_CLIENTE", {key(), "4"});
    EXPECT_EQ(text(client),
              "{ \"clave\": \"C0004\", \"nombre\": \"Abarrotes Doña Lupita\", "
              "\"email\": \"lupita.abarrotes@correo.mx\", \"via_embarque_id\": \"3\" }");
    EXPECT_TRUE(json(client).is_object());
    // A client without the flag, a suspended one and an id with no client get the same blank
    // answer, so the caller cannot tell the cases apart.
    for (const std::string id : {"1", "11", "999"}) {
        EXPECT_EQ(json(call("GET", "GET_CLIENTE", {key(), id})),
                  ordered_json::parse(R"({ "clave": "", "nombre": "", "email": "", "via_embarque_id": "0" })"))
            << id;
    }
}

TEST_F(UsersTest, QuotesInNamesKeepRepliesJson) {
    // The name holds double quotes and one backslash, the two characters that would end or corrupt
    // a JSON string if they were written out unescaped.
    execute(key(), "UPDATE CLIENTES SET NOMBRE = 'Ferretería \"El Águila\" \\ Norte' WHERE CLIENTE_ID = 8");
    execute(key(),
            "INSERT INTO ZQVXQWEB_USUARIOS (USUARIO_ID, CLIENTE_ID, ESTATUS, PERFIL, CLAVE, EMAIL) "
            "VALUES (-1, 8, 'A', 'B', 'Aguila-1', 'ventas\"norte@aguila.mx')");
    auto user = login("ventas\"norte@aguila.mx", "Aguila-1");
    EXPECT_EQ(user["usuario"], "ventas\"norte@aguila.mx");
    EXPECT_EQ(user["nombre_usuario"], "Ferretería \"El Águila\" \\ Norte");

    // Starting from false makes one check cover two failures: the user missing from the list, and
    // a name that does not come back unchanged.
    bool listed = false;
    for (const auto& u : json(call("GET", "GET_USUARIOS_REGISTRADOS", {key()})))
        if (u["email"] == "ventas\"norte@aguila.mx") listed = u["nombre"] == "Ferretería \"El Águila\" \\ Norte";
    EXPECT_TRUE(listed);
    EXPECT_EQ(json(call("GET", "GET_CLIENTE", {key(), "8"}))["nombre"], "Ferretería \"El Águila\" \\ Norte");
    bool inClients = false;
    for (const auto& c : json(call("GET", "GET_CLIENTES", {key()})))
        if (c["clave"] == 8) inClients = c["nombre"] == "Ferretería \"El Águila\" \\ Norte";
    EXPECT_TRUE(inClients);
}

// A database whose clients have no portal flag: the client statements run without it.
TEST_F(UsersTest, DatabaseWithoutThePortalFlag) {
    std::string company = addCompany("SINCLIWEB");
    execute(company, "ALTER TABLE LIBRES_CLIENTES DROP CLIWEB");

    std::vector<int> ids;
    for (const auto& c : json(call("GET", "GET_CLIENTES", {company}))) ids.push_back(c["clave"]);
    // Compared with the flagged list, clients 22, 21, 1 and 23 join in. Clients 11 and 12 stay
    // out, so the filter on status still works when the flag column is gone.
    EXPECT_EQ(ids, (std::vector<int>{4, 10, 7, 5, 22, 3, 21, 8, 13, 6, 2, 1, 9, 23}));  // client 1 as well
    EXPECT_EQ(json(call("GET", "GET_CLIENTE", {company, "1"}))["nombre"], "Público en general");
    EXPECT_EQ(json(call("GET", "GET_CLIENTE", {company, "11"}))["nombre"], "");

    EXPECT_EQ(login("pagos@penaloza.com.mx", "Penaloza-2024", company)["cliente_id"], 3);
    EXPECT_EQ(json(call("POST", "NUEVO_USUARIO", {company, "S-1", "A", "sin@flag.mx", "4", "1"}))["resultado"], "1");
    // Five users that came with the company plus the one created in the line before.
    EXPECT_EQ(json(call("GET", "GET_USUARIOS_REGISTRADOS", {company})).size(), 6u);
}

// A portal flag the database defines in another type: the statements that read it fail, and
// the call fails with them rather than listing clients nobody enabled for the portal.
TEST_F(UsersTest, APortalFlagThatCannotBeReadFailsTheCall) {
    std::string company = addCompany("CLIWEBNUM");
    execute(company, "ALTER TABLE LIBRES_CLIENTES DROP CLIWEB");
    execute(company, "ALTER TABLE LIBRES_CLIENTES ADD CLIWEB SMALLINT");
    // Only clients 2 and 4 get a value. The others keep null, which the last check of this test
    // relies on.
    execute(company, "UPDATE LIBRES_CLIENTES SET CLIWEB = 1 WHERE CLIENTE_ID IN (2, 4)");

    // The number of arguments picks the call: the key alone lists the clients, and the key with
    // "4" asks for one of the two flagged here.
    for (const auto& args : std::vector<std::vector<std::string>>{{company}, {company, "4"}}) {
        auto reply = json(call("GET", args.size() == 1 ? "GET_CLIENTES" : "GET_CLIENTE", args));
        // Must be an ASSERT: on a reply that is a list, the lookups below by field name would
        // throw instead of reporting the body.
        ASSERT_TRUE(reply.is_object() && reply["resultado"].is_object()) << reply;
        EXPECT_EQ(reply["resultado"]["status"], 500);
        EXPECT_NE(reply["resultado"]["mensaje"].get<std::string>().find("conversion error"), std::string::npos)
            << reply;
    }
    // A client without the flag set reads no value to convert: he is not enabled, as before.
    EXPECT_EQ(json(call("GET", "GET_CLIENTE", {company, "1"})),
              ordered_json::parse(R"({ "clave": "", "nombre": "", "email": "", "via_embarque_id": "0" })"));
}

}  // namespace
