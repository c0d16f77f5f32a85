// TFacturaEFormV33: the CFDI 3.3 invoicing engine. A REST call creates one, connects it with
// Conexion to the ERP database its key names (ISO8859_1, as the ERP's programs attach; texts
// are UTF-8 at every interface of the engine), starts and commits trTrans itself, and lets it
// go: the destructor rolls back what is still open and detaches. No operation commits. An
// engine belongs to one call on one thread.
//
// The road of an invoice (the invoicing request): ValidacionesPedido, ValidarDatosCliente,
// GetDatosFac, AbrirSellos, NuevaFacturaVE (with AsignaFolioFactura), InsertaCamposParticulares,
// CopiarDetalleVE, SetFormaCobro, RegistraVencimientos, CalcTotVe, GenCobro, AplicaDoctoVe,
// GeneraXmlVe (which checks, seals and stores the XML), then the caller commits, TimbrarFac33,
// and the caller commits again.
//
// Operations report failure as their Part of the ERP's conventions has it: a Boolean or an id
// (0 for failure) with a Spanish message in `Error`; the few that raise say so.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cfdi/common/datos_timbrado.h"
#include "cfdi/common/engine_query.h"
#include "cfdi/common/invoicing_engine.h"
#include "cfdi/common/pdf_data_sets.h"
#include "cfdi/common/seal.h"
#include "cfdi/model/model.h"
#include "platform/db/db.h"
#include "platform/text/datetime.h"
#include "platform/text/decimal.h"
#include "platform/xml/xml.h"
#include "util/amount_words.h"

namespace cfdi33 {

// The arguments of NuevaFacturaVE, by name.
struct NuevaFactura {
    std::string MetodoPagoSAT = {};
    std::string Serie = {};
    std::string dDescripcion = {};  // not used
    std::string ClaveCli = {};
    std::string TipoDscto = {};
    std::string ImpuestoIncluido = {};  // not used
    std::string VUsoCFDI = {};
    text::Decimal TipoCambio = {};
    text::Decimal DsctoImpte = {};
    text::Decimal DsctoPctje = {};
    int ClienteId = 0;
    int ConsigId = 0;
    int MonedaId = 0;
    int LugarExp = 0;  // 0: the principal place of issue
    int CondicionPagoID = 0;
    int AlmacenID = 0;
    int VENDEDOR_ID = 0;  // 0: the first salesperson
    text::DateTime Fecha = {};
};

class TFacturaEFormV33 : public cfdi::InvoicingEngine {
public:
    TFacturaEFormV33();
    ~TFacturaEFormV33();

    // Settings (engine.cpp); the connection and its transaction are cfdi::InvoicingEngine's.

    // The column of ZQVXQWEB_CONFIG's first row as text ("" without a row); `Nombre` is always
    // one of the engine's own column names. Raises the database's error for an unknown column.
    std::string GetPrefer(std::string_view Nombre);
    // The six invoicing settings into gPathCertificado ... gPassTimbre; raises as GetPrefer.
    void GetDatosFac();

    // Text operations (text_operations.cpp).
    static std::string Rellena(std::string_view cadena);
    static std::string NumPed(std::string_view CadNumPed);
    static std::string FormatoRfc(std::string_view Rfc);
    static std::string ValidarRFC(std::string_view RFC);
    static bool ContieneNumeros(std::string_view Cadena);
    static std::string LeerParams(std::string_view Parametro, int NoParam);
    static std::string descifrarTexto(std::string_view Str);

    // Order checks and the invoice header (order_checks.cpp).

    // The order's DOCTO_VE_ID when the order with this folio may be invoiced (Error cleared
    // for an order of status "N"); 0 with the reason otherwise. Every link of the order counts:
    // any return refuses, then any invoice. The order's row is locked in the engine's
    // transaction, so that a concurrent invoice of the same order waits for this one's end.
    int ValidacionesPedido(std::string_view Folio, std::string& Error);
    // "" when the address exists (with its city, state and country) and its RFC passes.
    std::string ValidarDatosCliente(int ConsigId);
    // The next folio of the CFDI series `Serie` for `TipoDocto`, with the fiscal-folio use of
    // `DoctoId` under `Modulo` recorded (the fiscal series created on first use). The series
    // row is read WITH LOCK, so concurrent invoices of a series each get their own number.
    std::string AsignaFolioFactura(int DoctoId, std::string_view Serie, std::string_view TipoDocto,
                                   std::string_view Modulo, std::string& Error);
    // Inserts the invoice header; its DOCTO_VE_ID, or 0 with the reason in `Error`.
    int NuevaFacturaVE(const NuevaFactura& f, std::string& Error);
    // One free field of the invoice. `Nombre` must be a column of LIBRES_FAC_VE other than
    // DOCTO_VE_ID (matched without regard to case, written as the table has it), else 0 with
    // "No existe el campo " + Nombre + ".".
    int InsertaCamposParticulares(int DoctoVeId, std::string_view Nombre, std::string_view Tipo, std::string_view Valor,
                                  std::string& Error);

    // Lines, collection terms and application (invoice_lines.cpp).

    // Links the invoice to the order and copies the order's lines; the order's kit components
    // (ROL "C") are left out, the invoice's kit lines get theirs from ALTA_COMPONENTES_VE.
    bool CopiarDetalleVE(int DoctoOrigen, int DoctoDest, std::string_view ModifEncab, std::string& Error);
    int RenglonFacturaVe(int dEncId, int dArticuloId, int AlmacenId, int Posicion, const text::Decimal& dUnidades,
                         const text::Decimal& dPrecioUnitario, const text::Decimal& dDscto, std::string_view dNotas,
                         std::string_view NoSerie, std::string& Error);
    bool RenglonFacturaSerieVe(std::string_view Serie, int DoctoVeDetID, int AlmacenId, std::string& Error);
    bool RegistraComponentes(int DoctoVeDetId, std::string& Error);
    bool SetFormaCobro(int DoctoVeId, int FormaCobroCcId, std::string_view NumCta, std::string_view TablaDoctos,
                       std::string& Error);
    bool RegistraVencimientos(int DoctoVeId, int CondPagoId, const text::Date& Fecha, std::string& Error);
    // Raises on failure.
    void CalcTotVe(int DoctoVeId, std::string_view Aplicar);
    bool GenCobro(int DoctoVeId, std::string& Error);
    void AplicaDoctoVe(int DoctoVeId, std::string_view Aplicar, std::string& Error);
    bool FormasCobroPV(int IdTicket, int DoctoPvId, std::string& Error);
    int AgregaConsig(int ConsigId, int ClienteId, std::string& Error);

    // The CFDI 3.3 XML (xml_writer.cpp).

    // Builds the invoice's CFDI 3.3, checks it (schema and amounts), seals it and stores it in
    // USOS_FOLIOS_FISCALES.XML; returns the XML text. On failure nothing is stored, "" is
    // returned and `Error` holds the message.
    std::string GeneraXmlVe(int DoctoVeId, std::string_view TipoComp, std::string& Error);
    // Stores the document's text (declaration with encoding="UTF-8") in the XML of the
    // document's fiscal-folio row of `Modulo`. Does not clear `Error` first.
    bool InsertFacturaElectronica(int DoctoVeId, xml::Document& xmlFactura, std::string_view Modulo,
                                  std::string& Error);

    // Stamping (engine_stamping.cpp, over stamping.h), on the engine's transaction and
    // "Conexion.ini" [TIMBRADO] of the program folder. `Url` takes no part: the invoice goes
    // to the configured production host. True with `Error` empty; every failure raises
    // cfdi::CfdiError. The answer, once accepted, is on record (committed) under `Serie`; the
    // stamp's rows wait for the caller's commit, and its UUID is datosTimbrado.gUUID.
    bool TimbrarFac33(int DoctoVEId, const std::string& Url, const std::string& Usuario, const std::string& Pass,
                      const std::string& Serie, std::string& Error);
    // The REPOSITORIO_CFDI row of a stamped document's text; its CFDI_ID, or 0 with the reason.
    int InsertaRepositorio33(std::string_view sXML, int ConceptoId, std::string& Error);

    // (AbrirSellos and SellaFactura are cfdi::InvoicingEngine's.)

    // Cadenas, stamped documents read back and the amount in words (read_back.cpp), over the
    // builders and readers of cfdi/common and util.
    void GeneraCadenaOriginalCFDI33(xml::Document& CFDIxml);
    void GeneraCadenaOriginalCFDI(xml::Document& CFDIxml);
    void GeneraCadenaOriginalCFD(xml::Document& CFDxml);
    void ObtenerDatosFact33();
    void ObtenerDatosFact();
    std::string VensionXML(std::string_view XML);
    static std::string NumLet(util::Currency mNum, int iIdioma, int iModo);

    // Payments (payments.cpp, payment_xml.cpp).

    // Records the payment of the invoice `Folio` (a DOCTOS_VE of type "F") by a receipt of the
    // receivables concept named `ConceptoCredito` for the invoice charge's whole balance, with
    // the bank deposit and its accounting entry when `CtaBancaria` and `RefBancaria` are given,
    // and for a "CFDI" invoice paid "PPD" the receipt's fiscal-folio use with its payment
    // document (stored unsealed). Returns the receipt folio. On any failure the transaction is
    // rolled back, "" is returned and `Log` holds ". -" + the message. The concept, the
    // invoice's charge and the policy counter are read WITH LOCK (in this order), so payments
    // at once of one invoice or concept take their folios, balances and policies in turn.
    // Leaves what did not stop the run in gAvisos.
    std::string AplicarCobrosSinDep(std::string_view Folio, std::string_view ConceptoCredito,
                                    std::string_view FormaCobroCredito, std::string_view CtaBancaria,
                                    std::string_view RefBancaria, std::string& Log);
    // One amount row of credit `DoctoCCid` applied to charge `DoctoAcrId` (0: to none, an
    // advance); "S" takes the receivables tax out of `Importe`. Raises on failure.
    void InsertImporteCC(int DoctoCCid, int DoctoAcrId, const text::Decimal& Importe, std::string_view AplicarImptos);
    // The fiscal-folio use of `DoctoCC` in `sistema` (the series of `nuevoFolio` made on first
    // use); its USO_FOLIO_ID, or 0 when `nuevoFolio` does not split. Raises "Folio: ...
    // Error general al guardar el registro de usos folios fiscales. Error: ..." on failure.
    int InsertaUsosFoliosFiscales(std::string_view folio, std::string_view nuevoFolio, std::string_view concepto,
                                  std::string_view sistema, std::string_view tipo, int DoctoCC);
    // The series (as many leading characters, upper-cased, as the folio has non-digits; "@"
    // for none) and the number. False, with a notice in gAvisos, for a zero or unreadable
    // number. `tipo` changes nothing.
    bool SeparaSerieFolioNum(std::string_view folio, std::string_view tipo, std::string& serie, std::int64_t& folioNum);
    // The folio's digits as a number without leading zeros, and its other characters. Raises
    // the conversion error for a folio without digits or a number beyond 32 bits.
    static void GetFolSer(std::string_view folio, std::string& sFolio, std::string& sSerie);
    // The CFDI 3.3 payment document (type "P", Pagos 1.0) of receipt `DoctoCcId`, unsealed:
    // the certificate of AbrirSellos and an empty Sello. "" with the reason in `Error` when it
    // cannot be built; notices of charges left out stay in `Error` beside a whole document.
    std::string GeneraXmlCc33Creditos(int DoctoCcId, int clienteId, int dirCliId, int conceptoId,
                                      std::string_view TipoComp, std::string_view f, std::string_view concep,
                                      std::string& Error);
    // Notices of the last payment run that did not stop it (a charge left out of the payment
    // document, a folio that would not split); the caller records them.
    std::vector<std::string> gAvisos;
    text::DateTime gFechaDocumento;

    // PDF rendering (pdf.cpp, on cfdi/common/pdf_rendering.h).

    // The PDF of document `IdDocto` of `Modulo` ("VE", "PV" or "PA" for a payment receipt) from
    // the template its type, module and `TipoFact` select, with the stamp values of
    // datosTimbrado, in base64. The fiscal document reaches the template as its data sets
    // (cfdi::ConjuntosPdfMotor); the template's queries run on trTrans. The PDF is also written
    // whole beside the program as <prefix><Folio>.pdf; the answer is what this call rendered.
    // Raises "Ocurrió un error al generar el PDF 3.3. Error: " + the reason.
    std::string GeneraPDF(std::string_view Folio, std::string_view TotalLetra, std::string_view Modulo,
                          std::string_view TipoFact, double TotalPagar, int IdDocto);

    // The other CFDI 3.3 writers (sales_xml_v33.cpp, ticket_xml.cpp, repository_entry.cpp).
    // They need AbrirSellos first and commit nothing.

    // The sealed CFDI 3.3 of sales document `DoctoVEId`, stored on its "VE" folio use; "" with
    // the reason in `Error` on any failure, with nothing stored. Clears `Error` only to store.
    std::string GeneraXmlVE33(int DoctoVEId, std::string_view TipoComp, std::string& Error);
    // The sealed CFDI 3.3 of point-of-sale ticket `DoctoPvId`, built in XMLDoc and stored on its
    // "PV" folio use; leaves gSello and CFDAux. A line without its SAT keys, or an empty seal,
    // gives "" with the reason in `Error` and nothing stored; any other failure raises.
    std::string GeneraXML33(int DoctoPvId, std::string_view TipoComp, std::string& Error);
    // GeneraXML33 of the ticket as an invoice, when "pkey.key.pem" lies in the program folder;
    // True when it was written and stored. Never raises: notices and the messages it drops go
    // to the error log "Err-GeneraCFD".
    bool GeneraCFD(int IdDocto);
    // The stamped document stored on the folio use (`DoctoId`, `Modulo`) recorded in
    // REPOSITORIO_CFDI, every folio use of the document linked to it. "" or the reason, with
    // its writes undone. Never raises.
    std::string InsertaAdd(int DoctoId, std::string_view Modulo);
    // `Cadena` without "-" and blanks, its case kept.
    static std::string ValidaCadena(std::string_view Cadena);
    cfdv33::IXMLComprobante33 CFDAux;

    // E-mail delivery (mail.cpp, over cfdi/common/mail_delivery.h). A sender mails the stored
    // CFDI of the document and a PDF made for it from the templates in CarpetaArchivos to the
    // customer (or to `EmailAlterno`: for invoices of the point of sale only), through the
    // SMTP server of ZQVXQWEB_CONFIG (password PassMail; none, or no such column, sends without
    // authentication). True when the server took the message; a failed send gives its reason
    // in `Error` ("Envio: --" + the reason for invoices). EnviaFacturas and EnviaNotasCredito
    // raise the failures of their steps, EnviaPago returns them in `Error`. Each send works in
    // a folder of its own under CarpetaArchivos, removed however the send ends.
    bool EnviaFacturas(int DoctoPvId, std::string_view Folio, std::string_view Modulo, std::string_view EmailAlterno,
                       std::string& Error);
    bool EnviaNotasCredito(int DoctoPvId, std::string_view Folio, std::string_view Modulo,
                           std::string_view EmailAlterno, std::string& Error);
    bool EnviaPago(int DoctoCCID, std::string_view Folio, std::string_view Modulo, std::string_view EmailAlterno,
                   std::string& Error);
    // The mail PDF of the document from CarpetaArchivos' templates, written there, in base64.
    // Raises "Ocurrió un error al generar el PDF. Error: " + the reason.
    std::string GeneraPDFEmail(std::string_view Folio, std::string_view TotalLetra, std::string_view Modulo,
                               std::string_view TipoFact, double TotalPagar, int IdDocto);
    bool EnvioMail(std::string_view Smtp, std::string_view Usuario, std::string_view Pass, std::string_view EnviadoPor,
                   std::string_view PuertoMail, std::string_view Asunto, std::string_view Mensaje,
                   std::string_view Mail, const std::string& PDF, const std::string& XML, std::string_view SSL,
                   std::string_view TLS, std::string& ErrorEnvio);
    static std::string ReemplazaPalabrasReservadas(std::string_view Cadena, std::string_view Cliente,
                                                   std::string_view Contrasena, std::string_view Empresa,
                                                   std::string_view Factura);
    // The payment receipt in xmlTimbre, read as ObtenerDatosFact33 reads an invoice; a receipt
    // not stamped yet gives empty stamp values.
    void ObtenerDatosFact33Pago();

    // Datasets: the caller writes their SQL before each statement.
    // (IBQuery, IBQuery2-4 and dsQuery1 are cfdi::InvoicingEngine's.)
    cfdi::EngineQuery& IBQuery1();
    cfdi::EngineQuery& dsQuery2();
    cfdi::EngineQuery& dsQuery3();
    cfdi::EngineQuery& dsQuery4();
    cfdi::EngineQuery& dsConsultaDet();
    cfdi::EngineQuery& dsUpdateDet();
    // "SELECT * FROM DOCTOS_VE WHERE DOCTO_VE_ID = :DOCTO_VE_ID"
    cfdi::EngineQuery& dsDoctoFte();

    std::string gVERCFDI;
    // The stamping address this request read (DirTimbre); the request's own, never shared.
    std::string gUrlTimbrado;

    std::string gSello;

    xml::Document xmlWebservice;
    xml::Document XMLDoc;
    // Handles into xmlFac, valid until xmlFac is loaded again.
    cfdv33::IXMLComprobante33 CFDI33;
    cfdv32::IXMLComprobante CFDI;
    cfdv22::IXMLComprobanteCFD CFD22;

private:
    cfdi::EngineQuery& spRegComp();
};

}  // namespace cfdi33
