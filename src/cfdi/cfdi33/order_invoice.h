// The invoice of an order (the invoicing request, GENERA_FACTURA) on the 3.3 engine's
// connection: the order named by the request is checked, turned into an ERP invoice with its
// free fields, lines, collection terms, totals and sealed CFDI 3.3 XML; then, after the caller
// has committed and had it stamped, read back. Nothing here commits or stamps: the caller
// starts and commits trTrans around each step.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cfdi/cfdi33/factura_e_form_v33.h"
#include "cfdi/common/invoice_stamping.h"
#include "erp/deferred.h"

namespace cfdi33 {

// One free field of the invoice, each text given.
struct CampoParticular {
    std::string Nombre;
    std::string Tipo{};
    std::string Valor{};
};

// What the invoicing request asks, every text trimmed; only the free fields whose name, type
// and value are all given.
struct SolicitudFactura {
    std::string FolioFac;
    std::string CondicionPago;
    std::string FormaCobro;
    std::string MetodoPago;
    std::string UsoCFDI;
    // Read from the request when the invoice needs them, so that a fault in them is refused
    // at that step, after the order's checks.
    erp::Deferred<std::string> ClaveVendedor{};
    erp::Deferred<std::vector<CampoParticular>> CamposParticulares{};
};

// The sealed invoice that stamping takes over.
struct FacturaSellada {
    int doctoVeId = 0;
    std::string serie;
    std::int64_t folioFiscal = 0;
    std::string folio;  // DOCTOS_VE.FOLIO, read before the commit so that every later reply can name it
};

// The refusal of an order already invoiced whose invoice (not cancelled) is sealed and
// unstamped: the exchange with the provider may be completed from the stamping history. Its
// message is the refusal's ("Error al validar el ticket, error: " + the order's check).
struct FacturaSinTimbrar : std::runtime_error {
    FacturaSinTimbrar(const std::string& refusal, int doctoVeId, std::string folio, std::string historial)
        : std::runtime_error(refusal), doctoVeId(doctoVeId), folio(std::move(folio)), historial(std::move(historial)) {}
    int doctoVeId;
    std::string folio;      // DOCTOS_VE.FOLIO
    std::string historial;  // the series and the fiscal folio, as its exchange went on record
};

// Checks the request and the order its FolioFac names (the order's row stays locked), reads
// the invoicing settings and seals, and writes the invoice up to its sealed XML, in the
// engine's transaction, which it neither starts nor commits. Sets gVERCFDI and gUrlTimbrado.
// Every refusal and failure raises with the request's message (FacturaSinTimbrar for an order
// whose invoice stayed sealed and unstamped); the caller then rolls back.
FacturaSellada generaFacturaDePedido(TFacturaEFormV33& dm33, const SolicitudFactura& solicitud);

// The answer the stamping history holds for the invoice, brought onto it in the engine's
// transaction (cfdi::completeFromHistory), for the caller to commit. What the refused request
// held (the order's row) is rolled back first, and the transaction started again.
cfdi::Completion completaFactura(TFacturaEFormV33& dm33, const FacturaSinTimbrar& factura);

// The invoice as stamped: its folio (DOCTOS_VE.FOLIO), stored XML and UUID.
struct FacturaTimbrada {
    std::string folio;
    std::string xml;
    std::string uuid;
};

// The stamped invoice `doctoVeId` (type "F") with its fiscal-folio use. Raises on failure.
FacturaTimbrada leeFacturaTimbrada(TFacturaEFormV33& dm33, int doctoVeId);
// The same on any transaction, nullopt while the invoice is not certified (CFDI_CERTIFICADO).
std::optional<FacturaTimbrada> facturaCertificada(db::Transaction& transaction, int doctoVeId);
// Whether the invoice `doctoVeId` is in DOCTOS_VE, on any transaction.
bool facturaGuardada(db::Transaction& transaction, int doctoVeId);

}  // namespace cfdi33
