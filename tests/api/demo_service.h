// A test suite that talks to the service executable on loopback, over its own fresh copy of
// the demo company ("Conexion.ini" names the copy's folder; the company key is key()).
// Replies arrive in ISO-8859-1 as the service sends them; text() gives them as UTF-8.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "support/http_client.h"
#include "support/service_process.h"
#include "support/test_database.h"

namespace zq::test {

class DemoServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

    static const std::string& key();
    static TestDatabase& database();
    static testsupport::ServiceProcess& service();

    // GET or POST of "Metodo/" + path.
    static testsupport::HttpReply get(const std::string& path);
    static testsupport::HttpReply post(const std::string& path);
    // The reply body as UTF-8.
    static std::string text(const testsupport::HttpReply& reply);
    // Runs one statement on the suite's database in its own committed transaction.
    static void execute(const std::string& sql);

private:
    static TestDatabase* database_;
    static testsupport::ServiceProcess* service_;
    static int port_;
};

}  // namespace zq::test
