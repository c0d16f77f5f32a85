// Conversions between UTF-8 (the service's internal form) and the 8-bit code pages the
// clients and files use. A character with no form in the target becomes "?".
#pragma once

#include <string>
#include <string_view>

namespace text {

std::string utf8ToCp1252(std::string_view utf8);
std::string cp1252ToUtf8(std::string_view bytes);
std::string utf8ToLatin1(std::string_view utf8);
std::string latin1ToUtf8(std::string_view bytes);
// True when `bytes` is well-formed UTF-8.
bool isValidUtf8(std::string_view bytes);

}  // namespace text
