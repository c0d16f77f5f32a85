#include "support/haproxy_proxy.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/child_process.h"
#include "support/service_process.h"

namespace testsupport {

std::string HaproxyProxy::program() {
    for (const char* path : {"/usr/sbin/haproxy", "/usr/bin/haproxy"})
        if (::access(path, X_OK) == 0) return path;
    return {};
}

HaproxyProxy::HaproxyProxy(int upstreamPort, const std::vector<std::string>& frontendRules)
    : dir_("zq-haproxy"), port_(freePort()) {
    const std::string& d = dir_.path();
    std::ofstream config(d + "/haproxy.cfg");
    config << "global\n"
           << "  maxconn 8192\n"
           << "defaults\n"
           << "  mode http\n"
           << "  option http-keep-alive\n"
           << "  timeout connect 5s\n"
           << "  timeout client 30s\n"
           << "  timeout server 30s\n"
           << "  timeout tunnel 30s\n"
           << "frontend portal\n"
           << "  bind 127.0.0.1:" << port_ << "\n";
    for (const std::string& rule : frontendRules) config << "  " << rule << "\n";
    config << "  default_backend service\n"
           << "backend service\n"
           << "  server service 127.0.0.1:" << upstreamPort << "\n";
    config.close();
    // -db: in the foreground, one process, so that it ends with the test.
    ChildSpec spec{.argv = {program(), "-db", "-f", d + "/haproxy.cfg"}, .env = environmentWith({})};
    spec.stdoutPath = d + "/stdout.txt";
    spec.stderrPath = d + "/stderr.txt";
    pid_ = startServer(spec, port_, "haproxy", [this] { return output(); });
}

HaproxyProxy::~HaproxyProxy() {
    if (pid_ >= 0) stopChild(pid_, std::chrono::seconds(10));
}

std::string HaproxyProxy::output() const {
    std::string out;
    for (const char* name : {"/stdout.txt", "/stderr.txt"}) {
        std::ifstream in(dir_.path() + name, std::ios::binary);
        out.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
}

}  // namespace testsupport
