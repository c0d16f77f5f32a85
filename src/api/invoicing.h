// The invoicing request (GENERA_FACTURA) up to the sealed invoice: the order named by the
// CreaFactura document is checked, turned into an ERP invoice with its lines, collection
// terms, totals and sealed CFDI 3.3 XML, and committed. Stamping follows on the same engine.
#pragma once

#include <cstdint>
#include <string>

#include "cfdi/cfdi33/factura_e_form_v33.h"

namespace api {

// The committed invoice that stamping takes over.
struct FacturaSellada {
    int doctoVeId = 0;
    std::string serie;
    std::int64_t folioFiscal = 0;
};

// Connects `dm33` to the company `strConexion` names and runs the request up to the first
// commit; the engine is left connected with a new transaction started. Every refusal and
// failure raises with the request's message; nothing of the invoice is written then.
FacturaSellada generaFacturaSellada(cfdi33::TFacturaEFormV33& dm33, const std::string& strConexion,
                                    const std::string& datosFactura);

}  // namespace api
