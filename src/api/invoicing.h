// The invoicing request (GENERA_FACTURA): the order named by the CreaFactura document is
// checked, turned into an ERP invoice with its lines, collection terms, totals and sealed
// CFDI 3.3 XML, and committed; then the same engine has it stamped by the provider, commits
// the stamp and reads the stamped invoice back for the reply.
#pragma once

#include <optional>
#include <string>

#include "cfdi/cfdi33/factura_e_form_v33.h"
#include "cfdi/cfdi33/order_invoice.h"

namespace api {

// The committed invoice that stamping takes over.
using FacturaSellada = cfdi33::FacturaSellada;

// Makes `dm33` an engine connected to the company `strConexion` names and runs the request up to
// the first commit; the engine is left connected, without a transaction. Every refusal and
// failure raises with the request's message; nothing of the invoice is written then. When the
// database's procedures change before the commit (an update of the ERP), the invoice is rolled
// back and made once more on a new engine (see onOneDefinition). An order whose invoice stayed
// sealed and unstamped raises cfdi33::FacturaSinTimbrar with the engine's transaction still
// open. A commit that fails is checked against the database: an invoice that is there is named
// in the message, unstamped and not sent. `underWay` marks the invoice's stamping under way, for
// this process and the others (cfdi::StampingUnderWay), from before its commit; the caller keeps
// it until the stamp is committed.
FacturaSellada generaFacturaSellada(std::optional<cfdi33::TFacturaEFormV33>& dm33, const std::string& strConexion,
                                    const std::string& datosFactura, std::optional<cfdi::StampingUnderWay>& underWay);

// The invoice as stamped: its folio (DOCTOS_VE.FOLIO), stored XML and UUID.
using FacturaTimbrada = cfdi33::FacturaTimbrada;

// Stamps the committed invoice with the provider and commits the stamp. A failure raises with
// the stamping's message followed by sinTimbrar: the invoice then stays committed, sealed and
// unstamped (once the provider accepted, the message names the UUID and where its answer is
// kept). A commit that fails is checked against the database (cfdi/common/commit_check.h): a
// stamped invoice is answered as usual, otherwise the message says what the database holds,
// or that it is unknown. A failure to read the stamped invoice back raises with timbradaPero.
FacturaTimbrada timbraFactura(cfdi33::TFacturaEFormV33& dm33, const FacturaSellada& factura);

// The order of `factura` was invoiced and its invoice stayed sealed and unstamped: the answer
// the stamping history holds for it is brought onto it and committed as timbraFactura commits
// it. Without one, raises with the refusal, the invoice's state and what the history holds of
// it (the UUID the provider gave and where its answer is, an exchange without an answer), or
// that another process has its stamping under way (cfdi::underWayText), or that its newest
// exchange may still be (cfdi::unsettledText).
FacturaTimbrada completaFactura(cfdi33::TFacturaEFormV33& dm33, const cfdi33::FacturaSinTimbrar& factura);

// What a failure reply after the invoice's commit adds to say the state the invoice is in:
// committed and unstamped, or stamped (with its UUID when known, and the provider's answer in
// the history) but not answered.
std::string sinTimbrar(const std::string& folio);
std::string timbradaPero(const std::string& folio, const std::string& uuid, const std::string& error);

}  // namespace api
