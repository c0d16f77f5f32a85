/*
 * Checks the JSON body that reports an error, and the escaping of the message inside it.
 * RespuestaError takes an exception, or a kind and a text, may replace the message by a fixed one,
 * appends the kind's name and writes status 500. Options change the key, add a prefix or switch
 * single rules. The escaping functions are tested on their own by sending their output through a
 * JSON parser and comparing the result with the input.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "erp/error_body.h"
#include "erp/errors.h"

namespace {

TEST(RespuestaError, RowsInOrder) {
    // The bodies are compared as text and not as parsed JSON, so spacing and key order are part of
    // the check.
    EXPECT_EQ(erp::RespuestaError(erp::DatabaseNameError()),
              "{\"resultado\":{\"mensaje\": \"El nombre de la base de datos es incorrecto.   ::exception\", "
              "\"status\": 500}}");
    EXPECT_EQ(erp::RespuestaError(erp::InOutError("disco")),
              "{\"resultado\":{\"mensaje\": \"disco   ::EInOutError\", \"status\": 500}}");
    EXPECT_EQ(erp::RespuestaError(erp::DivByZero("Division by zero")),
              "{\"resultado\":{\"mensaje\": \"Division by zero   ::EDivByZero\", \"status\": 500}}");
    // The phrase "input parameters" anywhere in the message replaces the whole message.
    EXPECT_EQ(erp::RespuestaError(std::runtime_error("bad input parameters here")),
              "{\"resultado\":{\"mensaje\": \"Verifique sus parametros de entrada   ::exception\", \"status\": 500}}");
    // The input/output kind wins over the text rules.
    EXPECT_EQ(erp::RespuestaError(erp::InOutError("input parameters")),
              "{\"resultado\":{\"mensaje\": \"input parameters   ::EInOutError\", \"status\": 500}}");

    std::runtime_error column("Dynamic SQL Error Column unknown X");
    EXPECT_EQ(erp::RespuestaError(column),
              "{\"resultado\":{\"mensaje\": \"Dynamic SQL Error Column unknown X   ::exception\", \"status\": 500}}");
    // The same error gets the advice to update the metadata only when the caller asks for this
    // rule; without it the database text goes out unchanged. The fixed text stands one blank
    // before "::exception", where the other messages have three.
    EXPECT_EQ(erp::RespuestaError(column, {.columnUnknown = true}),
              "{\"resultado\":{\"mensaje\": \"Actualice los metadatos de la aplicación abriendo la última versión "
              "del configurador de Dorvane 2024. ::exception\", \"status\": 500}}");
}

TEST(RespuestaError, EscapesTheMessageOnce) {
    // Quote, backslash, CR and LF are each escaped, while "ñ" stays as it is.
    std::string body = erp::RespuestaError(erp::ErrorKind::Other, "dijo \"hola\" en C:\\tmp\r\nFin ñ");
    EXPECT_EQ(body,
              "{\"resultado\":{\"mensaje\": \"dijo \\\"hola\\\" en C:\\\\tmp\\r\\nFin ñ   ::exception\", "
              "\"status\": 500}}");
    // Parsing gives back the original text, which would fail if something had been escaped twice.
    auto parsed = nlohmann::json::parse(body);
    EXPECT_EQ(parsed["resultado"]["mensaje"], "dijo \"hola\" en C:\\tmp\r\nFin ñ   ::exception");
    EXPECT_EQ(parsed["resultado"]["status"], 500);

    // The order feeds' variant: a prefix, and quotes escaped once only.
    std::string feed =
        erp::RespuestaError(erp::ErrorKind::Other, "a \"b\"", {.messagePrefix = "Internal Server Error - "});
    EXPECT_EQ(feed,
              "{\"resultado\":{\"mensaje\": \"Internal Server Error - a \\\"b\\\"   ::exception\", "
              "\"status\": 500}}");

    std::string sample = erp::RespuestaError(erp::ErrorKind::Other, "x\x01", {.messageKey = "message"});
    EXPECT_EQ(sample, "{\"resultado\":{\"message\": \"x\\u0001   ::exception\", \"status\": 500}}");
    // With the rule switched off, a text that would otherwise be replaced is kept.
    EXPECT_EQ(erp::RespuestaError(erp::ErrorKind::Other, "bad input parameters",
                                  {.messageKey = "message", .inputParametersRule = false}),
              "{\"resultado\":{\"message\": \"bad input parameters   ::exception\", \"status\": 500}}");
}

// The text between double quotes, as a JSON parser reads a string.
std::string parsed(const std::string& inside) {
    std::string quoted = "\"";
    quoted += inside;
    quoted += '"';
    return nlohmann::json::parse(quoted).get<std::string>();
}

// Every control character, alone and among other text, comes back from a JSON parser as it
// was; TAB, LF and CR by their letters, the others as \u00XX.
TEST(JsonEscape, EveryControlCharacterParsesBack) {
    for (int c = 0; c < 0x20; ++c) {
        std::string raw = "a";
        // Added with push_back because the loop starts at 0, and a NUL inside a C string would end
        // it.
        raw.push_back(static_cast<char>(c));
        // Quote and backslash stand between two copies of the control character, so one text holds
        // every kind that needs escaping.
        raw += "\"\\";
        raw.push_back(static_cast<char>(c));
        const std::string escaped = erp::jsonEscape(raw);
        // JSON allows no raw control character inside a string, so none may be left.
        for (char e : escaped) EXPECT_GE(static_cast<unsigned char>(e), 0x20) << c;
        EXPECT_EQ(parsed(escaped), raw) << c;
        // Texts whose quotes are escaped already get only their control characters escaped.
        std::string x = "x";
        x.push_back(static_cast<char>(c));
        EXPECT_EQ(parsed(erp::escapeControls(x)), x);
    }
    // JSON also has short forms for backspace and form feed, but these are written by number, with
    // capital hex digits.
    EXPECT_EQ(erp::jsonEscape("\t\n\r\b\f\x1F"), "\\t\\n\\r\\u0008\\u000C\\u001F");
    // The quote escaped beforehand keeps its single backslash; only the control character changes.
    EXPECT_EQ(erp::escapeControls("a\\\"\x01"), "a\\\"\\u0001");
}

}  // namespace
