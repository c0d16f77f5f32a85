// A blocking HTTP client for tests, on libcurl: every header of the reply is kept in order (a
// name may come twice), paths are sent exactly as written ("..", "%u" and the like).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct HttpReply {
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::string header(const std::string& name) const;  // first of that name, "" when absent
    std::vector<std::string> headerValues(const std::string& name) const;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::string body;
    std::vector<std::string> headers;  // "Name: value"
    long timeoutSeconds = 60;
};

// The session a REST reply names in its "Pragma" header ("dssession=<id>,..."); "" when none.
std::string sessionOf(const HttpReply& reply);

// Throws std::runtime_error when no reply arrives (refused, reset, timed out).
HttpReply httpRequest(const HttpRequest& request);

// A client that keeps its connection open from one request to the next, as a browser or an app
// does (HTTP/1.1 keep-alive); one thread at a time.
class HttpClient {
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;
    HttpReply request(const HttpRequest& request);  // throws as httpRequest does

private:
    void* curl_;
};
HttpReply httpGet(const std::string& url, std::vector<std::string> headers = {});

}  // namespace testsupport
