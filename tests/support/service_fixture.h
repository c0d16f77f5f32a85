// A test suite's own running service over a fresh copy of the demo company: the executable in
// a folder of its own with "puerto.txt" and a "Conexion.ini" whose data folder holds the copy
// ("DEMO"), started before the suite's first test and stopped after its last. Tests call
// Metodo's endpoints over loopback and parse what they get:
//
//   class UsersTest : public testsupport::ServiceTest {};
//   TEST_F(UsersTest, X) {
//       auto reply = call("POST", "VERIFICA_USUARIO", {key(), "admin@kemper-urgate.mx", "x"});
//       auto body = json(reply);   // fails the test when the body is not JSON
//   }
//
// Tests of one suite share the database, so each leaves it as the next one expects or works
// on rows of its own. A suite started with startSuiteOnServer has its company behind a Firebird
// server of its own, as on the ERP's machine: the service and the helpers reach it through that
// server, which the test may kill and restart.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/firebird_server.h"
#include "support/http_client.h"
#include "support/service_process.h"
#include "support/test_database.h"

namespace testsupport {

class ServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { startSuite({}); }
    static void TearDownTestSuite();
    // What SetUpTestSuite does, with the service's environment plus `env` ("NAME=value").
    static void startSuite(const std::vector<std::string>& env);
    // The same with the company behind a Firebird server the suite starts, in `mode`.
    static void startSuiteOnServer(const std::vector<std::string>& env = {},
                                   FirebirdServer::Mode mode = FirebirdServer::Mode::Super);
    // That server; null for a suite whose service opens the company itself.
    static FirebirdServer* server() { return server_.get(); }
    // The section "CONEXION" of the "Conexion.ini" the suite starts with, its line ends included.
    static std::string conexionSection();

    static zq::test::TestDatabase& database();
    static ServiceProcess& service();
    static std::string key() { return database().name(); }
    static int port() { return port_; }

    // Another copy of the demo company in the same data folder, under the key `name`.
    static std::string addCompany(const std::string& name);
    // An attachment (UTF8) to the company `name` of the data folder (through the server, when
    // there is one).
    static db::Connection connect(const std::string& name);
    // Runs one statement on the company `name` and commits.
    static void execute(const std::string& name, const std::string& sql);
    // The first column of the first row a SELECT gives, as text; "<no row>" when none.
    static std::string firstValue(const std::string& name, const std::string& sql);

    // verb ("GET", "POST", "PUT") of Metodo/<method>/<args...>, each argument URL-encoded.
    static HttpReply call(const std::string& verb, const std::string& method, const std::vector<std::string>& args = {},
                          long timeoutSeconds = 60);
    // The same to the service that listens on `port` (another process of the test's own).
    static HttpReply callAt(int port, const std::string& verb, const std::string& method,
                            const std::vector<std::string>& args = {}, long timeoutSeconds = 60);
    // The reply's body (ISO-8859-1 on the wire) as UTF-8.
    static std::string text(const HttpReply& reply);
    // The body parsed; a body that is not JSON fails the test and gives null.
    static nlohmann::ordered_json json(const HttpReply& reply);

private:
    static std::unique_ptr<zq::test::TestDatabase> database_;
    static std::unique_ptr<FirebirdServer> server_;
    static std::unique_ptr<ServiceProcess> service_;
    static int port_;
};

// Every byte but the unreserved ones (letters, digits, "-._~") as %XX.
std::string urlEncode(const std::string& s);

}  // namespace testsupport
