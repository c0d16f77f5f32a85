// An HTTP/1.1 listener on libmicrohttpd: one thread per connection, every local address
// (IPv6 dual-stack where the machine has it, otherwise IPv4). A connection beyond the
// connection limit is closed at once, and one that stays idle for `idleTimeout` seconds (no
// byte in either direction while no handler runs for it) is closed. At most `handlerLimit`
// requests are in the handler at a time; a request that finds them all busy is answered 500
// with `overCapacityText`. A body longer than `bodyLimit` is answered 413 and the connection
// closed: at once when its declared length passes the limit, otherwise at its end, what
// arrived beyond the limit being dropped; no request holds more than the limit in memory. The handler runs on the connection's thread and must
// be safe to call concurrently.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <functional>
#include <stdexcept>
#include <string>

#include "platform/http/message.h"

struct MHD_Daemon;

namespace http {

using Handler = std::function<void(const Request&, Response&)>;

struct ServerOptions {
    std::uint16_t port = 0;
    unsigned connectionLimit = 1024;
    unsigned handlerLimit = 32;
    std::string overCapacityText = "Maximum number of concurrent connections exceeded.  Please try again later";
    std::size_t bodyLimit = 4 * 1024 * 1024;
    unsigned idleTimeout = 30;  // seconds; 0 keeps idle connections for ever
};

class Server {
public:
    Server(Handler handler, ServerOptions options);
    ~Server();  // stops
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds and starts listening; throws std::runtime_error when the port cannot be bound.
    void start();
    // Stops taking connections and requests (a request that arrives on an open connection is
    // answered 503), waits up to `limit` for the requests in the handler, then stops. False,
    // without stopping, when some still run: stop() would wait for them.
    bool drain(std::chrono::milliseconds limit);
    void stop();
    bool active() const { return daemon_ != nullptr; }
    std::uint16_t port() const;  // the bound port (useful when started on port 0)

    // For the libmicrohttpd callbacks.
    struct Access;

private:
    Response serve(const Request& request);
    void leave();  // a request leaves the handler

    Handler handler_;
    ServerOptions options_;
    MHD_Daemon* daemon_ = nullptr;
    std::atomic<unsigned> busy_{0};
    std::atomic<bool> stopping_{false};
    std::mutex idleMutex_;
    std::condition_variable idle_;  // signalled when busy_ falls to 0
};

}  // namespace http
