/*
 * Sends invoices, credit notes and payments by mail and builds the PDF for them, by tying this
 * form to the shared mail code in cfdi. What is particular to the form is kept as data: one
 * constant rule set, plus a small one worked out for each document type. The three send methods
 * meet in one helper, which builds a new engine from the form and passes both rule sets on. PDF
 * creation builds the same engine without a document rule, while the direct send and the
 * placeholder replacement need no engine.
 */
#include "cfdi/cfdi33/factura_e_form_v33.h"
#include "cfdi/common/mail_delivery.h"
#include "platform/db/schema.h"
#include "platform/text/strings.h"

namespace cfdi33 {
namespace {

using cfdi::DocumentoCorreo;
using Valor = cfdi::ReglasMotor::Valor;

// Ties each marker in a mail text to the kind of value that replaces it. A new marker needs a
// matching Valor in the shared code.
constexpr std::pair<std::string_view, Valor> kPalabras[] = {
    {"[CONTRASENA]", Valor::Contrasena},
    {"[CLIENTE]", Valor::Cliente},
    {"[EMPRESA]", Valor::Empresa},
    {"[FACTURA]", Valor::Factura},
};

// Sending, PDF creation and placeholder replacement all read this object, so a change here reaches
// each of them. The designated initializers must keep the order in which ReglasMotor declares its
// members.
const cfdi::ReglasMotor kReglasMotor{
    .palabras = kPalabras,
    .direccionPorMarca = false,
    .rellena = nullptr,
    .qrVerificacion = false,
    .envioMail = {.sinPdf = "No Existe la factura PDF.", .sinXml = "Error: No Existe la factura XML."},
};

// Three flags depend on the document and the rest are fixed. In the order alternoEnVentas,
// capturaExcepciones, errorConPrefijoEnvio, Factura gives false, false, true; NotaCredito gives
// true, false, false; Pago gives true, true, false.
constexpr cfdi::ReglasEnvio regla(DocumentoCorreo documento) {
    const bool factura = documento == DocumentoCorreo::Factura;
    return {.documento = documento,
            .alternoEnVentas = !factura,
            .claveAsunto = "AsuntoMail",
            .claveMensaje = "MensajeMail",
            .rellenoEnXml = false,
            .rellenoParaPdf = false,
            .rellenoEnArchivoPdf = false,
            .rellenoEnPalabras = false,
            .sinPdf = "No existe el PDF",
            .sinPdfConRuta = false,
            .capturaExcepciones = documento == DocumentoCorreo::Pago,
            .prefijoExcepcion = "",
            .errorConPrefijoEnvio = factura,
            .registraAntesDeEnviar = false,
            .registraAlEnviar = false};
}

// The lambda holds the form by reference, so it must not be called once the form is gone. The
// callers here keep the engine as a local for a single operation.
cfdi::MotorCorreo motorCorreo(TFacturaEFormV33& e) {
    // A database older than the PassMail setting sends without authentication.
    auto contrasena = [&e] {
        // The column is looked for first, so GetPrefer is not asked for a setting the table lacks.
        // A missing column and a blank value both end as an empty password.
        return db::findColumn(e.trTrans(), "ZQVXQWEB_CONFIG", "PassMail").empty() ? std::string()
                                                                                  : text::trim(e.GetPrefer("PassMail"));
    };
    return cfdi::motorCorreo(e, contrasena, e.programFolder());
}

// The id is a DoctoPvId for invoices and credit notes but a DoctoCCID for payments, so documento
// has to agree with the kind of id passed.
bool envia(TFacturaEFormV33& e, DocumentoCorreo documento, int id, std::string_view Folio, std::string_view Modulo,
           std::string_view EmailAlterno, std::string& Error) {
    cfdi::MotorCorreo motor = motorCorreo(e);
    return cfdi::EnviaDocumento(motor, kReglasMotor, regla(documento), id, Folio, Modulo, EmailAlterno, Error);
}

}  // namespace

bool TFacturaEFormV33::EnviaFacturas(int DoctoPvId, std::string_view Folio, std::string_view Modulo,
                                     std::string_view EmailAlterno, std::string& Error) {
    return envia(*this, DocumentoCorreo::Factura, DoctoPvId, Folio, Modulo, EmailAlterno, Error);
}

bool TFacturaEFormV33::EnviaNotasCredito(int DoctoPvId, std::string_view Folio, std::string_view Modulo,
                                         std::string_view EmailAlterno, std::string& Error) {
    return envia(*this, DocumentoCorreo::NotaCredito, DoctoPvId, Folio, Modulo, EmailAlterno, Error);
}

bool TFacturaEFormV33::EnviaPago(int DoctoCCID, std::string_view Folio, std::string_view Modulo,
                                 std::string_view EmailAlterno, std::string& Error) {
    return envia(*this, DocumentoCorreo::Pago, DoctoCCID, Folio, Modulo, EmailAlterno, Error);
}

std::string TFacturaEFormV33::GeneraPDFEmail(std::string_view Folio, std::string_view TotalLetra,
                                             std::string_view Modulo, std::string_view TipoFact, double TotalPagar,
                                             int IdDocto) {
    cfdi::MotorCorreo motor = motorCorreo(*this);
    const std::string carpeta = cfdi::carpetaArchivos(motor);
    // Both folder arguments receive the same folder, which is read from the engine and so has to
    // be fetched after it is built.
    return cfdi::GeneraPdfCorreo(motor, kReglasMotor, carpeta, carpeta, Folio, TotalLetra, Modulo, TipoFact, TotalPagar,
                                 IdDocto);
}

// Server, account and security settings come from the caller, so the PassMail lookup plays no part
// here. Only the missing-file messages are taken from kReglasMotor.
bool TFacturaEFormV33::EnvioMail(std::string_view Smtp, std::string_view Usuario, std::string_view Pass,
                                 std::string_view EnviadoPor, std::string_view PuertoMail, std::string_view Asunto,
                                 std::string_view Mensaje, std::string_view Mail, const std::string& PDF,
                                 const std::string& XML, std::string_view SSL, std::string_view TLS,
                                 std::string& ErrorEnvio) {
    return cfdi::EnvioMail(programFolder(), kReglasMotor.envioMail, Smtp, Usuario, Pass, EnviadoPor, PuertoMail, Asunto,
                           Mensaje, Mail, PDF, XML, SSL, TLS, ErrorEnvio);
}

// The values are all text views, so swapped arguments would still compile. Their order is client,
// password, company, invoice, which differs from the order of kPalabras.
std::string TFacturaEFormV33::ReemplazaPalabrasReservadas(std::string_view Cadena, std::string_view Cliente,
                                                          std::string_view Contrasena, std::string_view Empresa,
                                                          std::string_view Factura) {
    return cfdi::ReemplazaPalabras(kReglasMotor, Cadena, Cliente, Contrasena, Empresa, Factura);
}

}  // namespace cfdi33
