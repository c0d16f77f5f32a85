/*
 * Runs nginx as a child process that passes requests on to a local port, with its configuration
 * and logs in a temporary folder. The constructor does all the work: it picks the port, writes the
 * configuration and has startServer wait for nginx on that port. errorLog() reads the log in the
 * folder and is also handed to startServer. The destructor stops the child before the member dir_
 * goes.
 */
#include "support/nginx_proxy.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/child_process.h"
#include "support/service_process.h"

namespace testsupport {

namespace fs = std::filesystem;

std::string NginxProxy::program() {
    for (const char* path : {"/usr/sbin/nginx", "/usr/bin/nginx"})
        if (::access(path, X_OK) == 0) return path;
    return {};
}

// The configuration carries a few settings that depend on each other. Connections to the upstream
// are kept only because of HTTP/1.1 together with the emptied Connection header, since nginx would
// otherwise send "Connection: close". A client_max_body_size of 0 turns the size check off, so
// large bodies reach the upstream. The temporary paths all point into the folder, so nginx needs
// no write access to its installed directories.
NginxProxy::NginxProxy(int upstreamPort, bool requestBuffering) : dir_("zq-nginx"), port_(freePort()) {
    const std::string& d = dir_.path();
    // One process (no master), so that it ends with the test; as root it stays root, so that
    // it may write its temporary files here.
    std::ofstream(d + "/nginx.conf") << (::geteuid() == 0 ? "user root;\n" : "") << "master_process off;\n"
                                     << "worker_rlimit_nofile 16384;\n"
                                     << "pid " << d << "/nginx.pid;\n"
                                     << "error_log " << d << "/error.log warn;\n"
                                     << "events { worker_connections 8192; }\n"
                                     << "http {\n"
                                     << "  access_log off;\n"
                                     << "  keepalive_timeout 2s;\n"
                                     << "  client_body_temp_path " << d << "/body;\n"
                                     << "  proxy_temp_path " << d << "/proxy;\n"
                                     << "  fastcgi_temp_path " << d << "/fastcgi;\n"
                                     << "  uwsgi_temp_path " << d << "/uwsgi;\n"
                                     << "  scgi_temp_path " << d << "/scgi;\n"
                                     << "  client_max_body_size 0;\n"
                                     << "  upstream service {\n"
                                     << "    server 127.0.0.1:" << upstreamPort << ";\n"
                                     << "    keepalive 32;\n"
                                     // Under the service's idle time-out (2 s at the least
                                     // in the tests), so that nginx never sends on a kept
                                     // connection the service is closing.
                                     << "    keepalive_timeout 1s;\n"
                                     << "  }\n"
                                     << "  server {\n"
                                     << "    listen 127.0.0.1:" << port_ << ";\n"
                                     << "    location / {\n"
                                     << "      proxy_pass http://service;\n"
                                     << "      proxy_http_version 1.1;\n"
                                     << "      proxy_set_header Connection \"\";\n"
                                     << "      proxy_request_buffering " << (requestBuffering ? "on" : "off") << ";\n"
                                     << "    }\n"
                                     << "  }\n"
                                     << "}\n";
    // "-e" names the error log before the configuration is read, so that complaints about the
    // configuration itself also reach errorLog(). "daemon off" keeps nginx in the foreground;
    // otherwise the started process would fork and exit, and pid_ would not be the server's.
    ChildSpec spec{.argv = {program(), "-p", d, "-c", d + "/nginx.conf", "-e", d + "/error.log", "-g", "daemon off;"},
                   .env = environmentWith({})};
    // Console output is kept apart from error.log and is not part of what errorLog() returns.
    spec.stdoutPath = d + "/stdout.txt";
    spec.stderrPath = d + "/stderr.txt";
    pid_ = startServer(spec, port_, "nginx", [this] { return errorLog(); });
}

NginxProxy::~NginxProxy() {
    if (pid_ >= 0) stopChild(pid_, std::chrono::seconds(10));
}

std::string NginxProxy::errorLog() const {
    // A log that does not exist gives an empty string, not an error.
    std::ifstream in(dir_.path() + "/error.log", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace testsupport
