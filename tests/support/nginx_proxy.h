// nginx (Debian's nginx-light) in front of a port on loopback, as a site puts it before the
// service: HTTP/1.1 with kept connections to the upstream, request buffering on (nginx's
// default) or off, bodies of any size passed on. It runs from a temporary folder of its own
// (configuration, logs, temporary files) on a free port, as one process that dies with the
// test's thread, whatever nginx the machine runs or not.
#pragma once

#include <sys/types.h>

#include <string>

#include "support/test_database.h"

namespace testsupport {

class NginxProxy {
public:
    // The nginx program; "" when none is installed.
    static std::string program();

    // Starts it; throws std::runtime_error when it does not listen within 20 s.
    NginxProxy(int upstreamPort, bool requestBuffering);
    ~NginxProxy();  // stops it and removes its folder
    NginxProxy(const NginxProxy&) = delete;
    NginxProxy& operator=(const NginxProxy&) = delete;

    int port() const { return port_; }
    std::string errorLog() const;  // what nginx logged (warnings and errors)

private:
    zq::test::TempDir dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace testsupport
