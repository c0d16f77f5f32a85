#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/pem.h>

#include <ctime>

#include "platform/crypto/internal.h"

namespace crypto {
namespace {

bool isPem(std::string_view bytes) {
    std::size_t i = bytes.find_first_not_of(" \t\r\n");
    return i != std::string_view::npos && bytes.substr(i).starts_with("-----BEGIN");
}

text::DateTime toDateTime(const ASN1_TIME* time) {
    std::tm tm{};
    if (!time || ASN1_TIME_to_tm(time, &tm) != 1) fail(Error::Kind::Format, "Invalid certificate validity date");
    return {{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday}, {tm.tm_hour, tm.tm_min, tm.tm_sec, 0}};
}

}  // namespace

Certificate::Certificate(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Certificate::Certificate(Certificate&&) noexcept = default;
Certificate& Certificate::operator=(Certificate&&) noexcept = default;
Certificate::~Certificate() = default;

Certificate Certificate::load(std::string_view bytes) {
    clearErrors();
    X509* x509 = nullptr;
    if (isPem(bytes)) {
        BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
        if (bio) x509 = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
    } else {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
        x509 = d2i_X509(nullptr, &p, static_cast<long>(bytes.size()));
    }
    if (!x509) fail(Error::Kind::Format, "Not an X.509 certificate");
    auto impl = std::make_unique<Impl>();
    impl->x509.reset(x509);
    return Certificate(std::move(impl));
}

std::string Certificate::der() const {
    unsigned char* out = nullptr;
    int n = i2d_X509(impl_->x509.get(), &out);
    if (n < 0) fail(Error::Kind::Format, "Cannot encode the certificate");
    std::string der(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
    OPENSSL_free(out);
    return der;
}

std::string Certificate::serialBytes() const {
    BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(impl_->x509.get()), nullptr);
    if (!bn) fail(Error::Kind::Format, "Invalid certificate serial number");
    std::string bytes(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(bytes.data()));
    BN_free(bn);
    if (bytes.empty()) bytes.assign(1, '\0');
    return bytes;
}

text::DateTime Certificate::notBefore() const { return toDateTime(X509_get0_notBefore(impl_->x509.get())); }
text::DateTime Certificate::notAfter() const { return toDateTime(X509_get0_notAfter(impl_->x509.get())); }

bool Certificate::validAt(const text::DateTime& utc) const { return notBefore() <= utc && utc <= notAfter(); }

}  // namespace crypto
