/*
 * Builds and sends the mail of one stamped document. EnviaDocumento decides whether exceptions
 * leave the call, and enviaDocumento does the work: it reads customer, total and address from the
 * ERP, writes the stored XML to a temporary folder, loads the stamp values into the engine,
 * renders the PDF and hands both files to EnvioMail. The order matters, because the PDF is
 * rendered from the stamp values held in the engine, and EnvioMail reads the attachments from disk
 * while the folder still exists.
 */
#include "cfdi/common/mail_delivery.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "cfdi/common/engine_query.h"
#include "cfdi/common/errors.h"
#include "cfdi/common/letra_moneda.h"
#include "cfdi/common/read_back.h"
#include "cfdi/common/stamping_exchange.h"
#include "platform/net/smtp.h"
#include "platform/text/strings.h"
#include "util/amount_words.h"

namespace cfdi {
namespace {

namespace fs = std::filesystem;

// The folder one send writes its files into, made under CarpetaArchivos and removed with
// everything in it when the send ends, however it ends.
class CarpetaEnvio {
public:
    explicit CarpetaEnvio(const std::string& base) {
        // mkdtemp overwrites the six X in place with a unique ending, so it needs a writable
        // buffer that belongs to this object.
        std::string plantilla = base + "/envio_XXXXXX";
        if (!mkdtemp(plantilla.data()))
            throw CfdiError("No se pudo crear la carpeta del envío en " + base + ": " + std::strerror(errno));
        // Set only after the folder exists. When the constructor throws, the destructor doesn't
        // run, so no removal is tried.
        path_ = plantilla;
    }
    ~CarpetaEnvio() {
        std::error_code ec;
        // The error_code overload reports failure without a filesystem exception, which matters
        // because this destructor also runs while another exception unwinds the send.
        fs::remove_all(path_, ec);
    }
    // A copy would remove the same folder a second time, possibly while the other object still
    // uses it.
    CarpetaEnvio(const CarpetaEnvio&) = delete;
    CarpetaEnvio& operator=(const CarpetaEnvio&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A folio names files: one that would lead a name out of the send's folder is refused.
void compruebaFolio(std::string_view folio) {
    // Read as unsigned char so that bytes of accented UTF-8 letters, 0x80 and up, don't turn
    // negative and count as control characters.
    for (unsigned char c : folio)
        if (c == '/' || c == '\\' || c < 0x20)
            throw CfdiError("El folio " + text::replaceAll(folio, "\n", " ") + " no es válido como nombre de archivo.");
}

// Copies the text in one pass from left to right. Inserted text is not scanned again, so a value
// that contains the placeholder can't make it loop: "aXbx" with "x" replaced by "xx" gives
// "axxbxx". `from` must not be empty, since the position advances by its length.
std::string replaceIgnoringCase(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (i + from.size() <= text.size() && text::iequals(text.substr(i, from.size()), from)) {
            out += to;
            i += from.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

int enteroDeAjuste(std::string_view valor) {
    int n = 0;
    // A setting that doesn't parse raises an exception instead of counting as 0, which would
    // silently turn an SSL or TLS setting off.
    if (!text::parseInt(valor, n))
        throw std::invalid_argument("'" + std::string(valor) + "' is not a valid integer value");
    return n;
}

void escribeArchivo(const std::string& ruta, std::string_view bytes) {
    std::ofstream out(ruta, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing here brings a failed open or a full disk to light now; left to the destructor, a
    // write error would go unnoticed and a truncated file could be attached.
    if (!out.flush()) throw CfdiError("No se pudo escribir el archivo " + ruta + ".");
}

std::string leeArchivo(const std::string& ruta) {
    std::ifstream in(ruta, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that could not be opened has its fail bit set without end of file, and is reported
    // here instead of being attached as empty.
    if (!in && !in.eof()) throw std::runtime_error("Cannot read the file " + ruta + ": " + std::strerror(errno));
    return bytes;
}

// The stamp values of the stored document, read by the reader of its own version; what the
// engine held before is cleared first, so nothing of another document is printed.
void leeTimbre(MotorCorreo& m, const std::string& xml, bool pago) {
    m.xmlFac.LoadFromXML(xml);
    const std::string version = VensionXML(xml);
    m.xmlTimbre.LoadFromXML(xml);
    m.datos = {};
    m.gCadenaOriginal.clear();
    m.gNoAprobacion.clear();
    m.gAnoAprob.clear();
    // Versions other than 4.0 and 3.3 share one reader, which makes no difference for payments.
    // The result goes into a local first, so if the reader throws, the engine's values stay
    // cleared rather than half filled.
    LecturaCfdi lectura = version == "4.0"   ? (pago ? ObtenerDatosFact40Pago(xml) : ObtenerDatosFact40(xml))
                          : version == "3.3" ? (pago ? ObtenerDatosFact33Pago(xml) : ObtenerDatosFact33(xml))
                                             : ObtenerDatosFact(xml);
    m.datos = std::move(lectura.datos);
    m.gCadenaOriginal = std::move(lectura.gCadenaOriginal);
    m.gNoAprobacion = std::move(lectura.gNoAprobacion);
    m.gAnoAprob = std::move(lectura.gAnoAprob);
}

// What the ERP says of the document. Queries without a row leave empty strings and a total of 0;
// tipoFac later chooses the PDF template and which stamp variables it gets.
struct DatosDocumento {
    std::string nombreCliente, tipoFac, email;
    double total = 0;
};

// Queries 2 to 4 (invoices and credit notes) or 5 to 7 (payment receipts).
DatosDocumento leeDocumento(EngineQuery& q, const ReglasMotor& rm, DocumentoCorreo documento, int id,
                            std::string_view Modulo) {
    DatosDocumento d;
    auto primera = [&](std::string_view campo) { return q.eof() ? std::string() : q.text(campo); };
    auto numero = [&](std::string_view campo) {
        return q.eof() || q.field(campo).isNull() ? 0.0 : q.field(campo).asDouble();
    };
    if (documento == DocumentoCorreo::Pago) {
        // A payment has no address of its own in these queries, so its mail goes to the customer's
        // principal address, found by flag or by consignee name according to the engine.
        const std::string principal =
            rm.direccionPorMarca ? "AND E.ES_DIR_PPAL = 'S' " : "AND E.NOMBRE_CONSIG = 'Dirección principal' ";
        q.clear();
        q.add("SELECT D.NOMBRE AS CLIENTE ").add("FROM DOCTOS_CC A ");
        q.add("INNER JOIN CLIENTES D ON (A.CLIENTE_ID = D.CLIENTE_ID) ");
        q.add("INNER JOIN DIRS_CLIENTES E ON (D.CLIENTE_ID = E.CLIENTE_ID) ");
        q.add("WHERE A.DOCTO_CC_ID = :DOCTO_ID ").add(principal);
        q.setInt("DOCTO_ID", id).open();
        d.nombreCliente = primera("CLIENTE");
        q.clear();
        q.add("SELECT IMPORTE, IMPUESTO, IVA_RETENIDO, ISR_RETENIDO, DSCTO_PPAG, PCTJE_COMIS_COB ");
        q.add("FROM IMPORTES_DOCTOS_CC ").add("WHERE DOCTO_CC_ID = :DOCTO_CC_ID ");
        q.setInt("DOCTO_CC_ID", id).open();
        d.total = numero("IMPORTE");
        q.clear();
        q.add("SELECT A.FOLIO, B.IMPORTE, C.SISTEMA, C.XML, E.EMAIL ").add("FROM DOCTOS_CC A ");
        q.add("INNER JOIN IMPORTES_DOCTOS_CC B ON (A.DOCTO_CC_ID = B.DOCTO_CC_ID) ");
        q.add("INNER JOIN USOS_FOLIOS_FISCALES C ON (A.DOCTO_CC_ID = C.DOCTO_ID) ");
        q.add("INNER JOIN CLIENTES D ON (A.CLIENTE_ID = D.CLIENTE_ID) ");
        q.add("INNER JOIN DIRS_CLIENTES E ON (D.CLIENTE_ID = E.CLIENTE_ID) ");
        q.add("WHERE A.DOCTO_CC_ID = :DOCTO_ID ").add(principal);
        q.setInt("DOCTO_ID", id).open();
        d.email = text::trim(primera("EMAIL"));
        // Payments don't read an invoicing mode; the fixed value makes GeneraPdfCorreo add the
        // stamp variables.
        d.tipoFac = "CFDI";
        q.close();
        return d;
    }
    // For another module nothing is read, so the address stays empty and only an alternate one
    // lets the send go on.
    if (Modulo != "PV" && Modulo != "VE") return d;
    const bool pv = Modulo == "PV";
    const std::string tabla = pv ? "DOCTOS_PV" : "DOCTOS_VE";
    const std::string clave = pv ? "DOCTO_PV_ID" : "DOCTO_VE_ID";
    q.clear();
    // A document addressed to the principal address shows the customer's name; for another address
    // it shows that address's consignee.
    q.add(rm.direccionPorMarca
              ? "SELECT IIF (C.ES_DIR_PPAL = 'S',B.NOMBRE,C.NOMBRE_CONSIG) NOMBRE_CLI "
              : "SELECT IIF (C.NOMBRE_CONSIG = 'Dirección principal',B.NOMBRE,C.NOMBRE_CONSIG) NOMBRE_CLI ");
    q.add(", A.MODALIDAD_FACTURACION ").add("FROM " + tabla + " A ");
    q.add("INNER JOIN CLIENTES B ON ( A.CLIENTE_ID = B.CLIENTE_ID ) ");
    q.add("INNER JOIN DIRS_CLIENTES C ON ( C.DIR_CLI_ID = A.DIR_CLI_ID  ) ");
    q.add("WHERE A." + clave + " = :" + clave + " ");
    q.setInt(clave, id).open();
    d.nombreCliente = primera("NOMBRE_CLI");
    d.tipoFac = text::trim(primera("MODALIDAD_FACTURACION"));
    q.clear();
    q.add(pv ? "SELECT TOTAL_A_PAGAR FROM CALC_TOTALES_DOCTO_PV(:DOCTO_PV_ID, 'S','N',0 ) "
             : "SELECT TOTAL_A_PAGAR FROM CALC_TOTALES_DOCTO_VE(:DOCTO_VE_ID, 'S') ");
    q.setInt(clave, id).open();
    d.total = numero("TOTAL_A_PAGAR");
    // The type is part of the filter: asking for an invoice with the id of a credit note finds no
    // row, and so no customer address. Credit notes are "C" at the point of sale and "D" in sales.
    const char* tipo = documento == DocumentoCorreo::Factura ? "F" : pv ? "C" : "D";
    q.clear();
    q.add("SELECT A." + clave + ",B.XML,A.FOLIO,C.EMAIL ").add("FROM " + tabla + " A ");
    q.add("INNER JOIN USOS_FOLIOS_FISCALES B ON ( A." + clave + " = B.DOCTO_ID ) ");
    q.add("INNER JOIN DIRS_CLIENTES C ON (C.DIR_CLI_ID = A.DIR_CLI_ID) ");
    q.add("WHERE A.TIPO_DOCTO = '" + std::string(tipo) + "' AND A." + clave + " = :" + clave + " ");
    q.setInt(clave, id).open();
    d.email = text::trim(primera("EMAIL"));
    q.close();
    return d;
}

bool enviaDocumento(MotorCorreo& m, const ReglasMotor& rm, const ReglasEnvio& r, int id, std::string_view Folio,
                    std::string_view Modulo, std::string_view EmailAlterno, std::string& Error) {
    const bool pago = r.documento == DocumentoCorreo::Pago;
    // Cleared before anything can fail, so a failed send doesn't leave the recipient of an earlier
    // one on record.
    if (r.registraAlEnviar && m.gEmailEnvio) m.gEmailEnvio->clear();
    const std::string PathArchivos = carpetaArchivos(m);
    EngineQuery q(m.transaccion);
    q.add("SELECT NOMBRE FROM DATOS_EMPRESA ").open();
    const std::string NombreEmpresa = q.eof() ? std::string() : q.text("NOMBRE");
    const DatosDocumento d = leeDocumento(q, rm, r.documento, id, Modulo);

    // The alternate address is ignored in one case only: a sales invoice when alternoEnVentas is
    // off. A point-of-sale invoice, credit note or payment takes it whenever it isn't empty.
    const bool usaAlterno = r.documento != DocumentoCorreo::Factura || Modulo == "PV" || r.alternoEnVentas;
    const std::string Email = usaAlterno && !EmailAlterno.empty() ? std::string(EmailAlterno) : d.email;
    if (Email.empty()) throw CfdiError(std::string(kSinCorreo));

    // Must come before the folio becomes part of any path. The address check above also runs
    // first, so a customer without mail costs no folder or rendering.
    compruebaFolio(Folio);
    const std::string folio(Folio);
    // Without a padding function this equals the folio given, and the relleno flags below then
    // change nothing.
    const std::string relleno = rm.rellena ? rm.rellena(Folio) : folio;
    const std::string prefijo = r.documento == DocumentoCorreo::Factura       ? "Factura_"
                                : r.documento == DocumentoCorreo::NotaCredito ? "NotaCredito_"
                                                                              : "Pago_";
    // The payment PDF has no underscore, to agree with the prefix in the template table of
    // GeneraPdfCorreo. Unpadded folio 12 gives Pago_12.xml but Pago12.pdf.
    const std::string prefijoPdf = pago ? "Pago" : prefijo;
    // Lives until this function returns or throws, which is after EnvioMail has read the
    // attachments into memory.
    CarpetaEnvio carpeta(PathArchivos);

    q.clear();
    q.add("SELECT A.XML,A.FOLIOS_FISCALES_ID,A.USO_FOLIO_ID ").add("FROM USOS_FOLIOS_FISCALES A ");
    q.add("WHERE A.DOCTO_ID = :DOCTO_ID AND A.SISTEMA = :SISTEMA ");
    // Payments are stored under the system "CC"; other documents under their module. Filtering by
    // both keeps an equal id from another system out.
    q.setInt("DOCTO_ID", id).setText("SISTEMA", pago ? "CC" : Modulo).open();
    const std::string xml = q.eof() ? std::string() : q.text("XML");
    q.close();
    const std::string rutaXml = carpeta.path() + "/" + prefijo + (r.rellenoEnXml ? relleno : folio) + ".xml";
    escribeArchivo(rutaXml, xml);
    // Has to run before GeneraPdfCorreo, which prints the values this leaves in the engine.
    leeTimbre(m, xml, pago);

    const std::string moneda = monedaImpresa(xml);
    // The currency printed in the XML wins. Only when it gives none, and the document isn't a
    // payment, is the ERP asked; a payment without one keeps the words in pesos.
    const std::string TotalLetra =
        letraEnMoneda(util::NumLet(util::Currency::fromDouble(d.total), 1, 1),
                      moneda.empty() && !pago ? monedaDocumento(m.transaccion, Modulo, id) : moneda);
    // The base64 it returns is not needed here, since the mail attaches the file written to the
    // send's folder.
    GeneraPdfCorreo(m, rm, PathArchivos, carpeta.path(), r.rellenoParaPdf ? relleno : folio, TotalLetra, Modulo,
                    d.tipoFac, d.total, id);
    // This name is worked out apart from the one the renderer uses, so rellenoEnArchivoPdf must
    // agree with the engine's padding. If they differ, the existence check below stops the send.
    const std::string rutaPdf = carpeta.path() + "/" + prefijoPdf + (r.rellenoEnArchivoPdf ? relleno : folio) + ".pdf";

    const std::string Smtp = m.preferencia("SMPT");
    const std::string Usuario = m.preferencia("UsuarioMail");
    const std::string Pass = m.contrasena();
    const std::string EnviadoPor = m.preferencia("EnviadoPorMail");
    const std::string Puerto = m.preferencia("PuertoMail");
    const std::string Mensaje = m.preferencia(r.claveMensaje);
    const std::string Asunto = m.preferencia(r.claveAsunto);
    const std::string Ssl = m.preferencia("SslMail");
    const std::string Tls = m.preferencia("TlsMail");
    const std::string folioPalabras = r.rellenoEnPalabras ? relleno : folio;
    // The password value is passed empty, so a password placeholder in the subject or body becomes
    // blank.
    const std::string asunto = ReemplazaPalabras(rm, Asunto, d.nombreCliente, "", NombreEmpresa, folioPalabras);
    const std::string mensaje = ReemplazaPalabras(rm, Mensaje, d.nombreCliente, "", NombreEmpresa, folioPalabras);

    if (!fs::exists(rutaXml)) throw CfdiError("No existe el XML.");
    if (!fs::exists(rutaPdf)) throw CfdiError(std::string(r.sinPdf) + (r.sinPdfConRuta ? rutaPdf : std::string()));

    Error.clear();
    std::string ErrorEnvio;
    // Recorded before the attempt, so the recipient stays on record even when the send fails;
    // registraAlEnviar below writes only after success.
    if (r.registraAntesDeEnviar && m.gEmailEnvio) *m.gEmailEnvio = Email;
    const bool enviado = EnvioMail(m.carpetaPrograma, rm.envioMail, Smtp, Usuario, Pass, EnviadoPor, Puerto, asunto,
                                   mensaje, Email, rutaPdf, rutaXml, Ssl, Tls, ErrorEnvio);
    if (enviado) {
        Error.clear();
        if (r.registraAlEnviar) {
            if (m.FolioFacVENuew) *m.FolioFacVENuew = relleno;
            if (m.gEmailEnvio) *m.gEmailEnvio = Email;
        }
    } else {
        Error = r.errorConPrefijoEnvio ? "Envio: --" + ErrorEnvio : ErrorEnvio;
    }
    return enviado;
}

}  // namespace

std::string carpetaArchivos(const MotorCorreo& motor) {
    std::string carpeta = motor.preferencia("CarpetaArchivos");
    // With program folder "/srv/app", the setting "archivos/" becomes "/srv/app/archivos". An
    // empty setting stays empty, and the length test below keeps a lone "/" whole.
    if (!carpeta.empty() && carpeta.front() != '/') carpeta = motor.carpetaPrograma + "/" + carpeta;
    while (carpeta.size() > 1 && carpeta.back() == '/') carpeta.pop_back();
    return carpeta;
}

bool EnviaDocumento(MotorCorreo& motor, const ReglasMotor& reglasMotor, const ReglasEnvio& reglas, int IdDocto,
                    std::string_view Folio, std::string_view Modulo, std::string_view EmailAlterno,
                    std::string& Error) {
    Error.clear();
    // Without capture, failures such as a missing address or a bad port reach the caller as
    // exceptions, while a refused message still comes back as false with `Error` filled.
    if (!reglas.capturaExcepciones)
        return enviaDocumento(motor, reglasMotor, reglas, IdDocto, Folio, Modulo, EmailAlterno, Error);
    try {
        return enviaDocumento(motor, reglasMotor, reglas, IdDocto, Folio, Modulo, EmailAlterno, Error);
    } catch (const std::exception& e) {
        Error = std::string(reglas.prefijoExcepcion) + e.what();
        return false;
    }
}

std::string ReemplazaPalabras(const ReglasMotor& reglasMotor, std::string_view Cadena, std::string_view Cliente,
                              std::string_view Contrasena, std::string_view Empresa, std::string_view Factura) {
    std::string texto(Cadena);
    for (const auto& [palabra, valor] : reglasMotor.palabras) {
        // The test looks at the original text, so a placeholder brought in only by an inserted
        // value doesn't trigger a replacement. Once triggered, though, it runs over `texto`,
        // values inserted by earlier entries included, so the order of `palabras` can change the
        // result.
        if (Cadena.find(palabra) == std::string_view::npos) continue;
        const std::string_view nuevo = valor == ReglasMotor::Valor::Contrasena ? Contrasena
                                       : valor == ReglasMotor::Valor::Cliente  ? Cliente
                                       : valor == ReglasMotor::Valor::Empresa  ? Empresa
                                                                               : Factura;
        texto = replaceIgnoringCase(texto, palabra, nuevo);
    }
    return texto;
}

bool EnvioMail(const std::string& carpetaPrograma, const MensajesEnvioMail& mensajes, std::string_view Smtp,
               std::string_view Usuario, std::string_view Pass, std::string_view EnviadoPor,
               std::string_view PuertoMail, std::string_view Asunto, std::string_view Mensaje, std::string_view Mail,
               const std::string& PDF, const std::string& XML, std::string_view SSL, std::string_view TLS,
               std::string& ErrorEnvio) {
    // The three conversions come first, so a bad setting raises before any file is read or server
    // contacted.
    const int ssl = enteroDeAjuste(SSL);
    const int puerto = enteroDeAjuste(PuertoMail);
    const int tls = enteroDeAjuste(TLS);
    net::SmtpServer servidor{.host = std::string(Smtp),
                             .port = puerto,
                             .user = std::string(Usuario),
                             .password = std::string(Pass),
                             .security = ssl != 0   ? net::SmtpSecurity::ImplicitTls
                                         : tls != 0 ? net::SmtpSecurity::StartTls
                                                    : net::SmtpSecurity::Plain,
                             .tls = {.caFile = readStampingSettings(carpetaPrograma).caFile}};
    // The SMTP user doubles as the sender's address; EnviadoPor is only the name shown with it.
    net::MailMessage mensaje{.fromAddress = std::string(Usuario),
                             .fromName = std::string(EnviadoPor),
                             .to = std::string(Mail),
                             .subject = std::string(Asunto),
                             .body = std::string(Mensaje),
                             .attachments = {}};
    // The PDF is checked first, so its message is the one reported when both files are missing.
    // Pointers avoid copying the paths.
    for (const auto& [ruta, faltante] : {std::pair{&PDF, mensajes.sinPdf}, std::pair{&XML, mensajes.sinXml}}) {
        if (ruta->empty()) continue;
        if (!fs::exists(*ruta)) {
            ErrorEnvio = faltante;
            return false;
        }
        // Only the file name goes into the message, so the recipient never sees the temporary
        // folder's path.
        mensaje.attachments.push_back({fs::path(*ruta).filename().string(), leeArchivo(*ruta)});
    }
    // An empty string from the client means the message was accepted; anything else is the reason
    // it wasn't.
    const std::string error = net::sendMail(servidor, mensaje);
    if (error.empty()) return true;
    ErrorEnvio = "Error: " + error;
    return false;
}

}  // namespace cfdi
