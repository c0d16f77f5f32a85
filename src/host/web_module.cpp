/*
 * Answers each HTTP request from one of three sources: the index page, the REST dispatcher or the
 * files of the program's folder. handle() tries them in a fixed order and falls back to the index
 * page. Before a file is served, beforeDispatch() may regenerate the JavaScript proxy from the
 * dispatcher's classes, so that the script matches the running program. Requests can run at the
 * same time; proxyMutex_ covers the proxy's check and rewrite.
 */
#include "host/web_module.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "platform/rest/js_proxy.h"
#include "platform/text/strings.h"

namespace host {

namespace {

const char* const kIndexLines[] = {
    "<html>",
    "<body style=\"background: linear-gradient(to right, #FFFFFF, #FFFFFF, #FFFFFF);\">",
    "<head>",
    "  <meta charset=\"UTF-8\">\t",
    "  <title>API VXQ</title>",
    "</head>",
    "<div align=\"right\">",
    "<img srcset=\"img/zenqo-logo.png 1x, img/zenqo-logo@2x.png 2x, img/zenqo-logo@3x.png 3x\" alt=\"Zenqo\" "
    "style=\"width:9%;\" class=\"default\"/>",
    "</div>",
    "<center style=\"margin-top:-4%; border: 0px\">",
    "<img src=\"img/zenqo.png\" alt=\"Zenqo\" style=\"width:50%; border: 0px;\" class=\"default\"/>",
    "</center>",
    "</body>",
    "<footer>",
    "V2.04.00",
    "</footer>",
    "</html>",
};

// Pictures keep the charset they have always been labelled with.
const char* const kPictureCharset = "utf-8";

std::vector<http::FileType> fileTypes() {
    return {{"css", "text/css"},    {"js", "text/javascript"}, {"png", "image/x-png"},
            {"htm", "text/html"},   {"html", "text/html"},     {"jpg", "image/jpeg"},
            {"jpeg", "image/jpeg"}, {"jpe", "image/jpeg"},     {"gif", "image/gif"}};
}

// On failure `out` is left untouched, so it may be used only after a true result.
bool modificationTime(const std::string& path, timespec& out) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    out = st.st_mtim;
    return true;
}

// Strictly older: equal times give false, and nanoseconds count only within the same second.
bool older(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

}  // namespace

std::string indexPage() {
    std::string page;
    for (const char* line : kIndexLines) {
        if (!page.empty()) page += "\r\n";
        page += line;
    }
    return page;
}

WebModule::WebModule(WebModuleOptions options)
    : options_(std::move(options)),
      dispatcher_(options_.classes,
                  rest::DispatcherOptions{"zenqo", "vxq", options_.sessionTimeout, options_.sessionLimit}),
      files_(options_.folder, fileTypes(), {"templates"}) {}

// The order matters: REST paths are taken before files are looked at. A path that matches nothing
// gets the index page with status 200; only a path accepted by files_ whose file cannot be found
// ends in a 404, with an empty text.
void WebModule::handle(const http::Request& request, http::Response& response) {
    if (request.path == "/") {
        rest::setTextReply(response, 200, indexPage());
    } else if (dispatcher_.matches(request)) {
        dispatcher_.handle(request, response);
    } else if (std::optional<std::string> relative = files_.match(request)) {
        beforeDispatch(*relative, response);
        // A file goes out under its own type alone: a browser takes the last Content-Type it
        // is given, and would show a page as text and refuse a style sheet under any other.
        files_.serve(request, *relative, response, kPictureCharset);
        if (response.status == 404) rest::setTextReply(response, 404, "");
    } else {
        rest::setTextReply(response, 200, indexPage());
    }
}

void WebModule::beforeDispatch(const std::string& relative, http::Response& response) {
    response.headers.clear();
    std::size_t slash = relative.rfind('/');
    std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    if (!text::iequals(name, "serverfunctions.js")) return;
    std::optional<std::string> file = files_.resolve(relative);
    if (!file) return;
    // The check and the rewrite share one lock: a second request waits, then finds the new file
    // and leaves it alone. It also keeps two writers off the same ".tmp" name.
    std::lock_guard<std::mutex> lock(proxyMutex_);
    timespec fileTime{}, exeTime{};
    const bool exists = modificationTime(*file, fileTime);
    // A proxy from 10:00 is rewritten when the executable dates from 12:00, and its new time then
    // ends the rewriting. If the executable's time cannot be read, an existing proxy is kept.
    if (!exists || (modificationTime(options_.executable, exeTime) && older(fileTime, exeTime))) writeProxy(*file);
}

void WebModule::writeProxy(const std::string& file) {
    // Written beside and renamed, so that a reader never sees half a file.
    const std::string temp = file + ".tmp";
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return;
    const rest::DispatcherOptions& o = dispatcher_.options();
    out << rest::generateJsProxy(dispatcher_.classes(), o.serverContext, o.restContext);
    out.close();
    // Closing first flushes the data, so a write that failed late, as on a full disk, shows in
    // `out` before the rename. On failure the temporary file is removed and the previous proxy, if
    // there was one, stays in use.
    if (!out || std::rename(temp.c_str(), file.c_str()) != 0) std::remove(temp.c_str());
}

}  // namespace host
