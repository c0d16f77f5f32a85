/*
 * Prepares a database, an optional Firebird server and a service process for a test suite, and
 * gives its tests SQL and HTTP helpers to reach them. All of it sits in static members shared by
 * every class derived from ServiceTest, so the teardown empties them before another suite fills
 * them. startSuiteOnServer makes the database and the server first and then runs startSuite, which
 * builds the service's configuration from what it finds there. Each SQL helper opens an attachment
 * of its own for the call.
 */
#include "support/service_fixture.h"

#include <filesystem>

#include "platform/text/encoding.h"

namespace testsupport {

std::unique_ptr<zq::test::TestDatabase> ServiceTest::database_;
std::unique_ptr<FirebirdServer> ServiceTest::server_;
std::unique_ptr<ServiceProcess> ServiceTest::service_;
int ServiceTest::port_ = 0;

void ServiceTest::startSuite(const std::vector<std::string>& env) {
    // A database made by startSuiteOnServer is kept: the server already shares its folder, and a
    // new one would lie elsewhere.
    if (!database_) database_ = std::make_unique<zq::test::TestDatabase>();
    service_ = std::make_unique<ServiceProcess>();
    port_ = freePort();
    // Both files are written before the process starts, so the service finds them when it comes
    // up.
    service_->writeFile("puerto.txt", std::to_string(port_) + "\r\n");
    service_->writeFile("Conexion.ini", conexionSection());
    service_->start({}, env);
    ASSERT_TRUE(service_->waitListening(port_, std::chrono::seconds(20)));
}

void ServiceTest::startSuiteOnServer(const std::vector<std::string>& env, FirebirdServer::Mode mode) {
    database_ = std::make_unique<zq::test::TestDatabase>();
    // Must be set before startSuite runs, because conexionSection looks at `server_` to decide
    // whether to name a server.
    server_ = std::make_unique<FirebirdServer>(mode);
    server_->share(database_->folder());
    startSuite(env);
}

std::string ServiceTest::conexionSection() {
    std::string section = "[CONEXION]\r\nDATOS=" + database_->folder() + "/\r\nUSUARIO=SYSDBA\r\n";
    if (server_)
        section += "LR=R\r\nSERVIDOR=127.0.0.1/" + std::to_string(server_->port()) +
                   "\r\nPASSWD=" + server_->password() + "\r\n";
    return section;
}

void ServiceTest::TearDownTestSuite() {
    // The service goes first, while the server and the database it works on still exist; the
    // database goes last because the other two use its folder.
    service_.reset();
    server_.reset();
    database_.reset();
}

zq::test::TestDatabase& ServiceTest::database() { return *database_; }
ServiceProcess& ServiceTest::service() { return *service_; }

std::string ServiceTest::addCompany(const std::string& name) {
    // copy_file throws when the target exists, so a name can be added only once per data folder.
    std::filesystem::copy_file(zq::test::TestDatabase::templatePath(), database_->folder() + "/" + name + ".fdb");
    return name;
}

db::Connection ServiceTest::connect(const std::string& name) {
    auto settings = database_->utf8();
    settings.database = database_->folder() + "/" + name + ".fdb";
    if (server_) {
        settings.database = server_->remote(settings.database);
        settings.password = server_->password();
    }
    return db::Connection::attach(settings);
}

void ServiceTest::execute(const std::string& name, const std::string& sql) {
    auto cn = connect(name);
    db::Transaction tr(cn);
    tr.start();
    db::Statement(tr).sql(sql).execute();
    tr.commit();
}

std::string ServiceTest::firstValue(const std::string& name, const std::string& sql) {
    auto cn = connect(name);
    db::Transaction tr(cn);
    tr.start();
    db::Statement q(tr);
    q.sql(sql);
    q.open();
    if (q.eof()) return "<no row>";
    return q.field(q.fieldNames().front()).asString();
}

HttpReply ServiceTest::call(const std::string& verb, const std::string& method, const std::vector<std::string>& args,
                            long timeoutSeconds) {
    return callAt(port_, verb, method, args, timeoutSeconds);
}

HttpReply ServiceTest::callAt(int port, const std::string& verb, const std::string& method,
                              const std::vector<std::string>& args, long timeoutSeconds) {
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/zenqo/vxq/Metodo/" + method;
    for (const auto& a : args) {
        // The slash is added even for an empty argument, so the ones after it keep their position.
        // A slash inside an argument becomes %2F and does not split it in two.
        url += '/';
        url += urlEncode(a);
    }
    HttpRequest request;
    request.method = verb;
    request.url = url;
    request.timeoutSeconds = timeoutSeconds;
    return httpRequest(request);
}

std::string ServiceTest::text(const HttpReply& reply) { return text::latin1ToUtf8(reply.body); }

nlohmann::ordered_json ServiceTest::json(const HttpReply& reply) {
    try {
        // The parser takes UTF-8 only, hence the conversion before it.
        return nlohmann::ordered_json::parse(text(reply));
    } catch (const nlohmann::json::exception& e) {
        // ADD_FAILURE marks the test as failed but does not leave it, so the caller goes on with
        // the null value.
        ADD_FAILURE() << "not JSON (" << e.what() << "): " << text(reply);
        return nullptr;
    }
}

std::string urlEncode(const std::string& s) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    // The byte must be unsigned: a negative char would index before the start of `kHex`. The two
    // bytes of "ñ" in UTF-8 come out as "%C3%B1".
    for (unsigned char c : s) {
        bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace testsupport
