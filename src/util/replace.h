// Text replacement shared by the cadena builders and the certificate handling.
#pragma once

#include <string>
#include <string_view>

namespace util {

// Returns `Str` with every occurrence of `StrDest` replaced by `StrSrc`. The replacement is
// repeated from the start of the text until `StrDest` no longer occurs, so a run such as four
// blanks shrinks to one when two blanks are replaced by one. An empty `StrDest` leaves the text
// unchanged. A `StrSrc` that contains `StrDest` could never finish and is refused with
// std::invalid_argument.
std::string RemplazaCad(std::string_view StrSrc, std::string_view StrDest, std::string_view Str);

}  // namespace util
