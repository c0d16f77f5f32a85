// `openssl ocsp` run as an OCSP responder on a loopback port, answering for the test CA from
// its index file, signed by the CA itself. Stopped (SIGTERM) with the object.
#pragma once

#include <sys/types.h>
#include <string>

#include "support/tls/test_ca.h"

namespace testsupport {

class OcspResponder {
public:
    OcspResponder(const TestCa& ca, const std::string& indexFile, int port);
    ~OcspResponder();
    OcspResponder(const OcspResponder&) = delete;
    OcspResponder& operator=(const OcspResponder&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    pid_t pid_ = -1;
    int port_;
};

}  // namespace testsupport
