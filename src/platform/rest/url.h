// Decoding of REST path segments: "%XX" is one byte, "%uXXXX" one UTF-16 unit (pairs of
// surrogates join), every other character stands for itself ("+" stays "+"), and a "%" that
// starts no well-formed escape is dropped. The bytes are read as UTF-8; a malformed sequence
// becomes U+FFFD, so the result is always well-formed UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace rest {

std::string decodeSegment(std::string_view segment);

// Well-formed UTF-8: every malformed sequence of `bytes` replaced by U+FFFD.
std::string toValidUtf8(std::string_view bytes);

// A JSON string literal, quotes included, for UTF-8 text.
std::string jsonQuote(std::string_view utf8);

}  // namespace rest
