#include "platform/db/probe.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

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
    ~Socket() {
        if (fd >= 0) ::close(fd);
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

// op_connect, as a client asking to attach opens every link: the protocols 10 and 13 (any server
// from Firebird 2.1 on takes one of them), no database and no user.
std::string connectPacket() {
    constexpr std::uint32_t opConnect = 1, opAttach = 19, connectVersion3 = 3, archGeneric = 1, lazySend = 5;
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
    static const std::string packet = connectPacket();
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

bool probeServer(const ServerAddress& address, Clock::time_point until) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found) != 0) return false;
    bool answered = false;
    // Each address the name has, as the client tries them: one nobody listens on refuses at once.
    for (const addrinfo* a = found; a && !answered && Clock::now() < until; a = a->ai_next) {
        Socket s;
        answered = connectWithin(s, *a, until) && replies(s, until);
    }
    ::freeaddrinfo(found);
    return answered;
}

}  // namespace db
