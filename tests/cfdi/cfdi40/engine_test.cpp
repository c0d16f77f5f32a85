// The 4.0 engine's object: connection, settings, text operations, the seal and the read-back of
// stamped documents, on a fresh copy of the demo company. Each test works in its engine's own
// transaction, which the engine rolls back when it goes.
#include <gtest/gtest.h>

#include "cfdi/common/errors.h"
#include "erp/errors.h"
#include "fixture.h"
#include "platform/crypto/crypto.h"
#include "platform/text/base64.h"

namespace {

using cfdi40_test::EngineTest;
using Engine = std::unique_ptr<cfdi40::TFacturaEFormV40>;

// The demo's stamped CFDI 4.0 (FA0000002 of client 13) and a stamped 3.3 (FA0000001).
constexpr int kFactura40 = 16003;
constexpr int kFactura33 = 16001;

// Reads through the engine's own query, so a document the engine has just stored can be read back
// before anything is committed.
std::string storedXml(cfdi40::TFacturaEFormV40& e, int doctoId) {
    auto& q = e.IBQuery2();
    q.sql("SELECT XML FROM USOS_FOLIOS_FISCALES WHERE DOCTO_ID = :D AND SISTEMA = 'VE'");
    q.setInt("D", doctoId);
    q.open();
    return q.text("XML");
}

// An unknown company is reported by an exception, not by a false result with a text in error.
// After that the object stays unconnected, and asking for its transaction throws too, so no caller
// can go on with a transaction that has no database.
TEST_F(EngineTest, ConnectsToTheCompanyAndRefusesAnUnknownOne) {
    Engine e = engine();
    ASSERT_TRUE(e->connected());
    EXPECT_GT(e->GetDoctoId(), 0);

    cfdi40::TFacturaEFormV40 missing;
    std::string error;
    EXPECT_THROW(missing.Conexion("NO_EXISTE", error), erp::DatabaseNameError);
    EXPECT_FALSE(missing.connected());
    EXPECT_THROW(missing.trTrans(), std::logic_error);
}

// GetPrefer returns a setting with its outer blanks, as DirTimbre shows, but strips blanks, tabs
// and line ends from the passwords. A null value and an unknown name both read as an empty string,
// so a caller cannot tell them apart.
TEST_F(EngineTest, GetPreferReadsOneSettingAsStoredOrTrimmedForPasswords) {
    setPrefer("DirTimbre", "  https://pruebas.proveedor.test/timbre4  ");
    setPrefer("PassTimbre", "  Pac-2024 ");
    setPrefer("PassMail", "\tclave\r\n");
    const std::string longBody(1200, 'x');
    // VALOR and VALOR_BLOB are both filled with different texts, which proves that the blob wins
    // and that its 1200 characters arrive uncut.
    world().sql("UPDATE ZQFACTURA_CONFIG SET VALOR = 'corto', VALOR_BLOB = '" + longBody +
                "' WHERE NOMBRE = 'MensajeMail'");
    world().sql("UPDATE ZQFACTURA_CONFIG SET VALOR = NULL WHERE NOMBRE = 'SMPT'");
    // The engine is opened only after the settings are written, so its transaction starts with
    // them in place.
    Engine e = engine();
    struct Case {
        const char* nombre;
        std::string expected;
    } cases[] = {
        {"DirTimbre", "  https://pruebas.proveedor.test/timbre4  "},
        {"PassTimbre", "Pac-2024"},
        {"PassMail", "clave"},
        {"MensajeMail", longBody},
        {"SMPT", ""},
        {"NoExisteEstaClave", ""},
        {"Serie", "F"},
    };
    for (const Case& c : cases) EXPECT_EQ(e->GetPrefer(c.nombre), c.expected) << c.nombre;
    // The suite shares one company, and the GetDatosFac tests compare these two settings with
    // their plain values. They are put back here so that the result does not depend on the order
    // of the tests.
    setPrefer("DirTimbre", "https://pruebas.proveedor.test/timbre4");
    setPrefer("PassTimbre", "Pac-2024");
}

// The expected values are those SetUpTestSuite stores, so a test that alters one of the six has to
// restore it.
TEST_F(EngineTest, GetDatosFacLoadsTheSixSettings) {
    Engine e = engine();
    e->GetDatosFac();
    EXPECT_EQ(e->gPathCertificado, "csd.cer");
    EXPECT_EQ(e->gPathLlave, "csd.key");
    EXPECT_EQ(e->gContrasena, "12345678a");
    EXPECT_EQ(e->gUrlTimbre, "https://pruebas.proveedor.test/timbre4");
    EXPECT_EQ(e->gUsuarioTimbre, "demo-pac");
    EXPECT_EQ(e->gPassTimbre, "Pac-2024");
}

// One setting at a time is emptied while the other five stay filled, so each message can be tied
// to its setting. The value is put back at the end of each round; otherwise the next case would
// stop at the setting emptied before it.
TEST_F(EngineTest, GetDatosFacStopsAtTheFirstEmptySetting) {
    struct Case {
        const char* nombre;
        const char* valor;
        const char* message;
    } cases[] = {
        {"PathCert", "csd.cer", "C001: El cetificado de sello digital no se ha configurado "},
        {"PathLlave", "csd.key", "C001: La llave del sello digital no se ha configurado "},
        {"PassLlave", "12345678a", "C001: La contraseña del sello digital no se ha configurado "},
        {"DirTimbre", "https://pruebas.proveedor.test/timbre4", "C001: La dirección de timbrado no se ha configurado "},
        {"UsuarioTimbre", "demo-pac", "C001: El usuario de timbrado no se ha configurado "},
        {"PassTimbre", "Pac-2024", "C001: La contraseña de timbrado no se ha configurado "},
    };
    for (const Case& c : cases) {
        // The two passwords get three blanks instead of an empty string: they are trimmed when
        // read, so blanks alone must count as not configured.
        setPrefer(c.nombre, c.nombre == std::string("PassLlave") || c.nombre == std::string("PassTimbre") ? "   " : "");
        // A new engine for each case starts with empty fields, so nothing loaded in an earlier
        // round can hide a missing value.
        Engine e = engine();
        e->gUrlTimbre = "anterior";
        try {
            e->GetDatosFac();
            ADD_FAILURE() << c.nombre << " empty was accepted";
        } catch (const cfdi::CfdiError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
        setPrefer(c.nombre, c.valor);
        // This case shows the reading order and what a failure leaves behind. The certificate
        // path, read before the key, is already loaded, while the key's password and the stamping
        // address, which come later, keep what they had. The fields can therefore be half filled
        // after an error.
        if (std::string(c.nombre) == "PathLlave") {
            EXPECT_EQ(e->gPathCertificado, "csd.cer");
            EXPECT_EQ(e->gContrasena, "");
            EXPECT_EQ(e->gUrlTimbre, "anterior");
        }
    }
}

// ValidaCadena drops hyphens and blanks and puts letters in upper case, including ñ, which takes
// two bytes in UTF-8. LeerParams gives the name for 1 and the value for 2, and an empty string for
// the other positions tried. NumPed sets two blanks between the groups, even where the input had
// one, as between 47 and 3807.
TEST_F(EngineTest, TextOperations) {
    struct Case {
        std::string input, expected;
    } rfcs[] = {{"eku-900317 3c9", "EKU9003173C9"}, {"peña-800101 ab1", "PEÑA800101AB1"}, {"", ""}, {"  - ", ""}};
    for (const Case& c : rfcs) EXPECT_EQ(cfdi40::TFacturaEFormV40::ValidaCadena(c.input), c.expected) << c.input;

    EXPECT_EQ(cfdi40::TFacturaEFormV40::LeerParams(R"({"a":"b"})", 1), "a");
    EXPECT_EQ(cfdi40::TFacturaEFormV40::LeerParams(R"({"a":"b"})", 2), "b");
    EXPECT_EQ(cfdi40::TFacturaEFormV40::LeerParams(R"({"a":"b"})", 3), "");
    EXPECT_EQ(cfdi40::TFacturaEFormV40::LeerParams(R"({"a":"b"})", 0), "");
    EXPECT_EQ(cfdi40::TFacturaEFormV40::NumPed("21  47 3807 1234567"), "21  47  3807  1234567");
    EXPECT_EQ(cfdi40::TFacturaEFormV40::CodigosError("702"),
              "Combinación de usuario/contraseña invalida (No Aplica para Superusuario).");
    EXPECT_EQ(cfdi40::TFacturaEFormV40::CodigosError("999"), "");
}

// GetDatosFac has to run first, since it fills the paths and the password handed to AbrirSellos.
// The seal is checked against the certificate of the opened pair, which proves that key and
// certificate belong together; the Ñ in the text makes the check depend on the same bytes being
// signed and verified.
TEST_F(EngineTest, OpensTheConfiguredSealAndSealsACadena) {
    Engine e = engine();
    e->GetDatosFac();
    std::string error;
    ASSERT_TRUE(e->AbrirSellos(e->gPathCertificado, e->gPathLlave, e->gContrasena, error)) << error;
    EXPECT_EQ(e->datosTimbrado.gNoCertificado, "30001000000500003416");
    EXPECT_EQ(e->datosTimbrado.gCertificado, e->gSellos.gCertificado);
    const std::string cadena = "||4.0|F|1|2024-03-15T10:20:30|Ñandú||";
    const std::string sello = e->SellaFactura(e->gSellos, cadena);
    EXPECT_TRUE(crypto::verifySha256(e->gSellos.gCertVerif->certificado, cadena, text::base64Decode(sello)));

    // A wrong password is an expected outcome and comes back as false with a text. Sealing without
    // an opened pair throws instead.
    EXPECT_FALSE(e->AbrirSellos(e->gPathCertificado, e->gPathLlave, "otra", error));
    EXPECT_EQ(error, "La contraseña de la llave privada es incorrecta o la llave no es PKCS#8.");
    cfdi40::TFacturaEFormV40 unopened;
    EXPECT_THROW(unopened.SellaFactura(unopened.gSellos, cadena), cfdi::CfdiError);
}

TEST_F(EngineTest, ReadsAStampedInvoiceBack) {
    Engine e = engine();
    const std::string xml = storedXml(*e, kFactura40);
    e->xmlTimbre.LoadFromXML(xml);
    // Filled beforehand so that the checks below prove that the read-back clears them, not merely
    // that they were never set.
    e->gNoAprobacion = "12";
    e->gAnoAprob = "2010";
    e->ObtenerDatosFact40();
    EXPECT_EQ(e->gPaso, "");
    const cfdi::DatosTimbrado& d = e->datosTimbrado;
    EXPECT_EQ(d.gUUID, "A84D3E90-5C17-4F2B-8B6A-1E9F27C0D4B3");
    EXPECT_EQ(d.gFechaTimbrado, "2023-10-20T11:40:49");
    EXPECT_EQ(d.gRfcEmisor, "EKU9003173C9");
    EXPECT_EQ(d.gNoCertificado, "30001000000500003416");
    EXPECT_FALSE(d.gSelloDigital.empty());
    // The seal quoted inside the stamp must be the document's own, which ties the stamp to this
    // invoice.
    EXPECT_EQ(d.gSelloCFD, d.gSelloDigital);
    EXPECT_EQ(d.gCadenaOriginalTimbre.substr(0, 47), "||1.1|A84D3E90-5C17-4F2B-8B6A-1E9F27C0D4B3|2023");
    EXPECT_EQ(e->gCadenaOriginal.substr(0, 8), "||4.0|FA");
    EXPECT_EQ(e->gNoAprobacion, "");
    EXPECT_EQ(e->gAnoAprob, "");
    EXPECT_EQ(e->CFDI40.Get_Folio(), "2");
    EXPECT_EQ(e->xmlFacCopy.GetXML(), e->xmlTimbre.GetXML());
    EXPECT_EQ(e->VensionXML(""), "4.0");
    // The seal the document carries verifies over the cadena read back.
    std::string error;
    // Opened only now because AbrirSellos also writes the certificate number into datosTimbrado;
    // done earlier, it could hide a number that was not read from the document.
    ASSERT_TRUE(e->AbrirSellos("csd.cer", "csd.key", "12345678a", error)) << error;
    EXPECT_TRUE(crypto::verifySha256(e->gSellos.gCertVerif->certificado, e->gCadenaOriginal,
                                     text::base64Decode(d.gSelloDigital)));
}

// The version is refused before any stamp value is replaced, so the earlier UUID survives. gPaso
// tells the outcomes apart: it is empty after a successful read-back and not empty after this
// failure.
TEST_F(EngineTest, ReadBackOfAnotherVersionFailsAndChangesNothing) {
    Engine e = engine();
    e->datosTimbrado.gUUID = "ANTERIOR";
    e->xmlTimbre.LoadFromXML(storedXml(*e, kFactura33));
    EXPECT_THROW(e->ObtenerDatosFact40(), cfdi::CfdiError);
    EXPECT_NE(e->gPaso, "");
    EXPECT_EQ(e->datosTimbrado.gUUID, "ANTERIOR");
    EXPECT_THROW(e->VensionXML(""), std::exception);
}

// The payment read-back accepts a document without a stamp: it takes the values of the document
// itself, such as the issuer's RFC, and leaves the stamp's fields alone. It also leaves gPaso as
// it was, where ObtenerDatosFact40 ends with it empty.
TEST_F(EngineTest, PaymentReadBackKeepsTheStampValuesOfAnUnstampedDocument) {
    Engine e = engine();
    std::string xml = storedXml(*e, kFactura40);
    const auto from = xml.find("<cfdi:Complemento>");
    const auto to = xml.find("</cfdi:Complemento>");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    // The length of the closing tag is added so that the whole element goes and the rest stays
    // well formed.
    const std::string unstamped = xml.substr(0, from) + xml.substr(to + std::string("</cfdi:Complemento>").size());
    e->datosTimbrado.gUUID = "ANTERIOR";
    e->datosTimbrado.gCadenaOriginalTimbre = "||anterior||";
    e->gPaso = "L1";
    e->xmlTimbre.LoadFromXML(unstamped);
    e->ObtenerDatosFact40Pago();
    EXPECT_EQ(e->datosTimbrado.gUUID, "ANTERIOR");
    EXPECT_EQ(e->datosTimbrado.gCadenaOriginalTimbre, "||anterior||");
    EXPECT_EQ(e->datosTimbrado.gRfcEmisor, "EKU9003173C9");
    EXPECT_EQ(e->gPaso, "L1");

    // With the stamp present, the same engine now replaces the value it kept before.
    e->xmlTimbre.LoadFromXML(xml);
    e->ObtenerDatosFact40Pago();
    EXPECT_EQ(e->datosTimbrado.gUUID, "A84D3E90-5C17-4F2B-8B6A-1E9F27C0D4B3");
}

TEST_F(EngineTest, StoresASealedDocumentWithItsUtf8Declaration) {
    Engine e = engine();
    xml::Document doc;
    doc.LoadFromXML("<?xml version=\"1.0\"?><Comprobante Nombre=\"Ñandú\"/>");
    std::string error;
    ASSERT_TRUE(e->InsertFacturaElectronica(kFactura40, doc, "VE", error)) << error;
    const std::string stored = storedXml(*e, kFactura40);
    // The input declares no encoding, so these 38 characters show that storing adds it.
    EXPECT_EQ(stored.substr(0, 38), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    EXPECT_NE(stored.find("Ñandú"), std::string::npos);
}

}  // namespace
