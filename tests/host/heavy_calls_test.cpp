// The calls that run the ERP's procedures row by row, on the ERP's own kind of server: they take
// turns per database, wait without holding a web module, and past the queue's bound are turned
// away at once; the service keeps nothing between calls that would stop the ERP from altering
// a procedure they run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/db/db.h"
#include "platform/http/server.h"
#include "platform/text/encoding.h"
#include "support/firebird_server.h"
#include "support/http_client.h"
#include "support/service_fixture.h"
#include "support/service_process.h"
#include "support/test_database.h"

namespace {

using namespace std::chrono_literals;

// A procedure of the demo company as its script creates it, written as the ALTER that the
// ERP's update would run; `stall` goes first in its body, `variables` before it.
std::string alterFromScript(const std::string& script, const std::string& name, const std::string& variables = "",
                            const std::string& stall = "") {
    std::ifstream in(std::string(std::getenv("ZQ_SOURCE_DIR")) + "/db/procedures/" + script);
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    const std::size_t start = text.find("CREATE PROCEDURE " + name + " ");
    const std::size_t end = text.find("END^", start);
    if (start == std::string::npos || end == std::string::npos) throw std::runtime_error(name + " is not in " + script);
    std::string procedure = "ALTER" + text.substr(start + 6, end + 3 - start - 6);
    const std::size_t as = procedure.find("\nAS\n");
    procedure.insert(as + 4, variables);
    const std::size_t begin = procedure.find("\nBEGIN\n", as);
    procedure.insert(begin + 7, stall);
    return procedure;
}

class HeavyCalls : public ::testing::Test {
protected:
    HeavyCalls() { server.share(database.folder()); }

    db::Connection erp() {
        return db::Connection::attach({.database = server.remote(database.path()),
                                       .user = "SYSDBA",
                                       .password = server.password(),
                                       .charset = "UTF8"});
    }

    // Runs the statements in one transaction of the ERP's, committed.
    void erpRuns(const std::vector<std::string>& statements) { server.runCommitted(database.path(), statements); }

    void startService(const std::string& httpSection = "") {
        service.writeFile("puerto.txt", std::to_string(port) + "\r\n");
        service.writeFile("Conexion.ini", "[CONEXION]\r\nLR=R\r\nSERVIDOR=127.0.0.1/" + std::to_string(server.port()) +
                                              "\r\nDATOS=" + database.folder() + "/\r\nUSUARIO=SYSDBA\r\nPASSWD=" +
                                              server.password() + "\r\n" + httpSection);
        service.start({}, {"FIREBIRD=" + server.clientRoot()});
        ASSERT_TRUE(service.waitListening(port, 30s));
    }

    testsupport::HttpReply get(const std::string& method, const std::vector<std::string>& args) {
        std::string url = "http://127.0.0.1:" + std::to_string(port) + "/zenqo/vxq/Metodo/" + method;
        for (const std::string& a : args) url += "/" + testsupport::urlEncode(a);
        testsupport::HttpRequest request;
        request.url = url;
        request.timeoutSeconds = 600;
        return testsupport::httpRequest(request);
    }

    // One search at a time (HEAVY_CALLS=1), whose price procedure first updates a row of
    // ZQ_TEST_TURNO, waiting while another transaction holds it; then the ERP holds that row
    // (holding_), so that the next search holds its turn until the ERP lets the row go. A
    // search's reply before.
    std::string oneAtATimeWhileTheErpHoldsARow() {
        erpRuns({"CREATE TABLE ZQ_TEST_TURNO (N INTEGER)"});
        erpRuns({"INSERT INTO ZQ_TEST_TURNO (N) VALUES (0)",
                 alterFromScript("03_prices.sql", "PRECIO_CON_IMPTO", "DECLARE VARIABLE ZQ_INTENTOS INTEGER = 0;\n",
                                 "  WHILE (ZQ_INTENTOS < 100) DO\n  BEGIN\n    ZQ_INTENTOS = ZQ_INTENTOS + 1;\n"
                                 "    UPDATE ZQ_TEST_TURNO SET N = N + 1;\n    ZQ_INTENTOS = 1000;\n"
                                 "    WHEN ANY DO ZQ_INTENTOS = ZQ_INTENTOS;\n  END\n")});
        startService("[HTTP]\r\nHEAVY_CALLS=1\r\n");
        const std::string alone = search();
        holder_.emplace(erp());
        holding_.emplace(*holder_);
        holding_->start();
        db::Statement(*holding_).sql("UPDATE ZQ_TEST_TURNO SET N = N + 1").execute();
        return alone;
    }

    // The articles of a search for "profesional" by name, or what went wrong.
    std::string search() {
        const testsupport::HttpReply reply = get("BUSQUEDA_ARTICULOS", {database.name(), "profesional", "N", "2"});
        const auto body = nlohmann::json::parse(text::latin1ToUtf8(reply.body), nullptr, false);
        if (reply.status != 200 || !body.is_array() || body.empty())
            return "status " + std::to_string(reply.status) + ": " + reply.body;
        return body.dump();
    }

    zq::test::TestDatabase database;
    testsupport::FirebirdServer server;
    testsupport::ServiceProcess service;
    const int port = testsupport::freePort();
    std::optional<db::Connection> holder_;
    std::optional<db::Transaction> holding_;
};

// A search runs these procedures for each article it finds.
const std::pair<const char*, const char*> kSearchProcedures[] = {
    {"03_prices.sql", "GET_PRECIO_ARTCLI"},
    {"03_prices.sql", "GET_POLS_DSCTO_ARTCLI"},
    {"03_prices.sql", "PRECIO_CON_IMPTO"},
    {"04_inventory.sql", "CALC_DISP_ARTALM_S"},
};

TEST_F(HeavyCalls, TheErpAltersAProcedureOfTheSearchWhileTheServiceIsIdle) {
    startService();
    const std::string before = search();
    ASSERT_EQ(before.substr(0, 1), "[") << before;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(search(), before);

    for (const auto& [script, name] : kSearchProcedures) {
        SCOPED_TRACE(name);
        EXPECT_NO_THROW(erpRuns({alterFromScript(script, name)}));
    }
    EXPECT_EQ(search(), before);
}

// The first search holds its turn while the ERP holds a row its price procedure updates; the
// next 32 wait for theirs, the one after them is turned away, and a light call still runs.
TEST_F(HeavyCalls, OneAtATimeThirtyTwoWaitingTheNextTurnedAwayAndLightCallsServed) {
    const std::string alone = oneAtATimeWhileTheErpHoldsARow();
    ASSERT_EQ(alone.substr(0, 1), "[") << alone;

    constexpr int kCalls = 34;
    std::vector<std::future<testsupport::HttpReply>> calls;
    for (int i = 0; i < kCalls; ++i)
        calls.push_back(std::async(std::launch::async, [this] {
            return get("BUSQUEDA_ARTICULOS", {database.name(), "profesional", "N", "2"});
        }));
    // Only a call turned away can come back while the row is held.
    std::optional<testsupport::HttpReply> refused;
    for (int i = 0; i < 30000 && !refused; ++i) {
        for (auto& c : calls) {
            if (c.valid() && c.wait_for(0ms) == std::future_status::ready) {
                refused = c.get();
                break;
            }
        }
        if (!refused) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->status, 500);
    EXPECT_EQ(refused->body, http::ServerOptions{}.overCapacityText);

    const testsupport::HttpReply light = get("GET_CONFIG", {database.name()});
    const auto config = nlohmann::json::parse(text::latin1ToUtf8(light.body), nullptr, false);
    EXPECT_EQ(light.status, 200);
    ASSERT_TRUE(config.is_object()) << light.body;
    EXPECT_EQ(config.value("nombre_almacen", "<none>"), "Almacén General");

    holding_->rollback();
    int answered = 0;
    for (auto& c : calls) {
        if (!c.valid()) continue;
        const testsupport::HttpReply reply = c.get();
        const auto body = nlohmann::json::parse(text::latin1ToUtf8(reply.body), nullptr, false);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(body.is_discarded() ? reply.body : body.dump(), alone);
        ++answered;
    }
    EXPECT_EQ(answered, kCalls - 1);
}

// A search waits for its turn behind one that holds it while the ERP holds a row. Its wait ends
// with its bound, 10 s from its arrival: the server answering, it is turned away as when the
// queue is full, rather than wait on or be told that the server cannot be reached. The search
// that held the turn is answered once the row is let go.
TEST_F(HeavyCalls, AWaitForATurnEndsWithTheCallsBound) {
    const std::string alone = oneAtATimeWhileTheErpHoldsARow();
    ASSERT_EQ(alone.substr(0, 1), "[") << alone;
    std::future<std::string> first = std::async(std::launch::async, [this] { return search(); });
    std::this_thread::sleep_for(1s);
    const auto asked = std::chrono::steady_clock::now();
    const testsupport::HttpReply late = get("BUSQUEDA_ARTICULOS", {database.name(), "profesional", "N", "2"});
    const auto took = std::chrono::steady_clock::now() - asked;
    EXPECT_EQ(late.status, 500);
    EXPECT_EQ(late.body, http::ServerOptions{}.overCapacityText);
    EXPECT_GE(took, 9s);
    EXPECT_LT(took, 15s);
    holding_->rollback();
    EXPECT_EQ(first.get(), alone);
}

}  // namespace

int main(int argc, char** argv) { return testsupport::runWithFirebirdServer(argc, argv); }
