#include "platform/db/probe.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>

#include "platform/db/internal.h"

namespace db {

using Clock = std::chrono::steady_clock;

namespace {

// The client's own port for a server named without one.
std::string clientPort() {
    Firebird::IFirebirdConf* conf = master()->getConfigManager()->getFirebirdConf();
    std::string port = "3050";
    if (!conf) return port;
    if (const auto number = conf->asInteger(conf->getKey("RemoteServicePort")); number > 0) {
        port = std::to_string(number);
    } else if (const char* name = conf->asString(conf->getKey("RemoteServiceName")); name && *name) {
        // A service name the machine does not know falls back to the protocol's port, as the client does.
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (::getaddrinfo(nullptr, name, &hints, &found) == 0) {
            port = name;
            ::freeaddrinfo(found);
        }
    }
    conf->release();
    return port;
}

int millisecondsLeft(Clock::time_point until) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The file descriptor closed when it leaves scope.
struct Socket {
    int fd = -1;
    Socket() = default;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { close(); }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// Makes a TCP link to `address` on `s` before `until`; false when it was refused or did not complete.
bool connectWithin(Socket& s, const addrinfo& address, Clock::time_point until) {
    s.fd = ::socket(address.ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s.fd < 0) return false;
    if (::connect(s.fd, address.ai_addr, address.ai_addrlen) == 0) return true;
    if (errno != EINPROGRESS) return false;
    pollfd writable{s.fd, POLLOUT, 0};
    int ready = 0;
    do ready = ::poll(&writable, 1, millisecondsLeft(until));
    while (ready < 0 && errno == EINTR);
    int error = 0;
    socklen_t size = sizeof error;
    return ready > 0 && ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

void put(std::string& packet, std::uint32_t value) {
    value = htonl(value);
    packet.append(reinterpret_cast<const char*>(&value), sizeof value);
}

constexpr std::uint32_t opConnect = 1, opDisconnect = 6;

// op_connect, as a client asking to attach opens every link: the protocols 10 and 13 (any server
// from Firebird 2.1 on takes one of them), no database and no user.
std::string connectPacket() {
    constexpr std::uint32_t opAttach = 19, connectVersion3 = 3, archGeneric = 1, lazySend = 5;
    constexpr std::uint32_t protocol10 = 10, protocol13 = 0x8000 | 13;
    std::string packet;
    for (const std::uint32_t v : {opConnect, opAttach, connectVersion3, archGeneric}) put(packet, v);
    put(packet, 0);  // the database's name: none
    put(packet, 2);  // protocols offered
    put(packet, 0);  // the user's identification: none
    for (const auto& [version, weight] : {std::pair{protocol10, 1u}, std::pair{protocol13, 2u}}) {
        put(packet, version);
        put(packet, archGeneric);
        put(packet, 0);
        put(packet, lazySend);
        put(packet, weight);
    }
    return packet;
}

// Whether the server on the link `s` replies to op_connect before `until`: its first word, whatever
// it is (acceptance, a request to log in, a refusal).
bool replies(const Socket& s, Clock::time_point until) {
    const std::string packet = connectPacket();
    if (::send(s.fd, packet.data(), packet.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(packet.size())) return false;
    char word[4];
    std::size_t got = 0;
    while (got < sizeof word) {
        pollfd readable{s.fd, POLLIN, 0};
        const int ready = ::poll(&readable, 1, millisecondsLeft(until));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t n = ::recv(s.fd, word + got, sizeof word - got, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// Ends the link `s` as a client that is done ends one: op_disconnect and our side's end, then
// whatever the server still sends (the rest of its reply) read until it closes its side, or
// `until`; the link is closed after, with nothing left unread.
void sayGoodbye(const Socket& s, Clock::time_point until) {
    std::string packet;
    put(packet, opDisconnect);
    if (::send(s.fd, packet.data(), packet.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(packet.size())) return;
    ::shutdown(s.fd, SHUT_WR);
    char rest[512];
    for (;;) {
        pollfd readable{s.fd, POLLIN, 0};
        const int ready = ::poll(&readable, 1, millisecondsLeft(until));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        const ssize_t n = ::recv(s.fd, rest, sizeof rest, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return;
    }
}

}  // namespace

ServerAddress serverAddress(std::string_view server) {
    ServerAddress a;
    std::string_view host = server, port;
    if (host.starts_with('[')) {
        // An IPv6 address in brackets, then perhaps "/port".
        const std::size_t close = host.find(']');
        if (close != std::string_view::npos) {
            port = host.substr(close + 1);
            host = host.substr(1, close - 1);
            if (port.starts_with('/')) port.remove_prefix(1);
            else port = {};
        }
    } else if (const std::size_t slash = host.find('/'); slash != std::string_view::npos) {
        port = host.substr(slash + 1);
        host = host.substr(0, slash);
    }
    a.host = host.empty() ? "localhost" : std::string(host);
    a.port = port.empty() ? clientPort() : std::string(port);
    return a;
}

void probeServer(const ServerAddress& address, Clock::time_point until,
                 const std::function<void(bool replied, ServerPeers peers)>& found) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    if (::getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &addresses) != 0) {
        found(false, {});
        return;
    }
    ServerPeers peers;
    for (const addrinfo* a = addresses; a; a = a->ai_next) {
        sockaddr_storage peer{};
        std::memcpy(&peer, a->ai_addr, std::min<std::size_t>(a->ai_addrlen, sizeof peer));
        peers.push_back(peer);
    }
    bool answered = false;
    Socket s;
    // Each address the name has, as the client tries them: one nobody listens on refuses at once.
    for (const addrinfo* a = addresses; a && !answered && Clock::now() < until; a = a->ai_next) {
        s.close();
        answered = connectWithin(s, *a, until) && replies(s, until);
    }
    ::freeaddrinfo(addresses);
    found(answered, std::move(peers));
    if (answered) sayGoodbye(s, Clock::now() + kFarewell);
}

namespace {

bool samePeer(const sockaddr_storage& a, const sockaddr_storage& b) {
    if (a.ss_family != b.ss_family) return false;
    if (a.ss_family == AF_INET) {
        const auto& x = reinterpret_cast<const sockaddr_in&>(a);
        const auto& y = reinterpret_cast<const sockaddr_in&>(b);
        return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
    }
    if (a.ss_family == AF_INET6) {
        const auto& x = reinterpret_cast<const sockaddr_in6&>(a);
        const auto& y = reinterpret_cast<const sockaddr_in6&>(b);
        return x.sin6_port == y.sin6_port && std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
    }
    return false;
}

}  // namespace

namespace {

// The file descriptors the thread `thread` of this process is blocked on: reading, polling or
// connecting.
std::vector<int> waitedOn(pid_t thread) {
    // What the thread's system call is and its arguments, as the kernel shows them for a thread
    // blocked in one: "<number> <argument 1> ... <argument 6> <stack> <pc>", in hexadecimal.
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/syscall");
    std::string word;
    std::vector<int> fds;
    if (!(in >> word)) return fds;
    const long number = std::strtol(word.c_str(), nullptr, 10);
    unsigned long args[6] = {};
    for (unsigned long& arg : args) {
        if (!(in >> word)) return fds;
        arg = std::strtoul(word.c_str(), nullptr, 0);
    }
    if (number == SYS_read || number == SYS_recvfrom || number == SYS_connect) {
        fds.push_back(static_cast<int>(args[0]));
    } else if (number == SYS_ppoll
#ifdef SYS_poll
               || number == SYS_poll
#endif
    ) {
        // The array is in this process, on the thread's own stack, which stays mapped while it runs.
        const auto* polled = reinterpret_cast<const pollfd*>(args[0]);
        for (unsigned long i = 0; i < std::min(args[1], 8ul); ++i) fds.push_back(polled[i].fd);
    }
    return fds;
}

// The peer of the TCP link `fd`, when it is one.
std::optional<sockaddr_storage> peerOf(int fd) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    if (fd < 0 || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) return std::nullopt;
    if (peer.ss_family != AF_INET && peer.ss_family != AF_INET6) return std::nullopt;
    return peer;
}

// Whether `fd` is a TCP socket whose connect is under way.
bool connecting(int fd) {
    tcp_info info{};
    socklen_t size = sizeof info;
    return fd >= 0 && ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 && info.tcpi_state == TCP_SYN_SENT;
}

}  // namespace

bool shutDownWaitOf(pid_t thread, const ServerPeers& peers) {
    bool woken = false;
    for (const int fd : waitedOn(thread)) {
        const std::optional<sockaddr_storage> peer = peerOf(fd);
        if (!peer) continue;
        for (const sockaddr_storage& p : peers)
            if (samePeer(*peer, p)) woken = ::shutdown(fd, SHUT_RDWR) == 0 || woken;
    }
    return woken;
}

bool shutDownAnyWaitOf(pid_t thread) {
    bool woken = false;
    for (const int fd : waitedOn(thread))
        if (peerOf(fd) || connecting(fd)) woken = ::shutdown(fd, SHUT_RDWR) == 0 || woken;
    return woken;
}

}  // namespace db
