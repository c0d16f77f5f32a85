// The executable against hostile clients: oversized and deeply nested bodies, a thousand
// connections that send half a request and wait, requests framed to be read two ways, a NUL in
// the target, CONNECT directly and through HAProxy, the documented HAProxy configuration against
// names written to pass its rules, web files that are pipes or folders, made-up session
// identifiers, markup echoed back, the headers that keep a browser from running a reply, many
// large bodies held open, bodies begun and never finished, a thousand connections that trickle
// from another address, and a stop while a request hangs in the database client. The floods that
// test the pace of bodies and replies are in hostile_pace_test.cpp, those that would shut others
// out in hostile_flood_test.cpp.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "hostile_clients.h"
#include "support/haproxy_proxy.h"
#include "support/http_client.h"
#include "support/nginx_proxy.h"
#include "support/raw_socket.h"
#include "support/service_process.h"

using namespace std::chrono_literals;
using namespace hostile;
using Clock = std::chrono::steady_clock;

namespace {

class Hostile : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        port_ = testsupport::freePort();
        service_ = new testsupport::ServiceProcess;
        service_->writeFile("puerto.txt", std::to_string(port_));
        service_->writeFile("Conexion.ini", "[HTTP]\r\nMAX_BODY_KB=1024\r\nIDLE_TIMEOUT=2\r\nMAX_PER_ADDRESS=1024\r\n");
        service_->writeFile("css/plain.css", "body { color: red; }");
        service_->start({}, {"ZQ_SESSION_TIMEOUT_MS=3000"});
        ASSERT_TRUE(service_->waitListening(port_, 20s));
    }
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
    }
    static std::string url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    static HttpReply send(const std::string& method, const std::string& path, const std::string& body = {},
                          std::vector<std::string> headers = {}) {
        testsupport::HttpRequest r;
        r.method = method;
        r.url = url(path);
        r.body = body;
        r.headers = std::move(headers);
        return testsupport::httpRequest(r);
    }
    static bool alive() { return send("GET", "/zenqo/vxq/Metodo/VERSION").status == 200; }

    static inline int port_ = 0;
    static inline testsupport::ServiceProcess* service_ = nullptr;
};

TEST_F(Hostile, OversizedBodiesAre413AndTheProcessDoesNotGrowWithThem) {
    const long before = statusKb(service_->pid(), "VmRSS");
    ASSERT_GT(before, 0);
    const std::string head =
        "POST /zenqo/vxq/Metodo/DatosD/x HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";
    // Twenty clients declare 4 GB, twenty send chunks without a length; each pushes 32 MB at most.
    std::atomic<int> refused{0}, cutOff{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 40; ++i) {
        clients.emplace_back([&, declared = i % 2 == 0] {
            const int s = testsupport::connectLoopback(port_);
            if (s < 0) return;
            const timeval wait{10, 0};
            ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
            const std::string piece(64 * 1024, 'x');
            const std::string chunk = "10000\r\n" + piece + "\r\n";
            bool whole = testsupport::sendAll(
                s, head + (declared ? "Content-Length: 4294967296\r\n\r\n" : "Transfer-Encoding: chunked\r\n\r\n"));
            for (int k = 0; whole && k < 512; ++k) whole = testsupport::sendAll(s, declared ? piece : chunk);
            if (whole && !declared) whole = testsupport::sendAll(s, "0\r\n\r\n");
            const testsupport::Received r = testsupport::receiveUntilClosed(s, 30s);
            ::close(s);
            if (r.bytes.rfind("HTTP/1.1 413", 0) == 0) ++refused;
            else if (!whole && r.bytes.empty()) ++cutOff;  // closed on it before the reply could be read
        });
    }
    for (auto& c : clients) c.join();
    EXPECT_EQ(refused + cutOff, 40);
    EXPECT_GE(refused, 20) << "at least the declared ones are answered 413 before their body";
    const long peak = statusKb(service_->pid(), "VmHWM");
    EXPECT_LT(peak - before, 256 * 1024) << "1.3 GB were sent; the process may hold 1 MB of each";
    EXPECT_TRUE(alive());
}

TEST_F(Hostile, DeeplyNestedJsonIsRefusedAndTheServiceLivesOn) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    std::string products = "%7B%22products%22%3A";  // {"products":
    for (int i = 0; i < 300; ++i) products += "%5B";
    for (int i = 0; i < 300; ++i) products += "%5D";
    products += "%7D";
    struct Case {
        std::string method, path, body, error;
    };
    const std::vector<Case> cases = {
        {"POST", "/zenqo/vxq/Metodo/DatosD/x", deep, "Message content is not a valid JSON value."},
        {"PUT", "/zenqo/vxq/Metodo/StatusVer/x", "{\"a\":" + deep + "}", "Message content is not a valid JSON value."},
        {"GET", "/zenqo/vxq/Metodo/ParseJson/" + products, "", "The JSON text is nested deeper than 256 levels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path.substr(0, 60));
        const HttpReply r = send(c.method, c.path, c.body, {"Content-Type: application/json"});
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(nlohmann::json::parse(r.body)["error"], c.error);
    }
    EXPECT_TRUE(alive());
}

TEST_F(Hostile, ARealClientIsServedWhile1030ConnectionsHoldHalfARequest) {
    if (testsupport::raiseOpenFileLimit(4096) < 1200) GTEST_SKIP() << "needs more than 1200 file descriptors";
    std::vector<int> slow;
    for (int i = 0; i < 1030; ++i) {
        const int s = testsupport::connectLoopback(port_);
        if (s < 0) continue;
        testsupport::sendAll(s, "POST /zenqo/vxq/Metodo/DatosD/x HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nab");
        slow.push_back(s);
    }
    EXPECT_GE(slow.size(), 1024u);

    const auto start = std::chrono::steady_clock::now();
    bool served = false;
    // The slow ones would hold every place for ever; the idle time-out of 2 s frees them.
    while (!served && std::chrono::steady_clock::now() - start < 60s) {
        try {
            testsupport::HttpRequest r;
            r.url = url("/zenqo/vxq/Metodo/VERSION");
            r.timeoutSeconds = 5;
            const HttpReply reply = testsupport::httpRequest(r);
            served = reply.status == 200 && nlohmann::json::parse(reply.body)["Version"] == "V2.04.00";
        } catch (const std::runtime_error&) {
        }
        if (!served) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(served);

    std::size_t closed = 0;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (int s : slow) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        closed += testsupport::receiveUntilClosed(s, std::max(left, 1ms)).closed ? 1 : 0;
        ::close(s);
    }
    EXPECT_EQ(closed, slow.size()) << "the server closes every idle one";
}

namespace {

// A request sent on a connection of its own, with a second one where a reader that took another
// framing would find it. A refused one gets one reply (`status`, `body`) and its connection is
// closed, and the second never runs; a kept one keeps its connection, and the second is answered
// in turn. `continues`: the interim "100 Continue" replies that come first.
struct FramingCase {
    std::string name, bytes;
    long status;
    std::string body;
    bool kept = false;
    std::size_t continues = 0;
};

const std::string kSecond = "GET /zenqo/vxq/Metodo/GET_DATOS_EMPRESA/segunda HTTP/1.1\r\nHost: x\r\n\r\n";

std::vector<FramingCase> framingCases() {
    const std::string second = kSecond;
    const std::string chunked = "0\r\n\r\n" + second;
    const std::string post =
        "POST /zenqo/vxq/Metodo/DatosD/x HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";
    const std::string length = "Content-Length: " + std::to_string(chunked.size()) + "\r\n";
    const std::string echo = "Recibimos en DB x la siguiente informacion: a";
    const std::string version = "{\"Version\":\"V2.04.00\"}";
    const std::string get = "GET /zenqo/vxq/Metodo/VERSION HTTP/1.1\r\nHost: x\r\n";
    const std::string nul(1, '\0');
    return {
        {"two lengths",
         post + "Content-Length: 0\r\nContent-Length: " + std::to_string(second.size()) + "\r\n\r\n" + second, 400,
         "Bad Request"},
        {"length, then chunked", post + length + "Transfer-Encoding: chunked\r\n\r\n" + chunked, 400, "Bad Request"},
        {"chunked, then length", post + "Transfer-Encoding: chunked\r\n" + length + "\r\n" + chunked, 400,
         "Bad Request"},
        {"another coding", post + "Transfer-Encoding: gzip, chunked\r\n\r\n" + chunked, 501, "Not Implemented"},
        // Read as the next request: the chunked body to a reader that drops the blank, the
        // body to the end of the connection to libmicrohttpd.
        {"chunked and a blank", post + "Transfer-Encoding: chunked \r\n\r\n" + chunked, 400, "Bad Request"},
        {"chunked and a tab", post + "Transfer-Encoding: chunked\t\r\n\r\n" + chunked, 400, "Bad Request"},
        // A folded line reaches the handler glued to the header's name; the length that is
        // left frames the chunked body's end alone.
        {"a folded coding beside a length",
         post + "Transfer-Encoding:\r\n chunked\r\nContent-Length: 5\r\n\r\n" + chunked, 400, "Bad Request"},
        {"a folded length", post + "Content-Length: 0\r\n " + std::to_string(second.size()) + "\r\n\r\n" + second, 400,
         "Bad Request"},
        {"a folded line elsewhere", get + "X-Relleno: a\r\n b\r\n\r\n" + second, 400, "Bad Request"},
        {"a blank before the colon", post + "Transfer-Encoding : chunked\r\nContent-Length: 5\r\n\r\n" + chunked, 400,
         "Bad Request"},
        // libmicrohttpd reads the length up to the NUL: 0, and the second request would run.
        {"a NUL inside the length",
         post + "Content-Length: 0" + nul + std::to_string(second.size()) + "\r\n\r\n" + second, 400, "Bad Request"},
        {"a NUL inside the length, not last",
         post + "Content-Length: 0" + nul + std::to_string(second.size()) + "\r\nX-Relleno: a\r\n\r\n" + second, 400,
         "Bad Request"},
        {"a NUL inside a value", get + "X-Relleno: a" + nul + "b\r\n\r\n" + second, 400, "Bad Request"},
        {"a carriage return alone in a value", get + "X-Relleno: a\rb\r\n\r\n" + second, 400, "Bad Request"},
        {"an empty header name", get + ": a\r\n\r\n" + second, 400, "Bad Request"},
        {"HTTP/1.0 and chunked",
         "POST /zenqo/vxq/Metodo/DatosD/x HTTP/1.0\r\nHost: x\r\nConnection: keep-alive\r\n"
         "Transfer-Encoding: chunked\r\n\r\n3\r\n\"a\"\r\n" +
             chunked,
         400, "Bad Request"},
        {"two hosts", get + "Host: y\r\n\r\n" + second, 400, "Bad Request"},
        {"a blank in the target", "GET /zenqo/vxq/Metodo/CaracteresEsp/a b HTTP/1.1\r\nHost: x\r\n\r\n" + second, 400,
         "Bad Request"},
        {"a blank in the query", "GET /zenqo/vxq/Metodo/VERSION?a=b c HTTP/1.1\r\nHost: x\r\n\r\n" + second, 400,
         "Bad Request"},
        {"a control byte in the target",
         "GET /zenqo/vxq/Metodo/CaracteresEsp/a\x01b HTTP/1.1\r\nHost: x\r\n\r\n" + second, 400, "Bad Request"},
        {"a control byte in the query", "GET /zenqo/vxq/Metodo/VERSION?a=\x7f HTTP/1.1\r\nHost: x\r\n\r\n" + second,
         400, "Bad Request"},
        // libmicrohttpd ends the target at a NUL: the file before it would be served.
        {"a NUL in the target", "GET /css/plain.css" + nul + ".txt HTTP/1.1\r\nHost: x\r\n\r\n" + second, 400,
         "Bad Request"},
        {"a NUL in the query", "GET /zenqo/vxq/Metodo/VERSION?a=" + nul + "b HTTP/1.1\r\nHost: x\r\n\r\n" + second, 400,
         "Bad Request"},
        {"an escaped NUL", "GET /zenqo/vxq/Metodo/CaracteresEsp/AAA%00BBB HTTP/1.1\r\nHost: x\r\n\r\n" + second, 400,
         "Bad Request"},
        {"an escaped NUL in UTF-16",
         "GET /zenqo/vxq/Metodo/CaracteresEsp/AAA%u0000BBB HTTP/1.1\r\nHost: x\r\n\r\n" + second, 400, "Bad Request"},
        {"an escaped NUL in the query", "GET /zenqo/vxq/Metodo/VERSION?a=%00 HTTP/1.1\r\nHost: x\r\n\r\n" + second, 400,
         "Bad Request"},
        {"an escaped percent before zeros",
         "GET /zenqo/vxq/Metodo/CaracteresEsp/AAA%2500BBB HTTP/1.1\r\nHost: x\r\n\r\n" + second, 200,
         "{\"result\":[\"AAA%00BBB\"]}", true},
        // Answered 200, it would open a tunnel through a proxy that takes it so.
        {"CONNECT", "CONNECT x:443 HTTP/1.1\r\nHost: x:443\r\n\r\n" + second, 405, "Method Not Allowed"},
        {"the same length twice", post + "Content-Length: 3\r\nContent-Length: 3\r\n\r\n\"a\"" + second, 200, echo,
         true},
        {"chunked", post + "Transfer-Encoding: chunked\r\n\r\n3\r\n\"a\"\r\n0\r\n\r\n" + second, 200, echo, true},
        {"blanks before chunked", post + "Transfer-Encoding: \t chunked\r\n\r\n3\r\n\"a\"\r\n0\r\n\r\n" + second, 200,
         echo, true},
        {"a plus in the query", "GET /zenqo/vxq/Metodo/VERSION?a=b+c HTTP/1.1\r\nHost: x\r\n\r\n" + second, 200,
         version, true},
        {"absolute form", "GET http://x/zenqo/vxq/Metodo/VERSION HTTP/1.1\r\nHost: x\r\n\r\n" + second, 200, version,
         true},
        // Read as a path by the handler, where a proxy's rules on paths would not match it.
        {"a target without its slash", "GET zenqo/vxq/Metodo/GET_DATOS_EMPRESA/M HTTP/1.1\r\nHost: x\r\n\r\n" + second,
         400, "Bad Request"},
        {"an asterisk for GET", "GET * HTTP/1.1\r\nHost: x\r\n\r\n" + second, 400, "Bad Request"},
        {"two blanks after the method", "GET  /zenqo/vxq/Metodo/VERSION HTTP/1.1\r\nHost: x\r\n\r\n" + second, 400,
         "Bad Request"},
        {"two blanks before the version", "GET /zenqo/vxq/Metodo/VERSION  HTTP/1.1\r\nHost: x\r\n\r\n" + second, 400,
         "Bad Request"},
        {"no body, asks to continue", get + "Expect: 100-continue\r\n\r\n" + second, 200, version, true, 1},
        {"a body, asks to continue", post + "Content-Length: 3\r\nExpect: 100-continue\r\n\r\n\"a\"" + second, 200,
         echo, true, 1},
    };
}

// Sends each case to `port` (the service's, or a proxy's before it) and checks it. Through a
// proxy, what the service runs must be what the proxy read, however the proxy reads it (as
// refused, or as two requests): the client gets one reply, a refusal, and the second request
// never runs, or two replies for the two requests, the second one run and the first run too or
// refused as the service refuses it alone; "100 Continue" is the proxy's
// to send. Prints each case: the replies' statuses, and whether the second request ran (its call
// log).
void checkFraming(int port, const std::string& secondLog, bool proxied) {
    for (const FramingCase& c : framingCases()) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(secondLog);
        const int s = testsupport::connectLoopback(port);
        ASSERT_GE(s, 0);
        ASSERT_TRUE(testsupport::sendAll(s, c.bytes));
        // A connection kept open is left to its idle time-out, which ends the reading.
        const testsupport::Received r = testsupport::receiveUntilClosed(s, 30s);
        ::close(s);
        EXPECT_TRUE(r.closed);
        const bool secondRan = std::filesystem::exists(secondLog);
        std::vector<HttpReply> replies = parseReplies(r.bytes);
        std::string statuses;
        for (const HttpReply& reply : replies) statuses += " " + std::to_string(reply.status);
        std::printf("%-36s%-16s%-16s second request %s\n", c.name.c_str(), proxied ? " through nginx" : "",
                    statuses.c_str(), secondRan ? "ran" : "did not run");
        const auto continues = std::erase_if(replies, [](const HttpReply& x) { return x.status == 100; });
        const bool kept = proxied ? replies.size() == 2 : c.kept;
        EXPECT_EQ(secondRan, kept) << "the second request ran";
        ASSERT_EQ(replies.size(), kept ? 2u : 1u) << r.bytes;
        if (kept) {
            EXPECT_EQ(replies[1].status, 200);
            EXPECT_TRUE(nlohmann::json::parse(replies[1].body).contains("resultado")) << replies[1].body;
        }
        if (proxied) {
            // A proxy that reads the two requests as two may pass on the service's refusal of the first.
            if (kept) EXPECT_TRUE(replies[0].status == 200 || replies[0].status == c.status) << replies[0].status;
            else EXPECT_TRUE(replies[0].status >= 400 && replies[0].status < 600) << replies[0].status;
            continue;
        }
        EXPECT_EQ(replies[0].status, c.status);
        EXPECT_EQ(replies[0].body, c.body);
        EXPECT_EQ(continues, c.continues);
        EXPECT_EQ(replies[0].header("Connection"), c.kept ? "" : "close");
    }
}

}  // namespace

// Each request carries a second one where a reader that took the other framing would find
// it; the second one must never run: it writes its call log when it does. Requests framed well
// keep their connection, and the one that follows them is answered in turn.
TEST_F(Hostile, ARequestIsFramedOneWayOnlyAndItsTargetIsRead) {
    const std::string secondLog = service_->folder() + "/Log_GET_DATOS_EMPRESA.txt";
    checkFraming(port_, secondLog, false);

    // libmicrohttpd answers a length it cannot read itself, before any byte of the body.
    std::filesystem::remove(secondLog);
    const int s = testsupport::connectLoopback(port_);
    ASSERT_GE(s, 0);
    const std::string post =
        "POST /zenqo/vxq/Metodo/DatosD/x HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";
    ASSERT_TRUE(testsupport::sendAll(s, post + "Content-Length: 5 \r\n\r\n0\r\n\r\n" + kSecond));
    const testsupport::Received r = testsupport::receiveUntilClosed(s, 30s);
    ::close(s);
    EXPECT_EQ(parseReply(r.bytes).status, 400) << r.bytes;
    EXPECT_TRUE(r.closed);
    EXPECT_FALSE(std::filesystem::exists(secondLog)) << "the second request ran";

    // A tab beside a space in the request line gets the library's own 400; a line without any
    // space it closes before any of the service's code sees it. Either way the call never runs.
    struct TabCase {
        std::string line;
        long status;
    };
    const std::vector<TabCase> tabs = {
        {"GET\t/zenqo/vxq/Metodo/GET_DATOS_EMPRESA/M HTTP/1.1", 400},
        {"GET /zenqo/vxq/Metodo/GET_DATOS_EMPRESA/M\tHTTP/1.1", 400},
        {"GET\t/zenqo/vxq/Metodo/GET_DATOS_EMPRESA/M\tHTTP/1.1", 0},
    };
    for (const TabCase& c : tabs) {
        SCOPED_TRACE(c.line);
        std::filesystem::remove(secondLog);
        const int t = testsupport::connectLoopback(port_);
        ASSERT_GE(t, 0);
        ASSERT_TRUE(testsupport::sendAll(t, c.line + "\r\nHost: x\r\n\r\n"));
        const testsupport::Received tr = testsupport::receiveUntilClosed(t, 30s);
        ::close(t);
        EXPECT_EQ(parseReply(tr.bytes).status, c.status) << tr.bytes;
        EXPECT_TRUE(tr.closed);
        EXPECT_FALSE(std::filesystem::exists(secondLog)) << "the call ran";
    }
    EXPECT_TRUE(alive());
}

// The same through nginx in front, with its request buffering on and off: no request is read
// two ways on the way.
TEST_F(Hostile, ARequestIsFramedOneWayOnlyThroughNginx) {
    if (testsupport::NginxProxy::program().empty()) GTEST_SKIP() << "nginx is not installed";
    for (bool buffering : {true, false}) {
        SCOPED_TRACE(buffering ? "buffering on" : "buffering off");
        const testsupport::NginxProxy nginx(port_, buffering);
        checkFraming(nginx.port(), service_->folder() + "/Log_GET_DATOS_EMPRESA.txt", true);
    }
    EXPECT_TRUE(alive());
}

// CONNECT asks for a tunnel: answered 200, HAProxy would pass whatever follows on the connection
// unread, past its own rules. Refused, the request after it on the same connection meets the
// proxy's rule (here one that denies the company's data) and never reaches the service.
TEST_F(Hostile, ConnectIsRefusedAndOpensNoTunnelThroughHaproxy) {
    const std::string secondLog = service_->folder() + "/Log_GET_DATOS_EMPRESA.txt";
    const std::string connect = "CONNECT x:443 HTTP/1.1\r\nHost: x:443\r\n\r\n";
    int s = testsupport::connectLoopback(port_);
    ASSERT_GE(s, 0);
    ASSERT_TRUE(testsupport::sendAll(s, connect));
    testsupport::Received r = testsupport::receiveUntilClosed(s, 10s);
    ::close(s);
    const HttpReply refused = parseReply(r.bytes);
    EXPECT_EQ(refused.status, 405);
    EXPECT_EQ(refused.header("Allow"), "GET, HEAD, POST, PUT, DELETE");
    EXPECT_EQ(refused.header("Connection"), "close");
    EXPECT_TRUE(r.closed);

    if (testsupport::HaproxyProxy::program().empty()) GTEST_SKIP() << "haproxy is not installed";
    const testsupport::HaproxyProxy haproxy(port_, {"http-request deny if { path_sub GET_DATOS_EMPRESA }"});
    std::filesystem::remove(secondLog);
    s = testsupport::connectLoopback(haproxy.port());
    ASSERT_GE(s, 0);
    ASSERT_TRUE(testsupport::sendAll(s, kSecond));
    EXPECT_EQ(readReply(s, 10s).status, 403) << "the rule holds for a request of its own";
    ::close(s);

    s = testsupport::connectLoopback(haproxy.port());
    ASSERT_GE(s, 0);
    ASSERT_TRUE(testsupport::sendAll(s, connect));
    const HttpReply first = readReply(s, 10s);
    testsupport::sendAll(s, kSecond);  // fails when the proxy has closed the connection
    r = testsupport::receiveUntilClosed(s, 5s);
    ::close(s);
    EXPECT_EQ(first.status, 405) << haproxy.output();
    EXPECT_EQ(first.header("Allow"), "GET, HEAD, POST, PUT, DELETE");
    for (const HttpReply& reply : parseReplies(r.bytes)) EXPECT_EQ(reply.status, 403) << r.bytes;
    EXPECT_FALSE(std::filesystem::exists(secondLog)) << "the request after CONNECT reached the service";
}

namespace {

// `target` sent to `port` on a connection of its own from `from`, read to its end.
HttpReply getFrom(int port, const std::string& target, const std::string& from = "") {
    const int s = testsupport::connectLoopbackFrom(from, port);
    if (s < 0) return {};
    testsupport::sendAll(s, "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const HttpReply r = readReply(s, 10s);
    ::close(s);
    return r;
}

}  // namespace

// The operations guide's HAProxy configuration in front of the service. Its rule that keeps
// GET_DATOS_EMPRESA from the portal holds however the service would read that name: in any case,
// with its letters escaped as "%XX" or "%uXXXX", or with a "%" that the service drops, in the
// path or in an absolute-form target; the call never runs (it writes its call log when it does,
// as it does when sent so to the service itself). Other calls pass, "%u" escapes in their
// arguments included, and one client holds no more connections than its limit.
TEST_F(Hostile, TheGuidesHaproxyConfigurationDeniesACallHoweverItsNameIsWritten) {
    if (testsupport::HaproxyProxy::program().empty()) GTEST_SKIP() << "haproxy is not installed";
    if (!connectsFrom("127.0.0.5", port_)) GTEST_SKIP() << "this machine does not connect from 127.0.0.5";
    const std::string site = operationsGuideBlock("haproxy");
    ASSERT_FALSE(site.empty()) << "docs/operations.md has no HAProxy configuration";
    const std::unique_ptr<testsupport::HaproxyProxy> haproxy = testsupport::HaproxyProxy::forSite(port_, site);
    const std::string log = service_->folder() + "/Log_GET_DATOS_EMPRESA.txt";

    std::filesystem::remove(log);
    ASSERT_EQ(getFrom(port_, "/zenqo/vxq/Metodo/GE%T_%u0044ATOS_EMPRESA/EMPRESA").status, 200);
    ASSERT_TRUE(std::filesystem::exists(log)) << "the service itself reads the name so";
    struct Case {
        std::string target;
        long status;
        std::string body = {};  // of a call that passes
    };
    const std::vector<Case> cases = {
        {"/zenqo/vxq/Metodo/GET_DATOS_EMPRESA/EMPRESA", 403},
        {"/zenqo/vxq/Metodo/GET_DATOS_EMPRESA", 403},
        {"/ZENQO/Vxq/metodo/get_datos_Empresa/EMPRESA", 403},
        {"/zenqo/vxq/Metodo/%47ET_DATOS_EMPRESA/EMPRESA", 400},
        {"/zenqo/vxq/Metodo/%67et_datos_empresa/EMPRESA", 400},
        {"/zenqo/vxq/Metodo/GET_%u0044ATOS_EMPRESA/EMPRESA", 400},
        {"/zenqo/vxq/Metodo/GE%T_DATOS_EMPRESA/EMPRESA", 400},
        {"/zenqo/vxq/%4Detodo/GET_DATOS_EMPRESA/EMPRESA", 400},
        {"http://x/zenqo/vxq/Metodo/%47ET_DATOS_EMPRESA/EMPRESA", 400},
        {"/zenqo/vxq/Metodo/VERSION", 200, "{\"Version\":\"V2.04.00\"}"},
        {"/zenqo/vxq/Metodo/CaracteresEsp/%u002E%u002E", 200, "{\"result\":[\"..\"]}"},
        {"/zenqo/vxq/Metodo/CaracteresEsp/%47ET_DATOS_EMPRESA", 200, "{\"result\":[\"GET_DATOS_EMPRESA\"]}"},
        {"/css/plain.css", 200, "body { color: red; }"},
    };
    std::filesystem::remove(log);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const HttpReply r = getFrom(haproxy->port(), c.target);
        EXPECT_EQ(r.status, c.status) << haproxy->output();
        if (c.status == 200) {
            EXPECT_EQ(r.body, c.body);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(log)) << "a denied call reached the service";

    std::smatch limit;
    ASSERT_TRUE(std::regex_search(site, limit, std::regex("sc0_conn_cur gt ([0-9]+)")));
    const std::size_t most = std::stoul(limit[1]);
    std::vector<int> held;
    for (std::size_t i = 0; i <= most; ++i) {
        held.push_back(testsupport::connectLoopbackFrom("127.0.0.5", haproxy->port()));
        ASSERT_GE(held.back(), 0);
    }
    // HAProxy takes them on threads of its own: which one finds the limit reached is its choice.
    const auto deadline = Clock::now() + 5s;
    while (closedBy(held) == 0 && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(closedBy(held), 1u) << "one beyond the client's limit is refused, and only one";
    EXPECT_EQ(getFrom(haproxy->port(), "/zenqo/vxq/Metodo/VERSION", "127.0.0.6").status, 200) << "another client";
    for (int s : held) ::close(s);
}

// A name among the web files that is no regular file is answered 404 at once, whatever its
// extension: a named pipe would hold each handler that opened it until a writer came, and with
// all of them held every other call would be refused.
TEST_F(Hostile, WebFilesThatAreNoRegularFileAre404AtOnce) {
    const std::string folder = service_->folder();
    ASSERT_EQ(::mkfifo((folder + "/css/pipe.css").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((folder + "/pipe.png").c_str(), 0600), 0);
    std::filesystem::create_directories(folder + "/css/folder.js");
    std::filesystem::create_symlink("/dev/zero", folder + "/css/device.css");
    const int unixSocket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un name{};
    name.sun_family = AF_UNIX;
    const std::string socketPath = folder + "/css/socket.html";
    ASSERT_LT(socketPath.size(), sizeof name.sun_path);
    std::strcpy(name.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(unixSocket, reinterpret_cast<const sockaddr*>(&name), sizeof name), 0);

    const auto start = Clock::now();
    std::vector<std::future<long>> pipes;
    for (int i = 0; i < 40; ++i)
        pipes.push_back(std::async(std::launch::async, [] {
            testsupport::HttpRequest r;
            r.url = url("/css/pipe.css");
            r.timeoutSeconds = 10;
            try {
                return testsupport::httpRequest(r).status;
            } catch (const std::runtime_error&) {
                return 0L;
            }
        }));
    std::map<long, int> statuses;
    for (auto& p : pipes) ++statuses[p.get()];
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_EQ(statuses[404], 40) << statuses.size() << " kinds of reply";
    for (const char* path : {"/pipe.png", "/css/folder.js", "/css/device.css", "/css/socket.html"})
        EXPECT_EQ(send("GET", path).status, 404) << path;
    EXPECT_TRUE(alive());
    std::printf("40 GETs of a named pipe answered within %lld ms, %d of them 404\n",
                static_cast<long long>(took.count()), statuses[404]);

    // Handlers held on the pipe by a build that waits on it are let go.
    const int writer = ::open((folder + "/css/pipe.css").c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    ::close(unixSocket);
}

TEST_F(Hostile, AMadeUpSessionIdentifierOpensANewSessionAndOnlyAnIssuedOneExpires) {
    const std::string id = testsupport::sessionOf(send("GET", "/zenqo/vxq/Metodo/VERSION"));
    const std::size_t dot = id.rfind('.');
    ASSERT_NE(dot, std::string::npos);
    std::string check = id.substr(dot + 1);
    check.back() = check.back() == '7' ? '8' : '7';
    const std::string forged = id.substr(0, dot + 1) + check;

    auto call = [](const std::string& session) {
        return send("GET", "/zenqo/vxq/Metodo/VERSION", "", {"Pragma: dssession=" + session});
    };
    HttpReply r = call(forged);
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(testsupport::sessionOf(r), forged);
    EXPECT_NE(testsupport::sessionOf(r), id);
    EXPECT_EQ(testsupport::sessionOf(call(id)), id);

    std::this_thread::sleep_for(3500ms);
    r = call(id);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(nlohmann::json::parse(r.body)["SessionExpired"],
              "The specified session has expired due to inactivity or was an invalid Session ID");
    EXPECT_EQ(call(forged).status, 200);
}

TEST_F(Hostile, MarkupInAnArgumentComesBackEscapedInTheJson) {
    const HttpReply r = send("GET", "/zenqo/vxq/Metodo/CaracteresEsp/%3Cimg%20src%3Dx%20onerror%3Dalert(1)%3E");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.find_first_of("<>"), std::string::npos) << r.body;
    EXPECT_EQ(nlohmann::json::parse(r.body)["result"][0], "<img src=x onerror=alert(1)>");
}

TEST_F(Hostile, RestRepliesForbidSniffingAndScriptsWhileStaticFilesAndTheIndexKeepTheirHeaders) {
    const std::string session = testsupport::sessionOf(send("GET", "/zenqo/vxq/Metodo/VERSION"));
    const auto issued = Clock::now();
    const std::string text = "text/html; charset=ISO-8859-1";
    struct Case {
        std::string name, method, path;
        long status;
        std::string body;
        std::vector<std::string> types;
        bool rest = true;
    };
    std::vector<Case> cases = {
        {"JSON",
         "GET",
         "/zenqo/vxq/Metodo/VERSION",
         200,
         "{\"Version\":\"V2.04.00\"}",
         {text, "application/json; charset=ISO-8859-1"}},
        {"envelope", "GET", "/zenqo/vxq/Metodo/CaracteresEsp/abc", 200, "", {text}},
        {"error",
         "GET",
         "/zenqo/vxq/Metodo/NO_EXISTE",
         500,
         "{\"error\":\"Server method Metodo.NO_EXISTE not found\"}",
         {text}},
        {"protocol text",
         "GET",
         "/zenqo/json/Metodo/A",
         501,
         "Specified protocol in request json/Metodo/A is not supported. Current supported protocols are: vxq, json, "
         "tunnel",
         {text}},
        {"context text",
         "GET",
         "/zenqoX/vxq/Metodo/A",
         404,
         "Expected datasnap context in request /zenqoX/vxq/Metodo/A",
         {text}},
        {"verb text",
         "PATCH",
         "/zenqo/vxq/Metodo/A",
         501,
         "Command PATCH in request is not supported. Accepted commands are: GET, POST, PUT and DELETE",
         {text}},
        {"index", "GET", "/", 200, "", {text}, false},
        {"index for anything else", "GET", "/otra/cosa", 200, "", {text}, false},
        {"static file", "GET", "/css/plain.css", 200, "body { color: red; }", {"text/css; charset=ISO-8859-1"}, false},
        {"missing static file", "GET", "/css/none.css", 404, "", {text}, false},
    };
    auto check = [&](const Case& c, const HttpReply& r) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.headerValues("Content-Type"), c.types);
        if (!c.body.empty()) {
            EXPECT_EQ(r.body, c.body);
        }
        if (c.name == "envelope") {
            EXPECT_EQ(nlohmann::json::parse(r.body)["result"].size(), 1u);
        }
        if (c.name.rfind("index", 0) == 0) {
            EXPECT_EQ(r.body.rfind("<html>\r\n", 0), 0u);
        }
        const std::vector<std::string> none;
        EXPECT_EQ(r.headerValues("X-Content-Type-Options"), c.rest ? std::vector<std::string>{"nosniff"} : none);
        EXPECT_EQ(r.headerValues("Content-Security-Policy"),
                  c.rest ? std::vector<std::string>{"default-src 'none'; sandbox"} : none);
    };
    for (const Case& c : cases) check(c, send(c.method, c.path));

    // The listener's own refusal of a body too large is a REST reply too.
    const int s = testsupport::connectLoopback(port_);
    ASSERT_GE(s, 0);
    ASSERT_TRUE(testsupport::sendAll(
        s, "POST /zenqo/vxq/Metodo/DatosD/x HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\n"));
    const HttpReply tooLarge = parseReply(testsupport::receiveUntilClosed(s, 10s).bytes);
    ::close(s);
    check({"413", "POST", "", 413, "Content Too Large", {text}}, tooLarge);

    std::this_thread::sleep_until(issued + 3500ms);
    check({"expired session",
           "GET",
           "",
           403,
           "{\"SessionExpired\":\"The specified session has expired due to inactivity or was an invalid Session ID\"}",
           {text}},
          send("GET", "/zenqo/vxq/Metodo/VERSION", "", {"Pragma: dssession=" + session}));
}

// A connection that has sent `head` and is not refused at once, tried again while the room
// its body needs is being given back (up to 50 times); -1 when none is taken.
int takenWhenRoom(int port, const std::string& head) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int s = testsupport::connectLoopback(port);
        if (s < 0 || !testsupport::sendAll(s, head)) return -1;
        if (!answered(s, 300ms)) return s;
        ::close(s);
    }
    return -1;
}

}  // namespace

TEST(HostileLimits, NearLimitBodiesHeldOpenStayInTheirBudgetAndTheirMemoryGoesBack) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer holds freed memory back, so the memory figures are measured in Release";
#endif
    testsupport::ServiceProcess p;
    const int port = startWith(p, "[HTTP]\r\nREQUEST_TIMEOUT=600\r\nIDLE_TIMEOUT=600\r\n");
    ASSERT_NE(port, 0);
    EXPECT_LT(servedIn(port), 1s);
    const long start = settledMb(p.pid(), "VmRSS");

    const std::size_t size = 4 * 1024 * 1024 - 100;
    const std::string head =
        "POST /zenqo/vxq/Metodo/DatosD/x HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
        "Content-Length: " +
        std::to_string(size) + "\r\n\r\n";
    const std::string body(size - 1, '7');  // all but its last byte, so that every body stays in flight
    std::vector<int> held;
    for (int i = 0; i < 50; ++i) {
        const int s = testsupport::connectLoopback(port);
        ASSERT_GE(s, 0);
        held.push_back(s);
        ASSERT_TRUE(testsupport::sendAll(s, head + body)) << i;
    }
    const long loaded = settledMb(p.pid(), "VmRSS");
    const auto whileHeld = servedIn(port);
    EXPECT_LT(whileHeld, 1s);
    EXPECT_GT(loaded - start, 150) << "the service holds the 200 MB of bodies";
    EXPECT_LT(loaded - start, 300);

    // The default 256 MiB take 64 such bodies, counted as their bytes arrive: 14 more are taken,
    // the 65th, which cannot fit beside them, is refused at once, and one without a length that
    // passes what is left when it ends.
    for (int i = 0; i < 14; ++i) {
        const int s = testsupport::connectLoopback(port);
        ASSERT_GE(s, 0);
        held.push_back(s);
        ASSERT_TRUE(testsupport::sendAll(s, head + body)) << i;
    }
    // Their bytes are all taken once the memory stops growing.
    EXPECT_GT(settledMb(p.pid(), "VmRSS") - start, 200);
    const std::string chunked =
        "POST /zenqo/vxq/Metodo/DatosD/x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
        "10000\r\n" +
        std::string(64 * 1024, '7') + "\r\n0\r\n\r\n";
    for (const std::string& request : {head, chunked}) {
        const int s = testsupport::connectLoopback(port);
        ASSERT_GE(s, 0);
        ASSERT_TRUE(testsupport::sendAll(s, request));
        const testsupport::Received r = testsupport::receiveUntilClosed(s, 10s);
        ::close(s);
        const HttpReply refused = parseReply(r.bytes);
        EXPECT_EQ(refused.status, 503) << r.bytes.substr(0, 200);
        EXPECT_EQ(refused.body, "Service Unavailable");
        EXPECT_EQ(refused.header("X-Content-Type-Options"), "nosniff");
        EXPECT_TRUE(r.closed);
    }
    for (int s : held) EXPECT_FALSE(answered(s, 0ms)) << "a body within the budget waits for its end";
    EXPECT_LT(servedIn(port), 1s) << "a request without a body is not held up";

    // A place given back takes the next body.
    ::close(held.back());
    held.pop_back();
    const int taken = takenWhenRoom(port, head);
    EXPECT_GE(taken, 0);
    if (taken >= 0) held.push_back(taken);

    for (int s : held) ::close(s);
    long after = settledMb(p.pid(), "VmRSS");
    for (int i = 0; i < 20 && after - start >= 100; ++i) after = settledMb(p.pid(), "VmRSS");
    EXPECT_LT(after - start, 100);
    EXPECT_LT(servedIn(port), 1s);
    std::printf("RSS: %ld MB at the start, %ld MB with 50 bodies held (a client served in %lld ms), %ld MB after\n",
                start, loaded, static_cast<long long>(whileHeld.count()), after);
}

TEST(HostileLimits, TricklersFromAnotherAddressHoldOnlyTheirShareAndTheRequestDeadlineClosesThem) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a thousand connection threads under the sanitizers cannot keep the 1 s bound; measured in Release";
#endif
    if (testsupport::raiseOpenFileLimit(4096) < 1200) GTEST_SKIP() << "needs more than 1200 file descriptors";
    testsupport::ServiceProcess p;
    // The bytes come faster than the idle time-out: only the request deadline ends them.
    const int port = startWith(p, "[HTTP]\r\nREQUEST_TIMEOUT=12\r\nIDLE_TIMEOUT=30\r\nMAX_PER_ADDRESS=1000\r\n");
    ASSERT_NE(port, 0);
    if (!connectsFrom("127.0.0.2", port)) GTEST_SKIP() << "this machine does not connect from 127.0.0.2";
    std::this_thread::sleep_for(200ms);

    const std::string request =
        "GET /zenqo/vxq/Metodo/VERSION HTTP/1.1\r\nHost: x\r\nX-Relleno: " + std::string(64, 'x');
    struct Trickler {
        int socket = -1;
        Clock::time_point opened, closed, nextByte;
        std::size_t sent = 0;
    };
    std::vector<Trickler> tricklers(1040);
    for (Trickler& t : tricklers) {
        t.socket = testsupport::connectLoopbackFrom("127.0.0.2", port);
        ASSERT_GE(t.socket, 0);
        t.opened = Clock::now();
        t.sent = testsupport::sendAll(t.socket, request.substr(0, 1)) ? 1 : 0;
    }
    const auto lastOpened = Clock::now();

    // Beyond its 1000 connections the address's newest ones are refused as they come, or, once
    // the oldest have waited a second for their headers (a loaded machine may take them well
    // after the client opened them), the oldest give way. Once 40 are gone, the server holds the
    // rest, and from then on a real client comes every 500 ms, on a thread of its own so that
    // closings are seen when they come.
    auto closedOnes = [&] {
        std::vector<const Trickler*> out;
        for (const Trickler& t : tricklers)
            if (t.closed != Clock::time_point{}) out.push_back(&t);
        std::sort(out.begin(), out.end(), [](const Trickler* a, const Trickler* b) { return a->closed < b->closed; });
        return out;
    };
    auto tookAll = [&] { return closedOnes().size() >= 40; };
    std::vector<std::pair<Clock::time_point, std::chrono::milliseconds>> probes;  // when each ended, how long it took
    std::atomic<bool> watching{true};
    std::thread client;
    // Each sends a byte every 2 s, at a time of its own as independent clients would.
    for (std::size_t i = 0; i < tricklers.size(); ++i) tricklers[i].nextByte = lastOpened + 2s * i / tricklers.size();
    std::size_t open = tricklers.size();
    while (open > 0 && Clock::now() < lastOpened + 40s) {
        std::vector<pollfd> polled;
        for (const Trickler& t : tricklers)
            if (t.closed == Clock::time_point{}) polled.push_back({t.socket, POLLIN, 0});
        ::poll(polled.data(), polled.size(), 50);
        for (const pollfd& pf : polled) {
            if (pf.revents == 0) continue;
            for (Trickler& t : tricklers) {
                if (t.socket != pf.fd) continue;
                char buffer[256];
                if (::recv(t.socket, buffer, sizeof buffer, MSG_DONTWAIT) <= 0) {
                    t.closed = Clock::now();
                    --open;
                }
            }
        }
        for (Trickler& t : tricklers) {
            if (t.closed != Clock::time_point{} || t.sent >= request.size() || Clock::now() < t.nextByte) continue;
            if (testsupport::sendAll(t.socket, request.substr(t.sent, 1))) ++t.sent;
            t.nextByte += 2s;
        }
        if (!client.joinable() && tookAll()) {
            client = std::thread([&] {
                while (watching) {
                    const auto took = servedIn(port);
                    probes.emplace_back(Clock::now(), took);
                    std::this_thread::sleep_for(500ms);
                }
            });
        }
    }
    watching = false;
    if (client.joinable()) client.join();

    ASSERT_TRUE(tookAll()) << "40 are refused or give way";
    const std::vector<const Trickler*> closing = closedOnes();
    const Clock::time_point taken = closing[39]->closed;  // by when the server held every trickler
    std::size_t cut = 0;
    std::chrono::milliseconds earliest = 1h, latest = 0ms;
    Clock::time_point firstCut = Clock::time_point::max();
    for (const Trickler& t : tricklers) {
        ::close(t.socket);
        if (t.closed == Clock::time_point{} || t.closed <= taken) continue;
        ++cut;
        firstCut = std::min(firstCut, t.closed);
        earliest = std::min(earliest, std::chrono::duration_cast<std::chrono::milliseconds>(t.closed - t.opened));
        latest = std::max(latest, std::chrono::duration_cast<std::chrono::milliseconds>(t.closed - taken));
    }
    EXPECT_EQ(open, 0u) << "every trickler is closed";
    EXPECT_EQ(cut, 1000u);
    EXPECT_GE(earliest, 11s) << "the others live out their deadline of 12 s";
    EXPECT_LE(latest, 15s) << "and no longer, though they sent a byte every 2 s";
    // The clients served while the tricklers held their share, before a thousand of them closed at once
    // (a few: on a loaded machine the server may take the tricklers late, which leaves less time).
    std::vector<std::chrono::milliseconds> latencies;
    for (const auto& [ended, took] : probes)
        if (ended < firstCut) latencies.push_back(took);
    ASSERT_GE(latencies.size(), 3u);
    const auto slowest = *std::max_element(latencies.begin(), latencies.end());
    EXPECT_LT(slowest, 1s);
    std::printf(
        "%zu clients from 127.0.0.1 served, the slowest in %lld ms; tricklers closed %lld ms after opening at the"
        " earliest, %lld ms after the server held them all at the latest\n",
        latencies.size(), static_cast<long long>(slowest.count()), static_cast<long long>(earliest.count()),
        static_cast<long long>(latest.count()));
}

namespace {

// With the default limits, `holders` connections from 127.0.0.2 to 127.0.0.9 each declare a
// body of 4 MiB, the largest those limits take, and send its first byte; together they declare
// at least all that bodies may hold. A client's POST of 32 bytes is then answered at once, and
// the holders wait on (their grace is long enough for a loaded machine to take them all).
void anUploadIsServedWhileOthersHoldPartialBodies(std::size_t holders) {
    if (testsupport::raiseOpenFileLimit(4096) < holders + 200) GTEST_SKIP() << "needs more file descriptors";
    testsupport::ServiceProcess p;
    const int port = startWith(p, "[HTTP]\r\nBODY_GRACE=600\r\n");
    ASSERT_NE(port, 0);
    if (!connectsFromOthers(port)) GTEST_SKIP() << "this machine does not connect from 127.0.0.2 to 127.0.0.9";
    // The threads of an idle service, once its start-up connection has been tried and the
    // threads it took are gone.
    for (int i = 0; i < 500 && p.startupLog().size() < 5; ++i) std::this_thread::sleep_for(20ms);
    long threads = statusKb(p.pid(), "Threads");
    for (int i = 0; i < 10; ++i, std::this_thread::sleep_for(100ms))
        threads = std::min(threads, statusKb(p.pid(), "Threads"));
    ASSERT_GT(threads, 0);

    const std::string head =
        "POST /zenqo/vxq/Metodo/DatosD/x HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
        "Content-Length: 4194304\r\n\r\n{";
    std::vector<int> held;
    for (std::size_t i = 0; i < holders; ++i) {
        held.push_back(testsupport::connectLoopbackFrom("127.0.0." + std::to_string(2 + i % 8), port));
        ASSERT_GE(held.back(), 0);
        ASSERT_TRUE(testsupport::sendAll(held.back(), head));
    }
    // Each has a thread of its own, which reads the headers and the byte as it starts.
    const auto deadline = Clock::now() + 60s;
    while (statusKb(p.pid(), "Threads") < threads + static_cast<long>(holders) && Clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    ASSERT_GE(statusKb(p.pid(), "Threads"), threads + static_cast<long>(holders)) << "from " << threads;
    std::this_thread::sleep_for(500ms);

    testsupport::HttpRequest r;
    r.method = "POST";
    r.url = "http://127.0.0.1:" + std::to_string(port) + "/zenqo/vxq/Metodo/DatosD/x";
    r.body = "{\"_parameters\":[\"0123456789ab\"]}";
    ASSERT_EQ(r.body.size(), 32u);
    r.headers = {"Content-Type: application/json"};
    r.timeoutSeconds = 10;
    const auto start = Clock::now();
    const HttpReply reply = testsupport::httpRequest(r);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "Recibimos en DB x la siguiente informacion: 0123456789ab");
    EXPECT_LT(took, 2s);
    EXPECT_EQ(closedBy(held), 0u) << "the holders still wait for the rest of their bodies";
    for (int s : held) ::close(s);
    std::printf("a POST of 32 bytes answered in %lld ms while %zu connections held 4 MiB bodies begun\n",
                static_cast<long long>(took.count()), holders);
}

}  // namespace

TEST(HostileLimits, AnUploadIsServedWhile64ConnectionsHoldBodiesBegun) {
    anUploadIsServedWhileOthersHoldPartialBodies(64);
}

TEST(HostileLimits, AnUploadIsServedWhile1000ConnectionsHoldBodiesBegun) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a thousand connection threads under the sanitizers cannot keep the 2 s bound; measured in Release";
#endif
    anUploadIsServedWhileOthersHoldPartialBodies(1000);
}

// Bodies that send half a megabyte, then a byte at a time, faster than the idle time-out,
// declaring more together than bodies may hold: both are taken, both are closed when they fall
// below their floor of 128 KiB a second after a second of grace (3.8 s for what they sent,
// and the grace), and what they held is given back.
TEST(HostileLimits, BodiesThatTrickleAreTakenAndClosedBelowTheirFloor) {
    testsupport::ServiceProcess p;
    const int port =
        startWith(p, "[HTTP]\r\nMIN_RATE=131072\r\nBODY_GRACE=1\r\nIDLE_TIMEOUT=30\r\nMAX_BODIES_MB=1\r\n");
    ASSERT_NE(port, 0);
    const std::string head =
        "POST /zenqo/vxq/Metodo/DatosD/x HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
        "Content-Length: 614400\r\n\r\n";
    std::vector<int> tricklers;
    for (int i = 0; i < 2; ++i) {
        tricklers.push_back(testsupport::connectLoopback(port));
        ASSERT_GE(tricklers.back(), 0);
        ASSERT_TRUE(testsupport::sendAll(tricklers.back(), head));
    }
    const auto opened = Clock::now();
    for (int s : tricklers) EXPECT_FALSE(answered(s, 300ms)) << "a declared length alone takes nothing";
    // Together they hold 1,000,000 bytes of the 1 MiB.
    for (int s : tricklers) ASSERT_TRUE(testsupport::sendAll(s, "{" + std::string(499999, ' ')));
    while (closedBy(tricklers) < tricklers.size() && Clock::now() < opened + 30s) {
        std::this_thread::sleep_for(250ms);
        for (int s : tricklers) testsupport::sendAll(s, " ");
    }
    const auto after = Clock::now() - opened;
    for (int s : tricklers) {
        const testsupport::Received r = testsupport::receiveUntilClosed(s, 5s);
        ::close(s);
        EXPECT_TRUE(r.closed);
        EXPECT_EQ(r.bytes, "") << "closed behind its pace without a reply";
    }
    EXPECT_GE(after, 4500ms);
    EXPECT_LT(after, 20s);

    // Another such body fits once both have given back what they held.
    const int taken = takenWhenRoom(port, head);
    EXPECT_GE(taken, 0);
    if (taken >= 0) ::close(taken);
}

// With the default limits (1024 connections, 512 from one address), connections that only wait
// make room for one that comes with a request: the table and each address stay full, and the
// client is served at once instead of after the idle time-out. Beyond its 512, an address's new
// connections are refused as they come until its own have waited a second.
TEST(HostileLimits, AClientIsServedWhileIdleConnectionsFillTheTableOrItsOwnAddress) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP()
        << "two thousand connection threads under the sanitizers cannot keep the 2 s bound; measured in Release";
#endif
    if (testsupport::raiseOpenFileLimit(8192) < 4000) GTEST_SKIP() << "needs more than 4000 file descriptors";
    testsupport::ServiceProcess p;
    const int port = startWith(p, "");
    ASSERT_NE(port, 0);
    if (!connectsFromOthers(port)) GTEST_SKIP() << "this machine does not connect from 127.0.0.2 to 127.0.0.9";
    // Whether exactly `closed` of the sockets have been closed by the server once it has taken
    // them all (a loaded machine may take them well after they were opened).
    auto taken = [](const std::vector<int>& sockets, std::size_t closed) {
        const auto deadline = Clock::now() + 30s;
        while (closedBy(sockets) < closed && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
        return closedBy(sockets) == closed;
    };

    std::vector<int> idle;
    for (int i = 0; i < 2000; ++i) {
        idle.push_back(testsupport::connectLoopbackFrom("127.0.0." + std::to_string(2 + i % 8), port));
        ASSERT_GE(idle.back(), 0);
    }
    ASSERT_TRUE(taken(idle, 2000 - 1024)) << closedBy(idle) << " closed: the table holds 1024";
    const auto whileFull = servedIn(port);
    EXPECT_LT(whileFull, 2s);
    EXPECT_TRUE(taken(idle, 2000 - 1023)) << closedBy(idle) << " closed: one more gave way for the client";
    EXPECT_EQ(closedBy({idle.front()}), 1u) << "the one idle longest goes first";
    EXPECT_EQ(closedBy({idle.back()}), 0u) << "the newest stays";
    for (int s : idle) ::close(s);

    const std::string head = "GET /zenqo/vxq/Metodo/VERSION HTTP/1.1\r\nHost: x\r\nX-Relleno: ";
    std::vector<int> slow;
    for (int i = 0; i < 1030; ++i) {
        slow.push_back(testsupport::connectLoopback(port));
        ASSERT_GE(slow.back(), 0);
        testsupport::sendAll(slow.back(), head.substr(0, 10));
    }
    const auto lastOpened = Clock::now();
    for (int s : slow) testsupport::sendAll(s, head.substr(10, 20));
    ASSERT_TRUE(taken(slow, 1030 - 512)) << closedBy(slow) << " closed: the address holds 512";
    // Once they have waited a second for their headers, the one that waited longest gives way.
    std::this_thread::sleep_until(lastOpened + 1100ms);
    const auto oldest = std::find_if(slow.begin(), slow.end(), [](int s) { return closedBy({s}) == 0; });
    ASSERT_NE(oldest, slow.end());
    const auto whileAddressFull = servedIn(port);
    EXPECT_LT(whileAddressFull, 2s);
    EXPECT_TRUE(taken(slow, 1030 - 511)) << closedBy(slow) << " closed: one more gave way for the client";
    EXPECT_EQ(closedBy({*oldest}), 1u) << "the one that waited longest gave way";
    for (int s : slow) ::close(s);
    EXPECT_LT(servedIn(port), 5s) << "served once they are gone";
    std::printf(
        "served in %lld ms with the table full of idle connections, in %lld ms with its address full of slow ones\n",
        static_cast<long long>(whileFull.count()), static_cast<long long>(whileAddressFull.count()));
}

// With the default limits, 1,100 connections from 127.0.0.2 to 127.0.0.9 each declare a body of
// 4 MiB and send a byte of it a second, and are opened again as soon as they are closed. A body
// slower than the pace of 4 KiB a second gives way to a new connection, the slowest first, and
// every one is closed once its 20 s of grace are over, being below the floor of 500 bytes a
// second: after 15 s of it, a client's small POST and GET are answered at once, and a real slow
// client (2 MiB at 256 kbit/s, 65 s) sends its body whole.
TEST(HostileLimits, SlowBodiesGiveWayAndAreClosedBelowTheirFloor) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a thousand connection threads under the sanitizers cannot keep the 2 s bound; measured in Release";
#endif
    if (testsupport::raiseOpenFileLimit(8192) < 4000) GTEST_SKIP() << "needs more than 4000 file descriptors";
    testsupport::ServiceProcess p;
    const int port = startWith(p, "");
    ASSERT_NE(port, 0);
    if (!connectsFromOthers(port) || !connectsFrom("127.0.0.10", port))
        GTEST_SKIP() << "this machine does not connect from 127.0.0.2 to 127.0.0.10";

    const auto start = Clock::now();
    std::unique_ptr<Crowd> flood = Crowd::bodies(port, 1100, loopbackAddresses(2, 9));
    std::future<std::pair<HttpReply, std::chrono::milliseconds>> upload =
        std::async(std::launch::async, postAtRate, port, "127.0.0.10", 2 * 1024 * 1024, 32000);
    std::this_thread::sleep_until(start + 15s);
    const std::size_t reopened = flood->closures();
    const PortalCalls calls = portalCalls(port);
    EXPECT_TRUE(calls.posted);
    EXPECT_TRUE(calls.got);
    EXPECT_LT(calls.postTook, 2s);
    EXPECT_LT(calls.getTook, 2s);

    const auto [reply, took] = upload.get();
    EXPECT_GE(flood->closures(), 1100u) << "each was closed at the end of its grace, or gave way before";
    flood.reset();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.size(),
              std::string("Recibimos en DB x la siguiente informacion: ").size() + 2 * 1024 * 1024 - 20);
    EXPECT_GT(took, 60s);
    std::printf(
        "after 15 s of 1100 slow bodies from 8 addresses (%zu closed and opened again by then): a POST of 32 bytes"
        " answered %s in %lld ms, a GET %s in %lld ms; 2 MiB at 256 kbit/s meanwhile answered %ld after %lld ms\n",
        reopened, calls.posted ? "200" : "wrongly", static_cast<long long>(calls.postTook.count()),
        calls.got ? "200" : "wrongly", static_cast<long long>(calls.getTook.count()), reply.status,
        static_cast<long long>(took.count()));
}

namespace {

// A POST of 4 MiB and 1 KiB, over the default limit, sent whole to `port` while its reply is
// read: the reply's status (0 when none came whole).
long postOversized(int port) {
    const int s = testsupport::connectLoopback(port);
    if (s < 0) return 0;
    const std::string body(4 * 1024 * 1024 + 1024, '7');
    const std::string request =
        "POST /zenqo/vxq/Metodo/DatosD/x HTTP/1.1\r\nHost: x\r\nContent-Type: "
        "application/json\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    std::string bytes;
    std::size_t sent = 0;
    const auto deadline = Clock::now() + 60s;
    char buffer[65536];
    while (Clock::now() < deadline) {
        const std::vector<HttpReply> replies = parseReplies(bytes);
        if (!replies.empty() && replies.front().status != 0) break;
        pollfd p{s, static_cast<short>(POLLIN | (sent < request.size() ? POLLOUT : 0)), 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        if (p.revents & POLLOUT) {
            const ssize_t n = ::send(s, request.data() + sent, request.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) sent += static_cast<std::size_t>(n);
            else if (errno != EAGAIN) sent = request.size();  // the peer stopped reading: only the reply is left
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::recv(s, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0 && errno != EAGAIN) break;
            if (n > 0) bytes.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(s);
    return parseReply(bytes).status;
}

}  // namespace

// nginx in front of the service with its defaults, its request buffering on and off, and the
// service's limit per address raised to its places as the operations guide says where only a proxy
// connects: 1,000 slow bodies through nginx, a portal call through nginx is answered at once,
// and 20 bodies over the limit sent at once through nginx each get the service's 413 (the
// service reads and drops what nginx still sends, so that nginx reads the refusal).
TEST(HostileLimits, BehindNginxSlowBodiesLeaveRoomAndRefusalsReachTheClient) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a thousand connection threads under the sanitizers cannot keep the 2 s bound; measured in Release";
#endif
    if (testsupport::NginxProxy::program().empty()) GTEST_SKIP() << "nginx is not installed";
    if (testsupport::raiseOpenFileLimit(8192) < 4000) GTEST_SKIP() << "needs more than 4000 file descriptors";
    testsupport::ServiceProcess p;
    const int port = startWith(p, "[HTTP]\r\nMAX_PER_ADDRESS=1024\r\n");
    ASSERT_NE(port, 0);
    if (!connectsFromOthers(port)) GTEST_SKIP() << "this machine does not connect from 127.0.0.2 to 127.0.0.9";
    for (bool buffering : {false, true}) {
        SCOPED_TRACE(buffering ? "buffering on" : "buffering off");
        const testsupport::NginxProxy nginx(port, buffering);
        const auto start = Clock::now();
        std::unique_ptr<Crowd> flood = Crowd::bodies(nginx.port(), 1000, loopbackAddresses(2, 9));
        std::this_thread::sleep_until(start + 15s);
        const PortalCalls calls = portalCalls(nginx.port());
        EXPECT_TRUE(calls.posted);
        EXPECT_TRUE(calls.got);
        EXPECT_LT(calls.postTook, 2s);
        EXPECT_LT(calls.getTook, 2s);

        std::vector<std::future<long>> oversized;
        for (int i = 0; i < 20; ++i) oversized.push_back(std::async(std::launch::async, postOversized, nginx.port()));
        std::map<long, int> statuses;
        for (auto& o : oversized) ++statuses[o.get()];
        const std::size_t reopened = flood->closures();
        flood.reset();
        EXPECT_EQ(statuses[413], 20) << nginx.errorLog().substr(0, 2000);
        std::string counted;
        for (const auto& [status, count] : statuses)
            counted += " " + std::to_string(count) + " x " + std::to_string(status);
        std::printf(
            "nginx, buffering %s, 1000 slow bodies (%zu closed and opened again): a POST answered %s in %lld ms, a GET"
            " %s in %lld ms; 20 bodies over the limit:%s\n",
            buffering ? "on" : "off", reopened, calls.posted ? "200" : "wrongly",
            static_cast<long long>(calls.postTook.count()), calls.got ? "200" : "wrongly",
            static_cast<long long>(calls.getTook.count()), counted.c_str());
    }
}

namespace {

// A Firebird server that never answers: connections are taken and held. Until armed it closes
// them at once, so that the service's start-up connection fails quickly instead.
class SilentServer {
public:
    SilentServer() : port_(testsupport::freePort()) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port_));
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 16) != 0)
            throw std::runtime_error("the silent server cannot listen");
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{listener_, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                const int s = ::accept(listener_, nullptr, nullptr);
                if (s < 0) continue;
                if (armed_) {
                    held_.push_back(s);
                    ++holding_;
                } else {
                    ::close(s);
                }
            }
        });
    }
    ~SilentServer() {
        stop_ = true;
        thread_.join();
        for (int s : held_) ::close(s);
        ::close(listener_);
    }
    int port() const { return port_; }
    void arm() { armed_ = true; }
    bool waitHolding(std::chrono::milliseconds timeout) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (holding_ == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
        return holding_ > 0;
    }

private:
    int port_;
    int listener_ = -1;
    std::thread thread_;
    std::vector<int> held_;
    std::atomic<bool> stop_{false}, armed_{false};
    std::atomic<int> holding_{0};
};

}  // namespace

TEST(HostileStop, AStopEndsWithinItsTimeEvenWhileARequestHangs) {
    SilentServer firebird;
    testsupport::ServiceProcess p;
    const int port = testsupport::freePort();
    p.writeFile("puerto.txt", std::to_string(port));
    p.writeFile("Conexion.ini", "[CONEXION]\r\nLR=R\r\nSERVIDOR=127.0.0.1/" + std::to_string(firebird.port()) +
                                    "\r\nDATOS=/srv/\r\nEMPRESA=EMPRESA.FDB\r\nUSUARIO=SYSDBA\r\n"
                                    "[HTTP]\r\nSTOP_TIMEOUT=2\r\n");
    p.start();
    ASSERT_TRUE(p.waitListening(port, 20s));
    for (int i = 0; i < 500 && p.startupLog().size() < 5; ++i) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(p.startupLog().size(), 5u) << "the start-up connection has failed";
    firebird.arm();

    std::thread hung([port] {
        testsupport::HttpRequest r;
        r.url = "http://127.0.0.1:" + std::to_string(port) + "/zenqo/vxq/Metodo/GET_DATOS_EMPRESA/EMPRESA";
        r.timeoutSeconds = 60;
        try {
            testsupport::httpRequest(r);
        } catch (const std::runtime_error&) {
        }
    });
    ASSERT_TRUE(firebird.waitHolding(20s));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(p.stop(), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
    EXPECT_NE(p.readFile("stderr.txt").find("Requests were still running"), std::string::npos)
        << p.readFile("stderr.txt");
    hung.join();
}

TEST(HostileStop, AStopWithNothingRunningEndsAtOnce) {
    testsupport::ServiceProcess p;
    const int port = testsupport::freePort();
    p.writeFile("puerto.txt", std::to_string(port));
    p.start();
    ASSERT_TRUE(p.waitListening(port, 20s));
    EXPECT_EQ(testsupport::httpGet("http://127.0.0.1:" + std::to_string(port) + "/").status, 200);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(p.stop(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
}
