/*
 * Encodes the stamped XML once and uses that base64 for both reply fields.
 */
#include "api/invoice_reply.h"

#include "platform/text/base64.h"
#include "platform/text/encoding.h"
#include "platform/xml/xml.h"

namespace api {

InvoiceReply invoiceReply(std::string_view folio, std::string_view stampedXml) {
    xml::Document document;
    document.LoadFromXML(stampedXml);
    std::string base64 = text::base64Encode(text::xmlUtf8ToCp1252(document.GetXML()));
    // Copies base64, so it must run before the move below empties it.
    std::string content = "<Folio>" + std::string(folio) + "</Folio><XML>" + base64 + "</XML>";
    return {std::move(base64), std::move(content)};
}

}  // namespace api
