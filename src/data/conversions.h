// Conversions of request texts as the service's runtime makes them: "." as the decimal point,
// dates "dd/mm/yyyy". A text that holds no value of the type raises std::invalid_argument with
// the runtime's message ("'1,5' is not a valid floating point value", "'31/02/2024' is not a
// valid date", "'x' is not a valid integer value"), which replies show as they stand.
#pragma once

#include <string_view>

#include "platform/text/datetime.h"

namespace data {

double StrToFloat(std::string_view s);
int StrToInt(std::string_view s);
text::Date StrToDate(std::string_view s);
text::DateTime StrToDateTime(std::string_view s);

}  // namespace data
