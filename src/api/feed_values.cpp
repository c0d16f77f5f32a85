/*
 * Gives a field's text trimmed, or "0" when nothing is left.
 */
#include "api/feed_values.h"

namespace api {

std::string bareNumber(const db::Field& field) {
    std::string value = text::trim(field.asString());
    return value.empty() ? std::string("0") : value;
}

}  // namespace api
