// The ERP's machine: its Firebird server holds the company file, so the embedded engine cannot
// open it. The service, given the bare path, reaches the file through that server, whether the
// server started before it or after it; a server that goes away leaves a connection that says
// so.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <thread>
#include <tuple>

#include "api/documento_request.h"
#include "erp/conexion.h"
#include "erp/connection_pool.h"
#include "platform/text/encoding.h"
#include "platform/text/ini.h"
#include "support/command.h"
#include "support/firebird_server.h"
#include "support/http_client.h"
#include "support/service_fixture.h"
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

// A server started after the service: the file no server had answered for is held by the
// service's engine meanwhile. Once the server answers, the engine lets the file go within a few
// seconds although the calls never pause, the ERP opens it, and no call fails meanwhile.
TEST_F(LocalServerService, AServerStartedAfterTheServiceGetsTheFileWhileThePortalCalls) {
    server.kill();
    startService();
    Portal portal([this] { return warehouse(); });
    // A call while no server answers, which only the service's engine can answer.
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

// The service remembers, beside its executable, the files a server has answered for: started
// again while that server is down, it waits for the server rather than open the file itself.
TEST_F(LocalServerService, AServiceStartedAgainWhileItsServerIsDownWaitsForTheServer) {
    startService();
    ASSERT_EQ(warehouse(), "Almacén General");
    ASSERT_EQ(service.stop(), 0);
    server.kill();
    service.start({}, {"FIREBIRD=" + server.clientRoot()});
    ASSERT_TRUE(service.waitListening(port, 60s));

    const auto asked = std::chrono::steady_clock::now();
    const std::string down = warehouse();
    EXPECT_NE(down.find("No se puede hacer contacto con el servidor BD."), std::string::npos) << down;
    // Within the pool's bound of 10 s, asked again every 100 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 9s);

    server.restart();
    // Nothing holds the file: the ERP opens it at once, and the service goes through the server.
    db::Connection erp = attachThroughServer();
    EXPECT_EQ(warehouse(), "Almacén General");
    EXPECT_GE(serviceAttachments(erp), 1);
}

// While the server is down, every call answers within the pool's 10 s, however many
// attachments it asks for: an order, which is run once more when its first run failed on the
// link, shares one wait between its runs, beside two other calls.
TEST_F(LocalServerService, WhileTheServerIsDownEveryCallAnswersWithinTheBound) {
    startService();
    ASSERT_EQ(warehouse(), "Almacén General");
    server.kill();

    using Clock = std::chrono::steady_clock;
    const auto asked = Clock::now();
    auto timed = [&](std::function<std::string()> call) {
        return std::async(std::launch::async, [call, asked] {
            std::string said = call();
            return std::make_pair(said, Clock::now() - asked);
        });
    };
    auto order = timed([&] {
        const auto reply = testsupport::httpRequest(
            {.method = "POST",
             .url = "http://127.0.0.1:" + std::to_string(port) + "/zenqo/vxq/Metodo/PEDIDOS/" + database.name(),
             .body = zq::test::documentoXml(zq::test::encabezadoPedido(), {{"PAQ-001", "2", "129", "0", "258"}}),
             .headers = {},
             .timeoutSeconds = 60});
        const auto body = nlohmann::json::parse(text::latin1ToUtf8(reply.body), nullptr, false);
        if (reply.status != 200 || !body.is_object() || !body.contains("resultado") || !body["resultado"].is_object())
            return "status " + std::to_string(reply.status) + ": " + reply.body;
        return body["resultado"].value("mensaje", std::string("<none>"));
    });
    auto first = timed([&] { return warehouse(); }), second = timed([&] { return warehouse(); });
    for (auto* call : {&order, &first, &second}) {
        const auto [said, took] = call->get();
        std::cout << "answered after " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                  << " ms: " << said << "\n";
        EXPECT_NE(said.find("No se puede hacer contacto con el servidor BD."), std::string::npos) << said;
        EXPECT_GE(took, 9s);
        // The bound, and what a loaded machine adds to it; never two waits of it.
        EXPECT_LT(took, 15s);
    }
    EXPECT_FALSE(testsupport::holdsFile(service.pid(), database.path())) << "the engine holds the file";
}

// The service on the bare path of the copy (LR=L), its server of either kind.
class ServerOfEitherKind : public ::testing::TestWithParam<testsupport::FirebirdServer::Mode> {
protected:
    ServerOfEitherKind() : server(GetParam()) { server.share(database.folder()); }

    void startService() {
        service.writeFile("puerto.txt", std::to_string(port) + "\r\n");
        service.writeFile("Conexion.ini", "[CONEXION]\r\nLR=L\r\nDATOS=" + database.folder() +
                                              "/\r\nEMPRESA=" + database.name() +
                                              ".fdb\r\nUSUARIO=SYSDBA\r\nPASSWD=" + server.password() + "\r\n");
        service.start({}, {"FIREBIRD=" + server.clientRoot()});
        ASSERT_TRUE(service.waitListening(port, 30s));
    }

    std::string url(const std::string& method, const std::vector<std::string>& args) const {
        std::string u = "http://127.0.0.1:" + std::to_string(port) + "/zenqo/vxq/Metodo/" + method;
        for (const std::string& a : args) u += "/" + testsupport::urlEncode(a);
        return u;
    }

    zq::test::TestDatabase database;
    testsupport::FirebirdServer server;
    testsupport::ServiceProcess service;
    const int port = testsupport::freePort();
};

std::string modeName(const ::testing::TestParamInfo<testsupport::FirebirdServer::Mode>& info) {
    return info.param == testsupport::FirebirdServer::Mode::Super ? "SuperServer" : "SuperClassic";
}

// The error body of a call that could not reach the database's server (an order's message
// names the connection first).
nlohmann::json noServerBody(const std::string& prefix = "") {
    return {{"resultado",
             {{"mensaje", prefix + "No se puede hacer contacto con el servidor BD.   ::exception"}, {"status", 500}}}};
}

// The server is dead: calls wait for it within their bound (see also server_outage_test.cpp).
using DeadServer = ServerOfEitherKind;

// More searches than their company's gate holds (its width and 32 waiting) just after the server
// was killed: those that find the queue full are answered at once, as the others are at their
// bound, that the server cannot be reached; none as over capacity, which only a server that
// answers makes it. They come 25 ms apart, all within the first one's bound: a burst of 48 at
// one instant could find the listener's 32 handlers all taken by calls still on their way to the
// gate on a loaded machine, which is the listener's own over capacity, not the gate's.
TEST_P(DeadServer, MoreHeavyCallsThanTheQueueAreAllAnsweredThatTheServerCannotBeReached) {
    startService();
    ASSERT_EQ(testsupport::httpGet(url("GET_CONFIG", {database.name()})).status, 200);
    server.kill();
    testsupport::HttpRequest search;
    search.url = url("BUSQUEDA_ARTICULOS", {database.name(), "profesional", "N", "2"});
    search.timeoutSeconds = 120;
    std::vector<std::future<testsupport::HttpReply>> replies;
    for (int i = 0; i < 48; ++i) {
        replies.push_back(std::async(std::launch::async, [&search] { return testsupport::httpRequest(search); }));
        std::this_thread::sleep_for(25ms);
    }
    for (auto& r : replies) {
        const testsupport::HttpReply reply = r.get();
        EXPECT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(nlohmann::json::parse(text::latin1ToUtf8(reply.body), nullptr, false), noServerBody()) << reply.body;
    }
}

// A Firebird server going down that still holds its port: it rejects each client's first
// packet (op_reject) and closes the link, and the client reports "connection rejected by remote
// interface".
class DyingServer {
public:
    explicit DyingServer(int port) : listener_(::socket(AF_INET, SOCK_STREAM, 0)) {
        const int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 64) != 0)
            throw std::runtime_error("cannot hold port " + std::to_string(port));
        thread_ = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                pollfd waiting{listener_, POLLIN, 0};
                if (::poll(&waiting, 1, 50) <= 0) continue;
                const int link = ::accept(listener_, nullptr, nullptr);
                if (link < 0) continue;
                pollfd packet{link, POLLIN, 0};
                char bytes[4096];
                if (::poll(&packet, 1, 2000) > 0 && ::recv(link, bytes, sizeof bytes, 0) > 0) {
                    constexpr unsigned char kReject[] = {0, 0, 0, 4};
                    // Counted before it goes out: the client may read it, and the test the count, at once.
                    ++rejected_;
                    (void)::send(link, kReject, sizeof kReject, MSG_NOSIGNAL);
                }
                ::close(link);
            }
        });
    }
    ~DyingServer() {
        thread_.request_stop();
        thread_.join();
        ::close(listener_);
    }
    DyingServer(const DyingServer&) = delete;
    DyingServer& operator=(const DyingServer&) = delete;

    int rejected() const { return rejected_; }

private:
    int listener_;
    std::atomic<int> rejected_ = 0;
    std::jthread thread_;
};

// A call that meets the server's refusal while it goes down waits for the server as for one that
// is away: answered within the call's bound when the server does not come back, and served when
// it comes back within it.
TEST_P(DeadServer, AServerRejectingTheLinkAsItGoesDownIsWaitedFor) {
    startService();
    const auto config = testsupport::httpGet(url("GET_CONFIG", {database.name()}));
    ASSERT_EQ(config.status, 200);
    const auto expected = nlohmann::json::parse(text::latin1ToUtf8(config.body), nullptr, false);
    ASSERT_TRUE(expected.is_object() && expected.contains("nombre_almacen")) << config.body;
    server.kill();
    using Clock = std::chrono::steady_clock;
    auto timedCall = [&] {
        const auto asked = Clock::now();
        const auto reply = testsupport::httpGet(url("GET_CONFIG", {database.name()}));
        return std::make_tuple(reply.status, nlohmann::json::parse(text::latin1ToUtf8(reply.body), nullptr, false),
                               Clock::now() - asked);
    };
    {
        const DyingServer dying(server.port());
        const auto [status, body, took] = timedCall();
        EXPECT_EQ(status, 200);
        EXPECT_EQ(body, noServerBody());
        EXPECT_GE(took, 9s);
        EXPECT_LT(took, 15s);
        EXPECT_GE(dying.rejected(), 2);
    }
    std::optional<DyingServer> dying(std::in_place, server.port());
    auto during = std::async(std::launch::async, timedCall);
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(during.wait_for(0s), std::future_status::timeout) << "answered at once";
    dying.reset();
    server.restart();
    const auto [status, body, took] = during.get();
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body, expected);
    EXPECT_LT(took, 15s);
}

INSTANTIATE_TEST_SUITE_P(Modes, DeadServer,
                         ::testing::Values(testsupport::FirebirdServer::Mode::Super,
                                           testsupport::FirebirdServer::Mode::SuperClassic),
                         modeName);

// A server that goes down while the service's first attachment is being made (a busy server is
// slow to open a file) has answered for the file all the same: the service, whose pool had not
// yet seen it answer, waits for it rather than open the file with its own engine, which would
// hold the file beside the server once it is back. The database's connect trigger holds the
// service's attachment in the server until the server is killed.
TEST_F(LocalServerService, AServerLostWhileItOpensTheFileIsWaitedForNotReplaced) {
    auto run = [&](const std::string& sql) {
        db::Connection cn = attachThroughServer();
        db::Transaction tr(cn);
        tr.start();
        db::Statement q(tr);
        q.sql(sql).execute();
        tr.commit();
    };
    run("CREATE TRIGGER ZQ_RETIENE ON CONNECT AS DECLARE HASTA TIMESTAMP; BEGIN "
        "IF (RDB$GET_CONTEXT('SYSTEM', 'NETWORK_PROTOCOL') IS NOT NULL AND RDB$GET_CONTEXT('SYSTEM', 'CLIENT_PID') <> " +
        std::to_string(::getpid()) +
        ") THEN BEGIN HASTA = DATEADD(60 SECOND TO CAST('NOW' AS TIMESTAMP)); "
        "WHILE (CAST('NOW' AS TIMESTAMP) < HASTA) DO BEGIN END END END");
    service.writeFile("puerto.txt", std::to_string(port) + "\r\n");
    service.writeFile("Conexion.ini", "[CONEXION]\r\nDATOS=" + database.folder() + "/\r\nEMPRESA=" + database.name() +
                                          ".fdb\r\nUSUARIO=SYSDBA\r\nPASSWD=" + server.password() + "\r\n");
    service.start({}, {"FIREBIRD=" + server.clientRoot()});
    auto held = [&] {
        db::Connection cn = attachThroughServer();
        db::Transaction tr(cn);
        tr.start();
        db::Statement q(tr);
        q.sql("SELECT COUNT(*) AS N FROM MON$ATTACHMENTS WHERE MON$REMOTE_PID = :PID").setInt("PID", service.pid());
        q.open();
        return q.field("N").asInt() > 0;
    };
    bool waiting = false;
    for (auto until = std::chrono::steady_clock::now() + 60s; !waiting && std::chrono::steady_clock::now() < until;)
        if (!(waiting = held())) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(waiting) << "the service never attached";
    server.kill();
    ASSERT_TRUE(service.waitListening(port, 60s));

    const std::string down = warehouse();
    EXPECT_NE(down.find("No se puede hacer contacto con el servidor BD."), std::string::npos) << down;
    EXPECT_FALSE(testsupport::holdsFile(service.pid(), database.path())) << "the engine holds the file";

    server.restart();
    run("DROP TRIGGER ZQ_RETIENE");
    db::Connection erp = attachThroughServer();
    EXPECT_EQ(warehouse(), "Almacén General");
    EXPECT_GE(serviceAttachments(erp), 1);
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

    // A server going down that still holds its port rejects the link: as good as away, for a
    // remote name too.
    const DyingServer dying(server.port());
    EXPECT_EQ(call(error), "");
    EXPECT_EQ(error, "No se puede hacer contacto con el servidor BD.");
    EXPECT_GE(dying.rejected(), 1);
}

// The ERP's server, with a lock table of its own, killed and restarted five times while the
// portal writes and reads orders through the service (LR=L, its engine in the Classic layout
// of the build with another lock folder) and the ERP writes orders through the server. The
// service's engine must never open the file the server serves: two lock managers on one file
// give one folio to two orders and break its pages.
class ServerRestarts : public ServerOfEitherKind {
protected:
    using Clock = std::chrono::steady_clock;

    // Orders of the ERP's own through its server, each in a transaction of its own, until the
    // server goes away; the folio is taken as the service takes it.
    void erpWrites(int first, int count) {
        const std::string script = scripts.file("erp" + std::to_string(first) + ".sql");
        std::ofstream out(script);
        out << "CONNECT '" << server.remote(database.path()) << "' USER 'SYSDBA' PASSWORD '" << server.password()
            << "';\nSET TERM !! ;\n";
        for (int n = first; n < first + count; ++n) {
            out << "SET TRANSACTION READ COMMITTED RECORD_VERSION WAIT LOCK TIMEOUT 10!!\n"
                   "EXECUTE BLOCK AS DECLARE C INTEGER; DECLARE ID INTEGER; BEGIN "
                   "SELECT CONSECUTIVO FROM FOLIOS_VENTAS WHERE SERIE = 'P' AND TIPO_DOCTO = 'P' WITH LOCK INTO :C; "
                   "UPDATE FOLIOS_VENTAS SET CONSECUTIVO = :C + 1 WHERE SERIE = 'P' AND TIPO_DOCTO = 'P'; "
                   "EXECUTE PROCEDURE GEN_DOCTO_ID RETURNING_VALUES :ID; "
                   "INSERT INTO DOCTOS_VE (DOCTO_VE_ID, TIPO_DOCTO, FOLIO, FECHA, CLIENTE_ID, ALMACEN_ID, DESCRIPCION) "
                   "VALUES (:ID, 'P', 'P' || LPAD(:C, 8, '0'), CURRENT_DATE, 2, 1, 'erp-"
                << n << "'); END!!\nCOMMIT!!\n";
        }
        out.close();
        zq::test::runCommand({std::getenv("ZQ_FIREBIRD_ISQL"), "-q", "-i", script});
    }

    // How long the ERP waits, after its server answers again, to open the file.
    Clock::duration erpAttaches() {
        const auto from = Clock::now();
        for (;;) {
            try {
                db::Connection::attach({.database = server.remote(database.path()), .password = server.password()})
                    .detach();
                return Clock::now() - from;
            } catch (const db::Error& e) {
                if (Clock::now() - from > 60s) throw;
                std::this_thread::sleep_for(50ms);
            }
        }
    }

    zq::test::TempDir scripts;
};

TEST_P(ServerRestarts, TheFileHasOneLockManagerThroughFiveServerRestarts) {
    startService();

    struct Order {
        std::string marker;
        testsupport::HttpReply reply;
    };
    struct Read {
        testsupport::HttpReply reply;
        Clock::time_point answered;
    };
    std::atomic<bool> stop = false;
    std::mutex mutex;
    std::vector<Order> orders;
    std::vector<Read> reads;
    std::vector<std::jthread> threads;
    for (int w = 0; w < 3; ++w) {
        threads.emplace_back([&, w] {
            for (int n = 0; !stop; ++n) {
                Order o;
                o.marker = "portal-" + std::to_string(w) + "-" + std::to_string(n);
                const std::string xml = zq::test::documentoXml(
                    zq::test::con(zq::test::encabezadoPedido(), "Descripcion", o.marker), {{"CUA-001"}});
                testsupport::HttpRequest request;
                request.method = "POST";
                request.url = url("PEDIDOS", {database.name(), xml});
                try {
                    o.reply = testsupport::httpRequest(request);
                } catch (const std::exception& e) {
                    o.reply.body = std::string("no reply: ") + e.what();
                }
                std::lock_guard lock(mutex);
                orders.push_back(std::move(o));
            }
        });
    }
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&] {
            while (!stop) {
                Read read;
                try {
                    read.reply = testsupport::httpGet(url("GET_CONFIG", {database.name()}));
                } catch (const std::exception& e) {
                    read.reply.body = std::string("no reply: ") + e.what();
                }
                read.answered = Clock::now();
                std::lock_guard lock(mutex);
                reads.push_back(std::move(read));
            }
        });
    }
    // Whether the service's engine ever holds the file: the process then has it open itself.
    // When it was first seen, in ms from here, tells which restart (or the start) it came with.
    const Clock::time_point begun = Clock::now();
    auto msSince = [&](Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(t - begun).count();
    };
    std::atomic<bool> engineHeld = false;
    std::atomic<long long> engineSeenAt = -1;
    threads.emplace_back([&] {
        while (!stop) {
            if (testsupport::holdsFile(service.pid(), database.path()) && !engineHeld.exchange(true))
                engineSeenAt = msSince(Clock::now());
            std::this_thread::sleep_for(10ms);
        }
    });
    std::atomic<int> erpRuns = 0;
    // A few orders at a time, as the ERP's users make them: back to back, the ERP would take the
    // series' row from the portal's writers at every turn.
    threads.emplace_back([&] {
        for (int first = 0; !stop; first += 5) {
            erpWrites(first, 5);
            ++erpRuns;
            std::this_thread::sleep_for(100ms);
        }
    });

    Clock::duration slowest{};

    std::vector<Clock::time_point> restarts;
    std::string killedAt;
    for (int restart = 0; restart < 5; ++restart) {
        std::this_thread::sleep_for(1500ms);
        killedAt += " " + std::to_string(msSince(Clock::now()));
        server.kill();
        std::this_thread::sleep_for(1500ms);
        server.restart();
        restarts.push_back(Clock::now());
        const Clock::duration attach = erpAttaches();
        slowest = std::max(slowest, attach);
        // The bound within which a pool's caller gets an attachment.
        EXPECT_LT(attach, 10s) << "restart " << restart;
    }
    std::this_thread::sleep_for(1500ms);
    stop = true;
    threads.clear();
    std::string restartedAt;
    for (const Clock::time_point t : restarts) restartedAt += " " + std::to_string(msSince(t));
    EXPECT_FALSE(engineHeld) << "the service's engine opened the file the server serves, first seen at " << engineSeenAt
                             << " ms (the server killed at" << killedAt << " ms, back at" << restartedAt << " ms)";
    // How long after each restart the portal's reads were answered again.
    Clock::duration portalBack{};
    for (const Clock::time_point restarted : restarts) {
        Clock::duration first = 1h;
        for (const Read& r : reads)
            if (r.answered > restarted && r.reply.body.find("nombre_almacen") != std::string::npos)
                first = std::min(first, r.answered - restarted);
        portalBack = std::max(portalBack, first);
    }
    auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    std::cout << "after each restart the ERP attached within " << ms(slowest) << " ms and the portal read again "
              << "within " << ms(portalBack) << " ms; " << orders.size() << " orders and " << reads.size()
              << " reads through the service, " << erpRuns << " runs of the ERP's writer\n";
    service.stop();
    server.kill();

    // The file as the ERP's tools see it with the server stopped. A server killed in the middle
    // of its work leaves warnings (pages it had taken and not yet used); errors are damage.
    const zq::test::CommandResult gfix =
        zq::test::runCommand({std::getenv("ZQ_FIREBIRD_GFIX"), "-v", "-full", "-user", "SYSDBA", database.path()});
    EXPECT_EQ(gfix.exitCode, 0) << gfix.out << gfix.err;
    EXPECT_FALSE(std::regex_search(gfix.out + gfix.err, std::regex("Number of [a-z ]* errors")))
        << gfix.out << gfix.err;
    std::cout << "gfix -v -full: " << (gfix.out.empty() ? "nothing to report\n" : gfix.out);

    std::map<std::string, std::vector<std::string>> byFolio;  // the descriptions of each folio's orders
    std::map<std::string, std::string> folioOf;               // and the folio of each description
    db::Connection cn = database.connect();
    {
        db::Transaction tr(cn);
        tr.start();
        db::Statement q(tr);
        q.sql("SELECT FOLIO, COALESCE(DESCRIPCION, '') AS D FROM DOCTOS_VE WHERE TIPO_DOCTO = 'P'");
        for (q.open(); !q.eof(); q.next()) {
            byFolio[q.field("FOLIO").asString()].push_back(q.field("D").asString());
            folioOf[q.field("D").asString()] = q.field("FOLIO").asString();
        }
    }
    for (const auto& [folio, descriptions] : byFolio)
        EXPECT_EQ(descriptions.size(), 1u) << "folio " << folio << " stored " << descriptions.size() << " times";

    std::size_t made = 0;
    for (const Order& o : orders) {
        const auto body = nlohmann::json::parse(text::latin1ToUtf8(o.reply.body), nullptr, false);
        ASSERT_EQ(o.reply.status, 200) << o.marker << ": " << o.reply.body;
        ASSERT_TRUE(body.is_object()) << o.marker << ": " << o.reply.body;
        if (body.contains("folio")) {
            ++made;
            EXPECT_EQ(folioOf[o.marker], body["folio"]) << o.marker << ": " << o.reply.body;
        } else {
            ASSERT_TRUE(body["resultado"].is_object()) << o.marker << ": " << o.reply.body;
            // A failure leaves nothing behind, but for the order whose commit the server's death
            // cut short: whether it was written the service cannot know, and its reply says so.
            if (folioOf.contains(o.marker)) {
                EXPECT_EQ(body["resultado"]["mensaje"].get<std::string>().find("No se sabe si quedó guardado"), 0u)
                    << o.marker << " was stored: " << o.reply.body;
            }
        }
    }
    for (const Read& r : reads) {
        const auto body = nlohmann::json::parse(text::latin1ToUtf8(r.reply.body), nullptr, false);
        ASSERT_EQ(r.reply.status, 200) << r.reply.body;
        ASSERT_TRUE(body.is_object()) << r.reply.body;
        if (!body.contains("resultado")) {
            EXPECT_EQ(body["nombre_almacen"], "Almacén General") << r.reply.body;
        }
    }
    EXPECT_GT(made, 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, ServerRestarts,
                         ::testing::Values(testsupport::FirebirdServer::Mode::SuperClassic,
                                           testsupport::FirebirdServer::Mode::Super),
                         modeName);

}  // namespace

int main(int argc, char** argv) { return testsupport::runWithFirebirdServer(argc, argv); }
