// What holding many connections costs the listener, side by side in one run: the service's
// listener (libmicrohttpd, one thread per connection) and a bare libmicrohttpd with epoll and a
// pool of 4 threads. For 1,024, 4,096 and 8,192 connections, each holding a body begun (its
// headers and a byte of a declared 4 MiB): how long the listener takes to hold them all, the
// memory (resident set) and the threads they add, and how long a client's GET on a connection
// of its own waits among them (median and slowest of 50). The clients are in the same process:
// their side of a connection costs the kernel, not the resident set.
//
//   bench_listener [--counts 1024,4096,8192]
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/server.h"

namespace {

using Clock = std::chrono::steady_clock;

long statusField(const std::string& field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
}

int connectTo(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
    if (s >= 0) ::close(s);
    return -1;
}

bool sendAll(int s, const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::send(s, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

// A GET on a connection of its own, answered "listo"; its time in milliseconds, -1 when it failed.
double timedGet(int port) {
    const auto start = Clock::now();
    const int s = connectTo(port);
    if (s < 0) return -1;
    std::string bytes;
    if (sendAll(s, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")) {
        char buffer[4096];
        pollfd p{s, POLLIN, 0};
        while (::poll(&p, 1, 10000) > 0) {
            const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(s);
    if (bytes.rfind("HTTP/1.1 200", 0) != 0 || bytes.find("listo") == std::string::npos) return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A bare libmicrohttpd with epoll and a pool of threads, answering "listo" once a body is in.
class EpollListener {
public:
    explicit EpollListener(unsigned limit) {
        daemon_ = MHD_start_daemon(MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ITC, 0, nullptr, nullptr, &answer, nullptr,
                                   MHD_OPTION_THREAD_POOL_SIZE, 4u, MHD_OPTION_CONNECTION_LIMIT, limit,
                                   MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(512 * 1024),
                                   MHD_OPTION_LISTEN_BACKLOG_SIZE, 1024u, MHD_OPTION_END);
    }
    ~EpollListener() {
        if (daemon_) MHD_stop_daemon(daemon_);
    }
    int port() const {
        const MHD_DaemonInfo* info = daemon_ ? MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT) : nullptr;
        return info ? info->port : 0;
    }
    unsigned connections() const {
        const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_CURRENT_CONNECTIONS);
        return info ? info->num_connections : 0;
    }

private:
    static MHD_Result answer(void*, MHD_Connection* connection, const char*, const char*, const char*, const char*,
                             size_t* size, void** context) {
        if (*context == nullptr) {
            *context = connection;
            return MHD_YES;
        }
        if (*size != 0) {
            *size = 0;
            return MHD_YES;
        }
        static char text[] = "listo";
        MHD_Response* r = MHD_create_response_from_buffer(5, text, MHD_RESPMEM_PERSISTENT);
        const MHD_Result ok = MHD_queue_response(connection, 200, r);
        MHD_destroy_response(r);
        return ok;
    }
    MHD_Daemon* daemon_ = nullptr;
};

struct Row {
    double holdSeconds = -1;
    long rssKb = 0, threads = 0;
    double medianMs = -1, slowestMs = -1;
    int failed = 0;
};

// Opens `count` connections that each hold a body begun, waits until `held` says the listener
// holds them, then times 50 GETs among them.
Row measure(int port, std::size_t count, const std::function<bool(std::size_t)>& held) {
    Row row;
    const long rss = statusField("VmRSS"), threads = statusField("Threads");
    const auto start = Clock::now();
    std::vector<int> open;
    for (std::size_t i = 0; i < count; ++i) {
        const int s = connectTo(port);
        if (s < 0 || !sendAll(s, "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 4194304\r\n\r\n{")) break;
        open.push_back(s);
    }
    while (!held(open.size()) && Clock::now() - start < std::chrono::seconds(120))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (open.size() == count && held(count))
        row.holdSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    row.rssKb = statusField("VmRSS") - rss;
    row.threads = statusField("Threads") - threads;
    std::vector<double> times;
    for (int i = 0; i < 50; ++i) {
        const double ms = timedGet(port);
        if (ms < 0) ++row.failed;
        else times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    if (!times.empty()) {
        row.medianMs = times[times.size() / 2];
        row.slowestMs = times.back();
    }
    for (int s : open) ::close(s);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    return row;
}

void print(const char* listener, std::size_t count, const Row& r) {
    std::printf("%-34s %6zu  %8.2f s  %9.1f KiB  %6ld  %8.2f ms  %8.2f ms  %d\n", listener, count, r.holdSeconds,
                count ? static_cast<double>(r.rssKb) / static_cast<double>(count) : 0.0, r.threads, r.medianMs,
                r.slowestMs, r.failed);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> counts = {1024, 4096, 8192};
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--counts") != 0) continue;
        counts.clear();
        for (const char* p = argv[i + 1]; *p;) {
            counts.push_back(std::strtoul(p, const_cast<char**>(&p), 10));
            if (*p == ',') ++p;
        }
    }
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    std::printf("open files allowed: %lu (each connection takes two here)\n",
                static_cast<unsigned long>(files.rlim_cur));
    std::printf("%-34s %6s  %10s  %13s  %6s  %11s  %11s  %s\n", "listener", "held", "to hold", "memory each", "threads",
                "GET median", "GET slowest", "GETs failed");
    for (std::size_t count : counts) {
        if (2 * count + 200 > files.rlim_cur) {
            std::printf("%zu connections need more open files than allowed; skipped\n", count);
            continue;
        }
        {
            http::ServerOptions o;
            o.connectionLimit = static_cast<unsigned>(count) + 64;
            o.perAddressLimit = 0;
            o.idleTimeout = 0;
            o.requestTimeout = 0;
            o.minRate = 0;
            http::Server server([](const http::Request&, http::Response& r) { r.body = "listo"; }, o);
            server.start();
            const long threads = statusField("Threads");
            print("one thread per connection (poll)", count, measure(server.port(), count, [&](std::size_t n) {
                      return statusField("Threads") >= threads + static_cast<long>(n);
                  }));
        }
        {
            EpollListener listener(static_cast<unsigned>(count) + 64);
            print("epoll, a pool of 4 threads", count,
                  measure(listener.port(), count, [&](std::size_t n) { return listener.connections() >= n; }));
        }
    }
}
