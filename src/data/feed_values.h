// How the feeds give each value of their replies its form, beside data::jsonText (texts written
// as the database holds them, escaped): names cleaned for a JSON string, and numbers written
// bare that never leave a member without a value.
#pragma once

#include <string>
#include <string_view>

#include "erp/text_cleaning.h"
#include "platform/db/db.h"
#include "platform/text/strings.h"

namespace data {

// erp::LimpiarCadena of a copy.
inline std::string cleaned(std::string_view s) {
    std::string copy(s);
    return erp::LimpiarCadena(copy);
}

// The text without the unit separator U+001F, which the client and route-sheet feeds drop.
inline std::string withoutUnitSeparators(std::string_view s) { return text::replaceAll(s, "\x1F", ""); }

// The column's text written as a bare JSON number: "0" when it is NULL or blank.
std::string bareNumber(const db::Field& field);

// The column's integer in decimal, 0 when NULL.
inline std::string bareInteger(const db::Field& field) { return std::to_string(field.asInt64()); }

}  // namespace data
