// HAProxy (Debian's haproxy) in front of a port on loopback, in HTTP mode as a site puts it
// before the service, with the frontend's own request rules (such as
// "http-request deny if { path_end /GET_DATOS_EMPRESA }"), or with a site's whole configuration
// (the one in docs/operations.md). It runs from a temporary folder of its own on a free port, in the foreground as
// one process that dies with the test's thread, whatever HAProxy the machine runs or not.
#pragma once

#include <sys/types.h>

#include <memory>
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
    // Starts it on a site's sections (defaults, frontend, backends) after a global section of its
    // own, with "bind :80" made its own port and each "127.0.0.1:8080" `upstreamPort`; throws
    // std::runtime_error when either is missing, or as above.
    static std::unique_ptr<HaproxyProxy> forSite(int upstreamPort, std::string sections);
    ~HaproxyProxy();  // stops it and removes its folder
    HaproxyProxy(const HaproxyProxy&) = delete;
    HaproxyProxy& operator=(const HaproxyProxy&) = delete;

    int port() const { return port_; }
    std::string output() const;  // what haproxy wrote (warnings and alerts)

private:
    HaproxyProxy();
    void start(const std::string& sections);  // after the global section

    zq::test::TempDir dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace testsupport
