// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).
#pragma once

#include <string>
#include <string_view>

namespace text {

std::string base64Encode(std::string_view bytes);
// Characters outside the alphabet (line breaks, padding) are skipped.
std::string base64Decode(std::string_view text);

}  // namespace text
