/*
 * Reads database texts into typed values and converts, tests and compares those values by the
 * loose rules of the report language. A field text is tried as a number, then as a date or time,
 * and stays text otherwise; the conversions then switch on the resulting kind. Dates pass through
 * a day count from 1970, shifted by a fixed offset, to become serial numbers and back. The
 * comparison builds on the same conversions, so a change to a parser also shifts how values
 * compare.
 */
#include "platform/report/value.h"

#include <charconv>
#include <cmath>

#include "platform/text/format.h"
#include "platform/text/strings.h"

namespace report::detail {
namespace {

// Commas become points before parsing, so "1,5" reads 1.5, while "1,234.5" turns into "1.234.5"
// and fails because parsing stops at the second point. Success needs the whole trimmed text to be
// consumed; callers must look at the result before using `out`.
bool parseNumber(std::string_view s, double& out) {
    std::string t = text::trim(s);
    if (t.empty()) return false;
    for (char& c : t)
        if (c == ',') c = '.';
    const char* b = t.data();
    // std::from_chars accepts a leading minus but no plus, so the plus is stepped over here.
    if (*b == '+') ++b;
    auto [p, ec] = std::from_chars(b, t.data() + t.size(), out);
    return ec == std::errc() && p == t.data() + t.size();
}

// The general form a database number is read as: no leading zeros, no blanks, "." as point.
bool isGeneralNumber(std::string_view s) {
    size_t i = 0;
    if (i < s.size() && s[i] == '-') ++i;
    size_t digits = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == digits) return false;
    // A lone zero before the point is fine: "0" and "0.5" pass, while "007" does not and so keeps
    // its zeros as text.
    if (s[digits] == '0' && i - digits > 1) return false;
    if (i < s.size() && s[i] == '.') {
        size_t f = ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        if (i == f) return false;
    }
    return i == s.size();
}

// Stops after digitsMax digits and leaves `i` on the next character, so surplus digits fail at the
// caller's separator check: in "123/01/2014" the day reads 12 and the "3" is not the expected "/".
bool readInt(std::string_view s, size_t& i, int digitsMin, int digitsMax, int& out) {
    int n = 0, v = 0;
    while (i < s.size() && n < digitsMax && s[i] >= '0' && s[i] <= '9') {
        v = v * 10 + (s[i] - '0');
        ++i, ++n;
    }
    out = v;
    return n >= digitsMin;
}

// Works on a local copy and writes `out` at the very end, so a failed attempt leaves the caller's
// date untouched. fromFieldText relies on this when it tries two readers on the same field.
bool parseDateText(std::string_view s, text::DateTime& out) {
    size_t i = 0;
    text::DateTime d;
    if (!readInt(s, i, 1, 2, d.date.day) || i >= s.size() || s[i++] != '/') return false;
    if (!readInt(s, i, 1, 2, d.date.month) || i >= s.size() || s[i++] != '/') return false;
    if (!readInt(s, i, 4, 4, d.date.year)) return false;
    if (d.date.month < 1 || d.date.month > 12 || d.date.day < 1 || d.date.day > 31) return false;
    if (i < s.size()) {
        if (s[i++] != ' ') return false;
        if (!readInt(s, i, 1, 2, d.time.hour) || i >= s.size() || s[i++] != ':') return false;
        if (!readInt(s, i, 2, 2, d.time.minute)) return false;
        if (i < s.size()) {
            if (s[i++] != ':' || !readInt(s, i, 2, 2, d.time.second)) return false;
            if (i < s.size() && s[i] == '.') {
                ++i;
                if (!readInt(s, i, 1, 4, d.time.millisecond)) return false;
            }
        }
        if (i != s.size()) return false;
    }
    out = d;
    return true;
}

// A TIME column as the database layer reads it, "hh:nn:ss", on the calendar's day zero.
bool parseTimeText(std::string_view s, text::DateTime& out) {
    size_t i = 0;
    text::DateTime d;
    if (!readInt(s, i, 2, 2, d.time.hour) || i >= s.size() || s[i++] != ':') return false;
    if (!readInt(s, i, 2, 2, d.time.minute) || i >= s.size() || s[i++] != ':') return false;
    if (!readInt(s, i, 2, 2, d.time.second) || i != s.size()) return false;
    if (d.time.hour > 23 || d.time.minute > 59 || d.time.second > 59) return false;
    out = d;
    return true;
}

// Days between 01/01/1970 and a date of the proleptic Gregorian calendar, and back.
int daysFromCivil(int y, int m, int d) {
    // January and February count as the last months of the year before, which puts the leap day at
    // the end of the counted year.
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    // Day of the year counted from 1 March. For 30/12/1899 the month index is 9, giving 275 days
    // before December and 304 with the day added.
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

text::Date civilFromDays(int z) {
    z += 719468;
    const int era = (z >= 0 ? z : z - 146096) / 146097;
    const int doe = z - era * 146097;
    // The divisions take the leap days out before dividing by 365. On the last day of a 400-year
    // era, 146096 - 100 + 4 - 1 = 145999, which gives year 399 and not 400.
    const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int mp = (5 * doy + 2) / 153;
    text::Date out;
    out.day = doy - (153 * mp + 2) / 5 + 1;
    out.month = mp < 10 ? mp + 3 : mp - 9;
    out.year = yoe + era * 400 + (out.month <= 2);
    return out;
}

// Works out to -25569, the distance from 01/01/1970 back to 30/12/1899.
const int kSerialZero = daysFromCivil(1899, 12, 30);

// Days since 30/12/1899, the serial the report language counts dates in.
double serial(const text::DateTime& d) {
    const double days = daysFromCivil(d.date.year, d.date.month, d.date.day) - kSerialZero;
    const double secs = d.time.hour * 3600.0 + d.time.minute * 60.0 + d.time.second + d.time.millisecond / 1000.0;
    return days + secs / 86400.0;
}

// The date a serial stands for, as older templates store dates (41640 is 01/01/2014); the
// fraction is the time of day, also before day zero. False outside the years 1 to 9999.
bool fromSerial(double value, text::DateTime& out) {
    // The limits are the serials of 01/01/0001 and of the day after 31/12/9999. They also keep the
    // cast to int below in range, and NaN is refused first because it would pass both comparisons.
    if (!std::isfinite(value) || value < -693593 || value >= 2958466) return false;
    // Truncating toward zero and taking the size of the fraction makes -1.25 mean day -1,
    // 29/12/1899, at 06:00.
    const double days = std::trunc(value);
    long long ms = std::llround(std::fabs(value - days) * 86400000.0);
    // A fraction just under 1 can round up to a full day, which would give hour 24; it is held at
    // 23:59:59.999.
    if (ms >= 86400000) ms = 86399999;
    out.date = civilFromDays(static_cast<int>(days) + kSerialZero);
    out.time.hour = static_cast<int>(ms / 3600000);
    out.time.minute = static_cast<int>(ms / 60000 % 60);
    out.time.second = static_cast<int>(ms / 1000 % 60);
    out.time.millisecond = static_cast<int>(ms % 1000);
    return true;
}

}  // namespace

Value Value::fromFieldText(std::string s) {
    Value v;
    // The strict form decides the kind, so "1,5" becomes Text here although toNumber still reads
    // it as 1.5.
    if (isGeneralNumber(s)) {
        parseNumber(s, v.number);
        v.kind = Kind::Number;
    } else if (parseDateText(s, v.date) || parseTimeText(s, v.date)) {
        v.kind = Kind::Date;
    } else {
        v.kind = Kind::Text;
    }
    // Moved last, since the parsers above still read `s`.
    v.text = std::move(s);
    return v;
}

double Value::toNumber() const {
    switch (kind) {
        case Kind::Number: return number;
        case Kind::Bool: return flag ? 1 : 0;
        case Kind::Date: return serial(date);
        case Kind::Text: {
            double d = 0;
            return parseNumber(text, d) ? d : 0;
        }
        case Kind::Null: break;
    }
    return 0;
}

// Dates and nulls are not numeric, although toNumber gives a value for both; compare depends on
// this difference.
bool Value::numeric() const {
    double d;
    return kind == Kind::Number || kind == Kind::Bool || (kind == Kind::Text && parseNumber(text, d));
}

bool Value::toBool() const {
    switch (kind) {
        case Kind::Bool: return flag;
        case Kind::Number: return number != 0;
        // A text holding a non-zero number is true as well, so "0,5" is true and "0" is false.
        case Kind::Text: return text::iequals(text, "true") || (numeric() && toNumber() != 0);
        default: return false;
    }
}

bool Value::toDate(text::DateTime& out) const {
    if (kind == Kind::Date) {
        out = date;
        return true;
    }
    // A time alone, such as "10:30:00", is no date here; that form is accepted when a field is
    // read.
    if (kind == Kind::Text) return parseDateText(text::trim(text), out);
    if (kind == Kind::Number) return fromSerial(number, out);
    return false;
}

std::string Value::toString() const {
    switch (kind) {
        case Kind::Null: return "";
        case Kind::Text: return text;
        case Kind::Bool: return flag ? "True" : "False";
        case Kind::Number:
            // A number read from a field shows as it was read, so "1.50" keeps its last zero; a
            // computed one has no text and is formatted.
            if (!text.empty()) return text;
            return text::formatGeneral(number);
        case Kind::Date:
            if (!text.empty()) return text;
            return text::formatDateAndTime(date);
    }
    return "";
}

int compare(const Value& a, const Value& b) {
    text::DateTime da, db;
    // One date is enough to try a date comparison: the other side may be a text like "01/01/2014"
    // or the serial 41640. If it does not convert, the values end up compared as texts.
    if (a.kind == Value::Kind::Date && b.toDate(db)) return a.date < db ? -1 : (db < a.date ? 1 : 0);
    if (b.kind == Value::Kind::Date && a.toDate(da)) return da < b.date ? -1 : (b.date < da ? 1 : 0);
    // Two texts compare as texts even when both hold numbers, so "10" sorts before "9", while the
    // text "10" against the number 9 is the greater. A null counts as 0 against a number.
    const bool textual = a.kind == Value::Kind::Text && b.kind == Value::Kind::Text;
    if (!textual && (a.numeric() || a.isNull()) && (b.numeric() || b.isNull())) {
        const double x = a.toNumber(), y = b.toNumber();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (a.kind == Value::Kind::Number && b.kind == Value::Kind::Number) return 0;
    const std::string x = a.toString(), y = b.toString();
    return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace report::detail
