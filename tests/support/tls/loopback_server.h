// A small HTTP/1.1 server on 127.0.0.1 for the peers the tests start (stamping provider, CRL
// host, redirection targets): plain or over TLS (OpenSSL, with the certificate given), one
// thread per connection, one request per connection (answered with "Connection: close").
// Requests are kept as they came, header lines included, for the tests to inspect.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace testsupport {

struct ReceivedRequest {
    std::string method;
    std::string target;                    // path and query as sent
    std::vector<std::string> headerLines;  // exactly as received, without the line end
    std::string body;

    // The value after the first colon, blanks trimmed, of the first line whose name matches
    // without regard to case; "" when absent.
    std::string header(std::string_view name) const;
    bool hasHeader(std::string_view name) const;
};

struct ServerReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // A reply that stalls: the head (with the whole body's length) and this many bytes of the
    // body go out, then nothing for `stallFor`, then the connection is closed.
    std::optional<std::size_t> stallAfter{};
    std::chrono::milliseconds stallFor{0};
    // A reply that trickles: the head goes out, then the body one byte per `trickle`, until it
    // is all sent, the client leaves or the server stops.
    std::chrono::milliseconds trickle{0};
};

struct LoopbackServerOptions {
    std::string certFile{}, keyFile{};  // PEM; both empty for plain HTTP
    bool tls11Only = false;             // offer TLS 1.1 and nothing newer or older
    bool silent = false;                // read the request, never answer
};

class LoopbackServer {
public:
    using Handler = std::function<ServerReply(const ReceivedRequest&)>;

    LoopbackServer(Handler handler, LoopbackServerOptions options = {});
    ~LoopbackServer();  // stops, closing every open connection
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    // "https://HOST:PORT" + path (or "http://" without TLS); host defaults to 127.0.0.1.
    std::string url(const std::string& path = "/", const std::string& host = "127.0.0.1") const;

private:
    void acceptLoop();
    void serve(int socket);

    Handler handler_;
    LoopbackServerOptions options_;
    SSL_CTX* tls_ = nullptr;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<int> open_;
    std::list<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace testsupport
