#include "hostile_clients.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "support/raw_socket.h"

namespace hostile {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

HttpReply parseReply(const std::string& bytes) {
    HttpReply r;
    const std::size_t end = bytes.find("\r\n\r\n");
    if (bytes.rfind("HTTP/1.", 0) != 0 || end == std::string::npos) return r;
    r.status = std::stol(bytes.substr(9, 3));
    std::size_t line = bytes.find("\r\n") + 2;
    while (line < end) {
        const std::size_t next = bytes.find("\r\n", line);
        const std::string header = bytes.substr(line, next - line);
        const std::size_t colon = header.find(':');
        if (colon != std::string::npos)
            r.headers.emplace_back(header.substr(0, colon), header.substr(header.find_first_not_of(' ', colon + 1)));
        line = next + 2;
    }
    r.body = bytes.substr(end + 4);
    return r;
}

std::vector<HttpReply> parseReplies(std::string bytes) {
    std::vector<HttpReply> out;
    while (!bytes.empty()) {
        HttpReply r = parseReply(bytes);
        const std::size_t length = r.status == 0 ? 0 : std::stoul("0" + r.header("Content-Length"));
        if (r.status == 0 || r.body.size() < length) {
            out.push_back(HttpReply{});
            break;
        }
        bytes = r.body.substr(length);
        r.body.resize(length);
        out.push_back(std::move(r));
    }
    return out;
}

HttpReply readReply(int socket, std::chrono::milliseconds timeout) {
    std::string bytes;
    const auto deadline = Clock::now() + timeout;
    char buffer[65536];
    for (;;) {
        const std::vector<HttpReply> replies = parseReplies(bytes);
        if (!replies.empty() && replies.front().status != 0) return replies.front();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{socket, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
        const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
        if (n <= 0) return parseReply(bytes);
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

std::chrono::milliseconds servedIn(int port) {
    const auto start = Clock::now();
    try {
        testsupport::HttpRequest r;
        r.url = "http://127.0.0.1:" + std::to_string(port) + "/zenqo/vxq/Metodo/VERSION";
        r.timeoutSeconds = 5;
        const HttpReply reply = testsupport::httpRequest(r);
        if (reply.status == 200 && nlohmann::json::parse(reply.body)["Version"] == "V2.04.00")
            return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    } catch (const std::exception&) {
    }
    return 5s;
}

PortalCalls portalCalls(int port) {
    PortalCalls out;
    testsupport::HttpRequest r;
    r.method = "POST";
    r.url = "http://127.0.0.1:" + std::to_string(port) + "/zenqo/vxq/Metodo/DatosD/x";
    r.body = "{\"_parameters\":[\"0123456789ab\"]}";
    r.headers = {"Content-Type: application/json"};
    r.timeoutSeconds = 5;
    auto start = Clock::now();
    try {
        const HttpReply reply = testsupport::httpRequest(r);
        out.posted = reply.status == 200 && reply.body == "Recibimos en DB x la siguiente informacion: 0123456789ab";
    } catch (const std::runtime_error&) {
    }
    out.postTook = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    start = Clock::now();
    out.got = servedIn(port) < 5s;
    out.getTook = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return out;
}

std::pair<HttpReply, std::chrono::milliseconds> postAtRate(int port, const std::string& from, std::size_t size,
                                                           std::size_t bytesPerSecond) {
    const auto start = Clock::now();
    const std::string body = "{\"_parameters\":[\"" + std::string(size - 20, 'a') + "\"]}";
    const int s = testsupport::connectLoopbackFrom(from, port);
    if (s < 0) return {};
    bool whole = testsupport::sendAll(s,
                                      "POST /zenqo/vxq/Metodo/DatosD/x HTTP/1.1\r\nHost: x\r\nContent-Type: "
                                      "application/json\r\nContent-Length: " +
                                          std::to_string(body.size()) + "\r\n\r\n");
    const std::size_t piece = bytesPerSecond / 8;
    for (std::size_t at = 0; whole && at < body.size(); at += piece) {
        std::this_thread::sleep_until(start + 125ms * (at / piece));
        whole = testsupport::sendAll(s, std::string_view(body).substr(at, piece));
    }
    const HttpReply reply = whole ? readReply(s, 30s) : HttpReply{};
    ::close(s);
    return {reply, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)};
}

std::string echoOf(std::size_t sent) {
    return "Recibimos en DB x la siguiente informacion: " + std::string(sent - 20, 'a');
}

long statusKb(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
}

long settledMb(pid_t pid, const std::string& field) {
    long last = statusKb(pid, field);
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(300ms);
        const long now = statusKb(pid, field);
        if (std::abs(now - last) < 1024) return now / 1024;
        last = now;
    }
    return last / 1024;
}

int startWith(testsupport::ServiceProcess& p, const std::string& ini) {
    const int port = testsupport::freePort();
    p.writeFile("puerto.txt", std::to_string(port));
    p.writeFile("Conexion.ini", ini);
    p.start();
    return p.waitListening(port, 20s) ? port : 0;
}

bool connectsFrom(const std::string& address, int port) {
    const int s = testsupport::connectLoopbackFrom(address, port);
    if (s >= 0) ::close(s);
    return s >= 0;
}

bool connectsFromOthers(int port) {
    for (int a = 2; a <= 9; ++a)
        if (!connectsFrom("127.0.0." + std::to_string(a), port)) return false;
    return true;
}

std::vector<std::string> loopbackAddresses(int first, int last) {
    std::vector<std::string> out;
    for (int a = first; a <= last; ++a) out.push_back("127.0.0." + std::to_string(a));
    return out;
}

bool answered(int socket, std::chrono::milliseconds wait) {
    pollfd p{socket, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
}

std::size_t closedBy(const std::vector<int>& sockets) {
    std::vector<pollfd> polled;
    for (int s : sockets) polled.push_back({s, POLLIN, 0});
    ::poll(polled.data(), polled.size(), 0);
    return static_cast<std::size_t>(
        std::count_if(polled.begin(), polled.end(), [](const pollfd& p) { return p.revents != 0; }));
}

std::unique_ptr<Crowd> Crowd::bodies(int port, std::size_t count, std::vector<std::string> from,
                                     std::size_t bytesPerSecond, bool reopen) {
    return std::unique_ptr<Crowd>(new Crowd(port, count, std::move(from),
                                            "POST /zenqo/vxq/Metodo/DatosD/x HTTP/1.1\r\nHost: x\r\nContent-Type: "
                                            "application/json\r\nContent-Length: 4194304\r\n\r\n{",
                                            bytesPerSecond, false, reopen));
}

std::unique_ptr<Crowd> Crowd::readers(int port, std::size_t count, std::vector<std::string> from,
                                      const std::string& path, std::size_t bytesPerSecond) {
    return std::unique_ptr<Crowd>(new Crowd(
        port, count, std::move(from), "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n", bytesPerSecond, true, true));
}

Crowd::Crowd(int port, std::size_t count, std::vector<std::string> from, std::string request,
             std::size_t bytesPerSecond, bool reads, bool reopen)
    : port_(port),
      from_(std::move(from)),
      request_(std::move(request)),
      piece_(bytesPerSecond < 4 ? 1 : bytesPerSecond / 4),
      tick_(bytesPerSecond < 4 ? std::chrono::milliseconds(1000 / std::max<std::size_t>(bytesPerSecond, 1)) : 250ms),
      reads_(reads),
      reopen_(reopen),
      members_(count) {
    for (std::size_t i = 0; i < count; ++i) {
        members_[i].from = from_[i % from_.size()];
        connect(members_[i]);
        members_[i].next = Clock::now() + tick_ * i / count;
    }
    thread_ = std::thread([this] { run(); });
}

Crowd::~Crowd() {
    stop_ = true;
    thread_.join();
    for (const Member& m : members_)
        if (m.socket >= 0) ::close(m.socket);
}

void Crowd::connect(Member& m) {
    m.socket = testsupport::connectLoopbackFrom(m.from, port_);
    if (m.socket >= 0 && !testsupport::sendAll(m.socket, request_)) {
        ::close(m.socket);
        m.socket = -1;
    }
    if (m.socket >= 0) ++open_;
}

void Crowd::closed(Member& m, Clock::time_point now) {
    ::close(m.socket);
    m.socket = -1;
    m.next = now + 1s;
    --open_;
    ++closures_;
}

void Crowd::run() {
    std::vector<char> buffer(piece_);
    while (!stop_) {
        std::set<int> ended;
        if (reads_) {
            std::this_thread::sleep_for(50ms);
        } else {
            std::vector<pollfd> polled;
            for (const Member& m : members_)
                if (m.socket >= 0) polled.push_back({m.socket, POLLIN, 0});
            ::poll(polled.data(), polled.size(), 50);
            for (const pollfd& p : polled)
                if (p.revents != 0) ended.insert(p.fd);  // closed, or answered (and then closed)
        }
        const auto now = Clock::now();
        for (Member& m : members_) {
            if (stop_) return;
            if (m.socket >= 0 && ended.count(m.socket)) closed(m, now);
            if (now < m.next) continue;
            // Each keeps its own pace, whatever the time the others and the polling take.
            m.next = std::max(m.next + tick_, now - tick_);
            if (m.socket < 0) {
                if (reopen_) connect(m);
            } else if (reads_) {
                const ssize_t n = ::recv(m.socket, buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) closed(m, now);
            } else if (!testsupport::sendAll(m.socket, std::string(piece_, ' '))) {
                closed(m, now);
            }
        }
    }
}

}  // namespace hostile
