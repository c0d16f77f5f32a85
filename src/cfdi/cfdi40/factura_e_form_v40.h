// TFacturaEFormV40: the CFDI 4.0 invoicing engine. A caller creates one, connects it with
// Conexion to the ERP database its key names (ISO8859_1, as the ERP's programs attach; texts
// are UTF-8 at every interface of the engine), starts trTrans, runs operations and commits
// itself: no operation commits, except TimbrarFac40, which puts the provider's answer on record
// and commits it before reading it. The destructor rolls back what is still open and detaches.
// An engine belongs to one call on one thread.
//
// The road of an invoice: GetDatosFac, AbrirSellos, the ERP document (CreaDoctoVe, or the
// point-of-sale operations) and its XML writer (GeneraXmlVe40 / GeneraXmlPv40, which seal with
// SellaFactura over GeneraCadenaOriginalCFDI40 and store with InsertFacturaElectronica), commit,
// TimbrarFac40, commit; roll back on failure.
//
// Operations report failure as the ERP's conventions have it: a Boolean or an id (0 for
// failure) with a Spanish message in `Error`; those that raise say so.
#pragma once

#include <string>
#include <string_view>

#include "cfdi/cfdi40/issue_documents.h"
#include "cfdi/common/datos_timbrado.h"
#include "cfdi/common/engine_query.h"
#include "cfdi/common/invoicing_engine.h"
#include "cfdi/common/seal.h"
#include "cfdi/model/model.h"
#include "platform/db/db.h"
#include "platform/xml/xml.h"
#include "util/amount_words.h"

namespace cfdi40 {

// The issue operations (CreaDoctoVe, the writers, the point-of-sale invoice) are its members
// through DocumentosEmision (issue_documents.h), over its transaction, CSD and gCadenaOriginal.
class TFacturaEFormV40 : public cfdi::InvoicingEngine, public DocumentosEmision {
public:
    TFacturaEFormV40();
    ~TFacturaEFormV40();

    // Settings (engine.cpp); the connection and its transaction are cfdi::InvoicingEngine's.

    // The setting `Nombre` of ZQFACTURA_CONFIG ("" without a row or for NULL); the mail
    // subjects and bodies come from the long-text column. The passwords (PassTimbre,
    // PassLlave, PassMail, PassCon) come back trimmed, every other value exactly as stored.
    // Runs in trTrans as it stands; a database error raises.
    std::string GetPrefer(std::string_view Nombre);
    // The six seal and stamping settings into gPathCertificado ... gPassTimbre. Raises
    // cfdi::CfdiError with the "C001: ..." message of the first one that is empty; the fields
    // read before it keep their new values.
    void GetDatosFac();

    // Text operations (text_operations.cpp).
    static std::string LeerParams(std::string_view Parametro, int NoParam);
    static std::string descifrarTexto(std::string_view Str);
    static std::string NumPed(std::string_view CadNumPed);
    // An RFC upper-cased (accented letters and "ñ" too, no locale read) without "-" and blanks.
    static std::string ValidaCadena(std::string_view Cadena);
    // The provider's text for a result code; "" for a code it does not list.
    static std::string CodigosError(std::string_view Codigo);

    // (AbrirSellos and SellaFactura are cfdi::InvoicingEngine's.)

    // Cadena and read-back of stamped documents (read_back.cpp), over cfdi/common.

    // The cadena original of the CFDI 4.0 in `CFDIxml` into gCadenaOriginal; the document is
    // not changed. Raises cfdi::CfdiError for another version or an unsupported complement.
    void GeneraCadenaOriginalCFDI40(xml::Document& CFDIxml);
    // The stamped CFDI 4.0 in xmlTimbre into gCadenaOriginal and datosTimbrado; xmlFac and
    // xmlFacCopy get its text, CFDI40 is bound to xmlFac; the approval fields are cleared.
    // gPaso moves through "0" (loading), "3" (reading), "5", "6", "8" (binding), "10" and is ""
    // after success; a failure raises (CfdiError, xml::Error) with gPaso at the step reached
    // and the values unchanged.
    void ObtenerDatosFact40();
    // The same for a document whose complement holds more than the stamp (a payment receipt):
    // a document without stamp keeps the five stamp values and gCadenaOriginalTimbre. gPaso
    // is not touched.
    void ObtenerDatosFact40Pago();
    // The Version of the CFDI 4.0 in xmlTimbre ("" when absent). Raises xml::Error ("Interface
    // not supported") for a document of another version. `XML` is not used.
    std::string VensionXML(std::string_view XML);

    // PDF (pdf.cpp), as the 3.3 engine's with the 4.0 templates: a remission ("R") gets
    // "DOCTO_REM.fr3" and no stamp values, every other document is written as "Factura_" + Folio
    // + ".pdf"; mode "CFD" also sets the approval fields and gCadenaOriginal, from which it
    // removes every single quote for good. The template's queries run on trTrans; the answer
    // is what this call rendered, in base64. Raises "Ocurrió un error al generar el PDF 4.0.
    // Error: " + the reason. The engine renders again after a failure.
    std::string GeneraPDF(std::string_view Folio, std::string_view TotalLetra, std::string_view Modulo,
                          std::string_view TipoFact, double TotalPagar, int IdDocto);

    // Storage and stamping (stamping.cpp).

    // Stores the document's text (declaration with encoding="UTF-8") in the XML of the
    // document's fiscal-folio row of `Modulo`. Does not clear `Error` first.
    bool InsertFacturaElectronica(int DoctoVeId, xml::Document& xmlFactura, std::string_view Modulo,
                                  std::string& Error);

    // Stamps the sealed invoice of `DoctoId` with the provider. `SisOrigen` says where it lives:
    // "VM" the point of sale (DOCTOS_PV, folio use 'PV'), "RE" or "PE" sales (DOCTOS_VE, 'VE');
    // any other raises "El sistema de origen X no es válido." before anything is sent. `Url`
    // (gUrlTimbre) only chooses the endpoint: one containing "pruebas" or "PRUEBAS" goes to
    // "Conexion.ini" [TIMBRADO] PRUEBAS, any other to PRODUCCION; an empty host refuses.
    // `Serie` names the answer on record. True with `Error` empty; every failure raises
    // cfdi::CfdiError: a refusal or failed connection "Ocurrió un error al momento de timbrar
    // la factura electrónica: " + the error + "," + the code's text, nothing written; an
    // accepted answer is recorded in ZQFACTURA_HIST_TIMBRES and committed (the transaction
    // starts anew), then an answer that is no XML raises the parser's message, an empty one
    // or one without a stamp carrying a UUID "Ocurrió un error al momento de timbrar la
    // factura electrónica." + the uuid header + " ** ", the invoice unstamped; the sealed XML
    // missing, a body that failed after the headers and an answer for another document raise
    // as cfdi/common/invoice_stamping.h says. On success the
    // repository row, the stamp on the folio-use row and CFDI_CERTIFICADO 'S' wait for the
    // caller's commit; gXml40 and xmlTimbre hold the answer, xmlFac and xmlFacCopy the text sent.
    bool TimbrarFac40(int DoctoId, std::string_view SisOrigen, std::string_view Url, std::string_view Usuario,
                      std::string_view Pass, std::string_view Serie, std::string& Error);
    // The REPOSITORIO_CFDI row of the stamped CFDI 4.0 in `sXML`, read without changing it; its
    // CFDI_ID, or 0 with "Error al inserta repositorio 4.0: - " + the reason. `ConceptoId`
    // takes no part.
    int InsertaRepositorio40(xml::Document& sXML, int ConceptoId, std::string& Error);
    // Registers the stamped CFDI 4.0 stored on the folio-use row of `DoctoId` and `Modulo`
    // ("VE", "PV") in REPOSITORIO_CFDI and links every folio-use row of that id to it. "" on
    // success; otherwise the reason ("No se encontró el XML." without a stored document), with
    // its writes undone. Never raises.
    std::string InsertaAdd(int DoctoId, std::string_view Modulo);

    // Self-invoicing of a sale (ticket_checks.cpp). The checks only read, in trTrans; days and
    // months count by the database server's clock. A caller clears `Error` first: some paths
    // leave it as it was.

    // The sale the buyer names by `Folio` (padded as Rellena pads it) and `SistemaOrigen`: "VM"
    // a ticket, "RE" a remission, "PE" an order, "VMRE" / "VMPE" a ticket first, then the
    // other. A remission or an order is also found by its purchase order (`OCompra` := the
    // folio typed). Its id when it may be invoiced (`Error` cleared, `TipoDoc` its kind, `FolDoc`
    // its folio); 0 with the refusal in `Error` (already invoiced, returned, made into a
    // remission, cancelled, too many days, another month), `TipoDoc` then untouched; 0 with
    // `Error` as it was when no refusal applies (a state other than pending). Every document
    // made from the sale counts, not only the first.
    int ValidacionesTicket(std::string_view Folio, std::string_view SistemaOrigen, std::string& Error,
                           std::string& FolDoc, std::string& TipoDoc, std::string& OCompra);
    // The customer (`ClientePublicoId`) and the series the invoice of the sale of kind
    // `SistemaOrigen` and folio `FolDoc` gets: per branch (FacturarPorSucursal "S") or the
    // company's eventual customer and series. Findings go into `Error` (the last one stands),
    // also when the kind found is not the one asked for (`SistemaOrigen1`); a kind other than
    // "VM", "RE" and "PE" looks nothing up and says so. A REGISTRY value that is no integer raises.
    std::string ValidarSucursales(std::string_view SistemaOrigen, std::string_view SistemaOrigen1,
                                  std::string_view FolDoc, int& ClientePublicoId, std::string& Error);
    // "" when the total to pay of the sale (`TipoDoc` "VM", "RE" or "PE") and `TotalPagar` are
    // the same amount in cents, else "Error" (also for another kind). A database error raises.
    std::string ValidarImporte(int IdTicket, std::string_view TipoDoc, double TotalPagar);
    // "" when the address `ConsigId` exists, has an e-mail (unless CorreoAlterno is "S") and an
    // RFC of the right shape; else the refusal. Never raises.
    std::string ValidarDatosCliente(int ConsigId);
    static std::string ValidarRFC(std::string_view RFC);
    static bool ContieneNumeros(std::string_view Cadena);
    // The CFDI 4.0 in `CadenaXML` sealed with the opened CSD (AbrirSellos): NoCertificado and
    // Certificado (without line breaks) set, any old Sello replaced, the schema location added,
    // the seal over GeneraCadenaOriginalCFDI40's cadena. The sealed text with `Error` cleared,
    // or "" with the reason in `Error`. Writes no file.
    std::string ProcesaFactura(std::string_view CadenaXML, std::string& Error);

    // The document's values as one "|"-delimited text in the order of the CFDI 3.3 cadena
    // (delimited_text.cpp), into gCadenaOriginal: no Exportacion, DomicilioFiscalReceptor,
    // RegimenFiscalReceptor or ObjetoImp, no concept withholdings, the document's transfers
    // always and without Base; empty values left out; line breaks and blanks by a bar removed.
    // The document is not changed. Raises xml::Error "Interface not supported" for a root of
    // another version, leaving what was built so far.
    void GeneraJSonMongo(xml::Document& CFDIxml);

    // E-mail delivery and the amount in words (mail.cpp, over cfdi/common/mail_delivery.h), as
    // the 3.3 engine's with the settings of ZQFACTURA_CONFIG (PassMail the SMTP password;
    // subject and body per kind: AsuntoMail/MensajeMail, ...NC, ...Pago), EmailAlterno in both
    // modules, the folios padded where the files are named, and the stamp read back by the
    // reader of the document's own version. EnviaFacturas returns its failures in `Error` after
    // "XML: " and, on success, sets FolioFacVENuew and gEmailEnvio; EnviaNotasCredito raises
    // them and sets gEmailEnvio just before sending; EnviaPago returns them in `Error`.
    bool EnviaFacturas(int DoctoPvId, std::string_view Folio, std::string_view Modulo, std::string_view EmailAlterno,
                       std::string& Error);
    bool EnviaNotasCredito(int DoctoPvId, std::string_view Folio, std::string_view Modulo,
                           std::string_view EmailAlterno, std::string& Error);
    bool EnviaPago(int DoctoCCID, std::string_view Folio, std::string_view Modulo, std::string_view EmailAlterno,
                   std::string& Error);
    std::string GeneraPDFEmail(std::string_view Folio, std::string_view TotalLetra, std::string_view Modulo,
                               std::string_view TipoFact, double TotalPagar, int IdDocto);
    bool EnvioMail(std::string_view Smtp, std::string_view Usuario, std::string_view Pass, std::string_view EnviadoPor,
                   std::string_view PuertoMail, std::string_view Asunto, std::string_view Mensaje,
                   std::string_view Mail, const std::string& PDF, const std::string& XML, std::string_view SSL,
                   std::string_view TLS, std::string& ErrorEnvio);
    // Also replaces "[NOTA_CREDITO]" and "[PAGO]" by `Factura`.
    static std::string ReemplazaPalabrasReservadas(std::string_view Cadena, std::string_view Cliente,
                                                   std::string_view Contrasena, std::string_view Empresa,
                                                   std::string_view Factura);
    static std::string NumLet(util::Currency mNum, int iIdioma, int iModo);

    // Datasets (IBQuery, IBQuery2-4, dsQuery1 and `dataset` are cfdi::InvoicingEngine's).
    // Stored procedures with their fixed statements (executed, then read by output name).
    cfdi::EngineQuery& spGenCatId();
    cfdi::EngineQuery& spCalcTotalesVEIEPS();
    cfdi::EngineQuery& spCalcTotalesPV();
    cfdi::EngineQuery& spCalcTotalesPVIEPS();
    cfdi::EngineQuery& spCopiaFteDestPV();
    cfdi::EngineQuery& spAplicaVe();
    cfdi::EngineQuery& spRoundProd();

    // Progress text of the read-back, for the PDF request's error reply.
    std::string gPaso;
    // The provider's last answer, as received.
    std::string gXml40;
    std::string gEmailEnvio;

    // Bound into xmlFac by the read-backs; valid until xmlFac is loaded again.
    cfdv40::IXMLComprobante CFDI40;

protected:
    // What the issue operations use of the engine (engine_issue.cpp).
    db::Transaction& issueTransaction() override;
    const cfdi::Sellos& issueSellos() override;
    std::string& issueCadenaOriginal() override;
    std::string issueSchemaFolder() override;
};

}  // namespace cfdi40
