// The REST dispatcher: "/<server context>/<REST context>/<class>/<method>/<arguments...>".
//
// GET calls the method of that name, POST the name with the prefix "update", PUT with
// "accept", DELETE with "cancel"; names match without regard to case. The URL-decoded path
// segments after the method fill its input arguments in order; a POST or PUT body is a JSON
// value appended as one more argument (or the elements of {"_parameters":[...]}). The reply is
// the method's response content, or the envelope {"result":[...]}, with status 200 (201 for
// PUT); failures are {"error":"..."} with status 500. Replies are converted from UTF-8 to
// Windows-1252 bytes labelled "text/html; charset=ISO-8859-1", followed by the method's own
// content type as a second "Content-Type" header when it set one; "<" and ">" in JSON replies go
// out as \u003c and \u003e (see setTextReply). Each client session (header
// "Pragma: dssession=...", or the query parameter "sid" or "SESSIONID") has its own instance
// of each server class; an expired session is answered 403. A method that throws
// http::OverCapacity leaves it to the listener's over-capacity reply. Every reply of the dispatcher, its
// own error texts included, carries replyHeaders().
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/http/message.h"
#include "platform/rest/method_table.h"
#include "platform/rest/sessions.h"

namespace rest {

struct DispatcherOptions {
    std::string serverContext;  // the first path segment, without slashes
    std::string restContext;    // the second one
    std::chrono::milliseconds sessionTimeout{1200000};
    std::size_t sessionLimit = 100000;  // sessions kept at most; the one idle longest goes first
};

class Dispatcher {
public:
    explicit Dispatcher(std::vector<ServerClass> classes, DispatcherOptions options = {});

    // Whether the path, after its leading slash, begins with the server context (any case).
    bool matches(const http::Request& request) const;
    void handle(const http::Request& request, http::Response& response);

    const std::vector<ServerClass>& classes() const { return classes_; }
    const DispatcherOptions& options() const { return options_; }
    SessionStore& sessions() { return sessions_; }

private:
    void reply(const http::Request& request, http::Response& response);
    void invoke(const http::Request& request, std::string_view route, http::Response& response,
                const std::string& sessionId);

    std::vector<ServerClass> classes_;
    DispatcherOptions options_;
    SessionStore sessions_;
};

// "X-Content-Type-Options: nosniff" and "Content-Security-Policy: default-src 'none'; sandbox":
// replies echo what a request carried, and a browser must neither take them for another type
// nor run or load anything in them.
const std::vector<http::Header>& replyHeaders();

// Sets a text reply: the UTF-8 `text` as Windows-1252 bytes under "text/html; charset=ISO-8859-1",
// then `secondType` as another "Content-Type" header when not empty. Every reply passes here: a
// JSON reply (one that begins with "{" or "[") has each "<" and ">" written as \u003c and \u003e.
void setTextReply(http::Response& response, int status, const std::string& text, const std::string& secondType = {});

}  // namespace rest
