// RespuestaError: the JSON error body of a failed REST call, one line, e.g.
//   {"resultado":{"mensaje": "<message>   ::exception", "status": 500}}
// The kind of failure picks the suffix ("::EInOutError", "::EDivByZero", "::exception");
// a message containing "input parameters" is replaced by a fixed request to check them.
// The message is JSON-escaped ("\"", "\\" and control characters; everything else keeps its
// bytes), so a body is always valid JSON.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace erp {

enum class ErrorKind { InOut, DivByZero, Other };

struct ErrorBodyOptions {
    // Endpoints whose statements read the product's newer columns answer a "Column unknown"
    // failure with a request to update the database's metadata.
    bool columnUnknown = false;
    std::string_view messageKey = "mensaje";  // the samples answer with "message"
    bool inputParametersRule = true;          // the samples' body puts every message as it is
    std::string_view messagePrefix = {};      // put before the message (the order feeds)
};

ErrorKind errorKind(const std::exception& e);

std::string RespuestaError(ErrorKind kind, std::string_view message, const ErrorBodyOptions& options = {});
std::string RespuestaError(const std::exception& e, const ErrorBodyOptions& options = {});

// The text as the inside of a JSON string: "\"", "\\" and every control character (0x00-0x1F)
// escaped, TAB, LF and CR as \t, \n and \r, the others as \u00XX. Every text that replies
// place inside a JSON string goes through this or, when its quotes are escaped already (as
// LimpiarCadena does), through escapeControls: the one way control characters are written.
std::string jsonEscape(std::string_view s);

// Only the control characters escaped, as jsonEscape writes them.
std::string escapeControls(std::string_view s);

}  // namespace erp
