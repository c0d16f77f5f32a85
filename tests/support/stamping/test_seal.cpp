/*
 * Loads a certificate and its private key from the fixtures and uses them to issue CFDI documents
 * again. Edits are made on the text, and the seal comes last, because it signs the cadena built
 * from the edited document.
 */
#include "support/stamping/test_seal.h"

#include <libxml/parser.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <regex>

#include "support/files.h"
#include "support/stamping/cfdi_oracle.h"
#include "support/tls/test_ca.h"

namespace testsupport {

TestSeal::TestSeal() {
    const std::string der = zq::test::readFixture("cfdi/certs/EKU9003173C9.cer");
    // d2i_X509 moves the pointer it is given, so it gets one of its own.
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    cert_.reset(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
    const std::string keyDer = zq::test::readFixture("cfdi/certs/EKU9003173C9.key");
    BIO* bio = BIO_new_mem_buf(keyDer.data(), static_cast<int>(keyDer.size()));
    key_.reset(d2i_PKCS8PrivateKey_bio(bio, nullptr, nullptr, const_cast<char*>("12345678a")), EVP_PKEY_free);
    BIO_free(bio);
}

// The serial's content bytes are themselves ASCII digits, so they are copied as text: 0x33 0x30
// reads "30".
std::string TestSeal::number() const {
    const ASN1_INTEGER* serial = X509_get0_serialNumber(cert_.get());
    return std::string(reinterpret_cast<const char*>(serial->data), serial->length);
}

std::string TestSeal::seal(std::string xml) const {
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET);
    xmlChar* version = xmlGetProp(xmlDocGetRootElement(doc), reinterpret_cast<const xmlChar*>("Version"));
    const std::string cadena = oracle::cadena(doc, version ? reinterpret_cast<const char*>(version) : "3.3");
    xmlFree(version);
    xmlFreeDoc(doc);
    // The text must already carry a Sello attribute, since setAttribute adds none.
    return setAttribute(xml, "Sello", oracle::signSha256(key_.get(), cadena));
}

std::string TestSeal::invoice(const std::function<std::string(std::string)>& change) const {
    std::string xml = withoutStamp(zq::test::readFixture("cfdi/cfdi33-real.xml"));
    xml = setAttribute(xml, "Certificado", oracle::base64Encode(derOf(cert_.get())));
    xml = setAttribute(xml, "NoCertificado", number());
    xml = std::regex_replace(xml, std::regex("Rfc=\"POT9207213D6\""), "Rfc=\"EKU9003173C9\"");
    // The change runs after the certificate is swapped in, so it can override those attributes
    // too, and before sealing, so the seal covers it.
    if (change) xml = change(xml);
    return seal(xml);
}

std::string setAttribute(std::string xml, const std::string& name, const std::string& value) {
    const std::size_t at = xml.find(" " + name + "=\"");
    if (at == std::string::npos) return xml;
    // The 3 counts the blank, the equals sign and the opening quote: for Sello the value starts at
    // + 8. The blank also keeps Certificado from matching inside NoCertificado.
    const std::size_t start = at + name.size() + 3;
    return xml.replace(start, xml.find('"', start) - start, value);
}

std::string withoutStamp(const std::string& xml) {
    return std::regex_replace(xml, std::regex("<tfd:TimbreFiscalDigital[^>]*/>"), "");
}

}  // namespace testsupport
