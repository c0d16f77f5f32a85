// The build lays out the Firebird root again at every configure, while a service or a test may
// run from it: what the running process mapped must stay as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/text/encoding.h"
#include "support/command.h"
#include "support/files.h"
#include "support/http_client.h"
#include "support/service_process.h"
#include "support/test_database.h"

namespace {

using namespace std::chrono_literals;

std::string layRoot(const std::string& root) {
    const auto result =
        zq::test::runCommand({std::string(std::getenv("ZQ_SOURCE_DIR")) + "/scripts/firebird-root", root});
    return result.exitCode == 0 ? "" : "firebird-root failed: " + result.out + result.err;
}

ino_t inode(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::string rest(std::istream& in) {
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(RootLayout, LayingTheRootOutAgainLeavesARunningServiceItsFiles) {
    zq::test::TempDir dir("zq-root");
    const std::string root = dir.file("firebird"), module = root + "/intl/libfbintl.so";
    ASSERT_EQ(layRoot(root), "");
    // A module other than the installation's, as after a Firebird update: the next layout
    // must replace it.
    const std::string installed = zq::test::readFile(module);
    std::ofstream(module + ".other", std::ios::binary) << installed << '\n';
    ASSERT_EQ(std::rename((module + ".other").c_str(), module.c_str()), 0);

    zq::test::TestDatabase database;
    testsupport::ServiceProcess service;
    const int port = testsupport::freePort();
    service.writeFile("puerto.txt", std::to_string(port) + "\r\n");
    service.writeFile("Conexion.ini", "[CONEXION]\r\nDATOS=" + database.folder() + "/\r\nEMPRESA=" + database.name() +
                                          ".fdb\r\nUSUARIO=SYSDBA\r\nPASSWD=masterkey\r\n");
    service.start({}, {"FIREBIRD=" + root});
    ASSERT_TRUE(service.waitListening(port, 30s));
    // Texts in ISO8859_1 columns: the engine maps the character-set module to read them.
    auto warehouse = [&] {
        const auto reply = testsupport::httpGet("http://127.0.0.1:" + std::to_string(port) +
                                                "/zenqo/vxq/Metodo/GET_CONFIG/" + database.name());
        const auto body = nlohmann::json::parse(text::latin1ToUtf8(reply.body), nullptr, false);
        if (reply.status != 200 || !body.is_object())
            return "status " + std::to_string(reply.status) + ": " + reply.body;
        return body.value("nombre_almacen", "<none>");
    };
    ASSERT_EQ(warehouse(), "Almacén General");

    std::ifstream mapped(module, std::ios::binary);
    const ino_t conf = inode(root + "/firebird.conf"), lib = inode(root + "/lib"),
                intlConf = inode(root + "/intl/fbintl.conf");
    ASSERT_EQ(layRoot(root), "");

    // The file the service mapped is untouched; the name leads to the installation's module.
    EXPECT_TRUE(rest(mapped) == installed + '\n');
    EXPECT_TRUE(zq::test::readFile(module) == installed);
    EXPECT_EQ(warehouse(), "Almacén General");
    // What was the same already is left alone.
    EXPECT_EQ(inode(root + "/firebird.conf"), conf);
    EXPECT_EQ(inode(root + "/lib"), lib);
    EXPECT_EQ(inode(root + "/intl/fbintl.conf"), intlConf);
    const ino_t replaced = inode(module);
    ASSERT_EQ(layRoot(root), "");
    EXPECT_EQ(inode(module), replaced);
}

}  // namespace
