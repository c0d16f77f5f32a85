// An ERP update changes procedures while the service runs: the calls after the change, on the
// attachments the service kept from before it, answer as a service started afterwards does.
// With the service's own engine, and through a Firebird server (SuperServer and SuperClassic)
// that holds the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "api/documento_request.h"
#include "platform/text/encoding.h"
#include "support/files.h"
#include "support/firebird_server.h"
#include "support/hold_points.h"
#include "support/http_client.h"
#include "support/service_fixture.h"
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

// The balances' procedure of the client feed with its inputs renamed, an output added after the
// first, and other balances.
const char* const kChangedBalances =
    "ALTER PROCEDURE ORSP_CL_AUX_CLI_EX (CLIENTE INTEGER, DESDE DATE, HASTA DATE, MONEDA CHAR(1), CEROS CHAR(1), "
    "ROTACION_SI CHAR(1)) "
    "RETURNS (CLIENTE_ID INTEGER, ZQ_NUEVO NUMERIC(15,2), SALDO_INI_CXC NUMERIC(15,2), CARGOS_CXC NUMERIC(15,2), "
    "CREDITOS_CXC NUMERIC(15,2), SALDO_FIN_CXC NUMERIC(15,2), SALDO_INI_XACR NUMERIC(15,2), CARGOS_XACR NUMERIC(15,2), "
    "CREDITOS_XACR NUMERIC(15,2), SALDO_FIN_XACR NUMERIC(15,2), SALDO_PROMEDIO NUMERIC(15,2), VENTAS_NETAS "
    "NUMERIC(15,2), ROTACION NUMERIC(15,4), DIAS_RECUPERACION NUMERIC(15,2), FECHA_FIN_MES DATE) "
    "AS BEGIN CLIENTE_ID = :CLIENTE; ZQ_NUEVO = -1500; SALDO_INI_CXC = 0; CARGOS_CXC = 0; CREDITOS_CXC = 0; "
    "SALDO_FIN_CXC = 2000 + :CLIENTE; SALDO_INI_XACR = 0; CARGOS_XACR = 0; CREDITOS_XACR = 0; SALDO_FIN_XACR = 0; "
    "SALDO_PROMEDIO = 0; VENTAS_NETAS = 0; ROTACION = 0; DIAS_RECUPERACION = 0; FECHA_FIN_MES = :HASTA; SUSPEND; END";

enum class Mode { embedded, super, superClassic };

class ProcedureChange : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override {
        if (GetParam() != Mode::embedded) {
            if (testsupport::FirebirdServer::program().empty()) GTEST_SKIP() << "no Firebird server program";
            server = std::make_unique<testsupport::FirebirdServer>(
                GetParam() == Mode::super ? testsupport::FirebirdServer::Mode::Super
                                          : testsupport::FirebirdServer::Mode::SuperClassic);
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

    void execute(const std::string& sql) { change({sql}); }

    // What a new attachment computes with the balances' procedure (its error, when it fails).
    std::string balances() {
        try {
            db::Connection cn = erp();
            db::Transaction tr(cn);
            tr.start();
            db::Statement q(tr);
            return q
                .sql(
                    "SELECT CAST(SUM(B.SALDO_FIN_CXC) AS VARCHAR(30)) S FROM CLIENTES C LEFT JOIN "
                    "ORSP_CL_AUX_CLI_EX(C.CLIENTE_ID, '2020-01-01', 'NOW', 'S', 'N', 'S') B ON 1 = 1")
                .firstText("S");
        } catch (const std::exception& e) {
            return e.what();
        }
    }
    // The procedures' version as committed.
    std::string proceduresVersion() {
        db::Connection cn = erp();
        db::Transaction tr(cn);
        tr.start();
        db::Statement q(tr);
        return q.sql("SELECT CAST(SUM(RDB$RECORD_VERSION) AS VARCHAR(30)) V FROM RDB$PROCEDURES").firstText("V");
    }

    // An ERP update whose commit lasts as long as the test wants: it changes the balances'
    // procedure, then builds an index whose expression waits until releaseUpdate() (a minute at
    // most) and then, when `failing`, fails, and the commit with it. Firebird gives the changed
    // procedure to new attachments early in the commit, before the index is built, and leaves it
    // with those that took it up even when the commit fails. Returns once a new attachment
    // computes other balances while the commit goes on.
    void holdUpdate(bool failing) {
        execute("CREATE TABLE ZQ_COMPUERTA (ABIERTA INTEGER)");
        execute("INSERT INTO ZQ_COMPUERTA VALUES (0)");
        execute("CREATE TABLE ZQ_INDEXADA (ID INTEGER)");
        execute("INSERT INTO ZQ_INDEXADA VALUES (1)");
        execute(std::string("CREATE FUNCTION ZQ_ESPERA (I INTEGER) RETURNS INTEGER AS DECLARE HASTA TIMESTAMP; BEGIN "
                            "HASTA = DATEADD(60 SECOND TO CAST('NOW' AS TIMESTAMP)); "
                            "WHILE (CAST('NOW' AS TIMESTAMP) < HASTA AND NOT EXISTS (SELECT 1 FROM ZQ_COMPUERTA WHERE "
                            "ABIERTA = 1)) DO BEGIN END RETURN ") +
                (failing ? "I / 0" : "I") + "; END");
        const std::string oldBalances = balances(), committedVersion = proceduresVersion();
        updating_.emplace(erp());
        update_.emplace(*updating_);
        update_->start();
        db::Statement q(*update_);
        q.sql(kChangedBalances).execute();
        q.sql("CREATE INDEX ZQ_INDEXADA_ESPERA ON ZQ_INDEXADA COMPUTED BY (ZQ_ESPERA(ID))").execute();
        committed_ = std::async(std::launch::async, [this] {
            try {
                update_->commit();
                return true;
            } catch (const db::Error&) {
                return false;
            }
        });
        bool inEffect = false;
        for (auto until = std::chrono::steady_clock::now() + 30s;
             !inEffect && std::chrono::steady_clock::now() < until;) {
            std::this_thread::sleep_for(50ms);
            inEffect = balances() != oldBalances;
        }
        EXPECT_TRUE(inEffect) << "the change never took effect before its commit ended";
        EXPECT_EQ(committed_.wait_for(0s), std::future_status::timeout) << "the commit ended";
        EXPECT_EQ(proceduresVersion(), committedVersion);
    }
    // Lets the held update's commit end: whether it committed.
    bool releaseUpdate() {
        execute("UPDATE ZQ_COMPUERTA SET ABIERTA = 1");
        const bool committed = committed_.get();
        if (update_->active()) update_->rollback();
        return committed;
    }
    void TearDown() override {
        if (committed_.valid()) releaseUpdate();
    }

    // A service on the bare path of the copy; through the test's server in server mode. `ini`
    // is added to its Conexion.ini, `env` to its environment.
    std::unique_ptr<testsupport::ServiceProcess> startService(int port, const std::string& ini = {},
                                                              std::vector<std::string> env = {}) {
        auto service = std::make_unique<testsupport::ServiceProcess>();
        service->writeFile("puerto.txt", std::to_string(port) + "\r\n");
        service->writeFile("Conexion.ini", "[CONEXION]\r\nDATOS=" + database.folder() +
                                               "/\r\nEMPRESA=" + database.name() + ".fdb\r\nUSUARIO=SYSDBA\r\nPASSWD=" +
                                               (server ? server->password() : std::string("masterkey")) + "\r\n" + ini);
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
    std::optional<db::Connection> updating_;
    std::optional<db::Transaction> update_;
    std::future<bool> committed_;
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

// The check costs a call no transaction of its own: 200 cheap calls on kept attachments start
// 200 transactions in the database, their own. The database's counter is read in a transaction
// of the test's before and after them.
TEST_P(ProcedureChange, CheapCallsStartOneTransactionEach) {
    const int port = testsupport::freePort();
    auto running = startService(port);
    auto get = [&](const std::string& method) {
        const auto reply = testsupport::httpGet("http://127.0.0.1:" + std::to_string(port) + "/zenqo/vxq/Metodo/" +
                                                method + "/" + database.name());
        EXPECT_EQ(reply.status, 200) << method;
        const auto body = ordered_json::parse(text::latin1ToUtf8(reply.body), nullptr, false);
        return body;
    };
    // What the two calls answer, once their attachments are kept.
    const ordered_json salespeople = get("VENDEDORES"), company = get("GET_DATOS_EMPRESA");
    ASSERT_TRUE(salespeople.is_array() && !salespeople.empty()) << salespeople.dump();
    ASSERT_TRUE(company.is_object() && company.contains("rfc")) << company.dump();

    db::Connection counter = erp();
    auto transaction = [&] {
        db::Transaction tr(counter);
        tr.start();
        db::Statement q(tr);
        return q.sql("SELECT CURRENT_TRANSACTION AS T FROM RDB$DATABASE").firstInteger("T");
    };
    const std::int64_t before = transaction();
    for (int n = 0; n < 100; ++n) {
        ASSERT_EQ(get("VENDEDORES"), salespeople) << "call " << n;
        ASSERT_EQ(get("GET_DATOS_EMPRESA"), company) << "call " << n;
    }
    const std::int64_t started = transaction() - before - 1;
    std::cout << "200 cheap calls started " << started << " transactions\n";
    EXPECT_LE(started, 200);
}

// The client feed's reply, parsed, with its status.
struct Reply {
    long status = 0;
    ordered_json body;
};
Reply clientsReply(int port, const std::string& company) {
    const auto reply = testsupport::httpGet("http://127.0.0.1:" + std::to_string(port) + "/zenqo/vxq/Metodo/CLIENTES/" +
                                            company + "/5/0/0/N");
    return {reply.status, ordered_json::parse(text::latin1ToUtf8(reply.body), nullptr, false)};
}

// A service whose data folder holds 40 companies, searched in turn by 8 clients: once each
// company's kept attachments have served a search, a search starts one transaction in its
// company's file, its own; what it read of its procedures' signatures is kept for every
// company, not only for the last few searched. Each file's counter is read in a transaction of
// the test's before and after the searches.
using ManyCompanies = ProcedureChange;

TEST_P(ManyCompanies, ASearchStartsOneTransactionHoweverManyCompanies) {
    constexpr std::size_t kCompanies = 40, kClients = 8, kSearches = 800;
    std::vector<std::string> companies = {database.name()};
    while (companies.size() < kCompanies) {
        companies.push_back("EMPRESA" + std::to_string(companies.size()));
        std::filesystem::copy_file(database.path(), database.folder() + "/" + companies.back() + ".fdb");
    }
    const int port = testsupport::freePort();
    auto running = startService(port);
    auto search = [&](testsupport::HttpClient& http, const std::string& company) {
        testsupport::HttpRequest request;
        request.url = "http://127.0.0.1:" + std::to_string(port) + "/zenqo/vxq/Metodo/BUSQUEDA_ARTICULOS/" + company +
                      "/Cuaderno/N/2";
        const auto reply = http.request(request);
        return Reply{reply.status, ordered_json::parse(text::latin1ToUtf8(reply.body), nullptr, false)};
    };
    testsupport::HttpClient first;
    const Reply expected = search(first, database.name());
    ASSERT_EQ(expected.status, 200);
    ASSERT_TRUE(expected.body.is_array() && !expected.body.empty()) << expected.body.dump();
    // Each client goes through the companies in turn, from a place of its own.
    auto searches = [&] {
        std::vector<std::jthread> clients;
        for (std::size_t c = 0; c < kClients; ++c)
            clients.emplace_back([&, c] {
                testsupport::HttpClient http;
                for (std::size_t n = 0; n < kSearches / kClients; ++n) {
                    const std::string& company = companies[(c * kCompanies / kClients + n) % kCompanies];
                    const Reply reply = search(http, company);
                    EXPECT_EQ(reply.status, 200) << company;
                    EXPECT_EQ(reply.body, expected.body) << company << ": " << reply.body.dump().substr(0, 400);
                }
            });
    };
    searches();  // every company's attachments made, and what they take up read
    std::vector<db::Connection> files;
    auto counters = [&] {
        std::vector<std::int64_t> read;
        for (db::Connection& file : files) {
            db::Transaction tr(file);
            tr.start();
            db::Statement q(tr);
            read.push_back(q.sql("SELECT CURRENT_TRANSACTION AS T FROM RDB$DATABASE").firstInteger("T"));
        }
        return read;
    };
    for (const std::string& company : companies) {
        db::ConnectionSettings settings = database.utf8();
        settings.database = database.folder() + "/" + company + ".fdb";
        files.push_back(db::Connection::attach(settings));
    }
    const std::vector<std::int64_t> before = counters();
    searches();
    const std::vector<std::int64_t> after = counters();
    std::int64_t started = 0;
    for (std::size_t i = 0; i < files.size(); ++i) started += after[i] - before[i] - 1;
    const double perSearch = static_cast<double>(started) / kSearches;
    std::cout << kSearches << " searches in " << kCompanies << " companies started " << started
              << " transactions: " << perSearch << " a search\n";
    EXPECT_LE(perSearch, 1.02);
}

INSTANTIATE_TEST_SUITE_P(Embedded, ManyCompanies, ::testing::Values(Mode::embedded),
                         [](const auto&) { return std::string("Embedded"); });

// The message of an error body, "" for anything else.
std::string errorMessage(const ordered_json& body) {
    if (!body.is_object() || !body.contains("resultado") || !body["resultado"].is_object()) return std::string();
    return body["resultado"].value("mensaje", std::string());
}

const char* const kCambiaron = "Los procedimientos de la base de datos cambiaron";

// Whether `point` held a call within `limit`, or `reply` came first.
bool heldBefore(const testsupport::HoldPoints& holds, const std::string& point, std::future<Reply>& reply,
                std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (reply.wait_for(20ms) != std::future_status::ready && std::chrono::steady_clock::now() < until)
        if (holds.held(point, 0s)) return true;
    return false;
}

// A call whose new attachment takes up the balances' procedure while an update of it commits
// computes on neither form (the balances read at the old places). Its check cannot read the
// procedures then: it is not answered from that run.
TEST_P(ProcedureChange, NoReplyIsGivenOnAChangeWhoseCommitIsUnderWay) {
    testsupport::HoldPoints holds;
    const int port = testsupport::freePort();
    // Every call on an attachment of its own, as a busy service's new ones are.
    auto running = startService(port, "[HTTP]\r\nPOOL_SIZE=0\r\n", {holds.environment()});
    const Reply before = clientsReply(port, database.name());
    ASSERT_EQ(before.status, 200);
    ASSERT_TRUE(before.body.is_array()) << before.body.dump();

    holdUpdate(false);
    ASSERT_FALSE(HasFailure());

    // The call computes on what its new attachment finds and is held before its check; the reply
    // of a second run is held too, until the commit has ended.
    holds.arm("reply-check");
    holds.arm("reply-check-again");
    std::future<Reply> during = std::async(std::launch::async, [&] { return clientsReply(port, database.name()); });
    const bool held = heldBefore(holds, "reply-check", during, 60s);
    holds.release("reply-check");
    const bool heldAgain = held && heldBefore(holds, "reply-check-again", during, 60s);
    EXPECT_TRUE(releaseUpdate());
    holds.release("reply-check-again");
    const Reply reply = during.get();
    ASSERT_TRUE(held);
    const Reply after = clientsReply(port, database.name());
    ASSERT_EQ(after.status, 200);
    ASSERT_NE(after.body, before.body);

    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.body == before.body || reply.body == after.body ||
                errorMessage(reply.body).starts_with(kCambiaron))
        << "from the old definition's reply: " << ordered_json::diff(before.body, reply.body).dump()
        << "\nfrom the new one's: " << ordered_json::diff(after.body, reply.body).dump();
    EXPECT_TRUE(heldAgain) << "no second run";
}

// An update whose commit fails after its change took effect: an attachment that took up the
// changed procedure meanwhile keeps that form, and the procedures read as before, so such an
// attachment must not be kept. The calls afterwards answer as a service started afresh does.
TEST_P(ProcedureChange, NoAttachmentThatTookUpAFailedChangeIsKept) {
    const int port = testsupport::freePort();
    auto running = startService(port);
    holdUpdate(true);
    ASSERT_FALSE(HasFailure());
    // Refused while the commit goes on: both runs meet the change in flight.
    const Reply during = clientsReply(port, database.name());
    EXPECT_EQ(during.status, 200);
    EXPECT_TRUE(errorMessage(during.body).starts_with(kCambiaron)) << during.body.dump();
    EXPECT_FALSE(releaseUpdate());

    const int freshPort = testsupport::freePort();
    auto fresh = startService(freshPort);
    const Reply expected = clientsReply(freshPort, database.name());
    ASSERT_EQ(expected.status, 200);
    ASSERT_TRUE(expected.body.is_array()) << expected.body.dump();
    for (int n = 0; n < 3; ++n) {
        const Reply reply = clientsReply(port, database.name());
        EXPECT_EQ(reply.status, 200);
        EXPECT_TRUE(reply.body == expected.body) << ordered_json::diff(expected.body, reply.body).dump();
    }
}

// An ERP transaction that altered a procedure and is left open, then rolled back. An attachment
// that first takes the procedure up meanwhile, even one the service kept from other calls, gets
// the change's forms half made (the balances read at the old places) and keeps them after the
// rollback. So no call is answered from such an attachment, none is kept, each call ends within
// the service's waits, and the ERP's transaction ends whenever it wants.
TEST_P(ProcedureChange, NoReplyIsGivenWhileAChangeIsLeftOpen) {
    Reply before;
    {
        const int freshPort = testsupport::freePort();
        auto fresh = startService(freshPort);
        before = clientsReply(freshPort, database.name());
        ASSERT_EQ(before.status, 200);
        ASSERT_TRUE(before.body.is_array()) << before.body.dump();
    }
    // The kept attachment has served the search only: the balances' procedure is new to it.
    const int port = testsupport::freePort();
    auto running = startService(port);
    ASSERT_EQ(testsupport::httpGet("http://127.0.0.1:" + std::to_string(port) +
                                   "/zenqo/vxq/Metodo/BUSQUEDA_ARTICULOS/" + database.name() + "/%20/N/2")
                  .status,
              200);

    auto oldOrRefused = [&](int at) {
        const auto from = std::chrono::steady_clock::now();
        const Reply reply = clientsReply(at, database.name());
        EXPECT_EQ(reply.status, 200);
        EXPECT_TRUE(reply.body == before.body || errorMessage(reply.body).starts_with(kCambiaron))
            << ordered_json::diff(before.body, reply.body).dump();
        // Bounded by the service's waits for the change's rows (a second on each of two runs).
        EXPECT_LT(std::chrono::steady_clock::now() - from, 10s);
    };
    {
        db::Connection cn = erp();
        db::Transaction update(cn);
        update.start();
        db::Statement q(update);
        q.sql(kChangedBalances).execute();
        for (int n = 0; n < 2; ++n) oldOrRefused(port);
        {
            // A service started meanwhile: all its attachments are new.
            const int freshPort = testsupport::freePort();
            auto fresh = startService(freshPort);
            oldOrRefused(freshPort);
        }
        update.rollback();
    }
    for (int n = 0; n < 2; ++n) {
        const Reply reply = clientsReply(port, database.name());
        EXPECT_EQ(reply.status, 200);
        EXPECT_TRUE(reply.body == before.body) << ordered_json::diff(before.body, reply.body).dump();
    }

    // Left open again, and committed this time: the calls afterwards answer the new definition.
    db::Connection cn = erp();
    db::Transaction update(cn);
    update.start();
    db::Statement q(update);
    q.sql(kChangedBalances).execute();
    oldOrRefused(port);
    update.commit();
    const Reply after = clientsReply(port, database.name());
    EXPECT_EQ(after.status, 200);
    EXPECT_NE(after.body, before.body);
    EXPECT_TRUE(after.body.is_array()) << after.body.dump();
}

// An ERP transaction that altered the search's and the client feed's procedures, left open.
// Firebird gives the changed procedures' forms half made (a mismatch, or values read at the old
// places) to an attachment that takes them up meanwhile, new to them or (with its statements
// prepared anew) one that used them before. Such a call answers the refusal, never what it
// computed nor Firebird's own text; one that runs no procedure (the salespeople) is answered as
// before the change. On a service that kept its attachments and on one started meanwhile.
TEST_P(ProcedureChange, DuringAChangeLeftOpenACallIsAnsweredRightOrRefused) {
    const int port = testsupport::freePort();
    auto running = startService(port);
    const Answers before = answers(port);
    auto get = [&](int at, const std::string& path) {
        const auto reply = testsupport::httpGet("http://127.0.0.1:" + std::to_string(at) + "/zenqo/vxq/Metodo/" + path);
        return Reply{reply.status, ordered_json::parse(text::latin1ToUtf8(reply.body), nullptr, false)};
    };
    const std::string sellersPath = "VENDEDORES/" + database.name();
    const Reply sellers = get(port, sellersPath);
    ASSERT_EQ(sellers.status, 200);
    ASSERT_TRUE(sellers.body.is_array() && !sellers.body.empty()) << sellers.body.dump();
    const std::vector<std::pair<std::string, ordered_json>> procedures = {
        {"BUSQUEDA_ARTICULOS/" + database.name() + "/%20/N/2", before.search},
        {"CLIENTES/" + database.name() + "/50/0/0/N", before.clients}};
    auto rightOrRefused = [&](int at) {
        for (const auto& [path, expected] : procedures) {
            const auto from = std::chrono::steady_clock::now();
            const Reply reply = get(at, path);
            EXPECT_EQ(reply.status, 200) << path;
            EXPECT_TRUE(reply.body == expected || errorMessage(reply.body).starts_with(kCambiaron))
                << path << ": " << reply.body.dump().substr(0, 400);
            // Two runs, each waiting a second at its check for the change to end.
            EXPECT_LT(std::chrono::steady_clock::now() - from, 10s) << path;
        }
        const Reply plain = get(at, sellersPath);
        EXPECT_EQ(plain.status, 200);
        EXPECT_EQ(plain.body, sellers.body);
    };

    db::Connection cn = erp();
    db::Transaction update(cn);
    update.start();
    db::Statement q(update);
    q.sql(kChangedPrice).execute();
    q.sql(kChangedBalances).execute();
    rightOrRefused(port);
    {
        const int freshPort = testsupport::freePort();
        auto fresh = startService(freshPort);
        for (int n = 0; n < 2; ++n) rightOrRefused(freshPort);
        // An order on attachments new to the procedures it runs: refused, and stored nowhere.
        testsupport::HttpRequest request;
        request.method = "POST";
        request.url =
            "http://127.0.0.1:" + std::to_string(freshPort) + "/zenqo/vxq/Metodo/PEDIDOS/" + database.name() + "/" +
            testsupport::urlEncode(zq::test::documentoXml(
                zq::test::con(zq::test::encabezadoPedido(), "Descripcion", "durante la actualizacion"), {{"CUA-001"}}));
        const auto order = testsupport::httpRequest(request);
        EXPECT_EQ(order.status, 200);
        EXPECT_TRUE(
            errorMessage(ordered_json::parse(text::latin1ToUtf8(order.body), nullptr, false)).starts_with(kCambiaron))
            << order.body;
    }
    update.rollback();
    EXPECT_EQ(answers(port), before);
    db::Transaction tr(cn);
    tr.start();
    db::Statement stored(tr);
    EXPECT_EQ(stored.sql("SELECT COUNT(*) AS N FROM DOCTOS_VE WHERE DESCRIPCION = 'durante la actualizacion'")
                  .firstInteger("N"),
              0);
}

// An ERP transaction that altered the account statement's procedures (an output added before
// the ones it reads), left open while calls come on attachments new to them: Firebird gives them
// the forms half made, and a value read at its old place fails to convert. Each reply is the
// statement on the old definition or the refusal, whole: the service's message where the
// statement's failures put theirs, never Firebird's text of what the half-made forms did.
TEST_P(ProcedureChange, DuringAChangeLeftOpenAStatementIsRightOrTheRefusalAlone) {
    const int port = testsupport::freePort();
    auto running = startService(port, "[HTTP]\r\nPOOL_SIZE=0\r\n");
    auto statement = [&] {
        const auto from = std::chrono::steady_clock::now();
        const auto reply = testsupport::httpGet("http://127.0.0.1:" + std::to_string(port) +
                                                "/zenqo/vxq/Metodo/GET_ESTADO_DE_CUENTA/" + database.name() +
                                                "/01-10-2023/31-12-2023/13");
        return std::make_pair(Reply{reply.status, ordered_json::parse(text::latin1ToUtf8(reply.body), nullptr, false)},
                              std::chrono::steady_clock::now() - from);
    };
    const Reply before = statement().first;
    ASSERT_EQ(before.status, 200);
    ASSERT_TRUE(before.body.is_object() && before.body.contains("empresa")) << before.body.dump();
    // The refusal as the statement's failures are written, with how far the call came.
    auto refusal = [](const std::string& paso) {
        return ordered_json::parse(
            std::string(R"({"resultado":{"mensaje": "Los procedimientos de la base de datos cambiaron mientras se )") +
            R"(atendía la llamada (una actualización del ERP); intente de nuevo.- X)" + paso +
            R"(   ::exception", "status": 500}})");
    };
    auto refused = [&](const ordered_json& body) {
        for (int paso = 0; paso <= 10; ++paso)
            if (body == refusal(std::to_string(paso))) return true;
        return false;
    };

    db::Connection cn = erp();
    db::Transaction update(cn);
    update.start();
    db::Statement q(update);
    q.sql(kChangedBalances).execute();
    q.sql(kChangedAdvances).execute();
    // 20 calls, four at a time.
    std::mutex mutex;
    std::vector<std::pair<Reply, std::chrono::steady_clock::duration>> replies;
    {
        std::vector<std::jthread> clients;
        for (int c = 0; c < 4; ++c)
            clients.emplace_back([&] {
                for (int n = 0; n < 5; ++n) {
                    auto answered = statement();
                    std::lock_guard lock(mutex);
                    replies.push_back(std::move(answered));
                }
            });
    }
    update.rollback();

    std::vector<double> refusals;  // how long each reply but the statement took, in seconds
    for (const auto& [reply, took] : replies) {
        EXPECT_EQ(reply.status, 200);
        if (reply.body == before.body) continue;
        refusals.push_back(std::chrono::duration<double>(took).count());
        EXPECT_TRUE(refused(reply.body)) << reply.body.dump().substr(0, 600);
    }
    std::sort(refusals.begin(), refusals.end());
    if (!refusals.empty())
        std::cout << refusals.size() << " of " << replies.size() << " calls refused, in " << refusals.front() << " to "
                  << refusals.back() << " s (p50 " << refusals[refusals.size() / 2] << " s, p99 "
                  << refusals[std::min(refusals.size() - 1, refusals.size() * 99 / 100)] << " s)\n";
    EXPECT_EQ(statement().first.body, before.body);
}

// The ERP's update while the portal calls: a procedure of the search and one of the client feed
// changed every second for 30 s and changed back, while 8 clients call both. A reply computed
// partly on one definition and partly on the other would be neither a fresh service's reply
// for the old one nor for the new one.
// Through the ERP's server only: Firebird 3's engine goes down now and then when an attachment
// opens and first uses a procedure while another attachment alters it (plain clients that
// attach and call do it without this service), and in the service's own engine that takes the
// service's process with it. The ERP's server that goes down is started again, as the
// machine's service manager would, and the update goes on.
using UpdateStorm = ProcedureChange;

TEST_P(UpdateStorm, EveryReplyIsComputedOnOneDefinition) {
    const std::vector<std::string> changed = {kChangedPrice, kChangedBalances};
    const std::vector<std::string> restored = {zq::test::demoProcedure("03_prices.sql", "GET_PRECIO_ARTCLI"),
                                               zq::test::demoProcedure("05_receivables.sql", "ORSP_CL_AUX_CLI_EX")};
    // Short calls, so that one seldom spans two changes.
    const std::vector<std::string> paths = {"BUSQUEDA_ARTICULOS/" + database.name() + "/Cuaderno/N/2",
                                            "CLIENTES/" + database.name() + "/5/0/0/N"};
    // What happened when, in ms from the test's start: shown with a failure, beside the
    // server's log, so that a bad reply can be set against the changes and the server's crashes.
    const auto t0 = std::chrono::steady_clock::now();
    const std::time_t started = std::time(nullptr);
    auto ms = [&] { return static_cast<long>((std::chrono::steady_clock::now() - t0) / 1ms); };
    std::mutex eventsMutex;
    std::vector<std::string> events;
    auto event = [&](const std::string& what) {
        std::lock_guard lock(eventsMutex);
        events.push_back(std::to_string(ms()) + " ms: " + what);
    };
    struct Reply {
        std::size_t path = 0;
        long status = 0;
        std::string body;           // UTF-8
        long begun = 0, ended = 0;  // ms
    };
    auto call = [&](testsupport::HttpClient& http, int port, std::size_t path) {
        Reply r;
        r.path = path;
        r.begun = ms();
        testsupport::HttpRequest request;
        request.url = "http://127.0.0.1:" + std::to_string(port) + "/zenqo/vxq/Metodo/" + paths[path];
        try {
            const auto reply = http.request(request);
            r.status = reply.status;
            r.body = text::latin1ToUtf8(reply.body);
        } catch (const std::exception& e) {
            r.body = std::string("no reply: ") + e.what();
        }
        r.ended = ms();
        return r;
    };
    // What a service started on each definition answers.
    auto freshAnswers = [&] {
        const int port = testsupport::freePort();
        auto fresh = startService(port);
        testsupport::HttpClient http;
        std::vector<ordered_json> answers;
        for (std::size_t p = 0; p < paths.size(); ++p) {
            const Reply r = call(http, port, p);
            answers.push_back(ordered_json::parse(r.body, nullptr, false));
            EXPECT_TRUE(r.status == 200 && answers.back().is_array()) << paths[p] << ": " << r.body;
        }
        return answers;
    };
    const std::vector<ordered_json> before = freshAnswers();
    change(changed);
    const std::vector<ordered_json> after = freshAnswers();
    change(restored);
    for (std::size_t p = 0; p < paths.size(); ++p) ASSERT_NE(before[p], after[p]) << paths[p];

    const int port = testsupport::freePort();
    auto running = startService(port);
    std::atomic<bool> stop = false;
    std::mutex mutex;
    std::vector<Reply> replies;
    std::atomic<std::size_t> seenOld = 0, seenNew = 0;  // 200 replies equal to either, as they come
    std::vector<std::jthread> clients;
    for (std::size_t c = 0; c < 8; ++c) {
        clients.emplace_back([&, c] {
            testsupport::HttpClient http;
            for (std::size_t n = c; !stop; ++n) {
                Reply r = call(http, port, n % paths.size());
                if (r.status == 200) {
                    const ordered_json body = ordered_json::parse(r.body, nullptr, false);
                    if (body == before[r.path]) ++seenOld;
                    if (body == after[r.path]) ++seenNew;
                }
                std::lock_guard lock(mutex);
                replies.push_back(std::move(r));
            }
        });
    }
    // The portal is in use before the update begins.
    std::this_thread::sleep_for(2s);
    // The update, made and undone every second by the ERP; one the database turns down (a
    // procedure in use) is made at the next second.
    int changes = 0, restarts = 0;
    std::vector<long> downAt;  // when the server was found down, or dropped the ERP's link, in ms
    std::chrono::steady_clock::duration slowestChange{}, slowestRestore{};
    auto startAgainIfDown = [&] {
        if (server->running()) return;
        downAt.push_back(ms());
        event("the ERP's server went down (exit status " + std::to_string(server->exitStatus().value_or(-1)) +
              ") and is started again");
        server->restart();
        event("the ERP's server answers again");
        ++restarts;
    };
    // The ERP's change, waited for 20 s at most: its transaction waits 10 s for a lock, and it
    // usually takes less than 3. Past that, a server that runs no query for a fresh attachment
    // either is hung: it is killed and started again, as a machine's administrator would. One
    // that answers others while the change waits on fails the test, for something holds the
    // ERP's change. Whether the change was made; one the server turned down throws.
    auto changeWithin = [&](const std::vector<std::string>& statements) {
        auto done = std::async(std::launch::async, [&] { change(statements); });
        if (done.wait_for(20s) == std::future_status::ready) {
            done.get();
            return true;
        }
        auto query = std::async(std::launch::async, [&] {
            db::Connection cn = erp();
            db::Transaction tr(cn);
            tr.start();
            db::Statement q(tr);
            q.sql("SELECT 1 FROM RDB$DATABASE").open();
        });
        // Whether `work` ended without an error (after waiting for it to end).
        auto succeeded = [](std::future<void>& work) {
            try {
                work.get();
                return true;
            } catch (const std::exception&) {
                return false;
            }
        };
        const bool answers = query.wait_for(5s) == std::future_status::ready && succeeded(query);
        EXPECT_FALSE(answers) << "the ERP's change waited over 20 s while its server answered other queries";
        downAt.push_back(ms());
        event("the ERP's server answered nothing for 20 s and is started again");
        server->kill();
        succeeded(done);
        if (query.valid()) succeeded(query);
        server->restart();
        event("the ERP's server answers again");
        ++restarts;
        return false;
    };
    const auto start = std::chrono::steady_clock::now();
    // On a busy machine few calls may be answered on the new definitions (2 of 316 once, on a
    // SuperClassic server, while the other tests ran): the update goes on past 30 s, up to
    // 2 minutes, until calls were answered on both.
    auto updating = [&](std::chrono::steady_clock::time_point at) {
        return at < start + 30s || ((seenOld == 0 || seenNew == 0) && at < start + 120s);
    };
    for (auto next = start; updating(next); next += 1s) {
        std::this_thread::sleep_until(next);
        startAgainIfDown();
        try {
            const auto from = std::chrono::steady_clock::now();
            const std::string name = changes % 2 == 0 ? "change" : "restore";
            event(name + " begins");
            if (!changeWithin(changes % 2 == 0 ? changed : restored)) continue;
            event(name + " committed");
            auto& slowest = changes % 2 == 0 ? slowestChange : slowestRestore;
            slowest = std::max(slowest, std::chrono::steady_clock::now() - from);
            ++changes;
        } catch (const db::Error& e) {
            // A server that aborts may take seconds more to end than to drop its links.
            if (e.isConnectionLost()) downAt.push_back(ms());
            event(std::string("the ERP's change was turned down: ") + e.what());
        }
    }
    stop = true;
    clients.clear();
    startAgainIfDown();
    if (changes % 2 == 1) changeWithin(restored);
    EXPECT_GE(changes, 10);
    const std::optional<int> serviceEnded = running->waitExit(0ms);
    EXPECT_FALSE(serviceEnded) << "the service went down with the ERP's update, exit status " << *serviceEnded;

    // The message of an error body, "" for anything else.
    auto message = [](const ordered_json& body) {
        if (!body.is_object() || !body.contains("resultado") || !body["resultado"].is_object()) return std::string();
        return body["resultado"].value("mensaje", std::string());
    };
    // What a call answers while the ERP's server is down: its connection lost, or none made.
    auto serverLost = [](const std::string& message) {
        for (const char* lost :
             {"No se puede hacer contacto con el servidor BD.", "Error reading data from the connection",
              "Error writing data to the connection", "Unable to complete network request",
              "connection rejected by remote interface", "connection shutdown", "connection lost to database"})
            if (message.find(lost) != std::string::npos) return true;
        return false;
    };
    // A call the server's crash overtook fails with what the dying server said (most often its
    // refusal of a half-made form: a change being committed is lost with the crash), which the
    // service can no longer ask it about. The crash is found within seconds. A reply with data is
    // never excused.
    auto failedAsItWentDown = [&](const Reply& r, const std::string& message) {
        for (const long down : downAt)
            if (!message.empty() && r.begun <= down && down <= r.ended + 5000) return true;
        return false;
    };
    std::size_t onOld = 0, onNew = 0, refused = 0, lost = 0, failedAsDown = 0;
    for (const Reply& r : replies) {
        const ordered_json body = ordered_json::parse(r.body, nullptr, false);
        if (r.status == 200 && body == before[r.path]) {
            ++onOld;
        } else if (r.status == 200 && body == after[r.path]) {
            ++onNew;
        } else if (r.status == 200 && message(body).starts_with("Los procedimientos de la base de datos cambiaron")) {
            // Changed again while the call ran once more: a failure that says so.
            ++refused;
        } else if (restarts > 0 && serverLost(message(body))) {
            ++lost;
        } else if (failedAsItWentDown(r, message(body))) {
            ++failedAsDown;
        } else if (r.status == 200 && body.is_array()) {
            // Where it departs from the nearer of the two.
            const auto fromOld = ordered_json::diff(before[r.path], body),
                       fromNew = ordered_json::diff(after[r.path], body);
            ADD_FAILURE() << paths[r.path] << " called at " << r.begun << " ms and answered at " << r.ended
                          << " ms neither definition's reply: "
                          << (fromOld.size() <= fromNew.size() ? "from the old, " + fromOld.dump()
                                                               : "from the new, " + fromNew.dump());
        } else {
            ADD_FAILURE() << paths[r.path] << " called at " << r.begun << " ms answered at " << r.ended << " ms "
                          << r.status << ": " << r.body;
        }
    }
    std::cout << replies.size() << " calls during " << changes << " changes: " << onOld << " on the old definitions, "
              << onNew << " on the new ones, " << refused << " refused, " << lost << " without the ERP's server, "
              << failedAsDown << " failed as it went down (" << restarts << " restarts); the slowest change took "
              << std::chrono::duration_cast<std::chrono::milliseconds>(slowestChange).count()
              << " ms, the slowest restore "
              << std::chrono::duration_cast<std::chrono::milliseconds>(slowestRestore).count() << " ms\n";
    EXPECT_GT(onOld, 0u);
    EXPECT_GT(onNew, 0u);
    if (HasFailure()) {
        std::tm utc{};
        char at[32] = "";
        std::strftime(at, sizeof at, "%H:%M:%S UTC", ::gmtime_r(&started, &utc));
        std::cout << "The storm, in ms from the test's start (" << at << "):\n";
        for (const std::string& e : events) std::cout << "  " << e << "\n";
        std::cout << "The ERP's server's log:\n" << server->log() << "\n";
    }
}

std::string modeName(const ::testing::TestParamInfo<Mode>& info) {
    return info.param == Mode::embedded ? "Embedded" : info.param == Mode::super ? "SuperServer" : "SuperClassic";
}
INSTANTIATE_TEST_SUITE_P(Modes, ProcedureChange, ::testing::Values(Mode::embedded, Mode::super, Mode::superClassic),
                         modeName);
INSTANTIATE_TEST_SUITE_P(Servers, UpdateStorm, ::testing::Values(Mode::super, Mode::superClassic), modeName);

}  // namespace
