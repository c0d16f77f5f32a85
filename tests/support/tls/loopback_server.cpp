/*
 * Runs an HTTP server on a loopback port for tests. One thread accepts connections and starts a
 * worker for each; the worker does the handshake, reads one request, passes it to the handler and
 * writes the reply, whole, stalled or trickled. The stop flag, the list of open sockets and the
 * mutex around that list let the destructor interrupt the workers and join them.
 */
#include "support/tls/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/text/strings.h"

namespace testsupport {

namespace {

// Reads and writes one connection, with or without TLS.
class Channel {
public:
    // The socket is borrowed: neither this class nor SSL_set_fd takes over closing it, and serve
    // closes it after the channel is gone.
    Channel(int socket, SSL_CTX* tls) : socket_(socket) {
        if (tls) {
            ssl_ = SSL_new(tls);
            SSL_set_fd(ssl_, socket);
        }
    }
    ~Channel() {
        if (ssl_) {
            SSL_shutdown(ssl_);
            SSL_free(ssl_);
        }
    }
    bool handshake() { return !ssl_ || SSL_accept(ssl_) == 1; }
    long read(char* buffer, int size) { return ssl_ ? SSL_read(ssl_, buffer, size) : ::recv(socket_, buffer, size, 0); }
    // A send may take only part of the data, so it loops until all is written. MSG_NOSIGNAL makes
    // a departed client show up as an error result rather than a signal.
    bool write(const std::string& data) {
        std::size_t done = 0;
        while (done < data.size()) {
            const long n = ssl_ ? SSL_write(ssl_, data.data() + done, static_cast<int>(data.size() - done))
                                : ::send(socket_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    int socket_;
    SSL* ssl_ = nullptr;
};

// Reads until the blank line that ends the head, then until the body has its announced length.
// False means that the client left early or the first line has fewer than two parts.
bool readRequest(Channel& channel, ReceivedRequest& request) {
    std::string data;
    char buffer[16384];
    std::size_t end = std::string::npos;
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
        const long n = channel.read(buffer, sizeof buffer);
        if (n <= 0) return false;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    std::vector<std::string> lines = text::split(std::string_view(data).substr(0, end), '\n');
    for (std::string& line : lines)
        if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::vector<std::string> first = text::split(lines.front(), ' ');
    if (first.size() < 2) return false;
    request.method = first[0];
    request.target = first[1];
    request.headerLines.assign(lines.begin() + 1, lines.end());
    // The last read may have gone past the head, so the bytes after the four of the blank line
    // already belong to the body.
    request.body = data.substr(end + 4);
    // Without a Content-Length this stays 0 and the body is just what arrived together with the
    // head.
    long long length = 0;
    if (request.hasHeader("Content-Length")) text::parseInt(request.header("Content-Length"), length);
    while (static_cast<long long>(request.body.size()) < length) {
        const long n = channel.read(buffer, sizeof buffer);
        if (n <= 0) return false;
        request.body.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

std::string reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 307: return "Temporary Redirect";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        default: return "Status";
    }
}

}  // namespace

std::string ReceivedRequest::header(std::string_view name) const {
    for (const std::string& line : headerLines) {
        const auto colon = line.find(':');
        if (colon != std::string::npos && text::iequals(text::trim(std::string_view(line).substr(0, colon)), name))
            return text::trim(std::string_view(line).substr(colon + 1));
    }
    return {};
}

// Tells a header sent with an empty value from a missing one, as header() returns "" for both.
bool ReceivedRequest::hasHeader(std::string_view name) const {
    for (const std::string& line : headerLines) {
        const auto colon = line.find(':');
        if (colon != std::string::npos && text::iequals(text::trim(std::string_view(line).substr(0, colon)), name))
            return true;
    }
    return false;
}

LoopbackServer::LoopbackServer(Handler handler, LoopbackServerOptions options)
    : handler_(std::move(handler)), options_(std::move(options)) {
    // A client that drops the connection mid-handshake must not end the test process.
    ::signal(SIGPIPE, SIG_IGN);
    if (!options_.certFile.empty()) {
        tls_ = SSL_CTX_new(TLS_server_method());
        if (options_.tls11Only) {
            // OpenSSL refuses TLS 1.1 at its higher security levels, so the level is lowered
            // before both version limits are pinned to it.
            SSL_CTX_set_security_level(tls_, 0);
            SSL_CTX_set_min_proto_version(tls_, TLS1_1_VERSION);
            SSL_CTX_set_max_proto_version(tls_, TLS1_1_VERSION);
            SSL_CTX_set_cipher_list(tls_, "DEFAULT:@SECLEVEL=0");
        } else {
            SSL_CTX_set_min_proto_version(tls_, TLS1_2_VERSION);
        }
        if (SSL_CTX_use_certificate_chain_file(tls_, options_.certFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(tls_, options_.keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("loopback server: cannot load " + options_.certFile);
    }
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // The port stays 0 here, so the system picks a free one and getsockname reads it back. Servers
    // in parallel tests therefore do not collide.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("loopback server: cannot listen");
    port_ = ntohs(address.sin_port);
    // The thread starts last, once the listener, port and TLS context it relies on are set.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

// The order matters. The acceptor is joined first, so no worker can be added while the workers are
// walked; then shutting down the open sockets wakes workers blocked in a read or write.
LoopbackServer::~LoopbackServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    {
        std::lock_guard lock(mutex_);
        for (int socket : open_) ::shutdown(socket, SHUT_RDWR);
    }
    // Joined without the lock, because each worker takes the mutex to finish and would otherwise
    // deadlock with this thread. The TLS context is freed only after they are done.
    for (std::thread& worker : workers_) worker.join();
    ::close(listener_);
    if (tls_) SSL_CTX_free(tls_);
}

std::string LoopbackServer::url(const std::string& path, const std::string& host) const {
    return std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_) + path;
}

void LoopbackServer::acceptLoop() {
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        // The timeout bounds the wait to 200 ms before the stop flag is looked at again.
        if (::poll(&waiting, 1, 200) <= 0) continue;
        const int socket = ::accept(listener_, nullptr, nullptr);
        if (socket < 0) continue;
        std::lock_guard lock(mutex_);
        if (stopping_) {
            ::close(socket);
            break;
        }
        // Registered before its worker starts, so the worker always finds its socket in the list
        // when it removes it.
        open_.push_back(socket);
        workers_.emplace_back([this, socket] { serve(socket); });
    }
}

void LoopbackServer::serve(int socket) {
    {
        // The inner block ends the channel before the socket is closed below, so the TLS closing
        // message still has a connection to go out on.
        Channel channel(socket, tls_);
        ReceivedRequest request;
        if (channel.handshake() && readRequest(channel, request)) {
            if (options_.silent) {
                char byte;
                // Bytes are read and dropped until the client leaves or the destructor shuts the
                // socket down.
                while (!stopping_ && channel.read(&byte, 1) > 0) {
                }
            } else {
                // Handlers run on the worker threads without the mutex, so two connections can be
                // in the handler at once and state it shares needs its own guard.
                ServerReply reply = handler_(request);
                std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
                for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
                // The length is that of the whole body even when less is sent. With a 10-byte body
                // and stallAfter 4, the client is told 10, gets 4 and then sees the connection
                // close.
                head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
                // Stalling wins when both stallAfter and trickle are set. A stallAfter of 0 sends
                // the head alone.
                if (reply.stallAfter) {
                    channel.write(head + reply.body.substr(0, *reply.stallAfter));
                    const auto until = std::chrono::steady_clock::now() + reply.stallFor;
                    // Sleeps in short slices so that a long stall does not hold up the destructor.
                    while (!stopping_ && std::chrono::steady_clock::now() < until)
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                } else if (reply.trickle.count() > 0) {
                    bool open = channel.write(head);
                    for (std::size_t i = 0; open && !stopping_ && i < reply.body.size(); ++i) {
                        // The pause is rounded up to the 20 ms slices: a trickle of 50 ms takes
                        // three of them, so about 60 ms a byte.
                        const auto next = std::chrono::steady_clock::now() + reply.trickle;
                        while (!stopping_ && std::chrono::steady_clock::now() < next)
                            std::this_thread::sleep_for(std::chrono::milliseconds(20));
                        open = channel.write(reply.body.substr(i, 1));
                    }
                } else {
                    channel.write(head + reply.body);
                }
            }
        }
        ERR_clear_error();
    }
    // Removal and close share one lock. If the socket were closed first, its number could be
    // reused and the destructor would shut down an unrelated descriptor.
    std::lock_guard lock(mutex_);
    open_.erase(std::remove(open_.begin(), open_.end(), socket), open_.end());
    ::close(socket);
}

}  // namespace testsupport
