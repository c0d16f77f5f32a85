/*
 * Adapts the shared stamping, repository and file name routines to CFDI 3.3 sales invoices.
 * TimbrarFac33 turns the context and its arguments into one request, and the UUID that results
 * goes back into the context.
 */
#include "cfdi/cfdi33/stamping.h"

#include "cfdi/common/invoice_stamping.h"

namespace cfdi33 {

std::string NombreArchivo(std::string_view rfcReceptor, std::string_view serie, std::string_view folio,
                          std::string_view fecha) {
    return cfdi::nombreArchivo(rfcReceptor, "_Factura", serie, folio, fecha);
}

// The concept id is accepted but takes no part in the row.
int InsertaRepositorio33(db::Transaction& transaction, std::string_view stampedXml, int, std::string& error) {
    return cfdi::insertaRepositorio(transaction, stampedXml, cfdi::CfdVersion::Cfdi33, error);
}

// The request lends the context's transaction and reconnection hooks, so the writes belong to the
// caller's transaction.
bool TimbrarFac33(StampingContext& context, int doctoVeId, const std::string& url, const std::string& usuario,
                  const std::string& pass, const std::string& serie, std::string& error) {
    (void)url;  // the configured address is not where the exchange goes: see "Conexion.ini"
    // Cleared for the caller, but not used to report: a failure arrives as an exception, never as
    // false.
    error.clear();
    const cfdi::StampedInvoice stamped =
        cfdi::stampInvoice({.transaction = context.trTrans,
                            .programFolder = context.programFolder,
                            .version = cfdi::CfdVersion::Cfdi33,
                            .doctoId = doctoVeId,
                            .sistema = "VE",
                            .certifiedUpdate = std::string(kCertificaFacturaVE),
                            .host = cfdi::readStampingSettings(context.programFolder).produccion,
                            .path = "/timbre/timbrarV5.aspx",
                            .user = usuario,
                            .password = pass,
                            .serie = serie,
                            .timeout = context.timeout,
                            .company = context.company,
                            .reconnect = context.reconnect,
                            .reattach = context.reattach});
    // Reached just when stampInvoice returned; after an exception the context keeps the UUID it
    // had before.
    context.uuid = stamped.stamp.uuid;
    return true;
}

}  // namespace cfdi33
