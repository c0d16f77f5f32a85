// Whether a Firebird server answers, asked at the wire without logging in: a TCP link to its
// port, then the protocol's first packet (op_connect), to which a running server replies at once
// whatever it makes of it (a SuperServer and a SuperClassic server as busy as can be included).
// The link then ends as a client that is done ends one: the protocol's goodbye (op_disconnect),
// and the server's own close awaited before ours, so that no byte is left unread (a link closed
// on unread bytes is reset, which the server logs as an error): a server that answers logs
// nothing of it. A process stopped, a machine hung or a path that drops packets replies nothing;
// a port nobody listens on refuses the link. Nothing of the client library is used, so that
// every step, the TCP connect whose SYNs go unanswered too, ends by the bound.
// Not for callers of the layer.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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

// The addresses a server's name resolved to, as a link to it has them for its peer.
using ServerPeers = std::vector<sockaddr_storage>;

// How long a link the server replied on is given to end, at most, once it replied.
inline constexpr std::chrono::milliseconds kFarewell{500};

// Asks the server at `address` whether it replies to op_connect before `until`: `found` is told
// as soon as that is known, with the addresses its name resolved to (none when it resolved to
// nothing); the link the server replied on is then ended (above), within kFarewell.
void probeServer(const ServerAddress& address, std::chrono::steady_clock::time_point until,
                 const std::function<void(bool replied, ServerPeers peers)>& found);

// Wakes the thread `thread` of this process out of the wait for a server it is in: when it is
// blocked reading, or polling, a TCP link whose peer is one of `peers`, that link is shut down
// (its file descriptor stays open, to be closed by its owner), and the thread's call returns with
// its link lost. Whether it was so blocked.
bool shutDownWaitOf(pid_t thread, const ServerPeers& peers);

// The same for any server, a TCP connect under way included: for a thread that must end now (the
// process exits), whatever it waits for.
bool shutDownAnyWaitOf(pid_t thread);

}  // namespace db
