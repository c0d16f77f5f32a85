#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/net/internal.h"

namespace net::detail {

namespace {

// What tells a changed file: a store is built again when one of its files is replaced or
// rewritten.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified = 0;  // ns
    bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const std::string& path) {
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0) return {};
    return {true, st.st_dev, st.st_ino, st.st_size,
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

using StorePtr = std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)>;

struct CachedStore {
    StorePtr store{nullptr, X509_STORE_free};
    FileStamp bundle, extra;
};

// The trust stores in use, by CA file ("" for the system's alone). Reading the system's
// bundle, some 150 certificates, costs more than the rest of a handshake, so a store is built
// once and shared by every transfer that trusts the same files; a store is safe to share
// between threads once built.
std::mutex storesMutex;
std::map<std::string, CachedStore> stores;

// A new store with what curl itself would load (its bundle and folder, with its verification
// flags) and the certificates of `caFile`; null with `error` set when a file cannot be read.
StorePtr buildStore(const std::string& bundle, const std::string& folder, const std::string& caFile,
                    std::string& error) {
    StorePtr store(X509_STORE_new(), X509_STORE_free);
    if (!store) {
        error = "no memory for a certificate store";
        return {nullptr, X509_STORE_free};
    }
    if (!bundle.empty() && X509_STORE_load_file(store.get(), bundle.c_str()) != 1) {
        error = "the CA bundle " + bundle + " cannot be read";
        return {nullptr, X509_STORE_free};
    }
    if (!folder.empty() && X509_STORE_load_path(store.get(), folder.c_str()) != 1) {
        error = "the CA folder " + folder + " cannot be read";
        return {nullptr, X509_STORE_free};
    }
    if (!caFile.empty() && X509_STORE_load_file(store.get(), caFile.c_str()) != 1) {
        error = "the CA file " + caFile + " cannot be read";
        return {nullptr, X509_STORE_free};
    }
    X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    return store;
}

// The shared store for these files, built again when one of them changed; null with `error`
// set when a file cannot be read. The caller owns one reference.
X509_STORE* sharedStore(const std::string& bundle, const std::string& folder, const std::string& caFile,
                        std::string& error) {
    const FileStamp bundleNow = stampOf(bundle), extraNow = stampOf(caFile);
    std::lock_guard lock(storesMutex);
    CachedStore& cached = stores[caFile];
    if (!cached.store || cached.bundle != bundleNow || cached.extra != extraNow) {
        StorePtr store = buildStore(bundle, folder, caFile, error);
        if (!store) {
            stores.erase(caFile);
            return nullptr;
        }
        cached = {std::move(store), bundleNow, extraNow};
    }
    X509_STORE_up_ref(cached.store.get());
    return cached.store.get();
}

std::string infoText(CURL* curl, CURLINFO info) {
    char* text = nullptr;
    return curl_easy_getinfo(curl, info, &text) == CURLE_OK && text ? text : "";
}

}  // namespace

TlsSetup::TlsSetup(TlsSettings settings, std::chrono::milliseconds timeout)
    : settings_(std::move(settings)), timeout_(timeout) {}

void TlsSetup::apply(CURL* curl) {
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    // The trust store comes from onContext, shared between transfers: curl reads nothing.
    bundle_ = infoText(curl, CURLINFO_CAINFO);
    folder_ = infoText(curl, CURLINFO_CAPATH);
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &TlsSetup::onContext);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, this);
}

CURLcode TlsSetup::onContext(CURL*, void* sslContext, void* self) {
    auto* setup = static_cast<TlsSetup*>(self);
    auto* ctx = static_cast<SSL_CTX*>(sslContext);
    X509_STORE* store = sharedStore(setup->bundle_, setup->folder_, setup->settings_.caFile, setup->detail_);
    if (!store) return CURLE_SSL_CACERT_BADFILE;
    SSL_CTX_set_cert_store(ctx, store);  // takes the reference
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
