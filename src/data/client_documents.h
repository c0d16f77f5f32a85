// A client's documents as the portal lists them: his invoices as the product's credit-note
// listing gives them, and his invoices and remissions, orders or quotations of a period with
// their state in the ERP. Both only read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/data_module.h"
#include "platform/text/datetime.h"
#include "platform/text/decimal.h"

namespace data {

// An invoice of ZQFACTURAS_GET_NOTASCRED_CLI.
struct ClientInvoice {
    int doctoId = 0;
    std::string nombreCliente, folio;
    text::DateTime fecha;
};

// The client's invoices, newest first (by date, then folio).
std::vector<ClientInvoice> readClientInvoices(TfrmDataModule& dm, int clienteId);

// The kinds of document the period's listing gives, by the portal's letter: "F" invoices and
// remissions, "P" orders, "C" quotations; none for any other letter.
enum class ListedKind { kInvoices, kOrders, kQuotations };
std::optional<ListedKind> listedKind(std::string_view tipoDocto);

struct ListedDocumentsQuery {
    int clienteId = 0;
    text::Date inicio, fin;
    std::string estatus;  // a LIKE pattern of the status ("%": every one)
    std::string folio;
    ListedKind kind = ListedKind::kInvoices;
};

// What an invoice still owes: its charge's first due date still owed today and that balance
// (the zero date and 0 when the ERP gives none).
struct DueBalance {
    text::DateTime vence;
    text::Decimal saldo;
};

// A listed document with what the ERP says of it: the sales document of its id, else the
// point-of-sale document (the zero date and empty texts when neither exists).
struct ListedDocument {
    int doctoId = 0;
    std::string estatus;  // "C" when the ERP has it cancelled, whatever the listing says
    std::string tipo, folio, cfdiCertificado;
    text::Decimal importe;
    text::DateTime creacion;
    std::string descripcion;
    // An invoice whose receivables charge exists; none for the other kinds.
    std::optional<DueBalance> due;
};

// The client's documents of the kind in the period, newest first.
std::vector<ListedDocument> readListedDocuments(TfrmDataModule& dm, const ListedDocumentsQuery& query);

}  // namespace data
