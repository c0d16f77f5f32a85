// The display patterns of the report language, written without any process-wide format state.
#include <cmath>
#include <string>
#include <vector>

#include "platform/report/expression.h"
#include "platform/text/format.h"

namespace report::detail {
namespace {

// A comma goes in wherever a multiple of three digits is still to come. For "1234567" that is
// before index 1 (six left) and index 4 (three left), giving "1,234,567"; the i > 0 test keeps one
// from leading a six-digit number.
std::string groupThousands(const std::string& digits) {
    std::string out;
    const size_t n = digits.size();
    for (size_t i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// Splits "#,##0.00;(#,##0.00);-" into its sections, keeping quoted text whole.
std::vector<std::string> sections(std::string_view pattern) {
    // Starts with one empty section, so even an empty pattern yields an s[0] for formatFloat to
    // use.
    std::vector<std::string> out(1);
    char quote = 0;
    for (char c : pattern) {
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == ';') {
            out.emplace_back();
            continue;
        }
        // Quote marks stay in the section, because applySection reads them again to tell literals
        // from placeholders.
        out.back() += c;
    }
    return out;
}

// Reads the section once to count placeholders and collect literals, then builds the number from
// the absolute value. The sign is left to formatFloat or to the section's own literals.
std::string applySection(const std::string& section, double value) {
    int intZeros = 0, decZeros = 0, decAll = 0;
    bool point = false, thousands = false;
    std::string prefix, suffix;
    bool seenDigit = false;
    char quote = 0;
    for (char c : section) {
        if (quote) {
            if (c == quote) quote = 0;
            else (seenDigit ? suffix : prefix) += c;
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
            continue;
        }
        if (c == '0' || c == '#') {
            if (!suffix.empty()) {
                prefix += suffix;  // a literal between placeholders stays before the number
                suffix.clear();
            }
            seenDigit = true;
            if (point) {
                ++decAll;
                // Holds the position of the last '0' after the point: decimals up to there are
                // printed even when zero, later ones only when needed. With "0.0#", 2.5 gives
                // "2.5" and 2 gives "2.0".
                if (c == '0') decZeros = decAll;
            } else if (c == '0') {
                ++intZeros;
            }
        } else if (c == '.' && !point) {
            point = true;
            seenDigit = true;
        } else if (c == ',' && !point) {
            // Where the comma stands does not matter; one before the point turns on grouping for
            // the whole integer part.
            thousands = true;
        } else {
            (seenDigit ? suffix : prefix) += c;
        }
    }
    std::string fixed = text::formatFixed(std::fabs(value), decAll);
    std::string intPart = fixed, frac;
    if (const size_t dot = fixed.find('.'); dot != std::string::npos) {
        intPart = fixed.substr(0, dot);
        frac = fixed.substr(dot + 1);
    }
    while (static_cast<int>(frac.size()) > decZeros && !frac.empty() && frac.back() == '0') frac.pop_back();
    // Without a '0' before the point a zero integer part vanishes: "#.00" prints 0.5 as ".50".
    if (intPart == "0" && intZeros == 0) intPart.clear();
    while (static_cast<int>(intPart.size()) < intZeros) intPart.insert(intPart.begin(), '0');
    // Grouping follows the zero padding so that padded zeros are grouped too: "0,000" prints 12 as
    // "0,012".
    if (thousands) intPart = groupThousands(intPart);
    std::string number = intPart;
    if (!frac.empty()) number += "." + frac;
    return prefix + number + suffix;
}

// Pads with zeros on the left but never cuts, so a number wider than the width comes out whole.
void pad(std::string& out, int v, int width) {
    std::string d = std::to_string(v);
    while (static_cast<int>(d.size()) < width) d.insert(d.begin(), '0');
    out += d;
}

const char* const kMonths[] = {"enero", "febrero", "marzo",      "abril",   "mayo",      "junio",
                               "julio", "agosto",  "septiembre", "octubre", "noviembre", "diciembre"};
const char* const kMonthsShort[] = {"ene", "feb", "mar", "abr", "may", "jun", "jul", "ago", "sep", "oct", "nov", "dic"};
const char* const kDays[] = {"domingo", "lunes", "martes", "miércoles", "jueves", "viernes", "sábado"};
const char* const kDaysShort[] = {"dom", "lun", "mar", "mié", "jue", "vie", "sáb"};

int weekday(const text::Date& d) {
    int y = d.year, m = d.month;
    static const int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    // January and February count with the year before, so that a leap day only shifts the dates
    // after it. The result indexes kDays, Sunday being 0: 1 March 2024 gives 2518 % 7 = 5,
    // "viernes".
    if (m < 3) y -= 1;
    return (y + y / 4 - y / 100 + y / 400 + t[m - 1] + d.day) % 7;
}

}  // namespace

std::string formatFloat(std::string_view pattern, double value) {
    if (pattern.empty()) return text::formatGeneral(value);
    std::vector<std::string> s = sections(pattern);
    // The negative section must show the sign itself, as applySection drops it:
    // "#,##0.00;(#,##0.00)" prints -1234.5 as "(1,234.50)". An empty one falls through to the
    // first section.
    if (value < 0 && s.size() >= 2 && !s[1].empty()) return applySection(s[1], value);
    // Zero is judged at ten decimals, so a tiny remainder of arithmetic such as 1e-12 also takes
    // the third section.
    if (s.size() >= 3 && !s[2].empty() && text::formatFixed(value, 10) == text::formatFixed(0.0, 10))
        return applySection(s[2], value);
    std::string out = applySection(s[0], value);
    // A negative that rounds away gets no minus: -0.004 under "0.00" is "0.00". Otherwise the
    // minus goes ahead of any literal prefix.
    if (value < 0 && out.find_first_of("123456789") != std::string::npos) out = "-" + out;
    return out;
}

std::string formatPercent(std::string_view pattern, double value) {
    // "%[width][.precision]type"; text around the specifier is kept.
    const size_t pct = pattern.find('%');
    if (pct == std::string_view::npos) return std::string(pattern);
    size_t i = pct + 1;
    while (i < pattern.size() && (pattern[i] == '-' || (pattern[i] >= '0' && pattern[i] <= '9'))) ++i;
    // -1 means no precision was given, which is not the same as ".0": the types below then use two
    // decimals.
    int precision = -1;
    if (i < pattern.size() && pattern[i] == '.') {
        precision = 0;
        ++i;
        while (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9')
            precision = precision * 10 + (pattern[i++] - '0');
    }
    if (i >= pattern.size()) return std::string(pattern);
    const char type = static_cast<char>(pattern[i] | 0x20);
    std::string body;
    switch (type) {
        case 'd': body = text::formatFixed(std::trunc(value), 0); break;
        case 'f': body = text::formatFixed(value, precision < 0 ? 2 : precision); break;
        case 'n':
        case 'm': {
            // Grouped types go through formatFloat: "%2.2n" builds "#,##0.00" and prints 1234.5 as
            // "1,234.50".
            std::string mask = "#,##0";
            if (precision != 0 || type == 'm') {
                mask += '.';
                mask.append(static_cast<std::size_t>(precision < 0 ? 2 : precision), '0');
            }
            body = formatFloat(mask, value);
            if (type == 'm') body.insert(0, 1, '$');
            break;
        }
        default: body = text::formatGeneral(value); break;
    }
    return std::string(pattern.substr(0, pct)) + body + std::string(pattern.substr(i + 1));
}

std::string formatDateTimeValue(std::string_view p, const text::DateTime& v) {
    std::string out;
    // Tells minutes from months: an 'm' run of one or two right after an hour is minutes, so
    // "dd/mm hh:mm" prints the month first and the minute last.
    bool lastWasHour = false;
    size_t i = 0;
    // Length of the run of one letter from i on, in either case; c must be lower case.
    auto run = [&](char c) {
        size_t n = 0;
        while (i + n < p.size() && (p[i + n] | 0x20) == c) ++n;
        return n;
    };
    while (i < p.size()) {
        const char c = p[i];
        const char lc = static_cast<char>(c | 0x20);
        if (c == '"' || c == '\'') {
            size_t e = p.find(c, i + 1);
            // An unclosed quote takes the rest of the pattern as literal, and i then passes the
            // end and stops the loop.
            if (e == std::string_view::npos) e = p.size();
            out += p.substr(i + 1, e - i - 1);
            i = e + 1;
            continue;
        }
        // Must come before the letter runs, or the 'm' would be read as a month.
        if (p.substr(i, 5) == "am/pm" || p.substr(i, 5) == "AM/PM") {
            out += v.time.hour < 12 ? "a.m." : "p.m.";
            i += 5;
            continue;
        }
        size_t n = (lc >= 'a' && lc <= 'z') ? run(lc) : 0;
        switch (n ? lc : 0) {
            // One or two letters give the year's last two digits, more give all four.
            case 'y': pad(out, n <= 2 ? v.date.year % 100 : v.date.year, n <= 2 ? 2 : 4); break;
            case 'm':
                if (lastWasHour && n <= 2) pad(out, v.time.minute, static_cast<int>(n));
                else if (n >= 4) out += kMonths[(v.date.month + 11) % 12];
                else if (n == 3) out += kMonthsShort[(v.date.month + 11) % 12];
                else pad(out, v.date.month, static_cast<int>(n));
                break;
            case 'd':
                if (n >= 4) out += kDays[weekday(v.date)];
                else if (n == 3) out += kDaysShort[weekday(v.date)];
                else pad(out, v.date.day, static_cast<int>(n));
                break;
            case 'h': pad(out, v.time.hour, n >= 2 ? 2 : 1); break;
            case 'n': pad(out, v.time.minute, n >= 2 ? 2 : 1); break;
            case 's': pad(out, v.time.second, n >= 2 ? 2 : 1); break;
            case 'z': pad(out, v.time.millisecond, n >= 3 ? 3 : 1); break;
            default:
                out += c;
                i += 1;
                // Skips the update of lastWasHour, so the ':' in "hh:mm" does not make the minutes
                // a month.
                continue;
        }
        lastWasHour = lc == 'h';
        i += n;
    }
    return out;
}

}  // namespace report::detail
