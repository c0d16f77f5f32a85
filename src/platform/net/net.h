// HTTPS over libcurl, with the server certificate checked the strict way: TLS 1.2 or later,
// the chain and the host name verified against the system's trust store plus an optional CA
// file, and the revocation of every certificate below the trust anchor looked up by OCSP and
// by CRL (see tls.h). A request owns everything it uses; only the revocation cache is shared,
// under a lock. Nothing here knows what travels in the bodies.
//
//   net::initialize();                                   // once, at start-up
//   net::Request rq{.url = "https://host/path", .body = text};
//   rq.originHeaders = {"user:" + name};                 // never sent to another host
//   net::Response rs = net::post(rq);                    // throws net::Error without a reply
//   rs.status; rs.header("codigo"); rs.body;
#pragma once

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/net/tls.h"

namespace net {

// Sets up libcurl for the process; call once before any thread uses the network (later calls
// do nothing).
void initialize();

struct Response {
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // of the final reply, in order
    std::string body;

    // The first header of that name, compared without regard to case; "" when absent.
    std::string header(std::string_view name) const;
    bool hasHeader(std::string_view name) const;
};

// No reply could be had: refused or failed connection, TLS failure, a server certificate
// refused, a wait longer than the time-out, a refused redirection, a body cut short.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message, Response partial = {}, bool unanswered = false)
        : std::runtime_error(message), partial_(std::move(partial)), unanswered_(unanswered) {}
    // What arrived before the failure: the status, headers and the part of the body of a reply
    // whose body then stalled, was cut short, passed the limit or the deadline; status 0 and
    // nothing else when no reply began.
    const Response& partial() const { return partial_; }
    Response& partial() { return partial_; }
    // The connection to the server was made, so the request may have reached it, and no reply
    // began: the server may have acted on a request it never answered.
    bool unanswered() const { return unanswered_; }

private:
    Response partial_;
    bool unanswered_ = false;
};

struct Request {
    std::string url;  // "https://..." only
    std::string body;
    std::string contentType = "text/plain";
    // Header lines sent exactly as written ("Name:value", nothing added after the colon); a
    // line with nothing after the colon still goes out as "Name:".
    std::vector<std::string> headers;
    // The same, sent only to the host and port of `url`: dropped when a redirection leads
    // elsewhere (for credentials).
    std::vector<std::string> originHeaders;
    TlsSettings tls;
    // Bounds each wait on the network: connecting with its handshake, and any stretch in which
    // nothing arrives.
    std::chrono::milliseconds timeout{60000};
    // Bounds the whole exchange, redirections included, however steadily bytes come; 0 for none.
    std::chrono::milliseconds deadline{0};
    // The most body bytes kept; a longer body ends the transfer with what fits. 0 for no limit.
    std::size_t maxBody = 0;
    // Redirections are followed to HTTPS addresses only, posting the same body again.
    int maxRedirects = 5;
};

Response post(const Request& request);

}  // namespace net
