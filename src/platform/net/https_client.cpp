/*
 * Posts requests over HTTPS with libcurl, following redirections itself, and offers a simpler
 * blocking fetch over HTTP or HTTPS. post() fixes one deadline for all hops and calls postOnce()
 * for each; that sets up a fresh curl handle and lets perform() drive it while the callbacks fill
 * the Response. Failures of a post are thrown as Error, with whatever part of the reply is worth
 * keeping, whereas fetch() returns false and a text.
 */
#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/net/internal.h"
#include "platform/net/net.h"
#include "platform/text/strings.h"

namespace net {

namespace {

std::once_flag initialized;

// Where the body goes: kept up to `limit` bytes (0 for none); past it, what fits is kept and the
// transfer ends.
struct BodySink {
    // Refers to the caller's string, which must outlive the transfer and, when there is a limit,
    // must not start out longer than it: the room left is computed unsigned.
    std::string& body;
    std::size_t limit;
    // Tells a stop at the limit from other write failures, since curl reports CURLE_WRITE_ERROR
    // for both.
    bool over = false;
};

size_t appendBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    const std::size_t n = size * count;
    // With a limit of 10 and 8 bytes held, a chunk of 5 adds 2 and returns 0, which makes curl end
    // the transfer; a chunk of 2 fills the body exactly and the transfer goes on.
    if (sink->limit != 0 && n > sink->limit - sink->body.size()) {
        sink->body.append(data, sink->limit - sink->body.size());
        sink->over = true;
        return 0;
    }
    sink->body.append(data, n);
    return n;
}

size_t takeHeader(char* data, size_t size, size_t count, void* user) {
    auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        headers->clear();  // a new reply: after "100 Continue" or a redirection
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        headers->emplace_back(std::string(line.substr(0, colon)), text::trim(line.substr(colon + 1)));
    }
    // The full count is returned even for lines that were skipped or trimmed, because any other
    // number would make curl abort the transfer.
    return size * count;
}

// curl drops a custom header written "Name:" with nothing after it, and sends "Name;" as "Name:".
std::string wireLine(const std::string& line) {
    // "X-Empty: " becomes "X-Empty;" and so reaches the server as an empty header; "A: b" and a
    // line without a colon pass unchanged.
    const auto colon = line.find(':');
    if (colon != std::string::npos && text::trim(std::string_view(line).substr(colon + 1)).empty())
        return line.substr(0, colon) + ";";
    return line;
}

// Scheme and host are in lower case and the port is filled in, so origins compare as plain
// strings: under https, "Host" equals "host:443".
struct Origin {
    std::string scheme, host, port;
};

std::optional<Origin> originOf(const std::string& url) {
    CURLU* parsed = curl_url();
    std::optional<Origin> out;
    // Without flags curl guesses no scheme, so an address lacking one gives nullopt.
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char *scheme = nullptr, *host = nullptr, *port = nullptr;
        if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
            out = Origin{text::lower(scheme), text::lower(host), port};
        // curl_free() ignores null, so all three can be released even when a lookup failed before
        // the later ones were set.
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(parsed);
    return out;
}

using Clock = std::chrono::steady_clock;

std::string deadlineMessage(const Request& request) {
    return "No complete answer within " + std::to_string(request.deadline.count()) + " ms of the post";
}

// How a transfer ended in perform().
struct Ended {
    // Stays CURLE_OK when perform() itself gave up, so success requires checking all three fields.
    CURLcode code = CURLE_OK;   // curl's result when curl ended it
    bool pastDeadline = false;  // the deadline passed with the transfer still going
    bool idle = false;          // once connected, nothing moved either way for the whole time-out
};

// Bytes moved either way so far.
curl_off_t moved(CURL* curl) {
    curl_off_t down = 0, up = 0;
    curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &down);
    curl_easy_getinfo(curl, CURLINFO_SIZE_UPLOAD_T, &up);
    return down + up;
}

// What has already arrived is read past the deadline for this long at most, as long as each
// read finds more.
constexpr std::chrono::milliseconds kDrain{1000};

// Runs the transfer through curl's multi interface, judging the deadline and the time-out only
// after reading what has arrived: a process stopped meanwhile (SIGSTOP) past both, with the
// whole answer waiting in its socket, keeps it, where curl's own timers would end the transfer
// on waking before reading it. Until connected, the connection time-out (curl's) governs.
Ended perform(CURL* curl, Clock::time_point deadline, std::chrono::milliseconds timeout) {
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
    if (!multi) throw Error("curl_multi_init failed");
    if (curl_multi_add_handle(multi.get(), curl) != CURLM_OK) throw Error("curl_multi_add_handle failed");
    // Declared after `multi` and so destroyed before it: the easy handle is detached before the
    // multi handle is cleaned up, on a throw as well. The easy handle remains the caller's, who
    // still queries it afterwards.
    struct Added {
        CURLM* multi;
        CURL* curl;
        ~Added() { curl_multi_remove_handle(multi, curl); }
    } added{multi.get(), curl};
    Ended ended;
    // No byte count equals -1, so the first pass counts as movement.
    curl_off_t last = -1;
    Clock::time_point lastMove = Clock::now();
    std::chrono::milliseconds wait{0};
    for (;;) {
        curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
        int running = 0;
        const CURLMcode failed = curl_multi_perform(multi.get(), &running);
        if (failed != CURLM_OK) throw Error(std::string("curl_multi_perform: ") + curl_multi_strerror(failed));
        // Looked at before the deadline, so an answer that is complete by now is kept even when it
        // is late.
        if (running == 0) {
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi.get(), &left))
                if (message->msg == CURLMSG_DONE) ended.code = message->data.result;
            return ended;
        }
        const Clock::time_point now = Clock::now();
        curl_off_t connected = 0;
        // Remains 0 until the TLS handshake is done. Until then `lastMove` is renewed on each
        // pass, so the idle time-out starts counting only from there.
        curl_easy_getinfo(curl, CURLINFO_APPCONNECT_TIME_T, &connected);
        const curl_off_t bytes = moved(curl);
        const bool moving = bytes != last;
        if (moving || connected == 0) {
            last = bytes;
            lastMove = now;
        }
        if (now >= deadline) {
            // Waking 300 ms late with data queued, the loop reads on without waiting until a pass
            // finds nothing new or a second has passed since the deadline. The sum is formed only
            // once the deadline is past, so it cannot overflow for time_point::max().
            if (moving && now < deadline + kDrain) {
                wait = std::chrono::milliseconds(0);
                continue;
            }
            ended.pastDeadline = true;
            return ended;
        }
        if (connected > 0 && now - lastMove >= timeout) {
            ended.idle = true;
            return ended;
        }
        // curl_multi_poll wakes sooner for curl's own timers (the connection time-out among them).
        Clock::time_point until = deadline;
        if (connected > 0) until = std::min(until, lastMove + timeout);
        // Rounded up, because 0.4 ms cut to 0 would make the loop spin until the moment came. The
        // cap of one second also keeps the value within poll's int when there is no deadline.
        wait = std::chrono::ceil<std::chrono::milliseconds>(
            std::min<Clock::duration>(until - now, std::chrono::seconds(1)));
    }
}

// One exchange, no redirection followed, ended by `deadline` (Clock::time_point::max() for none).
Response postOnce(const Request& request, const std::string& url, bool toOrigin, Clock::time_point deadline,
                  std::string& location) {
    using std::chrono::milliseconds;
    const bool bounded = deadline != Clock::time_point::max();
    // Less than a whole millisecond left counts as nothing left, and the hop is not started.
    const milliseconds left =
        bounded ? std::chrono::duration_cast<milliseconds>(deadline - Clock::now()) : request.timeout;
    if (left <= milliseconds(0)) throw Error(deadlineMessage(request));
    // With a time-out of 30 s and 4 s left to the deadline, connecting gets 4 s.
    const milliseconds waits = std::min(request.timeout, left);
    detail::CurlHandle handle;
    CURL* curl = handle.get();
    char errorBuffer[CURL_ERROR_SIZE] = "";
    Response response;
    curl_slist* lines = nullptr;
    lines = curl_slist_append(lines, ("Content-Type: " + request.contentType).c_str());
    // Removes the header curl may add by itself to a larger post, which would hold the body back
    // while waiting for "100 Continue".
    lines = curl_slist_append(lines, "Expect:");
    for (const std::string& line : request.headers) lines = curl_slist_append(lines, wireLine(line).c_str());
    // On a hop to another host or port these headers are left out, so a redirection cannot carry
    // them elsewhere.
    if (toOrigin)
        for (const std::string& line : request.originHeaders) lines = curl_slist_append(lines, wireLine(line).c_str());
    // curl keeps only a pointer to the list, so it must live until the transfer is over.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> owned(lines, curl_slist_free_all);

    detail::TlsSetup tls(request.tls, waits);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    // Redirections are left to post(), which checks each target before anything is sent there.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // The body is not copied, so `request` must stay unchanged during the transfer. Its size is
    // given separately, so NUL bytes in it are sent too.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, lines);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(waits.count()));
    BodySink sink{response.body, request.maxBody};
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, takeHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.headers);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    tls.apply(curl);

    const Ended ended = perform(curl, deadline, request.timeout);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    // A reply whose headers came goes with the failure of its body, so that what it announced
    // is not lost.
    const bool failed = ended.code != CURLE_OK || ended.pastDeadline || ended.idle;
    if (failed && response.status == 0) response = {};
    curl_off_t connected = 0;
    curl_easy_getinfo(curl, CURLINFO_APPCONNECT_TIME_T, &connected);
    // The secure connection stood but no status came: the server may already have received the
    // post, unlike after a failure to connect.
    const bool unanswered = connected > 0 && response.status == 0;
    // Tested ahead of the general curl failure, whose text would report only a write error and not
    // the limit.
    if (ended.code == CURLE_WRITE_ERROR && sink.over)
        throw Error("The answer passed the limit of " + std::to_string(request.maxBody) + " bytes",
                    std::move(response));
    if (ended.pastDeadline) throw Error(deadlineMessage(request), std::move(response), unanswered);
    if (ended.idle)
        throw Error("No answer within " + std::to_string(request.timeout.count()) + " ms", std::move(response),
                    unanswered);
    if (ended.code != CURLE_OK) throw Error(tls.failure(ended.code, errorBuffer), std::move(response), unanswered);
    char* next = nullptr;
    // curl gives the target as an absolute address, also for a relative Location. The text belongs
    // to the handle, hence the copy before `handle` goes.
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &next);
    location = next ? next : "";
    return response;
}

}  // namespace

void initialize() {
    // Concurrent first callers wait here until the one running the initialization has finished.
    std::call_once(initialized, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Returns the first match, ignoring case. A missing header and an empty one both give an empty
// string; hasHeader() tells them apart.
std::string Response::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (text::iequals(n, name)) return v;
    return {};
}

bool Response::hasHeader(std::string_view name) const {
    for (const auto& entry : headers)
        if (text::iequals(entry.first, name)) return true;
    return false;
}

Response post(const Request& request) {
    initialize();
    const std::optional<Origin> origin = originOf(request.url);
    if (!origin || origin->scheme != "https") throw Error("Only HTTPS addresses are allowed: " + request.url);
    // Taken once for all hops: of 10 s, a first hop that uses 7 leaves 3 to the next.
    const Clock::time_point deadline =
        request.deadline.count() > 0 ? Clock::now() + request.deadline : Clock::time_point::max();
    std::string url = request.url;
    for (int hop = 0;; ++hop) {
        const std::optional<Origin> here = originOf(url);
        // The scheme needs no comparison, since an address that is not HTTPS never gets this far.
        const bool toOrigin = here && here->host == origin->host && here->port == origin->port;
        std::string location;
        Response response = postOnce(request, url, toOrigin, deadline, location);
        // A 3xx without a target, such as 304, is returned to the caller as it is.
        const bool redirected = response.status >= 300 && response.status < 400 && !location.empty();
        if (!redirected) return response;
        // With maxRedirects at 2, up to three posts are made, and a redirection in answer to the
        // third throws. Each hop posts the same body again, whichever 3xx code asked for it.
        if (hop >= request.maxRedirects) throw Error("Too many redirections, the last to " + location);
        const std::optional<Origin> target = originOf(location);
        if (!target || target->scheme != "https")
            throw Error("Redirection to an address that is not HTTPS refused: " + location);
        url = location;
    }
}

namespace detail {

CurlHandle::CurlHandle() : curl(curl_easy_init()) {
    if (!curl) throw Error("curl_easy_init failed");
    // Keeps curl from using signals for its time-outs, which would disturb a process with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
}

CurlHandle::~CurlHandle() { curl_easy_cleanup(curl); }

// Succeeds only on status 200; redirections are not followed, so a 302 is an error. An empty
// `postBody` makes it a GET. The answer is appended to `reply`, which may hold part of it, or an
// error page, when false is returned.
bool fetch(const std::string& url, const std::string& postBody, const std::string& contentType,
           std::chrono::milliseconds timeout, std::string& reply, std::string& error) {
    constexpr curl_off_t maxBytes = 32 * 1024 * 1024;
    CurlHandle handle;
    CURL* curl = handle.get();
    char errorBuffer[CURL_ERROR_SIZE] = "";
    curl_slist* lines = nullptr;
    if (!contentType.empty()) lines = curl_slist_append(lines, ("Content-Type: " + contentType).c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> owned(lines, curl_slist_free_all);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, lines);
    if (!postBody.empty()) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, postBody.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postBody.size()));
    }
    // Refuses an answer whose declared length is too great; the sink's limit catches one that
    // declares none.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, maxBytes);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    BodySink sink{reply, static_cast<std::size_t>(maxBytes)};
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK) {
        // The buffer stays empty when curl has no details to give, and the general text for the
        // code stands in.
        error = *errorBuffer ? errorBuffer : curl_easy_strerror(code);
        return false;
    }
    if (status != 200) {
        error = "HTTP status " + std::to_string(status);
        return false;
    }
    return true;
}

}  // namespace detail

}  // namespace net
