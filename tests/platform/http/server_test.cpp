// The listener: replies that carry a header name twice, raw paths, a port in use, HTTP dates,
// the body limit, idle connections, the drain before a stop, the pace of bodies and replies, who
// gives way when places run short, and a process stopped while it serves. (Its 1024 places are
// shown against the service executable in tests/host.)
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <string_view>
#include <thread>

#include "platform/http/server.h"
#include "platform/http/static_files.h"
#include "support/child_process.h"
#include "support/http_client.h"
#include "support/raw_socket.h"

using namespace std::chrono_literals;

namespace {

std::string statusLine(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

// What follows the headers of `reply`; "" when they never end.
std::string bodyOf(const std::string& reply) {
    const std::size_t headEnd = reply.find("\r\n\r\n");
    return headEnd == std::string::npos ? std::string() : reply.substr(headEnd + 4);
}

// Bytes no shifted or repeated piece of which reads the same.
std::string numbered(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 7919 % 251);
    return s;
}

// Answers the size of the request's body.
void bodySize(const http::Request& rq, http::Response& r) { r.body = std::to_string(rq.body.size()); }

// Answers "listo", after 2.5 s for "/slow".
void slowOnRequest(const http::Request& rq, http::Response& r) {
    if (rq.path == "/slow") std::this_thread::sleep_for(2500ms);
    r.body = "listo";
}

}  // namespace

TEST(HttpServer, RepeatedHeaderNamesAndRawPaths) {
    http::Request seen;
    http::Server server(
        [&](const http::Request& rq, http::Response& r) {
            seen = rq;
            r.addHeader("Content-Type", "text/html; charset=ISO-8859-1");
            r.addHeader("Content-Type", "application/json; charset=utf-8");
            r.body.assign(1, 'x');
        },
        http::ServerOptions{});
    server.start();
    testsupport::HttpRequest rq;
    rq.method = "POST";
    rq.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/a%2Fb/%u00F1?sid=1%2B2&x";
    rq.body = "cuerpo";
    testsupport::HttpReply r = testsupport::httpRequest(rq);
    EXPECT_EQ(r.headerValues("Content-Type"),
              (std::vector<std::string>{"text/html; charset=ISO-8859-1", "application/json; charset=utf-8"}));
    EXPECT_EQ(seen.path, "/a%2Fb/%u00F1");
    EXPECT_EQ(seen.queryParam("sid"), "1+2");
    EXPECT_TRUE(seen.hasQueryParam("x"));
    EXPECT_EQ(seen.body, "cuerpo");
}

TEST(HttpServer, PortInUseIsAnError) {
    http::Server first([](const http::Request&, http::Response&) {}, http::ServerOptions{});
    first.start();
    http::ServerOptions o;
    o.port = first.port();
    http::Server second([](const http::Request&, http::Response&) {}, o);
    EXPECT_THROW(second.start(), std::runtime_error);
}

TEST(HttpDate, FormatsAndParsesRfc1123) {
    EXPECT_EQ(http::formatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(http::parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), std::optional<std::time_t>(784111777));
    EXPECT_FALSE(http::parseHttpDate("yesterday").has_value());
    EXPECT_FALSE(http::parseHttpDate("Sun, 06 Xyz 1994 08:49:37 GMT").has_value());
}

TEST(HttpServer, ABodyOverTheLimitIsRefusedAsSoonAsItsLengthIsKnown) {
    std::atomic<int> handled{0};
    http::ServerOptions o;
    o.bodyLimit = 1024;
    http::Server server(
        [&](const http::Request& rq, http::Response& r) {
            ++handled;
            r.body = std::to_string(rq.body.size());
        },
        o);
    server.start();
    const std::string head = "POST /a HTTP/1.1\r\nHost: x\r\n";
    const std::string chunk = "200\r\n" + std::string(512, 'x') + "\r\n";
    struct Case {
        std::string name, request, status;
    };
    const std::vector<Case> cases = {
        {"4 GB declared, nothing sent", head + "Content-Length: 4294967296\r\n\r\n", "HTTP/1.1 413 Content Too Large"},
        {"asks to continue", head + "Content-Length: 1025\r\nExpect: 100-continue\r\n\r\n",
         "HTTP/1.1 413 Content Too Large"},
        {"no length, passes the limit",
         head + "Transfer-Encoding: chunked\r\n\r\n" + chunk + chunk + chunk + "0\r\n\r\n",
         "HTTP/1.1 413 Content Too Large"},
        {"exactly the limit", head + "Content-Length: 1024\r\nConnection: close\r\n\r\n" + std::string(1024, 'y'),
         "HTTP/1.1 200 OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int s = testsupport::connectLoopback(server.port());
        ASSERT_GE(s, 0);
        EXPECT_TRUE(testsupport::sendAll(s, c.request));
        const testsupport::Received r = testsupport::receiveUntilClosed(s, 10s);
        ::close(s);
        EXPECT_EQ(statusLine(r.bytes), c.status);
        EXPECT_TRUE(r.closed) << "the rest of a refused body is never read, so the connection ends";
    }
    EXPECT_EQ(handled, 1);
}

TEST(HttpServer, AnIdleConnectionIsClosedWhileASlowHandlerIsWaitedFor) {
    http::ServerOptions o;
    o.idleTimeout = 1;
    http::Server server(slowOnRequest, o);
    server.start();
    const int idle = testsupport::connectLoopback(server.port());
    ASSERT_GE(idle, 0);
    ASSERT_TRUE(testsupport::sendAll(idle, "GET / HTTP/1.1\r\nHost: x\r\n"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(testsupport::receiveUntilClosed(idle, 15s).closed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    ::close(idle);

    const testsupport::HttpReply slow =
        testsupport::httpGet("http://127.0.0.1:" + std::to_string(server.port()) + "/slow");
    EXPECT_EQ(slow.status, 200);
    EXPECT_EQ(slow.body, "listo");
}

TEST(HttpServer, DrainTakesNoNewRequestsAndWaitsForRunningOnesUpToItsLimit) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> inside{false};
    http::Server server(
        [&](const http::Request& rq, http::Response& r) {
            if (rq.path == "/hold") {
                inside = true;
                released.wait();
            }
            r.body = "ok";
        },
        http::ServerOptions{});
    server.start();
    const int port = server.port();
    const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    const int kept = testsupport::connectLoopback(port);
    ASSERT_GE(kept, 0);
    ASSERT_TRUE(testsupport::sendAll(kept, request));
    EXPECT_EQ(testsupport::receiveUntilClosed(kept, 300ms).bytes.substr(0, 15), "HTTP/1.1 200 OK");

    auto held = std::async(std::launch::async, [port] {
        return testsupport::httpGet("http://127.0.0.1:" + std::to_string(port) + "/hold");
    });
    for (int i = 0; i < 500 && !inside; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(inside);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(server.drain(300ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_LT(testsupport::connectLoopback(port), 0) << "no new connection is taken";
    ASSERT_TRUE(testsupport::sendAll(kept, request));
    const testsupport::Received refused = testsupport::receiveUntilClosed(kept, 10s);
    EXPECT_EQ(statusLine(refused.bytes), "HTTP/1.1 503 Service Unavailable");
    EXPECT_TRUE(refused.closed);
    ::close(kept);

    release.set_value();
    EXPECT_EQ(held.get().body, "ok") << "the request that was running is answered";
    EXPECT_TRUE(server.drain(10s));
    EXPECT_FALSE(server.active());
}

TEST(HttpServer, TheRequestDeadlineCutsATricklerButNotASlowHandlerNorAKeptConnection) {
    http::ServerOptions o;
    o.requestTimeout = 1;
    o.idleTimeout = 30;
    http::Server server(slowOnRequest, o);
    server.start();
    const int port = server.port();

    const int trickler = testsupport::connectLoopback(port);
    ASSERT_GE(trickler, 0);
    const auto opened = std::chrono::steady_clock::now();
    const std::string request = "GET / HTTP/1.1\r\nHost: x\r\nX-Relleno: xxxxxxxxxxxxxxxx";
    bool closed = false;
    for (std::size_t i = 0; i < request.size() && !closed; ++i) {
        testsupport::sendAll(trickler, request.substr(i, 1));
        closed = testsupport::receiveUntilClosed(trickler, 250ms).closed;
    }
    ::close(trickler);
    EXPECT_TRUE(closed);
    EXPECT_GE(std::chrono::steady_clock::now() - opened, 900ms);
    EXPECT_LT(std::chrono::steady_clock::now() - opened, 2500ms);

    // Each reply gives the connection's next request the whole time again.
    const int kept = testsupport::connectLoopback(port);
    ASSERT_GE(kept, 0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(testsupport::sendAll(kept, "GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
        const testsupport::Received r = testsupport::receiveUntilClosed(kept, 700ms);
        EXPECT_EQ(statusLine(r.bytes), "HTTP/1.1 200 OK") << i;
        EXPECT_FALSE(r.closed) << i;
    }
    ::close(kept);

    const testsupport::HttpReply slow = testsupport::httpGet("http://127.0.0.1:" + std::to_string(port) + "/slow");
    EXPECT_EQ(slow.status, 200);
    EXPECT_EQ(slow.body, "listo");
}

TEST(HttpServer, BodiesInFlightShareABudgetAndArriveWhole) {
    http::ServerOptions o;
    o.bodyLimit = 1024 * 1024;
    o.bodiesBudget = 1536 * 1024;
    http::Server server(
        [](const http::Request& rq, http::Response& r) {
            std::string expected;
            for (std::size_t i = 0; i < rq.body.size(); ++i) expected.push_back(static_cast<char>('a' + i % 23));
            r.body = std::to_string(rq.body.size()) + (rq.body == expected ? " intacto" : " roto");
        },
        o);
    server.start();
    const int port = server.port();
    const std::string head = "POST /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
    auto chunked = [&](std::size_t size) {
        std::string body, chunks;
        for (std::size_t i = 0; i < size; ++i) body.push_back(static_cast<char>('a' + i % 23));
        for (std::size_t at = 0; at < size; at += 10000) {
            const std::string piece = body.substr(at, 10000);
            char length[16];
            std::snprintf(length, sizeof length, "%zx\r\n", piece.size());
            chunks += length + piece + "\r\n";
        }
        return head + "Transfer-Encoding: chunked\r\n\r\n" + chunks + "0\r\n\r\n";
    };
    auto declared = [&](std::size_t size) { return head + "Content-Length: " + std::to_string(size) + "\r\n\r\n"; };
    auto exchange = [&](const std::string& request) {
        const int s = testsupport::connectLoopback(port);
        EXPECT_TRUE(testsupport::sendAll(s, request));
        const testsupport::Received r = testsupport::receiveUntilClosed(s, 10s);
        ::close(s);
        return statusLine(r.bytes) + " " + r.bytes.substr(r.bytes.find("\r\n\r\n") + 4);
    };

    // Without a length the body grows in steps as it comes, and arrives byte for byte.
    EXPECT_EQ(exchange(chunked(700 * 1024)), "HTTP/1.1 200 OK 716800 intacto");

    // A body counts by the bytes it has sent: one that holds all but its last byte of 1 MiB
    // leaves room for a body of 300 KiB, not of 600 KiB.
    const int held = testsupport::connectLoopback(port);
    ASSERT_TRUE(testsupport::sendAll(held, declared(1024 * 1024) + std::string(1024 * 1024 - 1, 'a')));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(exchange(declared(600 * 1024)), "HTTP/1.1 503 Service Unavailable Service Unavailable");
    EXPECT_EQ(exchange(chunked(700 * 1024)), "HTTP/1.1 503 Service Unavailable Service Unavailable");
    EXPECT_EQ(exchange(chunked(300 * 1024)), "HTTP/1.1 200 OK 307200 intacto");
    ::close(held);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(exchange(declared(600 * 1024) + std::string(600 * 1024, 'a')).substr(0, 15), "HTTP/1.1 200 OK");
}

// Requests that step aside while they wait leave the handlers to others; one that does not
// counts; a handler that throws OverCapacity gets the listener's own over-capacity reply.
TEST(HttpServer, RequestsSteppingAsideLeaveTheHandlersToOthers) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> inside{0};
    http::ServerOptions options;
    options.handlerLimit = 2;
    http::Server server(
        [&](const http::Request& rq, http::Response& r) {
            if (rq.path == "/full") throw http::OverCapacity();
            if (rq.path == "/aside") {
                http::StepAside aside;
                ++inside;
                released.wait();
            } else if (rq.path == "/hold") {
                ++inside;
                released.wait();
            }
            r.body = "ok";
        },
        options);
    server.start();
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    auto get = [&](const std::string& path) { return testsupport::httpGet(base + path); };

    std::vector<std::future<testsupport::HttpReply>> waiting;
    for (int i = 0; i < 3; ++i) waiting.push_back(std::async(std::launch::async, get, "/aside"));
    for (int i = 0; i < 6000 && inside < 3; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(inside, 3);
    EXPECT_EQ(get("/").body, "ok");
    const testsupport::HttpReply full = get("/full");
    EXPECT_EQ(full.status, 500);
    EXPECT_EQ(full.body, options.overCapacityText);

    for (int i = 0; i < 2; ++i) waiting.push_back(std::async(std::launch::async, get, "/hold"));
    for (int i = 0; i < 6000 && inside < 5; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(inside, 5);
    const testsupport::HttpReply refused = get("/");
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.body, options.overCapacityText);

    release.set_value();
    for (auto& w : waiting) EXPECT_EQ(w.get().body, "ok");
    EXPECT_EQ(get("/").body, "ok");
}

namespace {

// Bodies sent to `port`, each on a connection of its own at its own pace: a piece every 125 ms,
// after its first bytes sent at once with the headers; the server closes it after its reply. The sending runs on a thread of its own
// until every body is sent or refused.
class PacedBodies {
public:
    struct Body {
        std::size_t size;
        std::size_t rate;       // bytes a second; 0 sends the first bytes only
        std::size_t first = 1;  // bytes sent at once with the headers
        std::string from = {};  // the loopback address it comes from
    };
    PacedBodies(int port, std::vector<Body> bodies) : bodies_(std::move(bodies)) {
        for (const Body& b : bodies_) {
            sockets_.push_back(testsupport::connectLoopbackFrom(b.from, port));
            EXPECT_GE(sockets_.back(), 0);
            EXPECT_TRUE(testsupport::sendAll(sockets_.back(),
                                             "POST /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
                                                 std::to_string(b.size) + "\r\n\r\n" + std::string(b.first, 'x')));
        }
        thread_ = std::thread([this] {
            const auto start = std::chrono::steady_clock::now();
            std::vector<std::size_t> sent;
            for (const Body& b : bodies_) sent.push_back(b.first);
            for (std::size_t tick = 1, done = 0; done < bodies_.size(); ++tick) {
                std::this_thread::sleep_until(start + 125ms * tick);
                done = 0;
                for (std::size_t i = 0; i < bodies_.size(); ++i) {
                    const std::size_t piece = std::min(bodies_[i].rate / 8, bodies_[i].size - sent[i]);
                    if (piece == 0 || !testsupport::sendAll(sockets_[i], std::string(piece, 'y'))) ++done;
                    else sent[i] += piece;
                }
            }
        });
    }
    ~PacedBodies() {
        if (thread_.joinable()) thread_.join();
        for (int s : sockets_) ::close(s);
    }
    int operator[](std::size_t i) const { return sockets_[i]; }

private:
    std::vector<Body> bodies_;
    std::vector<int> sockets_;
    std::thread thread_;
};

// A GET on a connection of its own that the server closes after its reply: once the client sees
// the end, the connection has left the server's table. Whether it was answered 200.
bool servedAlone(int port) {
    const int s = testsupport::connectLoopback(port);
    if (s < 0 || !testsupport::sendAll(s, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")) return false;
    const testsupport::Received r = testsupport::receiveUntilClosed(s, 5s);
    ::close(s);
    return r.closed && statusLine(r.bytes) == "HTTP/1.1 200 OK";
}

// Whether the server has closed `socket` within `wait`, having sent nothing on it.
bool closedSilently(int socket, std::chrono::milliseconds wait) {
    const testsupport::Received r = testsupport::receiveUntilClosed(socket, wait);
    return r.closed && r.bytes.empty();
}

// A server of `places` places whose bodies keep no floor and give way below 4,000 bytes a second.
http::ServerOptions fewPlaces(unsigned places) {
    http::ServerOptions o;
    o.connectionLimit = places;
    o.minRate = 0;
    o.pace = 4000;
    return o;
}

}  // namespace

// A body must keep its floor (here 1,000 bytes a second) once its grace (1 s) is over: one slower
// than the pace but above the floor is answered, one that stops is closed after its grace, and
// one that sent a minute's worth at once may stall for 10 s of it at most.
TEST(HttpServer, ABodyKeepsItsFloorAndBytesSentEarlyBuyNoLongStall) {
    http::ServerOptions o;
    o.minRate = 1000;
    o.grace = 1;
    o.pace = 4000;
    http::Server server(bodySize, o);
    server.start();
    const auto start = std::chrono::steady_clock::now();
    PacedBodies bodies(server.port(), {{6000, 1500}, {6000, 0}, {100000, 0, 60000}});
    EXPECT_TRUE(closedSilently(bodies[1], 3s)) << "stopped, closed after its grace";
    // The one that banked 60 s sends a byte every half second, which keeps it alive no longer.
    bool banked = false;
    while (!banked && std::chrono::steady_clock::now() < start + 20s) {
        testsupport::sendAll(bodies[2], "z");
        banked = testsupport::receiveUntilClosed(bodies[2], 500ms).closed;
    }
    const auto bankedFor = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(banked);
    EXPECT_GE(bankedFor, 10s);
    EXPECT_LT(bankedFor, 14s);
    const testsupport::Received answered = testsupport::receiveUntilClosed(bodies[0], 1s);
    EXPECT_EQ(statusLine(answered.bytes), "HTTP/1.1 200 OK") << "behind the pace, above the floor";
    EXPECT_EQ(answered.bytes.substr(answered.bytes.size() - 4), "6000");
}

// When the table is full (3 places), a new connection takes the place of the slowest body behind
// the pace (4,000 bytes a second), then of one behind it before one at it, then of the slowest at
// it; the fastest keeps its place. Each one given way leaves a place, which a new body fills.
TEST(HttpServer, WhenPlacesRunShortTheSlowestBodyGivesWay) {
    http::Server server(bodySize, fewPlaces(3));
    server.start();
    const int port = server.port();
    const auto start = std::chrono::steady_clock::now();
    PacedBodies bodies(port, {{100000, 16000}, {100000, 2000}, {100000, 0}});
    std::this_thread::sleep_until(start + 1500ms);
    EXPECT_TRUE(servedAlone(port));
    EXPECT_TRUE(closedSilently(bodies[2], 300ms)) << "the slowest, behind the pace";
    EXPECT_FALSE(closedSilently(bodies[1], 0ms));
    PacedBodies paced(port, {{100000, 8000}});
    std::this_thread::sleep_until(start + 3s);
    EXPECT_TRUE(servedAlone(port));
    EXPECT_TRUE(closedSilently(bodies[1], 300ms)) << "behind the pace, before those at it";
    PacedBodies faster(port, {{40000, 12000}});
    std::this_thread::sleep_until(start + 4500ms);
    EXPECT_TRUE(servedAlone(port));
    EXPECT_TRUE(closedSilently(paced[0], 300ms)) << "the slowest of those at the pace";
    EXPECT_FALSE(closedSilently(faster[0], 0ms));
    const testsupport::Received answered = testsupport::receiveUntilClosed(bodies[0], 10s);
    EXPECT_EQ(statusLine(answered.bytes), "HTTP/1.1 200 OK") << "the fastest keeps its place";
}

// A body that began less than a second ago has no pace yet: with three places held by bodies at
// 10,000 to 16,000 bytes a second, a fourth connection that has sent its headers and a byte is
// not what a fifth, 200 ms later, closes; the slowest body of those a second old or more is.
TEST(HttpServer, ABodyUnderASecondOldGivesWayOnlyAfterOlderBodiesAtThePace) {
    http::Server server(bodySize, fewPlaces(3));
    server.start();
    const int port = server.port();
    const auto start = std::chrono::steady_clock::now();
    PacedBodies old(port, {{100000, 10000}, {100000, 12000}, {100000, 16000}});
    std::this_thread::sleep_until(start + 1500ms);
    PacedBodies young(port, {{100000, 0}});
    EXPECT_TRUE(closedSilently(old[0], 300ms)) << "the slowest old body gave way for the young one";
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(servedAlone(port));
    EXPECT_TRUE(closedSilently(old[1], 300ms)) << "then the next slowest old one, for the GET";
    EXPECT_FALSE(closedSilently(young[0], 0ms)) << "the young body stays";
    EXPECT_FALSE(closedSilently(old[2], 0ms));
}

// When places run short, the bodies and replies of an address that holds more than its share of
// the places (the places divided among the addresses holding them) give way first, however fast:
// with four places, three bodies at 12,000 to 16,000 bytes a second from 127.0.0.2 and one from
// 127.0.0.3 behind the pace, a connection from 127.0.0.1 takes the place of the slowest of
// 127.0.0.2's, and the slow one is answered.
TEST(HttpServer, AnAddressOverItsShareOfThePlacesGivesWayBeforeASlowBodyOfAnother) {
    http::Server server(bodySize, fewPlaces(4));
    server.start();
    const int port = server.port();
    const int probe = testsupport::connectLoopbackFrom("127.0.0.3", port);
    if (probe < 0) GTEST_SKIP() << "this machine does not connect from 127.0.0.3";
    ::close(probe);
    const auto start = std::chrono::steady_clock::now();
    PacedBodies bodies(port, {{100000, 12000, 1, "127.0.0.2"},
                              {100000, 14000, 1, "127.0.0.2"},
                              {100000, 16000, 1, "127.0.0.2"},
                              {12000, 2000, 1, "127.0.0.3"}});
    std::this_thread::sleep_until(start + 1500ms);
    EXPECT_TRUE(servedAlone(port));
    EXPECT_TRUE(closedSilently(bodies[0], 300ms)) << "the slowest body of the address over its share";
    EXPECT_FALSE(closedSilently(bodies[1], 0ms));
    const testsupport::Received slow = testsupport::receiveUntilClosed(bodies[3], 10s);
    EXPECT_EQ(statusLine(slow.bytes), "HTTP/1.1 200 OK") << "the slow body of an address within its share";
    EXPECT_TRUE(slow.bytes.ends_with("\r\n\r\n12000")) << slow.bytes;
}

// An IPv6 client is counted by its address's /64, where its host picks addresses at will; an
// IPv4 client is the same whether it comes on an IPv4 socket or mapped into IPv6.
TEST(HttpServer, ClientsAreCountedByTheirIPv4AddressOrTheirIPv6Prefix) {
    auto v6 = [](const char* text) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        EXPECT_EQ(::inet_pton(AF_INET6, text, &a.sin6_addr), 1) << text;
        return http::addressKey(reinterpret_cast<const sockaddr*>(&a));
    };
    auto v4 = [](const char* text) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        EXPECT_EQ(::inet_pton(AF_INET, text, &a.sin_addr), 1) << text;
        return http::addressKey(reinterpret_cast<const sockaddr*>(&a));
    };
    struct Case {
        std::string name, a, b;
        bool same;
    };
    const std::vector<Case> cases = {
        {"one /64", v6("2001:db8:1:2::10"), v6("2001:db8:1:2:a0b:c0d:e0f:1011"), true},
        {"two /64 of one /48", v6("2001:db8:1:2::10"), v6("2001:db8:1:3::10"), false},
        {"two link-local hosts", v6("fe80::1"), v6("fe80::2"), false},
        {"IPv4 and IPv4 mapped", v4("192.0.2.7"), v6("::ffff:192.0.2.7"), true},
        {"two IPv4 hosts", v4("192.0.2.7"), v4("192.0.2.8"), false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.a == c.b, c.same) << c.name;
}

// With every place holding a request in the handler, a new connection is answered 503.
TEST(HttpServer, ANewConnectionThatFindsNoPlaceIsAnswered503) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> inside{0};
    http::ServerOptions o;
    o.connectionLimit = 2;
    http::Server server(
        [&](const http::Request&, http::Response& r) {
            ++inside;
            released.wait();
            r.body = "listo";
        },
        o);
    server.start();
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    std::vector<std::future<testsupport::HttpReply>> held;
    for (int i = 0; i < 2; ++i)
        held.push_back(std::async(std::launch::async, [&] { return testsupport::httpGet(url); }));
    for (int i = 0; i < 1000 && inside < 2; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(inside, 2);
    const int s = testsupport::connectLoopback(server.port());
    ASSERT_GE(s, 0);
    ASSERT_TRUE(testsupport::sendAll(s, "GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    const testsupport::Received refused = testsupport::receiveUntilClosed(s, 10s);
    ::close(s);
    EXPECT_EQ(statusLine(refused.bytes), "HTTP/1.1 503 Service Unavailable");
    EXPECT_TRUE(refused.closed);
    EXPECT_EQ(inside, 2);
    release.set_value();
    for (auto& h : held) EXPECT_EQ(h.get().body, "listo");
}

// A reply must be taken at its floor (here 100 KB a second) once its grace (1 s) is over: a
// client that reads it gets all of it, one that stops reading is closed, holding what the
// system had sent.
TEST(HttpServer, AReplyNotTakenIsClosedAfterItsGrace) {
    http::ServerOptions o;
    o.minRate = 100000;
    o.grace = 1;
    const std::string reply(8 * 1024 * 1024, 'r');
    http::Server server([&](const http::Request&, http::Response& r) { r.body = reply; }, o);
    server.start();
    const int stalled = testsupport::connectLoopbackFrom("", server.port(), 4096);
    ASSERT_GE(stalled, 0);
    ASSERT_TRUE(testsupport::sendAll(stalled, "GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    const testsupport::HttpReply whole =
        testsupport::httpGet("http://127.0.0.1:" + std::to_string(server.port()) + "/");
    EXPECT_EQ(whole.body.size(), reply.size());
    std::this_thread::sleep_for(4s);
    // Closed, it has nothing more to send than what the system holds; open, it would send it all.
    const testsupport::Received taken = testsupport::receiveUntilClosed(stalled, 10s);
    ::close(stalled);
    EXPECT_TRUE(taken.closed);
    EXPECT_LT(taken.bytes.size(), reply.size());
}

// A body that does not fit beside those held takes the room of the bodies of an address that
// holds more than its share: from 127.0.0.2, four bodies of 256 KiB all but sent hold the whole
// budget of 1 MiB; one of them is closed for a body of 100 KiB from 127.0.0.1, while one more
// from 127.0.0.2 is refused.
TEST(HttpServer, NoAddressHoldsMoreThanItsShareOfTheBodiesBudgetWhileOthersWait) {
    http::ServerOptions o;
    o.bodyLimit = 1024 * 1024;
    o.bodiesBudget = 1024 * 1024;
    http::Server server(bodySize, o);
    server.start();
    const int port = server.port();
    const int probe = testsupport::connectLoopbackFrom("127.0.0.2", port);
    if (probe < 0) GTEST_SKIP() << "this machine does not connect from 127.0.0.2";
    ::close(probe);
    const std::string head = "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 262144\r\n\r\n";
    std::vector<int> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(testsupport::connectLoopbackFrom("127.0.0.2", port));
        ASSERT_TRUE(testsupport::sendAll(held.back(), head + std::string(262143, 'h')));
    }
    std::this_thread::sleep_for(500ms);
    auto post = [&](const std::string& from, std::size_t size) {
        const int s = testsupport::connectLoopbackFrom(from, port);
        EXPECT_TRUE(testsupport::sendAll(s, "POST /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
                                                std::to_string(size) + "\r\n\r\n" + std::string(size, 'p')));
        const testsupport::Received r = testsupport::receiveUntilClosed(s, 10s);
        ::close(s);
        return statusLine(r.bytes) + " " + r.bytes.substr(r.bytes.find("\r\n\r\n") + 4);
    };
    // The body from 127.0.0.1 comes all but its last byte, which 127.0.0.2 cannot take away again.
    const int other = testsupport::connectLoopback(port);
    ASSERT_TRUE(testsupport::sendAll(
        other, "POST /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 102400\r\n\r\n" +
                   std::string(102399, 'p')));
    std::size_t closed = 0;
    for (int s : held) closed += closedSilently(s, 300ms) ? 1 : 0;
    EXPECT_EQ(closed, 1u) << "one body of 127.0.0.2 gave its room";
    EXPECT_EQ(post("127.0.0.2", 262144), "HTTP/1.1 503 Service Unavailable Service Unavailable");
    ASSERT_TRUE(testsupport::sendAll(other, "p"));
    const testsupport::Received answered = testsupport::receiveUntilClosed(other, 5s);
    ::close(other);
    EXPECT_EQ(statusLine(answered.bytes), "HTTP/1.1 200 OK");
    EXPECT_EQ(answered.bytes.substr(answered.bytes.size() - 6), "102400");
    for (int s : held) ::close(s);
}

// A body refused at its headers is read and dropped while its client goes on sending it, so
// that the client, sending still, reads the refusal instead of a reset.
TEST(HttpServer, ARefusalReachesAClientStillSendingItsBody) {
    http::ServerOptions o;
    o.bodyLimit = 1024;
    http::Server server([](const http::Request&, http::Response& r) { r.body = "listo"; }, o);
    server.start();
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const int s = testsupport::connectLoopback(server.port());
        ASSERT_GE(s, 0);
        const std::string body(2 * 1024 * 1024, 'x');
        EXPECT_TRUE(testsupport::sendAll(
            s, "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
        const testsupport::Received r = testsupport::receiveUntilClosed(s, 10s);
        ::close(s);
        EXPECT_EQ(statusLine(r.bytes), "HTTP/1.1 413 Content Too Large");
        EXPECT_TRUE(r.closed);
    }
}

// Bodies whose requests are already in the handler hold their room until their replies are sent,
// and closing them would give none back in time: they are not closed for another address's
// body, which is refused, and each is answered when its handler ends.
TEST(HttpServer, RequestsInTheHandlerKeepTheirConnectionsWhenAnotherAddressWantsRoom) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> inside{0};
    http::ServerOptions o;
    o.bodyLimit = 1024 * 1024;
    o.bodiesBudget = 1024 * 1024;
    http::Server server(
        [&](const http::Request& rq, http::Response& r) {
            ++inside;
            released.wait();
            r.body = std::to_string(rq.body.size());
        },
        o);
    server.start();
    const int port = server.port();
    const int probe = testsupport::connectLoopbackFrom("127.0.0.2", port);
    if (probe < 0) GTEST_SKIP() << "this machine does not connect from 127.0.0.2";
    ::close(probe);
    auto post = [&](const std::string& from) {
        const int s = testsupport::connectLoopbackFrom(from, port);
        EXPECT_TRUE(testsupport::sendAll(s,
                                         "POST /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 307200"
                                         "\r\n\r\n" +
                                             std::string(307200, 'p')));
        return s;
    };
    std::vector<int> held;
    for (int i = 0; i < 3; ++i) held.push_back(post("127.0.0.2"));
    for (int i = 0; i < 1000 && inside < 3; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(inside, 3);
    const int other = post("127.0.0.1");
    const testsupport::Received refused = testsupport::receiveUntilClosed(other, 10s);
    ::close(other);
    EXPECT_EQ(statusLine(refused.bytes), "HTTP/1.1 503 Service Unavailable");
    release.set_value();
    for (int s : held) {
        const testsupport::Received answered = testsupport::receiveUntilClosed(s, 10s);
        ::close(s);
        const std::size_t headEnd = answered.bytes.find("\r\n\r\n");
        EXPECT_EQ(statusLine(answered.bytes), "HTTP/1.1 200 OK");
        EXPECT_EQ(headEnd == std::string::npos ? "" : answered.bytes.substr(headEnd + 4), "307200");
    }
    EXPECT_EQ(inside, 3);
}

// A request whose handler has returned holds no room of the bodies' budget: with 1 MiB for
// bodies, a client from 127.0.0.2 that sent 700 KiB and reads its reply of 8 MiB late gets it
// whole, while a body of 400 KiB from 127.0.0.1, which found that address over its share of the
// budget, is answered meanwhile.
TEST(HttpServer, AReplyGoingOutIsNotClosedForABodyOfAnotherAddress) {
    http::ServerOptions o;
    o.bodyLimit = 1024 * 1024;
    o.bodiesBudget = 1024 * 1024;
    const std::string big(8 * 1024 * 1024, 'r');
    http::Server server(
        [&](const http::Request& rq, http::Response& r) {
            if (rq.path == "/big") r.body = big;
            else bodySize(rq, r);
        },
        o);
    server.start();
    const int port = server.port();
    const int reader = testsupport::connectLoopbackFrom("127.0.0.2", port, 4096);
    if (reader < 0) GTEST_SKIP() << "this machine does not connect from 127.0.0.2";
    ASSERT_TRUE(testsupport::sendAll(reader,
                                     "POST /big HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: "
                                     "716800\r\n\r\n" +
                                         std::string(716800, 'a')));
    // Its reply is going out once the server has sent what the system takes of it.
    std::this_thread::sleep_for(500ms);
    const int other = testsupport::connectLoopback(port);
    ASSERT_TRUE(testsupport::sendAll(other,
                                     "POST /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: "
                                     "409600\r\n\r\n" +
                                         std::string(409600, 'b')));
    const testsupport::Received answered = testsupport::receiveUntilClosed(other, 10s);
    ::close(other);
    EXPECT_EQ(statusLine(answered.bytes), "HTTP/1.1 200 OK");
    EXPECT_TRUE(answered.bytes.ends_with("\r\n\r\n409600")) << answered.bytes;
    const testsupport::Received whole = testsupport::receiveUntilClosed(reader, 30s);
    ::close(reader);
    EXPECT_TRUE(whole.closed);
    EXPECT_EQ(statusLine(whole.bytes), "HTTP/1.1 200 OK");
    const std::size_t headEnd = whole.bytes.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos);
    EXPECT_EQ(whole.bytes.size() - headEnd - 4, big.size()) << "the reply arrived whole";
}

// A file is sent from where it lies: deleted while it goes out, it is sent whole from the open
// file; cut shorter, its connection ends short of its length at once, rather than waiting (here
// with no floor for replies) for bytes that will never come.
TEST(HttpServer, AFileChangedWhileItGoesOutIsSentWholeOrEndsItsConnection) {
    const std::string content = numbered(32 * 1024 * 1024);
    struct Case {
        std::string name;
        std::function<void(const char* name, int fd)> change;
        bool whole;
    };
    const std::vector<Case> cases = {
        {"deleted", [](const char* name, int) { ::unlink(name); }, true},
        {"cut shorter", [](const char*, int fd) { EXPECT_EQ(::ftruncate(fd, 1024 * 1024), 0); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char name[] = "/tmp/zq-file-XXXXXX";
        const int fd = ::mkstemp(name);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        http::ServerOptions o;
        o.minRate = 0;
        http::Server server(
            [&](const http::Request&, http::Response& r) {
                r.file = http::FileRange{http::OpenFile::open(name), 0, content.size()};
            },
            o);
        server.start();
        const int s = testsupport::connectLoopback(server.port());
        ASSERT_GE(s, 0);
        ASSERT_TRUE(testsupport::sendAll(s, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
        std::this_thread::sleep_for(300ms);  // the reply goes out as far as the system takes it
        c.change(name, fd);
        const testsupport::Received r = testsupport::receiveUntilClosed(s, 10s);
        ::close(s);
        ::close(fd);
        ::unlink(name);
        EXPECT_TRUE(r.closed);
        EXPECT_EQ(statusLine(r.bytes), "HTTP/1.1 200 OK");
        const std::size_t headEnd = r.bytes.find("\r\n\r\n");
        ASSERT_NE(headEnd, std::string::npos);
        const std::string_view body = std::string_view(r.bytes).substr(headEnd + 4);
        if (c.whole) {
            EXPECT_TRUE(body == content);
        } else {
            EXPECT_LT(body.size(), content.size());
            EXPECT_TRUE(body == std::string_view(content).substr(0, body.size())) << "what came is the file's";
        }
    }
}

namespace {

// What a child writes on its standard output (read from `fd`), where Google Test writes too: the
// rest of the next line that begins with `mark`, or nullopt when none comes within `timeout`.
class MarkedLines {
public:
    explicit MarkedLines(int fd) : fd_(fd) {}
    std::optional<std::string> next(std::string_view mark, std::chrono::milliseconds timeout) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
                const std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                if (line.starts_with(mark)) return line.substr(mark.size());
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char buffer[4096];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) return std::nullopt;
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_;
    std::string pending_;
};

// A line of its own on standard output, whatever Google Test left there unended.
void announce(const std::string& line) {
    const std::string out = "\n" + line + "\n";
    EXPECT_EQ(::write(STDOUT_FILENO, out.data(), out.size()), static_cast<ssize_t>(out.size()));
}

constexpr std::size_t kPausedReply = 16 * 1024 * 1024;
constexpr std::size_t kPausedBody = 4 * 1024 * 1024;

}  // namespace

// The server of RequestsOutliveAPauseOfTheProcess, in a process of its own that the test stops:
// headers within 3 s, bodies and replies at 2 MB a second after 2 s; idle for 30 s, as by
// default (libmicrohttpd's own count, which takes in a pause). "/hold" is
// answered "listo" once a byte comes on its standard input (it writes "@in" when it waits for
// it), "/big" with kPausedReply bytes, a body with its size, anything else "listo".
TEST(HttpServerInAChild, DISABLED_Serve) {
    http::ServerOptions o;
    o.idleTimeout = 30;
    o.requestTimeout = 3;
    o.grace = 2;
    o.minRate = 2000000;
    http::Server server(
        [](const http::Request& rq, http::Response& r) {
            if (rq.path == "/hold") {
                announce("@in");
                char byte;
                EXPECT_EQ(::read(STDIN_FILENO, &byte, 1), 1);
            }
            r.body = rq.path == "/big"     ? numbered(kPausedReply)
                     : rq.method == "POST" ? std::to_string(rq.body.size())
                                           : "listo";
        },
        o);
    server.start();
    announce("@port " + std::to_string(server.port()));
    std::this_thread::sleep_for(600s);  // until the test ends it
}

// The process stopped (SIGSTOP) for 8 s, past each deadline the listener keeps, with a request in
// the handler, a reply going out, a body and headers arriving, whose clients go on meanwhile as
// far as the system lets them: woken, it answers each whole, the time it did not run counting
// for no deadline.
TEST(HttpServer, RequestsOutliveAPauseOfTheProcess) {
    int in[2], out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const pid_t child =
        testsupport::startChild({.argv = {"/proc/self/exe", "--gtest_filter=HttpServerInAChild.DISABLED_Serve",
                                          "--gtest_also_run_disabled_tests"},
                                 .env = testsupport::environmentForOneTest({}),
                                 .stdinFd = in[0],
                                 .stdoutFd = out[1]});
    ::close(in[0]);
    ::close(out[1]);
    MarkedLines lines(out[0]);
    const std::optional<std::string> port = lines.next("@port ", 30s);
    ASSERT_TRUE(port) << "the server did not start";
    const int at = std::stoi(*port);

    const int held = testsupport::connectLoopback(at);
    ASSERT_TRUE(testsupport::sendAll(held, "GET /hold HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    ASSERT_TRUE(lines.next("@in", 30s)) << "the request did not reach the handler";
    // A client with 64 KiB of room takes the reply's first bytes, and the rest, as fast as it
    // comes, from when the process stops.
    const int reading = testsupport::connectLoopbackFrom("", at, 64 * 1024);
    ASSERT_TRUE(testsupport::sendAll(reading, "GET /big HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    std::promise<void> begun, stopped;
    std::string big;
    std::thread reader([&, stoppedNow = stopped.get_future()] {
        char buffer[65536];
        pollfd p{reading, POLLIN, 0};
        for (ssize_t n = 1; n > 0 && ::poll(&p, 1, 60000) > 0;) {
            n = ::recv(reading, buffer, sizeof buffer, 0);
            if (n > 0) big.append(buffer, static_cast<std::size_t>(n));
            if (n > 0 && big.size() >= 64 * 1024 && big.size() - static_cast<std::size_t>(n) < 64 * 1024) {
                begun.set_value();
                stoppedNow.wait();
            }
        }
    });
    EXPECT_EQ(begun.get_future().wait_for(30s), std::future_status::ready) << "the reply did not begin";
    const int heading = testsupport::connectLoopback(at);
    const std::string head = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
    const int posting = testsupport::connectLoopback(at);
    const std::string body(kPausedBody, 'b');
    const std::string post =
        "POST / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n";
    // The headers and the body have begun just before the process stops.
    EXPECT_TRUE(testsupport::sendAll(heading, head));
    EXPECT_TRUE(testsupport::sendAll(posting, post + body.substr(0, 65536)));
    ::kill(child, SIGSTOP);
    stopped.set_value();
    std::thread going([&] {
        EXPECT_TRUE(testsupport::sendAll(heading, "\r\n"));
        EXPECT_TRUE(testsupport::sendAll(posting, std::string_view(body).substr(65536)));
    });
    EXPECT_EQ(::write(in[1], "x", 1), 1);  // the handler's wait ends while the process is stopped
    std::this_thread::sleep_for(8s);
    ::kill(child, SIGCONT);
    going.join();
    reader.join();
    struct Case {
        const char* name;
        std::string reply;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"in the handler", testsupport::receiveUntilClosed(held, 30s).bytes, "listo"},
        {"its reply going out", big, numbered(kPausedReply)},
        {"its headers arriving", testsupport::receiveUntilClosed(heading, 30s).bytes, "listo"},
        {"its body arriving", testsupport::receiveUntilClosed(posting, 30s).bytes, std::to_string(body.size())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(statusLine(c.reply), "HTTP/1.1 200 OK");
        const std::string got = bodyOf(c.reply);
        EXPECT_EQ(got.size(), c.body.size());
        EXPECT_TRUE(got == c.body) << "the body is not the one sent";
    }
    for (int s : {held, reading, heading, posting}) ::close(s);
    testsupport::stopChild(child, 5s);
    ::close(in[1]);
    ::close(out[0]);
}
