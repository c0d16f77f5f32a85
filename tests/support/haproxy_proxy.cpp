/*
 * Runs haproxy as a child process on a configuration written into a temporary folder, and stops it
 * when the object is destroyed. Both public ways in go through the private constructor, which
 * picks the folder and the port, and both end in start(). The sections handed to start() must
 * therefore already bind port_, since startServer is told to expect the server there. The child's
 * output lands in two files of the same folder, which output() reads back, also for startServer.
 */
#include "support/haproxy_proxy.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "support/child_process.h"
#include "support/service_process.h"

namespace testsupport {

std::string HaproxyProxy::program() {
    for (const char* path : {"/usr/sbin/haproxy", "/usr/bin/haproxy"})
        if (::access(path, X_OK) == 0) return path;
    return {};
}

HaproxyProxy::HaproxyProxy() : dir_("zq-haproxy"), port_(freePort()) {}

// The delegated constructor has finished before this body runs, so port_ can be written into the
// text. It also means that the destructor runs if start() throws, with pid_ still -1.
HaproxyProxy::HaproxyProxy(int upstreamPort, const std::vector<std::string>& frontendRules) : HaproxyProxy() {
    std::ostringstream sections;
    sections << "defaults\n"
             << "  mode http\n"
             << "  option http-keep-alive\n"
             << "  timeout connect 5s\n"
             << "  timeout client 30s\n"
             << "  timeout server 30s\n"
             << "  timeout tunnel 30s\n"
             << "frontend portal\n"
             << "  bind 127.0.0.1:" << port_ << "\n";
    for (const std::string& rule : frontendRules) sections << "  " << rule << "\n";
    sections << "  default_backend service\n"
             << "backend service\n"
             << "  server service 127.0.0.1:" << upstreamPort << "\n";
    start(sections.str());
}

std::unique_ptr<HaproxyProxy> HaproxyProxy::forSite(int upstreamPort, std::string sections) {
    std::unique_ptr<HaproxyProxy> proxy(new HaproxyProxy);
    // Every occurrence: a site may name the service in several backends.
    auto replace = [&](const std::string& from, const std::string& to) {
        std::size_t at = sections.find(from);
        if (at == std::string::npos) throw std::runtime_error("the configuration has no \"" + from + "\"");
        // The search goes on behind the text just inserted. With upstreamPort 8080 the replacement
        // equals `from`, and searching again from the same place would never end.
        for (; at != std::string::npos; at = sections.find(from, at + to.size())) sections.replace(at, from.size(), to);
    };
    replace("bind :80", "bind 127.0.0.1:" + std::to_string(proxy->port_));
    replace("127.0.0.1:8080", "127.0.0.1:" + std::to_string(upstreamPort));
    proxy->start(sections);
    return proxy;
}

void HaproxyProxy::start(const std::string& sections) {
    const std::string& d = dir_.path();
    // The temporary stream closes at the end of this statement, so the file is complete before
    // haproxy is started on it.
    std::ofstream(d + "/haproxy.cfg") << "global\n"
                                      << "  maxconn 8192\n"
                                      << sections;
    // -db: in the foreground, one process, so that it ends with the test.
    ChildSpec spec{.argv = {program(), "-db", "-f", d + "/haproxy.cfg"}, .env = environmentWith({})};
    spec.stdoutPath = d + "/stdout.txt";
    spec.stderrPath = d + "/stderr.txt";
    pid_ = startServer(spec, port_, "haproxy", [this] { return output(); });
}

HaproxyProxy::~HaproxyProxy() {
    // pid_ stays -1 until startServer has returned, and then there is nothing to stop.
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
