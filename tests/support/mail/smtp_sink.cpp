/*
 * Starts a Python SMTP server as a child process and reads what it received from files in a shared
 * temporary folder. The constructor passes the folder, mode and credentials on the command line,
 * then waits for the script to announce its port in the file "port". After that the two sides meet
 * only in the folder: messages() and authAttempts() read it anew on each call, so a later call can
 * return more.
 */
#include "support/mail/smtp_sink.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/child_process.h"
#include "support/files.h"

namespace testsupport {

SmtpSink::SmtpSink(SinkMode mode, std::string user, std::string password, std::string certFile, std::string keyFile)
    : folder_(std::make_unique<zq::test::TempDir>("zq-smtp")) {
    const char* source = std::getenv("ZQ_SOURCE_DIR");
    if (!source) throw std::runtime_error("ZQ_SOURCE_DIR is not set");
    const char* modeName = mode == SinkMode::Plain ? "plain" : mode == SinkMode::StartTls ? "starttls" : "smtps";
    ChildSpec spec{.argv = {"/usr/bin/python3", std::string(source) + "/tests/support/mail/smtp_sink.py",
                            folder_->path(), modeName, user, password},
                   .env = environmentWith({}),
                   .stderrPath = folder_->file("stderr.log")};
    // The script gets the two certificate arguments only in the TLS modes, after the four that it
    // always gets.
    if (mode != SinkMode::Plain) {
        spec.argv.push_back(certFile);
        spec.argv.push_back(keyFile);
    }
    pid_ = startChild(spec);
    const std::string portFile = folder_->file("port");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(portFile)) {
        // Waiting up to 50 ms for the child to end is also the pause between two looks at the
        // file, so an early exit is noticed without waiting out the 30 seconds.
        if (waitChild(pid_, std::chrono::milliseconds(50)) || std::chrono::steady_clock::now() > until) {
            std::string log;
            // The log may not exist yet; a failure to read it must not replace the error thrown
            // below.
            try {
                log = zq::test::readFile(folder_->file("stderr.log"));
            } catch (...) {
            }
            throw std::runtime_error("the SMTP sink did not start: " + log);
        }
    }
    port_ = std::stoi(zq::test::readFile(portFile));
}

SmtpSink::~SmtpSink() {
    if (pid_ > 0) stopChild(pid_, std::chrono::seconds(5));
}

std::vector<nlohmann::json> SmtpSink::messages() const {
    std::vector<nlohmann::json> out;
    // Counts up from 1 and stops at the first number without a file, so a gap would hide the
    // messages after it.
    for (int i = 1;; ++i) {
        const std::string path = folder_->file("message-" + std::to_string(i) + ".json");
        if (!std::filesystem::exists(path)) break;
        out.push_back(nlohmann::json::parse(zq::test::readFile(path)));
    }
    return out;
}

std::vector<std::string> SmtpSink::authAttempts() const {
    std::vector<std::string> out;
    // Before the log exists the stream fails to open and the list is empty.
    std::ifstream in(folder_->file("auth.log"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

}  // namespace testsupport
