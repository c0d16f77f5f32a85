// How endpoints write their JSON replies as text: objects with the separators each endpoint
// gives, lists as "[" + items each followed by "," + "]" closed at the end by closeJsonLists,
// amounts as "###0.00", and text values cleaned (erp::LimpiarCadena), escaped (jsonText,
// jsonLine, escapeQuotes) or written as they stand, as each endpoint says.
#pragma once

#include <string>
#include <string_view>

#include "data/json_text.h"
#include "erp/error_body.h"
#include "erp/text_cleaning.h"
#include "platform/text/decimal.h"
#include "platform/text/format.h"

namespace data {

// "###0.00": 1234.5 -> "1234.50", 0 -> "0.00".
inline std::string amount(const text::Decimal& v) { return text::formatAmount(v); }
inline std::string amount(double v) { return text::formatAmount(v); }

// A text as the inside of a JSON string ("\"", "\\" and control characters escaped), for the
// values that replies write escaped so that a quote in the data cannot break them.
inline std::string jsonText(std::string_view s) { return erp::jsonEscape(s); }

// Every double quote preceded by a backslash.
inline std::string escapeQuotes(std::string_view s) { return erp::replaceAllNoCase(s, "\"", "\\\""); }

// Every "},]" of a whole reply becomes "}]"; an empty list stays "[]".
inline std::string closeJsonLists(std::string_view reply) { return erp::closeJsonLists(reply); }

// A value as the inside of a JSON string: its line breaks dropped (a description typed over
// several lines arrives on one), then quotes, backslashes and the remaining control
// characters escaped (a lone CR as \r). Literal texts such as "#9" are data and stay.
inline std::string jsonLine(std::string_view value) { return jsonText(erp::removeLineBreaks(value)); }

// "\"key\": [" + object + "],": a member holding a list of one object, as the statement and
// the document detail write each of theirs.
inline std::string listMember(std::string_view key, std::string_view object) {
    std::string s;
    s.reserve(key.size() + object.size() + 8);
    s.append("\"").append(key).append("\": [").append(object).append("],");
    return s;
}

// The end of a reply whose members are each followed by ",": every "],}" becomes "]}", and
// line breaks are dropped.
inline std::string closeJsonObject(std::string_view reply) {
    return erp::removeLineBreaks(erp::replaceAllNoCase(reply, "],}", "]}"));
}

}  // namespace data
