// Plain TCP to a port on the loopback interface, for what an HTTP client library would not
// send: half a request, a body that never ends, a connection kept idle.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// A connected socket, or -1 when the connection is refused.
int connectLoopback(int port);
// The same from another loopback address of this machine ("127.0.0.2"), or from an IPv6 address
// ("::1", or one of a prefix routed to this machine) to the IPv6 loopback; -1 when refused.
// `receiveBuffer` (bytes, when not 0) bounds what the system takes in for the program before the
// peer must wait: a client with little room, as on a slow link.
int connectLoopbackFrom(const std::string& source, int port, int receiveBuffer = 0);
// False when the peer closed or reset the connection before every byte went out.
bool sendAll(int socket, std::string_view bytes);

struct Received {
    std::string bytes;
    bool closed = false;  // the peer closed (or reset) the connection
};
// Reads until the peer closes or `timeout` passes.
Received receiveUntilClosed(int socket, std::chrono::milliseconds timeout);

// The TCP sockets of this machine whose local port is `port`, as the kernel lists them: their
// state ("0A" listening, "01" established) and, for a connection, the bytes come in that the
// program holding it has not read yet.
struct PortSocket {
    std::string state;
    std::size_t unread = 0;
};
std::vector<PortSocket> socketsAt(int port);

// Raises this process's soft limit on open files to at least `wanted` where the hard limit
// allows; the limit in force afterwards.
unsigned long raiseOpenFileLimit(unsigned long wanted);

}  // namespace testsupport
