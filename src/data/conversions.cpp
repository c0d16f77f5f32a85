/*
 * Turns the outcome of the text parsers into a plain value or an exception: each function passes a
 * text its parser refuses to one helper, which words the message.
 */
#include "data/conversions.h"

#include <stdexcept>
#include <string>

#include "platform/text/format.h"
#include "platform/text/strings.h"

namespace data {
namespace {

// Does not return, which is why callers may use the parsed value right after the test.
[[noreturn]] void invalid(std::string_view s, std::string_view what) {
    throw std::invalid_argument("'" + std::string(s) + "' is not a valid " + std::string(what));
}

}  // namespace

double StrToFloat(std::string_view s) {
    auto v = text::parseFloat(s);
    if (!v) invalid(s, "floating point value");
    return *v;
}

int StrToInt(std::string_view s) {
    int v = 0;
    if (!text::parseInt(s, v)) invalid(s, "integer value");
    return v;
}

text::Date StrToDate(std::string_view s) {
    auto d = text::parseDate(s);
    if (!d) invalid(s, "date");
    return *d;
}

text::DateTime StrToDateTime(std::string_view s) {
    auto d = text::parseDateTime(s);
    if (!d) invalid(s, "date and time");
    return *d;
}

}  // namespace data
