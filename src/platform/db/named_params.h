// Named parameters of SQL text: ":NAME" (a letter, then letters, digits, "_" or "$")
// becomes "?" outside quoted strings (q'{...}' literals too), quoted identifiers and comments. Names are compared without regard to case; a name used more
// than once is one parameter bound at each of its places.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace db {

struct NamedParams {
    std::string sql;                 // the text as Firebird receives it
    std::vector<std::string> names;  // upper-case, in order of first use
    std::vector<int> places;         // for each "?" of `sql`, its index in `names` (-1: a "?" of the text)
};

// Texts that define objects (CREATE, ALTER, RECREATE, DROP, ...) are left whole, since the
// ":name" inside a procedure body is a variable, not a parameter; in EXECUTE BLOCK only the
// header before AS takes parameters.
NamedParams rewriteNamedParams(std::string_view text);

// The text with every ":NAME" written ":" + prefix + NAME (upper-cased), by the same rules.
std::string prefixNamedParams(std::string_view text, std::string_view prefix);

}  // namespace db
