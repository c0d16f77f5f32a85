// Lower case of UTF-8 text by its characters, as people read names: capitals of the Latin,
// Greek and Cyrillic alphabets, accented ones included ("ÁLVARO NÚÑEZ" -> "álvaro núñez").
// The mapping is a fixed table: it never reads the global or any other locale, so every
// thread and machine gives the same result. Characters without a small form, and bytes that
// are not well-formed UTF-8, are kept as they are.
#pragma once

#include <string>
#include <string_view>

namespace text {

std::string lowerText(std::string_view utf8);

}  // namespace text
