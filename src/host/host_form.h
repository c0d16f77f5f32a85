// The host of the service: at creation it reads the port from "puerto.txt" beside the
// executable, starts the HTTP listener with the web module, opens its own database connection
// from "Conexion.ini" and writes the start-up log "Log_" + stamp + ".txt" (Windows-1252, CR LF).
// A missing, unreadable, empty or wrong port file is logged and asks the process to terminate.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/http_settings.h"
#include "host/web_module.h"
#include "platform/http/server.h"

namespace db {
class Connection;
}

namespace host {

class HostForm {
public:
    // `folder`: the executable's folder, without a trailing separator.
    HostForm(std::string folder, WebModuleOptions webOptions, HttpSettings settings = {});
    ~HostForm();

    // FormCreate: makes the server (at most 1024 connections, 32 requests at once) and runs
    // StartServer.
    void create();
    // The stop: takes no more requests, waits up to `requestWait` for those running, then stops
    // the listener and detaches the start-up connection. False, with the listener left running,
    // when requests still ran at the end of the wait.
    bool shutdown(std::chrono::milliseconds requestWait);

    bool terminateRequested() const { return terminate_; }
    bool listening() const;
    int port() const { return puerto_; }
    const std::string& logFile() const { return logFile_; }

    // The start-up connection; true and an empty `error` on success. It is kept while the
    // process runs only when it goes through a Firebird server.
    bool conexion(std::string& error);

private:
    void startServer();
    bool importarArchivo(const std::string& content);
    bool wrongPort();  // the five lines of a port that is no valid number; false
    void saveLog() const;

    std::string folder_;
    WebModuleOptions webOptions_;
    HttpSettings settings_;
    std::unique_ptr<WebModule> webModule_;
    std::unique_ptr<http::Server> server_;
    std::unique_ptr<db::Connection> connection_;
    std::vector<std::string> memo1_;
    std::string numPuerto_;
    int puerto_ = 0;
    bool terminate_ = false;
    std::string logFile_;
};

}  // namespace host
