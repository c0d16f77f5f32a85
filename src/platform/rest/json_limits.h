// JSON that comes from a client, read as written before the JSON library parses it.
//
// How deeply it may nest: every walk of a parsed value (the JSON library's writer and
// comparisons among them) recurses once per level, so a value nested deeper than a stack can
// hold is refused before anything walks it.
//
// Its numbers as the client wrote them: a text argument receives a number's digits unchanged
// ("1.50", "-0", 5,000 digits, "1e999999"), which a parsed value has lost or cannot hold (the
// JSON library refuses a number beyond a double's range).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rest {

inline constexpr int kMaxJsonDepth = 256;

// Whether `text` opens more than kMaxJsonDepth arrays and objects inside one another. Reads the
// text once without recursion; text that is no valid JSON is answered as well.
bool jsonNestedTooDeep(std::string_view text);

struct JsonNumbers {
    std::string top;  // the text's own number, when the whole text is one
    // The numbers of the last array that is a member of a top-level object, in order: the
    // value a repeated key leaves is the last one written.
    std::vector<std::string> memberArray;
    // The text with every number beyond a double's range written as 0, so that the library
    // reads it; empty when the text holds none.
    std::string readable;
};

// Reads the text once; text that is no valid JSON gives what it gives.
JsonNumbers jsonNumbers(std::string_view text);

}  // namespace rest
