/*
 * Lays out a temporary Firebird root, starts the server program in it and lets a test attach to
 * it, crash it, pause it or restart it. The constructor prepares the files and the port once and
 * then calls start(), which restart() uses again, so users and port outlast a kill. One security
 * database is made per test program by users() and copied into each server's root. pid_ is the
 * state the control methods share: -1 means there is no process to signal or wait for.
 */
#include "support/firebird_server.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/service_process.h"

namespace fs = std::filesystem;

namespace testsupport {
namespace {

using namespace std::chrono_literals;

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string randomPassword() {
    std::random_device random;
    std::ostringstream out;
    // Hex digits alone, so the password fits between the quotes of the SQL script in Users without
    // escaping.
    out << std::hex << random() << random();
    return out.str();
}

// A file that cannot be opened gives an empty string, so it leaves a gap in a message or log
// instead of raising an exception.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a program to its end; throws with its output when it fails.
void runToEnd(const ChildSpec& spec, const std::string& what) {
    const std::optional<int> code = waitChild(startChild(spec), 120s);
    // An empty optional, the timeout, also compares unequal to 0 and so counts as a failure.
    if (code != 0)
        throw std::runtime_error(what + " failed (" + (code ? std::to_string(*code) : "timed out") +
                                 "): " + slurp(spec.stdoutPath) + slurp(spec.stderrPath));
}

// A Firebird root like the test's own ($FIREBIRD, laid out by scripts/firebird-root): the
// installation's files linked, the character-set module copied (the engine loads none through
// a link), with this firebird.conf and no database aliases.
void layRoot(const std::string& root, const std::string& conf) {
    const fs::path from = env("FIREBIRD");
    if (from.empty() || !fs::exists(from / "intl" / "libfbintl.so"))
        throw std::runtime_error("FIREBIRD does not name the build's Firebird root (run the test through CTest)");
    fs::create_directories(root + "/intl");
    for (const auto& entry : fs::directory_iterator(from)) {
        const std::string name = entry.path().filename();
        // These three are made anew below. Linked like the rest, firebird.conf and databases.conf
        // would be opened through the link and truncated in the source root.
        if (name == "firebird.conf" || name == "databases.conf" || name == "intl") continue;
        fs::create_symlink(fs::canonical(entry.path()), root + "/" + name);
    }
    fs::copy_file(from / "intl" / "libfbintl.so", root + "/intl/libfbintl.so");
    fs::create_symlink(fs::canonical(from / "intl" / "fbintl.conf"), root + "/intl/fbintl.conf");
    std::ofstream(root + "/firebird.conf", std::ios::trunc) << conf;
    std::ofstream(root + "/databases.conf", std::ios::trunc);
}

void chownTree(const std::string& path, const std::string& user) {
    if (user.empty()) return;
    const passwd* pw = ::getpwnam(user.c_str());
    if (!pw) throw std::runtime_error("no user " + user);
    auto give = [&](const fs::path& p) {
        // lchown changes a link itself and not its target; the roots consist largely of links into
        // the installation, whose owner must stay as it is.
        if (::lchown(p.c_str(), pw->pw_uid, pw->pw_gid) != 0)
            throw std::runtime_error("cannot give " + p.string() + " to " + user);
    };
    give(path);
    for (const auto& entry : fs::recursive_directory_iterator(path)) give(entry.path());
}

// The server's user: "firebird" when the test runs as root, else the test's own.
std::string serverUser() { return ::geteuid() == 0 ? "firebird" : ""; }

// A security database whose SYSDBA has a password, made once per test program with the
// server's SQL tool and copied for every server.
struct Users {
    zq::test::TempDir dir{"zq-fbusers"};
    std::string password = randomPassword();
    std::string path = dir.file("security3.fdb");

    // The script creates the very file that SecurityDatabase names, so the user it adds lands
    // there. The folder changes hands before the tool runs, since the tool runs as that user and
    // has to write the database.
    Users() {
        const std::string root = dir.file("root"), log = dir.file("isql.log"), script = dir.file("users.sql");
        layRoot(root, "SecurityDatabase = " + path + "\n");
        std::ofstream(script) << "CREATE DATABASE '" << path << "';\n"
                              << "CREATE USER SYSDBA PASSWORD '" << password << "' USING PLUGIN Srp;\nCOMMIT;\n";
        chownTree(dir.path(), serverUser());
        runToEnd({.argv = {env("ZQ_FIREBIRD_ISQL"), "-q", "-user", "SYSDBA", "-i", script},
                  .env = environmentWith({"FIREBIRD=" + root, "FIREBIRD_LOCK=" + root}),
                  .stdoutPath = log,
                  .stderrPath = log,
                  .user = serverUser()},
                 "creating the server's users");
    }
};

const Users& users() {
    // Built on the first call; if the constructor throws, the next call tries again.
    static const Users made;
    return made;
}

}  // namespace

std::string FirebirdServer::program() {
    const std::string p = env("ZQ_FIREBIRD_SERVER");
    return !p.empty() && ::access(p.c_str(), X_OK) == 0 ? p : "";
}

FirebirdServer::FirebirdServer(Mode mode)
    : dir_("zq-fbserver"),
      root_(dir_.file("server")),
      clientRoot_(dir_.file("client")),
      password_(users().password),
      user_(serverUser()) {
    if (program().empty()) throw std::runtime_error("no Firebird server program");
    port_ = freePort();
    std::error_code unknown;
    // log() shows the machine's log from this offset on; when the size cannot be read, the offset
    // stays 0 and the log is shown from its start.
    if (const std::uintmax_t size = fs::file_size(kMachineLog, unknown); !unknown) machineLogStart_ = size;
    // A log of its own takes a bind mount, which a child gets only as root, and an existing folder
    // to mount over.
    ownLog_ = ::geteuid() == 0 && fs::is_directory(fs::path(kMachineLog).parent_path(), unknown);
    if (ownLog_) fs::create_directories(dir_.file("log"));

    // SuperServer unless asked otherwise, as Debian and the ERP's installations run it, with its own
    // users and locks.
    const std::string lock = root_ + "/lock", security = root_ + "/security3.fdb";
    layRoot(root_, std::string("ServerMode = ") + (mode == Mode::Super ? "Super" : "SuperClassic") +
                       "\nRemoteBindAddress = 127.0.0.1\nRemoteServicePort = " + std::to_string(port_) +
                       "\nSecurityDatabase = " + security + "\n");
    fs::create_directories(lock);
    // A copy, so what one server changes among its users does not reach the next one.
    fs::copy_file(users().path, security);
    layRoot(clientRoot_, "ServerMode = Classic\nRemoteServicePort = " + std::to_string(port_) + "\n");
    // Comes after the last file is laid and before start(), because the server runs as user_ and
    // must be able to write in its root.
    chownTree(dir_.path(), user_);

    start();
}

void FirebirdServer::start() {
    const std::string printed = dir_.file("server.log");
    ChildSpec spec{.argv = {program()},
                   .env = environmentWith({"FIREBIRD=" + root_, "FIREBIRD_LOCK=" + root_ + "/lock"}),
                   .stdoutPath = printed,
                   .stderrPath = printed,
                   .user = user_};
    if (ownLog_) spec.binds.emplace_back(dir_.file("log"), fs::path(kMachineLog).parent_path().string());
    pid_ = startChild(spec);
    if (const Listening listening = waitAccepts(pid_, port_, 60s); listening != Listening::Yes) {
        if (listening == Listening::Ended) pid_ = -1;  // nothing left to kill
        kill();
        throw std::runtime_error("the Firebird server did not come up: " + log());
    }
}

std::string FirebirdServer::log() const {
    const std::string printed = "Printed by the server:\n" + printedBefore_ + slurp(dir_.file("server.log"));
    if (ownLog_)
        return printed + "\nIts log:\n" + slurp(dir_.file("log") + "/" + fs::path(kMachineLog).filename().string());
    std::stringstream added;
    if (std::ifstream machine(kMachineLog); machine) {
        machine.seekg(static_cast<std::streamoff>(machineLogStart_));
        added << machine.rdbuf();
    }
    return printed + "\nAdded to " + kMachineLog + ":\n" + added.str();
}

void FirebirdServer::restart() {
    kill();
    // Saved after the kill, when the output is complete, and before start() hands the same path to
    // the new process.
    printedBefore_ += slurp(dir_.file("server.log"));
    start();
}

// A server of the test's own has nothing to keep: it goes at once.
FirebirdServer::~FirebirdServer() { kill(); }

std::string FirebirdServer::remote(const std::string& path) const {
    return "127.0.0.1/" + std::to_string(port_) + ":" + path;
}

db::Connection FirebirdServer::attach(const std::string& path) const {
    return db::Connection::attach({.database = remote(path), .user = "SYSDBA", .password = password_});
}

void FirebirdServer::runCommitted(const std::string& path, const std::vector<std::string>& statements) const {
    db::Connection cn = attach(path);
    db::Transaction tr(cn);
    tr.start();
    for (const std::string& sql : statements) db::Statement(tr).sql(sql).execute();
    tr.commit();
}

void FirebirdServer::share(const std::string& folder) const { chownTree(folder, user_); }

std::string FirebirdServer::clientRootThrough(int port) const {
    const std::string root = dir_.file("client-" + std::to_string(port));
    // A second call for the same port, say 3051 and so client-3051, reuses the folder; laying it
    // again would fail on links that already exist.
    if (!fs::exists(root)) layRoot(root, "ServerMode = Classic\nRemoteServicePort = " + std::to_string(port) + "\n");
    return root;
}

bool FirebirdServer::running() {
    if (pid_ <= 0) return false;
    // A wait of 0 ms only asks. Once the end has been seen, pid_ goes to -1, so a later kill()
    // cannot hit another process given the same number. A kill() by the test leaves exit_ as it
    // was.
    exit_ = waitChild(pid_, 0ms);
    if (!exit_) return true;
    pid_ = -1;
    return false;
}

void FirebirdServer::kill() {
    // kill(2) with -1 would signal every process this one may signal, hence the check here and in
    // suspend() and resume(). SIGKILL also ends a suspended server.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitChild(pid_, 10s);
    pid_ = -1;
}

void FirebirdServer::suspend() {
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void FirebirdServer::resume() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
}

int runWithFirebirdServer(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Checked before the tests run, since a test that constructs a FirebirdServer without the
    // program would fail with an exception instead of being skipped.
    if (FirebirdServer::program().empty()) {
        std::printf(
            "SKIPPED: no Firebird server program (the package firebird3.0-server installs /usr/sbin/firebird)\n");
        return 77;
    }
    return RUN_ALL_TESTS();
}

}  // namespace testsupport
