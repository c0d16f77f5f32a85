/*
 * Checks reading the seal, certificate, party and stamp data back out of CFD and CFDI documents of
 * versions 2.2 to 4.0. Real fixtures are compared with known values and with the output of the SAT
 * transforms run by xsltproc, and small samples cover prefixes, missing stamps and unsupported
 * complements. Two results are kept apart throughout: the cadena of the whole document, which may
 * be empty with a reason in errorCadena, and the cadena of the stamp. Input that cannot be read
 * must end in CfdiError.
 */
#include "cfdi/common/read_back.h"

#include "cfdi/common/errors.h"
#include "fixtures.h"
#include "sat_transform.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace cfdi_test;
using cfdi::LecturaCfdi;

// The path is relative to the folder that satTransform puts in front of it.
const char* const kXsltTimbre = "TimbreFiscalDigital/cadenaoriginal_TFD_1_1.xslt";

// One real document with the reader for its version. Seals and certificates are long, so only
// their first characters are listed.
struct Expected {
    const char* file;
    LecturaCfdi (*read)(std::string_view);
    const char* selloPrefix;
    const char* certificadoPrefix;
    const char* noCertificado;
    const char* fecha;
    const char* rfcEmisor;
    const char* rfcReceptor;
    const char* uuid;
    const char* selloSatPrefix;
    const char* certificadoSat;
    const char* fechaTimbrado;
};

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The stamp's cadena, the one value of datos not checked here, is compared in the next test.
TEST(ReadBack, RealDocumentsFillTheTwelveValues) {
    const Expected cases[] = {
        {"cfdi/cfdi33-real.xml", cfdi::ObtenerDatosFact33, "Xt7tK83WumikNMyx4Y/Z", "MIIGHTCCBAWgAwIBAgIU",
         "00001000000401220451", "2018-01-12T08:15:01", "POT9207213D6", "DIM8701081LA",
         "CEE4BE01-ADFA-4DEB-8421-ADD60F0BEDAC", "IRy7wQnKnlIsN/pSZSR7", "00001000000406258094", "2018-01-12T08:17:54"},
        {"cfdi/cfdi32-real.xml", cfdi::ObtenerDatosFact, "NMoGn8m7nw7Z0a4zW4bC", "MIIGGDCCBACgAwIBAgIU",
         "00001000000403543235", "2017-03-21T08:17:31", "CTO021007DZ8", "XAXX010101000",
         "80824F3B-323E-407B-8F8E-40D83FE2E69F", "bQcopGo0H9dpnwKWRjZU", "00001000000404477432", "2017-03-21T08:18:08"},
        {"cfdi/cfdi40-valid.xml", cfdi::ObtenerDatosFact40, "CcujSbJvKzVmf7jQ6t0S", "MIIFsDCCA5igAwIBAgIU",
         "30001000000500003416", "2025-02-19T08:32:29", "EKU9003173C9", "MCI7306249Y1",
         "6F35D3B5-3651-5370-BC2C-14CDBE384CD7", "J2cEYYzNx7DNbUXN/uPH", "30001000000500003456", "2025-02-19T08:37:30"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::string xml = readFixture(c.file);
        LecturaCfdi r = c.read(xml);
        const auto& d = r.datos;
        EXPECT_TRUE(startsWith(d.gSelloDigital, c.selloPrefix));
        // A 2048-bit RSA signature has 256 bytes, which base64 writes as 86 groups of 4
        // characters: 344. A line break or blank left in the seal would change the length.
        EXPECT_EQ(d.gSelloDigital.size(), 344u);
        EXPECT_TRUE(startsWith(d.gCertificado, c.certificadoPrefix));
        EXPECT_EQ(d.gNoCertificado, c.noCertificado);
        EXPECT_EQ(d.gFechaXml, c.fecha);
        EXPECT_EQ(d.gRfcEmisor, c.rfcEmisor);
        EXPECT_EQ(d.gRfcReceptor, c.rfcReceptor);
        EXPECT_EQ(d.gUUID, c.uuid);
        EXPECT_TRUE(startsWith(d.gSelloSat, c.selloSatPrefix));
        EXPECT_EQ(d.gCertificadoSAT, c.certificadoSat);
        EXPECT_EQ(d.gFechaTimbrado, c.fechaTimbrado);
        // The stamp repeats the issuer's seal, so the value read from the stamp must equal the one
        // read from the document's root.
        EXPECT_EQ(d.gSelloCFD, d.gSelloDigital);
        EXPECT_TRUE(r.errorCadena.empty()) << r.errorCadena;
        EXPECT_TRUE(startsWith(r.gCadenaOriginal, "||")) << r.gCadenaOriginal;
    }
}

// The 1.1 stamps are checked against the SAT transform itself, and the 1.0 stamp against a string
// put together by hand.
TEST(ReadBack, StampCadenaMatchesTheStampTransform) {
    for (const char* file : {"cfdi/cfdi33-real.xml", "cfdi/cfdi40-valid.xml"}) {
        std::string xml = readFixture(file);
        // The reader must fit the version of the file, as each one refuses documents of another
        // version.
        auto r = startsWith(file, "cfdi/cfdi40") ? cfdi::ObtenerDatosFact40(xml) : cfdi::ObtenerDatosFact33(xml);
        EXPECT_EQ(r.datos.gCadenaOriginalTimbre, xsltproc(satTransform(kXsltTimbre), timbreAsDocument(xml))) << file;
    }
    // Stamp 1.0 has five values: version, UUID, date, the issuer's seal, the SAT certificate.
    auto r32 = cfdi::ObtenerDatosFact(readFixture("cfdi/cfdi32-real.xml"));
    EXPECT_EQ(r32.datos.gCadenaOriginalTimbre, "||1.0|80824F3B-323E-407B-8F8E-40D83FE2E69F|2017-03-21T08:18:08|" +
                                                   r32.datos.gSelloCFD + "|00001000000404477432||");
    // The 3.2 cadena is compared in full with a stored text, whose final line breaks are not part
    // of it.
    EXPECT_EQ(r32.gCadenaOriginal, withoutTrailingNewlines(readFixture("cfdi/cfdi32-real-cadenaorigen.txt")));
}

TEST(ReadBack, FindsTheStampAmongOtherComplementsWhateverThePrefix) {
    // The stamp stands after the local taxes, and the 4.0 document uses no prefix at all.
    auto r40 = cfdi::ObtenerDatosFact40(kCfdi40Completo);
    EXPECT_EQ(r40.datos.gUUID, "CCCCCCCC-BBBB-CCCC-DDDD-EEEEEEEEEEEE");
    EXPECT_EQ(r40.datos.gSelloSat, "c2F0NDA=");
    EXPECT_EQ(r40.datos.gRfcReceptor, "XAXX010101000");
    // The values run in the order version, UUID, date, provider RFC, issuer's seal and SAT
    // certificate. This stamp has no Leyenda, and its place is skipped rather than left as an
    // empty field.
    EXPECT_EQ(r40.datos.gCadenaOriginalTimbre,
              "||1.1|CCCCCCCC-BBBB-CCCC-DDDD-EEEEEEEEEEEE|2024-05-06T07:10:00|SPR190613I52|c2VsbG80|"
              "30001000000500003456||");
    // The payment reader also accepts a stamped document and finds the same stamp.
    EXPECT_EQ(cfdi::ObtenerDatosFact40Pago(kCfdi40Completo).datos.gUUID, r40.datos.gUUID);

    auto r33 = cfdi::ObtenerDatosFact33(kCfdi33Completo);
    EXPECT_EQ(r33.datos.gCertificado, "MIIBcert");  // the line break and blanks around it go
    EXPECT_EQ(r33.datos.gRfcEmisor, "EKU9003173C9");
    EXPECT_EQ(r33.datos.gSelloCFD, "c2VsbG8=");
    // Where the stamp has the optional Leyenda, its text must appear in the cadena as a field of
    // its own.
    EXPECT_NE(r33.datos.gCadenaOriginalTimbre.find("|Leyenda del PAC|"), std::string::npos);

    auto r32 = cfdi::ObtenerDatosFact(kCfdi32Completo);
    EXPECT_EQ(r32.datos.gNoCertificado, "00001000000403543235");
    EXPECT_EQ(r32.datos.gSelloSat, "c2F0MzI=");
}

// A CFD 2.2 goes through the same reader as a CFDI 3.2, but here a missing stamp is no error: the
// stamp's values just stay empty.
TEST(ReadBack, Cfd22KeepsApprovalNumberAndYearApartAndHasNoStamp) {
    auto r = cfdi::ObtenerDatosFact(kCfd22);
    EXPECT_EQ(r.gNoAprobacion, "12345");
    EXPECT_EQ(r.gAnoAprob, "2010");
    EXPECT_EQ(r.datos.gCertificado, "MIIB22");
    EXPECT_EQ(r.datos.gRfcEmisor, "AAA010101AAA");
    EXPECT_EQ(r.datos.gRfcReceptor, "XAXX010101000");
    for (const auto* value : {&r.datos.gUUID, &r.datos.gSelloSat, &r.datos.gCertificadoSAT, &r.datos.gFechaTimbrado,
                              &r.datos.gSelloCFD, &r.datos.gCadenaOriginalTimbre})
        EXPECT_TRUE(value->empty());
    // Approval number and year are neighbouring fields of the cadena, 12345 and then 2010, so
    // swapped or joined values would show up here.
    EXPECT_TRUE(startsWith(r.gCadenaOriginal, "||2.2|F|100|2011-05-06T07:08:09|12345|2010|")) << r.gCadenaOriginal;
}

// ObtenerDatosFact40Pago accepts a document that has no stamp yet and leaves the stamp's values
// empty. ObtenerDatosFact40 throws on the same text, so the two cannot replace each other.
TEST(ReadBack, PaymentReceiptWithoutStampReadsTheRest) {
    auto r = cfdi::ObtenerDatosFact40Pago(kCfdi40Pagos20);
    EXPECT_EQ(r.datos.gRfcReceptor, "MCI7306249Y1");
    EXPECT_TRUE(r.datos.gUUID.empty());
    EXPECT_TRUE(r.datos.gCadenaOriginalTimbre.empty());
    EXPECT_TRUE(startsWith(r.gCadenaOriginal, "||4.0|P|8|")) << r.gCadenaOriginal;
    EXPECT_THROW(cfdi::ObtenerDatosFact40(kCfdi40Pagos20), cfdi::CfdiError);
}

// A complement the cadena cannot cover does not stop the read. The stamp still comes back,
// gCadenaOriginal is left empty rather than incomplete, and errorCadena names the element at
// fault.
TEST(ReadBack, UnsupportedComplementLeavesTheDocumentCadenaEmptyWithTheReason) {
    const char* xml = R"(<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/3" Version="3.3" Sello="s">
      <cfdi:Emisor Rfc="E"/><cfdi:Receptor Rfc="R"/><cfdi:Complemento>
      <leyendasFisc:LeyendasFiscales xmlns:leyendasFisc="http://www.sat.gob.mx/leyendasFiscales" version="1.0"/>
      <tfd:TimbreFiscalDigital xmlns:tfd="http://www.sat.gob.mx/TimbreFiscalDigital" Version="1.1" UUID="U" FechaTimbrado="F" RfcProvCertif="P" SelloCFD="s" NoCertificadoSAT="N" SelloSAT="S"/>
      </cfdi:Complemento></cfdi:Comprobante>)";
    auto r = cfdi::ObtenerDatosFact33(xml);
    EXPECT_EQ(r.datos.gUUID, "U");
    // The SAT seal "S" is absent because it signs this text and cannot be part of it.
    EXPECT_EQ(r.datos.gCadenaOriginalTimbre, "||1.1|U|F|P|s|N||");
    EXPECT_TRUE(r.gCadenaOriginal.empty());
    EXPECT_NE(r.errorCadena.find("leyendasFisc:LeyendasFiscales"), std::string::npos) << r.errorCadena;
}

TEST(ReadBack, DocumentsItCannotReadAreErrors) {
    const char* const stamp =
        R"(<tfd:TimbreFiscalDigital xmlns:tfd="http://www.sat.gob.mx/TimbreFiscalDigital" Version="1.1" UUID="U" FechaTimbrado="F" RfcProvCertif="P" SelloCFD="s" NoCertificadoSAT="N" SelloSAT="S"/>)";
    // Builds a 3.3 document in which only the issuer and the complement vary, so each bad case
    // differs from the good one below in a single part.
    auto doc33 = [&](const std::string& emisor, const std::string& complemento) {
        return R"(<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/3" Version="3.3">)" + emisor +
               R"(<cfdi:Receptor Rfc="R"/><cfdi:Complemento>)" + complemento + "</cfdi:Complemento></cfdi:Comprobante>";
    };
    const std::string bad[] = {
        "",
        "<cfdi:Comprobante",
        "<Factura/>",
        // A 3.2 document given to the 3.3 read-back.
        kCfdi32Completo,
        // No issuer RFC.
        doc33("<cfdi:Emisor/>", stamp),
        // No stamp at all, or a stamp of another namespace.
        doc33(R"(<cfdi:Emisor Rfc="E"/>)", ""),
        doc33(R"(<cfdi:Emisor Rfc="E"/>)", R"(<TimbreFiscalDigital Version="1.1" UUID="U"/>)"),
        // A stamp missing its SAT seal.
        doc33(
            R"(<cfdi:Emisor Rfc="E"/>)",
            R"(<tfd:TimbreFiscalDigital xmlns:tfd="http://www.sat.gob.mx/TimbreFiscalDigital" Version="1.1" UUID="U" FechaTimbrado="F" SelloCFD="s" NoCertificadoSAT="N"/>)"),
    };
    for (const auto& xml : bad) EXPECT_THROW(cfdi::ObtenerDatosFact33(xml), cfdi::CfdiError) << xml;
    // The same builder with a proper issuer and stamp is readable, which shows that the failures
    // above come from the part each case changed.
    EXPECT_NO_THROW(cfdi::ObtenerDatosFact33(doc33(R"(<cfdi:Emisor Rfc="E"/>)", stamp)));

    // A CFD 2.2 whose approval number is no whole number.
    std::string cfd = kCfd22;
    // Both attributes are 20 characters long, so the replacement leaves the rest of the document
    // as it was. If the sample's approval number changes, find returns npos and replace throws
    // std::out_of_range.
    cfd.replace(cfd.find("noAprobacion=\"12345\""), 20, "noAprobacion=\"12a45\"");
    EXPECT_THROW(cfdi::ObtenerDatosFact(cfd), cfdi::CfdiError);
    EXPECT_THROW(cfdi::ObtenerDatosFact40(kCfdi33Completo), cfdi::CfdiError);
}

// Blank input and a missing Version both give an empty string, and attribute names are
// case-sensitive. A different root element or broken XML throws instead, so an empty result does
// not stand for every unreadable document.
TEST(VensionXML, GivesTheVersionAttribute) {
    struct Case {
        const char* xml;
        const char* version;
    };
    const Case cases[] = {
        {"", ""},
        {"  \n", ""},
        {kCfdi33Completo, "3.3"},
        {kCfdi40Completo, "4.0"},
        {kCfdi32Completo, ""},  // 3.2 writes "version"
        {R"(<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/3"/>)", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(cfdi::VensionXML(c.xml), c.version) << c.xml;
    EXPECT_THROW(cfdi::VensionXML("<Factura Version=\"3.3\"/>"), cfdi::CfdiError);
    EXPECT_THROW(cfdi::VensionXML("<cfdi:Comprobante"), cfdi::CfdiError);
}

}  // namespace
