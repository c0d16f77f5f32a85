// What the test provider knows of the tax authority's rules, built on the authority's own
// files (tests/fixtures/sat) through libxml2, libxslt and OpenSSL, never on the service's code.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

typedef struct _xmlDoc xmlDoc;

namespace testsupport::oracle {

// "3.3" and "4.0".
bool knownVersion(const std::string& version);
// "" when `doc` is valid by the schema bundle of `version`, else the first error.
std::string schemaErrors(xmlDoc* doc, const std::string& version);
// The cadena original of a CFDI of `version`, or of a TimbreFiscalDigital 1.1 ("TFD").
std::string cadena(xmlDoc* doc, const std::string& version);

std::string base64Encode(const std::string& bytes);
std::string base64Decode(const std::string& text);               // "" when it is not base64
std::string signSha256(EVP_PKEY* key, const std::string& data);  // base64
bool verifySha256(X509* cert, const std::string& data, const std::string& signatureBase64);

}  // namespace testsupport::oracle
