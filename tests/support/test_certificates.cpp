/*
 * Builds a throwaway RSA key and a certificate signed with that same key, then encodes both as DER
 * and PEM strings. Each encoding goes through toBytes, which lends a memory BIO to a writer and
 * copies out what it wrote. A failed check throws, so a caller never gets a half-filled result.
 */
#include "support/test_certificates.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>

namespace zq::test {
namespace {

// Turns an OpenSSL free function into a deleter type without state, so the unique_ptr aliases
// below release their objects on every path, exceptions included.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

// The data pointer belongs to the BIO, so the bytes are copied while it is still alive.
std::string drain(BIO* bio) {
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(n));
}

template <typename Write>
std::string toBytes(Write write) {
    Bio bio(BIO_new(BIO_s_mem()));
    check(bio && write(bio.get()), "encoding");
    return drain(bio.get());
}

}  // namespace

TestCertificate makeTestCertificate(const TestCertificateOptions& o) {
    Pkey key(EVP_RSA_gen(2048));
    check(bool(key), "key generation");

    Cert cert(X509_new());
    check(bool(cert), "certificate");
    // The X.509 version field counts from zero, so 2 means version 3.
    X509_set_version(cert.get(), 2);
    // The characters are read as one big-endian number: "30" becomes 0x3330, which is 13104. The
    // certificate's serial therefore holds the digits' ASCII codes, not their decimal value.
    BIGNUM* serial =
        BN_bin2bn(reinterpret_cast<const unsigned char*>(o.serial.data()), static_cast<int>(o.serial.size()), nullptr);
    check(serial && BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get())), "serial");
    BN_free(serial);
    // Offsets are in seconds from now: -1 day gives -86400, so by default the certificate is
    // already valid.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), o.validFromDays * 86400L);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), o.validToDays * 86400L);
    X509_NAME* name = X509_get_subject_name(cert.get());
    // The first -1 takes the length up to the terminating null; the second -1 and the 0 append the
    // entry as a separate part of the name.
    auto add = [&](const char* field, const std::string& value) {
        check(X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0) == 1,
              field);
    };
    add("CN", o.commonName);
    add("x500UniqueIdentifier", o.rfc);
    // The issuer is a copy of the subject, so both entries must be added before this.
    X509_set_issuer_name(cert.get(), name);
    X509_set_pubkey(cert.get(), key.get());
    // Signing comes last because the signature covers the fields set above. On success it returns
    // the signature's size, not 1.
    check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signature");

    TestCertificate out;
    out.certificateDer = toBytes([&](BIO* b) { return i2d_X509_bio(b, cert.get()) == 1; });
    out.certificatePem = toBytes([&](BIO* b) { return PEM_write_bio_X509(b, cert.get()) == 1; });
    const EVP_CIPHER* cipher = EVP_aes_256_cbc();
    auto* pass = const_cast<char*>(o.password.c_str());
    int passLen = static_cast<int>(o.password.size());
    out.keyPkcs8Der = toBytes(
        [&](BIO* b) { return i2d_PKCS8PrivateKey_bio(b, key.get(), cipher, pass, passLen, nullptr, nullptr) == 1; });
    out.keyPkcs8Pem = toBytes([&](BIO* b) {
        return PEM_write_bio_PKCS8PrivateKey(b, key.get(), cipher, pass, passLen, nullptr, nullptr) == 1;
    });
    out.publicKeyPem = toBytes([&](BIO* b) { return PEM_write_bio_PUBKEY(b, key.get()) == 1; });
    return out;
}

}  // namespace zq::test
