// The ERP's server goes away (killed), or stops answering without going away, as a hung machine,
// a paused virtual machine or a cut network do: its process stopped (SIGSTOP), or the path to it
// black-holed (a relay that passes nothing and leaves new links' SYNs unanswered). Every call is
// answered within its bound of 10 s from its arrival that the server cannot be reached, a write
// whose commit may have been taken says that nobody can tell, and once the server answers again
// the service serves at once.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/documento_request.h"
#include "platform/db/db.h"
#include "platform/text/encoding.h"
#include "support/cutting_relay.h"
#include "support/firebird_server.h"
#include "support/hold_points.h"
#include "support/http_client.h"
#include "support/service_fixture.h"
#include "support/service_process.h"
#include "support/test_database.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Mode = testsupport::FirebirdServer::Mode;

constexpr const char* kNoServer = "No se puede hacer contacto con el servidor BD.";
// The bound, and what a loaded machine adds to it; never two waits of it.
constexpr auto kAnsweredWithin = 13s;

long long ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// The error body of a call that could not reach the database's server (an order's message names
// the connection first).
nlohmann::json noServerBody(const std::string& prefix = "") {
    return {{"resultado", {{"mensaje", prefix + kNoServer + "   ::exception"}, {"status", 500}}}};
}

enum class Fault {
    killed,      // the server's process killed, started again after
    stopped,     // its process stopped, then let go on
    blackHoled,  // the path to it black-holed, then restored
};

// How the server stops answering, and how the service reaches it.
struct Outage {
    Mode mode;
    Fault fault;
    bool remote;   // LR=R, rather than the bare path through the machine's server
    int poolSize;  // POOL_SIZE
};

std::string outageName(const ::testing::TestParamInfo<Outage>& info) {
    const Outage& o = info.param;
    const char* fault = o.fault == Fault::killed ? "_ServerKilled" : o.fault == Fault::stopped ? "_ServerStopped"
                                                                                               : "_PathBlackHoled";
    return std::string(o.mode == Mode::Super ? "SuperServer" : "SuperClassic") + fault +
           (o.remote ? "_Remote" : "_Local") + "_PoolSize" + std::to_string(o.poolSize);
}

class ServerOutage : public ::testing::TestWithParam<Outage> {
protected:
    ServerOutage() : server(GetParam().mode), relay(server.port()) { server.share(database.folder()); }

    void startService(const std::vector<std::string>& env = {}) {
        const Outage& o = GetParam();
        // The black hole is the relay's: the service reaches the server through it.
        const bool blackHoled = o.fault == Fault::blackHoled;
        const int serverPort = blackHoled ? relay.port() : server.port();
        const std::string where = o.remote ? "LR=R\r\nSERVIDOR=127.0.0.1/" + std::to_string(serverPort) + "\r\n"
                                           : "LR=L\r\n";
        service.writeFile("puerto.txt", std::to_string(port) + "\r\n");
        service.writeFile("Conexion.ini", "[CONEXION]\r\n" + where + "DATOS=" + database.folder() + "/\r\nEMPRESA=" +
                                              database.name() + ".fdb\r\nUSUARIO=SYSDBA\r\nPASSWD=" + server.password() +
                                              "\r\n[HTTP]\r\nPOOL_SIZE=" + std::to_string(o.poolSize) + "\r\n");
        std::vector<std::string> environment = env;
        environment.push_back("FIREBIRD=" +
                              (blackHoled && !o.remote ? server.clientRootThrough(relay.port()) : server.clientRoot()));
        service.start({}, environment);
        ASSERT_TRUE(service.waitListening(port, 30s));
    }

    void stop() {
        switch (GetParam().fault) {
            case Fault::killed: return server.kill();
            case Fault::stopped: return server.suspend();
            case Fault::blackHoled: return relay.blackHole();
        }
    }
    void heal() {
        switch (GetParam().fault) {
            case Fault::killed: return server.restart();
            case Fault::stopped: return server.resume();
            case Fault::blackHoled: return relay.restore();
        }
    }

    testsupport::HttpRequest request(const std::string& method, const std::vector<std::string>& args,
                                     const std::string& body = "") const {
        testsupport::HttpRequest r;
        r.method = body.empty() ? "GET" : "POST";
        r.url = "http://127.0.0.1:" + std::to_string(port) + "/zenqo/vxq/Metodo/" + method;
        for (const std::string& a : args) r.url += "/" + testsupport::urlEncode(a);
        r.body = body;
        r.timeoutSeconds = 120;
        return r;
    }

    static nlohmann::json parsed(const testsupport::HttpReply& reply) {
        return nlohmann::json::parse(text::latin1ToUtf8(reply.body), nullptr, false);
    }

    std::string order(const std::string& marker) const {
        return zq::test::documentoXml(zq::test::con(zq::test::encabezadoPedido(), "Descripcion", marker), {{"CUA-001"}});
    }

    // The N of a statement's first row, as the ERP reads it.
    int erpCounts(const std::string& sql, const std::string& text = "") {
        db::Connection cn = server.attach(database.path());
        db::Transaction tr(cn);
        tr.start();
        db::Statement q(tr);
        q.sql(sql);
        if (!text.empty()) q.setText("T", text);
        q.open();
        return q.field("N").asInt();
    }

    // How many orders the database holds with the description `marker`.
    int ordersMarked(const std::string& marker) {
        return erpCounts("SELECT COUNT(*) AS N FROM DOCTOS_VE WHERE TIPO_DOCTO = 'P' AND DESCRIPCION = :T", marker);
    }

    // The T of a statement's first row, as the ERP reads it.
    std::string erpText(const std::string& sql, const std::string& text) {
        db::Connection cn = server.attach(database.path());
        db::Transaction tr(cn);
        tr.start();
        db::Statement q(tr);
        q.sql(sql).setText("T", text).open();
        return q.eof() ? std::string() : q.field("T").asString();
    }

    zq::test::TestDatabase database;
    testsupport::FirebirdServer server;
    testsupport::CuttingRelay relay;
    testsupport::ServiceProcess service;
    const int port = testsupport::freePort();
};

// A burst of 16 calls on a warm service while the server does not answer: the searches and
// client feeds, most of them queued at their company's gate, light calls and orders. Each has one
// bound of 10 s from its arrival, whatever it waits for (its turn, an attachment, the server, a
// call under way), and is answered within it that the server cannot be reached; none as over
// capacity, which only a server that answers makes it; no order is stored, and the service's
// engine never opens the file meanwhile. Once the server answers again, a light call is served
// within a second or two.
TEST_P(ServerOutage, EveryCallOfABurstIsAnsweredWithinItsBound) {
    startService();
    struct Call {
        std::string what;
        testsupport::HttpRequest request;
        nlohmann::json whenDown;
    };
    std::vector<Call> calls;
    auto add = [&](int times, const std::string& method, const std::vector<std::string>& args,
                   const std::string& body = "", const std::string& prefix = "") {
        for (int i = 0; i < times; ++i) calls.push_back({method, request(method, args, body), noServerBody(prefix)});
    };
    add(8, "BUSQUEDA_ARTICULOS", {database.name(), "profesional", "N", "2"});
    add(4, "CLIENTES", {database.name(), "50", "0", "0", "N"});
    add(2, "VENDEDORES", {database.name()});
    for (int i = 0; i < 2; ++i)
        calls.push_back({"PEDIDOS", request("PEDIDOS", {database.name()}, order("outage-" + std::to_string(i))),
                         noServerBody("Conexión:")});

    // Warm: each call once, so that the pool keeps attachments and the gate has its widths.
    std::map<std::string, nlohmann::json> served;
    for (const Call& c : calls) {
        if (c.what == "PEDIDOS") continue;
        const testsupport::HttpReply reply = testsupport::httpRequest(c.request);
        ASSERT_EQ(reply.status, 200) << c.what << ": " << reply.body;
        served[c.what] = parsed(reply);
        ASSERT_FALSE(served[c.what].is_discarded()) << c.what << ": " << reply.body;
        ASSERT_FALSE(served[c.what].is_object() && served[c.what].contains("resultado")) << c.what << ": " << reply.body;
    }

    stop();
    std::vector<std::future<std::pair<testsupport::HttpReply, Clock::duration>>> replies;
    for (const Call& c : calls)
        replies.push_back(std::async(std::launch::async, [&c] {
            const auto sent = Clock::now();
            testsupport::HttpReply reply = testsupport::httpRequest(c.request);
            return std::make_pair(reply, Clock::now() - sent);
        }));
    Clock::duration fastest = Clock::duration::max(), slowest{};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const auto [reply, took] = replies[i].get();
        fastest = std::min(fastest, took);
        slowest = std::max(slowest, took);
        EXPECT_EQ(reply.status, 200) << calls[i].what << ": " << reply.body;
        EXPECT_EQ(parsed(reply), calls[i].whenDown) << calls[i].what << " after " << ms(took) << " ms: " << reply.body;
        EXPECT_LT(took, kAnsweredWithin) << calls[i].what;
    }
    std::cout << "the burst answered in " << ms(fastest) << " to " << ms(slowest) << " ms\n";
    EXPECT_FALSE(testsupport::holdsFile(service.pid(), database.path())) << "the engine holds the file";

    heal();
    const auto healed = Clock::now();
    const testsupport::HttpReply back = testsupport::httpRequest(request("VENDEDORES", {database.name()}));
    const auto took = Clock::now() - healed;
    std::cout << "VENDEDORES answered " << ms(took) << " ms after the server answered again\n";
    EXPECT_EQ(parsed(back), served["VENDEDORES"]) << back.body;
    EXPECT_LT(took, 5s);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(ordersMarked("outage-" + std::to_string(i)), 0) << "an order answered as failed was stored";
}

INSTANTIATE_TEST_SUITE_P(
    Outages, ServerOutage,
    ::testing::Values(Outage{Mode::Super, Fault::killed, false, 32}, Outage{Mode::SuperClassic, Fault::killed, false, 32},
                      Outage{Mode::Super, Fault::stopped, false, 32}, Outage{Mode::SuperClassic, Fault::stopped, false, 32},
                      Outage{Mode::Super, Fault::stopped, true, 0}, Outage{Mode::SuperClassic, Fault::stopped, true, 0},
                      Outage{Mode::Super, Fault::blackHoled, false, 32},
                      Outage{Mode::SuperClassic, Fault::blackHoled, true, 32},
                      Outage{Mode::Super, Fault::blackHoled, true, 0},
                      Outage{Mode::SuperClassic, Fault::blackHoled, false, 0}),
    outageName);

// Calls already under way when the server stops (or its path is black-holed): a reader in the
// check before its reply, and an order in its commit (which a trigger of the database keeps busy
// for a few seconds). The reader
// is answered within its bound that the server cannot be reached; the order, whose commit the
// server may yet take, that nobody can tell, with the reply it would have had. Once the server
// goes on, it takes the commit: the order is stored once, never answered as failed.
using UnderWay = ServerOutage;

TEST_P(UnderWay, ACallUnderWayIsAnsweredWithinItsBoundAndAWriteNeverAsFailed) {
    server.runCommitted(database.path(), {"CREATE TABLE ZQ_TEST_COMMITTING (N INTEGER)"});
    server.runCommitted(database.path(), {"CREATE TRIGGER ZQ_TEST_SLOW_COMMIT ON TRANSACTION COMMIT AS DECLARE UNTIL TIMESTAMP; BEGIN "
             "IF (EXISTS(SELECT 1 FROM DOCTOS_VE WHERE DESCRIPCION = 'under-way' "
             "AND RDB$RECORD_VERSION = CURRENT_TRANSACTION)) THEN BEGIN "
             "IN AUTONOMOUS TRANSACTION DO INSERT INTO ZQ_TEST_COMMITTING (N) VALUES (1); "
             "UNTIL = DATEADD(4 SECOND TO CAST('NOW' AS TIMESTAMP)); "
             "WHILE (CAST('NOW' AS TIMESTAMP) < UNTIL) DO BEGIN END END END"});
    const testsupport::HoldPoints holds;
    startService({holds.environment()});

    holds.arm("reply-check");
    auto reader = std::async(std::launch::async, [&] {
        const auto sent = Clock::now();
        testsupport::HttpReply reply = testsupport::httpRequest(request("VENDEDORES", {database.name()}));
        return std::make_pair(reply, Clock::now() - sent);
    });
    ASSERT_TRUE(holds.held("reply-check"));
    stop();
    holds.release("reply-check");
    const auto [read, readTook] = reader.get();
    heal();
    std::cout << "the reader answered after " << ms(readTook) << " ms\n";
    EXPECT_EQ(read.status, 200);
    EXPECT_EQ(parsed(read), noServerBody()) << read.body;
    EXPECT_LT(readTook, kAnsweredWithin);

    auto writer = std::async(std::launch::async, [&] {
        const auto sent = Clock::now();
        testsupport::HttpReply reply =
            testsupport::httpRequest(request("PEDIDOS", {database.name()}, order("under-way")));
        return std::make_pair(reply, Clock::now() - sent);
    });
    bool committing = false;
    for (auto until = Clock::now() + 60s; !committing && Clock::now() < until; std::this_thread::sleep_for(20ms))
        committing = erpCounts("SELECT COUNT(*) AS N FROM ZQ_TEST_COMMITTING") > 0;
    ASSERT_TRUE(committing) << "the order's commit never began";
    stop();
    const auto [written, writeTook] = writer.get();
    heal();
    std::cout << "the order answered after " << ms(writeTook) << " ms: " << written.body << "\n";
    EXPECT_LT(writeTook, kAnsweredWithin);
    const nlohmann::json body = parsed(written);
    ASSERT_EQ(written.status, 200);
    ASSERT_TRUE(body.is_object() && body.contains("resultado") && body["resultado"].is_object()) << written.body;
    const std::string message = body["resultado"].value("mensaje", "");
    // The service's words, then the reply the order would have had, with its folio.
    const std::string unknown =
        "No se sabe si quedó guardado: se perdió el contacto con el servidor BD mientras se confirmaba. Búsquelo en "
        "el ERP antes de enviarlo de nuevo; de haber quedado guardado, la respuesta es: ";
    ASSERT_TRUE(message.starts_with(unknown)) << message;
    const std::string wouldBe = message.substr(unknown.size(), message.rfind("   ::exception") - unknown.size());
    const nlohmann::json reply = nlohmann::json::parse(wouldBe, nullptr, false);
    ASSERT_TRUE(reply.is_object() && reply.contains("folio")) << wouldBe;
    // The server finishes the commit once it goes on: the order is stored once, with that folio.
    int stored = 0;
    for (auto until = Clock::now() + 30s; Clock::now() < until && stored == 0; std::this_thread::sleep_for(200ms))
        stored = ordersMarked("under-way");
    EXPECT_EQ(stored, 1);
    EXPECT_EQ(erpText("SELECT FOLIO AS T FROM DOCTOS_VE WHERE TIPO_DOCTO = 'P' AND DESCRIPCION = :T", "under-way"),
              reply["folio"].get<std::string>());
}

// Calls whose statement is under way (a trigger or a procedure of the test's keeps it busy for a
// few seconds) when the server stops, or its path is black-holed: a statement of account in the
// credits of its open charges (which read on from the charges before them), a payment at its
// receipt, and an order at its header. Each answers within its bound, in the service's words as a
// call that cannot reach the server ("Conexión:" before them for an order; a statement of account
// says how far it came), never data, and stores nothing.
using HeldStatement = ServerOutage;

TEST_P(HeldStatement, ACallGivenUpMidStatementAnswersInTheServicesWordsAndStoresNothing) {
    // Armed by name, a holding place marks that it holds (in a transaction of its own), then keeps
    // its statement busy for four seconds.
    server.runCommitted(database.path(), {"CREATE TABLE ZQ_TEST_ARMED (NAME VARCHAR(20))",
                                          "CREATE TABLE ZQ_TEST_HELD (NAME VARCHAR(20))"});
    auto hold = [](const std::string& name) {
        return "IF (EXISTS(SELECT 1 FROM ZQ_TEST_ARMED WHERE NAME = '" + name +
               "')) THEN BEGIN IN AUTONOMOUS TRANSACTION DO INSERT INTO ZQ_TEST_HELD (NAME) VALUES ('" + name +
               "'); UNTIL = DATEADD(4 SECOND TO CAST('NOW' AS TIMESTAMP)); "
               "WHILE (CAST('NOW' AS TIMESTAMP) < UNTIL) DO BEGIN END END ";
    };
    // The credits of the open charges are read from the whole history: the balance before it, the
    // only call of MOVTOS_CLIENTE_CC that ends on the last day of 1999, is held.
    const std::string movements = erpText(
        "SELECT RDB$PROCEDURE_SOURCE AS T FROM RDB$PROCEDURES WHERE RDB$PROCEDURE_NAME = :T", "MOVTOS_CLIENTE_CC");
    const std::size_t begin = movements.find("BEGIN");
    ASSERT_NE(begin, std::string::npos) << movements;
    server.runCommitted(
        database.path(),
        {"ALTER PROCEDURE MOVTOS_CLIENTE_CC (CLIENTE_ID INTEGER, FECHA_INI DATE, FECHA_FIN DATE) "
         "RETURNS (CARGOS NUMERIC(15,2), CREDITOS NUMERIC(15,2), ANTICIPOS NUMERIC(15,2), VENTAS NUMERIC(15,2)) "
         "AS DECLARE UNTIL TIMESTAMP; " +
             movements.substr(0, begin) + "BEGIN IF (FECHA_FIN = DATE '1999-12-31') THEN BEGIN " + hold("ESTADO") +
             " END " + movements.substr(begin + 5),
         "CREATE TRIGGER ZQ_TEST_HOLD_CC FOR DOCTOS_CC BEFORE INSERT AS DECLARE UNTIL TIMESTAMP; BEGIN " +
             hold("COBRO") + " END",
         "CREATE TRIGGER ZQ_TEST_HOLD_VE FOR DOCTOS_VE BEFORE INSERT AS DECLARE UNTIL TIMESTAMP; BEGIN " +
             hold("PEDIDO") + " END"});
    startService();

    testsupport::HttpRequest payment =
        request("GENERA_CREDITO", {database.name(), "F00000001", "Cobro", "Depósito de cobranza", "", ""});
    payment.method = "POST";
    const nlohmann::json statementBody = {
        {"resultado", {{"mensaje", std::string(kNoServer) + "- X10   ::exception"}, {"status", 500}}}};
    struct Case {
        std::string hold;
        testsupport::HttpRequest request;
        nlohmann::json whenGivenUp;
        std::string stored;  // what it must leave as it was
    };
    const std::vector<Case> cases = {
        {"ESTADO", request("GET_ESTADO_DE_CUENTA", {database.name(), "01-10-2023", "31-12-2023", "13"}), statementBody,
         ""},
        {"COBRO", payment, noServerBody(),
         "SELECT (SELECT COUNT(*) FROM DOCTOS_CC) + (SELECT COUNT(*) FROM IMPORTES_DOCTOS_CC) AS N FROM RDB$DATABASE"},
        {"PEDIDO", request("PEDIDOS", {database.name()}, order("held-header")), noServerBody("Conexión:"),
         "SELECT COUNT(*) AS N FROM DOCTOS_VE WHERE DESCRIPCION = 'held-header'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hold);
        const int storedBefore = c.stored.empty() ? 0 : erpCounts(c.stored);
        server.runCommitted(database.path(), {"INSERT INTO ZQ_TEST_ARMED (NAME) VALUES ('" + c.hold + "')"});
        auto call = std::async(std::launch::async, [&] {
            const auto sent = Clock::now();
            testsupport::HttpReply reply = testsupport::httpRequest(c.request);
            return std::make_pair(reply, Clock::now() - sent);
        });
        bool held = false;
        for (auto until = Clock::now() + 60s; !held && Clock::now() < until; std::this_thread::sleep_for(20ms))
            held = erpCounts("SELECT COUNT(*) AS N FROM ZQ_TEST_HELD WHERE NAME = :T", c.hold) > 0;
        ASSERT_TRUE(held) << "the call never reached its statement";
        stop();
        const auto [reply, took] = call.get();
        heal();
        server.runCommitted(database.path(), {"DELETE FROM ZQ_TEST_ARMED"});
        std::cout << c.hold << " answered after " << ms(took) << " ms: " << reply.body << "\n";
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(parsed(reply), c.whenGivenUp) << reply.body;
        EXPECT_LT(took, kAnsweredWithin);
        if (!c.stored.empty()) {
            EXPECT_EQ(erpCounts(c.stored), storedBefore) << "a call answered as failed stored";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, HeldStatement,
                         ::testing::Values(Outage{Mode::Super, Fault::stopped, false, 32},
                                           Outage{Mode::SuperClassic, Fault::stopped, true, 32},
                                           Outage{Mode::SuperClassic, Fault::blackHoled, false, 0}),
                         outageName);

INSTANTIATE_TEST_SUITE_P(Modes, UnderWay,
                         ::testing::Values(Outage{Mode::Super, Fault::stopped, false, 32},
                                           Outage{Mode::SuperClassic, Fault::stopped, true, 32},
                                           Outage{Mode::Super, Fault::blackHoled, true, 0}),
                         outageName);

}  // namespace

int main(int argc, char** argv) { return testsupport::runWithFirebirdServer(argc, argv); }
