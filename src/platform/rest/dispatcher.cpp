#include "platform/rest/dispatcher.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <vector>

#include "platform/http/server.h"
#include "platform/rest/json_limits.h"
#include "platform/rest/url.h"
#include "platform/text/encoding.h"
#include "platform/text/strings.h"

namespace rest {

namespace {

// A failure of the call itself (format, lookup, arguments): answered 500, the method not run.
struct CallError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// `structured` borrows from the parsed body, so that document must stay alive and unchanged until
// the arguments are bound.
struct Argument {
    Value value;
    const nlohmann::json* structured = nullptr;  // an object or array, which fills no argument
};

// The prefix goes in front of the method name from the path: POST on "Item" looks up "updateItem",
// PUT "acceptItem" and DELETE "cancelItem". reply() answers other verbs with 501 before this is
// reached.
std::string verbPrefix(const std::string& verb) {
    if (verb == "GET") return "";
    if (verb == "POST") return "update";
    if (verb == "PUT") return "accept";
    if (verb == "DELETE") return "cancel";
    throw std::invalid_argument(verb);
}

// `digits`: the number as the client wrote it, when known.
Argument fromJson(const nlohmann::json& j, const std::string& digits = {}) {
    if (j.is_null()) return {Value{}, nullptr};
    if (j.is_boolean()) return {Value{j.get<bool>()}, nullptr};
    if (j.is_string()) return {Value{j.get<std::string>()}, nullptr};
    // A number travels as text and is converted when it is bound to an input. With the client's
    // own digits at hand, 1.50 stays "1.50" and does not pass through a double.
    if (j.is_number()) return {Value{digits.empty() ? j.dump() : digits}, nullptr};
    return {Value{}, &j};
}

std::vector<std::string> argumentSegments(std::string_view text) {
    std::vector<std::string> out;
    if (text.empty()) return out;
    // One trailing slash is dropped, so "a/b/" gives two arguments and not a third empty one;
    // "a//b" still gives three, the middle one empty.
    if (text.back() == '/') text.remove_suffix(1);
    std::size_t start = 0;
    // Runs one step past the end so that the last segment is stored too. Splitting comes before
    // decoding, so a slash that appears through decoding cannot split an argument.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '/') {
            out.push_back(decodeSegment(text.substr(start, i - start)));
            start = i + 1;
        }
    }
    return out;
}

std::string valueJson(const Value& v) {
    if (auto s = std::get_if<std::string>(&v)) return jsonQuote(*s);
    if (auto i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
    // Goes through the same conversion as a Text argument, so a double is written one way
    // everywhere.
    if (std::holds_alternative<double>(v)) return std::get<std::string>(convertValue(v, ArgType::Text));
    if (auto b = std::get_if<bool>(&v)) return *b ? "true" : "false";
    return "null";
}

// An output the method left unset reads as the empty value of its type.
std::string outputJson(const Value& v, ArgType type) {
    // A string, integer, double or boolean that was set is written by its own type; the declared
    // type matters just for the unset case.
    if (!std::holds_alternative<std::monostate>(v)) return valueJson(v);
    switch (type) {
        case ArgType::Text: return "\"\"";
        case ArgType::Boolean: return "false";
        default: return "0";
    }
}

// The message can carry bytes taken from the request, so it is made valid UTF-8 before it is
// quoted.
std::string errorBody(std::string_view message) { return "{\"error\":" + jsonQuote(toValidUtf8(message)) + "}"; }

// Replies often echo the request (a method name, an argument, a stored text) and go out
// labelled text/html, so a browser would take markup in them at its word. In a JSON reply "<"
// and ">" can only stand inside strings, where \u003c and \u003e are the same value for any
// JSON reader; other replies (the index page, "<Folio>...", bare texts) are left as they are.
std::string escapeMarkupInJson(std::string reply) {
    const std::size_t first = reply.find_first_not_of(" \t\r\n");
    // The first non-blank character decides whether the reply counts as JSON; an empty or blank
    // reply passes through unchanged.
    if (first == std::string::npos || (reply[first] != '{' && reply[first] != '[')) return reply;
    if (reply.find_first_of("<>") == std::string::npos) return reply;
    std::string out;
    out.reserve(reply.size() + 64);
    for (char c : reply) {
        if (c == '<') out += "\\u003c";
        else if (c == '>') out += "\\u003e";
        else out += c;
    }
    return out;
}

// The session named in any "Pragma" header of the request ("dssession=<id>,dssessionexpires=...").
std::string sessionFromPragma(const http::Request& request) {
    for (const http::Header& h : request.headers) {
        if (!http::sameHeaderName(h.name, "Pragma")) continue;
        for (const std::string& part : text::split(h.value, ',')) {
            std::string item = text::trim(part);
            // The prefix is 10 characters long and includes "=", so "dssessionexpires=" does not
            // match. The first match ends the search, even with an empty id, and the caller then
            // tries the query parameters.
            if (text::istartsWith(item, "dssession=")) return item.substr(10);
        }
    }
    return {};
}

// The arguments the request's body carries: one form field, one JSON value, or the elements
// of {"_parameters": [...]}. `json` holds the parsed body, which structured arguments point into.
void appendBodyArguments(const http::Request& request, nlohmann::json& json, std::vector<Argument>& values) {
    std::string_view body = request.body;
    // Sixteen bytes are enough to find the first non-blank character without copying a large body.
    // If all of them are blank, the body is read as JSON.
    std::string start = text::trimLeft(body.substr(0, 16));
    // A form post with no "=" or "&" is one bare value, so "hello+world" arrives as a single
    // decoded text. A body starting with "[" or "{" is read as JSON whatever its Content-Type
    // says.
    bool formField = request.method == "POST" && !start.empty() && start.front() != '[' && start.front() != '{' &&
                     text::istartsWith(request.header("Content-Type"), "application/x-www-form-urlencoded") &&
                     body.find('=') == std::string_view::npos && body.find('&') == std::string_view::npos;
    if (formField) {
        values.push_back({Value{toValidUtf8(http::formDecode(body))}, nullptr});
        return;
    }
    const std::string notJson = "Message content is not a valid JSON value.";
    // Checked before parsing, so a document nested too deep is never built.
    if (jsonNestedTooDeep(body)) throw CallError(notJson);
    const JsonNumbers digits = jsonNumbers(body);
    // Parsing runs without exceptions: bad input yields a discarded value, which the next line
    // turns into the call error. When `readable` is filled, it is parsed in place of the body.
    json = nlohmann::json::parse(digits.readable.empty() ? body : std::string_view(digits.readable), nullptr, false);
    if (json.is_discarded()) throw CallError(notJson);
    // The wrapper counts when it is the sole member: {"_parameters":[1,"a"]} gives two arguments.
    // An object with another member beside it becomes one structured argument, which bindArguments
    // refuses.
    if (json.is_object() && json.size() == 1 && json.contains("_parameters") && json["_parameters"].is_array()) {
        const nlohmann::json& elements = json["_parameters"];
        std::size_t numbers = 0;
        for (const auto& element : elements) numbers += element.is_number() ? 1 : 0;
        // The digit texts are matched to the elements by order, so they are used when the counts
        // agree. For [1.50,"a",2] there must be two, and "a" takes none. Otherwise each number
        // falls back to the parser's own output, as a shifted list would give arguments the wrong
        // values.
        const bool aligned = numbers == digits.memberArray.size();
        std::size_t next = 0;
        for (const auto& element : elements)
            values.push_back(fromJson(element, aligned && element.is_number() ? digits.memberArray[next++] : ""));
    } else {
        values.push_back(fromJson(json, digits.top));
    }
}

// Refuses more values than the method has inputs.
void checkArgumentCount(const MethodSpec& method, std::size_t count) {
    // Too few values are accepted. With three parameters of which two are inputs, four values give
    // the first message and three give the second.
    const std::size_t inputs = method.inputCount();
    if (count <= inputs) return;
    if (count > method.args.size())
        throw CallError("Server method " + method.name + " has only " + std::to_string(method.args.size()) +
                        " parameters. Too many arguments actual arguments: " + std::to_string(count) + ".");
    throw CallError("Server method " + method.name + " consumed only " + std::to_string(inputs) +
                    " input parameters out of " + std::to_string(count) +
                    ". Decrease the call input parameters for a successful execution.");
}

// The values, in order, into the method's inputs.
void bindArguments(Call& call, const MethodSpec& method, const std::vector<Argument>& values) {
    // `next` moves on at inputs alone. For parameters in, out, in and the values a and b, a goes
    // to position 0 and b to position 2. Inputs left over when the values run out are not set.
    std::size_t next = 0;
    for (std::size_t position = 0; position < method.args.size() && next < values.size(); ++position) {
        const ArgSpec& spec = method.args[position];
        if (!spec.isInput()) continue;
        const Argument& arg = values[next++];
        // Written only when it is thrown: the value may be a body of megabytes.
        auto cannot = [&] {
            const std::string shown = arg.structured ? arg.structured->dump() : valueJson(arg.value);
            return CallError("Cannot convert JSON value " + shown + " input into " + argTypeName(spec.type));
        };
        // Refused before set() is tried, because the value beside a structured argument is empty
        // and would otherwise be bound as a null.
        if (arg.structured) throw cannot();
        // A failed conversion is reported with the value and the wanted type; other exceptions
        // pass through to the handler in reply().
        try {
            call.set(position, arg.value);
        } catch (const std::invalid_argument&) {
            throw cannot();
        }
    }
}

// {"result":[outputs..., result]}
std::string resultEnvelope(const MethodSpec& method, const Call& call) {
    // Outputs appear in the order of their parameters and the return value comes last, so two
    // outputs and a result give {"result":[5,"x",true]}. Clients read them by position.
    std::string envelope = "{\"result\":[";
    bool first = true;
    auto add = [&](const Value& v, ArgType type) {
        if (!first) envelope += ",";
        envelope += outputJson(v, type);
        first = false;
    };
    for (std::size_t position = 0; position < method.args.size(); ++position)
        if (method.args[position].isOutput()) add(call.value(position), method.args[position].type);
    if (method.result) add(call.result(), *method.result);
    envelope += "]}";
    return envelope;
}

}  // namespace

// `text` is expected in UTF-8 and converted to the single-byte set as the last step. A non-empty
// `secondType` is sent as a further Content-Type header beside the fixed one.
void setTextReply(http::Response& response, int status, const std::string& text, const std::string& secondType) {
    response.status = status;
    response.body = text::utf8ToCp1252(escapeMarkupInJson(text));
    response.addHeader("Content-Type", "text/html; charset=ISO-8859-1");
    if (!secondType.empty()) response.addHeader("Content-Type", secondType);
}

// The session store is built from the member `options_` because the parameter has been moved from
// by then. This needs `options_` declared before `sessions_` in the class, as members are
// initialised in declaration order.
Dispatcher::Dispatcher(std::vector<ServerClass> classes, DispatcherOptions options)
    : classes_(std::move(classes)),
      options_(std::move(options)),
      sessions_(options_.sessionTimeout, options_.sessionLimit) {}

// A prefix test without regard to case, looser than the one in reply(): with the context
// "datasnap", "/datasnapx" matches here and then gets the 404 there.
bool Dispatcher::matches(const http::Request& request) const {
    std::string_view path = request.path;
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    return text::istartsWith(path, options_.serverContext);
}

const std::vector<http::Header>& replyHeaders() {
    static const std::vector<http::Header> headers = {
        {"X-Content-Type-Options", "nosniff"},
        {"Content-Security-Policy", "default-src 'none'; sandbox"},
    };
    return headers;
}

void Dispatcher::handle(const http::Request& request, http::Response& response) {
    reply(request, response);
    // Appended after reply() returns, because its error path replaces the whole response and would
    // drop headers added earlier.
    for (const http::Header& h : replyHeaders()) response.headers.push_back(h);
}

// The checks run from the outside in, and a refusal for context, protocol or verb returns before
// the session store is used. The first two also close the connection; an unsupported verb leaves
// it open.
void Dispatcher::reply(const http::Request& request, http::Response& response) {
    std::string_view path = request.path;
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    std::size_t slash = path.find('/');
    if (!text::iequals(path.substr(0, slash), options_.serverContext)) {
        setTextReply(response, 404, "Expected datasnap context in request " + request.path);
        response.closeConnection = true;
        return;
    }
    std::string_view afterContext = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    std::size_t protocolEnd = afterContext.find('/');
    if (!text::iequals(afterContext.substr(0, protocolEnd), options_.restContext)) {
        setTextReply(response, 501,
                     "Specified protocol in request " + std::string(afterContext) +
                         " is not supported. Current supported protocols are: " + options_.restContext +
                         ", json, tunnel");
        response.closeConnection = true;
        return;
    }
    // The route keeps its leading slash, which invoke() requires: "/datasnap/rest/Items/List/5"
    // leaves "/Items/List/5". With nothing after the protocol it is empty, and invoke() reports
    // the format error.
    std::string_view route =
        protocolEnd == std::string_view::npos ? std::string_view() : afterContext.substr(protocolEnd);

    if (request.method != "GET" && request.method != "POST" && request.method != "PUT" && request.method != "DELETE") {
        setTextReply(response, 501,
                     "Command " + request.method +
                         " in request is not supported. Accepted commands are: GET, POST, PUT and DELETE");
        return;
    }

    std::string requested = sessionFromPragma(request);
    if (requested.empty()) requested = request.queryParam("sid");
    if (requested.empty()) requested = request.queryParam("SESSIONID");
    SessionStore::Use session = sessions_.use(requested);
    if (session.lookup == SessionStore::Lookup::Expired) {
        setTextReply(response, 403,
                     "{\"SessionExpired\":\"The specified session has expired due to inactivity or was an invalid "
                     "Session ID\"}");
        return;
    }

    try {
        invoke(request, route, response, session.id);
    } catch (const http::OverCapacity&) {
        // Must stand before the general handler, which would turn it into a 500 reply.
        throw;
    } catch (const std::exception& e) {
        // Starts afresh so that no header or body from an unfinished reply mixes with the error.
        response = http::Response{};
        setTextReply(response, 500, errorBody(e.what()));
    }
    // Reached after success and failure alike. The touch comes before remaining() is read, and the
    // header carries the id from the store and not the one the client sent.
    sessions_.touch(session.id);
    response.addHeader("Pragma", "dssession=" + session.id +
                                     ",dssessionexpires=" + std::to_string(sessions_.remaining(session.id).count()));
}

void Dispatcher::invoke(const http::Request& request, std::string_view route, http::Response& response,
                        const std::string& sessionId) {
    const std::string invalidFormat = "Invalid request format. /className/methodName and eventual parameters expected.";
    if (route.size() < 2 || route.front() != '/') throw CallError(invalidFormat);
    route.remove_prefix(1);
    std::size_t classEnd = route.find('/');
    if (classEnd == std::string_view::npos) throw CallError(invalidFormat);
    std::size_t methodEnd = route.find('/', classEnd + 1);
    std::string className = decodeSegment(route.substr(0, classEnd));
    // With no slash after the method name, methodEnd is npos; the length is then larger than what
    // is left, and substr cuts it to the end of the route.
    std::string methodName = decodeSegment(route.substr(classEnd + 1, methodEnd - classEnd - 1));
    if (className.empty() || methodName.empty()) throw CallError(invalidFormat);

    std::string prefix = verbPrefix(request.method);
    // For these two classes, and for a method name starting with a quote, the verb adds nothing to
    // the name: POST on DSAdmin looks up the method as written.
    if (text::iequals(className, "DSAdmin") || text::iequals(className, "DSMetadata") || methodName.front() == '"')
        prefix.clear();

    const ServerClass* serverClass = nullptr;
    // The scan runs to the end, so of two classes whose names differ just in case the later one is
    // used.
    for (const auto& c : classes_)
        if (text::iequals(c.name, className)) serverClass = &c;
    const MethodSpec* method = serverClass ? serverClass->find(prefix + methodName) : nullptr;
    if (!method) throw CallError("Server method " + className + "." + prefix + methodName + " not found");

    std::vector<Argument> values;
    if (methodEnd != std::string_view::npos) {
        for (std::string& segment : argumentSegments(route.substr(methodEnd + 1))) {
            // The exact lower-case word stands for a null, so the text "null" cannot be passed in
            // the path.
            if (segment == "null") values.push_back({Value{}, nullptr});
            else values.push_back({Value{std::move(segment)}, nullptr});
        }
    }

    nlohmann::json json;  // the body's value, which arguments point into
    // Body values follow those from the path: a POST to ".../Item/7" with the body "x" in JSON
    // binds 7 to the first input and x to the second. The body of a GET or DELETE is not read.
    if ((request.method == "POST" || request.method == "PUT") && !request.body.empty())
        appendBodyArguments(request, json, values);
    // Counting and binding come before the instance is fetched, so a call with bad arguments
    // creates no object and runs nothing.
    checkArgumentCount(*method, values.size());
    Call call(*method);
    bindArguments(call, *method, values);

    std::shared_ptr<void> instance = sessions_.instance(sessionId, serverClass->name, serverClass->create);
    // When the session supplies no instance, one is created for this call and released when the
    // last pointer to it goes.
    if (!instance) instance = serverClass->create();

    const int okStatus = request.method == "PUT" ? 201 : 200;
    try {
        method->invoke(instance.get(), call);
    } catch (const http::OverCapacity&) {
        throw;
    } catch (const std::exception& e) {
        // Content the method set before it threw still goes out with the success status; the
        // exception is reported when there is none.
        if (call.responseContent().empty()) {
            setTextReply(response, 500, errorBody(e.what()));
            return;
        }
    } catch (...) {
        if (call.responseContent().empty()) {
            setTextReply(response, 500, errorBody("Unknown exception"));
            return;
        }
    }
    if (!call.responseContent().empty()) {
        // A single space is how a method asks for an empty body, since empty content means that
        // the result envelope is sent.
        setTextReply(response, okStatus, call.responseContent() == " " ? std::string() : call.responseContent(),
                     call.responseContentType());
        return;
    }
    setTextReply(response, okStatus, resultEnvelope(*method, call), call.responseContentType());
}

}  // namespace rest
