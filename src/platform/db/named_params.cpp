#include "platform/db/named_params.h"

#include <algorithm>
#include <cctype>

#include "platform/text/strings.h"

namespace db {
namespace {

bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

bool isAsciiLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

// The character that closes a q'...' literal opened by `open`.
char closingOf(char open) {
    switch (open) {
        case '(': return ')';
        case '[': return ']';
        case '{': return '}';
        case '<': return '>';
        default: return open;
    }
}

// Skips a quoted string, a quoted identifier or a comment starting at `i`; returns the
// index just past it, or `i` when none starts there.
std::size_t skipQuoted(std::string_view s, std::size_t i) {
    char c = s[i];
    // An alternative string literal, q'{...}' (any delimiter), holds quotes undoubled.
    if ((c == 'q' || c == 'Q') && i + 2 < s.size() && s[i + 1] == '\'' && (i == 0 || !isNameChar(s[i - 1]))) {
        const char close[] = {closingOf(s[i + 2]), '\'', 0};
        std::size_t end = s.find(close, i + 3);
        return end == std::string_view::npos ? s.size() : end + 2;
    }
    if (c == '\'' || c == '"') {
        // A doubled quote inside is an escaped quote and simply closes and reopens.
        std::size_t end = s.find(c, i + 1);
        return end == std::string_view::npos ? s.size() : end + 1;
    }
    if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
        std::size_t end = s.find('\n', i);
        return end == std::string_view::npos ? s.size() : end + 1;
    }
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
        std::size_t end = s.find("*/", i + 2);
        return end == std::string_view::npos ? s.size() : end + 2;
    }
    return i;
}

// The words of the text outside strings and comments, upper-case, up to `count` of them,
// with the offset where each starts.
std::vector<std::pair<std::string, std::size_t>> words(std::string_view s, std::size_t count) {
    std::vector<std::pair<std::string, std::size_t>> out;
    std::size_t i = 0;
    while (i < s.size() && out.size() < count) {
        std::size_t past = skipQuoted(s, i);
        if (past != i) {
            i = past;
        } else if (isNameChar(s[i])) {
            std::size_t start = i;
            while (i < s.size() && isNameChar(s[i])) ++i;
            out.emplace_back(text::upper(s.substr(start, i - start)), start);
        } else {
            ++i;
        }
    }
    return out;
}

// Where parameters may stand: the whole text, none of it, or an EXECUTE BLOCK's header.
std::size_t parameterScope(std::string_view s) {
    auto first = words(s, 2);
    if (first.empty()) return s.size();
    static const char* const definitions[] = {"CREATE",  "ALTER", "RECREATE", "DROP", "DECLARE",
                                              "COMMENT", "GRANT", "REVOKE",   "SET"};
    const std::string& w = first[0].first;
    if (std::any_of(std::begin(definitions), std::end(definitions), [&](const char* d) { return w == d; })) return 0;
    if (w == "EXECUTE" && first.size() > 1 && first[1].first == "BLOCK") {
        for (auto& [word, at] : words(s, s.size()))
            if (word == "AS") return at;
    }
    return s.size();
}

}  // namespace

namespace {

// Walks the text's parameters: `plain` receives what is copied as it is, `named` each ":NAME"
// (upper-cased) and `bare` each "?".
template <class Plain, class Named, class Bare>
void walkParams(std::string_view s, Plain&& plain, Named&& named, Bare&& bare) {
    std::size_t scope = parameterScope(s);
    std::size_t i = 0;
    while (i < scope) {
        std::size_t past = skipQuoted(s, i);
        if (past != i) {
            plain(s.substr(i, past - i));
            i = past;
            continue;
        }
        char c = s[i];
        if (c == '?') {
            bare();
            ++i;
        } else if (c == ':' && i + 1 < s.size() && isAsciiLetter(s[i + 1])) {
            std::size_t start = i + 1, end = start;
            while (end < s.size() && isNameChar(s[end])) ++end;
            named(text::upper(s.substr(start, end - start)));
            i = end;
        } else {
            plain(s.substr(i, 1));
            ++i;
        }
    }
    if (i < s.size()) plain(s.substr(i));
}

}  // namespace

NamedParams rewriteNamedParams(std::string_view s) {
    NamedParams out;
    out.sql.reserve(s.size());
    walkParams(
        s, [&](std::string_view piece) { out.sql.append(piece); },
        [&](const std::string& name) {
            auto it = std::find(out.names.begin(), out.names.end(), name);
            if (it == out.names.end()) it = out.names.insert(out.names.end(), name);
            out.places.push_back(static_cast<int>(it - out.names.begin()));
            out.sql += '?';
        },
        [&] {
            out.sql += '?';
            out.places.push_back(-1);
        });
    return out;
}

std::string prefixNamedParams(std::string_view s, std::string_view prefix) {
    std::string out;
    out.reserve(s.size());
    walkParams(
        s, [&](std::string_view piece) { out.append(piece); },
        [&](const std::string& name) { out.append(":").append(prefix).append(name); }, [&] { out += '?'; });
    return out;
}

}  // namespace db
