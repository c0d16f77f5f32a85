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

size_t appendBody(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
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
    return size * count;
}

// curl drops a custom header written "Name:" with nothing after it, and sends "Name;" as "Name:".
std::string wireLine(const std::string& line) {
    const auto colon = line.find(':');
    if (colon != std::string::npos && text::trim(std::string_view(line).substr(colon + 1)).empty())
        return line.substr(0, colon) + ";";
    return line;
}

struct Origin {
    std::string scheme, host, port;
};

std::optional<Origin> originOf(const std::string& url) {
    CURLU* parsed = curl_url();
    std::optional<Origin> out;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char *scheme = nullptr, *host = nullptr, *port = nullptr;
        if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
            out = Origin{text::lower(scheme), text::lower(host), port};
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(parsed);
    return out;
}

// One exchange, no redirection followed.
Response postOnce(const Request& request, const std::string& url, bool toOrigin, std::string& location) {
    detail::CurlHandle handle;
    CURL* curl = handle.get();
    char errorBuffer[CURL_ERROR_SIZE] = "";
    Response response;
    curl_slist* lines = nullptr;
    lines = curl_slist_append(lines, ("Content-Type: " + request.contentType).c_str());
    lines = curl_slist_append(lines, "Expect:");
    for (const std::string& line : request.headers) lines = curl_slist_append(lines, wireLine(line).c_str());
    if (toOrigin)
        for (const std::string& line : request.originHeaders) lines = curl_slist_append(lines, wireLine(line).c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> owned(lines, curl_slist_free_all);

    detail::TlsSetup tls(request.tls, request.timeout);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, lines);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeout.count()));
    detail::IdleWatch idle(curl, request.timeout);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, takeHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.headers);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    tls.apply(curl);

    const CURLcode code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    // A reply whose headers came goes with the failure of its body, so that what it announced
    // is not lost.
    if (code != CURLE_OK && response.status == 0) response = {};
    if (code == CURLE_ABORTED_BY_CALLBACK)
        throw Error("No answer within " + std::to_string(request.timeout.count()) + " ms", std::move(response));
    if (code != CURLE_OK) throw Error(tls.failure(code, errorBuffer), std::move(response));
    char* next = nullptr;
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &next);
    location = next ? next : "";
    return response;
}

}  // namespace

void initialize() {
    std::call_once(initialized, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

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
    std::string url = request.url;
    for (int hop = 0;; ++hop) {
        const std::optional<Origin> here = originOf(url);
        const bool toOrigin = here && here->host == origin->host && here->port == origin->port;
        std::string location;
        Response response = postOnce(request, url, toOrigin, location);
        const bool redirected = response.status >= 300 && response.status < 400 && !location.empty();
        if (!redirected) return response;
        if (hop >= request.maxRedirects) throw Error("Too many redirections, the last to " + location);
        const std::optional<Origin> target = originOf(location);
        if (!target || target->scheme != "https") throw Error("Redirection to an address that is not HTTPS refused: " + location);
        url = location;
    }
}

namespace detail {

CurlHandle::CurlHandle() : curl(curl_easy_init()) {
    if (!curl) throw Error("curl_easy_init failed");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
}

CurlHandle::~CurlHandle() { curl_easy_cleanup(curl); }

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
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, maxBytes);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK) {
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
