// The process as a service: its own location, the foreground run until SIGTERM or SIGINT, and
// installation as a systemd unit from the command-line switches "INSTALL" and "UNINSTALL"
// (written after "/" or "-", any case; "SILENT" suppresses the confirmation on stdout).
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace service {

std::string executablePath();    // the running executable, symbolic links resolved
std::string executableFolder();  // its folder, without a trailing separator

// Blocks SIGTERM and SIGINT in the calling thread and in every thread it starts afterwards, so
// that waitForStop() receives them; call before starting any thread.
void blockStopSignals();
// Waits for SIGTERM or SIGINT and returns its number.
int waitForStop();

enum class Command { Run, Install, Uninstall };

struct CommandLine {
    Command command = Command::Run;
    bool silent = false;
};

CommandLine parseCommandLine(int argc, const char* const* argv);

struct Definition {
    std::string name;         // "API_VXQ_Zenqo": the unit is <name>.service
    std::string displayName;  // the unit's Description
    std::string executable;
    std::string workingDirectory;
    // How long the process takes at most to stop on SIGTERM; systemd waits a little longer
    // before it kills it, so that the process's own account of a slow stop is written.
    std::chrono::seconds stopTimeout{20};
    // Units started before this one when they exist (After= and Wants=); systemd ignores a
    // name it has no unit for.
    std::vector<std::string> startAfter;
};

// The unit file's text: automatic start at boot, the executable run in the foreground.
std::string unitFileText(const Definition& definition);

// The folder units are written to: $ZQ_SYSTEMD_UNIT_DIR when set, otherwise /etc/systemd/system.
std::string unitFolder();

// Whether systemd manages this machine (/run/systemd/system exists).
bool systemdPresent();

struct Outcome {
    bool ok = false;
    std::string message;  // what happened, for the confirmation or the error
};

// Writes (or removes) the unit file in `folder`; when systemd runs and `folder` is its own unit
// folder, reloads it and enables (or disables) the unit. Otherwise the file is still written
// and the outcome says why the unit was not enabled.
Outcome install(const Definition& definition, const std::string& folder);
Outcome uninstall(const Definition& definition, const std::string& folder);

}  // namespace service
