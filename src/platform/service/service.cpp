/*
 * Finds the running executable, turns SIGTERM and SIGINT into something a thread can wait for,
 * reads the service switches, and writes or removes the systemd unit. Blocking the stop signals
 * must come before waiting for them, and both use the same signal set. Installing builds the
 * unit's text, puts the file in place, then runs systemctl only if systemd is running and the
 * folder is its own. Uninstalling applies the same test, so a unit staged elsewhere is handled as
 * a plain file. Failures come back as an outcome with a message.
 */
#include "platform/service/service.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/text/strings.h"

extern char** environ;

namespace service {

namespace {

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

// A path as a unit file setting reads it: "%" starts a specifier, so it is doubled.
std::string escapeSpecifiers(const std::string& s) { return text::replaceAll(s, "%", "%%"); }

// Quotes the ExecStart command the way systemd reads it (there "$" stands for itself).
std::string unitQuote(const std::string& s) {
    // A quote or backslash gets a backslash before it and "%" is doubled first, so /opt/5%/a"b
    // becomes "/opt/5%%/a\"b".
    std::string out = "\"";
    for (char c : escapeSpecifiers(s)) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// Runs systemctl from the PATH and waits for it. Returns its exit code, or -1 when it could not be
// started or did not exit normally, so callers need only compare with 0.
int runSystemctl(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string program = "systemctl";
    argv.push_back(program.data());
    // The argument array needs writable strings, and its pointers lead into this copy, which must
    // not grow or go away before the spawn.
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "systemctl", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    // A signal handled here can interrupt the wait; without the retry, status would be read before
    // the child had ended.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string unitPath(const Definition& d, const std::string& folder) { return folder + "/" + d.name + ".service"; }

}  // namespace

std::string executablePath() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    // An empty result means the link could not be read; executableFolder() then falls back to ".".
    return ec ? std::string() : p.string();
}

std::string executableFolder() {
    std::string path = executablePath();
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return path.substr(0, slash);
}

void blockStopSignals() {
    sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int waitForStop() {
    sigset_t set = stopSignals();
    int sig = 0;
    // sigwait takes a pending signal from the set without any handler running, so a stop that
    // arrived before this call is not lost.
    while (sigwait(&set, &sig) != 0) {
    }
    return sig;
}

CommandLine parseCommandLine(int argc, const char* const* argv) {
    CommandLine cl;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a.empty() || (a.front() != '/' && a.front() != '-')) continue;
        // Only one leading character is dropped: "/install" and "-Install" match, while
        // "--install" leaves "-install" and is ignored. If both commands are given, the last one
        // wins.
        a.remove_prefix(1);
        if (text::iequals(a, "INSTALL")) cl.command = Command::Install;
        else if (text::iequals(a, "UNINSTALL")) cl.command = Command::Uninstall;
        else if (text::iequals(a, "SILENT")) cl.silent = true;
    }
    return cl;
}

std::string unitFileText(const Definition& d) {
    // With startAfter {"a.service", "b.service"}, After= lists network.target and both units,
    // Wants= just the two. With none, the Wants= line is left out. The stop timeout gets 5 seconds
    // more, so the default 20 is written as 25.
    std::string after = "network.target", wants;
    for (const std::string& unit : d.startAfter) {
        after += " " + unit;
        wants += (wants.empty() ? "" : " ") + unit;
    }
    return "[Unit]\n"
           "Description=" +
           d.displayName +
           "\n"
           "After=" +
           after + "\n" + (wants.empty() ? "" : "Wants=" + wants + "\n") +
           "\n"
           "[Service]\n"
           "Type=simple\n"
           "ExecStart=" +
           unitQuote(d.executable) +
           "\n"
           // WorkingDirectory takes the rest of the line as the path: quotes would make it relative.
           "WorkingDirectory=" +
           escapeSpecifiers(d.workingDirectory) +
           "\n"
           "KillSignal=SIGTERM\n"
           "TimeoutStopSec=" +
           std::to_string((d.stopTimeout + std::chrono::seconds(5)).count()) +
           "\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

namespace {
const char* const kSystemUnitFolder = "/etc/systemd/system";

// systemd is told about a unit only where it loads units from; a unit written elsewhere (an
// administrator's staging folder, a test) is left for its owner to enable.
std::string unmanagedReason(const std::string& folder) {
    if (!systemdPresent()) return "systemd is not running on this machine";
    if (folder != kSystemUnitFolder) return "systemd does not load units from " + folder;
    return {};
}
}  // namespace

std::string unitFolder() {
    const char* dir = std::getenv("ZQ_SYSTEMD_UNIT_DIR");
    // A variable set to an empty string counts as unset.
    return dir && *dir ? dir : kSystemUnitFolder;
}

bool systemdPresent() {
    struct stat st {};
    return ::stat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
}

Outcome install(const Definition& d, const std::string& folder) {
    const std::string path = unitPath(d, folder);
    // The text goes to a temporary file beside the target and is renamed over it, so a failed
    // write leaves an existing unit as it was.
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << unitFileText(d);
        // Closing flushes the buffer, so a full disk shows in the check below.
        out.close();
        if (!out) {
            std::remove(temp.c_str());
            return {false, "Could not write the service unit " + path + ": " + std::strerror(errno)};
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return {false, "Could not write the service unit " + path + ": " + std::strerror(errno)};
    }
    if (std::string reason = unmanagedReason(folder); !reason.empty())
        return {true, "Service unit written to " + path + "; " + reason + ", so it was not enabled"};
    // If the reload fails, enable is not tried; in both cases the unit file stays in place.
    if (runSystemctl({"daemon-reload"}) != 0 || runSystemctl({"enable", d.name + ".service"}) != 0)
        return {false, "Service unit written to " + path + ", but systemctl could not enable it"};
    return {true, "Service installed successfully"};
}

Outcome uninstall(const Definition& d, const std::string& folder) {
    const std::string path = unitPath(d, folder);
    const std::string reason = unmanagedReason(folder);
    // Disabling comes while the unit file still exists. Its result is ignored, so the file is
    // removed even if the unit was never enabled.
    if (reason.empty()) runSystemctl({"disable", d.name + ".service"});
    // A file already gone counts as removed, so uninstalling twice succeeds.
    if (std::remove(path.c_str()) != 0 && errno != ENOENT)
        return {false, "Could not remove the service unit " + path + ": " + std::strerror(errno)};
    if (reason.empty()) runSystemctl({"daemon-reload"});
    return {true, reason.empty() ? "Service uninstalled successfully" : "Service unit " + path + " removed; " + reason};
}

}  // namespace service
