/*
 * Runs the service executable as a child process in a folder of its own, and holds the port and
 * waiting helpers that starting a server needs. A ServiceProcess links the executable into its
 * folder when built; the test then writes the configuration, calls start and waits with
 * waitListening, and stop or the destructor ends the process. `pid_` carries the state between
 * these calls: it is -1 while there is no process to wait for or stop. The waits look at the child
 * as well as at the port, so a process that dies at startup ends them early.
 */
#include "support/service_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>

#include "platform/text/encoding.h"
#include "support/child_process.h"

namespace testsupport {

namespace fs = std::filesystem;

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

}  // namespace

// A port that takes a bind now. It is bound again later by another process, so it is drawn from
// below the kernel's ephemeral range: a port from that range (what binding port 0 gives) may be
// taken in between as the local end of any test's outgoing connection, and the service that
// was to listen on it would not start.
int freePort() {
    // The value used when the range file cannot be opened; otherwise the file's first number, the
    // lower end of the range, replaces it.
    int low = 32768;
    if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) range >> low;
    // With a range that begins at 32768, ports 10000 to 32767 are drawn from.
    const int first = 10000, last = low - 1;
    // Seeded from random_device so that test processes running side by side draw different ports;
    // one generator per thread needs no lock.
    thread_local std::mt19937 draw{std::random_device{}()};
    // When the ephemeral range begins at 10001 or lower there is nothing to draw from, and the
    // loop is skipped for the fallback below.
    for (int attempt = 0; attempt < 200 && last > first; ++attempt) {
        const int port = std::uniform_int_distribution<int>(first, last)(draw);
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) break;
        const sockaddr_in a = loopback(port);
        const bool bound = ::bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
        if (bound) return port;
    }
    // The fallback binds port 0, which lets the kernel choose, and asks getsockname which port it
    // chose.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(s);
        throw std::runtime_error("no free port");
    }
    ::close(s);
    return ntohs(a.sin_port);
}

// Makes a real connection and drops it at once, so the server sees a client that sends nothing.
bool portAccepts(int port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(port);
    bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

// Compares `path` with the link targets under /proc/<pid>/fd, so it has to be absolute and free of
// symbolic links, as the kernel writes it. A process that is gone or whose descriptors may not be
// listed gives false.
bool holdsFile(pid_t pid, const std::string& path) {
    std::error_code ec, link;
    for (std::filesystem::directory_iterator fd("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && fd != end;
         fd.increment(ec))
        if (std::filesystem::read_symlink(fd->path(), link) == path) return true;
    return false;
}

Listening waitAccepts(pid_t pid, int port, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // The child is checked before the port: once it has ended, another program that accepts on
        // the same port must not be taken for it.
        if (waitChild(pid, std::chrono::milliseconds(0))) return Listening::Ended;
        if (portAccepts(port)) return Listening::Yes;
        // Tested after the attempt, so even a timeout of 0 tries the port once.
        if (std::chrono::steady_clock::now() >= deadline) return Listening::NotYet;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

pid_t startServer(const ChildSpec& spec, int port, const std::string& what,
                  const std::function<std::string()>& output) {
    const pid_t pid = startChild(spec);
    const Listening listening = waitAccepts(pid, port, std::chrono::seconds(20));
    if (listening == Listening::Yes) return pid;
    // Only a child that is still running needs stopping; one that has ended was already noticed by
    // waitAccepts. `output` is called after this, so the error text can hold what the server wrote
    // up to its end.
    if (listening == Listening::NotYet) stopChild(pid, std::chrono::seconds(5));
    throw std::runtime_error(what + " does not listen: " + output());
}

ServiceProcess::ServiceProcess() : dir_("zq-service"), folder_(dir_.path()) {
    const char* bin = std::getenv("ZQ_BINARY_DIR");
    if (!bin) throw std::runtime_error("ZQ_BINARY_DIR is not set");
    executable_ = folder_ + "/API_VXQ_Zenqo";
    // A hard link is as good as a copy (the process sees its own path) and costs nothing.
    std::error_code ec;
    // A hard link cannot cross file systems; the error code form keeps that from throwing, and the
    // copy below takes over.
    fs::create_hard_link(std::string(bin) + "/bin/API_VXQ_Zenqo", executable_, ec);
    if (ec) fs::copy_file(std::string(bin) + "/bin/API_VXQ_Zenqo", executable_);
    // The schemas installed beside the executable, which invoicing checks documents with.
    const std::string schemas = std::string(bin) + "/bin/sat";
    // Without a schemas folder no link is made and the constructor still succeeds.
    if (fs::is_directory(schemas, ec)) fs::create_directory_symlink(schemas, folder_ + "/sat");
}

ServiceProcess::~ServiceProcess() { stop(); }

void ServiceProcess::writeFile(const std::string& relative, const std::string& bytes) const {
    fs::path p = fs::path(folder_) / relative;
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A file that is missing or cannot be opened reads as an empty string, the same as an empty file.
std::string ServiceProcess::readFile(const std::string& relative) const {
    std::ifstream in(fs::path(folder_) / relative, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void ServiceProcess::start(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    ChildSpec spec{.argv = {executable_}, .env = environmentWith(env)};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.stdoutPath = folder_ + "/stdout.txt";
    spec.stderrPath = folder_ + "/stderr.txt";
    try {
        pid_ = startChild(spec);
    } catch (const std::runtime_error&) {
        pid_ = -1;
        throw std::runtime_error("could not start the service");
    }
}

std::optional<int> ServiceProcess::waitExit(std::chrono::milliseconds timeout) {
    // Stands for "no process", so after the exit code has been given once, later calls return -1.
    if (pid_ < 0) return -1;
    std::optional<int> code = waitChild(pid_, timeout);
    if (code) pid_ = -1;
    return code;
}

bool ServiceProcess::waitListening(int port, std::chrono::milliseconds timeout) {
    if (pid_ < 0) return false;
    const Listening listening = waitAccepts(pid_, port, timeout);
    // An ended child's pid may be given to another process, so it is forgotten here and stop
    // cannot signal a stranger.
    if (listening == Listening::Ended) pid_ = -1;
    return listening == Listening::Yes;
}

int ServiceProcess::stop() {
    if (pid_ < 0) return -1;
    int code = stopChild(pid_, std::chrono::seconds(20));
    // Makes a second call, such as the destructor's after an explicit stop, do nothing but return
    // -1.
    pid_ = -1;
    return code;
}

std::string ServiceProcess::startupLogBytes() const {
    fs::path newest;
    fs::file_time_type newestTime{};
    for (const auto& entry : fs::directory_iterator(folder_)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("Log_Fecha_", 0) != 0) continue;
        // The newest log is chosen by modification time, not by name; the first match is taken
        // whatever its time.
        if (newest.empty() || entry.last_write_time() > newestTime) {
            newest = entry.path();
            newestTime = entry.last_write_time();
        }
    }
    if (newest.empty()) return {};
    std::ifstream in(newest, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> ServiceProcess::startupLog() const {
    std::vector<std::string> lines;
    std::string bytes = startupLogBytes();
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t end = bytes.find("\r\n", pos);
        // Text after the last line break still counts as a line, while a final break adds no empty
        // one: "a\r\nb" gives "a" and "b", and "a\r\n" gives just "a".
        if (end == std::string::npos) end = bytes.size();
        lines.push_back(text::cp1252ToUtf8(bytes.substr(pos, end - pos)));
        pos = end + 2;
    }
    return lines;
}

}  // namespace testsupport
