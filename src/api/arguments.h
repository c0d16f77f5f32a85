// Conversions of endpoint arguments that the REST layer hands over as text.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/text/format.h"

namespace api {

// A date written day/month/year ("dd/mm/yyyy"); anything else fails with the conversion
// message "'<text>' is not a valid date".
inline text::Date dateArgument(std::string_view s) {
    if (auto d = text::parseDate(s)) return *d;
    std::string message = "'";
    message.append(s).append("' is not a valid date");
    throw std::invalid_argument(message);
}

}  // namespace api
