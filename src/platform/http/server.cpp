#include "platform/http/server.h"

#include <linux/tcp.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>

namespace http {

namespace {

using Clock = std::chrono::steady_clock;

// Room taken at first by a body without a declared length; it doubles as the body grows.
constexpr std::size_t kFirstRoom = 64 * 1024;

// A connection answered before its request was read whole goes on reading what its client still
// sends, and drops it, until the client closes, for this long or this much at most: closed
// with bytes unread, it would be reset, and a client still sending (a proxy forwarding a body)
// could lose the reply before reading it.
constexpr auto kLingerTime = std::chrono::seconds(5);
constexpr std::size_t kLingerBytes = 8 * 1024 * 1024;

// A body or a reply may be this far ahead of its floor: bytes sent early buy no longer a stall.
constexpr auto kCredit = std::chrono::seconds(10);

// A transfer's rate, for giving way, weighs its bytes down by e^(-age / kWindow): about its last
// 10 s.
constexpr double kWindow = 10.0;

// How long a body that does not fit waits for the room that bodies closed for it give back.
constexpr auto kRoomWait = std::chrono::seconds(2);

// What a file sent is read in at a time, into a buffer of each reply's own.
constexpr std::size_t kFileBlock = 16 * 1024;

// How long a connection that found no place has to send its request's headers for its 503.
constexpr auto kRefusedWait = std::chrono::seconds(5);

// The watchdog looks at the connections this often. A look that comes kStalled or more after it
// was due found the process stopped meanwhile (SIGSTOP, its machine paused): no byte could come
// or go, and no handler run, in that time, so no deadline counts it.
constexpr auto kWatchPeriod = std::chrono::milliseconds(250);
constexpr auto kStalled = std::chrono::seconds(1);

// A request body in an anonymous mapping of its own: once unmapped it is the system's again,
// where a heap would keep it for the thread that read it.
class BodyBuffer {
public:
    BodyBuffer() = default;
    BodyBuffer(const BodyBuffer&) = delete;
    BodyBuffer& operator=(const BodyBuffer&) = delete;
    ~BodyBuffer() { release(); }

    // Room for `capacity` bytes in all, what is held kept; false when the system has no memory.
    bool reserve(std::size_t capacity) {
        if (capacity <= capacity_) return true;
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        capacity = (capacity + page - 1) / page * page;
        void* p = data_ ? ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE)
                        : ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return false;
        data_ = static_cast<char*>(p);
        capacity_ = capacity;
        return true;
    }
    void append(const char* bytes, std::size_t n) {  // within the room reserved
        std::memcpy(data_ + size_, bytes, n);
        size_ += n;
    }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    std::string_view view() const { return {data_, size_}; }
    void release() {
        if (data_) ::munmap(data_, capacity_);
        data_ = nullptr;
        size_ = capacity_ = 0;
    }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

struct Exchange {
    Request request;
    BodyBuffer body;
    bool begun = false;  // the handler has seen its headers
    // The target as received holds a space, a control byte or an escape of a NUL.
    bool unsafeTarget = false;
    std::size_t targetLength = 0;  // up to its first NUL
    // Its form: a path ("/..."), an absolute URI ("http://host/..."), "*", or none of them.
    enum class Form { origin, absolute, asterisk, other } form = Form::other;
    std::string address;      // the client's, whose bodies it is counted with
    std::size_t most = 0;     // the most its body may hold: its declared length, or the limit
    std::size_t charged = 0;  // bytes of the bodies' budget this one holds: those received
    // Set when the body is refused: the rest is read and dropped, and the refusal is the reply.
    int refusal = 0;
    bool linger = false;  // answered before its body was read: what comes after it is dropped
};

// A header as libmicrohttpd keeps it: where its name and value lie in its reading buffer.
struct RawField {
    const char* name;
    std::size_t nameSize;
    const char* value;
    std::size_t valueSize;
};

// A Content-Length value; nullopt when malformed (libmicrohttpd answers that itself), the
// largest value when too long for any number.
std::optional<unsigned long long> declaredLength(const char* length) {
    unsigned long long value = 0;
    for (const char* c = length; *c; ++c) {
        if (*c < '0' || *c > '9') return std::nullopt;
        if (value > (~0ull - 9) / 10) return ~0ull;
        value = value * 10 + static_cast<unsigned>(*c - '0');
    }
    return value;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The elements of a header that may be repeated or written as a list.
std::vector<std::string_view> listElements(const std::vector<Header>& headers, std::string_view name) {
    std::vector<std::string_view> out;
    for (const Header& h : headers) {
        if (!sameHeaderName(h.name, name)) continue;
        std::string_view rest = h.value;
        for (;;) {
            const std::size_t comma = rest.find(',');
            out.push_back(trimmed(rest.substr(0, comma)));
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return out;
}

bool spaceOrControl(char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }

// libmicrohttpd keeps a header name as it came: with the blank before its colon, or with a
// folded line's text glued on ("Transfer-Encodingchunked"). Such a name no longer frames the
// request as its sender meant it to, so the request is not read at all.
bool malformedName(std::string_view name) {
    if (name.empty() || std::any_of(name.begin(), name.end(), spaceOrControl)) return true;
    for (std::string_view framing : {std::string_view("Transfer-Encoding"), std::string_view("Content-Length")})
        if (name.size() > framing.size() && sameHeaderName(name.substr(0, framing.size()), framing)) return true;
    return false;
}

// A request is framed one way only: were its Content-Length and its Transfer-Encoding both
// honoured, or two lengths, what one reader takes for its body another reads as the next
// request. libmicrohttpd de-chunks a body only when the one Transfer-Encoding it finds is
// exactly "chunked", blanks after it included, and reads any other to the connection's end.
// A carriage return alone ends a line for some readers and not for others. An HTTP/1.0 message
// knows no transfer coding: one that names it is framed one way by its sender and another by
// a reader of 1.0.
// 400 or 501 when the request cannot be read as one request alone, 0 when it can.
int framingRefusal(const std::vector<Header>& headers, std::string_view version) {
    unsigned hosts = 0;
    for (const Header& h : headers)
        if (malformedName(h.name) || h.value.find_first_of(std::string_view("\r\0", 2)) != std::string::npos ||
            (sameHeaderName(h.name, "Host") && ++hosts > 1))
            return 400;
    const std::vector<std::string_view> lengths = listElements(headers, "Content-Length");
    const std::vector<std::string_view> codings = listElements(headers, "Transfer-Encoding");
    for (std::string_view length : lengths)
        if (length != lengths.front()) return 400;
    if (codings.empty()) return 0;
    if (!lengths.empty() || version == "HTTP/1.0") return 400;
    if (codings.size() != 1 || !sameHeaderName(codings.front(), "chunked")) return 501;
    for (const Header& h : headers)  // the one header that holds it
        if (sameHeaderName(h.name, "Transfer-Encoding")) return sameHeaderName(h.value, "chunked") ? 0 : 400;
    return 0;
}

// libmicrohttpd reads the header lines in place, from `block` (the request line) to the end of
// the empty line: it writes zeros over each line's end (CR LF, or LF alone) and over the colon,
// skips the blanks after the colon, and takes a name and a value as the text up to the next
// zero. A NUL inside a line hides the rest of it from every check ("Content-Length: 0\0" and
// more digits), and a folded line is glued onto the name. So each field must fill its line
// whole: its name, the colon, blanks, its value, then one or two zeros and the next name, or
// for the last the empty line's and the block's end. (A NUL just before the line's end hides
// nothing, and reads as that end.)
bool linesReadWhole(const char* block, std::size_t size, const std::vector<RawField>& fields) {
    const char* end = block + size;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const RawField& f = fields[i];
        const bool last = i + 1 == fields.size();
        const char* next = last ? end : fields[i + 1].name;
        const char* valueEnd = f.value + f.valueSize;
        if (f.name < block || f.value <= f.name + f.nameSize || valueEnd >= next || next > end) return false;
        const char* at = f.name + f.nameSize;
        if (*at++ != '\0') return false;
        while (at < f.value && (*at == ' ' || *at == '\t')) ++at;
        if (at != f.value) return false;
        const auto gap = static_cast<std::size_t>(next - valueEnd);
        if (gap > (last ? 4u : 2u) || (last && gap < 2) || std::any_of(valueEnd, next, [](char c) { return c != 0; }))
            return false;
    }
    return true;
}

// The length of the scheme of an absolute-form target ("http" of "http://host/path", as sent to
// a proxy); 0 when it has none.
std::size_t schemeLength(std::string_view target) {
    const std::size_t scheme = target.find("://");
    if (scheme == std::string_view::npos || scheme == 0) return 0;
    for (std::size_t i = 0; i < scheme; ++i)
        if (!std::isalpha(static_cast<unsigned char>(target[i])) && target[i] != '+' && target[i] != '-' &&
            target[i] != '.')
            return 0;
    return scheme;
}

// An absolute-form target names its resource by its path.
std::string originForm(std::string target) {
    const std::size_t scheme = schemeLength(target);
    if (scheme == 0) return target;
    const std::size_t path = target.find('/', scheme + 3);
    return path == std::string::npos ? "/" : target.substr(path);
}

// Room for `needed` bytes of a body that may hold `most`: doubled as the body grows, so that it
// moves a few times only.
std::size_t roomFor(std::size_t needed, std::size_t capacity, std::size_t most) {
    if (needed <= capacity) return capacity;
    return std::max(needed, std::min(std::max(2 * capacity, kFirstRoom), most));
}

// A target names a resource by its path, or by an absolute URI; "*" (the server itself) only for
// OPTIONS. Any other ("zenqo/vxq/..." without its slash) is read differently by each reader: a
// proxy's rules would not match it, and the handler would take it for a path all the same.
bool knownForm(Exchange::Form form, std::string_view method) {
    using Form = Exchange::Form;
    return form == Form::origin || form == Form::absolute || (form == Form::asterisk && method == "OPTIONS");
}

// Paths reach the handler as sent: the REST layer decodes them itself ("%u" escapes included).
size_t keepEscapes(void*, MHD_Connection*, char* s) { return std::strlen(s); }

MHD_Result collectHeader(void* cls, MHD_ValueKind, const char* key, size_t keySize, const char* value,
                         size_t valueSize) {
    auto* headers = static_cast<std::vector<Header>*>(cls);
    headers->push_back({std::string(key, keySize), value ? std::string(value, valueSize) : std::string()});
    return MHD_YES;
}

MHD_Result collectRaw(void* cls, MHD_ValueKind, const char* key, size_t keySize, const char* value, size_t valueSize) {
    static_cast<std::vector<RawField>*>(cls)->push_back({key, keySize, value ? value : key + keySize, valueSize});
    return MHD_YES;
}

// Reads and drops what the client still sends until it closes, kLingerTime or kLingerBytes.
void dropRest(MHD_socket socket) {
    const auto until = Clock::now() + kLingerTime;
    std::size_t dropped = 0;
    char buffer[16384];
    while (dropped < kLingerBytes) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd p{socket, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) == 0) return;
        const ssize_t n = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return;
        if (n > 0) dropped += static_cast<std::size_t>(n);
    }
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

// Whether the target holds an escape that the path's or a query's reader decodes to a NUL,
// which would end the text there for a reader that takes it as a C string.
bool escapesNul(std::string_view target) {
    for (std::size_t at = target.find('%'); at != std::string_view::npos; at = target.find('%', at + 1)) {
        const std::string_view rest = target.substr(at + 1);
        if (rest.substr(0, 2) == "00") return true;
        if (rest.size() >= 5 && (rest[0] == 'u' || rest[0] == 'U') && rest.substr(1, 4) == "0000") return true;
    }
    return false;
}

const char* reasonText(int status) {
    switch (status) {
        case 400: return "Bad Request";
        case 405: return "Method Not Allowed";
        case 413: return "Content Too Large";
        case 501: return "Not Implemented";
        default: return "Service Unavailable";
    }
}

// The bytes of the connection's replies its peer has acknowledged so far; nullopt when the
// system does not say.
std::optional<std::uint64_t> ackedBytes(MHD_socket socket) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        size < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked)
        return std::nullopt;
    return info.tcpi_bytes_acked;
}

}  // namespace

struct Server::Watched : admission::Place {
    // How a body arrives or a reply is taken: when its bytes so far are due at the floor rate,
    // never more than kCredit ahead of the last of them, and its rate over about the last kWindow.
    struct Flow {
        Clock::time_point from;  // when it began
        Clock::time_point due;   // when the bytes so far were due at the floor
        double recent = 0;       // bytes, each weighed down with its age
        Clock::time_point recentAt;

        void start(Clock::time_point now) {
            from = due = recentAt = now;
            recent = 0;
        }
        void add(std::size_t bytes, Clock::time_point now, std::size_t floor) {
            recent = recent * std::exp(-seconds(now - recentAt) / kWindow) + static_cast<double>(bytes);
            recentAt = now;
            if (floor == 0) return;
            // At most up to kCredit ahead of now, which `due` never passes.
            const double worth = std::min(static_cast<double>(bytes) / static_cast<double>(floor),
                                          seconds(kCredit) + seconds(now - due));
            due += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(worth));
        }
        // The process did not run for `lost`: the transfer is where it was, its floor never more
        // than kCredit ahead.
        void postpone(Clock::duration lost, Clock::time_point now) {
            from = std::min(from + lost, now);
            recentAt = std::min(recentAt + lost, now);
            due = std::min(due + lost, now + kCredit);
        }
        // Bytes a second; a transfer younger than the window counts over its age.
        double rate(Clock::time_point now) const {
            const double age = seconds(now - from);
            if (age <= 0) return recent > 0 ? HUGE_VAL : 0;
            return recent * std::exp(-seconds(now - recentAt) / kWindow) / (kWindow * -std::expm1(-age / kWindow));
        }
        static double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
    };

    using Phase = admission::Phase;
    MHD_socket socket = MHD_INVALID_SOCKET;
    Clock::time_point deadline;  // the largest value while busy or lingering
    Flow flow;                   // of its body, or of its reply
    bool paced = false;          // its reply's bytes can be followed
    std::uint64_t acked = 0;     // of the connection's bytes, those its peer acknowledged at the last look
    std::size_t held = 0;        // bytes of the bodies' budget its body holds
    bool left = false;           // out of the table: it no longer counts
    bool shut = false;           // shut down: its thread closes it
    bool refused = false;        // it found no place: its request is answered 503

    // The process did not run for `lost`, up to `now`: its times move on by it.
    void postpone(Clock::duration lost, Clock::time_point now) {
        opened = std::min(opened + lost, now);
        waitingSince = std::min(waitingSince + lost, now);
        flow.postpone(lost, now);
        if (deadline != Clock::time_point::max()) deadline += lost;
    }
};

namespace {

// A reply's body as the listener holds it until it has gone out.
struct HeldReply {
    Server* server;
    std::string bytes;
};

}  // namespace

std::string addressKey(const sockaddr* a) {
    if (!a) return {};
    if (a->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(a);
        return std::string(reinterpret_cast<const char*>(&v4->sin_addr), 4);
    }
    if (a->sa_family != AF_INET6) return {};
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(a);
    const auto* bytes = reinterpret_cast<const char*>(&v6->sin6_addr);
    // An IPv4 client on a dual-stack socket is the same client as on an IPv4 one.
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) return std::string(bytes + 12, 4);
    // A site gets a /64 at least, and its hosts pick addresses in it at will; but every link's
    // link-local addresses share one /64, so those are each their own.
    if (IN6_IS_ADDR_LINKLOCAL(&v6->sin6_addr)) return std::string(bytes, 16);
    return std::string(bytes, 8);
}

struct Server::Access {
    static MHD_Result handle(void* cls, MHD_Connection* connection, const char* url, const char* method,
                             const char* version, const char* upload, size_t* uploadSize, void** context) {
        auto* server = static_cast<Server*>(cls);
        auto* exchange = static_cast<Exchange*>(*context);
        if (!exchange) *context = exchange = new Exchange;  // made by `arrived` as a rule
        if (!exchange->begun) return begin(server, connection, *exchange, url, method, version);
        // A request without a body that asks for "100 Continue" gets it, and libmicrohttpd then
        // offers the next request's bytes as none of its body: only the call without them is the last.
        if (*uploadSize == 0 && upload) return MHD_YES;
        if (*uploadSize != 0) {
            // libmicrohttpd takes no reply while a body arrives: one that is refused on the way
            // is dropped as it comes and refused at its end.
            const std::size_t n = *uploadSize;
            *uploadSize = 0;
            take(server, connection, *exchange, upload, n);
            return MHD_YES;
        }
        if (exchange->refusal != 0) return refuse(server, connection, exchange->refusal);
        return answer(server, connection, *exchange);
    }

    static MHD_Result answer(Server* server, MHD_Connection* connection, Exchange& exchange) {
        exchange.request.body.assign(exchange.body.view());
        exchange.body.release();
        setBusy(server, connection);
        Response response = server->serve(exchange.request);
        // The handler is done with the body, and its memory is freed: so is its room, which a
        // reply going out would otherwise hold, and lose to another's body, for as long as it
        // is taken.
        std::string().swap(exchange.request.body);
        server->discharge(watched(connection), exchange.address, std::exchange(exchange.charged, 0));
        server->sending(connection);
        return send(server, connection, std::move(response));
    }

    // A reply's body goes to libmicrohttpd as it is, and a file is read as it goes out.
    static MHD_Result send(Server* server, MHD_Connection* connection, Response&& response) {
        MHD_Response* r = nullptr;
        if (response.file && response.file->size != 0) {
            auto* range = new FileRange(std::move(*response.file));
            r = MHD_create_response_from_callback(range->size, kFileBlock, &readFile, range, &closeFile);
            if (!r) delete range;
        } else if (response.file || response.body.empty()) {
            r = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
        } else {
            auto* held = new HeldReply{server, std::move(response.body)};
            {
                std::lock_guard<std::mutex> lock(server->watchMutex_);
                server->replies_ += held->bytes.size();
                server->peak_ = std::max(server->peak_, server->bodies_ + server->replies_);
            }
            r = MHD_create_response_from_buffer_with_free_callback_cls(held->bytes.size(), held->bytes.data(),
                                                                       &replySent, held);
            if (!r) replySent(held);
        }
        if (!r) return MHD_NO;
        for (const auto& h : response.headers) MHD_add_response_header(r, h.name.c_str(), h.value.c_str());
        if (response.closeConnection) MHD_add_response_header(r, MHD_HTTP_HEADER_CONNECTION, "close");
        MHD_Result ok = MHD_queue_response(connection, static_cast<unsigned>(response.status), r);
        MHD_destroy_response(r);
        return ok;
    }

    // A file cut shorter while it goes out ends its connection short of its length: sent by the
    // system's sendfile, it would find nothing more to send, and be tried again at once, for ever.
    static ssize_t readFile(void* cls, std::uint64_t at, char* buffer, std::size_t most) {
        const auto* range = static_cast<const FileRange*>(cls);
        for (;;) {
            const ssize_t n = ::pread(range->file->descriptor(), buffer, most, static_cast<off_t>(range->offset + at));
            if (n > 0) return n;
            if (n < 0 && errno == EINTR) continue;
            return MHD_CONTENT_READER_END_WITH_ERROR;
        }
    }

    static void closeFile(void* cls) { delete static_cast<FileRange*>(cls); }

    static void replySent(void* cls) {
        auto* held = static_cast<HeldReply*>(cls);
        held->server->releaseReply(held->bytes.size());
        delete held;
    }

    // The target as received, before libmicrohttpd splits off its query and reads "+" there as
    // a blank; the exchange made here is the request's context until `completed`.
    static void* arrived(void*, const char* uri, MHD_Connection*) {
        auto* exchange = new Exchange;
        exchange->targetLength = std::strlen(uri);
        const std::string_view target(uri, exchange->targetLength);
        exchange->unsafeTarget = std::any_of(target.begin(), target.end(), spaceOrControl) || escapesNul(target);
        using Form = Exchange::Form;
        exchange->form = target.starts_with('/')     ? Form::origin
                         : schemeLength(target) != 0 ? Form::absolute
                         : target == "*"             ? Form::asterisk
                                                     : Form::other;
        return exchange;
    }

    // The headers are in and no byte of the body has been read: a request that cannot be read
    // one way only, or whose body cannot be taken, is refused here.
    static MHD_Result begin(Server* server, MHD_Connection* connection, Exchange& exchange, const char* url,
                            const char* method, const char* version) {
        exchange.begun = true;
        exchange.request.method = method;
        exchange.request.path = originForm(url);
        MHD_get_connection_values_n(connection, MHD_HEADER_KIND, collectHeader, &exchange.request.headers);
        MHD_get_connection_values_n(connection, MHD_GET_ARGUMENT_KIND, collectQuery, &exchange.request.query);
        const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
        const std::optional<unsigned long long> declared = length ? declaredLength(length) : std::nullopt;
        const bool withBody = declared.value_or(0) != 0 ||
                              MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Transfer-Encoding") != nullptr;
        bool refused = false;
        if (Watched* w = watched(connection)) {
            std::lock_guard<std::mutex> lock(server->watchMutex_);
            exchange.address = w->address;
            refused = w->refused;
        }
        server->headersIn(connection, withBody);
        exchange.linger = true;  // until the request is taken
        if (refused) return refuse(server, connection, 503);
        if (!readWhole(connection, method)) return refuse(server, connection, 400);
        if (const int refusal = framingRefusal(exchange.request.headers, version))
            return refuse(server, connection, refusal);
        // libmicrohttpd ends the target at the blank before the version, which it makes a NUL:
        // any NUL before that one came with the target. It also skips blanks after the method.
        if (exchange.unsafeTarget || version <= url ||
            exchange.targetLength != static_cast<std::size_t>(version - url) - 1 ||
            url != method + std::strlen(method) + 1)
            return refuse(server, connection, 400);
        if (exchange.request.method == "CONNECT") return refuse(server, connection, 405);
        if (!knownForm(exchange.form, exchange.request.method)) return refuse(server, connection, 400);
        exchange.most = server->options_.bodyLimit;
        if (declared && *declared > exchange.most) return refuse(server, connection, 413);
        // A body is charged as it arrives; one that cannot fit beside those held now is refused
        // before it is sent.
        if (declared && !server->room(exchange.address, *declared)) return refuse(server, connection, 503);
        if (declared) exchange.most = *declared;
        exchange.linger = false;
        return MHD_YES;
    }

    // Whether libmicrohttpd read every header line whole (linesReadWhole); `method` begins its
    // reading buffer.
    static bool readWhole(MHD_Connection* connection, const char* method) {
        std::vector<RawField> fields;
        MHD_get_connection_values_n(connection, MHD_HEADER_KIND, collectRaw, &fields);
        const MHD_ConnectionInfo* size = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
        return size && linesReadWhole(method, size->header_size, fields);
    }

    // Bytes of the body: they count for its pace, and are kept while it is not refused.
    static void take(Server* server, MHD_Connection* connection, Exchange& exchange, const char* bytes, std::size_t n) {
        Watched* w = watched(connection);
        std::unique_lock<std::mutex> lock(server->watchMutex_);
        if (w && w->phase == Watched::Phase::body) {
            const Clock::time_point now = Clock::now();
            w->flow.add(n, now, server->options_.minRate);
            w->deadline = server->flowDeadline(*w);
        }
        if (exchange.refusal != 0) return;
        const std::size_t held = exchange.body.size();
        int refusal = n > server->options_.bodyLimit - held ? 413 : 0;
        if (refusal == 0 && server->charge(lock, w, exchange.address, n)) exchange.charged += n;
        else if (refusal == 0) refusal = 503;
        lock.unlock();
        if (refusal == 0 && !exchange.body.reserve(roomFor(held + n, exchange.body.capacity(), exchange.most)))
            refusal = 503;
        if (refusal == 0) {
            exchange.body.append(bytes, n);
            return;
        }
        exchange.refusal = refusal;
        exchange.body.release();
        server->discharge(w, exchange.address, exchange.charged);
        exchange.charged = 0;
    }

    // The rest of the body is never read, so the connection cannot carry another request.
    static MHD_Result refuse(Server* server, MHD_Connection* connection, int status) {
        setBusy(server, connection);
        Response reply = server->ownReply(status, reasonText(status), true);
        if (status == 405) reply.addHeader("Allow", server->options_.allow);
        return send(server, connection, std::move(reply));
    }

    static Watched* watched(MHD_Connection* connection) {
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return info ? static_cast<Watched*>(info->socket_context) : nullptr;
    }

    // Its request is in the handler, or its refusal goes out: no deadline holds it.
    static void setBusy(Server* server, MHD_Connection* connection) {
        Watched* w = watched(connection);
        if (!w) return;
        std::lock_guard<std::mutex> lock(server->watchMutex_);
        w->phase = Watched::Phase::busy;
        w->deadline = Clock::time_point::max();
    }

    // The next request of the connection has the whole time again; one answered before it was
    // read whole is closed once what its client still sends has been dropped.
    static void completed(void* cls, MHD_Connection* connection, void** context,
                          MHD_RequestTerminationCode termination) {
        auto* server = static_cast<Server*>(cls);
        bool linger = false;
        Watched* w = watched(connection);
        if (auto* exchange = static_cast<Exchange*>(*context)) {
            server->discharge(w, exchange->address, exchange->charged);
            linger = exchange->linger && termination == MHD_REQUEST_TERMINATED_COMPLETED_OK;
            delete exchange;
            *context = nullptr;
        }
        if (!w) return;
        {
            std::lock_guard<std::mutex> lock(server->watchMutex_);
            w->phase = linger ? Watched::Phase::lingering : Watched::Phase::waiting;
            w->waitingSince = Clock::now();
            w->kept = true;
            w->deadline = linger ? Clock::time_point::max() : server->deadlineFromNow();
        }
        // libmicrohttpd has sent the reply, and closes the connection once this returns.
        if (linger) {
            ::shutdown(w->socket, SHUT_WR);
            dropRest(w->socket);
        }
    }

    // Before the connection is taken: one over its address's limit costs no thread.
    static MHD_Result accepts(void* cls, const sockaddr* address, socklen_t) {
        auto* server = static_cast<Server*>(cls);
        const std::string key = addressKey(address);
        std::lock_guard<std::mutex> lock(server->watchMutex_);
        return server->refusedAtAccept(key) ? MHD_NO : MHD_YES;
    }

    static void connection(void* cls, MHD_Connection* connection, void** socketContext,
                           MHD_ConnectionNotificationCode code) {
        auto* server = static_cast<Server*>(cls);
        std::lock_guard<std::mutex> lock(server->watchMutex_);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            const MHD_ConnectionInfo* fd = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            const MHD_ConnectionInfo* from = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
            if (!fd) return;
            auto* w = new Watched;
            w->socket = fd->connect_fd;
            w->address = addressKey(from ? from->client_addr : nullptr);
            w->opened = w->waitingSince = Clock::now();
            w->deadline = server->deadlineFromNow();
            server->watched_.insert(w);
            *socketContext = w;
            server->admit(*w);
        } else if (auto* w = static_cast<Watched*>(*socketContext)) {
            // libmicrohttpd closes the socket after this, so nothing here touches a reused one.
            server->leaveTable(*w);
            server->watched_.erase(w);
            delete w;
            *socketContext = nullptr;
        }
    }
};

void Server::headersIn(MHD_Connection* connection, bool withBody) {
    Watched* w = Access::watched(connection);
    if (!w) return;
    std::lock_guard<std::mutex> lock(watchMutex_);
    w->phase = withBody ? Watched::Phase::body : Watched::Phase::busy;
    w->flow.start(Clock::now());
    w->deadline = withBody ? flowDeadline(*w) : Clock::time_point::max();
}

void Server::sending(MHD_Connection* connection) {
    Watched* w = Access::watched(connection);
    if (!w) return;
    const std::optional<std::uint64_t> acked = ackedBytes(w->socket);
    std::lock_guard<std::mutex> lock(watchMutex_);
    w->phase = Watched::Phase::sending;
    w->flow.start(Clock::now());
    w->paced = acked.has_value();
    w->acked = acked.value_or(0);
    w->deadline = w->paced ? flowDeadline(*w) : Clock::time_point::max();
}

std::chrono::steady_clock::time_point Server::flowDeadline(const Watched& w) const {
    if (options_.minRate == 0) return Clock::time_point::max();
    return w.flow.due + std::chrono::seconds(options_.grace);
}

// Under watchMutex_: the connections that hold places, their rates as of `now`.
std::vector<const admission::Place*> Server::table(Clock::time_point now) {
    std::vector<const admission::Place*> out;
    out.reserve(inTable_);
    for (Watched* w : watched_) {
        if (w->left) continue;
        const bool transfer = w->phase == Watched::Phase::body || w->phase == Watched::Phase::sending;
        w->rate = transfer ? w->flow.rate(now) : 0;
        out.push_back(w);
    }
    return out;
}

admission::Limits Server::limits() const {
    return {options_.connectionLimit, options_.perAddressLimit, static_cast<double>(options_.pace)};
}

// Under watchMutex_: a connection over its address's limit, none of whose others is idle, is
// refused before libmicrohttpd gives it a thread or a place.
bool Server::refusedAtAccept(const std::string& address) {
    const auto at = perAddress_.find(address);
    if (options_.perAddressLimit == 0 || at == perAddress_.end() || at->second < options_.perAddressLimit) return false;
    const Clock::time_point now = Clock::now();
    return admission::refusedAtAccept(table(now), address, limits(), now);
}

void Server::admit(Watched& arrival) {
    ++inTable_;
    const unsigned fromAddress = ++perAddress_[arrival.address];
    const bool tableFull = inTable_ > options_.connectionLimit;
    const bool addressFull = options_.perAddressLimit != 0 && fromAddress > options_.perAddressLimit;
    if (!tableFull && !addressFull) return;
    const Clock::time_point now = Clock::now();
    const admission::Decision d = admission::admit(table(now), arrival, limits(), now);
    if (d.givesWay) return cut(*const_cast<Watched*>(static_cast<const Watched*>(d.givesWay)));
    // Every place holds a request in the handler: its request's headers get a 503 when they come.
    leaveTable(arrival);
    arrival.refused = true;
    arrival.deadline = now + kRefusedWait;
}

void Server::cut(Watched& w) {
    // Its thread sees the connection end and closes it as if the client had gone.
    ::shutdown(w.socket, SHUT_RDWR);
    w.shut = true;
    leaveTable(w);
}

void Server::leaveTable(Watched& w) {
    if (w.left) return;
    w.left = true;
    --inTable_;
    const auto at = perAddress_.find(w.address);
    if (at != perAddress_.end() && --at->second == 0) perAddress_.erase(at);
}

bool Server::room(const std::string& address, std::size_t bytes) {
    std::unique_lock<std::mutex> lock(watchMutex_);
    return makeRoom(lock, address, bytes);
}

bool Server::charge(std::unique_lock<std::mutex>& lock, Watched* w, const std::string& address, std::size_t bytes) {
    if (!makeRoom(lock, address, bytes)) return false;
    bodies_ += bytes;
    bodiesFrom_[address] += bytes;
    if (w) w->held += bytes;
    peak_ = std::max(peak_, bodies_ + replies_);
    return true;
}

// Whether `bytes` more fit beside the bodies held, once the bodies of addresses that hold more
// than their share have given room back; it waits for that up to kRoomWait.
bool Server::makeRoom(std::unique_lock<std::mutex>& lock, const std::string& address, std::size_t bytes) {
    const std::size_t budget = options_.bodiesBudget;
    const Clock::time_point until = Clock::now() + kRoomWait;
    for (;;) {
        if (bodies_ <= budget && bytes <= budget - bodies_) return true;
        const auto mine = bodiesFrom_.find(address);
        const std::size_t holders = bodiesFrom_.size() + (mine == bodiesFrom_.end() ? 1 : 0);
        const std::size_t share = budget / holders;
        const std::size_t held = mine == bodiesFrom_.end() ? 0 : mine->second;
        if (held > share || bytes > share - held) return false;
        // What bodies already closed for room still hold is as good as given back.
        std::size_t coming = 0;
        Watched* chosen = nullptr;
        std::size_t chosenTheirs = 0;
        const Clock::time_point now = Clock::now();
        for (Watched* w : watched_) {
            // A request in the handler keeps its room until the handler returns: closed, it would
            // give nothing back in time, and its reply would be lost. (Then it holds none.)
            if (w->held == 0 || w->address == address || w->phase != Watched::Phase::body) continue;
            if (w->shut) {
                coming += w->held;
                continue;
            }
            const auto at = bodiesFrom_.find(w->address);
            const std::size_t theirs = at == bodiesFrom_.end() ? 0 : at->second;
            if (theirs <= share) continue;
            // The address furthest over its share gives way first, its slowest body first.
            if (!chosen || theirs > chosenTheirs ||
                (theirs == chosenTheirs && w->flow.rate(now) < chosen->flow.rate(now))) {
                chosen = w;
                chosenTheirs = theirs;
            }
        }
        if (bodies_ - std::min(coming, bodies_) + bytes > budget) {
            if (!chosen) return false;
            cut(*chosen);
            continue;
        }
        if (roomFreed_.wait_until(lock, until) == std::cv_status::timeout)
            return bodies_ <= budget && bytes <= budget - bodies_;
    }
}

void Server::discharge(Watched* w, const std::string& address, std::size_t bytes) {
    if (bytes == 0) return;
    bool burst = false;
    {
        std::lock_guard<std::mutex> lock(watchMutex_);
        bodies_ -= bytes;
        if (const auto at = bodiesFrom_.find(address); at != bodiesFrom_.end() && (at->second -= bytes) == 0)
            bodiesFrom_.erase(at);
        if (w) w->held -= std::min(w->held, bytes);
        burst = burstOver();
    }
    roomFreed_.notify_all();
    if (burst && options_.afterBurst) options_.afterBurst();
}

void Server::releaseReply(std::size_t bytes) {
    bool burst = false;
    {
        std::lock_guard<std::mutex> lock(watchMutex_);
        replies_ -= bytes;
        burst = burstOver();
    }
    if (burst && options_.afterBurst) options_.afterBurst();
}

// Under watchMutex_: whether the bodies and replies in flight are all gone after a burst.
bool Server::burstOver() {
    if (bodies_ + replies_ != 0) return false;
    const std::size_t peak = std::exchange(peak_, 0);
    return peak >= options_.burstMark;
}

Response Server::ownReply(int status, const std::string& text, bool close) const {
    Response r;
    r.status = status;
    r.addHeader("Content-Type", "text/html; charset=ISO-8859-1");
    for (const Header& h : options_.replyHeaders) r.headers.push_back(h);
    r.body = text;
    r.closeConnection = close;
    return r;
}

std::chrono::steady_clock::time_point Server::deadlineFromNow() const {
    return options_.requestTimeout == 0 ? Clock::time_point::max()
                                        : Clock::now() + std::chrono::seconds(options_.requestTimeout);
}

void Server::watch() {
    std::unique_lock<std::mutex> lock(watchMutex_);
    Clock::time_point last = Clock::now();
    while (!watchStop_) {
        watchWake_.wait_for(lock, kWatchPeriod);
        const Clock::time_point now = Clock::now();
        const Clock::duration late = now - last - kWatchPeriod;
        const Clock::duration lost = late >= kStalled ? late : Clock::duration::zero();
        last = now;
        for (Watched* w : watched_) {
            if (w->shut) continue;
            if (lost != Clock::duration::zero()) {
                w->postpone(lost, now);
                const bool transfer = w->phase == Watched::Phase::body || w->phase == Watched::Phase::sending;
                if (transfer && w->deadline != Clock::time_point::max()) w->deadline = flowDeadline(*w);
            }
            // A reply's pace is what its client has taken.
            if (w->phase == Watched::Phase::sending && w->paced) {
                if (const std::optional<std::uint64_t> acked = ackedBytes(w->socket); acked && *acked > w->acked) {
                    w->flow.add(static_cast<std::size_t>(*acked - w->acked), now, options_.minRate);
                    w->acked = *acked;
                    w->deadline = flowDeadline(*w);
                }
            }
            if (w->deadline <= now) cut(*w);
        }
    }
}

namespace {

// The server whose handler runs on this thread, for StepAside.
thread_local Server* tServing = nullptr;

}  // namespace

StepAside::StepAside() : server_(tServing) {
    if (server_) server_->counted_.fetch_sub(1);
}

StepAside::~StepAside() {
    if (server_) server_->counted_.fetch_add(1);
}

Response Server::serve(const Request& request) {
    Response response;
    busy_.fetch_add(1);
    if (counted_.fetch_add(1) >= options_.handlerLimit) {
        leave();
        return ownReply(500, options_.overCapacityText);
    }
    if (stopping_) {
        leave();
        return ownReply(503, "Service Unavailable", true);
    }
    tServing = this;
    try {
        handler_(request, response);
    } catch (const OverCapacity&) {
        response = ownReply(500, options_.overCapacityText);
    } catch (const std::exception& e) {
        response = ownReply(500, e.what());
    } catch (...) {
        response = ownReply(500, "Internal Server Error");
    }
    tServing = nullptr;
    leave();
    return response;
}

void Server::leave() {
    counted_.fetch_sub(1);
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
        daemon_ = MHD_start_daemon(
            flags, options_.port, &Access::accepts, this, &Access::handle, this, MHD_OPTION_CONNECTION_LIMIT,
            options_.connectionLimit + closingRoom(), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
            static_cast<size_t>(512 * 1024), MHD_OPTION_CONNECTION_TIMEOUT, options_.idleTimeout,
            MHD_OPTION_NOTIFY_COMPLETED, &Access::completed, this, MHD_OPTION_URI_LOG_CALLBACK, &Access::arrived, this,
            MHD_OPTION_NOTIFY_CONNECTION, &Access::connection, this, MHD_OPTION_UNESCAPE_CALLBACK, &keepEscapes,
            nullptr, MHD_OPTION_LISTEN_BACKLOG_SIZE, 1024u, MHD_OPTION_END);
        if (daemon_) break;
    }
    if (daemon_) {
        watchStop_ = false;
        watchdog_ = std::thread([this] { watch(); });
        return;
    }
    throw std::runtime_error("Could not bind socket. Address and port are already in use or not available: " +
                             std::to_string(options_.port));
}

unsigned Server::closingRoom() const {
    // The connections given way are closed by their own threads, soon but not at once; until
    // then libmicrohttpd counts them, and the table is kept here.
    return std::max(64u, options_.connectionLimit / 8);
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
    if (watchdog_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(watchMutex_);
            watchStop_ = true;
        }
        watchWake_.notify_all();
        watchdog_.join();
    }
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
}

std::uint16_t Server::port() const {
    if (!daemon_) return 0;
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    return info ? info->port : 0;
}

}  // namespace http
