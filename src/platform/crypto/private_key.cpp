#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include "platform/crypto/internal.h"

namespace crypto {
namespace {

struct SigFree {
    void operator()(X509_SIG* p) const { X509_SIG_free(p); }
};
struct InfoFree {
    void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

std::unique_ptr<X509_SIG, SigFree> readEncryptedInfo(std::string_view bytes) {
    std::size_t i = bytes.find_first_not_of(" \t\r\n");
    if (i != std::string_view::npos && bytes.substr(i).starts_with("-----BEGIN")) {
        BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
        X509_SIG* sig = bio ? PEM_read_bio_PKCS8(bio, nullptr, nullptr, nullptr) : nullptr;
        BIO_free(bio);
        return std::unique_ptr<X509_SIG, SigFree>(sig);
    }
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    return std::unique_ptr<X509_SIG, SigFree>(d2i_X509_SIG(nullptr, &p, static_cast<long>(bytes.size())));
}

}  // namespace

PrivateKey::PrivateKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PrivateKey::PrivateKey(PrivateKey&&) noexcept = default;
PrivateKey& PrivateKey::operator=(PrivateKey&&) noexcept = default;
PrivateKey::~PrivateKey() = default;

PrivateKey PrivateKey::loadEncryptedPkcs8(std::string_view bytes, std::string_view password) {
    clearErrors();
    auto sig = readEncryptedInfo(bytes);
    if (!sig) fail(Error::Kind::KeyDecrypt, "Not an encrypted PKCS#8 private key");
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, InfoFree> info(
        PKCS8_decrypt(sig.get(), password.data(), static_cast<int>(password.size())));
    if (!info) fail(Error::Kind::KeyDecrypt, "The password does not decrypt the private key");
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(EVP_PKCS82PKEY(info.get()));
    if (!pkey) fail(Error::Kind::KeyDecrypt, "The decrypted private key is not valid");
    if (!EVP_PKEY_is_a(pkey.get(), "RSA")) fail(Error::Kind::Unsupported, "The private key is not an RSA key");
    auto impl = std::make_unique<Impl>();
    impl->pkey = std::move(pkey);
    return PrivateKey(std::move(impl));
}

bool PrivateKey::matches(const Certificate& certificate) const {
    EVP_PKEY* pub = X509_get0_pubkey(certificate.impl().x509.get());
    bool same = pub && EVP_PKEY_eq(pub, impl_->pkey.get()) == 1;
    clearErrors();
    return same;
}

std::string PrivateKey::signSha256(std::string_view data) const {
    clearErrors();
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    std::size_t length = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(data.data());
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, impl_->pkey.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &length, in, data.size()) != 1)
        fail(Error::Kind::Operation, "Cannot sign");
    std::string signature(length, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, in, data.size()) != 1)
        fail(Error::Kind::Operation, "Cannot sign");
    signature.resize(length);
    return signature;
}

bool verifySha256(const Certificate& certificate, std::string_view data, std::string_view signature) {
    clearErrors();
    EVP_PKEY* pub = X509_get0_pubkey(certificate.impl().x509.get());
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!pub || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, pub) != 1)
        fail(Error::Kind::Operation, "Cannot verify");
    int ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                              reinterpret_cast<const unsigned char*>(data.data()), data.size());
    clearErrors();
    return ok == 1;
}

}  // namespace crypto
