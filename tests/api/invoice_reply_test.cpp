/*
 * Checks that a stored UTF-8 invoice comes back as its folio followed by the base64 of the same
 * XML in Windows-1252.
 */
#include <gtest/gtest.h>

#include "api/invoice_reply.h"
#include "platform/text/base64.h"

namespace {

TEST(InvoiceReply, CarriesTheFolioAndTheStampedXmlWrittenAgainInWindows1252) {
    // The euro sign shows that the target is Windows-1252, where it is byte 80; Latin-1 has none.
    // The literals break before "A" because it would be read as another hex digit of the escape.
    const std::string stored =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" "
        "Folio=\"3\">"
        "<cfdi:Receptor Nombre=\"PAPELER\xC3\x8D"
        "A \xE2\x82\xAC\"/></cfdi:Comprobante>";
    const api::InvoiceReply built = api::invoiceReply("F00000003", stored);
    const std::string& reply = built.content;
    const std::string head = "<Folio>F00000003</Folio><XML>";
    ASSERT_EQ(reply.rfind(head, 0), 0u);
    ASSERT_EQ(reply.substr(reply.size() - 6), "</XML>");
    // 6 is the length of "</XML>".
    const std::string base64 = reply.substr(head.size(), reply.size() - head.size() - 6);
    EXPECT_EQ(base64, built.xmlBase64);
    EXPECT_EQ(base64.find_first_of("\r\n"), std::string::npos);
    // The declaration loses its encoding, and line ends become CR LF, with one added at the end.
    EXPECT_EQ(text::base64Decode(base64),
              "<?xml version=\"1.0\"?>\r\n<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" Folio=\"3\">"
              "<cfdi:Receptor Nombre=\"PAPELER\xCD"
              "A \x80\"/></cfdi:Comprobante>\r\n");
}

}  // namespace
