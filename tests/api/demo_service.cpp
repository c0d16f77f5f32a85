/*
 * Runs one service process for the suite and sends it requests over loopback. SetUpTestSuite
 * writes the port and the database folder into the service's files before starting it, then waits
 * up to 20 seconds for the port to listen. The tests share the process and the database through
 * static pointers, so what execute commits in one test is still there in the next.
 */
#include "demo_service.h"

#include <chrono>

#include "platform/text/encoding.h"

namespace zq::test {

TestDatabase* DemoServiceTest::database_ = nullptr;
testsupport::ServiceProcess* DemoServiceTest::service_ = nullptr;
int DemoServiceTest::port_ = 0;

void DemoServiceTest::SetUpTestSuite() {
    database_ = new TestDatabase();
    service_ = new testsupport::ServiceProcess();
    port_ = testsupport::freePort();
    service_->writeFile("puerto.txt", std::to_string(port_) + "\r\n");
    service_->writeFile("Conexion.ini", "[CONEXION]\r\nDATOS=" + database_->folder() + "/\r\nUSUARIO=SYSDBA\r\n");
    service_->start();
    ASSERT_TRUE(service_->waitListening(port_, std::chrono::seconds(20)));
}

void DemoServiceTest::TearDownTestSuite() {
    // The service goes first, so it is not left running on a database that has already been
    // destroyed.
    delete service_;
    delete database_;
    service_ = nullptr;
    database_ = nullptr;
}

const std::string& DemoServiceTest::key() { return database_->name(); }
TestDatabase& DemoServiceTest::database() { return *database_; }
testsupport::ServiceProcess& DemoServiceTest::service() { return *service_; }

testsupport::HttpReply DemoServiceTest::get(const std::string& path) {
    return testsupport::httpGet("http://127.0.0.1:" + std::to_string(port_) + "/zenqo/vxq/Metodo/" + path);
}

testsupport::HttpReply DemoServiceTest::post(const std::string& path) {
    testsupport::HttpRequest request;
    request.method = "POST";
    request.url = "http://127.0.0.1:" + std::to_string(port_) + "/zenqo/vxq/Metodo/" + path;
    return testsupport::httpRequest(request);
}

std::string DemoServiceTest::text(const testsupport::HttpReply& reply) { return ::text::latin1ToUtf8(reply.body); }

void DemoServiceTest::execute(const std::string& sql) {
    db::Connection cn = database_->connect();
    db::Transaction tr(cn);
    tr.start();
    db::Statement(tr).sql(sql).execute();
    tr.commit();
}

}  // namespace zq::test
