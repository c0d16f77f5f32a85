/*
 * Runs `openssl ocsp` as a child process whose lifetime is that of the object. The constructor
 * builds the argument list, spawns the child with its output discarded and then polls the port
 * until something listens on it. The destructor signals the child and reaps it. The index file is
 * handed over by path, so it should be written before the object is made.
 */
#include "support/tls/ocsp_responder.h"

#include "support/raw_socket.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace testsupport {

namespace {

// Whether something listens on the port. A test connection would not do: the responder
// waits forever on a connection that closes without a request.
bool listening(int port) {
    const std::vector<PortSocket> sockets = socketsAt(port);
    return std::any_of(sockets.begin(), sockets.end(), [](const PortSocket& s) { return s.state == "0A"; });
}

}  // namespace

OcspResponder::OcspResponder(const TestCa& ca, const std::string& indexFile, int port) : port_(port) {
    std::vector<std::string> args = {"openssl",  "ocsp",
                                     "-index",   indexFile,
                                     "-port",    std::to_string(port),
                                     "-rsigner", ca.root().certFile,
                                     "-rkey",    ca.root().keyFile,
                                     "-CA",      ca.root().certFile,
                                     "-ndays",   "1"};
    std::vector<char*> argv;
    // posix_spawnp takes mutable char pointers, so argv points into the strings of args, which
    // must stay unchanged until the spawn.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&pid_, "openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start openssl ocsp");
    // Waits at most about five seconds, 100 rounds of 50 ms, and stops early once the port
    // listens.
    for (int i = 0; i < 100 && !listening(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

OcspResponder::~OcspResponder() {
    // A pid of -1 would make kill signal every process it may reach, hence the guard.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

}  // namespace testsupport
