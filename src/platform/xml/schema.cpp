/*
 * Validates XML text with libxml2 and reports the first problem as a string. schemaFor parses a
 * schema under a lock and keeps it in a static map; each validation then builds its own parser,
 * document and validation context, so calls share only the parsed schemas.
 */
#include "platform/xml/schema.h"

#include <libxml/parser.h>
#include <libxml/xmlschemas.h>

#include <map>
#include <memory>
#include <mutex>

#include "platform/xml/xml.h"

namespace xml {
namespace {

struct SchemaFree {
    void operator()(xmlSchema* p) const { xmlSchemaFree(p); }
};

std::string trimmed(const char* message) {
    std::string s = message ? message : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

// Keeps the first error only; later ones follow from it.
void keepFirst(void* data, const xmlError* error) {
    auto* first = static_cast<std::string*>(data);
    // An empty string marks that no error has been kept yet.
    if (first->empty() && error) *first = trimmed(error->message);
}

// libxml2's callback type lost its const in later versions.
void keepFirstMutable(void* data, xmlError* error) { keepFirst(data, error); }

const xmlSchema* schemaFor(const std::string& path) {
    static std::once_flag init;
    std::call_once(init, [] { xmlInitParser(); });
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<xmlSchema, SchemaFree>> schemas;
    // Held during parsing too, so a second thread wanting the same schema waits and then finds the
    // slot filled.
    std::lock_guard lock(mutex);
    // Filled slots are never erased, which keeps the returned raw pointer valid after the lock is
    // released.
    auto& slot = schemas[path];
    if (slot) return slot.get();
    std::string error;
    xmlSchemaParserCtxtPtr ctxt = xmlSchemaNewParserCtxt(path.c_str());
    if (!ctxt) throw Error("Cannot read the schema " + path);
    xmlSchemaSetParserStructuredErrors(ctxt, keepFirstMutable, &error);
    xmlSchema* schema = xmlSchemaParse(ctxt);
    xmlSchemaFreeParserCtxt(ctxt);
    if (!schema) {
        // `slot` dangles from here on. The next call for this path parses the file again.
        schemas.erase(path);
        throw Error("Cannot read the schema " + path + (error.empty() ? "" : ": " + error));
    }
    slot.reset(schema);
    return schema;
}

}  // namespace

std::string validateWithSchema(const std::string& schemaPath, std::string_view document) {
    const xmlSchema* schema = schemaFor(schemaPath);

    xmlParserCtxtPtr parser = xmlNewParserCtxt();
    if (!parser) throw Error("Cannot create an XML parser");
    xmlDocPtr doc = xmlCtxtReadMemory(parser, document.data(), static_cast<int>(document.size()), "document.xml",
                                      nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) {
        const xmlError* error = xmlCtxtGetLastError(parser);
        // Copies the message before the context that owns the error is freed.
        std::string message = trimmed(error ? error->message : "not well-formed");
        xmlFreeParserCtxt(parser);
        return message;
    }
    xmlFreeParserCtxt(parser);

    std::string first;
    xmlSchemaValidCtxtPtr valid = xmlSchemaNewValidCtxt(const_cast<xmlSchema*>(schema));
    if (!valid) {
        xmlFreeDoc(doc);
        throw Error("Cannot create a schema validation context");
    }
    xmlSchemaSetValidStructuredErrors(valid, keepFirstMutable, &first);
    int result = xmlSchemaValidateDoc(valid, doc);
    xmlSchemaFreeValidCtxt(valid);
    xmlFreeDoc(doc);
    // Any other result must give non-empty text, because an empty string means valid.
    if (result == 0) return {};
    return first.empty() ? "The document is not valid" : first;
}

}  // namespace xml
