// The tax authority's public test seal (EKU9003173C9, tests/fixtures/cfdi/certs), for tests
// that need documents sealed as the demo company seals them: the real 3.3 invoice of the
// fixtures, unstamped, issued again with the test seal and sealed over the authority's cadena.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <functional>
#include <memory>
#include <string>

namespace testsupport {

class TestSeal {
public:
    TestSeal();
    X509* cert() const { return cert_.get(); }
    EVP_PKEY* key() const { return key_.get(); }
    std::string number() const;  // "30001000000500003416"

    // cfdi/cfdi33-real.xml without its stamp, issued by the demo company with this seal, and
    // sealed after `change` edits its text.
    std::string invoice(const std::function<std::string(std::string)>& change = {}) const;
    // Seals a CFDI 3.3 or 4.0 text again: its Sello over the cadena of the authority's
    // transform of its version.
    std::string seal(std::string xml) const;

private:
    std::shared_ptr<X509> cert_;
    std::shared_ptr<EVP_PKEY> key_;
};

// The first attribute of that name (preceded by a blank) set to `value`.
std::string setAttribute(std::string xml, const std::string& name, const std::string& value);
// The document without its TimbreFiscalDigital element.
std::string withoutStamp(const std::string& xml);

}  // namespace testsupport
