// The ERP's machine: its Firebird server holds the company file, so the embedded engine cannot
// open it. The service, given the bare path, reaches the file through that server, whether the
// server started before it or after it; a server that goes away leaves a connection that says
// so.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "erp/conexion.h"
#include "erp/connection_pool.h"
#include "platform/text/encoding.h"
#include "platform/text/ini.h"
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
        return db::Connection::attach({.database = server.remote(database.path()),
                                       .user = "SYSDBA",
                                       .password = server.password(),
                                       .charset = "UTF8"});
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
        service.writeFile("Conexion.ini",
                          "[CONEXION]\r\nDATOS=" + database.folder() + "/\r\nEMPRESA=" + database.name() +
                              ".fdb\r\nUSUARIO=SYSDBA\r\nPASSWD=" + server.password() + "\r\n" + httpSection);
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

// A shop's portal: a call every 100 ms, each answer kept with the time its call began.
class Portal {
public:
    using Clock = std::chrono::steady_clock;

    explicit Portal(std::function<std::string()> call)
        : thread_([this, call = std::move(call)](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  const auto began = Clock::now();
                  std::string answer = call();
                  {
                      std::lock_guard lock(mutex_);
                      calls_.push_back({began, std::move(answer)});
                  }
                  std::this_thread::sleep_until(began + 100ms);
              }
          }) {}

    // Whether a call begun at `since` or later has answered `expected`, waiting up to `limit`.
    bool answeredSince(Clock::time_point since, const std::string& expected, std::chrono::seconds limit) {
        for (const auto deadline = Clock::now() + limit; Clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
            std::lock_guard lock(mutex_);
            for (const auto& [began, answer] : calls_)
                if (began >= since && answer == expected) return true;
        }
        return false;
    }

    // Ends the calls; the answers of those begun at `since` or later.
    std::vector<std::string> stopAndTakeSince(Clock::time_point since) {
        thread_.request_stop();
        thread_.join();
        std::vector<std::string> answers;
        for (const auto& [began, answer] : calls_)
            if (began >= since) answers.push_back(answer);
        return answers;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<Clock::time_point, std::string>> calls_;
    std::jthread thread_;
};

// The service's own engine holds the file while no server answers. Once the server (back
// after a crash, or started after the service) answers, the engine lets the file go within a
// few seconds although the calls never pause, the ERP opens it, and no call fails meanwhile.
class ServerComesBack : public LocalServerService {
protected:
    void serverGetsTheFileWhileThePortalCalls(bool serverFirst) {
        if (!serverFirst) server.kill();
        startService();
        Portal portal([this] { return warehouse(); });
        if (serverFirst) {
            ASSERT_TRUE(portal.answeredSince(Portal::Clock::now(), "Almacén General", 30s));
            server.kill();
        }
        // A call in the gap, which only the service's engine can answer.
        ASSERT_TRUE(portal.answeredSince(Portal::Clock::now(), "Almacén General", 30s));

        server.restart();
        const auto back = Portal::Clock::now();
        std::optional<db::Connection> erp;
        while (!erp && Portal::Clock::now() < back + 60s) {
            try {
                erp.emplace(attachThroughServer());
            } catch (const db::Error& e) {
                ASSERT_TRUE(e.has(db::gds::ioError)) << e.what();
                std::this_thread::sleep_for(100ms);
            }
        }
        ASSERT_TRUE(erp) << "the service kept the file from the server";
        // The bound: the pool asks for a server every 2 s; the calls in flight last milliseconds.
        EXPECT_LT(Portal::Clock::now() - back, 10s);

        // The calls go on, now through the server.
        ASSERT_TRUE(portal.answeredSince(Portal::Clock::now(), "Almacén General", 30s));
        EXPECT_GE(serviceAttachments(*erp), 1);
        const std::vector<std::string> answers = portal.stopAndTakeSince(back);
        EXPECT_GE(answers.size(), 5u);
        for (const std::string& answer : answers) EXPECT_EQ(answer, "Almacén General");
    }
};

TEST_F(ServerComesBack, AfterACrashTheServerGetsTheFileWhileThePortalCalls) {
    serverGetsTheFileWhileThePortalCalls(true);
}

TEST_F(ServerComesBack, AServerStartedAfterTheServiceGetsTheFileWhileThePortalCalls) {
    serverGetsTheFileWhileThePortalCalls(false);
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

    const auto reply = testsupport::httpGet("http://127.0.0.1:" + std::to_string(port) +
                                            "/zenqo/vxq/Metodo/GET_CONFIG/" + database.name());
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
        EXPECT_EQ(erp::connectionMessage(e), "No se puede hacer contacto con el servidor BD.");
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
    const erp::ConexionIni ini = erp::ConexionIni::from(text::IniFile::parse(
        "[CONEXION]\r\nLR=R\r\nSERVIDOR=127.0.0.1/" + std::to_string(server.port()) + "\r\nDATOS=" + database.folder() +
        "/\r\nEMPRESA=" + database.name() + ".fdb\r\nUSUARIO=SYSDBA\r\nPASSWD=" + server.password() + "\r\n"));
    auto call = [&](std::string& error) -> std::string {
        auto cn = erp::connectErp(ini, "", {.checkVersion = false}, error);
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
    ASSERT_EQ(erp::connectionPool().counts(target).idle, 1u);

    server.restart();
    EXPECT_EQ(call(error), first);
    EXPECT_EQ(error, "");

    server.kill();
    EXPECT_EQ(call(error), "");
    EXPECT_EQ(error, "No se puede hacer contacto con el servidor BD.");
    EXPECT_EQ(erp::connectionPool().counts(target).open, 0u);
}

}  // namespace

int main(int argc, char** argv) { return testsupport::runWithFirebirdServer(argc, argv); }
