// What the engines' mail tests share: a CA of their own with a certificate for "localhost", the
// SMTP sink in each of its modes with the account the company's settings name, and a files
// folder (CarpetaArchivos) holding the shipped report templates.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/mail/smtp_sink.h"
#include "support/test_database.h"
#include "support/tls/test_ca.h"

namespace cfdi_test {

inline constexpr const char* kUsuarioCorreo = "facturacion@kemper-urgate.mx";
inline constexpr const char* kClaveCorreo = "Clave-Correo-77";

class MailWorld {
public:
    MailWorld();

    // The sink in `mode`, requiring kUsuarioCorreo and kClaveCorreo.
    std::unique_ptr<testsupport::SmtpSink> sink(testsupport::SinkMode mode) const;
    const std::string& caFile() const { return ca_->caFile(); }
    // A folder holding the shipped templates, for CarpetaArchivos.
    const std::string& archivos() const { return archivos_; }
    // The files left in archivos() besides the templates.
    std::vector<std::string> leftovers() const;

private:
    std::unique_ptr<zq::test::TempDir> dir_;
    std::unique_ptr<testsupport::TestCa> ca_;
    testsupport::KeyPair cert_;
    std::string archivos_;
};

// A CFDI 3.3 payment receipt of the demo's receipt CT0000001 (payment complement first), with
// the stamp whose UUID is `uuid`, or without stamp when `uuid` is empty.
std::string reciboPago33(const std::string& uuid);

}  // namespace cfdi_test
