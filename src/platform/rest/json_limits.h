// How deeply JSON that comes from a client may nest. Every walk of a parsed value (the JSON
// library's writer and comparisons among them) recurses once per level, so a value nested
// deeper than a stack can hold is refused before anything walks it.
#pragma once

#include <string_view>

namespace rest {

inline constexpr int kMaxJsonDepth = 256;

// Whether `text` opens more than kMaxJsonDepth arrays and objects inside one another. Reads the
// text once without recursion; text that is no valid JSON is answered as well.
bool jsonNestedTooDeep(std::string_view text);

}  // namespace rest
