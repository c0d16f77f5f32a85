// The executable against hostile clients: oversized and deeply nested bodies, a thousand
// connections that send half a request and wait, made-up session identifiers, markup echoed
// back, and a stop while a request hangs in the database client.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/http_client.h"
#include "support/raw_socket.h"
#include "support/service_process.h"

using namespace std::chrono_literals;
using testsupport::HttpReply;

namespace {

// A field of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"); -1 when unreadable.
long statusKb(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
}

class Hostile : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        port_ = testsupport::freePort();
        service_ = new testsupport::ServiceProcess;
        service_->writeFile("puerto.txt", std::to_string(port_));
        service_->writeFile("Conexion.ini", "[HTTP]\r\nMAX_BODY_KB=1024\r\nIDLE_TIMEOUT=2\r\n");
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

}  // namespace

TEST_F(Hostile, OversizedBodiesAre413AndTheProcessDoesNotGrowWithThem) {
    const long before = statusKb(service_->pid(), "VmRSS");
    ASSERT_GT(before, 0);
    const std::string head = "POST /zenqo/vxq/Metodo/DatosD/x HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";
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
            bool whole = testsupport::sendAll(s, head + (declared ? "Content-Length: 4294967296\r\n\r\n" : "Transfer-Encoding: chunked\r\n\r\n"));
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
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        closed += testsupport::receiveUntilClosed(s, std::max(left, 1ms)).closed ? 1 : 0;
        ::close(s);
    }
    EXPECT_EQ(closed, slow.size()) << "the server closes every idle one";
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
    EXPECT_NE(p.readFile("stderr.txt").find("Requests were still running"), std::string::npos) << p.readFile("stderr.txt");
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
