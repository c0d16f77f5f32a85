// An ERP update changes procedures while the service runs: the calls after the change, on the
// attachments the service kept from before it, answer as a service started afterwards does.
// With the service's own engine, and through a Firebird server that holds the file.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/text/encoding.h"
#include "support/files.h"
#include "support/firebird_server.h"
#include "support/http_client.h"
#include "support/service_process.h"
#include "support/test_database.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;

// An output added before the ones the blocks read, the inputs renamed, another result.
const char* const kChangedPrice =
    "ALTER PROCEDURE GET_PRECIO_ARTCLI (V_CLIENTE INTEGER, V_ARTICULO INTEGER, V_FECHA DATE) "
    "RETURNS (PRECIO_EMPRESA_ID INTEGER, ZQ_NUEVO INTEGER, PRECIO_UNITARIO NUMERIC(18,6), MONEDA_ID INTEGER) "
    "AS BEGIN PRECIO_EMPRESA_ID = 42; ZQ_NUEVO = 7; PRECIO_UNITARIO = 321.5 + :V_ARTICULO; MONEDA_ID = 1; "
    "SUSPEND; END";
const char* const kChangedAdvances =
    "ALTER PROCEDURE CALC_SALDO_ANTICIPOS_CLI (CLIENTE_ID INTEGER, FECHA DATE, EN_MONEDA_DOCTO CHAR(1)) "
    "RETURNS (ZQ_PRIMERO NUMERIC(15,2), SALDO_ANTICIPOS NUMERIC(15,2)) "
    "AS BEGIN ZQ_PRIMERO = 98765.43; SALDO_ANTICIPOS = 1000 + :CLIENTE_ID; SUSPEND; END";

enum class Mode { embedded, server };

class ProcedureChange : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override {
        if (GetParam() == Mode::server) {
            if (testsupport::FirebirdServer::program().empty()) GTEST_SKIP() << "no Firebird server program";
            server = std::make_unique<testsupport::FirebirdServer>();
            server->share(database.folder());
        }
    }

    // What changes the procedures: the ERP's own way to the file.
    db::Connection erp() {
        if (!server) return database.connect();
        return db::Connection::attach({.database = server->remote(database.path()), .password = server->password()});
    }

    void change(const std::vector<std::string>& statements) {
        db::Connection cn = erp();
        for (const std::string& sql : statements) {
            db::Transaction tr(cn);
            tr.start();
            db::Statement q(tr);
            q.sql(sql).execute();
            tr.commit();
        }
    }

    // A service on the bare path of the copy; through the test's server in server mode.
    std::unique_ptr<testsupport::ServiceProcess> startService(int port) {
        auto service = std::make_unique<testsupport::ServiceProcess>();
        service->writeFile("puerto.txt", std::to_string(port) + "\r\n");
        service->writeFile("Conexion.ini", "[CONEXION]\r\nDATOS=" + database.folder() +
                                               "/\r\nEMPRESA=" + database.name() + ".fdb\r\nUSUARIO=SYSDBA\r\nPASSWD=" +
                                               (server ? server->password() : std::string("masterkey")) + "\r\n");
        std::vector<std::string> env;
        if (server) env.push_back("FIREBIRD=" + server->clientRoot());
        service->start({}, env);
        EXPECT_TRUE(service->waitListening(port, 30s));
        return service;
    }

    // The search (GET_PRECIO_ARTCLI's block) and a client feed page (the balances' block).
    struct Answers {
        ordered_json search, clients;
        bool operator==(const Answers&) const = default;
        friend void PrintTo(const Answers& a, std::ostream* os) { *os << a.search.dump() << "\n" << a.clients.dump(); }
    };
    Answers answers(int port) {
        auto get = [&](const std::string& path) {
            const auto reply =
                testsupport::httpGet("http://127.0.0.1:" + std::to_string(port) + "/zenqo/vxq/Metodo/" + path);
            EXPECT_EQ(reply.status, 200) << path;
            const auto body = ordered_json::parse(text::latin1ToUtf8(reply.body), nullptr, false);
            EXPECT_TRUE(body.is_array() && !body.empty()) << path << ": " << reply.body;
            return body;
        };
        return {get("BUSQUEDA_ARTICULOS/" + database.name() + "/%20/N/2"),
                get("CLIENTES/" + database.name() + "/50/0/0/N")};
    }

    zq::test::TestDatabase database;
    std::unique_ptr<testsupport::FirebirdServer> server;
};

TEST_P(ProcedureChange, CallsAfterAChangeAnswerAsAFreshServiceDoes) {
    const std::string originalPrice = zq::test::demoProcedure("03_prices.sql", "GET_PRECIO_ARTCLI");
    const std::string originalAdvances = zq::test::demoProcedure("05_receivables.sql", "CALC_SALDO_ANTICIPOS_CLI");
    const int port = testsupport::freePort();
    auto running = startService(port);
    const Answers before = answers(port);
    // The same kept attachment serves call after call.
    ASSERT_EQ(answers(port), before);

    change({kChangedPrice, kChangedAdvances});
    const Answers changed = answers(port);
    {
        const int freshPort = testsupport::freePort();
        auto fresh = startService(freshPort);
        EXPECT_EQ(changed, answers(freshPort));
    }
    // The change reached both replies, at their places.
    ASSERT_TRUE(changed.search.is_array() && changed.clients.is_array());
    EXPECT_NE(changed.search, before.search);
    EXPECT_NE(changed.clients, before.clients);

    // And back, as when the update is undone.
    change({originalPrice, originalAdvances});
    EXPECT_EQ(answers(port), before);
}

INSTANTIATE_TEST_SUITE_P(Modes, ProcedureChange, ::testing::Values(Mode::embedded, Mode::server),
                         [](const auto& info) { return info.param == Mode::embedded ? "Embedded" : "Server"; });

}  // namespace
