/*
 * Checks the builders of the cadena original against the tax authority's own XSLT, run with
 * xsltproc, and against stored texts for two real documents. Most tests go through cadenaOf, which
 * parses the XML and lets GeneraCadenaOriginal choose by the document, while satTransform and
 * xsltproc supply the expected text. Others call one version's builder or the stamp's builder
 * directly. The remaining tests hold the refusals, which arrive as exceptions from either parsing
 * or building. Each test parses its own documents, so none depends on another having run.
 */
#include "cfdi/common/cadena_original.h"

#include "cfdi/common/document.h"
#include "cfdi/common/errors.h"
#include "fixtures.h"
#include "sat_transform.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace cfdi_test;

const char* const kXslt33 = "3/cadenaoriginal_3_3/cadenaoriginal_3_3.xslt";
const char* const kXslt32 = "3/cadenaoriginal_3_2/cadenaoriginal_3_2.xslt";
// The 2.2 transform sits in the folder named for 2.0.
const char* const kXslt22 = "2/cadenaoriginal_2_0/cadenaoriginal_2_2.xslt";
const char* const kXslt40 = "4/cadenaoriginal_4_0/cadenaoriginal_4_0.xslt";

// Exceptions from parsing and from building both pass through to the caller, which is what the
// refusal tests rely on.
std::string cadenaOf(const std::string& xml) {
    pugi::xml_document doc;
    cfdi::parseDocument(xml, doc);
    return cfdi::GeneraCadenaOriginal(doc);
}

TEST(CadenaOriginal, RealDocumentsGiveTheTaxAuthoritysText) {
    EXPECT_EQ(cadenaOf(readFixture("cfdi/cfdi33-real.xml")),
              withoutTrailingNewlines(readFixture("cfdi/cfdi33-real-cadenaorigen.txt")));
    EXPECT_EQ(cadenaOf(readFixture("cfdi/cfdi32-real.xml")),
              withoutTrailingNewlines(readFixture("cfdi/cfdi32-real-cadenaorigen.txt")));
    // The 4.0 sample is compared with a fresh run of the transform instead of a stored text.
    std::string cfdi40 = readFixture("cfdi/cfdi40-valid.xml");
    EXPECT_EQ(cadenaOf(cfdi40), xsltproc(satTransform(kXslt40), cfdi40));
}

struct TransformCase {
    const char* name;
    const char* xml;
    const char* transform;
};

TEST(CadenaOriginal, EqualsTheTransformByteForByte) {
    // The ISO-8859-1 case holds single bytes such as \xf3, so builder and transform must bring
    // them to the same output encoding. Its literal is split after \xe9 because the c that follows
    // would be read as another digit of the escape.
    const TransformCase cases[] = {
        {"3.3 complete", kCfdi33Completo, kXslt33},
        {"3.3 Pagos 1.0", kCfdi33Pagos10, kXslt33},
        {"3.3 nothing but the version", R"(<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/3" Version="3.3"/>)",
         kXslt33},
        {"4.0 complete", kCfdi40Completo, kXslt40},
        {"4.0 Pagos 2.0", kCfdi40Pagos20, kXslt40},
        {"3.2 complete", kCfdi32Completo, kXslt32},
        {"2.2 without receiver address", kCfd22, kXslt22},
        {"3.3 declared as ISO-8859-1",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" "
         "Version=\"3.3\"><cfdi:Emisor Rfc=\"E\" Nombre=\"Instalaci\xf3n  el\xe9"
         "ctrica\" RegimenFiscal=\"601\"/></cfdi:Comprobante>",
         kXslt33},
        // Prefixes rebound and the default namespace undeclared further down.
        {"3.3 with namespaces rebound",
         R"(<Comprobante xmlns="http://www.sat.gob.mx/cfd/3" Version="3.3"><Emisor Rfc="E1"/>)"
         R"(<cfdi:Emisor xmlns:cfdi="urn:other" Rfc="E2"/><x:Receptor xmlns:x="http://www.sat.gob.mx/cfd/3" Rfc="R1"/>)"
         R"(<Conceptos><Concepto ClaveProdServ="1"><CuentaPredial xmlns="" Numero="out"/><CuentaPredial Numero="in"/>)"
         R"(</Concepto></Conceptos></Comprobante>)",
         kXslt33},
        // The transform has no rule for the stamp and so writes whatever text it holds.
        {"3.3 stamp holding text",
         R"(<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/3" Version="3.3"><cfdi:Complemento> <tfd:TimbreFiscalDigital )"
         R"(xmlns:tfd="http://www.sat.gob.mx/TimbreFiscalDigital" Version="1.1"> x <![CDATA[y]]> </tfd:TimbreFiscalDigital> )"
         R"(</cfdi:Complemento></cfdi:Comprobante>)",
         kXslt33},
    };
    for (const auto& c : cases) {
        std::string expected = xsltproc(satTransform(c.transform), c.xml);
        // Guards against two nearly empty texts agreeing. The case with nothing but the version
        // must pass too: "||3.3||" is 7 bytes, and the empty fields of missing required attributes
        // take it beyond 8.
        EXPECT_GT(expected.size(), 8u) << c.name << ": the transform saw no document";
        EXPECT_EQ(cadenaOf(c.xml), expected) << c.name;
    }
}

// These expectations are written out by hand, so they hold the builder to the rules without
// running xsltproc.
TEST(CadenaOriginal, NormalisesWhiteSpaceAndKeepsEmptyFields) {
    std::string cadena = cadenaOf(kCfdi33Completo);
    // A tab, a line break and runs of blanks become one blank; none next to the bars.
    EXPECT_NE(cadena.find("|Tornillo de acero inoxidable | M8|"), std::string::npos) << cadena;
    // Present but empty optional attributes, and a missing required one, each leave an empty field.
    EXPECT_NE(cadena.find("|30001000000500003416||1000.00|"), std::string::npos) << cadena;
    EXPECT_NE(cadena.find("|01010102|1||SERVICIO|Instalación|"), std::string::npos) << cadena;
    // Every customs number once, in document order, the one in no namespace left out.
    EXPECT_NE(cadena.find("|21 47 3807 8003832|21 47 3807 8003833|CP-1|"), std::string::npos) << cadena;
    // Both texts stand for content that must not reach the cadena. If the sample lost them, these
    // two checks would pass without proving anything.
    EXPECT_EQ(cadena.find("no namespace"), std::string::npos);
    EXPECT_EQ(cadena.find("text that stays out"), std::string::npos);
    // The last pair of bars must be the final two characters, so nothing, not even a line break,
    // may follow it.
    EXPECT_EQ(cadena.rfind("||"), cadena.size() - 2);
    EXPECT_EQ(cadena.substr(0, 6), "||3.3|");
}

// A complement left out silently would give a cadena that looks complete but lacks its data, and a
// seal made over it would not match the document. The builder has to throw instead.
TEST(CadenaOriginal, UnsupportedComplementsAreRefused) {
    const char* const documents[] = {
        // A complement of the tax authority that the builder does not cover.
        R"(<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/3" Version="3.3"><cfdi:Complemento>
             <leyendasFisc:LeyendasFiscales xmlns:leyendasFisc="http://www.sat.gob.mx/leyendasFiscales" version="1.0"/>
           </cfdi:Complemento></cfdi:Comprobante>)",
        // Pagos 1.0 belongs to CFDI 3.3; the 4.0 transform does not know it.
        R"(<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/4" Version="4.0"><cfdi:Complemento>
             <pago10:Pagos xmlns:pago10="http://www.sat.gob.mx/Pagos" Version="1.0"/>
           </cfdi:Complemento></cfdi:Comprobante>)",
        // A concept complement.
        R"(<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/3" Version="3.3"><cfdi:Conceptos><cfdi:Concepto>
             <cfdi:ComplementoConcepto><iedu:instEducativas xmlns:iedu="http://www.sat.gob.mx/iedu" version="1.0"/></cfdi:ComplementoConcepto>
           </cfdi:Concepto></cfdi:Conceptos></cfdi:Comprobante>)",
        // An element of no namespace among the complements.
        R"(<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/3" Version="3.3"><cfdi:Complemento>
             <ImpuestosLocales version="1.0"/></cfdi:Complemento></cfdi:Comprobante>)",
    };
    // The exception type matters here: an error that is not an UnsupportedComplement fails the
    // test.
    for (const char* xml : documents) EXPECT_THROW(cadenaOf(xml), cfdi::UnsupportedComplement) << xml;
}

TEST(CadenaOriginal, EachBuilderTakesOnlyItsVersion) {
    pugi::xml_document doc;
    cfdi::parseDocument(kCfdi32Completo, doc);
    // A 3.2 document is well formed and of a known version, so only the builder's own version
    // check can refuse it here.
    EXPECT_THROW(cfdi::GeneraCadenaOriginalCFDI33(doc), cfdi::CfdiError);
    EXPECT_THROW(cfdi::GeneraCadenaOriginalCFDI40(doc), cfdi::CfdiError);
    // This builder takes the root element, not the document, and must give the same text as the
    // choice made by GeneraCadenaOriginal.
    EXPECT_EQ(cfdi::GeneraCadenaOriginalCFDI(doc.document_element()), cadenaOf(kCfdi32Completo));

    // Each root has one thing wrong: an unknown version, no namespace, a foreign namespace, and a
    // wrong element name. Matching on the version or the local name alone would let some of them
    // through.
    const char* const others[] = {
        R"(<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/3" Version="3.4"/>)",
        R"(<Comprobante Version="3.3"/>)",
        R"(<cfdi:Comprobante xmlns:cfdi="urn:not-the-sat" Version="3.3"/>)",
        R"(<cfdi:Factura xmlns:cfdi="http://www.sat.gob.mx/cfd/3" Version="3.3"/>)",
    };
    for (const char* xml : others) EXPECT_THROW(cadenaOf(xml), cfdi::CfdiError) << xml;
    // Malformed XML must surface as the same error type as an unknown document, so callers need
    // only one handler.
    EXPECT_THROW(cadenaOf("<cfdi:Comprobante"), cfdi::CfdiError);
}

TEST(CadenaOriginal, DeepOrTypedDocumentsAreRefusedBeforeAnyWalk) {
    // The 100000 nested elements are all closed, so the document is well formed and only its depth
    // can be the reason for refusal. A recursive walk that deep could exhaust the stack.
    std::string deep = R"(<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/3" Version="3.3"><cfdi:Conceptos>)";
    for (int i = 0; i < 100000; ++i) deep += "<cfdi:Parte>";
    for (int i = 0; i < 100000; ++i) deep += "</cfdi:Parte>";
    deep += "</cfdi:Conceptos></cfdi:Comprobante>";
    // pugixml does not expand entities declared in a DOCTYPE, so the name would stay as the
    // reference while an XSLT processor reads Juan. Refusing the document avoids a cadena that
    // differs from the transform's.
    const std::string typed = R"(<!DOCTYPE c [<!ENTITY nom "Juan">]>)"
                              R"(<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/3" Version="3.3">)"
                              R"(<cfdi:Emisor Nombre="&nom;"/></cfdi:Comprobante>)";
    for (const std::string& xml : {deep, typed}) {
        // A try block is used instead of EXPECT_THROW because the message is checked as well.
        try {
            cadenaOf(xml);
            // Only the first 80 characters are shown, since the deep document is about 2.5 million
            // bytes long.
            ADD_FAILURE() << xml.substr(0, 80);
        } catch (const cfdi::CfdiError& e) {
            // Searching backwards from position 0 can match only at the start, so a result of 0
            // means the message has this prefix.
            EXPECT_EQ(std::string(e.what()).rfind("El XML del comprobante no es válido: ", 0), 0u) << e.what();
        }
    }
}

TEST(CadenaOriginalTimbre, FollowsTheStampTransform) {
    for (const char* file : {"cfdi/cfdi33-real.xml", "cfdi/cfdi40-valid.xml"}) {
        // The stamp is made a document of its own, so that its element is the root both for the
        // stamp transform and for CadenaOriginalTimbre.
        std::string timbre = timbreAsDocument(readFixture(file));
        pugi::xml_document doc;
        cfdi::parseDocument(timbre, doc);
        EXPECT_EQ(cfdi::CadenaOriginalTimbre(doc.document_element()),
                  xsltproc(satTransform("TimbreFiscalDigital/cadenaoriginal_TFD_1_1.xslt"), timbre))
            << file;
    }
    // The provider's legend takes part, with its blanks normalised.
    std::string timbre = timbreAsDocument(kCfdi33Completo);
    pugi::xml_document doc;
    cfdi::parseDocument(timbre, doc);
    std::string expected = xsltproc(satTransform("TimbreFiscalDigital/cadenaoriginal_TFD_1_1.xslt"), timbre);
    EXPECT_EQ(cfdi::CadenaOriginalTimbre(doc.document_element()), expected);
    // The legend is looked for in the transform's output. As the builder's text was just compared
    // with it, finding it there covers both and shows that the sample does carry a legend.
    EXPECT_NE(expected.find("|SPR190613I52|Leyenda del PAC|"), std::string::npos) << expected;
}

}  // namespace
