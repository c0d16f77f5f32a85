#include "platform/http/server.h"

#include <microhttpd.h>
#include <unistd.h>

#include <cstring>
#include <exception>

namespace http {

namespace {

struct Exchange {
    Request request;
    bool tooLarge = false;  // the body passed the limit: the rest is read and dropped
};

// Whether a Content-Length value passes `limit` (a value too long for any number does).
bool declaredOver(const char* length, std::size_t limit) {
    unsigned long long value = 0;
    for (const char* c = length; *c; ++c) {
        if (*c < '0' || *c > '9') return false;  // malformed: libmicrohttpd answers it itself
        if (value > (~0ull - 9) / 10) return true;
        value = value * 10 + static_cast<unsigned>(*c - '0');
    }
    return value > limit;
}

// Paths reach the handler as sent: the REST layer decodes them itself ("%u" escapes included).
size_t keepEscapes(void*, MHD_Connection*, char* s) { return std::strlen(s); }

MHD_Result collectHeader(void* cls, MHD_ValueKind, const char* key, size_t keySize, const char* value,
                         size_t valueSize) {
    auto* headers = static_cast<std::vector<Header>*>(cls);
    headers->push_back({std::string(key, keySize), value ? std::string(value, valueSize) : std::string()});
    return MHD_YES;
}

MHD_Result collectQuery(void* cls, MHD_ValueKind, const char* key, size_t keySize, const char* value,
                        size_t valueSize) {
    auto* query = static_cast<std::string*>(cls);
    if (!query->empty()) query->push_back('&');
    query->append(key, keySize);
    if (value) {
        query->push_back('=');
        query->append(value, valueSize);
    }
    return MHD_YES;
}

MHD_Result send(MHD_Connection* connection, const Response& response) {
    MHD_Response* r = MHD_create_response_from_buffer(response.body.size(), const_cast<char*>(response.body.data()),
                                                      MHD_RESPMEM_MUST_COPY);
    if (!r) return MHD_NO;
    for (const auto& h : response.headers) MHD_add_response_header(r, h.name.c_str(), h.value.c_str());
    if (response.closeConnection) MHD_add_response_header(r, MHD_HTTP_HEADER_CONNECTION, "close");
    MHD_Result ok = MHD_queue_response(connection, static_cast<unsigned>(response.status), r);
    MHD_destroy_response(r);
    return ok;
}

Response plain(int status, const std::string& text) {
    Response r;
    r.status = status;
    r.addHeader("Content-Type", "text/html; charset=ISO-8859-1");
    r.body = text;
    return r;
}

Response failure(const std::string& text) { return plain(500, text); }

// The rest of the body is never read, so the connection cannot carry another request.
Response closing(int status, const std::string& text) {
    Response r = plain(status, text);
    r.closeConnection = true;
    return r;
}

MHD_Result refuseTooLarge(MHD_Connection* connection) {
    return send(connection, closing(413, "Content Too Large"));
}

void completed(void*, MHD_Connection*, void** context, MHD_RequestTerminationCode) {
    delete static_cast<Exchange*>(*context);
    *context = nullptr;
}

}  // namespace

struct Server::Access {
    static MHD_Result handle(void* cls, MHD_Connection* connection, const char* url, const char* method,
                             const char*, const char* upload, size_t* uploadSize, void** context) {
        auto* server = static_cast<Server*>(cls);
        auto* exchange = static_cast<Exchange*>(*context);
        if (!exchange) {
            exchange = new Exchange;
            *context = exchange;
            exchange->request.method = method;
            exchange->request.path = url;
            MHD_get_connection_values_n(connection, MHD_HEADER_KIND, collectHeader, &exchange->request.headers);
            MHD_get_connection_values_n(connection, MHD_GET_ARGUMENT_KIND, collectQuery, &exchange->request.query);
            const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
            if (length && declaredOver(length, server->options_.bodyLimit)) return refuseTooLarge(connection);
            return MHD_YES;
        }
        if (*uploadSize != 0) {
            // libmicrohttpd takes no reply while a body arrives: one without a declared length
            // that passes the limit is dropped as it comes and refused at its end.
            if (!exchange->tooLarge && *uploadSize > server->options_.bodyLimit - exchange->request.body.size()) {
                exchange->tooLarge = true;
                std::string().swap(exchange->request.body);
            }
            if (!exchange->tooLarge) exchange->request.body.append(upload, *uploadSize);
            *uploadSize = 0;
            return MHD_YES;
        }
        if (exchange->tooLarge) return refuseTooLarge(connection);
        return send(connection, server->serve(exchange->request));
    }
};

Response Server::serve(const Request& request) {
    Response response;
    if (busy_.fetch_add(1) >= options_.handlerLimit) {
        leave();
        return failure(options_.overCapacityText);
    }
    if (stopping_) {
        leave();
        return closing(503, "Service Unavailable");
    }
    try {
        handler_(request, response);
    } catch (const std::exception& e) {
        response = failure(e.what());
    } catch (...) {
        response = failure("Internal Server Error");
    }
    leave();
    return response;
}

void Server::leave() {
    if (busy_.fetch_sub(1) == 1) {
        std::lock_guard<std::mutex> lock(idleMutex_);
        idle_.notify_all();
    }
}

Server::Server(Handler handler, ServerOptions options) : handler_(std::move(handler)), options_(std::move(options)) {}

Server::~Server() { stop(); }

void Server::start() {
    if (daemon_) return;
    stopping_ = false;
    // ITC: drain() stops the listening thread without stopping the connections.
    const unsigned base = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_USE_ITC;
    // Every local address: dual-stack where IPv6 exists, IPv4 alone otherwise.
    for (unsigned flags : {base | MHD_USE_DUAL_STACK, base}) {
        daemon_ = MHD_start_daemon(flags, options_.port, nullptr, nullptr, &Access::handle, this,
                                   MHD_OPTION_CONNECTION_LIMIT, options_.connectionLimit,
                                   MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(512 * 1024),
                                   MHD_OPTION_CONNECTION_TIMEOUT, options_.idleTimeout,
                                   MHD_OPTION_NOTIFY_COMPLETED, &completed, nullptr,
                                   MHD_OPTION_UNESCAPE_CALLBACK, &keepEscapes, nullptr,
                                   MHD_OPTION_LISTEN_BACKLOG_SIZE, 1024u,
                                   MHD_OPTION_END);
        if (daemon_) return;
    }
    throw std::runtime_error("Could not bind socket. Address and port are already in use or not available: " +
                             std::to_string(options_.port));
}

bool Server::drain(std::chrono::milliseconds limit) {
    if (!daemon_) return true;
    stopping_ = true;
    const MHD_socket listening = MHD_quiesce_daemon(daemon_);
    if (listening != MHD_INVALID_SOCKET) ::close(listening);
    std::unique_lock<std::mutex> lock(idleMutex_);
    const bool idle = idle_.wait_for(lock, limit, [&] { return busy_.load() == 0; });
    lock.unlock();
    if (idle) stop();
    return idle;
}

void Server::stop() {
    if (!daemon_) return;
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
}

std::uint16_t Server::port() const {
    if (!daemon_) return 0;
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    return info ? info->port : 0;
}

}  // namespace http
