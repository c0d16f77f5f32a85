/*
 * Turns a stamping provider's result code into the Spanish text shown for it, by looking it up in
 * a fixed table built at compile time. The table is constant and nothing else is kept between
 * calls, so concurrent lookups need no lock. A new code needs just one more row, since the lookup
 * walks whatever the table holds.
 */
#include "cfdi/common/stamping_codes.h"

#include <utility>

namespace cfdi {

namespace {

// In the provider's order; 303's text also describes 304, which has no entry of its own.
constexpr std::pair<std::string_view, std::string_view> codes[] = {
    {"123", "CSD no está en la Lista de Contribuyentes con Obligación (SCO)."},
    {"140", "El valor del atributo Version no es 3.2."},
    {"301", "XML mal formado o no cumple con la validación del XSD del SAT ( algún campo invalido )."},
    {"302",
     "Sello mal formado o Invalido; al verificar el sello contra el HASH generado por la Cadena Original no coinciden "
     "puede ser problema de Cadena Original mal formada, mal generado el HASH de la cadena original o mal generado el "
     "sello del HASH."},
    {"303",
     "Sello no corresponde al emisor; el RFC del Certificado no es el mismo RFC del Emisor   304: Certificado revocado "
     "o caduco."},
    {"305", "Fecha emisión del CFDI no está dentro de vigencia CSD emisor."},
    {"306", "Certificado no es tipo CSD (puede ser FIEL)."},
    {"307", "CFDI contiene timbre previo."},
    {"308", "Certificado no expedido por SAT."},
    {"401", "Fecha y hora de generación fuera de rango (72 horas)."},
    {"402", "RFC emisor no se encuentra en régimen contribuyentes."},
    {"403", "Fecha emisión no es posterior a 2011-01-01."},
    {"404", "Hora Posterior."},
    {"505", "Error interno en el servicio. (normalmente es que servicio de base de datos no está disponible)."},
    {"501", "Error interno SCD."},
    {"700", "Error en autorización del usuario (No Aplica para Superusuario)."},
    {"701", "Usuario No autorizado (No Aplica para Superusuario)."},
    {"702", "Combinación de usuario/contraseña invalida (No Aplica para Superusuario)."},
    {"703", "Saldo insuficiente para Timbrar (No Aplica para Superusuario)."},
    {"704", "Usuario distinto del RFC emisor (No aplica para usuarios de tipo agencia o Superusuario)."},
    {"801", "Versión del comprobante en la fecha de emisión es invalida."},
    {"802", "Versión 3.0 del CFDI es obsoleta."},
    {"803", "RFC no tiene validez de obligaciones para emitir CFDIs."},
    {"901", "XML es muy grande."},
    {"902", "Solicitud contiene caracteres ilegales."},
    {"903", "Solicitud no contiene los parámetros requeridos."},
    {"904", "Solicitud vacía."},
    {"905", "Método de HTTPS no permitido."},
    {"906", "Content-Type no permitido."},
    {"907", "Encoding no permitido."},
    {"908", "Content-Length no coincide con el tamaño de la solicitud recibida."},
    {"909", "Núm. Certificado no es numérico."},
    {"910", "No hay base de datos."},
    {"921", "Contiene Complemento bancario."},
    {"923", "Complemento Acreditamiento de IEPS no vigente."},
};

}  // namespace

// The match is on the exact characters, with no trimming or numeric conversion: "307" gives "CFDI
// contiene timbre previo.", while " 307" or "0307" gives "".
std::string CodigosError(std::string_view codigo) {
    // A linear scan, because the rows are not in sorted order (505 stands before 501) and a binary
    // search could miss entries. If a code were listed twice, the first row would win.
    for (const auto& [code, text] : codes)
        if (code == codigo) return std::string(text);
    // An empty result is the sole sign of an unlisted code, and an empty `codigo` ends here too,
    // so a caller that must report the failure has to keep the code itself.
    return {};
}

}  // namespace cfdi
