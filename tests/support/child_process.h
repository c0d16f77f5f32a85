// Processes a test starts: forked and executed with an environment of the test's choosing,
// optionally as another user, and killed (SIGKILL) when the thread that started them ends,
// so a test that crashes or is killed leaves no server or service behind. Start them from
// the thread that outlives them: the test's own (main) thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct ChildSpec {
    std::vector<std::string> argv = {};  // argv[0] is the program's path
    std::vector<std::string> env = {};   // the whole environment, "NAME=value"
    std::string stdoutPath = {};         // empty: /dev/null
    std::string stderrPath = {};         // empty: /dev/null
    std::string user = {};               // empty: this process's user; as root, the user to run as
    int stdinFd = -1;                    // >= 0: the child's standard input (a pipe's end), else /dev/null
    int stdoutFd = -1;                   // >= 0: the child's standard output, instead of stdoutPath
    // As root: the child runs in a mount namespace of its own, where each pair's first folder is
    // seen at the second (a server's log folder of its own); ignored otherwise.
    std::vector<std::pair<std::string, std::string>> binds = {};
};

// This process's environment with `extra` ("NAME=value") added, replacing a same name.
std::vector<std::string> environmentWith(const std::vector<std::string>& extra);
// The same for this test program run again for one of its tests: unsharded, since a shard's
// settings would leave that test out in most shards.
std::vector<std::string> environmentForOneTest(std::vector<std::string> extra);

// Starts the child; throws std::runtime_error when it cannot (an unknown user, no program).
pid_t startChild(const ChildSpec& spec);

// The child's exit status (128 + signal when a signal ended it) once it has ended, nullopt
// when it still runs after `timeout`.
std::optional<int> waitChild(pid_t pid, std::chrono::milliseconds timeout);

// SIGTERM, up to `grace` for it to end, then SIGKILL; the exit status (or -1).
int stopChild(pid_t pid, std::chrono::milliseconds grace);

}  // namespace testsupport
