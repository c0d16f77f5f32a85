/*
 * Formats numbers and dates as text and parses them back. Numbers pass through detail::Digits, so
 * rounding happens on decimal digits. Dates are written by walking a pattern run by run, and read
 * by small helpers that each take a piece off the front of a view; a parse succeeds only if
 * nothing is left over and the values are in range. Parsers answer nullopt for bad input, whereas
 * an unsupported pattern throws.
 */
#include "platform/text/format.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>

#include "platform/text/digits.h"
#include "platform/text/strings.h"

namespace text {

namespace {

constexpr int kGeneralDigits = 15;

// `width` counts digits without the sign: -5 at width 2 gives "-05".
std::string padded(int value, int width) {
    std::string s = std::to_string(value < 0 ? -value : value);
    if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<std::size_t>(width) - s.size(), '0');
    if (value < 0) s.insert(0, 1, '-');
    return s;
}

bool isLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1..12, as it indexes the table; isValidDate checks the month first and relies on
// short-circuiting.
int daysInMonth(int y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeapYear(y) ? 29 : kDays[m - 1];
}

bool isValidDate(const Date& d) {
    return d.year >= 1 && d.year <= 9999 && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
           d.day <= daysInMonth(d.year, d.month);
}

bool isValidTime(const Time& t) {
    return t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 && t.second <= 59 &&
           t.millisecond >= 0 && t.millisecond <= 999;
}

// The text of one run of `count` equal token letters.
std::string formatToken(char letter, int count, const DateTime& v) {
    const auto oneOrTwo = [&](int value) { return padded(value, count >= 2 ? 2 : 1); };
    switch (letter) {
        // One or two letters give the year within its century, so 2024 becomes "24"; three or more
        // give "2024".
        case 'y': return count <= 2 ? padded(v.date.year % 100, 2) : padded(v.date.year, 4);
        case 'm':
            if (count > 2) throw std::invalid_argument("formatDateTime: month names are not supported");
            return oneOrTwo(v.date.month);
        case 'd':
            if (count > 2) throw std::invalid_argument("formatDateTime: day names are not supported");
            return oneOrTwo(v.date.day);
        case 'h': return oneOrTwo(v.time.hour);
        case 'n': return oneOrTwo(v.time.minute);
        case 's': return oneOrTwo(v.time.second);
        // The count is a minimum width: 7 ms is "7" for "z" and "007" for "zzz", while 123 ms
        // stays "123" for either.
        case 'z': return padded(v.time.millisecond, count >= 3 ? 3 : count);
    }
    return std::string(static_cast<std::size_t>(count), letter);
}

// These letters must match the cases of formatToken; one added here alone would come out as the
// letter itself.
bool isToken(char lowered) { return std::string_view("ymdhnsz").find(lowered) != std::string_view::npos; }

// Reads exactly `width` digits, or `minWidth` to `width` when minWidth is smaller.
bool readNumber(std::string_view& s, int minWidth, int width, int& out) {
    // The view moves only on success. Digits past `width` stay in it, so the caller's next check
    // meets them and fails. The widths in use are at most 4, which cannot overflow an int.
    std::size_t n = 0;
    while (n < s.size() && n < static_cast<std::size_t>(width) && s[n] >= '0' && s[n] <= '9') ++n;
    if (n < static_cast<std::size_t>(minWidth)) return false;
    std::from_chars(s.data(), s.data() + n, out);
    s.remove_prefix(n);
    return true;
}

std::string_view trimmedLeftView(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
    return s;
}

// Takes `c` off the front only when it is there, so it serves for required separators as well as
// to test for optional parts.
bool readChar(std::string_view& s, char c) {
    if (s.empty() || s.front() != c) return false;
    s.remove_prefix(1);
    return true;
}

}  // namespace

std::string formatFixed(const Decimal& value, int decimals) {
    // Staying in Digits avoids the limits of Decimal: the result may have more than 18 decimals or
    // more digits than 64 bits hold.
    return detail::Digits::fromUnits(value.units, value.scale).roundedTo(std::max(decimals, 0)).toString();
}

std::string formatFixed(double value, int decimals) {
    if (auto special = detail::nonFiniteText(value); !special.empty()) return std::string(special);
    // The rounding sees the short decimal text, not the binary value: 1.005 is stored slightly
    // below that, yet two decimals give "1.01".
    return detail::Digits::fromDouble(value).roundedTo(std::max(decimals, 0)).toString();
}

std::string formatGeneral(double value) {
    if (auto special = detail::nonFiniteText(value); !special.empty()) return std::string(special);
    // No exponent is written: 1e20 comes out as a 1 with twenty zeros.
    return detail::Digits::fromDouble(value).toTrimmedString();
}

std::string formatGeneral(const Decimal& value) {
    return detail::Digits::fromUnits(value.units, value.scale).roundedToSignificant(kGeneralDigits).toTrimmedString();
}

std::optional<double> parseFloat(std::string_view s) {
    const auto x = detail::Digits::parse(s, false);
    if (!x) return std::nullopt;
    // Rebuilt in a form std::from_chars accepts, whatever sign or blanks the input had: "1.50" is
    // held as "150" with scale 2 and becomes "150e-2". The sign is put back at the end.
    const std::string plain = x->digits + 'e' + std::to_string(-x->scale);
    double v = 0;
    const auto r = std::from_chars(plain.data(), plain.data() + plain.size(), v);
    // Digits::parse lets exponents up to 400 through, so a number too large for a double, such as
    // "1e400", is refused here.
    if (r.ec != std::errc()) return std::nullopt;
    return x->negative ? -v : v;
}

std::string formatDateTime(std::string_view pattern, const DateTime& value) {
    std::string out;
    for (std::size_t i = 0; i < pattern.size();) {
        const char c = pattern[i];
        // Quoted text is copied without its quotes and without reading tokens in it. A missing
        // closing quote extends it to the end of the pattern; `i` then passes the end, which ends
        // the loop.
        if (c == '"' || c == '\'') {
            const std::size_t close = pattern.find(c, i + 1);
            const std::size_t end = close == std::string_view::npos ? pattern.size() : close;
            out.append(pattern.substr(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        const char lowered = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!isToken(lowered)) {
            out += c;
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < pattern.size() && std::tolower(static_cast<unsigned char>(pattern[j])) == lowered) ++j;
        out += formatToken(lowered, static_cast<int>(j - i), value);
        i = j;
    }
    return out;
}

std::string formatDateAndTime(const DateTime& value) {
    // Midnight to the millisecond counts as having no time and shows the date alone.
    if (value.time == Time{}) return formatDate(value.date);
    return formatDate(value.date) + ' ' + formatLongTime(value.time);
}

std::optional<Date> parseDate(std::string_view s) {
    const std::string trimmed = trim(s);
    // A view into `trimmed`, which must outlive it.
    std::string_view rest = trimmed;
    Date d;
    // The year's length is measured in the text, not judged by its value, so "0024" is the year 24
    // and is not moved to another century.
    const std::size_t yearStart = rest.rfind('/') + 1;
    if (!readNumber(rest, 1, 2, d.day) || !readChar(rest, '/') || !readNumber(rest, 1, 2, d.month) ||
        !readChar(rest, '/') || !readNumber(rest, 1, 4, d.year) || !rest.empty())
        return std::nullopt;
    // A one- or two-digit year lies within fifty years before or after the current year.
    if (trimmed.size() - yearStart <= 2) {
        // With 2030 as the current year, base is 1980 and 1900 is added first: 80 gives 1980 and
        // stays, 79 gives 1979, which is below base, and becomes 2079.
        const int base = now().date.year - 50;
        d.year += base / 100 * 100;
        if (d.year < base) d.year += 100;
    }
    // Must follow the century step, since whether 29 February exists depends on the full year.
    if (!isValidDate(d)) return std::nullopt;
    return d;
}

std::optional<DateTime> parseDateTime(std::string_view s) {
    const std::string trimmed = trim(s);
    std::string_view rest = trimmed;
    DateTime v;
    // A slash tells that a date comes first. Without one the text is a time alone, and the date
    // keeps its default of 1899-12-30.
    if (rest.find('/') != std::string_view::npos) {
        const std::size_t blank = std::min(rest.find(' '), rest.size());
        const auto date = parseDate(rest.substr(0, blank));
        if (!date) return std::nullopt;
        v.date = *date;
        rest = trimmedLeftView(rest.substr(blank));
        // A date without a time means midnight.
        if (rest.empty()) return v;
    }
    if (!readNumber(rest, 1, 2, v.time.hour) || !readChar(rest, ':') || !readNumber(rest, 1, 2, v.time.minute))
        return std::nullopt;
    if (readChar(rest, ':')) {
        if (!readNumber(rest, 1, 2, v.time.second)) return std::nullopt;
        // Milliseconds are looked for only after seconds, and a point must be followed by a digit.
        if (readChar(rest, '.') && !readNumber(rest, 1, 3, v.time.millisecond)) return std::nullopt;
    }
    if (!rest.empty() || !isValidTime(v.time)) return std::nullopt;
    return v;
}

std::optional<DateTime> parseIsoDateTime(std::string_view s) {
    DateTime v;
    // Blanks are not trimmed and widths are exact. A zone suffix such as "Z" is left over and
    // makes the parse fail.
    if (!readNumber(s, 4, 4, v.date.year) || !readChar(s, '-') || !readNumber(s, 2, 2, v.date.month) ||
        !readChar(s, '-') || !readNumber(s, 2, 2, v.date.day) || !readChar(s, 'T') ||
        !readNumber(s, 2, 2, v.time.hour) || !readChar(s, ':') || !readNumber(s, 2, 2, v.time.minute) ||
        !readChar(s, ':') || !readNumber(s, 2, 2, v.time.second))
        return std::nullopt;
    if (readChar(s, '.')) {
        const std::size_t before = s.size();
        if (!readNumber(s, 1, 3, v.time.millisecond)) return std::nullopt;
        // The digits are a fraction of a second, so missing places are filled: ".5" is read as 5
        // and becomes 500. Digits after the third are then skipped, which truncates and does not
        // round.
        for (std::size_t digits = before - s.size(); digits < 3; ++digits) v.time.millisecond *= 10;
        while (!s.empty() && s.front() >= '0' && s.front() <= '9') s.remove_prefix(1);
    }
    if (!s.empty() || !isValidDate(v.date) || !isValidTime(v.time)) return std::nullopt;
    return v;
}

}  // namespace text
