#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "platform/net/internal.h"

namespace net::detail {

TlsSetup::TlsSetup(TlsSettings settings, std::chrono::milliseconds timeout)
    : settings_(std::move(settings)), timeout_(timeout) {}

void TlsSetup::apply(CURL* curl) {
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    // The store is extended below; a store cached across transfers would keep what one added.
    curl_easy_setopt(curl, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &TlsSetup::onContext);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, this);
}

CURLcode TlsSetup::onContext(CURL*, void* sslContext, void* self) {
    auto* setup = static_cast<TlsSetup*>(self);
    auto* ctx = static_cast<SSL_CTX*>(sslContext);
    if (!setup->settings_.caFile.empty() &&
        X509_STORE_load_file(SSL_CTX_get_cert_store(ctx), setup->settings_.caFile.c_str()) != 1) {
        setup->detail_ = "the CA file " + setup->settings_.caFile + " cannot be read";
        return CURLE_SSL_CACERT_BADFILE;
    }
    if (setup->settings_.checkRevocation) SSL_CTX_set_cert_verify_callback(ctx, &TlsSetup::onVerify, setup);
    return CURLE_OK;
}

int TlsSetup::onVerify(X509_STORE_CTX* context, void* self) {
    if (X509_verify_cert(context) <= 0) return 0;
    auto* setup = static_cast<TlsSetup*>(self);
    bool revoked = false;
    setup->detail_ = checkRevocation(context, setup->timeout_, revoked);
    if (setup->detail_.empty()) return 1;
    X509_STORE_CTX_set_error(context, revoked ? X509_V_ERR_CERT_REVOKED : X509_V_ERR_UNABLE_TO_GET_CRL);
    return 0;
}

IdleWatch::IdleWatch(CURL* curl, std::chrono::milliseconds timeout, bool fromHandshake)
    : curl_(curl),
      timeout_(timeout),
      connectedInfo_(fromHandshake ? CURLINFO_APPCONNECT_TIME_T : CURLINFO_CONNECT_TIME_T),
      lastMove_(std::chrono::steady_clock::now()) {
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &IdleWatch::onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
}

int IdleWatch::onProgress(void* self, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto* w = static_cast<IdleWatch*>(self);
    const auto now = std::chrono::steady_clock::now();
    curl_off_t connected = 0;
    curl_easy_getinfo(w->curl_, w->connectedInfo_, &connected);
    if (connected == 0 || down != w->lastDown_ || up != w->lastUp_) {
        w->lastDown_ = down;
        w->lastUp_ = up;
        w->lastMove_ = now;
    }
    return now - w->lastMove_ > w->timeout_ ? 1 : 0;
}

std::string TlsSetup::failure(CURLcode code, const char* errorBuffer) const {
    std::string message = errorBuffer && *errorBuffer ? errorBuffer : curl_easy_strerror(code);
    if (!detail_.empty()) message += " (" + detail_ + ")";
    return message;
}

}  // namespace net::detail
