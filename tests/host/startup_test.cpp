// The executable's start-up, run for real in a fresh folder: the port file's rules, the
// start-up log word for word, the start-up connection and the service switches.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "support/http_client.h"
#include "support/service_process.h"

using testsupport::ServiceProcess;

namespace {

// Each test writes its input files into the folder of a ServiceProcess, starts the executable and
// then judges it by exit code, log lines, open port or HTTP replies. Files must be in place before
// start(), as the run reads them on its way up. Runs that should fail are awaited with waitExit
// before the log is compared, while runs that should serve are awaited with waitListening and then
// polled through logWithLines. The small builders here supply the repeated log block and the
// connection settings, so that a changed message is corrected in one place.
const std::vector<std::string> kWrongPort(const std::string& value) {
    return {"Error al iniciar el servidor.", "El numero de puerto es incorrecto. ", "Valor actual: " + value,
            "Verifique su información en el archivo puerto.txt ", "Ejemplo de puerto: 8080 "};
}

std::vector<std::string> afterHeader(const std::vector<std::string>& lines) {
    // The first line carries the date and time, so it can't be compared with fixed text. An empty
    // log is returned as it is, because begin() + 1 on an empty vector is undefined.
    return lines.empty() ? lines : std::vector<std::string>(lines.begin() + 1, lines.end());
}

// Waits until the start-up log has at least `count` lines.
std::vector<std::string> logWithLines(const ServiceProcess& p, std::size_t count) {
    // 1000 rounds of 20 ms give up after about 20 seconds. The log is then returned however short
    // it is, so callers must check the size before indexing.
    for (int i = 0; i < 1000; ++i) {
        auto lines = p.startupLog();
        if (lines.size() >= count) return lines;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return p.startupLog();
}

// The password is a distinctive string, so that tests can search the log's bytes for it and prove
// that it was not written.
std::string conexionIni(const std::string& folder, const std::string& empresa) {
    return "[CONEXION]\r\nLR=L\r\nDATOS=" + folder + "/\r\nEMPRESA=" + empresa +
           "\r\nUSUARIO=SYSDBA\r\nPASSWD=s3cr3t-Pw\r\n";
}

bool haveTemplateDb() {
    // getenv gives null when the variable is unset, and the null test must come first because a
    // path can't be built from null.
    const char* db = std::getenv("ZQ_TEMPLATE_DB");
    return db && std::filesystem::exists(db);
}

}  // namespace

TEST(Startup, PortFileThatStopsTheStart) {
    struct Case {
        const char* name;
        std::optional<std::string> file;  // nullopt: no puerto.txt
        std::vector<std::string> lines;   // after the header, with FOLDER for the folder
    };
    // A blank line is reported as a wrong port with an empty value: the opening line, the five
    // lines of the block, then the closing line, seven in all.
    std::vector<std::string> blankStops = {"Procesando puerto"};
    for (auto& l : kWrongPort("")) blankStops.push_back(l);
    blankStops.push_back("Error al leer puerto.");
    auto wrong = [](const std::string& v) {
        std::vector<std::string> l = {"Procesando puerto"};
        for (auto& x : kWrongPort(v)) l.push_back(x);
        l.push_back("Error al leer puerto.");
        return l;
    };
    // One line break at the end is accepted by other tests here, but two leave a blank line that
    // stops the start. An empty file differs again: it gets no wrong-value block, only the opening
    // and closing lines.
    const std::vector<Case> cases = {
        {"missing",
         std::nullopt,
         {"Error al iniciar el servidor.", "El archivo puerto.txt no existe en el directorio: FOLDER"}},
        {"blank line between", "8080\n\n9090\n", blankStops},
        {"two line breaks at the end", "8080\n\n", blankStops},
        {"not a number", "80a80", wrong("80a80")},
        {"beyond 16 bits", "70000", wrong("70000")},
        {"zero", "0", wrong("0")},
        {"negative", "-5", wrong("-5")},
        {"beyond 32 bits", "99999999999", wrong("99999999999")},
        {"empty file", "", {"Procesando puerto", "Error al leer puerto."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceProcess p;
        if (c.file) p.writeFile("puerto.txt", *c.file);
        p.start();
        auto code = p.waitExit(std::chrono::seconds(60));
        ASSERT_TRUE(code.has_value()) << "the service should terminate";
        EXPECT_NE(*code, 0);
        std::vector<std::string> expected;
        // The line is copied because the case is const and the placeholder, 6 characters long, is
        // replaced by this run's own folder.
        for (std::string l : c.lines) {
            if (auto at = l.find("FOLDER"); at != std::string::npos) l.replace(at, 6, p.folder());
            expected.push_back(l);
        }
        // Whole vectors are compared, so an extra, missing or reordered line fails as well.
        EXPECT_EQ(afterHeader(p.startupLog()), expected);
    }
}

TEST(Startup, LastLineGivesThePortAndTheLogIsWordForWord) {
    // The two calls may return the same port, which is why the check that the first one stays
    // closed is conditional.
    const int first = testsupport::freePort(), port = testsupport::freePort();
    ServiceProcess p;
    p.writeFile("puerto.txt", std::to_string(first) + "\r\n" + std::to_string(port) + "\r\n");
    p.writeFile("Conexion.ini", conexionIni(p.folder(), "DEMO.fdb"));
    if (haveTemplateDb()) std::filesystem::copy_file(std::getenv("ZQ_TEMPLATE_DB"), p.folder() + "/DEMO.fdb");
    p.start();
    ASSERT_TRUE(p.waitListening(port, std::chrono::seconds(20)));
    // The port may accept before the connection's outcome is logged, so the fifth line is waited
    // for.
    auto lines = logWithLines(p, 5);
    ASSERT_EQ(lines.size(), 5u);
    std::smatch m;
    // regex_match must cover the whole line. The match keeps iterators into lines[0], so the
    // vector has to stay unchanged while m is in use.
    ASSERT_TRUE(std::regex_match(
        lines[0], m, std::regex("Fecha y hora de proceso: (Fecha_\\d\\d_\\d\\d_\\d\\d_Hora_\\d\\d_\\d\\d)")))
        << lines[0];
    EXPECT_TRUE(std::filesystem::exists(p.folder() + "/Log_" + m[1].str() + ".txt"));
    EXPECT_EQ(lines[1], "Procesando puerto");
    EXPECT_EQ(lines[2], "Puerto a utilizar: " + std::to_string(port));
    EXPECT_EQ(lines[3], "El servidor se conectó correctamente.");
    if (haveTemplateDb()) {
        EXPECT_EQ(lines[4], "Conectado BD");
    }
    const std::string bytes = p.startupLogBytes();
    // The raw bytes are searched because startupLog() yields text that already matches the UTF-8
    // literals above. The space after \xF3 also ends the hex escape.
    EXPECT_NE(bytes.find("conect\xF3 correctamente.\r\n"), std::string::npos) << "Windows-1252 with CR LF";
    EXPECT_EQ(bytes.find("s3cr3t-Pw"), std::string::npos);
    if (first != port) {
        EXPECT_FALSE(p.waitListening(first, std::chrono::milliseconds(100)));
    }
    EXPECT_EQ(p.stop(), 0);
}

TEST(Startup, FailedConnectionIsLoggedWithoutThePasswordAndTheListenerStays) {
    const int port = testsupport::freePort();
    ServiceProcess p;
    p.writeFile("puerto.txt", std::to_string(port));
    // The folder is real and only the database file is absent, so the failure comes from opening
    // the file.
    p.writeFile("Conexion.ini", conexionIni(p.folder(), "NO_EXISTE.fdb"));
    p.start();
    ASSERT_TRUE(p.waitListening(port, std::chrono::seconds(20)));
    auto lines = logWithLines(p, 5);
    ASSERT_EQ(lines.size(), 5u);
    // The engine's I/O error for the missing file takes the data folder's message.
    EXPECT_EQ(lines[4], "La carpeta de datos Microsip no es válida BD.");
    EXPECT_EQ(p.startupLogBytes().find("s3cr3t-Pw"), std::string::npos);
    EXPECT_EQ(testsupport::httpGet("http://127.0.0.1:" + std::to_string(port) + "/").status, 200);
}

TEST(Startup, MissingConexionIniIsLogged) {
    const int port = testsupport::freePort();
    ServiceProcess p;
    p.writeFile("puerto.txt", std::to_string(port) + "\n");
    p.start();
    ASSERT_TRUE(p.waitListening(port, std::chrono::seconds(20)));
    auto lines = logWithLines(p, 5);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[4],
              "Verifique que exista el archivo Conexion.ini en la siguiente ruta: " + p.folder() + "/Conexion.ini\\");
}

TEST(Startup, InstallAndUninstallWriteTheUnitWhileTheListenerRuns) {
    const int port = testsupport::freePort();
    const zq::test::TempDir unitDir("zq-units");
    const std::string& units = unitDir.path();
    ServiceProcess p;
    p.writeFile("puerto.txt", std::to_string(port));
    p.writeFile("Conexion.ini", "[HTTP]\r\nSTOP_TIMEOUT=7\r\n");
    // The variable points the unit file at a temporary folder, so the system's own units are left
    // untouched.
    p.start({"/INSTALL", "/SILENT"}, {"ZQ_SYSTEMD_UNIT_DIR=" + units});
    auto code = p.waitExit(std::chrono::seconds(60));
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << p.readFile("stderr.txt");
    EXPECT_EQ(p.readFile("stdout.txt"), "");
    auto log = p.startupLog();
    // Header, opening line, port and listener make four; a line about the connection may or may
    // not have followed before the process ended.
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[3], "El servidor se conectó correctamente.");

    std::ifstream in(units + "/API_VXQ_Zenqo.service");
    // A missing unit file leaves this string empty, and the searches below then fail. The extra
    // parentheses keep the line from being parsed as a function declaration.
    std::string unit((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(unit.find("Description=API VXQ  Zenqo\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("ExecStart=\"" + p.executable() + "\"\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("WantedBy=multi-user.target"), std::string::npos);
    // The leading line break ties the match to the start of a line, and the single string also
    // fixes the order of the two entries.
    EXPECT_NE(unit.find("\nAfter=network.target firebird3.0.service\nWants=firebird3.0.service\n"), std::string::npos)
        << "the ERP's Firebird server starts first: " << unit;
    // STOP_TIMEOUT=7 in the settings becomes 12 here, five seconds more.
    EXPECT_NE(unit.find("TimeoutStopSec=12\n"), std::string::npos)
        << "systemd waits a little longer than the stop may take";

    // The second run reuses the same folder, and shows that a dash and lower case work as well as
    // a slash and capitals.
    p.start({"-uninstall"}, {"ZQ_SYSTEMD_UNIT_DIR=" + units});
    code = p.waitExit(std::chrono::seconds(60));
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    EXPECT_FALSE(std::filesystem::exists(units + "/API_VXQ_Zenqo.service"));
    EXPECT_NE(p.readFile("stdout.txt"), "") << "without SILENT the outcome is confirmed";
}

TEST(Startup, SessionTimeoutCanBeShortenedForTests) {
    const int port = testsupport::freePort();
    ServiceProcess p;
    p.writeFile("puerto.txt", std::to_string(port));
    p.start({}, {"ZQ_SESSION_TIMEOUT_MS=1000"});
    ASSERT_TRUE(p.waitListening(port, std::chrono::seconds(20)));
    // A method that does not exist still gets a session, so this test needs no database.
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/zenqo/vxq/Metodo/NO_EXISTE";
    testsupport::HttpReply first = testsupport::httpGet(url);
    const std::string pragma = first.header("Pragma");
    ASSERT_EQ(pragma.rfind("dssession=", 0), 0u) << pragma;
    // "dssession=" is 10 characters long, so with the comma at position 16 the id is the 6
    // characters from 10 to 15.
    const std::string id = pragma.substr(10, pragma.find(',') - 10);
    EXPECT_NE(pragma.find(",dssessionexpires="), std::string::npos);
    // Only the prefix up to the end of the id is compared, which shows that the same session was
    // continued.
    EXPECT_EQ(testsupport::httpGet(url + "?sid=" + id).header("Pragma").substr(0, 10 + id.size()), "dssession=" + id);
    // 1500 ms exceeds the 1000 ms limit even when counted from the last request.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(testsupport::httpGet(url, {"Pragma: dssession=" + id}).status, 403);
}

TEST(Startup, PortFileThatCannotBeOpenedStopsTheStart) {
    ServiceProcess p;
    // A socket file exists but no one can open it, not even root.
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = p.folder() + "/puerto.txt";
    // sun_path is a small fixed array. The strict comparison leaves room for the ending zero,
    // which the zeroed struct supplies since the copy below adds none.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::copy(path.begin(), path.end(), address.sun_path);
    // Binding is what creates the socket file under the port file's name, so it must precede the
    // start.
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    p.start();
    auto code = p.waitExit(std::chrono::seconds(60));
    ::close(s);
    ASSERT_TRUE(code.has_value()) << "the service should terminate";
    EXPECT_NE(*code, 0);
    // Unlike a missing file, this one is found, so the opening line is logged before the failure.
    EXPECT_EQ(afterHeader(p.startupLog()),
              (std::vector<std::string>{"Procesando puerto", "Verifique que el archivo exista o este disponible."}));
}

TEST(Startup, PortInUseIsLoggedAndStopsTheStart) {
    // The port is held by the test on every address, as the service would bind it.
    int holder = ::socket(AF_INET6, SOCK_STREAM, 0);
    // Turning IPV6_V6ONLY off makes the one socket hold the port for IPv4 too.
    int off = 0;
    ::setsockopt(holder, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    // The port field is still zero, so the system picks a free one, which getsockname then reads
    // back. A machine without IPv6 skips the test.
    if (holder < 0 || ::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (holder >= 0) ::close(holder);
        GTEST_SKIP() << "no IPv6 socket to hold a port with";
    }
    socklen_t length = sizeof address;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
    ::listen(holder, 1);
    const int port = ntohs(address.sin6_port);

    ServiceProcess p;
    p.writeFile("puerto.txt", std::to_string(port));
    p.start();
    // The holder is closed only after this wait, otherwise the port could come free and the start
    // succeed.
    auto code = p.waitExit(std::chrono::seconds(60));
    ::close(holder);
    ASSERT_TRUE(code.has_value()) << "the service should terminate";
    EXPECT_NE(*code, 0);
    auto lines = afterHeader(p.startupLog());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Procesando puerto");
    EXPECT_EQ(lines[1], "Puerto a utilizar: " + std::to_string(port));
    EXPECT_EQ(lines[2], "Error al iniciar el servidor.");
    // Only the port number is looked for, leaving the rest of the message's wording open.
    EXPECT_NE(lines[3].find(std::to_string(port)), std::string::npos) << lines[3];
}
