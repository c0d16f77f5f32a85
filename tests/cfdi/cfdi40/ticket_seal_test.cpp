// ProcesaFactura: a CFDI 4.0 given as text sealed with the engine's opened certificate, held
// against the tax authority's transform and openssl.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <sstream>

#include "../common/sat_transform.h"
#include "fixture.h"
#include "platform/text/base64.h"
#include "platform/text/strings.h"

namespace {

using cfdi40_test::EngineTest;

// The three attributes are overwritten in place, and pugixml ignores set_value on an attribute
// that does not exist. The sample must therefore already carry all of them, or the old values
// would never reach ProcesaFactura.
std::string sinSello(std::string xml) {
    // The sample with another seal, certificate number and certificate, as an earlier sealing
    // with another certificate would have left it.
    pugi::xml_document doc;
    doc.load_string(xml.c_str());
    auto root = doc.document_element();
    root.attribute("Sello").set_value("U0VMTE8gQU5URVJJT1I=");
    root.attribute("NoCertificado").set_value("00001000000000000001");
    root.attribute("Certificado").set_value("Q0VSVElGSUNBRE8gQU5URVJJT1I=");
    std::ostringstream out;
    doc.save(out);
    return out.str();
}

TEST_F(EngineTest, ProcesaFacturaSealsTheDocumentWithTheOpenedCertificate) {
    auto e = engine();
    std::string error;
    // AbrirSellos fills gSellos.gCertificado, so it has to succeed before that text is copied and
    // spoiled below.
    ASSERT_TRUE(e->AbrirSellos("csd.cer", "csd.key", "12345678a", error)) << error;
    const std::string limpio = e->gSellos.gCertificado;
    // The certificate text as a document or a store may hold it: broken into lines, with the
    // character references of line breaks.
    std::string roto = limpio;
    // The insertions go from the highest offset to the lowest, so each lands at its place in the
    // original text. Starting at 50 would shift the later ones. The certificate text must have at
    // least 300 characters, or insert throws.
    roto.insert(300, "\r\n");
    roto.insert(200, "&#xa;&#XA;");
    roto.insert(100, "&#x0D;&#xD;\n");
    // A backspace is not a character XML 1.0 allows, so left in place it would spoil the document.
    roto.insert(50, "\b");
    e->gSellos.gCertificado = roto;

    // A leftover message shows that success clears error and does not merely leave it alone.
    error = "anterior";
    const std::string sellado = e->ProcesaFactura(sinSello(cfdi_test::readFixture("cfdi/cfdi40-valid.xml")), error);
    EXPECT_EQ(error, "");
    ASSERT_FALSE(sellado.empty());
    // The cleaned text must be written back to the engine's field as well as to the document.
    EXPECT_EQ(e->gSellos.gCertificado, limpio);

    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(sellado.c_str()));
    auto root = doc.document_element();
    EXPECT_EQ(std::string(root.attribute("NoCertificado").value()), "30001000000500003416");
    EXPECT_EQ(std::string(root.attribute("Certificado").value()), limpio);
    EXPECT_EQ(std::string(root.attribute("xsi:schemaLocation").value()),
              "http://www.sat.gob.mx/cfd/4 http://www.sat.gob.mx/sitio_internet/cfd/4/cfdv40.xsd");
    EXPECT_EQ(std::string(root.attribute("xmlns:xsi").value()), "http://www.w3.org/2001/XMLSchema-instance");
    const std::string sello = root.attribute("Sello").value();
    EXPECT_NE(sello, "U0VMTE8gQU5URVJJT1I=");

    // The transform runs over the sealed output, since the certificate number is part of the
    // cadena and the input still held the old one.
    const std::string cadena =
        cfdi_test::xsltproc(cfdi_test::satTransform("4/cadenaoriginal_4_0/cadenaoriginal_4_0.xslt"), sellado);
    EXPECT_EQ(e->gCadenaOriginal, cadena);
    EXPECT_EQ(cfdi_test::signatureErrors(text::base64Decode(limpio), sello, cadena), "");
}

TEST_F(EngineTest, ProcesaFacturaFailsWithTheReasonAndNoText) {
    const std::string valido = cfdi_test::readFixture("cfdi/cfdi40-valid.xml");
    // The flag abierto decides whether a certificate is opened first, and error is only the start
    // of the expected message.
    struct Case {
        const char* name;
        bool abierto;
        std::string xml, error;
    } cases[] = {
        {"no certificate opened", false, valido, "No se han abierto el certificado y la llave privada del emisor."},
        {"not XML", true, "<cfdi:Comprobante", "XML parse error"},
        {"empty text", true, "", "El documento XML está vacío."},
        {"a CFDI 3.3", true, cfdi_test::readFixture("cfdi/cfdi33-real.xml"), "Interface not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = engine();
        std::string error;
        if (c.abierto) {
            ASSERT_TRUE(e->AbrirSellos("csd.cer", "csd.key", "12345678a", error)) << error;
        }
        // Cleared so that the text checked below can only come from ProcesaFactura.
        error.clear();
        EXPECT_EQ(e->ProcesaFactura(c.xml, error), "");
        EXPECT_TRUE(error.starts_with(c.error)) << error;
    }
}

}  // namespace
