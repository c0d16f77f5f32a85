// A quotation ("C") from the portal's request: the header, the free fields and the lines,
// written and applied in the call's transaction; the caller commits. Every failure raises its
// message for the frame's error reply.
#pragma once

#include <string>
#include <vector>

#include "data/data_module.h"
#include "data/portal_documents.h"
#include "erp/deferred.h"

namespace data {

// The request as its endpoint read it. The endpoint has checked the header's values into
// `encabezado`; the series and the description are the operation's to fill.
struct QuotationRequest {
    PedidoNuevo encabezado{};
    std::string tipoDocumento{};  // as the request writes it: it selects the configured series
    erp::Deferred<std::string> descripcion{};
    erp::Deferred<CamposParticulares> campos{};
    std::vector<RequestLine> lineas{};  // each read: article, discount, net amount, notes
    // A key that names no article is refused with articuloNoRegistrado; otherwise the line
    // writer is given article 0.
    bool refuseUnknownArticles = false;
};

struct QuotationWritten {
    int id = 0;
    std::string folio;
};

QuotationWritten writeQuotation(TfrmDataModule& dm, const QuotationRequest& request);

}  // namespace data
