/*
 * Turns a template's hex text into bytes, the bytes into named, typed values, and strings among
 * those into attribute pairs. decodeProps takes bytes such as hexToBytes yields; findProp picks
 * one value from its result, listStrings flattens a list value and itemAttributes splits one
 * item's text. Decoding runs forward only, so a value must consume exactly its own bytes for the
 * next name to be found. Read errors are thrown inside and end in decodeProps, whose caller just
 * gets a shorter result.
 */
#include "platform/report/prop_data.h"

#include <cstdint>
#include <stdexcept>

#include "platform/text/encoding.h"
#include "platform/text/strings.h"

namespace report::detail {
namespace {

// The lead byte tells the length and each further byte carries six bits: U+00E9 becomes C3 A9,
// U+20AC becomes E2 82 AC.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Walks the bytes without copying the whole, so the viewed buffer must outlive the reader. Each
// read checks its length first and throws with the position unmoved.
class ByteReader {
public:
    explicit ByteReader(std::string_view b) : b_(b) {}
    bool atEnd() const { return pos_ >= b_.size(); }
    uint8_t byte() {
        need(1);
        return static_cast<uint8_t>(b_[pos_++]);
    }
    uint64_t little(int n) {
        need(n);
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) v |= uint64_t(static_cast<uint8_t>(b_[pos_ + i])) << (8 * i);
        pos_ += n;
        return v;
    }
    std::string take(size_t n) {
        need(n);
        std::string s(b_.substr(pos_, n));
        pos_ += n;
        return s;
    }
    // Gives 0 at the end too, so a list that lacks its closing 00 leaves its loop, and the byte()
    // after it throws.
    uint8_t peek() const { return atEnd() ? 0 : static_cast<uint8_t>(b_[pos_]); }

private:
    void need(size_t n) const {
        if (pos_ + n > b_.size()) throw std::runtime_error("property stream ends early");
    }
    std::string_view b_;
    size_t pos_ = 0;
};

// Consumes the tag and its whole payload, even where the value is dropped, since the next name
// starts right behind. Lists recurse and may hold lists.
PropValue readValue(ByteReader& r) {
    PropValue v;
    const uint8_t tag = r.byte();
    switch (tag) {
        case 0x00: v.kind = PropValue::Kind::None; break;
        case 0x01:  // list, up to a 00
            v.kind = PropValue::Kind::List;
            while (r.peek() != 0) v.items.push_back(readValue(r));
            r.byte();
            break;
        // The cast to the stored width brings the sign back: FE is 254 as a byte and -2 as int8_t.
        case 0x02: v.kind = PropValue::Kind::Int, v.integer = static_cast<int8_t>(r.byte()); break;
        case 0x03: v.kind = PropValue::Kind::Int, v.integer = static_cast<int16_t>(r.little(2)); break;
        case 0x04: v.kind = PropValue::Kind::Int, v.integer = static_cast<int32_t>(r.little(4)); break;
        case 0x13: v.kind = PropValue::Kind::Int, v.integer = static_cast<int64_t>(r.little(8)); break;
        case 0x05: v.kind = PropValue::Kind::Other, r.take(10); break;
        case 0x06:
        case 0x07: v.kind = PropValue::Kind::String, v.bytes = text::cp1252ToUtf8(r.take(r.byte())); break;
        // These three carry no payload; the tag is the value, 1 for 0x09 and 0 for the other two.
        case 0x08:
        case 0x09:
        case 0x0D: v.kind = PropValue::Kind::Int, v.integer = tag == 0x09; break;
        case 0x0A: v.kind = PropValue::Kind::Binary, v.bytes = r.take(r.little(4)); break;
        case 0x0B:  // set: identifiers up to an empty one
            v.kind = PropValue::Kind::Other;
            for (uint8_t n; (n = r.byte()) != 0;) r.take(n);
            break;
        case 0x0C: v.kind = PropValue::Kind::String, v.bytes = text::cp1252ToUtf8(r.take(r.little(4))); break;
        case 0x0F: v.kind = PropValue::Kind::Other, r.take(4); break;
        case 0x10:
        case 0x11: v.kind = PropValue::Kind::Other, r.take(8); break;
        // The count is in UTF-16 units, so a count of 3 takes 6 bytes.
        case 0x12: v.kind = PropValue::Kind::String, v.bytes = utf16leToUtf8(r.take(2 * r.little(4))); break;
        case 0x14: v.kind = PropValue::Kind::String, v.bytes = r.take(r.little(4)); break;
        // An unknown tag has no known length, so nothing behind it could be found.
        default: throw std::runtime_error("unknown property type");
    }
    return v;
}

}  // namespace

std::string hexToBytes(std::string_view hex) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int h = digit(hex[i]), l = digit(hex[i + 1]);
        if (h < 0 || l < 0) break;
        out += static_cast<char>(h * 16 + l);
    }
    return out;
}

Props decodeProps(std::string_view bytes) {
    Props props;
    ByteReader r(bytes);
    try {
        while (!r.atEnd()) {
            const uint8_t n = r.byte();
            if (n == 0) break;
            std::string name = r.take(n);
            // If readValue throws, the pair isn't added, so no name appears with half a value.
            props.emplace_back(std::move(name), readValue(r));
        }
    } catch (const std::runtime_error&) {
        // What was decoded before the damage is still of use.
    }
    return props;
}

// Returns the first match, or null if there is none. The pointer goes into props and holds only
// while that vector is unchanged.
const PropValue* findProp(const Props& props, std::string_view name) {
    for (const auto& [n, v] : props)
        if (text::iequals(n, name)) return &v;
    return nullptr;
}

// Looks one level into inner lists, in stored order; strings nested deeper are left out.
std::vector<std::string> listStrings(const PropValue& list) {
    std::vector<std::string> out;
    for (const PropValue& item : list.items) {
        if (item.kind == PropValue::Kind::String) out.push_back(item.bytes);
        for (const PropValue& inner : item.items)
            if (inner.kind == PropValue::Kind::String) out.push_back(inner.bytes);
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> itemAttributes(std::string_view s) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') ++i;
        const size_t eq = s.find("=\"", i);
        if (eq == std::string_view::npos) break;
        // The closing quote is sought before entities are decoded, so an encoded quote within a
        // value doesn't end it. In the text  Name="D_INI" with its leading space, eq is 5, end is
        // 12 and the value is the 5 characters from 7.
        const size_t end = s.find('"', eq + 2);
        if (end == std::string_view::npos) break;
        out.emplace_back(text::trim(s.substr(i, eq - i)), decodeEntities(s.substr(eq + 2, end - eq - 2)));
        i = end + 1;
    }
    return out;
}

std::string utf16leToUtf8(std::string_view b) {
    std::string out;
    for (size_t i = 0; i + 1 < b.size(); i += 2) {
        uint32_t u = static_cast<uint8_t>(b[i]) | (static_cast<uint8_t>(b[i + 1]) << 8);
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < b.size()) {
            const uint32_t lo = static_cast<uint8_t>(b[i + 2]) | (static_cast<uint8_t>(b[i + 3]) << 8);
            if (lo >= 0xDC00 && lo < 0xE000) {
                // The bytes 3D D8 00 DE give 0x10000 + (0x3D << 10) + 0x200 = U+1F600. The extra
                // step of i skips the low half.
                u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                i += 2;
            }
        }
        appendUtf8(out, u);
    }
    return out;
}

std::string decodeEntities(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out += s[i];
            continue;
        }
        const size_t semi = s.find(';', i);
        // An ampersand with no semicolon within the next ten characters is plain text and is kept.
        if (semi == std::string_view::npos || semi - i > 10) {
            out += s[i];
            continue;
        }
        std::string_view ent = s.substr(i + 1, semi - i - 1);
        uint32_t cp = 0;
        bool ok = true;
        if (ent == "lt") cp = '<';
        else if (ent == "gt") cp = '>';
        else if (ent == "amp") cp = '&';
        else if (ent == "quot") cp = '"';
        else if (ent == "apos") cp = '\'';
        else if (ent.size() > 1 && ent[0] == '#') {
            const bool hex = ent[1] == 'x' || ent[1] == 'X';
            for (char c : ent.substr(hex ? 2 : 1)) {
                int d = (c >= '0' && c <= '9')                            ? c - '0'
                        : (hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f') ? (c | 0x20) - 'a' + 10
                                                                          : -1;
                if (d < 0) {
                    ok = false;
                    break;
                }
                // For #60 this runs 6, then 6 * 10 + 0 = 60; #x3C gives 3 * 16 + 12, the same
                // character.
                cp = cp * (hex ? 16 : 10) + d;
            }
        } else {
            ok = false;
        }
        if (!ok) {
            out += s[i];
            continue;
        }
        appendUtf8(out, cp);
        // Goes on behind the semicolon, so decoded text isn't decoded again: &amp;lt; gives &lt;
        // and stays so.
        i = semi;
    }
    return out;
}

}  // namespace report::detail
