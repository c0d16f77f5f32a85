/*
 * Opens plain TCP connections over loopback, moves raw bytes across them and asks the kernel what
 * sockets a port has. The connecting functions give back a bare descriptor, which sendAll and
 * receiveUntilClosed use without closing it, so the caller closes it. The functions share no
 * state, and a failed connection or send is reported by the return value.
 */
#include "support/raw_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace testsupport {

int connectLoopback(int port) { return connectLoopbackFrom({}, port); }

int connectLoopbackFrom(const std::string& source, int port, int receiveBuffer) {
    // An IPv6 source connects to the IPv6 loopback address.
    const bool v6 = source.find(':') != std::string::npos;
    int s = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (s < 0) return -1;
    // Before the connection is made, which fixes the window's scale.
    if (receiveBuffer != 0) ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_storage from{}, to{};
    socklen_t size = 0;
    if (v6) {
        auto& f = reinterpret_cast<sockaddr_in6&>(from);
        auto& t = reinterpret_cast<sockaddr_in6&>(to);
        f.sin6_family = t.sin6_family = AF_INET6;
        t.sin6_addr = in6addr_loopback;
        t.sin6_port = htons(static_cast<uint16_t>(port));
        size = sizeof(sockaddr_in6);
        // An address of a prefix routed to this machine as a whole, not one of an interface's.
        const int on = 1;
        ::setsockopt(s, IPPROTO_IPV6, IPV6_FREEBIND, &on, sizeof on);
        if (::inet_pton(AF_INET6, source.c_str(), &f.sin6_addr) != 1) {
            ::close(s);
            return -1;
        }
    } else {
        auto& f = reinterpret_cast<sockaddr_in&>(from);
        auto& t = reinterpret_cast<sockaddr_in&>(to);
        f.sin_family = t.sin_family = AF_INET;
        t.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        t.sin_port = htons(static_cast<uint16_t>(port));
        size = sizeof(sockaddr_in);
        if (!source.empty() && ::inet_pton(AF_INET, source.c_str(), &f.sin_addr) != 1) {
            ::close(s);
            return -1;
        }
    }
    // With no source the bind is skipped and the kernel picks the local address. With one, `from`
    // still has port 0 from its zeroed storage, so the kernel picks a free port on that address.
    if ((!source.empty() && ::bind(s, reinterpret_cast<sockaddr*>(&from), size) != 0) ||
        ::connect(s, reinterpret_cast<sockaddr*>(&to), size) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

bool sendAll(int socket, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE
        // would by default end the test process. One send may take only part of the bytes, so the
        // loop drops that part and goes on with the rest.
        const ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

Received receiveUntilClosed(int socket, std::chrono::milliseconds timeout) {
    Received r;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[16384];
    for (;;) {
        // Taken anew on each round, so a peer that trickles bytes cannot stretch the total wait
        // beyond `timeout`.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return r;
        pollfd p{socket, POLLIN, 0};
        // A poll that times out or is interrupted goes back to the top, where the clock alone
        // decides whether to stop.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
        // An orderly end (0) and an error such as a reset both count as closed; the bytes read
        // before it stay in the result.
        if (n <= 0) {
            r.closed = true;
            return r;
        }
        r.bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

std::vector<PortSocket> socketsAt(int port) {
    char wanted[8];
    // The kernel's tables write a port as four upper-case hex digits, so 8080 is looked for as
    // ":1F90".
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    std::vector<PortSocket> found;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues;
            fields >> slot >> local >> remote >> state >> queues;  // queues: "<to send>:<unread>" in hex
            // This also skips the table's heading line, whose second word is no address.
            if (!local.ends_with(wanted)) continue;
            const std::size_t colon = queues.find(':');
            // Only the half after the colon counts: "00000000:0000001A" gives 26 unread bytes.
            found.push_back(
                {state, colon == std::string::npos ? 0 : std::stoul(queues.substr(colon + 1), nullptr, 16)});
        }
    }
    return found;
}

unsigned long raiseOpenFileLimit(unsigned long wanted) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < wanted) {
        // Capped at the hard limit: 4096 wanted under a hard limit of 2048 gives 2048.
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, wanted);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur;
}

}  // namespace testsupport
