/*
 * Turns an exception into the JSON text of an error reply. The exception's type is first reduced
 * to a kind, then the kind and, for the general kind, the words of the message choose the text and
 * the suffix that closes it. Message and prefix are escaped together, so the reply stays one valid
 * JSON string whatever the database wrote.
 */
#include "data/error_body.h"

#include <cstdio>

#include "data/errors.h"

namespace data {

std::string jsonEscape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
                out += buf;
            } else {
                out += c;
            }
        }
    }
    return out;
}

ErrorKind errorKind(const std::exception& e) {
    if (dynamic_cast<const InOutError*>(&e)) return ErrorKind::InOut;
    if (dynamic_cast<const DivByZero*>(&e)) return ErrorKind::DivByZero;
    return ErrorKind::Other;
}

// The kind is tested first, so the two message rules apply to general errors alone, and each only
// when its option is on.
std::string RespuestaError(ErrorKind kind, std::string_view message, const ErrorBodyOptions& options) {
    std::string text;
    std::string_view suffix = "   ::exception";
    if (kind == ErrorKind::InOut) {
        text = jsonEscape(std::string(options.messagePrefix) + std::string(message));
        suffix = "   ::EInOutError";
    } else if (kind == ErrorKind::DivByZero) {
        text = jsonEscape(std::string(options.messagePrefix) + std::string(message));
        suffix = "   ::EDivByZero";
    } else if (options.inputParametersRule && message.find("input parameters") != std::string_view::npos) {
        // The fixed texts replace the message whole, and the caller's prefix with it.
        text = "Verifique sus parametros de entrada";
    } else if (options.columnUnknown && message.find("Column unknown") != std::string_view::npos) {
        text = "Actualice los metadatos de la aplicación abriendo la última versión del configurador de Dorvane 2024.";
        suffix = " ::exception";
    } else {
        text = jsonEscape(std::string(options.messagePrefix) + std::string(message));
    }
    // The message key is written as given, without escaping, so it must be a plain name.
    return "{\"resultado\":{\"" + std::string(options.messageKey) + "\": \"" + text + std::string(suffix) +
           "\", \"status\": 500}}";
}

std::string RespuestaError(const std::exception& e, const ErrorBodyOptions& options) {
    return RespuestaError(errorKind(e), e.what(), options);
}

}  // namespace data
