// Stamping of a sealed CFDI 3.3 invoice with the provider and the record of the stamp: what
// the engine's TimbrarFac33 and InsertaRepositorio33 do, over the engine's transaction.
//
// The invoice's sealed XML (its folio-use row, system "VE") goes to the provider's production
// host of "Conexion.ini" (the configured stamping address takes no part). A refusal or a
// failed connection raises "Ocurrió un error al momento de timbrar la factura electrónica: "
// + the error + " **** " + the code's text + " Post: " + the HTTP status (0 without a reply),
// with nothing written; an invoice without sealed XML is refused before anything is sent. A
// reply whose headers came but whose body failed, and an accepted answer, are put on record
// and committed first (ZQFACTURA_HIST_TIMBRES; see cfdi/common/invoice_stamping.h); then a
// failed body, an answer that is empty, not XML, without a stamp carrying a UUID or for
// another document raises, and so does any failure to store it, leaving the invoice unstamped
// with a message that names the UUID and where the answer is kept. Otherwise
// the repository row, the stamp on the folio-use row and DOCTOS_VE.CFDI_CERTIFICADO 'S' wait
// in the transaction for the caller's commit.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "cfdi/common/commit_check.h"
#include "platform/db/db.h"

namespace cfdi33 {

struct StampingContext {
    db::Transaction& trTrans;
    std::string programFolder;  // where "Conexion.ini" is, and where an answer that cannot be recorded is saved
    std::chrono::milliseconds timeout{60000};
    std::string company{};        // the key of the company: names its kept answers
    cfdi::Reconnect reconnect{};  // a new attachment to it, from its pool (see cfdi::recordAnswer)
    // The engine attached afresh when `trTrans`'s attachment was lost (cfdi::InvoiceStamping::reattach).
    std::function<db::Transaction&()> reattach{};
    std::string uuid{};  // the stamp's, once stamped
};

// The statement that flags a sales invoice certified, with the parameter :DOCTO_ID.
inline constexpr std::string_view kCertificaFacturaVE =
    "UPDATE DOCTOS_VE SET CFDI_CERTIFICADO = 'S' WHERE ( DOCTO_VE_ID = :DOCTO_ID ) ";

// True on success; every failure raises cfdi::CfdiError. `serie` (the series and the fiscal
// folio) names the answer on record.
bool TimbrarFac33(StampingContext& context, int doctoVeId, const std::string& url, const std::string& usuario,
                  const std::string& pass, const std::string& serie, std::string& error);

// The REPOSITORIO_CFDI row of a stamped invoice, read from its text without changing it;
// its CFDI_ID, or 0 with "Error al inserta repositorio 3.3: - " and the reason in `error`.
int InsertaRepositorio33(db::Transaction& transaction, std::string_view stampedXml, int conceptoId, std::string& error);

// The file name a repository row gives a stamped invoice: receiver's RFC, "_Factura", series,
// folio, "_", the date of `fecha` as yyyymmdd, ".xml".
std::string NombreArchivo(std::string_view rfcReceptor, std::string_view serie, std::string_view folio,
                          std::string_view fecha);

}  // namespace cfdi33
