// E-mail delivery of a stamped document to its customer, shared by both invoicing engines: one
// message whose subject and body come from the engine's settings with placeholders filled,
// carrying a PDF rendered for the occasion and the stored CFDI XML, sent with net::sendMail.
// The engines differ only by data: ReglasMotor (their settings, placeholders, folio padding,
// QR text and messages) and ReglasEnvio (one row per sender of each engine).
//
// A send works in a folder of its own, made under CarpetaArchivos and removed on every path, so
// that sends of one folio at once never share a file; the attachments keep their usual names.
// The SMTP password travels only to the server: no error text carries it.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cfdi/common/datos_timbrado.h"
#include "cfdi/common/pdf_rendering.h"
#include "platform/db/db.h"
#include "platform/xml/xml.h"

namespace cfdi {

enum class DocumentoCorreo { Factura, NotaCredito, Pago };

// What a sender uses of its engine, by reference.
struct MotorCorreo {
    db::Transaction& transaccion;
    // The engine's GetPrefer.
    std::function<std::string(std::string_view)> preferencia;
    // The SMTP password; "" sends without authentication.
    std::function<std::string()> contrasena;
    std::string carpetaPrograma;
    xml::Document& xmlFac;
    xml::Document& xmlTimbre;
    DatosTimbrado& datos;
    std::string& gCadenaOriginal;
    std::string& gNoAprobacion;
    std::string& gAnoAprob;
    // The 4.0 engine's record of its last message (null in the 3.3 engine).
    std::string* gEmailEnvio = nullptr;
    std::string* FolioFacVENuew = nullptr;
};

// The messages of EnvioMail for an attachment file that is missing.
struct MensajesEnvioMail {
    std::string_view sinPdf;
    std::string_view sinXml;
};

// What differs between the engines for all their senders.
struct ReglasMotor {
    // Placeholders in the order they are replaced; each gets the value of its kind.
    enum class Valor { Contrasena, Cliente, Empresa, Factura };
    std::span<const std::pair<std::string_view, Valor>> palabras;
    // The customer's principal address is the one marked ES_DIR_PPAL (else the one whose
    // consignee name is "Dirección principal").
    bool direccionPorMarca;
    // The engine's folio padding; null where folios go as given.
    std::string (*rellena)(std::string_view);
    // The QR of the mail PDF is the verification page's (TextoQr), else the short one
    // ("?re=...&rr=...&tt=#.000000&id=...").
    bool qrVerificacion;
    MensajesEnvioMail envioMail;
};

// One sender of one engine.
struct ReglasEnvio {
    DocumentoCorreo documento;
    // EmailAlterno replaces the customer's address also for sales ("VE") documents.
    bool alternoEnVentas;
    std::string_view claveAsunto, claveMensaje;
    // Where the padded folio goes instead of the one given.
    bool rellenoEnXml, rellenoParaPdf, rellenoEnArchivoPdf, rellenoEnPalabras;
    // Raised when the PDF was not made; with the file's path after it.
    std::string_view sinPdf;
    bool sinPdfConRuta;
    // Exceptions are turned into `Error` (with this prefix) and False, or leave the call.
    bool capturaExcepciones;
    std::string_view prefijoExcepcion;
    // `Error` of a failed send is "Envio: --" + the reason, else the reason alone.
    bool errorConPrefijoEnvio;
    // The engine's record: the recipient just before sending, or after a successful send with
    // the padded folio.
    bool registraAntesDeEnviar, registraAlEnviar;
};

// The MotorCorreo of an engine, whose members carry the names both engines share; `contrasena`
// reads its SMTP password.
template <class Engine>
MotorCorreo motorCorreo(Engine& e, std::function<std::string()> contrasena, std::string carpetaPrograma) {
    return {.transaccion = e.trTrans(),
            .preferencia = [&e](std::string_view nombre) { return e.GetPrefer(nombre); },
            .contrasena = std::move(contrasena),
            .carpetaPrograma = std::move(carpetaPrograma),
            .xmlFac = e.xmlFac,
            .xmlTimbre = e.xmlTimbre,
            .datos = e.datosTimbrado,
            .gCadenaOriginal = e.gCadenaOriginal,
            .gNoAprobacion = e.gNoAprobacion,
            .gAnoAprob = e.gAnoAprob};
}

// Step 3 of a sender ends here when neither the customer nor the call gives an address.
inline constexpr std::string_view kSinCorreo = "El cliente no tiene correo configurado.";

// A sender (EnviaFacturas, EnviaNotasCredito, EnviaPago): True when the server took the message.
bool EnviaDocumento(MotorCorreo& motor, const ReglasMotor& reglasMotor, const ReglasEnvio& reglas, int IdDocto,
                    std::string_view Folio, std::string_view Modulo, std::string_view EmailAlterno, std::string& Error);

// ReemplazaPalabrasReservadas: each placeholder that `Cadena` holds in exactly its spelling is
// replaced, wherever it stands and in whatever case, by its value, in the order of `palabras`.
std::string ReemplazaPalabras(const ReglasMotor& reglasMotor, std::string_view Cadena, std::string_view Cliente,
                              std::string_view Contrasena, std::string_view Empresa, std::string_view Factura);

// EnvioMail: one message to `Mail` with the files `PDF` and `XML` attached (each when its path
// is not empty). `PuertoMail`, `SSL` and `TLS` must be decimal integers (else the conversion
// error is raised); SSL on is implicit TLS, else TLS on is STARTTLS, required. False with the
// reason in `ErrorEnvio` ("Error: " + the client's message when the server did not take it).
// TLS as the HTTPS client does it, the CA file of the stamping settings included.
bool EnvioMail(const std::string& carpetaPrograma, const MensajesEnvioMail& mensajes, std::string_view Smtp,
               std::string_view Usuario, std::string_view Pass, std::string_view EnviadoPor,
               std::string_view PuertoMail, std::string_view Asunto, std::string_view Mensaje, std::string_view Mail,
               const std::string& PDF, const std::string& XML, std::string_view SSL, std::string_view TLS,
               std::string& ErrorEnvio);

// GeneraPDFEmail: the PDF of the document from the mail templates of `carpetaPlantillas`
// (CarpetaArchivos), written into `carpetaSalida` as <prefix><folio>.pdf (the folio padded
// where the engine pads it), in base64. Reads the stamp values from motor.datos; for "CFD"
// documents it also prints the document's cadena, whose quotes it removes from
// gCadenaOriginal. Raises "Ocurrió un error al generar el PDF. Error: " + the reason.
std::string GeneraPdfCorreo(MotorCorreo& motor, const ReglasMotor& reglasMotor, const std::string& carpetaPlantillas,
                            const std::string& carpetaSalida, std::string_view Folio, std::string_view TotalLetra,
                            std::string_view Modulo, std::string_view TipoFact, double TotalPagar, int IdDocto);

// CarpetaArchivos as the engine's setting names it: relative paths start at the program folder.
std::string carpetaArchivos(const MotorCorreo& motor);

}  // namespace cfdi
