// Routing, the index page, static files and the REST context rules of the real executable.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "platform/text/strings.h"
#include "support/http_client.h"
#include "support/raw_socket.h"
#include "support/service_process.h"

using testsupport::httpGet;
using testsupport::HttpReply;
using testsupport::HttpRequest;
using testsupport::httpRequest;

namespace {

using testsupport::connectLoopback;

// Asks for the index page on an open connection and reads its reply; false when the
// connection ends first.
bool roundTrip(int s) {
    const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    if (!testsupport::sendAll(s, request)) return false;
    std::string got;
    char buf[4096];
    while (got.find("</html>") == std::string::npos) {
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0) return false;
        ssize_t n = ::recv(s, buf, sizeof buf, 0);
        if (n <= 0) return false;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

// Whether the server asks for the body of the request just sent ("100 Continue").
bool continued(int s) {
    std::string got;
    char buf[256];
    while (got.find("\r\n\r\n") == std::string::npos) {
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0) return false;
        const ssize_t n = ::recv(s, buf, sizeof buf, 0);
        if (n <= 0) return false;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got.rfind("HTTP/1.1 100 ", 0) == 0;
}

class Web : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        port_ = testsupport::freePort();
        service_ = new testsupport::ServiceProcess;
        service_->writeFile("puerto.txt", std::to_string(port_));
        service_->writeFile("css/plain.css", "body { color: red; }");
        service_->writeFile("css/bom.css",
                            "\xEF\xBB\xBF"
                            "body{}");
        service_->writeFile("img/dot.PNG", std::string("\x89PNG\r\n\x1a\n", 8));
        service_->writeFile("templates/report.css", "x{}");
        service_->writeFile("notes.txt", "not served");
        // The connection limit is held with idle connections from one address, however long
        // opening them takes, and with bodies that keep ahead of a pace of 1 KiB a second.
        service_->writeFile(
            "Conexion.ini",
            "[HTTP]\r\nIDLE_TIMEOUT=3600\r\nREQUEST_TIMEOUT=3600\r\nMAX_PER_ADDRESS=1024\r\nBODY_RATE_KB=1\r\n");
        service_->start();
        ASSERT_TRUE(service_->waitListening(port_, std::chrono::seconds(20)));
        outsideDir_ = new zq::test::TempDir("zq-outside");
        outside_ = outsideDir_->path();
        std::ofstream(outside_ + "/secret.css") << "secret";
    }
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
        delete outsideDir_;
        outsideDir_ = nullptr;
    }
    static std::string url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    static HttpReply send(const std::string& method, const std::string& path, std::vector<std::string> headers = {}) {
        HttpRequest r;
        r.method = method;
        r.url = url(path);
        r.headers = std::move(headers);
        return httpRequest(r);
    }
    static bool isIndex(const HttpReply& r) {
        return r.status == 200 && r.body.rfind("<html>\r\n", 0) == 0 && r.body.find("V2.04.00") != std::string::npos;
    }

    static inline int port_ = 0;
    static inline testsupport::ServiceProcess* service_ = nullptr;
    static inline zq::test::TempDir* outsideDir_ = nullptr;
    static inline std::string outside_;
};

TEST_F(Web, IndexPageAnswersRootAndEverythingElse) {
    HttpReply r = httpGet(url("/"));
    ASSERT_TRUE(isIndex(r));
    EXPECT_EQ(text::split(r.body, '\n').size(), 17u);
    EXPECT_EQ(r.body.substr(r.body.size() - 9), "\r\n</html>");
    EXPECT_EQ(r.headerValues("Content-Type"), std::vector<std::string>{"text/html; charset=ISO-8859-1"});
    for (std::string path : {"/notes.txt", "/templates/report.css", "/TEMPLATES/report.css", "/otra/cosa"})
        EXPECT_TRUE(isIndex(httpGet(url(path)))) << path;
    EXPECT_TRUE(isIndex(send("POST", "/css/plain.css"))) << "only GET and HEAD reach the files";
    EXPECT_TRUE(isIndex(send("DELETE", "/")));
}

TEST_F(Web, StaticFileWithAndWithoutPreamble) {
    HttpReply plain = httpGet(url("/css/plain.css"));
    EXPECT_EQ(plain.status, 200);
    EXPECT_EQ(plain.body, "body { color: red; }");
    EXPECT_EQ(plain.headerValues("Content-Type"), std::vector<std::string>{"text/css; charset=ISO-8859-1"});
    EXPECT_FALSE(plain.header("Last-Modified").empty());

    HttpReply bom = httpGet(url("/css/bom.css"));
    EXPECT_EQ(bom.body, "body{}");
    EXPECT_EQ(bom.headerValues("Content-Type"), std::vector<std::string>{"text/css; charset=utf-8"});

    HttpReply png = httpGet(url("/img/dot.PNG"));
    EXPECT_EQ(png.status, 200);
    EXPECT_EQ(png.headerValues("Content-Type"), std::vector<std::string>{"image/x-png; charset=utf-8"});
}

TEST_F(Web, HeadAndNotModified) {
    HttpReply head = send("HEAD", "/css/bom.css");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(head.header("Content-Length"), "6");

    const std::string lastModified = httpGet(url("/css/plain.css")).header("Last-Modified");
    HttpReply same = send("GET", "/css/plain.css", {"If-Modified-Since: " + lastModified});
    EXPECT_EQ(same.status, 304);
    EXPECT_EQ(same.headerValues("Content-Type"), std::vector<std::string>{"text/css; charset=ISO-8859-1"});
    HttpReply older = send("GET", "/css/plain.css", {"If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT"});
    EXPECT_EQ(older.status, 200);
}

TEST_F(Web, MissingFilesAndPathsLeavingTheFolderGet404) {
    const std::string sibling = std::filesystem::path(outside_).filename().string();
    for (const std::string& path :
         std::vector<std::string>{"/css/none.css", "/../" + sibling + "/secret.css",
                                  "/css/../../" + sibling + "/secret.css", "/%2e%2e/" + sibling + "/secret.css",
                                  "/..%5c" + sibling + "%5csecret.css", "/" + outside_ + "/secret.css"}) {
        HttpReply r = httpGet(url(path));
        EXPECT_EQ(r.status, 404) << path;
        EXPECT_EQ(r.headerValues("Content-Type"), std::vector<std::string>{"text/html; charset=ISO-8859-1"}) << path;
        EXPECT_EQ(r.body.find("secret"), std::string::npos) << path;
    }
}

TEST_F(Web, ServerFunctionsJsIsWrittenThenServed) {
    const std::string file = service_->folder() + "/serverfunctions.js";
    std::filesystem::remove(file);
    HttpReply created = httpGet(url("/serverfunctions.js"));
    EXPECT_EQ(created.status, 200);
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_NE(created.body.find("function Metodo(connection)"), std::string::npos);
    EXPECT_EQ(created.header("Content-Type"), "text/javascript; charset=ISO-8859-1");

    // A copy older than the executable is written again; a newer one is left alone.
    service_->writeFile("serverfunctions.js", "// stale");
    utimbuf old{1000000000, 1000000000};
    ::utime(file.c_str(), &old);
    HttpReply renewed = httpGet(url("/serverfunctions.js"));
    EXPECT_NE(renewed.body.find("function Metodo(connection)"), std::string::npos);
    EXPECT_EQ(service_->readFile("serverfunctions.js"), renewed.body);
    service_->writeFile("serverfunctions.js", "// mine");
    EXPECT_EQ(httpGet(url("/serverfunctions.js")).body, "// mine");

    // The name is compared without regard to case, and the file goes into the folder asked for.
    HttpReply other = httpGet(url("/css/ServerFunctions.JS"));
    EXPECT_EQ(other.status, 200);
    EXPECT_NE(other.body.find("function Metodo(connection)"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(service_->folder() + "/css/ServerFunctions.JS"));
}

TEST_F(Web, RestContextAndProtocolAndVerbErrors) {
    struct Case {
        std::string method, path;
        long status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"GET", "/zenqoX/vxq/Metodo/A", 404, "Expected datasnap context in request /zenqoX/vxq/Metodo/A"},
        {"GET", "/zenqo/json/Metodo/A", 501,
         "Specified protocol in request json/Metodo/A is not supported. Current supported protocols are: vxq, json, "
         "tunnel"},
        {"GET", "/zenqo/tunnel", 501,
         "Specified protocol in request tunnel is not supported. Current supported protocols are: vxq, json, tunnel"},
        {"GET", "/Zenqo/cache/x", 501,
         "Specified protocol in request cache/x is not supported. Current supported protocols are: vxq, json, tunnel"},
        {"HEAD", "/zenqo/vxq/Metodo/A", 501, ""},
        {"PATCH", "/zenqo/vxq/Metodo/A", 501,
         "Command PATCH in request is not supported. Accepted commands are: GET, POST, PUT and DELETE"},
        {"GET", "/zenqo/vxq/Metodo", 500,
         "{\"error\":\"Invalid request format. /className/methodName and eventual parameters expected.\"}"},
        {"GET", "/ZENQO/VXQ/metodo/NO_EXISTE/1", 500, "{\"error\":\"Server method metodo.NO_EXISTE not found\"}"},
        {"DELETE", "/zenqo/vxq/Metodo/GET_CLIENTES/x", 500,
         "{\"error\":\"Server method Metodo.cancelGET_CLIENTES not found\"}"},
        {"GET", "/zenqo/vxq/DSAdmin/GetPlatformName", 500,
         "{\"error\":\"Server method DSAdmin.GetPlatformName not found\"}"},
    };
    for (const Case& c : cases) {
        HttpReply r = send(c.method, c.path);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(r.body, c.body) << c.method << " " << c.path;
        if (c.status == 404 || (c.status == 501 && c.path.find("/vxq/") == std::string::npos)) {
            EXPECT_EQ(r.header("Connection"), "close") << c.path;
        }
    }
}

// A full table makes room for a new connection by closing the one idle longest; when every
// place holds a body arriving at its pace, by closing one of them.
TEST_F(Web, HoldsTheConnectionLimitAndMakesRoomForANewConnection) {
    if (testsupport::raiseOpenFileLimit(4096) < 1100) GTEST_SKIP() << "needs more than 1100 file descriptors";

    std::vector<int> open;
    for (int i = 0; i < 1024; ++i) {
        int s = connectLoopback(port_);
        ASSERT_GE(s, 0) << i;
        open.push_back(s);
        ASSERT_TRUE(roundTrip(s)) << "connection " << i << " should be served";
        // The server counts a connection idle from when it has sent its reply, which a busy
        // machine may note a moment after the client has read it: the first one is left a
        // while, to be clearly the one idle longest.
        if (i == 0) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    int extra = connectLoopback(port_);
    ASSERT_GE(extra, 0);
    EXPECT_TRUE(roundTrip(extra)) << "the 1025th connection is served";
    EXPECT_TRUE(testsupport::receiveUntilClosed(open.front(), std::chrono::seconds(20)).closed)
        << "in the place of the one idle longest";
    ::close(open.front());
    open.front() = extra;

    // Every place now holds a request whose body is still to come, ahead of its pace (the
    // server's call for the body shows that it has its headers): half of 128 KiB are in, a
    // minute's worth at the 1 KiB a second set here.
    for (int s : open) {
        ASSERT_TRUE(testsupport::sendAll(s,
                                         "POST /zenqo/vxq/Metodo/DatosD/x HTTP/1.1\r\nHost: x\r\nExpect: "
                                         "100-continue\r\nContent-Length: 131072\r\n\r\n"));
        ASSERT_TRUE(continued(s));
        ASSERT_TRUE(testsupport::sendAll(s, std::string(65536, ' ')));
    }
    extra = connectLoopback(port_);
    ASSERT_GE(extra, 0);
    EXPECT_TRUE(roundTrip(extra)) << "one more is served";
    ::close(extra);
    std::vector<pollfd> polled;
    for (int s : open) polled.push_back({s, POLLIN, 0});
    ::poll(polled.data(), polled.size(), 5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ::poll(polled.data(), polled.size(), 0);
    EXPECT_EQ(std::count_if(polled.begin(), polled.end(), [](const pollfd& p) { return p.revents != 0; }), 1)
        << "in the place of one body";
    for (int s : open) ::close(s);
}

}  // namespace
