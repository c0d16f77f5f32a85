/*
 * Turns escaped path segments into well-formed UTF-8 and writes text as JSON string literals.
 * decodeSegment() first gathers plain bytes and decoded escapes in one buffer, then passes the
 * whole of it to toValidUtf8(), because one character may be spread over several "%XX" escapes.
 * jsonQuote() stands apart: it escapes what JSON requires and copies other bytes without
 * validating them.
 */
#include "platform/rest/url.h"

#include <cstdint>

#include "platform/http/message.h"

namespace rest {

namespace {

// Succeeds only if all `count` digits are there; on failure `out` may hold a partial value, so
// callers use it only after true.
bool hexRun(std::string_view s, std::size_t pos, std::size_t count, std::uint32_t& out) {
    if (pos + count > s.size()) return false;
    out = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        int h = http::hexDigit(s[i]);
        if (h < 0) return false;
        out = out * 16 + static_cast<std::uint32_t>(h);
    }
    return true;
}

// The ranges pick one to four bytes; U+20AC, for example, takes three and becomes E2 82 AC.
// Surrogates are not rejected here, so callers replace them first.
void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

constexpr std::uint32_t kReplacement = 0xFFFD;

}  // namespace

std::string decodeSegment(std::string_view s) {
    std::string bytes;
    bytes.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            bytes.push_back(s[i]);
            continue;
        }
        std::uint32_t unit = 0;
        if (i + 1 < s.size() && s[i + 1] == 'u' && hexRun(s, i + 2, 4, unit)) {
            // Leaves i on the escape's last digit, and the loop's own increment steps past it.
            i += 5;
            std::uint32_t low = 0;
            if (unit >= 0xD800 && unit < 0xDC00 && i + 2 < s.size() && s[i + 1] == '%' && s[i + 2] == 'u' &&
                hexRun(s, i + 3, 4, low) && low >= 0xDC00 && low < 0xE000) {
                i += 6;
                // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
                // 0x1F600.
                appendUtf8(bytes, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
            } else {
                // A surrogate without its partner becomes U+FFFD; an escape after it has not been
                // consumed and is decoded on its own.
                appendUtf8(bytes, unit >= 0xD800 && unit < 0xE000 ? kReplacement : unit);
            }
        } else if (hexRun(s, i + 1, 2, unit)) {
            i += 2;
            bytes.push_back(static_cast<char>(unit));
        }
        // Otherwise the "%" is malformed and dropped; what follows stands for itself.
    }
    return toValidUtf8(bytes);
}

std::string toValidUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte's high bits give the length; 0 marks a stray continuation byte or a byte
        // that cannot start a sequence.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = len != 0 && i + len <= s.size();
        std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; ok && k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            ok = (cc & 0xC0) == 0x80;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (ok) {
            // Indexed by length, the smallest code point that needs that many bytes; C0 80 decodes
            // to 0, below 0x80, and is refused as overlong.
            static const std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
            ok = cp >= minimum[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp < 0xE000);
        }
        if (ok) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            appendUtf8(out, kReplacement);
            // Skips one byte only, so valid text after a broken sequence survives: E2 82 41 gives
            // two U+FFFD and then "A".
            ++i;
        }
    }
    return out;
}

std::string jsonQuote(std::string_view s) {
    std::string out = "\"";
    for (char ch : s) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control
        // characters below.
        unsigned char c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20) {
                    static const char hex[] = "0123456789abcdef";
                    out += "\\u00";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 15]);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace rest
