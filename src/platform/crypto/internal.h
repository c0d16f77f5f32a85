// Internal: the OpenSSL handles behind the crypto objects, and the error helper.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "platform/crypto/crypto.h"

namespace crypto {

struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};

struct Certificate::Impl {
    std::unique_ptr<X509, X509Free> x509;
};

struct PrivateKey::Impl {
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey;
};

// `what` followed by OpenSSL's first queued reason (the queue is emptied).
[[noreturn]] void fail(Error::Kind kind, const std::string& what);
// Empties OpenSSL's error queue of this thread.
void clearErrors();

}  // namespace crypto
