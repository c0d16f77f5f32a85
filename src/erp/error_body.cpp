/*
 * Builds the JSON body that answers a failed call and holds the escaping that other replies use as
 * well. An exception is first sorted into an ErrorKind by its dynamic type; the kind, the message
 * and the options then choose text and suffix. Messages taken from the failure pass through
 * jsonEscape, while the fixed texts are placed as they are.
 */
#include "erp/error_body.h"

#include <algorithm>

#include "erp/errors.h"

namespace erp {

namespace {

// A control character (0x00-0x1F) as JSON writes it inside a string: TAB, LF and CR by their
// letters, every other one as \u00XX.
void appendControl(std::string& out, unsigned char c) {
    switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: {
            static constexpr char kHex[] = "0123456789ABCDEF";
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
}

// Without the cast, the bytes of accented UTF-8 letters would be negative where char is signed,
// and would count as controls.
bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20; }

}  // namespace

std::string jsonEscape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == '"') out += "\\\"";
        else if (c == '\\') out += "\\\\";
        else if (isControl(c)) appendControl(out, static_cast<unsigned char>(c));
        else out += c;
    }
    return out;
}

// Quotes and backslashes pass unchanged, so the text must already have them escaped; using
// jsonEscape on such text would escape them twice.
std::string escapeControls(std::string_view s) {
    if (std::none_of(s.begin(), s.end(), isControl)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    for (char c : s) {
        if (isControl(c)) appendControl(out, static_cast<unsigned char>(c));
        else out += c;
    }
    return out;
}

ErrorKind errorKind(const std::exception& e) {
    if (dynamic_cast<const InOutError*>(&e)) return ErrorKind::InOut;
    if (dynamic_cast<const DivByZero*>(&e)) return ErrorKind::DivByZero;
    return ErrorKind::Other;
}

// The kind is tested before the wording, so the two replacement texts apply only to
// ErrorKind::Other, and "input parameters" wins over "Column unknown". Neither replacement takes
// the prefix.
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
        text = "Verifique sus parametros de entrada";
    } else if (options.columnUnknown && message.find("Column unknown") != std::string_view::npos) {
        text = "Actualice los metadatos de la aplicación abriendo la última versión del configurador de Dorvane 2024.";
        suffix = " ::exception";
    } else {
        text = jsonEscape(std::string(options.messagePrefix) + std::string(message));
    }
    return "{\"resultado\":{\"" + std::string(options.messageKey) + "\": \"" + text + std::string(suffix) +
           "\", \"status\": 500}}";
}

std::string RespuestaError(const std::exception& e, const ErrorBodyOptions& options) {
    return RespuestaError(errorKind(e), e.what(), options);
}

}  // namespace erp
