// The executable against hostile clients: oversized and deeply nested bodies, a thousand
// connections that send half a request and wait, made-up session identifiers, markup echoed
// back, the headers that keep a browser from running a reply, many large bodies held open,
// a thousand connections that trickle from another address, and a stop while a request hangs
// in the database client.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/http_client.h"
#include "support/raw_socket.h"
#include "support/service_process.h"

using namespace std::chrono_literals;
using testsupport::HttpReply;
using Clock = std::chrono::steady_clock;

namespace {

// A reply read from a raw socket: status, headers and body.
HttpReply parseReply(const std::string& bytes) {
    HttpReply r;
    const std::size_t end = bytes.find("\r\n\r\n");
    if (bytes.rfind("HTTP/1.", 0) != 0 || end == std::string::npos) return r;
    r.status = std::stol(bytes.substr(9, 3));
    std::size_t line = bytes.find("\r\n") + 2;
    while (line < end) {
        const std::size_t next = bytes.find("\r\n", line);
        const std::string header = bytes.substr(line, next - line);
        const std::size_t colon = header.find(':');
        if (colon != std::string::npos)
            r.headers.emplace_back(header.substr(0, colon), header.substr(header.find_first_not_of(' ', colon + 1)));
        line = next + 2;
    }
    r.body = bytes.substr(end + 4);
    return r;
}

// How long a real client waits for VERSION on a connection of its own; 5 s when it gets no
// right reply at all.
std::chrono::milliseconds servedIn(int port) {
    const auto start = Clock::now();
    try {
        testsupport::HttpRequest r;
        r.url = "http://127.0.0.1:" + std::to_string(port) + "/zenqo/vxq/Metodo/VERSION";
        r.timeoutSeconds = 5;
        const HttpReply reply = testsupport::httpRequest(r);
        if (reply.status == 200 && nlohmann::json::parse(reply.body)["Version"] == "V2.04.00")
            return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    } catch (const std::exception&) {
    }
    return 5s;
}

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
        {"JSON", "GET", "/zenqo/vxq/Metodo/VERSION", 200, "{\"Version\":\"V2.04.00\"}",
         {text, "application/json; charset=ISO-8859-1"}},
        {"envelope", "GET", "/zenqo/vxq/Metodo/CaracteresEsp/abc", 200, "", {text}},
        {"error", "GET", "/zenqo/vxq/Metodo/NO_EXISTE", 500, "{\"error\":\"Server method Metodo.NO_EXISTE not found\"}", {text}},
        {"protocol text", "GET", "/zenqo/json/Metodo/A", 501,
         "Specified protocol in request json/Metodo/A is not supported. Current supported protocols are: vxq, json, tunnel",
         {text}},
        {"context text", "GET", "/zenqoX/vxq/Metodo/A", 404, "Expected datasnap context in request /zenqoX/vxq/Metodo/A", {text}},
        {"verb text", "PATCH", "/zenqo/vxq/Metodo/A", 501,
         "Command PATCH in request is not supported. Accepted commands are: GET, POST, PUT and DELETE", {text}},
        {"index", "GET", "/", 200, "", {text}, false},
        {"index for anything else", "GET", "/otra/cosa", 200, "", {text}, false},
        {"static file", "GET", "/css/plain.css", 200, "body { color: red; }",
         {"text/css; charset=ISO-8859-1", "application/json; charset=utf-8"}, false},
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
    ASSERT_TRUE(testsupport::sendAll(s, "POST /zenqo/vxq/Metodo/DatosD/x HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\n"));
    const HttpReply tooLarge = parseReply(testsupport::receiveUntilClosed(s, 10s).bytes);
    ::close(s);
    check({"413", "POST", "", 413, "Content Too Large", {text}}, tooLarge);

    std::this_thread::sleep_until(issued + 3500ms);
    check({"expired session", "GET", "", 403,
           "{\"SessionExpired\":\"The specified session has expired due to inactivity or was an invalid Session ID\"}", {text}},
          send("GET", "/zenqo/vxq/Metodo/VERSION", "", {"Pragma: dssession=" + session}));
}

namespace {

// A field of /proc/<pid>/status in MiB once it has stopped moving (two readings 300 ms apart
// within 1 MiB, or 10 s).
long settledMb(pid_t pid, const std::string& field) {
    long last = statusKb(pid, field);
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(300ms);
        const long now = statusKb(pid, field);
        if (std::abs(now - last) < 1024) return now / 1024;
        last = now;
    }
    return last / 1024;
}

// Starts `p` on a free port with "Conexion.ini" holding `ini`; the port, 0 when it does not listen.
int startWith(testsupport::ServiceProcess& p, const std::string& ini) {
    const int port = testsupport::freePort();
    p.writeFile("puerto.txt", std::to_string(port));
    p.writeFile("Conexion.ini", ini);
    p.start();
    return p.waitListening(port, 20s) ? port : 0;
}

// Whether the peer has sent anything or closed the connection within `wait`.
bool answered(int socket, std::chrono::milliseconds wait) {
    pollfd p{socket, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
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
    const std::string head = "POST /zenqo/vxq/Metodo/DatosD/x HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                             "Content-Length: " + std::to_string(size) + "\r\n\r\n";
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

    // The default 256 MiB take 64 such bodies, counted from their declared length: 14 more are
    // taken, the 65th is refused at once, and one without a length when it ends.
    for (int i = 0; i < 14; ++i) {
        const int s = testsupport::connectLoopback(port);
        ASSERT_GE(s, 0);
        held.push_back(s);
        ASSERT_TRUE(testsupport::sendAll(s, head));
    }
    // Each connection has a thread of its own: the 64 are taken before one more comes.
    std::this_thread::sleep_for(1s);
    const std::string chunked = "POST /zenqo/vxq/Metodo/DatosD/x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                                "10\r\n0123456789abcdef\r\n0\r\n\r\n";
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
    bool taken = false;
    for (int attempt = 0; attempt < 50 && !taken; ++attempt) {
        const int s = testsupport::connectLoopback(port);
        ASSERT_GE(s, 0);
        ASSERT_TRUE(testsupport::sendAll(s, head));
        taken = !answered(s, 300ms);
        if (taken) held.push_back(s);
        else ::close(s);
    }
    EXPECT_TRUE(taken);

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
    const int port = startWith(p, "[HTTP]\r\nREQUEST_TIMEOUT=8\r\nIDLE_TIMEOUT=30\r\nMAX_PER_ADDRESS=1000\r\n");
    ASSERT_NE(port, 0);
    const int probe = testsupport::connectLoopbackFrom("127.0.0.2", port);
    if (probe < 0) GTEST_SKIP() << "this machine does not connect from 127.0.0.2";
    ::close(probe);
    std::this_thread::sleep_for(200ms);

    const std::string request = "GET /zenqo/vxq/Metodo/VERSION HTTP/1.1\r\nHost: x\r\nX-Relleno: " + std::string(64, 'x');
    struct Trickler {
        int socket = -1;
        Clock::time_point opened, closed;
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

    std::vector<std::chrono::milliseconds> latencies;
    auto nextByte = Clock::now() + 2s;
    auto nextClient = Clock::now();
    std::size_t open = tricklers.size();
    while (open > 0 && Clock::now() < lastOpened + 20s) {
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
        if (Clock::now() >= nextByte) {
            for (Trickler& t : tricklers)
                if (t.closed == Clock::time_point{} && t.sent < request.size() &&
                    testsupport::sendAll(t.socket, request.substr(t.sent, 1)))
                    ++t.sent;
            nextByte += 2s;
        }
        if (Clock::now() >= nextClient) {
            latencies.push_back(servedIn(port));
            nextClient = Clock::now() + 500ms;
        }
    }

    std::size_t refused = 0, cut = 0;
    std::chrono::milliseconds earliest = 1h, latest = 0ms;
    for (const Trickler& t : tricklers) {
        ::close(t.socket);
        if (t.closed == Clock::time_point{}) continue;
        const auto lived = std::chrono::duration_cast<std::chrono::milliseconds>(t.closed - t.opened);
        if (lived < 1s) {
            ++refused;
            continue;
        }
        ++cut;
        earliest = std::min(earliest, lived);
        latest = std::max(latest, lived);
    }
    EXPECT_EQ(open, 0u) << "every trickler is closed";
    EXPECT_EQ(refused, 40u) << "beyond its 1000 connections an address is closed at once";
    EXPECT_EQ(cut, 1000u);
    EXPECT_GE(earliest, 7s) << "a trickler lives out its deadline";
    EXPECT_LE(latest, 11s) << "and no longer, though it sent a byte every 2 s";
    ASSERT_GT(latencies.size(), 10u);
    const auto slowest = *std::max_element(latencies.begin(), latencies.end());
    EXPECT_LT(slowest, 1s);
    std::printf("%zu clients from 127.0.0.1 served, the slowest in %lld ms; tricklers closed after %lld to %lld ms\n",
                latencies.size(), static_cast<long long>(slowest.count()), static_cast<long long>(earliest.count()),
                static_cast<long long>(latest.count()));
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
