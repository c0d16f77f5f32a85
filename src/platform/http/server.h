// An HTTP/1.1 listener on libmicrohttpd: one thread per connection, every local address
// (IPv6 dual-stack where the machine has it, otherwise IPv4). A connection beyond the
// connection limit is closed at once. At most `handlerLimit` requests are in the handler at a
// time; a request that finds them all busy is answered 500 with `overCapacityText`.
// The handler runs on the connection's thread and must be safe to call concurrently.
#pragma once

#include <atomic>
#include <cstdint>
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
};

class Server {
public:
    Server(Handler handler, ServerOptions options);
    ~Server();  // stops
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds and starts listening; throws std::runtime_error when the port cannot be bound.
    void start();
    void stop();
    bool active() const { return daemon_ != nullptr; }
    std::uint16_t port() const;  // the bound port (useful when started on port 0)

    // For the libmicrohttpd callbacks.
    struct Access;

private:
    Response serve(const Request& request);

    Handler handler_;
    ServerOptions options_;
    MHD_Daemon* daemon_ = nullptr;
    std::atomic<unsigned> busy_{0};
};

}  // namespace http
