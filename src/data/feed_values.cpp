/*
 * Writes a column as a bare number, trimmed of surrounding blanks.
 */
#include "data/feed_values.h"

namespace data {

std::string bareNumber(const db::Field& field) {
    std::string value = text::trim(field.asString());
    return value.empty() ? std::string("0") : value;
}

}  // namespace data
