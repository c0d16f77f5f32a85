// Whether a Firebird server answers, asked at the wire without logging in: a TCP link to its
// port, then the protocol's first packet (op_connect), to which a running server replies at once
// whatever it makes of it (a SuperServer and a SuperClassic server as busy as can be included),
// and which it logs nowhere. A process stopped, a machine hung or a path that drops packets
// replies nothing; a port nobody listens on refuses the link. Nothing of the client library is
// used, so that every step, the TCP connect whose SYNs go unanswered too, ends by the bound.
// Not for callers of the layer.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace db {

// Where a server listens: a host and a port (a number or a service name).
struct ServerAddress {
    std::string host;
    std::string port;
};

// The server a database name goes to, as the client reads it: the text before the first ":"
// ("host", "host/port", "[v6 address]/port"); for a bare path (`server` empty), this machine's
// server. A port not given is the client's (RemoteServicePort or RemoteServiceName of its
// firebird.conf, 3050 at last).
ServerAddress serverAddress(std::string_view server);

// Whether the server at `address` replied to op_connect before `until`.
bool probeServer(const ServerAddress& address, std::chrono::steady_clock::time_point until);

}  // namespace db
