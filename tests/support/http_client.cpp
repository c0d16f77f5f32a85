/*
 * Sends HTTP requests through libcurl and collects status, headers and body into an HttpReply.
 * Both httpRequest() and HttpClient::request() end in perform(), which sets every option afresh on
 * the handle it gets. They differ in the handle's life: httpRequest() makes one for a single call,
 * while HttpClient keeps one so that its connection can be used again. During the transfer libcurl
 * calls onBody and onHeader, which fill the reply piece by piece.
 */
#include "support/http_client.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace testsupport {

namespace {

bool sameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    // libcurl may deliver a body in several pieces, so each is appended; returning any other count
    // than the one received would abort the transfer.
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* reply = static_cast<HttpReply*>(user);
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // Each response begins with its own status line, so clearing here leaves only the last
    // response's headers.
    if (line.rfind("HTTP/", 0) == 0) {
        reply->headers.clear();  // a new status line (after "100 Continue")
    } else if (auto colon = line.find(':'); colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        reply->headers.emplace_back(line.substr(0, colon), value);
    }
    return size * count;
}

}  // namespace

std::string HttpReply::header(const std::string& name) const {
    for (const auto& [n, v] : headers)
        if (sameName(n, name)) return v;
    return {};
}

std::vector<std::string> HttpReply::headerValues(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& [n, v] : headers)
        if (sameName(n, name)) out.push_back(v);
    return out;
}

std::string sessionOf(const HttpReply& reply) {
    const std::string pragma = reply.header("Pragma");
    std::size_t start = pragma.find("dssession=");
    if (start == std::string::npos) return {};
    // Steps over the ten characters of "dssession=". For "dssession=AB12,x" start becomes 10 and
    // the comma is at 14, which gives the four characters "AB12". Without a comma the length is
    // huge and substr stops at the end of the text.
    start += 10;
    return pragma.substr(start, pragma.find(',', start) - start);
}

namespace {

CURL* newHandle() {
    // Global initialisation must happen once before handles are used, and call_once keeps this so
    // when several threads make their first request together.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* c = curl_easy_init();
    if (!c) throw std::runtime_error("curl_easy_init failed");
    return c;
}

HttpReply perform(CURL* c, const HttpRequest& request) {
    // Clears the options of the previous request, among them pointers to a reply that is gone, but
    // keeps the handle's open connections, on which HttpClient's keep-alive depends.
    curl_easy_reset(c);
    HttpReply reply;
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
    // Keeps libcurl from using signals for its time-outs, which matters in a process with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, request.timeoutSeconds);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &reply);
    if (request.method == "HEAD") {
        // Sends HEAD and tells libcurl not to wait for a body, even if the reply has a
        // Content-Length.
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (request.method == "POST" || request.method == "PUT" || !request.body.empty()) {
        // libcurl does not copy these bytes, so request.body must live until the transfer ends.
        // The explicit size lets a body contain zero bytes. This option also makes the method
        // POST, so any other method has to be named afterwards.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
        if (request.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method != "GET") {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    // A header without a value removes the one libcurl would add, so a large body is sent without
    // waiting for "100 Continue".
    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    for (const auto& h : request.headers) headers = curl_slist_append(headers, h.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    CURLcode rc = curl_easy_perform(c);
    curl_slist_free_all(headers);
    // Only a failed transfer throws; a status such as 404 or 500 is returned as an ordinary reply.
    if (rc != CURLE_OK) throw std::runtime_error(std::string("HTTP request failed: ") + curl_easy_strerror(rc));
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
}

}  // namespace

HttpReply httpRequest(const HttpRequest& request) {
    // The smart pointer frees the handle also when perform() throws.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(newHandle(), curl_easy_cleanup);
    return perform(curl.get(), request);
}

HttpClient::HttpClient() : curl_(newHandle()) {}

HttpClient::~HttpClient() { curl_easy_cleanup(static_cast<CURL*>(curl_)); }

HttpReply HttpClient::request(const HttpRequest& request) { return perform(static_cast<CURL*>(curl_), request); }

HttpReply httpGet(const std::string& url, std::vector<std::string> headers) {
    HttpRequest r;
    r.url = url;
    r.headers = std::move(headers);
    return httpRequest(r);
}

}  // namespace testsupport
