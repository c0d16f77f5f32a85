// The web module: routes every request to the REST dispatcher (paths under "zenqo"), to the
// static files beside the executable (GET and HEAD of the listed web file types, a "templates"
// folder excepted) or to the index page ("/" and everything else). Before a static file it
// writes "serverfunctions.js" from the method table when that file is missing or older than
// the executable. Safe for concurrent requests.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "platform/http/message.h"
#include "platform/http/static_files.h"
#include "platform/rest/dispatcher.h"

namespace host {

struct WebModuleOptions {
    std::string folder;      // the executable's folder: static files and serverfunctions.js
    std::string executable;  // whose time decides when serverfunctions.js is written again
    std::vector<rest::ServerClass> classes;
    std::chrono::milliseconds sessionTimeout{1200000};
    std::size_t sessionLimit = 100000;
};

class WebModule {
public:
    explicit WebModule(WebModuleOptions options);

    void handle(const http::Request& request, http::Response& response);

    rest::Dispatcher& dispatcher() { return dispatcher_; }

private:
    void beforeDispatch(const std::string& relative, http::Response& response);
    void writeProxy(const std::string& file);

    WebModuleOptions options_;
    rest::Dispatcher dispatcher_;
    http::StaticFiles files_;
    std::mutex proxyMutex_;
};

// The index page: its 17 lines joined with CR LF.
std::string indexPage();

}  // namespace host
