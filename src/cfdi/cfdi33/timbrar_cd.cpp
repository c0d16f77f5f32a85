/*
 * Writes the SOAP 1.1 request text for the four operations of the stamping service. Each envelope
 * overload feeds its request's members to a Message, which turns them into elements in the order
 * of the calls and wraps them in the operation's element. The namespace comes from the
 * registration, shared with soapAction; nothing is sent from here.
 */
#include "cfdi/cfdi33/timbrar_cd.h"

#include "platform/text/base64.h"
#include "platform/text/strings.h"

namespace cfdi33::timbrar_cd {

namespace {

// The ampersand goes first: "a<b" becomes "a&lt;b", while replacing it last would also escape the
// new entity and give "a&amp;lt;b".
std::string escaped(std::string_view s) {
    std::string out = text::replaceAll(s, "&", "&amp;");
    out = text::replaceAll(out, "<", "&lt;");
    return text::replaceAll(out, ">", "&gt;");
}

// Accumulates the members' elements in body_; the add calls return the object itself so that they
// can be chained.
class Message {
public:
    explicit Message(std::string_view element) : element_(element) {}
    Message& add(std::string_view name, const Text& member) {
        // A member never assigned is left out altogether, while one specified as empty text still
        // writes an empty element.
        if (member.specified()) element(name, escaped(member.get()));
        return *this;
    }
    Message& addBytes(std::string_view name, const Bytes& member) {
        // Needs no escaping, since the base64 alphabet has none of the characters that XML
        // reserves.
        if (member.specified()) element(name, text::base64Encode(member.get()));
        return *this;
    }
    // Leaves body_ as it is. The default namespace on the operation's element also covers the
    // members inside it, which are written without a prefix.
    std::string envelope() const {
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
               "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
               "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
               "<soap:Body><" +
               element_ + " xmlns=\"" + std::string(registration().targetNamespace) + "\">" + body_ + "</" + element_ +
               "></soap:Body></soap:Envelope>";
    }

private:
    // Writes the content as it comes, so callers must have escaped or encoded it already.
    void element(std::string_view name, std::string_view content) {
        body_.append("<").append(name).append(">").append(content).append("</").append(name).append(">");
    }

    std::string element_;
    std::string body_;
};

}  // namespace

const Registration& registration() {
    // Built on the first call and shared afterwards; the language makes this initialisation safe
    // between threads.
    static const Registration r = [] {
        Registration out;
        // Each entry names the operation, its request element and its response element.
        out.operations = {{"genera_dotnet", "genera_dotnet", "genera_dotnetResponse"},
                          {"genera_ut8", "genera_ut8", "genera_ut8Response"},
                          {"saldo", "saldo", "saldoResponse"},
                          {"acuseSAT", "acuseSAT", "acuseSATResponse"}};
        out.xmlTypes = {"genera_dotnet", "genera_dotnetResponse", "genera_ut8", "genera_ut8Response",
                        "saldo",         "saldoResponse",         "acuseSAT",   "acuseSATResponse"};
        return out;
    }();
    return r;
}

std::string soapAction(std::string_view operation) {
    // Joined with nothing in between, so any separator has to come at the end of the namespace.
    return std::string(registration().targetNamespace) + std::string(operation);
}

std::string envelope(const genera_dotnet& r) {
    return Message("genera_dotnet").add("empresa", r.empresa).add("pwd", r.pwd).add("fe_xml", r.fe_xml).envelope();
}

std::string envelope(const genera_ut8& r) {
    // The XML goes as base64 bytes here, while genera_dotnet sends it as escaped text.
    return Message("genera_ut8").add("empresa", r.empresa).add("pwd", r.pwd).addBytes("xml_in", r.xml_in).envelope();
}

std::string envelope(const saldo& r) { return Message("saldo").add("empresa", r.empresa).add("pwd", r.pwd).envelope(); }

std::string envelope(const acuseSAT& r) {
    return Message("acuseSAT").add("rfc", r.rfc).add("pwd", r.pwd).add("uuid", r.uuid).envelope();
}

}  // namespace cfdi33::timbrar_cd
