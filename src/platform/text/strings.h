// Small text helpers over UTF-8 strings. Case operations act on ASCII letters only, as the
// service's comparisons of names and keys do.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace text {

std::string trim(std::string_view s);        // blanks and control characters at both ends
std::string trimLeft(std::string_view s);
std::string trimRight(std::string_view s);
std::string upper(std::string_view s);
std::string lower(std::string_view s);
bool iequals(std::string_view a, std::string_view b);
bool istartsWith(std::string_view s, std::string_view prefix);
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to);
std::vector<std::string> split(std::string_view s, char separator);
// Integer text as the runtime reads it: optional sign and digits, surrounding blanks allowed.
bool parseInt(std::string_view s, long long& out);

}  // namespace text
