// A command run by a test, as a child process with its output captured: the tools the tests
// hold this system's output against (xmllint, xsltproc, openssl).
#pragma once

#include <string>
#include <vector>

namespace zq::test {

struct CommandResult {
    int exitCode = -1;  // -1 when the command could not run or was killed
    std::string out;
    std::string err;
};

// `args[0]` is looked up in PATH; nothing is read from standard input.
CommandResult runCommand(const std::vector<std::string>& args);

}  // namespace zq::test
