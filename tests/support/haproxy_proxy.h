// HAProxy (Debian's haproxy) in front of a port on loopback, in HTTP mode as a site puts it
// before the service, with the frontend's own request rules (such as
// "http-request deny if { path_end /GET_DATOS_EMPRESA }"). It runs from a temporary folder of its
// own on a free port, in the foreground as one process that dies with the test's thread,
// whatever HAProxy the machine runs or not.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/test_database.h"

namespace testsupport {

class HaproxyProxy {
public:
    // The haproxy program; "" when none is installed.
    static std::string program();

    // Starts it; throws std::runtime_error when it does not listen within 20 s.
    HaproxyProxy(int upstreamPort, const std::vector<std::string>& frontendRules);
    ~HaproxyProxy();  // stops it and removes its folder
    HaproxyProxy(const HaproxyProxy&) = delete;
    HaproxyProxy& operator=(const HaproxyProxy&) = delete;

    int port() const { return port_; }
    std::string output() const;  // what haproxy wrote (warnings and alerts)

private:
    zq::test::TempDir dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace testsupport
