// The detail of one sales or point-of-sale document, found by its id alone: the company, the
// document's header figures, a client (the one asked for, not necessarily the document's) and
// the lines. It only reads.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "data/data_module.h"
#include "data/party_rows.h"
#include "platform/text/datetime.h"
#include "platform/text/decimal.h"

namespace data {

struct DocumentDetailLine {
    std::string unidades, unidadVenta, claveArticulo, nombre;
    text::Decimal precioUnitario, precioTotalNeto;
};

struct DocumentDetail {
    CompanyRow company;
    ClientRow client;
    text::DateTime fecha;
    std::string folio;
    // The figures of the ERP's totals procedure, as the database writes them.
    std::string subtotal, impuestos, total;
    std::vector<DocumentDetailLine> lines;
};

// A sales document when one of that id has a folio, else the point-of-sale document; none
// when that has no header either.
std::optional<DocumentDetail> readDocumentDetail(TfrmDataModule& dm, int doctoId, int clienteId);

}  // namespace data
