#include "platform/text/letter_case.h"

namespace text {
namespace {

char32_t lowerCodePoint(char32_t c) {
    if (c >= U'A' && c <= U'Z') return c + 32;
    if (c < 0xC0) return c;
    // Latin-1: À-Þ but the multiplication sign.
    if (c <= 0xDE) return c == 0xD7 ? c : c + 32;
    // Latin Extended-A: capitals and small letters alternate, with a shift at 0x0139-0x0148
    // and 0x0179-0x017E, where the capital is the odd one.
    if (c >= 0x0100 && c <= 0x017F) {
        if (c == 0x0130) return U'i';
        if (c == 0x0178) return 0xFF;
        if ((c >= 0x0139 && c <= 0x0148) || (c >= 0x0179 && c <= 0x017E)) return (c % 2 == 1) ? c + 1 : c;
        if (c == 0x0138 || c == 0x0149 || c == 0x017F) return c;
        return (c % 2 == 0) ? c + 1 : c;
    }
    // Greek.
    if (c >= 0x0391 && c <= 0x03AB && c != 0x03A2) return c + 32;
    if (c == 0x0386) return 0x03AC;
    if (c >= 0x0388 && c <= 0x038A) return c + 37;
    if (c == 0x038C) return 0x03CC;
    if (c == 0x038E || c == 0x038F) return c + 63;
    // Cyrillic.
    if (c >= 0x0400 && c <= 0x040F) return c + 80;
    if (c >= 0x0410 && c <= 0x042F) return c + 32;
    return c;
}

// The code point of the well-formed sequence at `i` and its length; 0 for a malformed one.
std::size_t decode(std::string_view s, std::size_t i, char32_t& c) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b = byte(i);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kLeast[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return n;
}

void encode(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        // Every code point the table maps lies below U+0800; wider ones are copied whole.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string lowerText(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        char32_t c = 0;
        std::size_t n = decode(utf8, i, c);
        if (n == 0) {
            out += utf8[i++];
            continue;
        }
        char32_t lower = lowerCodePoint(c);
        if (lower == c) out.append(utf8.substr(i, n));
        else encode(lower, out);
        i += n;
    }
    return out;
}

}  // namespace text
