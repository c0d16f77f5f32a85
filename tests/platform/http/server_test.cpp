// The listener: replies that carry a header name twice, raw paths, a port in use, HTTP dates.
// (Its connection limit is shown against the service executable in tests/host.)
#include <gtest/gtest.h>



#include "platform/http/server.h"
#include "platform/http/static_files.h"
#include "support/http_client.h"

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
