/*
 * Has an invoice stamped and keeps both sides of the exchange in the form. TimbrarFac40 picks
 * tables and endpoint, hands the work to cfdi::stampInvoice, then loads the sent text into xmlFac
 * and xmlFacCopy and the answer into gXml40 and xmlTimbre. InsertaAdd works on xmlFac, so that
 * document has to be loaded before it is called. The insert methods only add the form's
 * transaction, query or CFDI version to shared functions.
 */
#include "cfdi/cfdi40/factura_e_form_v40.h"
#include "cfdi/common/document_store.h"
#include "cfdi/common/errors.h"
#include "cfdi/common/invoice_stamping.h"
#include "cfdi/common/repository_entry.h"
#include "platform/text/datetime.h"
#include "platform/text/strings.h"

namespace cfdi40 {

namespace {

// Where a stamped invoice lives, by the system it came from.
struct Origen {
    // Both pointers refer to string literals, which live for the whole program, so an Origen can
    // be copied freely.
    const char* sistema;
    const char* certifiedUpdate;
};

// Tickets (VM) live in the PV tables, remissions (RE) and orders (PE) in the VE ones; any other
// code throws instead of falling back to a table.
Origen origen(std::string_view SisOrigen) {
    if (SisOrigen == "VM")
        return {"PV", "UPDATE DOCTOS_PV SET CFDI_CERTIFICADO = 'S' WHERE ( DOCTO_PV_ID = :DOCTO_ID )  "};
    if (SisOrigen == "RE" || SisOrigen == "PE")
        return {"VE", "UPDATE DOCTOS_VE SET CFDI_CERTIFICADO = 'S' WHERE ( DOCTO_VE_ID = :DOCTO_ID )   "};
    throw cfdi::CfdiError("El sistema de origen " + std::string(SisOrigen) + " no es válido.");
}

}  // namespace

bool TFacturaEFormV40::InsertFacturaElectronica(int DoctoVeId, xml::Document& xmlFactura, std::string_view Modulo,
                                                std::string& Error) {
    return cfdi::InsertFacturaElectronica(dsQuery1(), DoctoVeId, xmlFactura, Modulo, Error);
}

bool TFacturaEFormV40::TimbrarFac40(int DoctoId, std::string_view SisOrigen, std::string_view Url,
                                    std::string_view Usuario, std::string_view Pass, std::string_view Serie,
                                    std::string& Error) {
    // Comes before the clears: an unknown origin throws while gXml40 and Error still hold their
    // earlier values.
    const Origen o = origen(SisOrigen);
    gXml40.clear();
    Error.clear();
    const std::string programFolder = this->programFolder();
    const cfdi::StampingSettings settings = cfdi::readStampingSettings(programFolder);
    // The configured address only chooses the endpoint, by either spelling of the word.
    const bool pruebas = Url.find("pruebas") != std::string_view::npos || Url.find("PRUEBAS") != std::string_view::npos;
    cfdi::StampedInvoice stamped = cfdi::stampInvoice({.transaction = trTrans(),
                                                       .programFolder = programFolder,
                                                       .version = cfdi::CfdVersion::Cfdi40,
                                                       .doctoId = DoctoId,
                                                       .sistema = o.sistema,
                                                       .certifiedUpdate = o.certifiedUpdate,
                                                       .host = pruebas ? settings.pruebas : settings.produccion,
                                                       .path = "/timbre4/timbrarV5",
                                                       .user = std::string(Usuario),
                                                       .password = std::string(Pass),
                                                       .serie = std::string(Serie),
                                                       .company = companyKey(),
                                                       .reconnect = reconnector(),
                                                       .reattach = reattacher()});
    xmlFac.LoadFromXML(stamped.sent);
    xmlFacCopy.LoadFromXML(stamped.sent);
    // stamped.received must not be read after this move, so the next load takes the text from
    // gXml40.
    gXml40 = std::move(stamped.received);
    xmlTimbre.LoadFromXML(gXml40);
    // False is not a result here: a failure leaves as an exception, and Error is only cleared by
    // this method.
    return true;
}

// The unnamed int is accepted but has no effect on the row.
int TFacturaEFormV40::InsertaRepositorio40(xml::Document& sXML, int, std::string& Error) {
    // An inactive document gives its text as loaded: the row keeps the answer as received.
    return cfdi::insertaRepositorio(trTrans(), sXML.GetXML(), cfdi::CfdVersion::Cfdi40, Error);
}

std::string TFacturaEFormV40::InsertaAdd(int DoctoId, std::string_view Modulo) {
    return cfdi::InsertaAdd(trTrans(), dsQuery1(), xmlFac, DoctoId, Modulo, cfdi::CfdVersion::Cfdi40);
}

}  // namespace cfdi40
