/*
 * Plays badly behaved and ordinary HTTP clients against a service under test, and measures how it
 * fares. Single exchanges write a request or read a reply at a chosen rate over raw sockets, and
 * the bytes received go through one small reply parser. A Crowd keeps many connections going from
 * one background thread: its constructor connects the members before that thread starts, and its
 * destructor joins the thread before closing what is left. Around these stand probes that time an
 * ordinary call or read the process's memory and threads from Linux's /proc.
 */
#include "hostile_clients.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string_view>

#include "support/raw_socket.h"

namespace hostile {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Bytes that do not start as an HTTP/1 reply, or whose headers have not all arrived, give an
// untouched HttpReply, which callers recognise by status 0. The body is whatever follows the blank
// line, so it may be cut short or run on into the next reply; Content-Length is left to
// parseReplies.
HttpReply parseReply(const std::string& bytes) {
    HttpReply r;
    const std::size_t end = bytes.find("\r\n\r\n");
    if (bytes.rfind("HTTP/1.", 0) != 0 || end == std::string::npos) return r;
    // In "HTTP/1.1 200 OK" the three digits of the status start at offset 9.
    r.status = std::stol(bytes.substr(9, 3));
    std::size_t line = bytes.find("\r\n") + 2;
    while (line < end) {
        const std::size_t next = bytes.find("\r\n", line);
        const std::string header = bytes.substr(line, next - line);
        const std::size_t colon = header.find(':');
        if (colon != std::string::npos)
            r.headers.emplace_back(header.substr(0, colon), header.substr(header.find_first_not_of(' ', colon + 1)));
        // After the last header this lands two bytes past end, on the blank line, and the loop
        // stops.
        line = next + 2;
    }
    r.body = bytes.substr(end + 4);
    return r;
}

// Splits the replies of one connection by their Content-Length. If the bytes end in something that
// is not a whole reply, the last element has status 0, so a caller can tell a truncated tail from
// a clean end.
std::vector<HttpReply> parseReplies(std::string bytes) {
    std::vector<HttpReply> out;
    while (!bytes.empty()) {
        HttpReply r = parseReply(bytes);
        // The leading "0" makes an empty value read as 0 instead of throwing; "12" becomes "012",
        // still 12 in base ten.
        const std::size_t length = r.status == 0 ? 0 : std::stoul("0" + r.header("Content-Length"));
        if (r.status == 0 || r.body.size() < length) {
            out.push_back(HttpReply{});
            break;
        }
        // The rest must be copied out before the resize below cuts it off the body.
        bytes = r.body.substr(length);
        r.body.resize(length);
        out.push_back(std::move(r));
    }
    return out;
}

// Parses everything received so far after each read and returns the first reply once its body is
// whole. The timeout covers the whole wait, not each read, and running out of it gives status 0.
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
        // When the connection ends early, what came is returned as it is, so the body can be
        // shorter than its Content-Length.
        if (n <= 0) return parseReply(bytes);
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

// Five seconds stands for failure as well as slowness: an exception, another status or an
// unexpected version all return it. Callers therefore test for less than 5s.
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
    // The time is taken after a failed POST too, so a refusal or a timeout shows how long it
    // lasted.
    out.postTook = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    start = Clock::now();
    out.got = servedIn(port) < 5s;
    out.getTook = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return out;
}

// Sends a body of exactly size bytes in eight pieces a second, then waits up to 30 s for the
// reply. Needs size of at least 20, as the subtraction is unsigned, and bytesPerSecond of at least
// 8, as the piece is also a divisor.
std::pair<HttpReply, std::chrono::milliseconds> postAtRate(int port, const std::string& from, std::size_t size,
                                                           std::size_t bytesPerSecond) {
    const auto start = Clock::now();
    // The JSON around the letters takes 17 bytes before and 3 after, hence the 20.
    const std::string body = "{\"_parameters\":[\"" + std::string(size - 20, 'a') + "\"]}";
    const int s = testsupport::connectLoopbackFrom(from, port);
    if (s < 0) return {};
    bool whole = testsupport::sendAll(s,
                                      "POST /zenqo/vxq/Metodo/DatosD/x HTTP/1.1\r\nHost: x\r\nContent-Type: "
                                      "application/json\r\nContent-Length: " +
                                          std::to_string(body.size()) + "\r\n\r\n");
    const std::size_t piece = bytesPerSecond / 8;
    for (std::size_t at = 0; whole && at < body.size(); at += piece) {
        // Each piece has its time counted from the start, so slow sends do not add up: the fourth
        // piece, at three times the piece size, goes at 375 ms.
        std::this_thread::sleep_until(start + 125ms * (at / piece));
        whole = testsupport::sendAll(s, std::string_view(body).substr(at, piece));
    }
    const HttpReply reply = whole ? readReply(s, 30s) : HttpReply{};
    ::close(s);
    return {reply, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)};
}

// Takes at most an eighth of bytesPerSecond from the socket every 125 ms; what is not taken stays
// in the kernel's buffers, and TCP's flow control then holds the sender back. Gives up after 600 s
// and parses what it has.
std::pair<HttpReply, std::chrono::milliseconds> getAtRate(int port, const std::string& from, const std::string& path,
                                                          std::size_t bytesPerSecond) {
    const auto start = Clock::now();
    const int s = testsupport::connectLoopbackFrom(from, port, 16384);
    if (s < 0) return {};
    std::string bytes;
    // With the connection closed after the reply, the end of the stream marks its end, and no
    // length has to be checked while reading.
    bool open = testsupport::sendAll(s, "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const std::size_t piece = bytesPerSecond / 8;
    std::vector<char> buffer(piece);
    for (int tick = 1; open && Clock::now() < start + 600s; ++tick) {
        std::this_thread::sleep_until(start + 125ms * tick);
        for (std::size_t got = 0; open && got < piece;) {
            const ssize_t n = ::recv(s, buffer.data(), piece - got, MSG_DONTWAIT);
            if (n > 0) {
                bytes.append(buffer.data(), static_cast<std::size_t>(n));
                got += static_cast<std::size_t>(n);
            } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                open = false;
            } else {
                // Nothing more has arrived yet, so the rest of this tick's share is dropped and
                // reading resumes at the next tick.
                break;
            }
        }
    }
    ::close(s);
    return {parseReply(bytes), std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)};
}

// The reply expected to a postAtRate body of sent bytes: 1020 bytes sent carry 1000 letters.
std::string echoOf(std::size_t sent) {
    return "Recibimos en DB x la siguiente informacion: " + std::string(sent - 20, 'a');
}

// Reads one number from the process's status file; stol skips the blanks after the colon and stops
// before the unit. Returns -1 when the file or the field is missing.
long statusKb(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
}

// Waits until two readings 300 ms apart differ by less than 1024 kB, for about 10 s at most, then
// returns whole megabytes rounded down. A process that cannot be read gives -1 twice, which ends
// as 0.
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

// Both files are written before the start, and 0 is returned when the service is not listening
// within 20 s.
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

// True also when the peer has closed the connection, since poll reports that as an event too.
bool answered(int socket, std::chrono::milliseconds wait) {
    pollfd p{socket, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
}

// Looks once without waiting. Any event counts, even unread data, so the count means closures only
// for sockets that expect no reply; poll skips negative descriptors.
std::size_t closedBy(const std::vector<int>& sockets) {
    std::vector<pollfd> polled;
    for (int s : sockets) polled.push_back({s, POLLIN, 0});
    ::poll(polled.data(), polled.size(), 0);
    return static_cast<std::size_t>(
        std::count_if(polled.begin(), polled.end(), [](const pollfd& p) { return p.revents != 0; }));
}

namespace {

// A body or a reader goes in pieces four times a second, or a byte at a time.
std::size_t pieceOf(std::size_t bytesPerSecond) { return bytesPerSecond < 4 ? 1 : bytesPerSecond / 4; }
// Below four bytes a second the pace lies in the interval: 2 gives a byte every 500 ms, and 0 is
// treated as 1. From four up the interval is fixed and the piece is rounded down, so 10 gives 2
// bytes four times a second.
std::chrono::milliseconds tickOf(std::size_t bytesPerSecond) {
    return bytesPerSecond < 4 ? std::chrono::milliseconds(1000 / std::max<std::size_t>(bytesPerSecond, 1)) : 250ms;
}

}  // namespace

// Each member announces a 4 MiB body, sends only its opening brace, and is then fed spaces by run
// at the given rate.
std::unique_ptr<Crowd> Crowd::bodies(int port, std::size_t count, std::vector<std::string> from,
                                     std::size_t bytesPerSecond, bool reopen) {
    return std::unique_ptr<Crowd>(new Crowd(port, count, std::move(from),
                                            "POST /zenqo/vxq/Metodo/DatosD/x HTTP/1.1\r\nHost: x\r\nContent-Type: "
                                            "application/json\r\nContent-Length: 4194304\r\n\r\n{",
                                            pieceOf(bytesPerSecond), tickOf(bytesPerSecond), Kind::bodies, reopen));
}

std::unique_ptr<Crowd> Crowd::readers(int port, std::size_t count, std::vector<std::string> from,
                                      const std::string& path, std::size_t bytesPerSecond) {
    return std::unique_ptr<Crowd>(new Crowd(port, count, std::move(from),
                                            "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n", pieceOf(bytesPerSecond),
                                            tickOf(bytesPerSecond), Kind::readers, true));
}

// A member sends its request on connecting and again every period on the same connection, without
// waiting for the earlier reply.
std::unique_ptr<Crowd> Crowd::askers(int port, std::size_t count, std::vector<std::string> from,
                                     const std::string& path, std::chrono::milliseconds period) {
    return std::unique_ptr<Crowd>(new Crowd(port, count, std::move(from),
                                            "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n", 65536, period, Kind::askers,
                                            true));
}

Crowd::Crowd(int port, std::size_t count, std::vector<std::string> from, std::string request, std::size_t piece,
             std::chrono::milliseconds tick, Kind kind, bool reopen)
    : port_(port),
      from_(std::move(from)),
      request_(std::move(request)),
      piece_(piece),
      tick_(tick),
      kind_(kind),
      reopen_(reopen),
      members_(count) {
    for (std::size_t i = 0; i < count; ++i) {
        members_[i].from = from_[i % from_.size()];
        connect(members_[i]);
        // Spreads the members over one tick so they do not all act at once: four members with a
        // 250 ms tick start at 0, 62, 125 and 187 ms. The list of addresses must not be empty, as
        // it is indexed modulo its size.
        members_[i].next = Clock::now() + tick_ * i / count;
    }
    thread_ = std::thread([this] { run(); });
}

// The thread uses the sockets until it is joined, so they are closed only afterwards.
Crowd::~Crowd() {
    stop_ = true;
    thread_.join();
    for (const Member& m : members_)
        if (m.socket >= 0) ::close(m.socket);
}

// One the server refuses or closes at once counts as closed, and tries again a second later.
void Crowd::connect(Member& m) {
    m.socket = testsupport::connectLoopbackFrom(m.from, port_);
    if (m.socket < 0) {
        m.next = Clock::now() + 1s;
        ++closures_;
        return;
    }
    // Counted before sending, because closed takes one off again if the send fails.
    ++open_;
    if (!testsupport::sendAll(m.socket, request_)) closed(m, Clock::now());
}

void Crowd::closed(Member& m, Clock::time_point now) {
    ::close(m.socket);
    // Marks the member as unconnected for run and the destructor; a stale number could by then
    // belong to another socket.
    m.socket = -1;
    m.next = now + 1s;
    --open_;
    ++closures_;
}

// What an asker's server sent: replies are counted, and the end of the connection closes it.
void Crowd::take(Member& m, Clock::time_point now) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(m.socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            const std::string_view got(buffer, static_cast<std::size_t>(n));
            for (std::size_t at = got.find("HTTP/1.1 200 "); at != std::string_view::npos;
                 at = got.find("HTTP/1.1 200 ", at + 1))
                ++answers_;
            continue;
        }
        // An empty socket just ends the reading and keeps the connection; the peer's end or a real
        // error closes it.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) closed(m, now);
        return;
    }
}

void Crowd::run() {
    std::vector<char> buffer(piece_);
    while (!stop_) {
        std::set<int> ended;
        if (kind_ == Kind::readers) {
            // Readers leave data unread on purpose, so poll would return at once every time and
            // the loop would spin.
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
            if (m.socket >= 0 && ended.count(m.socket)) {
                if (kind_ == Kind::askers) take(m, now);
                else closed(m, now);
            }
            // A late member catches up by a little rather than in a burst: due at 1000 ms with a
            // 250 ms tick but reached at 2000, its next time becomes 1750, not 1250.
            if (now < m.next) continue;
            // Each keeps its own pace, whatever the time the others and the polling take.
            m.next = std::max(m.next + tick_, now - tick_);
            // Without reopen_ a closed member stays closed, and the crowd shrinks.
            if (m.socket < 0) {
                if (reopen_) connect(m);
            } else if (kind_ == Kind::readers) {
                const ssize_t n = ::recv(m.socket, buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) closed(m, now);
            } else if (!testsupport::sendAll(m.socket, kind_ == Kind::askers ? request_ : std::string(piece_, ' '))) {
                closed(m, now);
            }
        }
    }
}

// Returns the text of the first fenced block marked with exactly this language, or nothing if
// there is none. ZQ_SOURCE_DIR must be set.
std::string operationsGuideBlock(const std::string& language) {
    std::ifstream in(std::string(std::getenv("ZQ_SOURCE_DIR")) + "/docs/operations.md");
    const std::string guide((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t start = guide.find("```" + language + "\n");
    if (start == std::string::npos) return {};
    // Skips the three backquotes, the language and the newline.
    const std::size_t body = start + 4 + language.size();
    return guide.substr(body, guide.find("```", body) - body);
}

// Starts clients on a fixed schedule however slow earlier ones are, so delays in the service do
// not lower the load. At 20 a second for 3 s that is 60 clients, 50 ms apart, with times returned
// in starting order. perSecond must not be 0.
std::vector<std::chrono::milliseconds> clientsAt(int port, unsigned perSecond, std::chrono::seconds lasting) {
    std::vector<std::future<std::chrono::milliseconds>> clients;
    const auto start = Clock::now();
    const auto every = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / perSecond;
    for (auto next = start; next < start + lasting; next += every) {
        std::this_thread::sleep_until(next);
        clients.push_back(std::async(std::launch::async, servedIn, port));
    }
    std::vector<std::chrono::milliseconds> out;
    for (auto& c : clients) out.push_back(c.get());
    return out;
}

std::chrono::milliseconds percentile(std::vector<std::chrono::milliseconds> values, unsigned percent) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    // With 60 values, 95 picks index 57; 100 would give index 60 and is held to the last, 59.
    return values[std::min(values.size() - 1, values.size() * percent / 100)];
}

// Lists the process's threads about every 10 ms and counts ids not seen before. A thread that
// starts and ends between two listings is missed.
ThreadsStarted::ThreadsStarted(pid_t pid) {
    thread_ = std::thread([this, pid] {
        const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
        std::set<long> seen;
        bool first = true;
        while (!stop_) {
            std::error_code ec;
            for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
                const long id = std::stol(task.path().filename().string());
                // The first listing only records the threads already running.
                if (seen.insert(id).second && !first) ++started_;
            }
            first = false;
            std::this_thread::sleep_for(10ms);
        }
    });
}

ThreadsStarted::~ThreadsStarted() {
    // The thread must be joined before its std::thread is destroyed, or the program terminates.
    stop_ = true;
    thread_.join();
}

}  // namespace hostile
