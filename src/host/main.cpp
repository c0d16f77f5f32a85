// API_VXQ_Zenqo: the REST service. Runs in the foreground until SIGTERM or SIGINT; with
// "/INSTALL" or "/UNINSTALL" ("-" works too, "/SILENT" without the confirmation) it writes or
// removes its systemd unit instead, after the listener has started as at every start-up.
// ZQ_SESSION_TIMEOUT_MS replaces the 20-minute session timeout (for tests); ZQ_TEST_HOLDS
// names the folder of a test's hold points (platform/service/test_holds.h).
//
// A stop takes at most the configured STOP_TIMEOUT: requests still running after three
// quarters of it are abandoned, and whatever else holds the stop up (a detach that hangs in
// the database engine) is cut short at its end; either is written to standard error.
#include <signal.h>
#include <sys/resource.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "api/metodo.h"
#include "cfdi/common/stamping_exchange.h"
#include "erp/conexion.h"
#include "erp/connection_pool.h"
#include "erp/heavy_calls.h"
#include "host/host_form.h"
#include "host/service_object.h"
#include "platform/net/net.h"
#include "platform/service/memory.h"
#include "platform/service/service.h"

namespace {

// 1024 simultaneous connections need more descriptors than the usual soft limit.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Ends the process `limit` from now unless it has ended by then.
void endWithin(std::chrono::seconds limit) {
    std::thread([limit] {
        std::this_thread::sleep_for(limit);
        std::fprintf(stderr, "The stop took longer than %lld s; the process ends without finishing it.\n",
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        ::_exit(1);
    }).detach();
}

}  // namespace

int main(int argc, char** argv) {
    service::keepFreedMemory();
    service::blockStopSignals();
    // A peer that goes away mid-reply must cost that reply only, never the process.
    ::signal(SIGPIPE, SIG_IGN);
    raiseDescriptorLimit();
    net::initialize();
    const service::CommandLine commandLine = service::parseCommandLine(argc, argv);

    host::WebModuleOptions web;
    web.folder = service::executableFolder();
    web.executable = service::executablePath();
    web.classes.push_back(metodoServerClass());
    if (const char* timeout = std::getenv("ZQ_SESSION_TIMEOUT_MS"); timeout && std::strtoll(timeout, nullptr, 10) > 0)
        web.sessionTimeout = std::chrono::milliseconds(std::strtoll(timeout, nullptr, 10));

    const host::HttpSettings settings = host::readHttpSettings(web.folder + "/Conexion.ini");
    web.sessionLimit = settings.maxSessions;
    erp::connectionPool().setOptions({.maxPerDatabase = settings.poolSize,
                                      .idleTimeout = settings.poolIdle,
                                      .serverRecord = web.folder + "/" + erp::kServerRecord});
    erp::heavyCalls().setOptions({.width = settings.heavyCalls});

    host::HostForm form(web.folder, web, settings);
    form.create();

    if (commandLine.command != service::Command::Run) {
        // The ERP's Firebird server first, so that a bare path reaches the file through it.
        const service::Definition definition{"API_VXQ_Zenqo", "API VXQ  Zenqo",     web.executable,
                                             web.folder,      settings.stopTimeout, {"firebird3.0.service"}};
        const service::Outcome outcome = commandLine.command == service::Command::Install
                                             ? service::install(definition, service::unitFolder())
                                             : service::uninstall(definition, service::unitFolder());
        if (!outcome.ok) std::fprintf(stderr, "%s\n", outcome.message.c_str());
        else if (!commandLine.silent) std::printf("%s\n", outcome.message.c_str());
        return outcome.ok ? 0 : 1;
    }
    if (form.terminateRequested()) return 1;
    // The stamping provider's answers kept in files while a database failed go into their
    // companies' histories; a company that does not answer keeps them for its next call.
    std::thread keptAnswers([folder = web.folder] {
        cfdi::moveAllKeptAnswers(
            folder, [](std::string_view key, std::string& error) { return erp::connectEngine(key, error); });
    });
    host::TAPI_VXQ_Zenqo api(web.folder);
    api.ServiceExecute([] { service::waitForStop(); });
    endWithin(settings.stopTimeout);
    const auto requestWait = std::chrono::duration_cast<std::chrono::milliseconds>(settings.stopTimeout) * 3 / 4;
    if (!form.shutdown(requestWait)) {
        std::fprintf(stderr, "Requests were still running %lld ms after the stop; the process ends without them.\n",
                     static_cast<long long>(requestWait.count()));
        std::fflush(stderr);
        ::_exit(1);
    }
    keptAnswers.join();
    erp::connectionPool().shutdown();
    return 0;
}
