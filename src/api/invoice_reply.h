// The invoicing reply: "<Folio>" + the invoice's folio + "</Folio><XML>" + the stamped XML,
// parsed and written again by the XML layer, in Windows-1252, as base64 on one line +
// "</XML>". Built in memory.
#pragma once

#include <string>
#include <string_view>

namespace api {

struct InvoiceReply {
    std::string xmlBase64;  // the method's result
    std::string content;    // the response content
};

InvoiceReply invoiceReply(std::string_view folio, std::string_view stampedXml);

}  // namespace api
