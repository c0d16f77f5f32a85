// Certificates, private keys, RSA signatures and AES on OpenSSL 3. Values are plain bytes in
// std::string; nothing here reads files, knows a document format or writes a message for users.
//
//   crypto::Certificate cert = crypto::Certificate::load(derOrPem);
//   crypto::PrivateKey key = crypto::PrivateKey::loadEncryptedPkcs8(keyBytes, password);
//   if (!key.matches(cert)) ...;
//   std::string signature = key.signSha256(data);             // RSA PKCS#1 v1.5, raw bytes
//   bool ok = crypto::verifySha256(cert, data, signature);
//
// Failures throw crypto::Error with a kind callers can tell apart and OpenSSL's reason in
// the text. Objects are values that own their OpenSSL handles; one object may be used from
// one thread at a time, distinct objects from any number of threads.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/text/datetime.h"

namespace crypto {

class Error : public std::runtime_error {
public:
    enum class Kind {
        Format,       // the bytes are not what was asked for (no certificate, no PKCS#8 structure)
        KeyDecrypt,   // an encrypted key that the password does not open, or no encrypted PKCS#8
        Unsupported,  // a key or algorithm this layer does not handle
        Operation,    // signing, verifying or decrypting failed
    };
    Error(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// An X.509 certificate.
class Certificate {
public:
    // DER, or PEM ("-----BEGIN CERTIFICATE-----"); throws Error(Format) otherwise.
    static Certificate load(std::string_view bytes);

    Certificate(Certificate&&) noexcept;
    Certificate& operator=(Certificate&&) noexcept;
    ~Certificate();

    std::string der() const;
    // The serial number's magnitude, big-endian, without a sign byte (a serial of 0 gives one
    // zero byte).
    std::string serialBytes() const;
    // The validity period, in UTC.
    text::DateTime notBefore() const;
    text::DateTime notAfter() const;
    // True when `utc` lies within the validity period (both ends included).
    bool validAt(const text::DateTime& utc) const;

    struct Impl;
    const Impl& impl() const { return *impl_; }

private:
    explicit Certificate(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// An RSA private key.
class PrivateKey {
public:
    // An encrypted PKCS#8 key (EncryptedPrivateKeyInfo) as DER, or as PEM
    // ("-----BEGIN ENCRYPTED PRIVATE KEY-----"). A wrong password, and anything that is not an
    // encrypted PKCS#8 key, throw Error(KeyDecrypt); a key that is not RSA, Error(Unsupported).
    static PrivateKey loadEncryptedPkcs8(std::string_view bytes, std::string_view password);

    PrivateKey(PrivateKey&&) noexcept;
    PrivateKey& operator=(PrivateKey&&) noexcept;
    ~PrivateKey();

    // True when this key is the private half of the certificate's public key.
    bool matches(const Certificate& certificate) const;
    // RSA PKCS#1 v1.5 over the SHA-256 digest of `data`: the signature's raw bytes.
    std::string signSha256(std::string_view data) const;

    struct Impl;

private:
    explicit PrivateKey(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// True when `signature` (raw bytes) is the certificate key's RSA PKCS#1 v1.5 SHA-256
// signature of `data`.
bool verifySha256(const Certificate& certificate, std::string_view data, std::string_view signature);

// AES-256 in ECB mode without padding: `key` of 32 bytes, `data` of whole 16-byte blocks;
// throws Error(Operation) otherwise.
std::string aes256EcbDecrypt(std::string_view key, std::string_view data);

}  // namespace crypto
