/*
 * Accepts loopback connections and forwards bytes between each one and the target port, with
 * faults a test can switch on. The acceptor thread connects to the target for a client it takes
 * and starts a pump thread for the pair, which copies in both directions until either side ends.
 * The test's thread steers them through holding_ and armed_, while mutex_ guards onCut_, fillers_
 * and the growth of pumps_.
 */
#include "support/cutting_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {
namespace {

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    return a;
}

// send may take just part of the data, so the loop advances until nothing is left; MSG_NOSIGNAL
// turns a closed peer into a false result, where SIGPIPE would end the test program.
bool sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

CuttingRelay::CuttingRelay(int targetPort) : targetPort_(targetPort) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    socklen_t size = sizeof a;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size) != 0)
        throw std::runtime_error(std::string("relay: ") + std::strerror(errno));
    port_ = ntohs(a.sin_port);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    acceptor_ = std::thread([this] { accept(); });
}

CuttingRelay::~CuttingRelay() {
    const std::uint64_t one = 1;
    // Nothing reads the eventfd, so one write leaves it readable for the acceptor and every pump.
    // The acceptor is joined first: after that no pump can be added while pumps_ is walked without
    // the lock.
    [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
    acceptor_.join();
    for (std::thread& t : pumps_) t.join();
    for (const int fd : fillers_) ::close(fd);
    ::close(listener_);
    ::close(wake_);
}

void CuttingRelay::blackHole() {
    std::lock_guard lock(mutex_);
    if (holding_.exchange(true)) return;
    // With no room in its listening queue, the system drops a new link's SYN without a reply; a
    // queue of 0 holds one link, so links are made until one is left unanswered.
    ::listen(listener_, 0);
    const sockaddr_in self = loopback(port_);
    for (int tries = 0; tries < 16; ++tries) {
        // Non-blocking, so a connect left unanswered shows as a 200 ms poll timeout instead of
        // stalling here through the system's SYN retries.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        fillers_.push_back(fd);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&self), sizeof self) == 0) continue;
        pollfd done{fd, POLLOUT, 0};
        if (errno == EINPROGRESS && ::poll(&done, 1, 200) == 0) return;  // its SYN went unanswered
    }
    throw std::runtime_error("relay: the listening queue did not fill");
}

void CuttingRelay::restore() {
    std::lock_guard lock(mutex_);
    if (!holding_.exchange(false)) return;
    ::listen(listener_, 64);
    // holding_ is already false, so the acceptor may still take some of these links from the
    // queue; their closed ends then end the pumps it starts for them.
    for (const int fd : fillers_) ::close(fd);
    fillers_.clear();
}

void CuttingRelay::cutNextReply(std::function<void()> onCut) {
    std::lock_guard lock(mutex_);
    onCut_ = std::move(onCut);
    cut_ = false;
    // Set last: a pump tests armed_ without the lock, and by then the callback must be in place.
    armed_ = true;
}

void CuttingRelay::accept() {
    for (;;) {
        // While black-holed, links wait in the listening queue (and keep it full).
        const bool holding = holding_;
        // poll skips a negative descriptor. The 50 ms limit makes the thread notice a change of
        // holding_, since only the destructor writes to wake_.
        pollfd fds[2] = {{holding ? -1 : listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (::poll(fds, 2, 50) < 0 && errno != EINTR) return;
        if (fds[1].revents) return;
        if (holding || !(fds[0].revents & POLLIN)) continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in target = loopback(targetPort_);
        if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
            if (server >= 0) ::close(server);
            ::close(client);
            continue;
        }
        std::lock_guard lock(mutex_);
        pumps_.emplace_back([this, client, server] { pump(client, server); });
    }
}

void CuttingRelay::pump(int client, int server) {
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        // While black-holed, nothing is read: the bytes wait in the system's buffers.
        const bool holding = holding_;
        pollfd fds[3] = {{holding ? -1 : client, POLLIN, 0}, {holding ? -1 : server, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (::poll(fds, 3, 50) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[2].revents) break;
        if (holding) continue;
        if (fds[0].revents) {
            const ssize_t n = ::recv(client, buffer.data(), buffer.size(), 0);
            if (n <= 0 || !sendAll(server, buffer.data(), static_cast<std::size_t>(n))) break;
        }
        if (fds[1].revents) {
            const ssize_t n = ::recv(server, buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            // exchange lets a single pump win the cut when several have replies at once. The n
            // bytes just read are dropped by leaving the loop before sendAll.
            if (armed_.exchange(false)) {
                std::function<void()> onCut;
                {
                    std::lock_guard lock(mutex_);
                    onCut = std::move(onCut_);
                }
                // Called with the mutex released, so the action may itself call blackHole(), which
                // locks it. cut_ follows afterwards: a test that sees cut() true knows the action
                // has returned.
                if (onCut) onCut();
                cut_ = true;
                break;
            }
            if (!sendAll(client, buffer.data(), static_cast<std::size_t>(n))) break;
        }
    }
    ::shutdown(client, SHUT_RDWR);
    ::close(client);
    ::close(server);
}

}  // namespace testsupport
