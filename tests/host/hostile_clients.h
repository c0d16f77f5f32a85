// The clients the hostile tests set on the service executable: replies read from raw sockets,
// the service's memory as the system counts it, and crowds of connections that send bodies or
// read replies at a pace of their own from many loopback addresses, opened again as soon as
// the server closes them.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/http_client.h"
#include "support/service_process.h"

namespace hostile {

using testsupport::HttpReply;

// A reply read from a raw socket: status, headers and body.
HttpReply parseReply(const std::string& bytes);
// The replies read from a raw socket, one after another as their Content-Length frames them;
// bytes that frame no whole reply end the list, and are counted as one more (status 0).
std::vector<HttpReply> parseReplies(std::string bytes);
// Reads one reply from `socket`, framed by its Content-Length, within `timeout`; status 0 when
// none came whole.
HttpReply readReply(int socket, std::chrono::milliseconds timeout);

// How long a real client waits for VERSION on a connection of its own; 5 s when it gets no
// right reply at all.
std::chrono::milliseconds servedIn(int port);

// A small POST and a GET of a client, each on a connection of its own with a time-out of 5 s:
// whether each was answered 200 with its right reply, and how long each took.
struct PortalCalls {
    bool posted = false, got = false;
    std::chrono::milliseconds postTook{}, getTook{};
};
PortalCalls portalCalls(int port);

// A POST whose body is `size` bytes of a string parameter, sent from `from` to `port` at
// `bytesPerSecond`, in pieces of an eighth of a second; its reply, and how long it all took.
std::pair<HttpReply, std::chrono::milliseconds> postAtRate(int port, const std::string& from, std::size_t size,
                                                           std::size_t bytesPerSecond);
// A GET of `path` from `from` to `port` whose reply is read at `bytesPerSecond`, in pieces of an
// eighth of a second, by a client with little room for what it has not read; its reply, and how
// long it all took.
std::pair<HttpReply, std::chrono::milliseconds> getAtRate(int port, const std::string& from, const std::string& path,
                                                          std::size_t bytesPerSecond);
// The reply of a DatosD call that was sent the text `sent`.
std::string echoOf(std::size_t sent);

// A field of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"); -1 when unreadable.
long statusKb(pid_t pid, const std::string& field);
// The same in MiB once it has stopped moving (two readings 300 ms apart within 1 MiB, or 10 s).
long settledMb(pid_t pid, const std::string& field);

// Starts `p` on a free port with "Conexion.ini" holding `ini`; the port, 0 when it does not listen.
int startWith(testsupport::ServiceProcess& p, const std::string& ini);
// Whether this machine connects to `port` from the loopback address `address`.
bool connectsFrom(const std::string& address, int port);
// Whether it does from each of 127.0.0.2 to 127.0.0.9, the other clients of the tests.
bool connectsFromOthers(int port);
// "127.0.0.<first>" to "127.0.0.<last>".
std::vector<std::string> loopbackAddresses(int first, int last);

// The first fenced block of the operations guide (docs/operations.md) that is marked with
// `language` ("```haproxy"); "" when none is.
std::string operationsGuideBlock(const std::string& language);

// How long each of new clients, one every 1/`perSecond` s for `lasting` from 127.0.0.1, waited
// for VERSION (servedIn), in the order they came.
std::vector<std::chrono::milliseconds> clientsAt(int port, unsigned perSecond, std::chrono::seconds lasting);
// The `percent` percentile of `values` (50: the median).
std::chrono::milliseconds percentile(std::vector<std::chrono::milliseconds> values, unsigned percent);

// Counts the threads a process starts while it lives, by looking at its threads every 10 ms: a
// thread that ends between two looks is missed.
class ThreadsStarted {
public:
    explicit ThreadsStarted(pid_t pid);
    ~ThreadsStarted();
    ThreadsStarted(const ThreadsStarted&) = delete;
    ThreadsStarted& operator=(const ThreadsStarted&) = delete;
    std::size_t count() const { return started_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> started_{0};
    std::thread thread_;
};

// Whether the peer has sent anything or closed the connection within `wait`.
bool answered(int socket, std::chrono::milliseconds wait);
// How many of `sockets` the server has closed (or answered); the rest are still open.
std::size_t closedBy(const std::vector<int>& sockets);

// Connections to a port from the given addresses in turn, on a thread of their own, each of
// which sends its request and then goes at its pace: a body sends `bytesPerSecond` bytes of
// itself (in pieces four times a second, or a byte at a time), a reader reads as much of its
// reply. One the server closes (or answers, for a body) is opened again a second later, as a
// client bent on keeping the places would, unless `reopen` is false. (A reader sees its end only
// once it has read what the system took in for it.)
class Crowd {
public:
    // Bodies that each declare 4 MiB, the largest the default limits take.
    static std::unique_ptr<Crowd> bodies(int port, std::size_t count, std::vector<std::string> from,
                                         std::size_t bytesPerSecond = 1, bool reopen = true);
    // Readers of `path`.
    static std::unique_ptr<Crowd> readers(int port, std::size_t count, std::vector<std::string> from,
                                          const std::string& path, std::size_t bytesPerSecond = 1);
    // Clients that keep their connections alive and ask for `path` on them every `period`
    // (reading each reply as it comes); one that is closed connects again a second later.
    static std::unique_ptr<Crowd> askers(int port, std::size_t count, std::vector<std::string> from,
                                         const std::string& path, std::chrono::milliseconds period);
    Crowd(const Crowd&) = delete;
    Crowd& operator=(const Crowd&) = delete;
    ~Crowd();
    std::size_t closures() const { return closures_; }  // closed by the server so far
    std::size_t open() const { return open_; }          // connections open now
    std::size_t answers() const { return answers_; }    // replies 200 an asker has read so far

private:
    struct Member {
        int socket = -1;
        std::string from;
        std::chrono::steady_clock::time_point next;
    };
    enum class Kind { bodies, readers, askers };
    Crowd(int port, std::size_t count, std::vector<std::string> from, std::string request, std::size_t piece,
          std::chrono::milliseconds tick, Kind kind, bool reopen);
    void connect(Member& m);
    void take(Member& m, std::chrono::steady_clock::time_point now);
    void closed(Member& m, std::chrono::steady_clock::time_point now);
    void run();

    int port_;
    std::vector<std::string> from_;
    std::string request_;
    std::size_t piece_;
    std::chrono::milliseconds tick_;
    Kind kind_;
    bool reopen_;
    std::vector<Member> members_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> closures_{0}, open_{0}, answers_{0};
    std::thread thread_;
};

}  // namespace hostile
