// The tax authority's transforms run through xsltproc, the reference the builders are held to.
#pragma once

#include <string>

namespace cfdi_test {

// A file below tests/fixtures (ZQ_FIXTURES_DIR), read whole.
std::string readFixture(const std::string& relative);
// The path of a transform below tests/fixtures/sat, the mirror of the tax authority's site, e.g.
// "3/cadenaoriginal_3_3/cadenaoriginal_3_3.xslt".
std::string satTransform(const std::string& relative);
// Runs xsltproc with the transform over the XML text; its output as text. Fails the test when
// xsltproc cannot run.
std::string xsltproc(const std::string& transform, const std::string& xml);
// The stamp element of a document as a document of its own, with the namespace declarations it
// inherits, for the stamp's transform.
std::string timbreAsDocument(const std::string& xml);
// xmllint's complaint about the XML text against the repository's copy of the authority's 3.3
// schema bundle with its complements; "" when the document is valid.
std::string schemaErrors33(const std::string& xml);
// openssl's complaint about the base64 RSA-SHA256 signature over `data` with the public key of
// `certificate` (DER bytes or PEM text); "" when openssl says "Verified OK".
std::string signatureErrors(const std::string& certificate, const std::string& signatureBase64,
                            const std::string& data);
// Without the trailing line breaks that files of expected text may carry.
std::string withoutTrailingNewlines(std::string s);

}  // namespace cfdi_test
