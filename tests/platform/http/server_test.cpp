// The listener's limits: 1024 simultaneous connections, a further one closed at once; and
// replies that carry a header name twice.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "platform/http/server.h"
#include "platform/http/static_files.h"
#include "support/http_client.h"

namespace {

int connectTo(int port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// Sends one request on an open connection and reads until the reply's body "ok" arrives;
// false when the connection ends first.
bool roundTrip(int s) {
    const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    if (::send(s, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return false;
    std::string got;
    char buf[512];
    while (got.find("\r\n\r\nok") == std::string::npos) {
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) return false;
        ssize_t n = ::recv(s, buf, sizeof buf, 0);
        if (n <= 0) return false;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

TEST(HttpServer, HoldsTheConnectionLimitAndClosesOneMore) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < 4096 && limit.rlim_max >= 4096) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 8192);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < 2200) GTEST_SKIP() << "needs more than 2200 file descriptors";

    http::Server server([](const http::Request&, http::Response& r) { r.body = "ok"; }, http::ServerOptions{});
    server.start();
    std::vector<int> open;
    for (int i = 0; i < 1024; ++i) {
        int s = connectTo(server.port());
        ASSERT_GE(s, 0) << i;
        open.push_back(s);
        ASSERT_TRUE(roundTrip(s)) << "connection " << i << " should be served";
    }
    int extra = connectTo(server.port());
    ASSERT_GE(extra, 0);
    EXPECT_FALSE(roundTrip(extra)) << "the 1025th connection is closed at once";
    ::close(extra);

    ::close(open.back());
    open.pop_back();
    bool servedAgain = false;
    for (int attempt = 0; attempt < 100 && !servedAgain; ++attempt) {
        int s = connectTo(server.port());
        servedAgain = s >= 0 && roundTrip(s);
        if (s >= 0) ::close(s);
        if (!servedAgain) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(servedAgain) << "a freed place takes a new connection";
    for (int s : open) ::close(s);
}

TEST(HttpServer, RepeatedHeaderNamesAndRawPaths) {
    http::Request seen;
    http::Server server(
        [&](const http::Request& rq, http::Response& r) {
            seen = rq;
            r.addHeader("Content-Type", "text/html; charset=ISO-8859-1");
            r.addHeader("Content-Type", "application/json; charset=utf-8");
            r.body = "x";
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
