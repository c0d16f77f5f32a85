/*
 * Judges an invoice posted over loopback and, when it passes, returns it with a fiscal stamp
 * signed by the configured key. A request enters through serve(), which records it, copies the
 * switches, has judge() reach a verdict and then alters that verdict for failure tests. judge()
 * runs its checks in a fixed order and returns at the first refusal, so a request gets one code.
 * The mutex guards the switches and the two logs, while judging runs outside it.
 */
#include "support/stamping/stamping_provider.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>

#include "support/stamping/cfdi_oracle.h"
#include "support/stamping/sat_rules.h"
#include "support/stamping/xml_nodes.h"

namespace testsupport {

namespace {

using xml::attribute;
using xml::child;
using xml::children;
using xml::inNamespace;
using xml::named;

constexpr const char* tfdNamespace = "http://www.sat.gob.mx/TimbreFiscalDigital";

// Owns a libxml2 tree and frees it on every return path of judge(). Copying is deleted because two
// owners would free the same tree twice. After a failed parse doc is null, which xmlFreeDoc
// accepts.
struct Doc {
    xmlDocPtr doc = nullptr;
    explicit Doc(const std::string& text)
        : doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), "cfdi.xml", "UTF-8",
                            XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING)) {}
    ~Doc() { xmlFreeDoc(doc); }
    Doc(const Doc&) = delete;
    Doc& operator=(const Doc&) = delete;
};

bool validUtf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The high bits of the lead byte give the number of continuation bytes, or -1 if it cannot
        // start a sequence. For 0xE9, c >> 4 is 14, so two must follow; if the next byte is 't',
        // its top bits are 01 instead of 10 and the text is refused.
        const int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        // Catches a sequence cut off by the end of the text before the loop below reads past it:
        // with size 5, a two-byte lead at index 4 gives 4 + 1 >= 5.
        if (extra < 0 || i + extra >= s.size() + (extra == 0 ? 1 : 0)) return false;
        for (int k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
        i += extra + 1;
    }
    return true;
}

// Accepts null, so judge() can pass on the result of child() even when the document has no
// Complemento.
xmlNode* tfdOf(xmlNode* complemento) {
    for (xmlNode* n = complemento ? complemento->children : nullptr; n; n = n->next)
        if (named(n, "TimbreFiscalDigital") && inNamespace(n, tfdNamespace)) return n;
    return nullptr;
}

std::string rfcOfCertificate(X509* cert) {
    X509_NAME* subject = X509_get_subject_name(cert);
    const int at = X509_NAME_get_index_by_NID(subject, NID_x500UniqueIdentifier, -1);
    if (at < 0) return {};
    ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at));
    std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)), ASN1_STRING_length(value));
    // Keeps what stands before the first space; with no space, find() returns npos and the whole
    // value is kept.
    return text.substr(0, text.find(' '));
}

std::string newUuid() {
    unsigned char b[16];
    RAND_bytes(b, sizeof b);
    // Marks the UUID as random: the version digit becomes 4 (0xAB turns into 0x4B) and the next
    // line sets the variant bits to 10 (0xFF turns into 0xBF).
    b[6] = (b[6] & 0x0F) | 0x40;
    b[8] = (b[8] & 0x3F) | 0x80;
    char out[37];
    std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return out;
}

std::string now() {
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    char out[32];
    std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%S", &local);
    return out;
}

StampingAnswer refuse(std::string code, std::string message = {}) {
    return {std::move(code), std::move(message), {}, {}};
}

}  // namespace

StampingProvider::StampingProvider(StampingProviderOptions options) : options_(std::move(options)) {
    // Created last, when the other members exist, because the handler captures this and uses them.
    server_ = std::make_unique<LoopbackServer>([this](const ReceivedRequest& r) { return serve(r); }, options_.server);
}

// Destroys the server before any other member. judgingNs_ is declared after server_, so by default
// it would go first although serve() adds to it.
StampingProvider::~StampingProvider() { server_.reset(); }

std::string StampingProvider::url(const std::string& host) const { return server_->url(options_.path, host); }

std::string StampingProvider::hostAndPort(const std::string& host) const {
    return host + ":" + std::to_string(server_->port());
}

int StampingProvider::port() const { return server_->port(); }

// Applies to later requests; one already in serve() keeps the copy it took at its start.
void StampingProvider::setSwitches(StampingSwitches switches) {
    std::lock_guard lock(mutex_);
    switches_ = std::move(switches);
}

std::vector<ReceivedRequest> StampingProvider::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<StampingAnswer> StampingProvider::answers() const {
    std::lock_guard lock(mutex_);
    return answers_;
}

std::string StampingProvider::certificateNumber() const {
    std::string digits;
    const ASN1_INTEGER* serial = X509_get0_serialNumber(options_.signer.cert.get());
    // The serial's bytes are themselves ASCII digits, so they are appended as characters: 0x32
    // 0x30 0x30 reads "200".
    for (int i = 0; i < serial->length; ++i) digits += static_cast<char>(serial->data[i]);
    return digits;
}

StampingAnswer StampingProvider::judge(const ReceivedRequest& request, const std::string& leyenda) const {
    if (request.method != "POST") return refuse("905");
    const std::string type = request.header("Content-Type");
    // Parameters after ';' are ignored, so "text/plain; charset=utf-8" passes.
    if (type.substr(0, type.find(';')) != "text/plain") return refuse("906");
    if (request.body.empty()) return refuse("904");
    if (!request.hasHeader("usrws") || !request.hasHeader("pwdws") || request.header("usrws") != options_.user ||
        request.header("pwdws") != options_.password)
        return refuse("702");

    if (!validUtf8(request.body)) return refuse("301", "El documento no está en UTF-8.");
    Doc parsed(request.body);
    xmlNode* root = parsed.doc ? xmlDocGetRootElement(parsed.doc) : nullptr;
    if (!root || !named(root, "Comprobante")) return refuse("301", "El documento no es XML bien formado.");
    const std::string version = attribute(root, "Version").value_or("");
    if (!oracle::knownVersion(version)) return refuse("301", "Versión desconocida.");
    // Comes before the schema check, so a stamped document gets 307 whether or not it is otherwise
    // valid.
    if (tfdOf(child(root, "Complemento"))) return refuse("307");
    if (std::string error = oracle::schemaErrors(parsed.doc, version); !error.empty()) return refuse("301", error);

    const std::string der = oracle::base64Decode(attribute(root, "Certificado").value_or(""));
    // d2i_X509 advances the pointer it is given, hence a separate variable; der has to stay alive
    // while it is read.
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
    if (!cert) return refuse("301", "El certificado no se puede leer.");
    if (rfcOfCertificate(cert.get()) != attribute(child(root, "Emisor"), "Rfc").value_or("")) return refuse("303");
    const std::string sello = attribute(root, "Sello").value_or("");
    if (!oracle::verifySha256(cert.get(), oracle::cadena(parsed.doc, version), sello)) return refuse("302");
    if (options_.rules) {
        const auto failures = rules::check(root);
        if (!failures.empty()) return refuse(failures.front().code, failures.front().message);
    }

    StampingAnswer answer{"000", "", newUuid(), ""};
    // Each piece closes the quote opened by the one before, so Leyenda slots in between
    // RfcProvCertif and SelloCFD or vanishes without a trace. The text goes in verbatim and must
    // already be valid inside an attribute.
    const std::string tfdText = std::string("<tfd:TimbreFiscalDigital xmlns:tfd=\"") + tfdNamespace +
                                "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                "xsi:schemaLocation=\"http://www.sat.gob.mx/TimbreFiscalDigital "
                                "http://www.sat.gob.mx/sitio_internet/cfd/TimbreFiscalDigital/"
                                "TimbreFiscalDigitalv11.xsd\" Version=\"1.1\" UUID=\"" +
                                answer.uuid + "\" FechaTimbrado=\"" + now() + "\" RfcProvCertif=\"" +
                                options_.rfcProvCertif + (leyenda.empty() ? std::string() : "\" Leyenda=\"" + leyenda) +
                                "\" SelloCFD=\"" + sello + "\" NoCertificadoSAT=\"" + certificateNumber() +
                                "\" SelloSAT=\"\"/>";
    Doc tfd(tfdText);
    xmlNode* stamp = xmlDocGetRootElement(tfd.doc);
    // The stamp is signed after its other attributes are in place, Leyenda included, since the
    // signature covers the cadena derived from them.
    xmlSetProp(stamp, reinterpret_cast<const xmlChar*>("SelloSAT"),
               reinterpret_cast<const xmlChar*>(
                   oracle::signSha256(options_.signer.key.get(), oracle::cadena(tfd.doc, "TFD")).c_str()));

    xmlNode* complemento = child(root, "Complemento");
    if (!complemento) {
        complemento = xmlNewDocNode(parsed.doc, root->ns, reinterpret_cast<const xmlChar*>("Complemento"), nullptr);
        // A new Complemento goes ahead of an existing Addenda, because the schema fixes the order
        // of the root's children.
        if (xmlNode* addenda = child(root, "Addenda")) xmlAddPrevSibling(addenda, complemento);
        else xmlAddChild(root, complemento);
    }
    // A deep copy is needed: stamp belongs to tfd, and each Doc frees its own tree.
    xmlAddChild(complemento, xmlDocCopyNode(stamp, parsed.doc, 1));
    xmlChar* text = nullptr;
    int length = 0;
    xmlDocDumpMemoryEnc(parsed.doc, &text, &length, "UTF-8");
    answer.body.assign(reinterpret_cast<char*>(text), length);
    xmlFree(text);
    return answer;
}

ServerReply StampingProvider::serve(const ReceivedRequest& request) {
    StampingSwitches switches;
    {
        std::lock_guard lock(mutex_);
        received_.push_back(request);
        // Copied under the lock so that the whole request sees one consistent set of switches.
        switches = switches_;
    }
    // Redirects and wrong paths are logged in received_ but return before answers_ is reached, so
    // the two logs can differ in length.
    if (!switches.redirectTo.empty()) return {302, {{"Location", switches.redirectTo}}, ""};
    if (request.target != options_.path) return {404, {}, ""};
    const auto began = std::chrono::steady_clock::now();
    StampingAnswer answer = judge(request, switches.leyenda);
    judgingNs_ +=
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - began).count();
    if (answer.code == "000") {
        // Later switches win over earlier ones: with noStamp and notXml both set, the text that is
        // no XML goes out. The byte-order mark and the comment are then added to whichever body
        // was chosen.
        if (switches.emptyBody) answer.body.clear();
        if (switches.noStamp) answer.body = request.body;
        if (switches.notXml) answer.body = "Servicio no disponible";
        if (switches.answerWith) answer.body = *switches.answerWith;
        if (switches.byteOrderMark) answer.body = "\xEF\xBB\xBF" + answer.body;
        if (switches.comment > 0) answer.body += "<!--" + std::string(switches.comment, 'x') + "-->";
    }
    // Replaced after the body switches, so an accepted document keeps its body even when the code
    // sent says refusal.
    if (switches.code) answer.code = *switches.code;
    if (switches.message) answer.message = *switches.message;
    {
        std::lock_guard lock(mutex_);
        answers_.push_back(answer);
    }
    // Runs without the mutex, so the callback may call setSwitches(), received() or answers()
    // without deadlock; this answer is already in the log.
    if (switches.whileHolding) switches.whileHolding();
    return {200,
            {{"codigo", answer.code},
             {"uuid", answer.uuid},
             {"errmsg", answer.message},
             {"Content-Type", "text/xml; charset=utf-8"}},
            std::move(answer.body),
            switches.stallAfter,
            switches.stallFor,
            switches.trickle};
}

// The folder must exist before the CA is built on its path, so dir_ has to stay declared ahead of
// ca_.
ProviderWithCa::ProviderWithCa(StampingProviderOptions options) : dir_("zq-pac"), ca_(dir_.path()) {
    if (options.server.certFile.empty()) {
        const KeyPair tls = ca_.issueServer("pac");
        options.server.certFile = tls.certFile;
        options.server.keyFile = tls.keyFile;
    }
    if (!options.signer.cert) options.signer = ca_.issueSigner("pac-seal", "20001000000300022779", "PAC DE PRUEBAS");
    provider_ = std::make_unique<StampingProvider>(std::move(options));
}

}  // namespace testsupport
