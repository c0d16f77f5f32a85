/*
 * Does decimal arithmetic on strings of digits: reads doubles, integers and text into a digit
 * string with a scale, rounds it by cutting characters and carrying, and writes it out as plain
 * text. Operations on an existing value work on a copy and leave the original unchanged. Dropping
 * a trailing zero goes together with lowering the scale by one, which keeps the value the same.
 * Zero loses its minus sign when read or rounded.
 */
#include "platform/text/digits.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace text::detail {

namespace {

// A double can carry any decimal of 15 significant digits and give it back unchanged; digits
// beyond that may be binary noise.
constexpr int kMaxSignificant = 15;
// As a minimum scale this sets no limit, so zeros before the point are dropped as well and the
// scale may turn negative.
constexpr int kAnyScale = std::numeric_limits<int>::min();

// An exponent such as "+05" or "-3", the whole of `s`.
bool readExponent(std::string_view s, int& exponent) {
    // std::from_chars takes a minus sign but no plus.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    const auto r = std::from_chars(s.data(), s.data() + s.size(), exponent);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// The last digit stays, so zero remains "0" and not an empty string.
void stripLeadingZeros(std::string& d) {
    std::size_t i = 0;
    while (i + 1 < d.size() && d[i] == '0') ++i;
    d.erase(0, i);
}

// Drops trailing zeros while the scale stays at least `minScale`.
void stripTrailingZeros(Digits& x, int minScale) {
    while (x.scale > minScale && x.digits.size() > 1 && x.digits.back() == '0') {
        x.digits.pop_back();
        --x.scale;
    }
}

// Adds one to the last digit with carry: "199" becomes "200", and "999" grows to "1000".
void increment(std::string& d) {
    for (std::size_t i = d.size(); i-- > 0;) {
        if (d[i] != '9') {
            ++d[i];
            return;
        }
        d[i] = '0';
    }
    d.insert(d.begin(), '1');
}

// Parses the "d.ddde+XX" text of std::to_chars in scientific form.
Digits fromScientific(std::string_view s) {
    Digits x;
    const std::size_t e = s.find('e');
    x.digits.clear();
    for (char c : s.substr(0, e)) {
        if (c != '.') x.digits.push_back(c);
    }
    int exponent = 0;
    readExponent(s.substr(e + 1), exponent);
    // One digit stands before the point: "1.25e-03" gives "125" and scale 3 - 1 + 3 = 5, which is
    // 0.00125.
    x.scale = static_cast<int>(x.digits.size()) - 1 - exponent;
    return x;
}

}  // namespace

Digits Digits::fromDouble(double v) {
    char buf[64];
    const double magnitude = std::fabs(v);
    auto r = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
    Digits x = fromScientific(std::string_view(buf, r.ptr - buf));
    if (x.digits.size() > static_cast<std::size_t>(kMaxSignificant)) {
        // Precision counts the digits after the point, hence one less. 0.1 + 0.2 has 17 digits in
        // its shortest form; here it becomes 3.00000000000000e-01, and the strip below leaves "3"
        // with scale 1.
        r = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific, kMaxSignificant - 1);
        x = fromScientific(std::string_view(buf, r.ptr - buf));
    }
    stripTrailingZeros(x, kAnyScale);
    x.negative = std::signbit(v) && !x.isZero();
    return x;
}

std::optional<Digits> Digits::parse(std::string_view s, bool commaPoint) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
    Digits x;
    // The default "0" must go, or the check for at least one digit would not work.
    x.digits.clear();
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) x.negative = s[i++] == '-';
    bool point = false;
    int fraction = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c >= '0' && c <= '9') {
            x.digits.push_back(c);
            if (point) ++fraction;
        } else if ((c == '.' || (c == ',' && commaPoint)) && !point) {
            point = true;
        } else {
            // A second point ends the number too, and the leftover text then makes the parse fail.
            // With `commaPoint` a lone comma is a point, so "1,234" is 1.234.
            break;
        }
    }
    if (x.digits.empty()) return std::nullopt;
    int exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        // The limit also bounds how many zeros an exponent can make later steps append.
        if (!readExponent(s.substr(i + 1), exponent) || exponent > 400 || exponent < -400) return std::nullopt;
        i = s.size();
    }
    if (i != s.size()) return std::nullopt;
    // "1.5e3" has one decimal and exponent 3, so it becomes "15" with scale -2.
    x.scale = fraction - exponent;
    if (x.isZero()) x.negative = false;
    return x;
}

Digits Digits::fromUnits(long long units, int scale) {
    Digits x;
    x.negative = units < 0;
    // The subtraction is unsigned because the lowest long long has no positive counterpart.
    unsigned long long magnitude =
        x.negative ? 0ULL - static_cast<unsigned long long>(units) : static_cast<unsigned long long>(units);
    x.digits = std::to_string(magnitude);
    x.scale = scale;
    return x;
}

Digits Digits::withoutTrailingZeros(int minScale) const {
    Digits r = *this;
    stripTrailingZeros(r, minScale);
    return r;
}

bool Digits::isZero() const { return digits.find_first_not_of('0') == std::string::npos; }

Digits Digits::roundedTo(int decimals) const {
    Digits r = *this;
    stripLeadingZeros(r.digits);
    if (r.scale <= decimals) {
        r.digits.append(static_cast<std::size_t>(decimals - r.scale), '0');
    } else {
        const std::size_t drop = static_cast<std::size_t>(r.scale - decimals);
        const std::size_t len = r.digits.size();
        // More digits are dropped than exist, so the value is below a tenth of the last kept place
        // and rounds to zero.
        if (drop > len) {
            r.digits.assign(1, '0');
        } else {
            // The first dropped digit decides alone, since a half goes away from zero: 1.25 to one
            // decimal gives 1.3. When all digits are dropped, as for 0.7 to none, "0" is put in
            // and incremented to "1".
            const bool up = r.digits[len - drop] >= '5';
            r.digits.erase(len - drop);
            if (r.digits.empty()) r.digits.assign(1, '0');
            if (up) increment(r.digits);
        }
    }
    r.scale = decimals;
    stripLeadingZeros(r.digits);
    if (r.isZero()) r.negative = false;
    return r;
}

Digits Digits::roundedToSignificant(int count) const {
    Digits r = *this;
    stripLeadingZeros(r.digits);
    if (r.isZero()) return Digits{};
    const int len = static_cast<int>(r.digits.size());
    // `decimals` may be negative here: 12345 to two digits calls roundedTo(-3) and gives "12" with
    // scale -3. A carry can add a digit, as 99.96 to three digits becomes 100.0; the strip below
    // removes the extra zeros.
    if (len > count) r = r.roundedTo(r.scale - (len - count));
    stripTrailingZeros(r, kAnyScale);
    return r;
}

std::string Digits::toString() const {
    std::string s = digits;
    stripLeadingZeros(s);
    if (scale <= 0) {
        if (s != "0") s.append(static_cast<std::size_t>(-scale), '0');
    } else {
        const std::size_t sc = static_cast<std::size_t>(scale);
        // Pads so that one digit stays before the point: "5" with scale 3 becomes "0005", then
        // "0.005".
        if (s.size() <= sc) s.insert(0, sc + 1 - s.size(), '0');
        s.insert(s.size() - sc, 1, '.');
    }
    if (negative && !isZero()) s.insert(0, 1, '-');
    return s;
}

std::string Digits::toTrimmedString() const {
    if (isZero()) return "0";
    Digits r = *this;
    // Stopping at scale 0 protects the zeros of the integer part: 100.0 becomes 100, not 1.
    stripTrailingZeros(r, 0);
    return r.toString();
}

// Callers ask this before Digits::fromDouble, whose parsing expects digits and an exponent. The
// views point to literals and stay valid.
std::string_view nonFiniteText(double v) {
    if (std::isnan(v)) return "NAN";
    if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
    return {};
}

}  // namespace text::detail
