#include "support/service_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "platform/text/encoding.h"

extern char** environ;

namespace testsupport {

namespace fs = std::filesystem;

int freePort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(s);
        throw std::runtime_error("no free port");
    }
    ::close(s);
    return ntohs(a.sin_port);
}

ServiceProcess::ServiceProcess() : dir_("zq-service"), folder_(dir_.path()) {
    const char* bin = std::getenv("ZQ_BINARY_DIR");
    if (!bin) throw std::runtime_error("ZQ_BINARY_DIR is not set");
    executable_ = folder_ + "/API_VXQ_Zenqo";
    // A hard link is as good as a copy (the process sees its own path) and costs nothing.
    std::error_code ec;
    fs::create_hard_link(std::string(bin) + "/bin/API_VXQ_Zenqo", executable_, ec);
    if (ec) fs::copy_file(std::string(bin) + "/bin/API_VXQ_Zenqo", executable_);
    // The schemas installed beside the executable, which invoicing checks documents with.
    const std::string schemas = std::string(bin) + "/bin/sat";
    if (fs::is_directory(schemas, ec)) fs::create_directory_symlink(schemas, folder_ + "/sat");
}

ServiceProcess::~ServiceProcess() {
    stop();
}

void ServiceProcess::writeFile(const std::string& relative, const std::string& bytes) const {
    fs::path p = fs::path(folder_) / relative;
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string ServiceProcess::readFile(const std::string& relative) const {
    std::ifstream in(fs::path(folder_) / relative, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void ServiceProcess::start(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<std::string> argStore = {executable_};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
    envStore.insert(envStore.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = folder_ + "/stdout.txt", err = folder_ + "/stderr.txt";
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int rc = posix_spawn(&pid_, executable_.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("could not start the service");
    }
}

std::optional<int> ServiceProcess::waitExit(std::chrono::milliseconds timeout) {
    if (pid_ < 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

bool ServiceProcess::waitListening(int port, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        int status = 0;
        if (pid_ < 0 || ::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

int ServiceProcess::stop() {
    if (pid_ < 0) return -1;
    ::kill(pid_, SIGTERM);
    if (auto code = waitExit(std::chrono::seconds(20))) return *code;
    ::kill(pid_, SIGKILL);
    return waitExit(std::chrono::seconds(5)).value_or(-1);
}

std::string ServiceProcess::startupLogBytes() const {
    fs::path newest;
    fs::file_time_type newestTime{};
    for (const auto& entry : fs::directory_iterator(folder_)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("Log_Fecha_", 0) != 0) continue;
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
        if (end == std::string::npos) end = bytes.size();
        lines.push_back(text::cp1252ToUtf8(bytes.substr(pos, end - pos)));
        pos = end + 2;
    }
    return lines;
}

}  // namespace testsupport
