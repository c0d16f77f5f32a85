// A Firebird server of the test's own, as the ERP's machine runs one: the installed server
// program (SuperServer, which holds each database file it opens for itself, or on request
// SuperClassic, one process whose attachments each keep their own page cache) started in a root
// of its own with its own security database, listening on a free loopback port, as the
// "firebird" user when the test runs as root. It dies with the thread that started it (see
// child_process.h); nothing outside its temporary folder is touched.
//
//   testsupport::FirebirdServer server;
//   server.share(database.folder());                  // the server's user may open the copy
//   db::Connection held = db::Connection::attach({.database = server.remote(database.path()),
//                                                 .password = server.password()});
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/test_database.h"

namespace testsupport {

class FirebirdServer {
public:
    // The server program the build found ($ZQ_FIREBIRD_SERVER), "" when there is none.
    static std::string program();

    enum class Mode { Super, SuperClassic };

    // Throws std::runtime_error when the server does not come up.
    explicit FirebirdServer(Mode mode = Mode::Super);
    ~FirebirdServer();
    FirebirdServer(const FirebirdServer&) = delete;
    FirebirdServer& operator=(const FirebirdServer&) = delete;

    int port() const { return port_; }
    const std::string& password() const { return password_; }  // SYSDBA's
    std::string remote(const std::string& path) const;         // "127.0.0.1/port:path"
    // An attachment to the file at `path` through this server, as SYSDBA (the ERP's own).
    db::Connection attach(const std::string& path) const;
    // Runs the statements in one transaction through this server, committed.
    void runCommitted(const std::string& path, const std::vector<std::string>& statements) const;

    // Gives the server's user the folder and the files in it.
    void share(const std::string& folder) const;
    // A client root like the build's (the embedded engine in Classic mode) whose clients
    // reach this server as the local one: name it with FIREBIRD= in a child's environment.
    const std::string& clientRoot() const { return clientRoot_; }
    // The same, whose clients reach the local server on `port` instead (a relay in front of it).
    std::string clientRootThrough(int port) const;

    // Whether the server still runs (one that went down by itself is reaped here, and its exit
    // status, 128 + the signal that ended it, kept).
    bool running();
    std::optional<int> exitStatus() const { return exit_; }
    // Kills the server at once, as a crash or a power cut would.
    void kill();
    // Kills it and starts it again on the same port, with the same users and files.
    void restart();
    // Stops the server's process (SIGSTOP) and lets it go on (SIGCONT), as a machine that hangs
    // or a virtual machine paused: its port still takes links, which nothing answers meanwhile.
    void suspend();
    void resume();
    // What the server printed since it was first started, across restarts, and its Firebird log:
    // a log of its own when it has one (hasOwnLog), else what was added meanwhile to the
    // machine's (kMachineLog: every server and engine of the machine writes there, so other
    // tests' entries may be among them). Entries are stamped to the second.
    std::string log() const;
    // Whether the server writes its Firebird log apart from every other server of the machine: a
    // test run as root gives it the folder of kMachineLog as a folder of its own.
    bool hasOwnLog() const { return ownLog_; }
    static constexpr const char* kMachineLog = "/var/log/firebird/firebird3.0.log";

private:
    void start();

    zq::test::TempDir dir_;
    std::string root_;
    std::string clientRoot_;
    std::string password_;
    std::string user_;  // empty: this process's user
    int port_ = 0;
    pid_t pid_ = -1;
    std::optional<int> exit_;
    std::string printedBefore_;  // the output of the runs before the last restart
    std::uintmax_t machineLogStart_ = 0;
    bool ownLog_ = false;
};

// The main() of a test program whose tests all need the server program: runs them, or, without
// the program, says so and returns 77, which CTest reports as skipped (SKIP_RETURN_CODE 77).
int runWithFirebirdServer(int argc, char** argv);

}  // namespace testsupport
