// An HTTP/1.1 listener on libmicrohttpd: one thread per connection, every local address
// (IPv6 dual-stack where the machine has it, otherwise IPv4). One that stays idle for
// `idleTimeout` seconds (no byte in either direction while no handler runs for it) is closed.
// At most `handlerLimit` requests are in the handler at a time; a request that finds them all
// busy is answered 500 with `overCapacityText`. A body longer than `bodyLimit` is answered 413
// and the connection closed: at once when its declared length passes the limit, otherwise at
// its end, what arrived beyond the limit being dropped; no request holds more than the limit in
// memory. Bodies together hold at most `bodiesBudget` bytes until the handler is done with them,
// each charged with the bytes it has sent, so that lengths only declared take nothing. A body that
// does not fit beside those held takes room from an address that holds more than its share (the
// budget divided among the addresses holding bodies, its own counted): that address's slowest
// bodies still arriving are closed, and it waits up to 2 s for their room; a request in the
// handler, or whose reply goes out, is never closed for it. Failing that, it is answered 503:
// at once when its declared length does not fit, otherwise at its end, with the connection
// closed. Bodies are kept in mappings of their own, so the memory of one goes back to the
// system as soon as it is done. A connection answered before its request was read (a refusal at
// its headers) goes on reading what its client sends, and drops it, for 5 s or 8 MiB at most
// before it closes, so that a client still sending (a proxy forwarding the body) reads the reply.
// A connection that takes longer than `requestTimeout` seconds to deliver a request's headers,
// counted from its opening or from its previous reply, is closed, however steadily it
// trickles. A body, from the end of its headers, and a reply, from when it starts going out (as
// its client acknowledges its bytes), must then keep `minRate` bytes a second once `grace`
// seconds have passed: each byte puts its deadline 1/`minRate` s later, but never more than 10 s
// ahead of when it came, so that bytes sent early buy no long stall; one that falls behind is
// closed. Time in which the process does not run (stopped, its machine paused), found by the
// watchdog's looks coming a second or more late, counts for none of these deadlines (the idle
// time-out, libmicrohttpd's own, counts it). At most `perAddressLimit` connections come from one
// address (addressKey), and `connectionLimit` in all. When the table is full, a new connection
// takes the place of another, which is closed, in the order admission.h gives; one from an address
// that holds its limit takes the place of one of that address's idle a second or more, and
// failing one it is refused as it is accepted, before it has a thread or a place. When every place
// holds a request in the handler, the new connection is answered 503 and closed once its
// request's headers are in (5 s at most).
// A request is framed one way only, by the headers as libmicrohttpd acts on them, and is
// refused before any byte of its body is read, with the connection closed: two differing
// Content-Length values, Content-Length with Transfer-Encoding, a Transfer-Encoding that is
// not exactly "chunked" though it names only that coding (blanks after it), a Transfer-Encoding
// in an HTTP/1.0 request, a header line not read whole (a NUL inside it, a folded line), a
// header name that is empty or holds a blank or a control byte or goes on after
// "Transfer-Encoding" or "Content-Length", a carriage return in a header value, two Host
// headers, and a blank, a control byte or a NUL in the target as received, or an escape that
// decodes to a NUL ("%00", "%u0000"), a target that is neither a path, nor an absolute URI, nor
// "*" for OPTIONS, and blanks after the method other than one space, are answered 400; a transfer
// coding other than chunked 501.
// CONNECT, which asks for a tunnel rather than a resource, is answered 405 with `allow` as its
// Allow header, and closed. A request without a body that asks for "100 Continue" gets it, then
// its reply, and the connection reads the next request. An absolute-form target
// ("http://host/path") reaches the handler as its path. The server's own replies (400, 405, 413,
// 501, 503, over capacity) carry `replyHeaders`. A reply is sent from its body, which the
// listener takes over without a copy, or from its file as it goes out. The handler runs on the
// connection's thread and must be safe to call concurrently; one that throws OverCapacity gets
// the over-capacity reply, and one that waits for its turn at something else can step aside
// for that time (StepAside).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/admission.h"
#include "platform/http/message.h"

struct MHD_Daemon;
struct MHD_Connection;
struct sockaddr;

namespace http {

// The client a connection is counted with, for the limits per address: an IPv4 address (also
// mapped into IPv6), an IPv6 address's /64 (a site's hosts take addresses of their prefix at
// will), or a link-local IPv6 address whole.
std::string addressKey(const sockaddr* address);

using Handler = std::function<void(const Request&, Response&)>;

class Server;

// Thrown by a handler whose request is to be answered as one that found no handler free.
class OverCapacity : public std::runtime_error {
public:
    OverCapacity() : std::runtime_error("over capacity") {}
};

// While one lives on a handler's thread, its request does not count toward `handlerLimit`, so
// that requests waiting for a turn elsewhere leave the handlers to others; its end counts the
// request again, even beyond the limit. The server still waits for the request when it drains.
// Anywhere else (no request on the thread) it does nothing.
class StepAside {
public:
    StepAside();
    ~StepAside();
    StepAside(const StepAside&) = delete;
    StepAside& operator=(const StepAside&) = delete;

private:
    Server* server_;
};

struct ServerOptions {
    std::uint16_t port = 0;
    unsigned connectionLimit = 1024;
    unsigned handlerLimit = 32;
    std::string overCapacityText = "Maximum number of concurrent connections exceeded.  Please try again later";
    std::size_t bodyLimit = 4 * 1024 * 1024;
    unsigned idleTimeout = 30;  // seconds; 0 keeps idle connections for ever
    std::size_t bodiesBudget = 256 * 1024 * 1024;
    unsigned requestTimeout = 60;  // seconds for a request's headers; 0 waits for ever
    // Bytes a second a body must arrive at, and a reply be taken at, once `grace` seconds have
    // passed since it began; 0 sets no floor.
    std::size_t minRate = 500;
    unsigned grace = 20;
    // Bodies and replies slower than this give way first when places run short; 0: none is.
    std::size_t pace = 4096;
    unsigned perAddressLimit = 512;                      // 0, or connectionLimit or more: only the connection limit
    std::string allow = "GET, HEAD, POST, PUT, DELETE";  // the methods a 405 names
    std::vector<Header> replyHeaders;
    // Called once the bodies and replies in flight are all gone after they held `burstMark`
    // bytes or more together, on the thread of the last one.
    std::function<void()> afterBurst;
    std::size_t burstMark = 64 * 1024 * 1024;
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
    friend class StepAside;
    struct Watched;

private:
    Response serve(const Request& request);
    Response ownReply(int status, const std::string& text, bool close = false) const;
    std::chrono::steady_clock::time_point deadlineFromNow() const;
    void leave();  // a request leaves the handler
    void watch();  // the watchdog thread: closes connections past their deadline, follows replies
    unsigned closingRoom() const;
    // Under watchMutex_: the table, the pace of bodies and replies, the bodies' budget.
    std::chrono::steady_clock::time_point flowDeadline(const Watched& w) const;
    std::vector<const admission::Place*> table(std::chrono::steady_clock::time_point now);
    admission::Limits limits() const;
    bool refusedAtAccept(const std::string& address);
    void admit(Watched& arrival);
    void cut(Watched& w);
    void leaveTable(Watched& w);
    bool charge(std::unique_lock<std::mutex>& lock, Watched* w, const std::string& address, std::size_t bytes);
    bool makeRoom(std::unique_lock<std::mutex>& lock, const std::string& address, std::size_t bytes);
    void discharge(Watched* w, const std::string& address, std::size_t bytes);
    void releaseReply(std::size_t bytes);
    bool burstOver();
    // On a connection's thread.
    bool room(const std::string& address, std::size_t bytes);
    void headersIn(MHD_Connection* connection, bool withBody);
    void sending(MHD_Connection* connection);

    Handler handler_;
    ServerOptions options_;
    MHD_Daemon* daemon_ = nullptr;
    std::atomic<unsigned> busy_{0};     // requests in the handler
    std::atomic<unsigned> counted_{0};  // of those, the ones that count toward handlerLimit
    std::atomic<bool> stopping_{false};
    std::mutex idleMutex_;
    std::condition_variable idle_;  // signalled when busy_ falls to 0
    std::mutex watchMutex_;
    std::condition_variable watchWake_;
    std::condition_variable roomFreed_;  // a body gave back what it held
    std::set<Watched*> watched_;
    unsigned inTable_ = 0;  // connections not cut
    std::map<std::string, unsigned> perAddress_;
    std::size_t bodies_ = 0;                         // bytes the bodies in flight hold
    std::map<std::string, std::size_t> bodiesFrom_;  // of those, per address
    std::size_t replies_ = 0;                        // bytes the replies' bodies in flight hold
    std::size_t peak_ = 0;  // the most bodies and replies held together since the last burst ended
    bool watchStop_ = false;
    std::thread watchdog_;
};

}  // namespace http
