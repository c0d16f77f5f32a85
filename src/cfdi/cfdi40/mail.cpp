/*
 * Sends the engine's invoices, credit notes and payments by mail through the shared delivery code
 * in cfdi, which it feeds with constant rule sets. Each send builds a short-lived mail engine
 * bound to this TFacturaEFormV40, picks the rule set of its document kind and hands both to
 * cfdi::EnviaDocumento. What varies between the kinds is therefore data in the tables, not code.
 * The PDF, plain-mail and placeholder methods forward to the same shared code with the same 4.0
 * rules, so their results agree with those of a full send.
 */
#include "cfdi/cfdi40/factura_e_form_v40.h"
#include "cfdi/common/mail_delivery.h"
#include "erp/folio_text.h"

namespace cfdi40 {
namespace {

using cfdi::DocumentoCorreo;
using Valor = cfdi::ReglasMotor::Valor;

// The last three words all stand for the one Factura value, so a credit-note or payment template
// may use its own word without a separate argument. With Factura "A12", both "[FACTURA]" and
// "[PAGO]" become "A12".
constexpr std::pair<std::string_view, Valor> kPalabras[] = {
    {"[CONTRASENA]", Valor::Contrasena}, {"[CLIENTE]", Valor::Cliente},      {"[EMPRESA]", Valor::Empresa},
    {"[FACTURA]", Valor::Factura},       {"[NOTA_CREDITO]", Valor::Factura}, {"[PAGO]", Valor::Factura},
};

// Gives the rule set below a plain function whose address it can hold; the folio's filling itself
// stays with erp::Rellena.
std::string rellena(std::string_view folio) { return erp::Rellena(folio); }

// The rules shared by the three document kinds. The two messages under envioMail serve EnvioMail,
// which gets no ReglasEnvio; a full send takes its missing-PDF text from the rule set of its kind.
const cfdi::ReglasMotor kReglasMotor{
    .palabras = kPalabras,
    .direccionPorMarca = true,
    .rellena = &rellena,
    .qrVerificacion = true,
    .envioMail = {.sinPdf = "No existe el archivo .rf3 para generar PDF del documento",
                  .sinXml = "Error: No Existe el documento XML."},
};

// Invoices ask for the filled folio in the XML and PDF steps but not in the placeholder words, so
// the mail text shows the folio as the caller gave it. Exceptions are to be caught and reported
// behind "XML: ", and the send is recorded at the sending step, not before it.
constexpr cfdi::ReglasEnvio kFacturas{.documento = DocumentoCorreo::Factura,
                                      .alternoEnVentas = true,
                                      .claveAsunto = "AsuntoMail",
                                      .claveMensaje = "MensajeMail",
                                      .rellenoEnXml = true,
                                      .rellenoParaPdf = true,
                                      .rellenoEnArchivoPdf = true,
                                      .rellenoEnPalabras = false,
                                      .sinPdf = "No existe el archivo .rf3 para generar PDF del documento",
                                      .sinPdfConRuta = false,
                                      .capturaExcepciones = true,
                                      .prefijoExcepcion = "XML: ",
                                      .errorConPrefijoEnvio = true,
                                      .registraAntesDeEnviar = false,
                                      .registraAlEnviar = true};

// Credit notes reverse several of the invoice choices: the folio is filled in the PDF file name
// and in the placeholder words, but not for the XML. The record is made before sending, and
// exceptions are not set to be caught, so a caller of EnviaNotasCredito must be ready for one. The
// "[1]" in the message tells it apart from the invoice's otherwise equal text.
constexpr cfdi::ReglasEnvio kNotasCredito{.documento = DocumentoCorreo::NotaCredito,
                                          .alternoEnVentas = true,
                                          .claveAsunto = "AsuntoMailNC",
                                          .claveMensaje = "MensajeMailNC",
                                          .rellenoEnXml = false,
                                          .rellenoParaPdf = false,
                                          .rellenoEnArchivoPdf = true,
                                          .rellenoEnPalabras = true,
                                          .sinPdf = "No existe el archivo .rf3 para generar PDF del documento [1]",
                                          .sinPdfConRuta = true,
                                          .capturaExcepciones = false,
                                          .prefijoExcepcion = "",
                                          .errorConPrefijoEnvio = false,
                                          .registraAntesDeEnviar = true,
                                          .registraAlEnviar = false};

// Payments have both recording flags off, so these rules ask for no record of the send. Exceptions
// are caught as for invoices, but the empty prefix leaves their text as it is. Only the PDF file
// name uses the filled folio.
constexpr cfdi::ReglasEnvio kPago{.documento = DocumentoCorreo::Pago,
                                  .alternoEnVentas = true,
                                  .claveAsunto = "AsuntoMailPago",
                                  .claveMensaje = "MensajeMailPago",
                                  .rellenoEnXml = false,
                                  .rellenoParaPdf = false,
                                  .rellenoEnArchivoPdf = true,
                                  .rellenoEnPalabras = false,
                                  .sinPdf = "No existe el PDF",
                                  .sinPdfConRuta = false,
                                  .capturaExcepciones = true,
                                  .prefijoExcepcion = "",
                                  .errorConPrefijoEnvio = false,
                                  .registraAntesDeEnviar = false,
                                  .registraAlEnviar = false};

// Binds the shared mail engine to `e`. The result holds a reference to the form inside the lambda
// and pointers to two of its fields, so it must not outlive the form; the callers here keep it in
// a local variable.
cfdi::MotorCorreo motorCorreo(TFacturaEFormV40& e) {
    // The cfdi:: qualifier selects the shared builder instead of this function of the same name.
    // The password is passed as a function, so the PassMail preference is read when the shared
    // code asks for it, not here.
    cfdi::MotorCorreo motor = cfdi::motorCorreo(
        e, [&e] { return e.GetPrefer("PassMail"); }, e.programFolder());
    // These are addresses, not copies: what the shared code reads or writes through them is the
    // form's own state, including the folio left by CreaDoctoVe.
    motor.gEmailEnvio = &e.gEmailEnvio;
    motor.FolioFacVENuew = &e.FolioFacVENuew;
    return motor;
}

// The common path of the three sends. A fresh mail engine for each call means that no binding is
// kept from one send to the next.
bool envia(TFacturaEFormV40& e, const cfdi::ReglasEnvio& reglas, int id, std::string_view Folio,
           std::string_view Modulo, std::string_view EmailAlterno, std::string& Error) {
    cfdi::MotorCorreo motor = motorCorreo(e);
    return cfdi::EnviaDocumento(motor, kReglasMotor, reglas, id, Folio, Modulo, EmailAlterno, Error);
}

}  // namespace

// Whatever the module, the id, folio and alternative address go on unchanged; only kFacturas makes
// this an invoice send.
bool TFacturaEFormV40::EnviaFacturas(int DoctoPvId, std::string_view Folio, std::string_view Modulo,
                                     std::string_view EmailAlterno, std::string& Error) {
    return envia(*this, kFacturas, DoctoPvId, Folio, Modulo, EmailAlterno, Error);
}

// Differs from EnviaFacturas in the rule set alone, which also changes when the send is recorded
// and whether exceptions are caught.
bool TFacturaEFormV40::EnviaNotasCredito(int DoctoPvId, std::string_view Folio, std::string_view Modulo,
                                         std::string_view EmailAlterno, std::string& Error) {
    return envia(*this, kNotasCredito, DoctoPvId, Folio, Modulo, EmailAlterno, Error);
}

// The id here is that of a DoctoCC document, not of a point-of-sale or sales one; kPago tells the
// shared code which kind it belongs to.
bool TFacturaEFormV40::EnviaPago(int DoctoCCID, std::string_view Folio, std::string_view Modulo,
                                 std::string_view EmailAlterno, std::string& Error) {
    return envia(*this, kPago, DoctoCCID, Folio, Modulo, EmailAlterno, Error);
}

// Builds the PDF for a mail without sending it. The folder is worked out once and passed for both
// folder arguments, so the two cannot differ.
std::string TFacturaEFormV40::GeneraPDFEmail(std::string_view Folio, std::string_view TotalLetra,
                                             std::string_view Modulo, std::string_view TipoFact, double TotalPagar,
                                             int IdDocto) {
    cfdi::MotorCorreo motor = motorCorreo(*this);
    const std::string carpeta = cfdi::carpetaArchivos(motor);
    return cfdi::GeneraPdfCorreo(motor, kReglasMotor, carpeta, carpeta, Folio, TotalLetra, Modulo, TipoFact, TotalPagar,
                                 IdDocto);
}

// Sends one message with the server, account and files the caller supplies. No mail engine is
// built, so neither the stored PassMail preference nor a rule set for a document kind takes part.
bool TFacturaEFormV40::EnvioMail(std::string_view Smtp, std::string_view Usuario, std::string_view Pass,
                                 std::string_view EnviadoPor, std::string_view PuertoMail, std::string_view Asunto,
                                 std::string_view Mensaje, std::string_view Mail, const std::string& PDF,
                                 const std::string& XML, std::string_view SSL, std::string_view TLS,
                                 std::string& ErrorEnvio) {
    return cfdi::EnvioMail(programFolder(), kReglasMotor.envioMail, Smtp, Usuario, Pass, EnviadoPor, PuertoMail, Asunto,
                           Mensaje, Mail, PDF, XML, SSL, TLS, ErrorEnvio);
}

// Uses the same word table as the sends, so a text previewed through this method knows the same
// placeholders.
std::string TFacturaEFormV40::ReemplazaPalabrasReservadas(std::string_view Cadena, std::string_view Cliente,
                                                          std::string_view Contrasena, std::string_view Empresa,
                                                          std::string_view Factura) {
    return cfdi::ReemplazaPalabras(kReglasMotor, Cadena, Cliente, Contrasena, Empresa, Factura);
}

std::string TFacturaEFormV40::NumLet(util::Currency mNum, int iIdioma, int iModo) {
    return util::NumLet(mNum, iIdioma, iModo);
}

}  // namespace cfdi40
