// The ERP's machine: its Firebird server holds the company file, so the embedded engine cannot
// open it. The service, given the bare path, reaches the file through that server, whether the
// server started before it or after it; a server that goes away leaves a connection that says
// so.
#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <nlohmann/json.hpp>

#include "data/conexion.h"
#include "data/connection_pool.h"
#include "platform/text/ini.h"
#include "platform/text/encoding.h"
#include "support/firebird_server.h"
#include "support/http_client.h"
#include "support/service_process.h"
#include "support/test_database.h"

namespace {

using namespace std::chrono_literals;

class LocalServer : public ::testing::Test {
protected:
    LocalServer() { server.share(database.folder()); }

    db::Connection attachThroughServer() {
        return db::Connection::attach(
            {.database = server.remote(database.path()), .user = "SYSDBA", .password = server.password(), .charset = "UTF8"});
    }

    zq::test::TestDatabase database;
    testsupport::FirebirdServer server;
};

// The service on the bare path of the copy, as on the ERP's machine, its Firebird root
// finding the test's server as the local one.
class LocalServerService : public LocalServer {
protected:
    void startService(const std::string& httpSection = "") {
        service.writeFile("puerto.txt", std::to_string(port) + "\r\n");
        service.writeFile("Conexion.ini", "[CONEXION]\r\nDATOS=" + database.folder() + "/\r\nEMPRESA=" + database.name() +
                                              ".fdb\r\nUSUARIO=SYSDBA\r\nPASSWD=" + server.password() + "\r\n" +
                                              httpSection);
        service.start({}, {"FIREBIRD=" + server.clientRoot()});
        ASSERT_TRUE(service.waitListening(port, 30s));
    }

    // GET_CONFIG's warehouse name, or what went wrong.
    std::string warehouse() {
        const auto reply = testsupport::httpGet("http://127.0.0.1:" + std::to_string(port) +
                                                "/zenqo/vxq/Metodo/GET_CONFIG/" + database.name());
        const auto body = nlohmann::json::parse(text::latin1ToUtf8(reply.body), nullptr, false);
        if (reply.status != 200 || !body.is_object() || body.value("error", "?") != "")
            return "status " + std::to_string(reply.status) + ": " + reply.body;
        return body.value("nombre_almacen", "<none>");
    }

    // The service's attachments the server counts (it knows each client's process).
    int serviceAttachments(db::Connection& throughServer) {
        db::Transaction tr(throughServer);
        tr.start();
        db::Statement q(tr);
        q.sql("SELECT COUNT(*) AS N FROM MON$ATTACHMENTS WHERE MON$REMOTE_PID = :PID").setInt("PID", service.pid());
        q.open();
        return q.field("N").asInt();
    }

    testsupport::ServiceProcess service;
    const int port = testsupport::freePort();
};

TEST_F(LocalServerService, AServerRunningFirstIsWhatTheServiceGoesThrough) {
    startService();
    EXPECT_EQ(warehouse(), "Almacén General");
    // The server still opens the file for its own clients, and the service's attachment is
    // among them.
    db::Connection erp = attachThroughServer();
    EXPECT_GE(serviceAttachments(erp), 1);
}

// After a reboot the service may start before the ERP's server. Its engine then serves the
// calls, and gives the file back once they pause (here POOL_IDLE, 3 s; 60 s at most), so the
// server can open it; from then on the service goes through the server.
TEST_F(LocalServerService, AServerStartedAfterTheServiceGetsTheFileOnceTheCallsPause) {
    server.kill();
    startService("[HTTP]\r\nPOOL_IDLE=3\r\n");
    EXPECT_EQ(warehouse(), "Almacén General");

    server.restart();
    EXPECT_EQ(warehouse(), "Almacén General");
    const auto lastCall = std::chrono::steady_clock::now();
    // The service's engine holds the file now: the server cannot open it yet.
    try {
        attachThroughServer();
        ADD_FAILURE() << "the server opened the file while the service's engine held it";
    } catch (const db::Error& e) {
        EXPECT_TRUE(e.has(db::gds::ioError)) << e.what();
    }

    std::optional<db::Connection> erp;
    while (!erp && std::chrono::steady_clock::now() < lastCall + 15s) {
        try {
            erp.emplace(attachThroughServer());
        } catch (const db::Error& e) {
            ASSERT_TRUE(e.has(db::gds::ioError)) << e.what();
            std::this_thread::sleep_for(100ms);
        }
    }
    ASSERT_TRUE(erp) << "the service kept the file from the server";
    // The idle limit, and the pool's look every half of it.
    EXPECT_LT(std::chrono::steady_clock::now() - lastCall, 3s + 1500ms + 1s);

    // The service keeps answering, now through the server that holds the file.
    EXPECT_EQ(serviceAttachments(*erp), 0);
    EXPECT_EQ(warehouse(), "Almacén General");
    EXPECT_GE(serviceAttachments(*erp), 1);
}

TEST_F(LocalServer, ABarePathIsOpenedThroughTheServerThatHoldsTheFile) {
    db::Connection held = attachThroughServer();

    // This process's engine alone is refused: the server holds the file.
    try {
        db::Connection::attach(database.utf8());
        ADD_FAILURE() << "the embedded engine opened a file the server holds";
    } catch (const db::Error& e) {
        EXPECT_TRUE(e.has(db::gds::ioError)) << e.what();
    }

    // The service is configured with the bare path, as on the ERP's machine; its Firebird
    // root finds the local server on the server's port.
    testsupport::ServiceProcess service;
    const int port = testsupport::freePort();
    service.writeFile("puerto.txt", std::to_string(port) + "\r\n");
    service.writeFile("Conexion.ini", "[CONEXION]\r\nDATOS=" + database.folder() + "/\r\nEMPRESA=" + database.name() +
                                          ".fdb\r\nUSUARIO=SYSDBA\r\nPASSWD=" + server.password() + "\r\n");
    service.start({}, {"FIREBIRD=" + server.clientRoot()});
    ASSERT_TRUE(service.waitListening(port, 30s));

    const auto reply = testsupport::httpGet("http://127.0.0.1:" + std::to_string(port) + "/zenqo/vxq/Metodo/GET_CONFIG/" +
                                            database.name());
    EXPECT_EQ(reply.status, 200);
    const auto body = nlohmann::json::parse(text::latin1ToUtf8(reply.body), nullptr, false);
    ASSERT_TRUE(body.is_object()) << reply.body;
    EXPECT_EQ(body["error"], "") << reply.body;
    EXPECT_EQ(body["nombre_almacen"], "Almacén General") << reply.body;
}

TEST_F(LocalServer, AServerThatGoesAwayLeavesTheConnectionClosed) {
    db::Connection cn = attachThroughServer();
    db::Transaction tr(cn);
    tr.start();
    db::Statement q(tr);
    q.sql("SELECT 1 AS ONE FROM RDB$DATABASE").open();
    ASSERT_EQ(q.field("ONE").asInt(), 1);

    server.kill();
    try {
        q.sql("SELECT 2 AS TWO FROM RDB$DATABASE").open();
        ADD_FAILURE() << "a statement ran on a server that is gone";
    } catch (const db::Error& e) {
        EXPECT_TRUE(e.isConnectionLost()) << e.what();
        EXPECT_EQ(data::connectionMessage(e), "No se puede hacer contacto con el servidor BD.");
    }
    EXPECT_FALSE(cn.connected());
    EXPECT_FALSE(tr.active());
    EXPECT_THROW(tr.start(), db::Error);
    EXPECT_THROW(q.open(), db::Error);
    cn.detach();  // nothing left to release
}

// The calls' connections come from the pool: a kept attachment to a server that was restarted,
// or that is gone, must never reach the next call.
TEST_F(LocalServer, AServerRestartedOrGoneBetweenCallsNeverLeavesAStaleAttachment) {
    const data::ConexionIni ini = data::ConexionIni::from(text::IniFile::parse(
        "[CONEXION]\r\nLR=R\r\nSERVIDOR=127.0.0.1/" + std::to_string(server.port()) + "\r\nDATOS=" + database.folder() +
        "/\r\nEMPRESA=" + database.name() + ".fdb\r\nUSUARIO=SYSDBA\r\nPASSWD=" + server.password() + "\r\n"));
    auto call = [&](std::string& error) -> std::string {
        auto cn = data::connectErp(ini, "", {.checkVersion = false}, error);
        if (!cn) return "";
        db::Transaction tr(*cn);
        tr.start();
        db::Statement q(tr);
        q.sql("SELECT TRIM(NOMBRE) AS NOMBRE FROM ALMACENES WHERE ALMACEN_ID = 1").open();
        return q.eof() ? "<no row>" : q.field("NOMBRE").asString();
    };
    const std::string target = ini.servidor + ":" + ini.datos + ini.empresa;
    std::string error;
    const std::string first = call(error);
    ASSERT_EQ(error, "");
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(data::connectionPool().counts(target).idle, 1u);

    server.restart();
    EXPECT_EQ(call(error), first);
    EXPECT_EQ(error, "");

    server.kill();
    EXPECT_EQ(call(error), "");
    EXPECT_EQ(error, "No se puede hacer contacto con el servidor BD.");
    EXPECT_EQ(data::connectionPool().counts(target).open, 0u);
}

}  // namespace

int main(int argc, char** argv) { return testsupport::runWithFirebirdServer(argc, argv); }
