// Pieces the clients of this library share; not part of its interface.
#pragma once

#include <curl/curl.h>
#include <openssl/x509.h>

#include <chrono>
#include <string>

#include "platform/net/tls.h"

namespace net::detail {

// Owns a curl easy handle.
struct CurlHandle {
    CurlHandle();
    ~CurlHandle();
    CurlHandle(const CurlHandle&) = delete;
    CurlHandle& operator=(const CurlHandle&) = delete;
    CURL* get() const { return curl; }
    CURL* curl;
};

// Once connected, ends a transfer (CURLE_ABORTED_BY_CALLBACK) when nothing has moved either
// way for the whole time-out: curl's own low-speed check averages over seconds and lets a
// silent peer hold on far longer. Until then the connection time-out governs. Must outlive
// the transfer. `fromHandshake`: the watch starts once the TLS handshake is done (a
// connection that begins with TLS), else once the TCP connection stands.
class IdleWatch {
public:
    IdleWatch(CURL* curl, std::chrono::milliseconds timeout, bool fromHandshake = true);

private:
    static int onProgress(void* self, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up);

    CURL* curl_;
    std::chrono::milliseconds timeout_;
    CURLINFO connectedInfo_;
    std::chrono::steady_clock::time_point lastMove_;
    curl_off_t lastDown_ = 0, lastUp_ = 0;
};

// A plain GET or POST for the revocation lookups (HTTP, where CRLs and OCSP responders live);
// false with `error` set when no complete 200 reply came.
bool fetch(const std::string& url, const std::string& postBody, const std::string& contentType,
           std::chrono::milliseconds timeout, std::string& reply, std::string& error);

// Verdict on a verified chain: "" when every certificate below the anchor is known not to be
// revoked (or names no source to ask), else why it is refused. `revoked` tells a revocation
// from an unknown status.
std::string checkRevocation(X509_STORE_CTX* verified, std::chrono::milliseconds timeout, bool& revoked);

// The TLS set-up of one transfer: apply() sets the curl options and the handshake hooks;
// the object must outlive the transfer.
class TlsSetup {
public:
    TlsSetup(TlsSettings settings, std::chrono::milliseconds timeout);
    void apply(CURL* curl);
    // curl's message for a failed transfer, completed with what the hooks found.
    std::string failure(CURLcode code, const char* errorBuffer) const;

private:
    static CURLcode onContext(CURL* curl, void* sslContext, void* self);
    static int onVerify(X509_STORE_CTX* context, void* self);

    TlsSettings settings_;
    std::chrono::milliseconds timeout_;
    std::string bundle_, folder_;  // the system's certificates, where curl has them
    std::string detail_;
};

}  // namespace net::detail
