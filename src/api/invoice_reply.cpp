#include "api/invoice_reply.h"

#include "platform/text/base64.h"
#include "platform/text/encoding.h"
#include "platform/xml/xml.h"

namespace api {

std::string invoiceReply(std::string_view folio, std::string_view stampedXml) {
    xml::Document document;
    document.LoadFromXML(stampedXml);
    return "<Folio>" + std::string(folio) + "</Folio><XML>" + text::base64Encode(text::utf8ToCp1252(document.GetXML())) + "</XML>";
}

}  // namespace api
