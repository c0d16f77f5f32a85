// Endpoints over HTTP: the service executable in a folder of its own, with "puerto.txt" and a
// "Conexion.ini" whose data folder holds the company database.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/text/encoding.h"
#include "support/http_client.h"
#include "support/service_process.h"
#include "support/test_database.h"

namespace {

namespace fs = std::filesystem;

// The whole body for a company database that cannot be opened. Its 500 is only text: the tests
// expect HTTP status 200 with it.
const std::string kMissingBody =
    "{\"resultado\":{\"mensaje\": \"El nombre de la base de datos es incorrecto.   ::exception\", \"status\": 500}}";

// Binary mode keeps CR LF as written. A file that cannot be opened gives an empty string, which
// the callers' line counts then catch.
std::string readBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Splits at CR LF only and marks an unterminated rest, so a missing line end fails the comparison:
// "a\r\nb" gives "a" and "<no CR LF>b", while "a\r\n" gives just "a".
std::vector<std::string> crlfLines(const std::string& content) {
    std::vector<std::string> out;
    std::size_t pos = 0, end;
    while ((end = content.find("\r\n", pos)) != std::string::npos) {
        out.push_back(content.substr(pos, end - pos));
        pos = end + 2;
    }
    if (pos != content.size()) out.push_back("<no CR LF>" + content.substr(pos));
    return out;
}

// One database and one running service serve all the tests here, so whatever a test changes in the
// service's folder is still there for the next one unless SetUp puts it back.
class HttpTest : public ::testing::Test {
protected:
    // The order matters: writeIni needs the database's folder and the service object, and both
    // settings files must be in place before the service starts.
    static void SetUpTestSuite() {
        database_ = new zq::test::TestDatabase();
        service_ = new testsupport::ServiceProcess();
        port_ = testsupport::freePort();
        service_->writeFile("puerto.txt", std::to_string(port_) + "\r\n");
        writeIni("");
        service_->start();
        ASSERT_TRUE(service_->waitListening(port_, std::chrono::seconds(20)));
    }
    static void TearDownTestSuite() {
        // The service goes first, since it works on the database.
        delete service_;
        delete database_;
    }

    // `extra` lands in the [CONEXION] section, so each line of it must bring its own CR LF.
    static void writeIni(const std::string& extra) {
        service_->writeFile("Conexion.ini", "[CONEXION]\r\nDATOS=" + datosFolder() + "/\r\nUSUARIO=SYSDBA\r\n" + extra);
    }
    static std::string datosFolder() { return database_->folder(); }
    static std::string key() { return database_->name(); }

    // `path` goes into the URL as it stands, so callers write a slash inside an argument as %2F.
    static testsupport::HttpReply get(const std::string& path) {
        return testsupport::httpGet("http://127.0.0.1:" + std::to_string(port_) + "/zenqo/vxq/Metodo/" + path);
    }

    static std::vector<fs::path> logs(const std::string& prefix) {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(service_->folder()))
            if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path());
        return out;
    }
    // The tests count error logs exactly, so one left by an earlier call would break them. Files
    // that start with "Log_Fecha_" are kept.
    static void removeLogs() {
        for (const auto& p : logs("Log_")) {
            if (!p.filename().string().starts_with("Log_Fecha_")) fs::remove(p);
        }
    }

    // Undoes what the previous test left, such as the empty "Conexion.ini" of
    // VersionWithoutDatabase.
    void SetUp() override {
        writeIni("");
        removeLogs();
    }

    static zq::test::TestDatabase* database_;
    static testsupport::ServiceProcess* service_;
    static int port_;
};

zq::test::TestDatabase* HttpTest::database_ = nullptr;
testsupport::ServiceProcess* HttpTest::service_ = nullptr;
int HttpTest::port_ = 0;

TEST_F(HttpTest, VersionWithoutDatabase) {
    // With no data folder named, the reply can only come from a call that needs no company.
    service_->writeFile("Conexion.ini", "");
    auto reply = get("VERSION");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "{\"Version\":\"V2.04.00\"}");
    auto types = reply.headerValues("Content-Type");
    // The reply carries the header twice, and the JSON type must be the second.
    ASSERT_EQ(types.size(), 2u);
    EXPECT_EQ(types[1], "application/json; charset=ISO-8859-1");
    EXPECT_TRUE(logs("Log_VERSION").empty());
}

TEST_F(HttpTest, CompanyData) {
    auto reply = get("GET_DATOS_EMPRESA/" + key());
    EXPECT_EQ(reply.status, 200);
    // The reply is Latin-1 and this source UTF-8: the "é" of "México" is one byte on the wire and
    // two here.
    EXPECT_EQ(text::latin1ToUtf8(reply.body),
              "{ \"nombre\": \"ESCUELA KEMPER URGATE\", \"rfc\": \"EKU9003173C9\", \"ciudad\": \"Villahermosa\", "
              "\"pais\": \"México\", \"estado\": \"Tabasco\", \"cp\": \"86000\", "
              "\"regimen_fiscal\": \"General de Ley Personas Morales\", "
              "\"calle\": \"Av. Paseo Tabasco 1203, Col. Tabasco 2000\" }");
    EXPECT_NO_THROW(nlohmann::json::parse(text::latin1ToUtf8(reply.body)));

    auto call = crlfLines(readBytes(fs::path(service_->folder()) / "Log_GET_DATOS_EMPRESA.txt"));
    ASSERT_EQ(call.size(), 3u);
    EXPECT_TRUE(call[0].starts_with("GET_DATOS_EMPRESA: Fecha y hora de proceso: Fecha_"));
    EXPECT_EQ(call[1], "Valor entrada: ");
    EXPECT_EQ(call[2], key());
}

TEST_F(HttpTest, MissingAndRefusedDatabasesAnswerAlike) {
    // One name that does not exist, then names that carry a path or a host. All must get the same
    // reply, so it never tells a refused name from a missing one.
    for (const std::string& path : std::vector<std::string>{"NOEXISTE", "..%2F" + key(), "..%2F..%2Fetc%2Fpasswd",
                                                            "localhost:" + key(), "datos%2F" + key()}) {
        // Cleared on each round, so that the single error log expected below belongs to this name.
        removeLogs();
        auto reply = get("GET_DATOS_EMPRESA/" + path);
        EXPECT_EQ(reply.status, 200) << path;
        EXPECT_EQ(reply.body, kMissingBody) << path;
        auto errors = logs("Log_Err-GET_DATOS_EMPRESA_Fecha_");
        ASSERT_EQ(errors.size(), 1u) << path;
        auto lines = crlfLines(readBytes(errors[0]));
        ASSERT_EQ(lines.size(), 3u);
        // 46 is the length of the expected text; the stamp after it varies.
        EXPECT_EQ(lines[0].substr(0, 46), "Err-GET_DATOS_EMPRESA: Fecha y hora de proceso");
        // The stamp is what follows the last ": " of the first line, and the file's name must
        // carry the same one.
        EXPECT_EQ("Log_Err-GET_DATOS_EMPRESA_" + lines[0].substr(lines[0].rfind(": ") + 2) + ".txt",
                  errors[0].filename().string());
        EXPECT_EQ(lines[1], "Valor Salida: ");
        EXPECT_EQ(lines[2], kMissingBody);
    }
}

// The service keeps running throughout: each rewritten "Conexion.ini" must count on the very next
// call. 2021 is refused, 2019.5 accepted, and no version at all is accepted too.
TEST_F(HttpTest, VersionCheckOfConexionIni) {
    writeIni("VERSIONMSP=2021\r\n");
    EXPECT_EQ(get("GET_DATOS_EMPRESA/" + key()).body,
              "{\"resultado\":{\"mensaje\": \"Version 2021 incorrecta para establecer conexion   ::exception\", "
              "\"status\": 500}}");
    writeIni("VERSIONMSP=2019.5\r\n");
    EXPECT_TRUE(get("GET_DATOS_EMPRESA/" + key()).body.starts_with("{ \"nombre\""));
    writeIni("");
    EXPECT_TRUE(get("GET_DATOS_EMPRESA/" + key()).body.starts_with("{ \"nombre\""));
}

TEST_F(HttpTest, ConcurrentCallsKeepEachLogWhole) {
    constexpr int kCalls = 50;
    std::vector<std::thread> threads;
    std::vector<testsupport::HttpReply> replies(kCalls);
    for (int i = 0; i < kCalls; ++i) {
        // Each thread writes only its own element of a vector sized beforehand, so no lock is
        // needed; `i` is captured by value because the loop goes on changing it.
        threads.emplace_back([&, i] {
            // The web-module pool serves 32 at once and turns the rest away; those try again.
            for (int attempt = 0; attempt < 100; ++attempt) {
                replies[i] = get("GET_DATOS_EMPRESA/" + (i % 2 ? key() : "NOEXISTE" + std::to_string(i)));
                // A missing company answers HTTP 200, so a 500 here means the call was turned
                // away.
                if (replies[i].status != 500) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < kCalls; ++i) {
        EXPECT_EQ(replies[i].status, 200);
        if (i % 2 == 0) EXPECT_EQ(replies[i].body, kMissingBody);
        else EXPECT_TRUE(replies[i].body.starts_with("{ \"nombre\"")) << replies[i].body;
    }
    auto call = crlfLines(readBytes(fs::path(service_->folder()) / "Log_GET_DATOS_EMPRESA.txt"));
    // Still three lines after all the calls: the log holds one call, not a history. Which call
    // came last is unknown, so its input is not checked.
    ASSERT_EQ(call.size(), 3u);
    EXPECT_EQ(call[1], "Valor entrada: ");
    // Every failure keeps its own log, also those of one millisecond: the later ones of a
    // stamp carry "-2", "-3", ... after it.
    auto errors = logs("Log_Err-GET_DATOS_EMPRESA_Fecha_");
    // Even indexes ask for a missing company: 25 of the 50 calls.
    EXPECT_EQ(errors.size(), std::size_t{kCalls / 2});
    for (const auto& e : errors) {
        auto lines = crlfLines(readBytes(e));
        ASSERT_EQ(lines.size(), 3u) << e;
        const std::string stamp = lines[0].substr(lines[0].rfind(": ") + 2);
        // Only the start is compared, since a repeated stamp adds a suffix to the name.
        EXPECT_TRUE(e.filename().string().starts_with("Log_Err-GET_DATOS_EMPRESA_" + stamp)) << e;
        EXPECT_EQ(lines[1], "Valor Salida: ");
        EXPECT_EQ(lines[2], kMissingBody);
    }
    // The final dot in the prefix leaves out the log itself.
    EXPECT_TRUE(logs("Log_GET_DATOS_EMPRESA.txt.").empty());  // no staging file left behind
}

}  // namespace
