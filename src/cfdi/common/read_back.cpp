/*
 * Turns a stored fiscal document into a LecturaCfdi, raising CfdiError when a required part is
 * missing. The public ObtenerDatos functions differ in the versions they accept, the name used in
 * the error text and whether a stamp must be present. XML text is parsed in readText and then
 * joins the path of already parsed documents in readDocument, which checks the root and its
 * version before read collects the seal, the RFCs, the stamp and the cadena original. Calls share
 * no mutable state.
 */
#include "cfdi/common/read_back.h"

#include "cfdi/common/cadena_original.h"
#include "cfdi/common/document.h"
#include "cfdi/common/errors.h"
#include "cfdi/common/xml_names.h"

#include <pugixml.hpp>

#include <charconv>

namespace cfdi {
namespace {

// Blanks and control characters at both ends go, as certificates are stored with line breaks.
std::string trimmed(std::string_view s) {
    // The cast matters where char is signed: without it the UTF-8 bytes of a letter such as "ñ"
    // would be negative, compare below a blank and be cut off.
    auto isTrimmed = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (!s.empty() && isTrimmed(s.front())) s.remove_prefix(1);
    while (!s.empty() && isTrimmed(s.back())) s.remove_suffix(1);
    return std::string(s);
}

// Only an absent attribute raises; one that is present but empty comes back as an empty string.
// `what` opens the message, so it has to read as the subject of a Spanish sentence.
std::string required(pugi::xml_node element, const char* attribute, const std::string& what) {
    auto a = element.attribute(attribute);
    if (!a) throw CfdiError(what + " no tiene el atributo " + attribute + ".");
    return a.value();
}

// Parses the attribute and prints it again, which normalises the text: " 007 " becomes "7".
std::string wholeNumber(pugi::xml_node root, const char* attribute) {
    std::string text = trimmed(required(root, attribute, "El CFD"));
    long long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so the end must be compared too:
    // "12a" parses as 12 but stops at the "a" and is refused. A value too large for long long sets
    // ec and is refused as well.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        throw CfdiError(std::string("El atributo ") + attribute + " del CFD no es un número entero: " + text + ".");
    return std::to_string(value);
}

// A root may hold several Complemento elements, so each is searched and the first stamp found
// wins. Without one the result is a null node, which tests as false.
pugi::xml_node findTimbre(pugi::xml_node root, std::string_view uri) {
    for (auto comp : children(root, uri, "Complemento"))
        if (auto t = firstChild(comp, ns::kTimbre, "TimbreFiscalDigital")) return t;
    return {};
}

void readTimbre(pugi::xml_node timbre, DatosTimbrado& d) {
    const std::string what = "El timbre fiscal digital";
    // Attribute lookup is case-sensitive, so a capitalised "Version" marks a 1.1 stamp and picks
    // the spelling of the three names that differ. UUID and FechaTimbrado are written alike in
    // both.
    bool v11 = static_cast<bool>(timbre.attribute("Version"));
    d.gUUID = required(timbre, "UUID", what);
    d.gSelloSat = required(timbre, v11 ? "SelloSAT" : "selloSAT", what);
    d.gCertificadoSAT = required(timbre, v11 ? "NoCertificadoSAT" : "noCertificadoSAT", what);
    d.gFechaTimbrado = required(timbre, "FechaTimbrado", what);
    d.gSelloCFD = required(timbre, v11 ? "SelloCFD" : "selloCFD", what);
    d.gCadenaOriginalTimbre = CadenaOriginalTimbre(timbre);
}

enum class Timbre { Required, Optional, None };

LecturaCfdi read(pugi::xml_node root, CfdVersion version, Timbre timbre) {
    // CFDI 3.2 and CFD 2.2 start their attribute names in lower case, 3.3 and 4.0 with a capital;
    // the lookups below depend on this flag.
    bool lowerCase = version == CfdVersion::Cfdi32 || version == CfdVersion::Cfd22;
    std::string_view uri = namespaceOf(root);
    LecturaCfdi r;
    DatosTimbrado& d = r.datos;
    // These four are read leniently: pugixml gives an empty string for an absent attribute, so a
    // document not sealed yet can still be read.
    d.gSelloDigital = root.attribute(lowerCase ? "sello" : "Sello").value();
    d.gCertificado = trimmed(root.attribute(lowerCase ? "certificado" : "Certificado").value());
    d.gNoCertificado = trimmed(root.attribute(lowerCase ? "noCertificado" : "NoCertificado").value());
    d.gFechaXml = root.attribute(lowerCase ? "fecha" : "Fecha").value();
    const char* rfc = lowerCase ? "rfc" : "Rfc";
    // A missing Emisor or Receptor gives a null node, which has no attributes, so it ends in the
    // same error as a missing RFC.
    d.gRfcEmisor = required(firstChild(root, uri, "Emisor"), rfc, "El emisor del comprobante");
    d.gRfcReceptor = required(firstChild(root, uri, "Receptor"), rfc, "El receptor del comprobante");
    if (version == CfdVersion::Cfd22) {
        r.gNoAprobacion = wholeNumber(root, "noAprobacion");
        r.gAnoAprob = wholeNumber(root, "anoAprobacion");
    }
    if (timbre != Timbre::None) {
        auto t = findTimbre(root, uri);
        if (t) readTimbre(t, d);
        else if (timbre == Timbre::Required) throw CfdiError("El comprobante no tiene timbre fiscal digital.");
    }
    // The stamp values are printable without the document's own cadena, so a complement the
    // builder does not know leaves that cadena empty, with the reason, rather than fail the read.
    try {
        // Only an unsupported complement is tolerated here; any other exception from the builder
        // ends the read.
        r.gCadenaOriginal = GeneraCadenaOriginal(root);
    } catch (const UnsupportedComplement& e) {
        r.errorCadena = e.what();
    }
    return r;
}

// `name` follows "no es un" in the message, which is why one caller passes "CFDI 3.2 ni un CFD
// 2.2".
CfdVersion expectVersion(pugi::xml_node root, std::initializer_list<CfdVersion> accepted, const char* name) {
    auto v = versionOf(root);
    for (auto a : accepted)
        if (a == v) return v;
    throw CfdiError(std::string("El documento no es un ") + name + ".");
}

LecturaCfdi readDocument(const pugi::xml_document& doc, std::initializer_list<CfdVersion> accepted, const char* name,
                         Timbre timbre) {
    auto root = doc.document_element();
    if (!root) throw CfdiError("El XML del comprobante no tiene elemento raíz.");
    auto version = expectVersion(root, accepted, name);
    // A CFD 2.2 is never searched for a stamp, so the Required that ObtenerDatosFact passes takes
    // effect for CFDI 3.2 alone.
    return read(root, version, version == CfdVersion::Cfd22 ? Timbre::None : timbre);
}

LecturaCfdi readText(std::string_view xml, std::initializer_list<CfdVersion> accepted, const char* name,
                     Timbre timbre) {
    // The parsed tree ends with this call, which is fine because the result holds its own strings
    // and no nodes.
    pugi::xml_document doc;
    parseDocument(xml, doc);
    return readDocument(doc, accepted, name, timbre);
}

constexpr std::initializer_list<CfdVersion> kCfdi33 = {CfdVersion::Cfdi33};
constexpr std::initializer_list<CfdVersion> kCfdi32OrCfd22 = {CfdVersion::Cfdi32, CfdVersion::Cfd22};
constexpr std::initializer_list<CfdVersion> kCfdi40 = {CfdVersion::Cfdi40};

}  // namespace

LecturaCfdi ObtenerDatosFact33(std::string_view xml) { return readText(xml, kCfdi33, "CFDI 3.3", Timbre::Required); }
LecturaCfdi ObtenerDatosFact33(const pugi::xml_document& document) {
    return readDocument(document, kCfdi33, "CFDI 3.3", Timbre::Required);
}

LecturaCfdi ObtenerDatosFact33Pago(std::string_view xml) {
    return readText(xml, {CfdVersion::Cfdi33}, "CFDI 3.3", Timbre::Optional);
}
LecturaCfdi ObtenerDatosFact33Pago(const pugi::xml_document& document) {
    return readDocument(document, {CfdVersion::Cfdi33}, "CFDI 3.3", Timbre::Optional);
}

LecturaCfdi ObtenerDatosFact(std::string_view xml) {
    return readText(xml, kCfdi32OrCfd22, "CFDI 3.2 ni un CFD 2.2", Timbre::Required);
}
LecturaCfdi ObtenerDatosFact(const pugi::xml_document& document) {
    return readDocument(document, kCfdi32OrCfd22, "CFDI 3.2 ni un CFD 2.2", Timbre::Required);
}

LecturaCfdi ObtenerDatosFact40(std::string_view xml) { return readText(xml, kCfdi40, "CFDI 4.0", Timbre::Required); }
LecturaCfdi ObtenerDatosFact40(const pugi::xml_document& document) {
    return readDocument(document, kCfdi40, "CFDI 4.0", Timbre::Required);
}

LecturaCfdi ObtenerDatosFact40Pago(std::string_view xml) {
    return readText(xml, kCfdi40, "CFDI 4.0", Timbre::Optional);
}
LecturaCfdi ObtenerDatosFact40Pago(const pugi::xml_document& document) {
    return readDocument(document, kCfdi40, "CFDI 4.0", Timbre::Optional);
}

std::string VensionXML(std::string_view xml) {
    if (trimmed(xml).empty()) return {};
    pugi::xml_document doc;
    parseDocument(xml, doc);
    auto root = doc.document_element();
    auto uri = namespaceOf(root);
    // Both the local name and the namespace must fit: a Comprobante element from any other
    // namespace is refused.
    if (localName(root) != "Comprobante" || (uri != ns::kCfd2 && uri != ns::kCfdi3 && uri != ns::kCfdi4))
        throw CfdiError("El documento no es un comprobante fiscal.");
    return root.attribute("Version").value();
}

}  // namespace cfdi
