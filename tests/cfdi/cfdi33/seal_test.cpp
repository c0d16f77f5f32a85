// AbrirSellos and SellaFactura: the CSD's number and certificate text, the files that can never
// seal refused when opened, the validity period checked where a seal is made.
#include <gtest/gtest.h>

#include <fstream>

#include "fixture.h"
#include "platform/crypto/crypto.h"
#include "platform/text/base64.h"
#include "support/files.h"
#include "support/test_certificates.h"

namespace {

using cfdi33_test::InvoicingTest;

// Its tests make certificate files with write, open them with AbrirSellos and read the outcome of
// sealing with sealFailure. The files go to folder(), where AbrirSellos looks up relative names.
class SealTest : public InvoicingTest {
protected:
    // Writes a made certificate and its key beside the program, as `name`.cer and `name`.key.
    static void write(const std::string& name, const zq::test::TestCertificate& made) {
        // Each stream closes at the end of its statement, so both files are complete before a test
        // opens them. An existing file of the same name is overwritten, so the tests use names
        // other than csd.
        std::ofstream(folder() + "/" + name + ".cer", std::ios::binary) << made.certificateDer;
        std::ofstream(folder() + "/" + name + ".key", std::ios::binary) << made.keyPkcs8Der;
    }

    // Turns the exception SellaFactura throws into its message, so a refusal can be compared as
    // text. A seal that is made gives "no failure", which then shows up as a mismatch in the
    // comparison.
    static std::string sealFailure(cfdi33::TFacturaEFormV33& e, const std::string& cadena) {
        try {
            e.SellaFactura(e.gSellos, cadena);
        } catch (const std::exception& ex) {
            return ex.what();
        }
        return "no failure";
    }
};

TEST_F(SealTest, TheTestCsdOpensWithItsNumberAndCertificate) {
    cfdi33::TFacturaEFormV33 e;
    std::string error;
    ASSERT_TRUE(e.AbrirSellos("csd.cer", "csd.key", "12345678a", error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(e.datosTimbrado.gNoCertificado, "30001000000500003416");
    // The certificate text is the base64 of the whole file, and the next check wants it on a
    // single line.
    EXPECT_EQ(e.datosTimbrado.gCertificado, text::base64Encode(zq::test::readFixture("cfdi/certs/EKU9003173C9.cer")));
    EXPECT_EQ(e.datosTimbrado.gCertificado.find('\n'), std::string::npos);

    // Equal cadenas give equal seals, made over the UTF-8 bytes with the certificate's key.
    const std::string cadena = "||3.3|F|1|2024-01-01T10:00:00|Papelería Núñez||";
    std::string seal = e.SellaFactura(e.gSellos, cadena);
    EXPECT_EQ(e.SellaFactura(e.gSellos, cadena), seal);
    // The certificate is loaded again from the fixture file instead of taken from the engine, so
    // the check does not depend on what the engine opened.
    auto cert = crypto::Certificate::load(zq::test::readFixture("cfdi/certs/EKU9003173C9.cer"));
    // The seal is base64 text, while the verification takes the raw signature bytes.
    EXPECT_TRUE(crypto::verifySha256(cert, cadena, text::base64Decode(seal)));

    // An absolute path is taken as it stands.
    ASSERT_TRUE(e.AbrirSellos(folder() + "/csd.cer", folder() + "/csd.key", "12345678a", error));
}

TEST_F(SealTest, FilesThatCanNeverSealAreRefused) {
    // A second pair whose key opens with the same password; joined with csd.cer, it gets past the
    // password and fails on the match between key and certificate.
    write("otra", zq::test::makeTestCertificate({.serial = "30001000000500009999"}));
    struct Case {
        const char* name;
        std::string cer, key, password, error;
    } cases[] = {
        {"wrong password", "csd.cer", "csd.key", "MiClaveSecreta",
         "La contraseña de la llave privada es incorrecta o la llave no es PKCS#8."},
        {"certificate as key", "csd.cer", "csd.cer", "12345678a",
         "La contraseña de la llave privada es incorrecta o la llave no es PKCS#8."},
        {"another certificate's key", "csd.cer", "otra.key", "12345678a",
         "La llave privada no corresponde al certificado."},
        {"missing certificate", "no.cer", "csd.key", "12345678a", "No existe el archivo " + folder() + "/no.cer."},
        {"missing key", "csd.cer", "no.key", "12345678a", "No existe el archivo " + folder() + "/no.key."},
        {"key as certificate", "csd.key", "csd.key", "12345678a",
         "El archivo " + folder() + "/csd.key no contiene un certificado válido."},
    };
    for (const auto& c : cases) {
        cfdi33::TFacturaEFormV33 e;
        std::string error;
        // A good pair is opened first so that there is something to release. Without it, the final
        // check would pass even if a failed opening left the earlier key in place.
        ASSERT_TRUE(e.AbrirSellos("csd.cer", "csd.key", "12345678a", error));
        EXPECT_FALSE(e.AbrirSellos(c.cer, c.key, c.password, error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        // The message must not repeat the password. It counts in the first case, the one that uses
        // this password.
        EXPECT_EQ(error.find("MiClaveSecreta"), std::string::npos);
        // The earlier certificate is released: nothing can be sealed after a failed opening.
        EXPECT_EQ(sealFailure(e, "||x||"), "No se han abierto el certificado y la llave privada del emisor.") << c.name;
    }
}

TEST_F(SealTest, AShortSerialOpensWithItsMessage) {
    write("corta", zq::test::makeTestCertificate({.serial = "123"}));
    cfdi33::TFacturaEFormV33 e;
    std::string error;
    // The result is true although a message comes back: a serial of 3 characters instead of 20 is
    // a warning, so callers must go by the return value and not by an empty error. The two blanks
    // at the end of the message are part of the comparison.
    EXPECT_TRUE(e.AbrirSellos("corta.cer", "corta.key", "12345678a", error));
    EXPECT_EQ(error, "Número de Serie (longitud <> 20)  ");
    EXPECT_EQ(e.datosTimbrado.gNoCertificado, "123");
    EXPECT_FALSE(e.SellaFactura(e.gSellos, "||x||").empty());
}

TEST_F(SealTest, AnExpiredCertificateOpensButDoesNotSeal) {
    // The periods are in days relative to now, so the test does not age. The two days of margin
    // keep the hour or the time zone from changing the result.
    write("vencido", zq::test::makeTestCertificate({.validFromDays = -400, .validToDays = -2}));
    write("futuro", zq::test::makeTestCertificate({.validFromDays = 2, .validToDays = 400}));
    for (const char* name : {"vencido", "futuro"}) {
        cfdi33::TFacturaEFormV33 e;
        std::string error;
        // Opening succeeds with no message, because the validity period is looked at when
        // SellaFactura runs.
        ASSERT_TRUE(e.AbrirSellos(std::string(name) + ".cer", std::string(name) + ".key", "12345678a", error));
        EXPECT_EQ(error, "");
        // A certificate not yet valid is refused with the same message as an expired one.
        EXPECT_EQ(sealFailure(e, "||x||"), "El certificado del emisor no está vigente.") << name;
    }
}

}  // namespace
