/*
 * Checks the SOAP messages built for the Timbrar service and the table that describes its
 * operations, without sending anything. Request objects are filled member by member and turned
 * into text by envelope(), which is compared with the expected XML.
 */
#include <gtest/gtest.h>

#include "cfdi/cfdi33/timbrar_cd.h"

namespace {

namespace cd = cfdi33::timbrar_cd;

// The first comparison covers the whole envelope; the later ones look only for the part that
// changes.
TEST(TimbrarCD, WritesOnlyTheMembersThatWereSet) {
    cd::genera_dotnet request;
    request.empresa.set("EKU9003173C9");
    EXPECT_EQ(cd::envelope(request),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
              "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
              "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
              "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><soap:Body>"
              "<genera_dotnet xmlns=\"http://tempuri.org/Timbrar/\"><empresa>EKU9003173C9</empresa></genera_dotnet>"
              "</soap:Body></soap:Envelope>");

    // Setting an empty text is not the same as leaving the member unset: it is written as an empty
    // pwd element, which the first envelope did not have.
    request.pwd.set("");
    // The XML travels as text inside an element, so its angle brackets are escaped, while its
    // quotes can stay as they are.
    request.fe_xml.set("<cfdi:Comprobante Total=\"1.00\"/>");
    const std::string all = cd::envelope(request);
    EXPECT_NE(
        all.find("<empresa>EKU9003173C9</empresa><pwd></pwd><fe_xml>&lt;cfdi:Comprobante Total=\"1.00\"/&gt;</fe_xml>"),
        std::string::npos)
        << all;

    cd::genera_ut8 bytes;
    // This member is sent as Base64 of its bytes: the nine UTF-8 bytes of <a>ó</a> become twelve
    // characters.
    bytes.xml_in.set("<a>\xC3\xB3</a>");
    EXPECT_NE(cd::envelope(bytes).find(
                  "<genera_ut8 xmlns=\"http://tempuri.org/Timbrar/\"><xml_in>PGE+w7M8L2E+</xml_in></genera_ut8>"),
              std::string::npos);
    EXPECT_NE(cd::envelope(cd::saldo{}).find("<saldo xmlns=\"http://tempuri.org/Timbrar/\"></saldo>"),
              std::string::npos);
}

TEST(TimbrarCD, DeclaresFourDocumentLiteralOperationsWithTheirActions) {
    const cd::Registration& r = cd::registration();
    EXPECT_EQ(r.style, "document");
    EXPECT_EQ(r.use, "literal");
    ASSERT_EQ(r.operations.size(), 4u);
    EXPECT_EQ(r.operations[3].name, "acuseSAT");
    EXPECT_EQ(r.operations[3].response, "acuseSATResponse");
    EXPECT_EQ(r.operations[0].externalName, "parameters");
    EXPECT_EQ(cd::soapAction("genera_ut8"), "http://tempuri.org/Timbrar/genera_ut8");
    // Four operations with a request and a response type each make eight; index 1 shows that a
    // response follows its request.
    EXPECT_EQ(r.xmlTypes.size(), 8u);
    EXPECT_EQ(r.xmlTypes[1], "genera_dotnetResponse");
}

}  // namespace
