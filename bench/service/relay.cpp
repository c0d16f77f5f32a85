/*
 * Forwards TCP connections on loopback to a target port, holding the bytes back by a fixed delay
 * in each direction, and counts round trips. One thread accepts clients and opens a matching
 * connection to the target; each pair then gets its own thread, which reads bytes into timed
 * queues and writes them out once due. The threads share an eventfd that the destructor signals to
 * stop them, so destruction cuts connections off without draining their queues.
 */
#include "relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("relay: " + what + ": " + std::strerror(errno));
}

void nonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Without this, Nagle's algorithm could hold small writes back and add latency beyond the
    // configured delay.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    return a;
}

// Bytes read from one side, to be written to the other once due.
struct Burst {
    // The delay is constant and the clock is steady, so bursts queue up in due order and checking
    // the front is enough.
    Clock::time_point due;
    std::vector<char> bytes;
    std::size_t sent = 0;
};

// One direction of a connection.
struct Direction {
    int from, to;
    std::deque<Burst> queue{};
    bool ended = false;  // `from` closed: nothing more to read

    // Writes what is due and the socket takes; false when `to` is gone.
    bool flush(Clock::time_point now) {
        while (!queue.empty() && queue.front().due <= now) {
            Burst& b = queue.front();
            // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
            // that would end the process.
            const ssize_t n = ::send(to, b.bytes.data() + b.sent, b.bytes.size() - b.sent, MSG_NOSIGNAL);
            if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            b.sent += static_cast<std::size_t>(n);
            // A partial write leaves the burst at the head: if 600 of 1000 bytes are taken, the
            // next call resumes at offset 600.
            if (b.sent < b.bytes.size()) return true;
            queue.pop_front();
        }
        return true;
    }
    // Waiting for the socket to take the head, rather than for its time.
    bool blocked(Clock::time_point now) const { return !queue.empty() && queue.front().due <= now; }
};

}  // namespace

struct Relay::Connection {
    std::thread thread;
    std::atomic<bool> done{false};
};

Relay::Relay(int targetPort, std::chrono::microseconds oneWay) : targetPort_(targetPort), oneWay_(oneWay) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) fail("socket");
    // Port 0 lets the kernel choose a free port, which getsockname then reads back into the same
    // address.
    sockaddr_in a = loopback(0);
    socklen_t size = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 128) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
        ::close(listener_);
        fail("listen");
    }
    port_ = ntohs(a.sin_port);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) {
        ::close(listener_);
        fail("eventfd");
    }
    acceptor_ = std::thread([this] { accept(); });
}

Relay::~Relay() {
    const std::uint64_t one = 1;
    // Nothing reads the eventfd, so it stays readable and this one write wakes the acceptor and
    // all the connection threads.
    [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
    // Joining the acceptor first means that connections_ can no longer change during the loop
    // below.
    acceptor_.join();
    for (auto& c : connections_) c->thread.join();
    ::close(listener_);
    ::close(wake_);
}

void Relay::accept() {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
    while (::poll(fds, 2, -1) >= 0 || errno == EINTR) {
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in target = loopback(targetPort_);
        // The socket is still blocking here, so connect finishes or fails before any forwarding
        // starts.
        if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
            if (server >= 0) ::close(server);
            ::close(client);
            continue;
        }
        nonBlocking(client);
        nonBlocking(server);
        // The threads of connections already closed go first: without a pool every call is one.
        std::lock_guard lock(mutex_);
        for (auto i = connections_.begin(); i != connections_.end();) {
            if (!(*i)->done) {
                ++i;
                continue;
            }
            (*i)->thread.join();
            i = connections_.erase(i);
        }
        auto& c = *connections_.emplace_back(std::make_unique<Connection>());
        // The thread keeps a reference to its Connection, which stays valid when connections_
        // changes because each one is separately heap-allocated.
        c.thread = std::thread([this, client, server, &c] { pump(client, server, c.done); });
    }
}

void Relay::pump(int client, int server, std::atomic<bool>& done) {
    // Wakes at a burst's time, not up to the kernel's default 50 µs after it.
    ::prctl(PR_SET_TIMERSLACK, 1UL);
    Direction up{client, server}, down{server, client};
    bool answered = true;  // the next bytes from the client begin a round trip
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        Clock::time_point now = Clock::now();
        if (!up.flush(now) || !down.flush(now)) break;
        // Once a side has closed, what it sent goes on to the other before that closes too.
        if ((up.ended && up.queue.empty()) || (down.ended && down.queue.empty())) break;

        pollfd fds[3] = {{client, static_cast<short>((up.ended ? 0 : POLLIN) | (down.blocked(now) ? POLLOUT : 0)), 0},
                         {server, static_cast<short>((down.ended ? 0 : POLLIN) | (up.blocked(now) ? POLLOUT : 0)), 0},
                         {wake_, POLLIN, 0}};
        // Only bursts still in the future set the timeout; an overdue one waits for POLLOUT
        // instead, which avoids spinning on a full socket.
        Clock::time_point next = Clock::time_point::max();
        for (const Direction* d : {&up, &down})
            if (!d->queue.empty() && d->queue.front().due > now) next = std::min(next, d->queue.front().due);
        // A null timeout makes ppoll wait for socket events or the stop signal alone. It is used
        // when no future burst is queued.
        timespec wait{}, *timeout = nullptr;
        if (next != Clock::time_point::max()) {
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(next - now).count();
            wait.tv_sec = ns / 1000000000;
            wait.tv_nsec = ns % 1000000000;
            timeout = &wait;
        }
        if (::ppoll(fds, 3, timeout, nullptr) < 0 && errno != EINTR) break;
        if (fds[2].revents) break;
        // ppoll may have slept, so the delay must count from a fresh reading or bursts would fall
        // due too early.
        now = Clock::now();
        for (int side = 0; side < 2; ++side) {
            Direction& d = side == 0 ? up : down;
            if (!(fds[side].revents & (POLLIN | POLLHUP | POLLERR)) || d.ended) continue;
            const ssize_t n = ::recv(d.from, buffer.data(), buffer.size(), 0);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
            if (n <= 0) {
                d.ended = true;
                continue;
            }
            // Client reads in a row count once: request, request, reply, request gives 2, as only
            // a read from the server sets answered again.
            if (side == 0 && answered) ++roundTrips_;
            answered = side == 1;
            // With a one-way delay of 250 µs, bytes read at 1000 µs are due at 1250 µs, so a
            // request and its reply gain 500 µs together.
            d.queue.push_back({now + oneWay_, std::vector<char>(buffer.begin(), buffer.begin() + n)});
        }
    }
    ::close(client);
    ::close(server);
    // Set last, so that when the acceptor sees it and joins this thread, the wait is short.
    done = true;
}

}  // namespace bench
