// Small text helpers over UTF-8 strings. Case operations act on ASCII letters only, as the
// service's comparisons of names and keys do.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace text {

// Trimming removes every byte up to and including the blank (' ' and the control characters),
// at both ends, at the start or at the end.
std::string trim(std::string_view s);
std::string trimLeft(std::string_view s);
std::string trimRight(std::string_view s);
std::string upper(std::string_view s);
// Capitals of the letters of Latin-1 as well (á -> Á, ñ -> Ñ), as the database's UPPER writes
// Spanish names; other characters stay.
std::string upperLatin(std::string_view s);
std::string lower(std::string_view s);
bool iequals(std::string_view a, std::string_view b);
bool istartsWith(std::string_view s, std::string_view prefix);
// Every occurrence, left to right, without rescanning replaced text; an empty `from` changes nothing.
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to);
// Always one piece more than there are separators: "" gives {""}, "a,,b" gives {"a", "", "b"}.
std::vector<std::string> split(std::string_view s, char separator);
// The characters of a UTF-8 text, one view per code point; a byte that starts no well-formed
// sequence counts as one character.
std::vector<std::string_view> characters(std::string_view s);
// The first `count` characters (as characters() counts them) of a UTF-8 text; all of it when
// it has fewer.
std::string leftCharacters(std::string_view s, std::size_t count);
// Integer text as the runtime reads it: blanks around it (as trim removes them), an optional
// sign, then decimal digits or hexadecimal digits after "$" or "0x". False, leaving `out`
// unchanged, for anything else: an empty or blank text, other characters, or a value beyond
// the range of `out`.
bool parseInt(std::string_view s, long long& out);
bool parseInt(std::string_view s, int& out);

}  // namespace text
