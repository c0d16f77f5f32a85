/*
 * Converts text between UTF-8 and 8-bit character sets by way of code points. decodeAt is the
 * single judge of what well-formed UTF-8 is; validation, repair and the conversions from UTF-8
 * build on it. forEachCodePoint reads a malformed byte as Windows-1252, while toUtf8Replacing
 * marks it with U+FFFD instead. The conversions differ only in the mapping function they hand to
 * the shared templates, and the charset functions at the end choose among them by name.
 */
#include "platform/text/encoding.h"

#include <cstdint>
#include <cstdio>

#include "platform/text/strings.h"

namespace text {

namespace {

// Code points of the Windows-1252 bytes 0x80-0x9F.
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

char32_t cp1252ToCodePoint(unsigned char b) { return b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : b; }

// The Windows-1252 byte of `cp`, or '?' when it has none.
char codePointToCp1252(char32_t cp) {
    // ASCII and 0xA0-0xFF have the same number in both sets. Code points 0x80-0x9F must go through
    // the table: U+0081 is found there, but U+0080 is not and becomes '?'.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<char>(cp);
    for (int i = 0; i < 32; ++i) {
        if (kCp1252High[i] == cp) return static_cast<char>(0x80 + i);
    }
    return '?';
}

char codePointToLatin1(char32_t cp) { return cp <= 0xFF ? static_cast<char>(cp) : '?'; }

// Expects a code point that is neither a surrogate nor above 0x10FFFF, as it checks neither. The
// size of `cp` picks one to four bytes: U+20AC falls in the third range and becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Length of the well-formed UTF-8 sequence at `pos` and its code point; 0 when none starts there.
std::size_t decodeAt(std::string_view s, std::size_t pos, char32_t& cp) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len;
    // The smallest code point that needs this length, used below to refuse overlong forms: C0 AF
    // would decode to 0x2F, which is under 0x80.
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, min = 0x80, cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, min = 0x800, cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, min = 0x10000, cp = b0 & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is malformed; this check also keeps the loop from
    // reading past the end.
    if (pos + len > s.size()) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        const unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

template <typename Emit>
void forEachCodePoint(std::string_view utf8, Emit emit) {
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t cp;
        const std::size_t len = decodeAt(utf8, i, cp);
        if (len == 0) {
            // Only one byte is consumed, so the bytes after it get their own chance to start a
            // sequence. In E9 20 the E9 has no continuation bytes and is emitted as U+00E9, then
            // the blank follows as usual.
            emit(cp1252ToCodePoint(static_cast<unsigned char>(utf8[i])));
            ++i;
        } else {
            emit(cp);
            i += len;
        }
    }
}

template <typename Map>
std::string fromUtf8(std::string_view utf8, Map map) {
    std::string out;
    // Each code point takes at least one input byte and gives exactly one output byte, so this is
    // enough.
    out.reserve(utf8.size());
    forEachCodePoint(utf8, [&](char32_t cp) { out += map(cp); });
    return out;
}

template <typename Map>
std::string toUtf8(std::string_view bytes, Map map) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    // The cast to unsigned char keeps bytes from 0x80 up from reaching the map as negative
    // numbers.
    for (char c : bytes) appendUtf8(out, map(static_cast<unsigned char>(c)));
    return out;
}

// As fromUtf8, a character the map has no byte for written as an XML character reference.
template <typename Map>
std::string fromUtf8WithReferences(std::string_view utf8, Map map) {
    std::string out;
    out.reserve(utf8.size());
    forEachCodePoint(utf8, [&](char32_t cp) {
        const char b = map(cp);
        // '?' is also the map's answer for "no such character", so only a '?' that was not one in
        // the input is turned into a reference. Markup characters such as '&' and '<' pass through
        // unescaped, which leaves the document's own tags and entities intact.
        if (b != '?' || cp == '?') {
            out += b;
            return;
        }
        // The longest reference, "&#x10FFFF;", takes 11 bytes with its terminator.
        char ref[16];
        std::snprintf(ref, sizeof ref, "&#x%X;", static_cast<unsigned>(cp));
        out += ref;
    });
    return out;
}

}  // namespace

std::string utf8ToCp1252(std::string_view utf8) { return fromUtf8(utf8, codePointToCp1252); }

std::string xmlUtf8ToCp1252(std::string_view utf8) { return fromUtf8WithReferences(utf8, codePointToCp1252); }

std::string xmlUtf8ToLatin1(std::string_view utf8) { return fromUtf8WithReferences(utf8, codePointToLatin1); }

std::string utf8ToLatin1(std::string_view utf8) { return fromUtf8(utf8, codePointToLatin1); }

std::string cp1252ToUtf8(std::string_view bytes) { return toUtf8(bytes, cp1252ToCodePoint); }

std::string latin1ToUtf8(std::string_view bytes) {
    return toUtf8(bytes, [](unsigned char b) { return static_cast<char32_t>(b); });
}

bool isValidUtf8(std::string_view bytes) {
    char32_t cp;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t len = decodeAt(bytes, i, cp);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string toValidUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // Well-formed input comes out byte for byte the same; the output grows only where a stray byte
    // becomes a sequence of two or three.
    forEachCodePoint(bytes, [&](char32_t cp) { appendUtf8(out, cp); });
    return out;
}

std::string toUtf8Replacing(std::string_view bytes, std::size_t* replaced) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t bad = 0;
    // The loop is separate from forEachCodePoint because that would turn bad bytes into
    // Windows-1252 characters and hide them from the count.
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t cp;
        const std::size_t len = decodeAt(bytes, i, cp);
        if (len == 0) {
            appendUtf8(out, 0xFFFD);
            ++bad;
            // Bad bytes are counted one by one: a three-byte sequence missing its last byte yields
            // two replacements, not one.
            ++i;
        } else {
            out.append(bytes.substr(i, len));
            i += len;
        }
    }
    if (replaced) *replaced = bad;
    return out;
}

namespace {

bool isLatin1(std::string_view charset) { return iequals(charset, "ISO8859_1") || iequals(charset, "LATIN1"); }
bool isCp1252(std::string_view charset) { return iequals(charset, "WIN1252"); }

}  // namespace

std::string utf8ToCharset(std::string_view charset, std::string_view utf8) {
    if (isLatin1(charset)) return utf8ToLatin1(utf8);
    if (isCp1252(charset)) return utf8ToCp1252(utf8);
    return std::string(utf8);
}

std::string charsetToUtf8(std::string_view charset, std::string_view bytes, std::size_t* replaced) {
    // Set first because several paths below return without touching it: in the two 8-bit sets each
    // byte has a character, and valid UTF-8 is copied as it is.
    if (replaced) *replaced = 0;
    if (isLatin1(charset)) return latin1ToUtf8(bytes);
    if (isCp1252(charset)) return cp1252ToUtf8(bytes);
    if (iequals(charset, "UTF8") || iequals(charset, "UNICODE_FSS"))
        return isValidUtf8(bytes) ? std::string(bytes) : toUtf8Replacing(bytes, replaced);
    // A character set without a table here: ASCII is kept, any other byte has no character.
    std::string out;
    out.reserve(bytes.size());
    std::size_t bad = 0;
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) < 0x80) {
            out += c;
        } else {
            appendUtf8(out, 0xFFFD);
            ++bad;
        }
    }
    if (replaced) *replaced = bad;
    return out;
}

}  // namespace text
