// What the PDF and XML request (UpdateGET_PDF_XML) reads of a stamped document or a remission,
// in the data module's transaction: the fiscal-folio use the request names, and the sales or
// point-of-sale document behind it with its total. Nothing is written.
#pragma once

#include <string>

#include "data/data_module.h"

namespace data {

// A document as its PDF or XML is made from it.
struct DocumentoImpreso {
    std::string modulo;     // the system of its fiscal-folio use; "VE" for a remission
    std::string tipo;       // "F", or "R" for a remission
    std::string folio;      // DOCTOS_VE / DOCTOS_PV.FOLIO
    std::string tipoFact;   // the invoicing mode (MODALIDAD_FACTURACION)
    std::string xml;        // the document's stored XML ("" for a remission or without a row)
    std::string xmlDelUso;  // the XML of the fiscal-folio use (not read for a remission)
    double totalPagar = 0;
    std::string totalLetra;  // the total in words, without its currency
    // A fiscal document of "VE" or "PV" that is no invoice (a credit note) or is missing.
    bool sinFactura = false;
};

// A fiscal document (`remision` false): the fiscal-folio use of DOCTO_ID `id`, raising "No
// existe el XML del documento indicado." when it has no XML; then, for a use of "VE" or "PV",
// the document's total and its invoice row (folio, invoicing mode and XML; all empty without
// one). A remission: the total and row of the remission `id` of DOCTOS_VE.
DocumentoImpreso leeDocumentoImpreso(TfrmDataModule& dm, int id, bool remision);

// Raises why document `id`, read with sinFactura, has no invoice to print: its type, or that
// it does not exist.
[[noreturn]] void noEsFactura(TfrmDataModule& dm, const DocumentoImpreso& d, int id);

// The total in words, in the currency the document is in: its XML's, or the ERP's for a
// document without XML.
std::string letraDelTotal(TfrmDataModule& dm, const DocumentoImpreso& d, int id);

}  // namespace data
