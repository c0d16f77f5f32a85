// Certificates and keys made by the tests: an RSA key with a self-signed certificate of a
// chosen serial number, subject and validity, in the forms the tax authority issues them
// (certificate DER, private key as encrypted PKCS#8 DER), also as PEM. Keys are 2048 bits.
#pragma once

#include <string>

namespace zq::test {

struct TestCertificateOptions {
    std::string serial = "30001000000500003416";  // the ASCII bytes become the serial number
    std::string commonName = "EMISOR DE PRUEBA";
    std::string rfc = "EKU9003173C9";  // the tax authority's x500UniqueIdentifier
    long validFromDays = -1;           // relative to now
    long validToDays = 365;
    std::string password = "12345678a";
};

struct TestCertificate {
    std::string certificateDer;
    std::string certificatePem;
    std::string keyPkcs8Der;  // encrypted with the password (PBES2, AES-256-CBC)
    std::string keyPkcs8Pem;  // the same, "ENCRYPTED PRIVATE KEY"
    std::string publicKeyPem;
};

TestCertificate makeTestCertificate(const TestCertificateOptions& options = {});

}  // namespace zq::test
