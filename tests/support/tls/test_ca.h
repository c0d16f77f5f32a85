// A certificate authority made by the tests: its root, server certificates for loopback
// peers (optionally naming a CRL and an OCSP responder), revocation lists, the index file
// that `openssl ocsp` serves from, and RSA signing certificates with a 20-digit serial like
// the tax authority's. Everything lives in memory and, as PEM, in the folder given.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace testsupport {

struct KeyPair {
    std::shared_ptr<X509> cert;
    std::shared_ptr<EVP_PKEY> key;
    std::string certFile;  // PEM
    std::string keyFile;   // PEM, unencrypted
    std::string serialHex;
};

struct ServerCertOptions {
    std::vector<std::string> dnsNames = {"localhost"};
    std::vector<std::string> ipAddresses = {"127.0.0.1"};
    std::string crlUrl{};   // "" for no distribution point
    std::string ocspUrl{};  // "" for no authority information
};

class TestCa {
public:
    // Makes the root "Zenqo Test CA" and writes it as folder/ca.pem (+ ca.key).
    explicit TestCa(std::string folder);

    const KeyPair& root() const { return root_; }
    const std::string& caFile() const { return root_.certFile; }

    // A TLS server certificate signed by the root, written as folder/NAME.pem and NAME.key.
    KeyPair issueServer(const std::string& name, const ServerCertOptions& options = {});
    // An RSA-2048 signing certificate whose serial is the ASCII of `digits` (20 digits), as
    // the authority numbers its certificates; self-issued by the root.
    KeyPair issueSigner(const std::string& name, const std::string& digits, const std::string& subjectCn);

    // A DER CRL of the root listing `revoked`, current for a day.
    std::string crl(const std::vector<const KeyPair*>& revoked) const;
    // Writes the `openssl ocsp -index` file: every issued certificate valid, `revoked` revoked.
    void writeOcspIndex(const std::string& path, const std::vector<const KeyPair*>& revoked) const;

private:
    std::string folder_;
    KeyPair root_;
    std::vector<KeyPair> issued_;
    long nextSerial_ = 1000;
};

// The PEM text of a certificate; the DER bytes.
std::string pemOf(X509* cert);
std::string derOf(X509* cert);

}  // namespace testsupport
