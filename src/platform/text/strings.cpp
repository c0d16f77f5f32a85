/*
 * Trims, compares, splits and converts UTF-8 text byte by byte, without consulting a locale. The
 * trimming helpers work on views and copy only at the public functions; both parseInt overloads
 * share parseInRange and differ in the limits they pass. characters() cuts text into code points,
 * and upperLatin and leftCharacters build on it so that they do not split a multi-byte character.
 */
#include "platform/text/strings.h"

#include <charconv>
#include <limits>

namespace text {

namespace {

// The cast matters where char is signed: bytes of accented letters would be negative there and
// would be trimmed as blanks.
bool isBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view trimmedLeft(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    return s;
}

std::string_view trimmedRight(std::string_view s) {
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Reads the sign, then the base prefix, then the digits as an unsigned magnitude, and applies the
// sign last. `out` is written only on success.
bool parseInRange(std::string_view s, long long min, long long max, long long& out) {
    s = trimmedRight(trimmedLeft(s));
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (!s.empty() && s.front() == '$') {
        base = 16;
        s.remove_prefix(1);
    } else if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        // from_chars does not accept a "0x" prefix itself, so it is removed here. A bare "0x"
        // leaves nothing and is refused below.
        base = 16;
        s.remove_prefix(2);
    }
    // from_chars takes no sign of its own, so "--1" or "$-1" fail here as they should.
    if (s.empty() || s.front() == '-' || s.front() == '+') return false;
    unsigned long long magnitude = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    // The pointer test refuses trailing characters such as in "12a"; the error code covers a
    // missing digit and a value beyond 64 bits.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
    // The negative side reaches one further than the positive: for int the limit is 2147483648
    // with a minus sign and 2147483647 without. Hexadecimal text gets the same limits, so
    // "$FFFFFFFF" does not fit an int.
    const unsigned long long limit =
        negative ? 0ULL - static_cast<unsigned long long>(min) : static_cast<unsigned long long>(max);
    if (magnitude > limit) return false;
    // Negating while still unsigned avoids signed overflow for the smallest long long, whose
    // magnitude has no positive counterpart.
    out = negative ? static_cast<long long>(0ULL - magnitude) : static_cast<long long>(magnitude);
    return true;
}

}  // namespace

std::string trim(std::string_view s) { return std::string(trimmedRight(trimmedLeft(s))); }
std::string trimLeft(std::string_view s) { return std::string(trimmedLeft(s)); }
std::string trimRight(std::string_view s) { return std::string(trimmedRight(s)); }

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = upperAscii(c);
    return out;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lowerAscii(c);
    return out;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (upperAscii(a[i]) != upperAscii(b[i])) return false;
    }
    return true;
}

bool istartsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
    // An empty `from` would be found at `pos` again and again, and the loop below would not end.
    if (from.empty()) return std::string(s);
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    // The search resumes after the match in the source, not in the output: replacing "aa" by "b"
    // in "aaa" gives "ba".
    for (std::size_t hit; (hit = s.find(from, pos)) != std::string_view::npos; pos = hit + from.size()) {
        out.append(s.substr(pos, hit - pos));
        out.append(to);
    }
    out.append(s.substr(pos));
    return out;
}

std::vector<std::string> split(std::string_view s, char separator) {
    std::vector<std::string> pieces;
    std::size_t pos = 0;
    for (std::size_t hit; (hit = s.find(separator, pos)) != std::string_view::npos; pos = hit + 1)
        pieces.emplace_back(s.substr(pos, hit - pos));
    pieces.emplace_back(s.substr(pos));
    return pieces;
}

// The views point into `s`, so its storage must outlive the result.
std::vector<std::string_view> characters(std::string_view s) {
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < s.size();) {
        auto lead = static_cast<unsigned char>(s[i]);
        // The lead byte gives the expected length. If a continuation byte is missing, the lead
        // stands alone and scanning resumes at the next byte: C3 followed by "a" gives two
        // characters.
        std::size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        for (std::size_t j = 1; j < n; ++j) {
            if (i + j >= s.size() || (static_cast<unsigned char>(s[i + j]) & 0xC0) != 0x80) {
                n = 1;
                break;
            }
        }
        out.push_back(s.substr(i, n));
        i += n;
    }
    return out;
}

std::string upperLatin(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (auto ch : characters(s)) {
        if (ch.size() == 1) {
            out += static_cast<char>(ch[0] >= 'a' && ch[0] <= 'z' ? ch[0] - 'a' + 'A' : ch[0]);
        } else if (ch.size() == 2 && static_cast<unsigned char>(ch[0]) == 0xC3) {
            // U+00E0..U+00FE but U+00F7 (the division sign): the capital lies 0x20 below.
            auto second = static_cast<unsigned char>(ch[1]);
            // For example ñ is C3 B1 and becomes C3 91. ß (C3 9F) and ÿ (C3 BF) lie outside the
            // range and stay.
            if (second >= 0xA0 && second <= 0xBE && second != 0xB7) second -= 0x20;
            out += ch[0];
            out += static_cast<char>(second);
        } else {
            out += ch;
        }
    }
    return out;
}

std::string leftCharacters(std::string_view s, std::size_t count) {
    auto chars = characters(s);
    if (chars.size() <= count) return std::string(s);
    // chars[count] is a view into `s`, so the pointer difference is the byte length of the
    // characters before it: 3 for two characters of "ñandú".
    return std::string(s.substr(0, static_cast<std::size_t>(chars[count].data() - s.data())));
}

bool parseInt(std::string_view s, long long& out) {
    return parseInRange(s, std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max(), out);
}

bool parseInt(std::string_view s, int& out) {
    long long v = 0;
    if (!parseInRange(s, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), v)) return false;
    out = static_cast<int>(v);
    return true;
}

}  // namespace text
