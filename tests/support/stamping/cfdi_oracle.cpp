/*
 * Validates CFDI documents against XSD schemas, turns them into their cadena original by XSLT, and
 * makes and checks SHA-256 signatures in base64. schemaErrors() and cadena() pick a file by
 * version and have it compiled on first use by schemaFor() or transformFor(); the compiled objects
 * stay in one mutex-guarded store for the life of the process. The signing side shares none of
 * that state: signSha256() ends in base64Encode(), and verifySha256() starts from base64Decode().
 */
#include "support/stamping/cfdi_oracle.h"

#include <libxml/parser.h>
#include <libxml/xmlschemas.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "support/files.h"

namespace testsupport::oracle {

namespace {

constexpr const char* cfd = "sat/www.sat.gob.mx/sitio_internet/cfd/";

struct VersionFiles {
    // Null where there is only a transform, as for TFD, so schemaFor() must not be asked for such
    // an entry.
    const char* schema;
    const char* transform;
};

// Lookups use at(), so an unlisted version throws std::out_of_range. Schema paths are complete
// below the fixtures folder, while transform paths still need the prefix cfd.
const std::map<std::string, VersionFiles>& files() {
    static const std::map<std::string, VersionFiles> table = {
        {"3.3", {"sat/cfdi33-with-complements.xsd", "3/cadenaoriginal_3_3/cadenaoriginal_3_3.xslt"}},
        {"4.0", {"sat/cfdi40-with-complements.xsd", "4/cadenaoriginal_4_0/cadenaoriginal_4_0.xslt"}},
        {"TFD", {nullptr, "TimbreFiscalDigital/cadenaoriginal_TFD_1_1.xslt"}},
    };
    return table;
}

void quiet(void*, const char*, ...) {}

// Compiled schemas and transforms, made once and shared; libxml2 and libxslt allow one
// compiled schema or stylesheet to serve several threads, each with its own context.
struct Compiled {
    std::mutex mutex;
    std::map<std::string, xmlSchemaPtr> schemas;
    std::map<std::string, xsltStylesheetPtr> transforms;
};

Compiled& compiled() {
    // Initialised once even when threads race here, and never deleted, so nothing is destroyed at
    // exit while a thread may still use it.
    static Compiled* c = [] {
        xmlInitParser();
        xsltSetGenericErrorFunc(nullptr, quiet);
        return new Compiled;
    }();
    return *c;
}

xmlSchemaPtr schemaFor(const std::string& version) {
    Compiled& c = compiled();
    // Held through the compilation, so a second thread asking for the same version waits and then
    // finds the finished schema.
    std::lock_guard lock(c.mutex);
    // A new version gets a null entry here. A failed load leaves it null, so the next call tries
    // again.
    auto& schema = c.schemas[version];
    if (!schema) {
        xmlSchemaParserCtxtPtr parser =
            xmlSchemaNewParserCtxt(zq::test::fixturePath(files().at(version).schema).c_str());
        schema = xmlSchemaParse(parser);
        xmlSchemaFreeParserCtxt(parser);
        if (!schema) throw std::runtime_error("the schema of CFDI " + version + " does not load");
    }
    return schema;
}

xsltStylesheetPtr transformFor(const std::string& version) {
    Compiled& c = compiled();
    std::lock_guard lock(c.mutex);
    auto& sheet = c.transforms[version];
    if (!sheet) {
        sheet = xsltParseStylesheetFile(reinterpret_cast<const xmlChar*>(
            zq::test::fixturePath(std::string(cfd) + files().at(version).transform).c_str()));
        if (!sheet) throw std::runtime_error("the cadena transform of " + version + " does not load");
    }
    return sheet;
}

void collect(void* context, const char* format, ...) {
    auto* out = static_cast<std::string*>(context);
    if (!out->empty()) return;  // the first error says enough
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    *out = buffer;
}

}  // namespace

bool knownVersion(const std::string& version) { return version == "3.3" || version == "4.0"; }

std::string schemaErrors(xmlDoc* doc, const std::string& version) {
    xmlSchemaValidCtxtPtr validation = xmlSchemaNewValidCtxt(schemaFor(version));
    std::string error;
    xmlSchemaSetValidErrors(validation, collect, collect, &error);
    // 0 means valid, a positive value is an error code and -1 an internal failure, which may come
    // without a message.
    const int rc = xmlSchemaValidateDoc(validation, doc);
    xmlSchemaFreeValidCtxt(validation);
    if (rc != 0 && error.empty()) error = "invalid";
    // Warnings land in error too, so the return code decides, and a document that drew only
    // warnings still counts as valid.
    return rc == 0 ? "" : error;
}

std::string cadena(xmlDoc* doc, const std::string& version) {
    xsltStylesheetPtr sheet = transformFor(version);
    xmlDocPtr result = xsltApplyStylesheet(sheet, doc, nullptr);
    if (!result) throw std::runtime_error("the cadena transform failed");
    xmlChar* text = nullptr;
    int length = 0;
    xsltSaveResultToString(&text, &length, result, sheet);
    std::string out(reinterpret_cast<char*>(text), text ? length : 0);
    xmlFree(text);
    xmlFreeDoc(result);
    return out;
}

std::string base64Encode(const std::string& bytes) {
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock() appends: 5 bytes need 4 * 2 + 1 = 9, and the resize to n = 8 drops the
    // NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(n);
    return out;
}

std::string base64Decode(const std::string& text) {
    std::string clean;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) clean += c;
    if (clean.empty() || clean.size() % 4) return {};
    std::string out(clean.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
    if (n < 0) return {};
    // EVP_DecodeBlock() counts padding as decoded zero bytes: "TQ==" gives n = 3, and its two '='
    // bring that down to the single byte "M".
    std::size_t padding = 0;
    while (padding < 2 && clean[clean.size() - 1 - padding] == '=') ++padding;
    out.resize(static_cast<std::size_t>(n) - padding);
    return out;
}

std::string signSha256(EVP_PKEY* key, const std::string& data) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    size_t length = 0;
    // With a null output buffer EVP_DigestSign() only reports the room a signature needs; the
    // second call writes the signature and sets length to its real size.
    if (EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
        EVP_DigestSign(md.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(data.data()), data.size()) !=
            1)
        throw std::runtime_error("cannot sign");
    std::string signature(length, '\0');
    EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(data.data()), data.size());
    signature.resize(length);
    return base64Encode(signature);
}

bool verifySha256(X509* cert, const std::string& data, const std::string& signatureBase64) {
    const std::string signature = base64Decode(signatureBase64);
    // Borrowed from the certificate, so it is not freed here.
    EVP_PKEY* key = X509_get0_pubkey(cert);
    if (signature.empty() || !key) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Only 1 is a match: OpenSSL returns 0 for a wrong signature and may return other values for
    // errors.
    return EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
           EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

}  // namespace testsupport::oracle
