// The service executable run as it is deployed: in a fresh temporary folder (hard-linked or
// copied, with the tax authority's schemas of bin/sat beside it) beside the files a test writes
// there, started as a child process (that dies with the test's thread, see child_process.h) and
// stopped with SIGTERM.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/test_database.h"

namespace testsupport {

// A free TCP port on the loopback interface, outside the ephemeral range (free when asked;
// tests use it at once).
int freePort();
// Whether something accepts connections on the loopback port now.
bool portAccepts(int port);
// Whether process `pid` has the file at `path` open itself (a service whose engine holds it).
bool holdsFile(pid_t pid, const std::string& path);
// Polls until something accepts connections on the loopback `port` while the child `pid` runs:
// Yes then; Ended once the child has ended (its status collected); NotYet when `timeout` has
// passed with the child still running.
enum class Listening { Yes, Ended, NotYet };
Listening waitAccepts(pid_t pid, int port, std::chrono::milliseconds timeout);
// Starts a server (a proxy the tests put before the service) and waits up to 20 s for it to
// accept on `port`; its pid. When it does not, it is stopped and std::runtime_error thrown with
// `what` and the output `output()` reads then.
pid_t startServer(const ChildSpec& spec, int port, const std::string& what, const std::function<std::string()>& output);

class ServiceProcess {
public:
    // Places $ZQ_BINARY_DIR/bin/API_VXQ_Zenqo into a new temporary folder.
    ServiceProcess();
    ~ServiceProcess();  // stops the process and removes the folder
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    const std::string& folder() const { return folder_; }
    pid_t pid() const { return pid_; }  // -1 when not running
    const std::string& executable() const { return executable_; }
    void writeFile(const std::string& relative, const std::string& bytes) const;
    std::string readFile(const std::string& relative) const;

    // Starts the executable with the test's environment plus `env` ("NAME=value"); its output
    // goes to "stdout.txt" and "stderr.txt" in the folder.
    void start(const std::vector<std::string>& args = {}, const std::vector<std::string>& env = {});
    // The exit status once the process has ended, nullopt when it still runs after `timeout`.
    std::optional<int> waitExit(std::chrono::milliseconds timeout);
    // Whether the port accepts connections within `timeout` (false at once when the process ended).
    bool waitListening(int port, std::chrono::milliseconds timeout);
    // SIGTERM, then waits; the exit status (or -1).
    int stop();

    // The newest start-up log "Log_Fecha_*.txt": its raw bytes, and its lines as UTF-8.
    std::string startupLogBytes() const;
    std::vector<std::string> startupLog() const;

private:
    zq::test::TempDir dir_;
    std::string folder_;
    std::string executable_;
    pid_t pid_ = -1;
};

}  // namespace testsupport
