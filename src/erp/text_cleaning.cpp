/*
 * Cleans and picks apart texts, mostly on their way into JSON strings. The removals and
 * substitutions go through replaceAllNoCase, which makes one pass from left to right, so the order
 * of successive calls decides the result.
 */
#include "erp/text_cleaning.h"

#include "erp/error_body.h"
#include "platform/text/strings.h"

namespace erp {
namespace {

// Bytes outside A to Z pass unchanged, so UTF-8 sequences match only byte for byte.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool matchesAt(std::string_view s, std::size_t pos, std::string_view what) {
    if (pos + what.size() > s.size()) return false;
    for (std::size_t i = 0; i < what.size(); ++i)
        if (lowerAscii(s[pos + i]) != lowerAscii(what[i])) return false;
    return true;
}

void replaceInPlace(std::string& s, std::string_view from, std::string_view to) { s = replaceAllNoCase(s, from, to); }

void removeAll(std::string& s, std::string_view what) { replaceInPlace(s, what, ""); }

}  // namespace

std::string replaceAllNoCase(std::string_view s, std::string_view from, std::string_view to) {
    // An empty pattern would match everywhere without moving the position, and the loop would not
    // end.
    if (from.empty()) return std::string(s);
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        if (matchesAt(s, i, from)) {
            out += to;
            // Continues after the match and does not look at the inserted text again, which lets a
            // backslash be replaced by two.
            i += from.size();
        } else {
            out += s[i++];
        }
    }
    return out;
}

std::string removeLineBreaks(std::string_view s) {
    std::string out(s);
    removeAll(out, "\r\n");
    removeAll(out, "\n");
    removeAll(out, "\n\r\n");
    return out;
}

// Matches only when brace, comma and bracket are adjacent; a blank between them leaves the text as
// it was.
std::string closeJsonLists(std::string_view s) { return replaceAllNoCase(s, "},]", "}]"); }

std::string LimpiarCadena(std::string& cadena) {
    std::string s = text::trim(cadena);
    s = removeLineBreaks(removeLineBreaks(s));
    removeAll(s, "\t");
    // Backslashes are doubled before the other escapes add their own, which would otherwise be
    // doubled too.
    replaceInPlace(s, "\\", "\\\\");
    replaceInPlace(s, "/", "\\/");
    replaceInPlace(s, "\"", "\\\"");
    replaceInPlace(s, "\u201D", "\\\"");
    replaceInPlace(s, "\u201C", "\\\"");
    removeAll(s, "\r\n");
    removeAll(s, "\u0081");
    removeAll(s, "\n");
    removeAll(s, "\n\r\n");
    s = removeLineBreaks(s);
    removeAll(s, "\t");
    removeAll(s, "\u00AD");
    removeAll(s, "\x1F");
    removeAll(s, "\uFFFD");
    replaceInPlace(s, "\u00C3\u201C", "\u00D3");
    replaceInPlace(s, "\r", " ");
    // Any other control character would make the JSON string it goes into invalid.
    s = escapeControls(s);
    // The caller's text now holds the escaped form; cleaning it a second time would escape it
    // again, turning \" into \\\".
    cadena = s;
    return s;
}

// The brackets are literal characters, not a character class: A_[prcnj]_B becomes A%B.
std::string CaracteresEsp(std::string_view cadena) { return replaceAllNoCase(cadena, "_[PRCNJ]_", "%"); }

// For "a","b" and 2, the first pair ends at index 2, the search resumes at 3, and the pair at 4
// and 6 yields b. A backslash does not shield a quote.
std::string LeerParams(std::string_view parametro, int noParam) {
    if (noParam < 1) return {};
    std::size_t pos = 0;
    for (int n = 1;; ++n) {
        std::size_t open = parametro.find('"', pos);
        if (open == std::string_view::npos) return {};
        std::size_t close = parametro.find('"', open + 1);
        if (close == std::string_view::npos) return {};
        if (n == noParam) return std::string(parametro.substr(open + 1, close - open - 1));
        pos = close + 1;
    }
}

}  // namespace erp
