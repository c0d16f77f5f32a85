#include "support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testsupport {
namespace {

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (auto& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// Opens `path` (or /dev/null) onto `fd`, in the child: async-signal-safe calls only.
bool redirect(const char* path, int fd) {
    int f = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (f < 0) return false;
    bool ok = ::dup2(f, fd) == fd;  // dup2 clears close-on-exec on the copy
    ::close(f);
    return ok;
}

}  // namespace

std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    auto name = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        bool replaced = false;
        for (const auto& x : extra) replaced = replaced || name(x) == name(entry);
        if (!replaced) env.push_back(std::move(entry));
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

std::vector<std::string> environmentForOneTest(std::vector<std::string> extra) {
    extra.push_back("GTEST_TOTAL_SHARDS=1");
    extra.push_back("GTEST_SHARD_INDEX=0");
    return environmentWith(extra);
}

pid_t startChild(const ChildSpec& spec) {
    if (spec.argv.empty()) throw std::runtime_error("no program to start");
    std::vector<std::string> argStore = spec.argv, envStore = spec.env;
    std::vector<char*> argv = pointers(argStore), envp = pointers(envStore);
    const std::string out = spec.stdoutPath.empty() ? "/dev/null" : spec.stdoutPath;
    const std::string err = spec.stderrPath.empty() ? "/dev/null" : spec.stderrPath;

    bool switchUser = !spec.user.empty() && ::geteuid() == 0;
    uid_t uid = 0;
    gid_t gid = 0;
    if (switchUser) {
        const passwd* pw = ::getpwnam(spec.user.c_str());
        if (!pw) throw std::runtime_error("no user " + spec.user);
        uid = pw->pw_uid;
        gid = pw->pw_gid;
    }
    const pid_t parent = ::getpid();
    const bool bind = !spec.binds.empty() && ::geteuid() == 0;

    // Between fork and exec the child of a threaded process may only make plain system calls.
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("cannot fork");
    if (pid == 0) {
        const bool outOk = spec.stdoutFd >= 0 ? ::dup2(spec.stdoutFd, STDOUT_FILENO) == STDOUT_FILENO
                                              : redirect(out.c_str(), STDOUT_FILENO);
        if (!outOk || !redirect(err.c_str(), STDERR_FILENO)) ::_exit(126);
        int in = spec.stdinFd >= 0 ? spec.stdinFd : ::open("/dev/null", O_RDONLY);
        if (in >= 0 && in != STDIN_FILENO) {
            ::dup2(in, STDIN_FILENO);
            if (spec.stdinFd < 0) ::close(in);
        }
        if (bind) {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                ::_exit(126);
            for (const auto& [from, onto] : spec.binds)
                if (::mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) != 0) ::_exit(126);
        }
        if (switchUser && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) ::_exit(126);
        // A session of its own, as a service manager starts a daemon: whatever job control the
        // tests were started under never reaches it. (A group made orphaned by the shell's job
        // ending gets SIGHUP for any stopped member: a stopped server or service would die.)
        if (::setsid() < 0) ::_exit(126);
        // Set after the change of user, which clears it; a parent already gone is caught too.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

std::optional<int> waitChild(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int stopChild(pid_t pid, std::chrono::milliseconds grace) {
    ::kill(pid, SIGTERM);
    if (auto code = waitChild(pid, grace)) return *code;
    ::kill(pid, SIGKILL);
    return waitChild(pid, std::chrono::seconds(5)).value_or(-1);
}

}  // namespace testsupport
