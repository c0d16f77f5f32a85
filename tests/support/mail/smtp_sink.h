// The SMTP server the mail tests send to: tests/support/mail/smtp_sink.py run with Debian's
// /usr/bin/python3 (which sees python3-aiosmtpd), on a loopback port of its choosing, in a
// folder of its own. It requires AUTH LOGIN with the user and password given, and keeps each
// message it takes, decoded, as JSON (see the script for the members). Start it from the
// test's main thread; it is stopped when the object goes.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

#include "support/test_database.h"

namespace testsupport {

enum class SinkMode { Plain, StartTls, Smtps };

class SmtpSink {
public:
    // `certFile`/`keyFile` (PEM) are the server's for StartTls and Smtps.
    SmtpSink(SinkMode mode, std::string user, std::string password, std::string certFile = "",
             std::string keyFile = "");
    ~SmtpSink();
    SmtpSink(const SmtpSink&) = delete;
    SmtpSink& operator=(const SmtpSink&) = delete;

    int port() const { return port_; }
    // The messages taken so far, in order.
    std::vector<nlohmann::json> messages() const;
    // One line per AUTH attempt: "MECHANISM user ok|refused".
    std::vector<std::string> authAttempts() const;

private:
    std::unique_ptr<zq::test::TempDir> folder_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace testsupport
