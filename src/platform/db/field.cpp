/*
 * Converts the columns of a statement's current row to C++ values. Each accessor resolves its weak
 * handle through impl(), answers NULL with an empty or zero value, then chooses a conversion by
 * the column's SQL type and loads the bytes at its offset in the shared row buffer. Text goes
 * through stored(), which asString() then converts from the connection's character set, and
 * numbers held as text are parsed from that result. A type with no conversion to the one asked for
 * throws through cannot().
 */
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/db/internal.h"
#include "platform/text/format.h"

namespace db {

using namespace Firebird;

namespace {

// Copies the bytes instead of casting the pointer, since an offset in a byte buffer need not be
// aligned for T.
template <class T>
T load(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Bytes a character takes at most in the multi-byte character sets Firebird pads by.
unsigned bytesPerChar(unsigned charset) {
    switch (charset) {
        case 3: return 3;  // UNICODE_FSS
        case 4: return 4;  // UTF8
        default: return 1;
    }
}

// The first `chars` characters of UTF-8 bytes.
std::size_t utf8Prefix(std::string_view s, std::size_t chars) {
    // Each round passes one lead byte and the continuation bytes after it, so for C3 A9 61 and one
    // character the result is 2. Text with fewer characters gives its whole size.
    std::size_t i = 0;
    while (i < s.size() && chars > 0) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
        --chars;
    }
    return i;
}

text::Date decodeDate(ISC_DATE d) {
    unsigned y, m, day;
    util()->decodeDate(d, &y, &m, &day);
    return {static_cast<int>(y), static_cast<int>(m), static_cast<int>(day)};
}

text::Time decodeTime(ISC_TIME t) {
    unsigned h, m, s, fractions;
    util()->decodeTime(t, &h, &m, &s, &fractions);
    // Firebird counts fractions in ten-thousandths of a second, so 1234 becomes 123 milliseconds.
    return {static_cast<int>(h), static_cast<int>(m), static_cast<int>(s), static_cast<int>(fractions / 10)};
}

[[noreturn]] void cannot(const Field::Impl& f, const char* what) {
    fail("Field " + f.name + " cannot be read as " + what);
}

bool isInteger(unsigned type) { return type == SQL_SHORT || type == SQL_LONG || type == SQL_INT64; }

// Any type but SHORT and LONG is read as eight bytes, so callers must check for an integer type
// first. The scale is not applied.
std::int64_t integerOf(const Field::Impl& f) {
    const unsigned char* p = f.data();
    switch (f.type) {
        case SQL_SHORT: return load<std::int16_t>(p);
        case SQL_LONG: return load<std::int32_t>(p);
        default: return load<std::int64_t>(p);
    }
}

// Single precision read back as the shortest decimal that names it, then widened.
double floatOf(const unsigned char* p) {
    char buffer[32];
    // A float 0.1 widened directly would become 0.10000000149; going through the text "0.1" gives
    // the double nearest to 0.1.
    auto r = std::to_chars(buffer, buffer + sizeof buffer, load<float>(p));
    double d = 0;
    std::from_chars(buffer, r.ptr, d);
    return d;
}

// Callers rule out NULL first, since its empty text would otherwise be what is parsed.
text::Decimal parsed(const Field& field, const Field::Impl& f) {
    auto d = text::Decimal::parse(field.asString());
    if (!d) cannot(f, "a number");
    return *d;
}

}  // namespace

// Points into the statement's row buffer, so it holds only as long as that buffer is left alone,
// and isNull() must have ruled out an empty row.
const unsigned char* Field::Impl::data() const { return statement->row.data() + offset; }

const Field::Impl& Field::impl() const {
    // The statement owns its fields and drops them when its text changes, its connection
    // detaches or it is destroyed; a handle that outlived them is refused.
    std::shared_ptr<const Impl> f = impl_.lock();
    if (!f) fail("The field is gone: its statement has another text or is closed");
    // The reference stays good after the local shared_ptr goes, because the statement's own list
    // still holds the field.
    return *f;
}

bool Field::isNull() const {
    const Impl& f = impl();
    // With no row in the buffer the field reads as NULL, which keeps the accessors from loading
    // out of an empty buffer.
    return f.statement->row.empty() || load<short>(f.statement->row.data() + f.nullOffset) != 0;
}

const std::string& Field::name() const { return impl().name; }

std::string Field::asString() const { return impl().statement->fromConnection(stored()); }

// The value as text in the connection's character set, before the conversion that asString() adds.
std::string Field::stored() const {
    if (isNull()) return "";
    const Field::Impl& f = impl();
    const unsigned char* p = f.data();
    switch (f.type) {
        case SQL_TEXT: {
            std::string_view s(reinterpret_cast<const char*>(p), f.length);
            // Firebird pads CHAR(n) of a multi-byte set to n times the widest character;
            // the value is its first n characters (blank-padded, as in any character set).
            unsigned width = bytesPerChar(f.charset);
            // A UTF8 CHAR(10) has length 40 and width 4, so the first 10 characters are kept:
            // "abc" comes back with 7 blanks instead of 37.
            if (width > 1) s = s.substr(0, utf8Prefix(s, f.length / width));
            return std::string(s);
        }
        case SQL_VARYING: {
            // A VARCHAR starts with its two-byte length in bytes; what follows those bytes in the
            // buffer is not part of the value.
            auto n = load<std::uint16_t>(p);
            return std::string(reinterpret_cast<const char*>(p) + 2, n);
        }
        case SQL_SHORT:
        case SQL_LONG:
        case SQL_INT64:
            if (f.scale == 0) return std::to_string(integerOf(f));
            return text::formatGeneral(asDecimal());
        case SQL_FLOAT: return text::formatGeneral(floatOf(p));
        case SQL_DOUBLE: return text::formatGeneral(load<double>(p));
        case SQL_TYPE_DATE: return text::formatDate(decodeDate(load<ISC_DATE>(p)));
        case SQL_TYPE_TIME: return text::formatLongTime(decodeTime(load<ISC_TIME>(p)));
        case SQL_TIMESTAMP: return text::formatDateAndTime(asDateTime());
        case SQL_BOOLEAN: return *p ? "True" : "False";
        // asBlob() calls back here only for other types, so the two do not loop.
        case SQL_BLOB: return asBlob();
        default: cannot(f, "text");
    }
}

std::int64_t Field::asInt64() const {
    if (isNull()) return 0;
    const Field::Impl& f = impl();
    if (isInteger(f.type) && f.scale == 0) return integerOf(f);
    switch (f.type) {
        case SQL_SHORT:
        case SQL_LONG:
        case SQL_INT64: {
            // Rounded to no decimals, the units are the whole number itself.
            text::Decimal d = asDecimal().rounded(0);
            return d.units;
        }
        case SQL_FLOAT:
        case SQL_DOUBLE: {
            double d = asDouble();
            // The negated test also refuses NaN, for which each comparison is false. The bound
            // lies just under 2^63, about 9.22e18, so llround cannot overflow.
            if (!(std::fabs(d) < 9.2e18)) cannot(f, "an integer");
            return std::llround(d);
        }
        case SQL_BOOLEAN: return *f.data() ? 1 : 0;
        case SQL_TEXT:
        case SQL_VARYING: {
            text::Decimal d = parsed(*this, f).rounded(0);
            return d.units;
        }
        default: cannot(f, "an integer");
    }
}

int Field::asInt() const {
    std::int64_t v = asInt64();
    // Checked before the cast, which would otherwise silently change a value outside the range of
    // int.
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) cannot(impl(), "a 32-bit integer");
    return static_cast<int>(v);
}

double Field::asDouble() const {
    if (isNull()) return 0;
    const Field::Impl& f = impl();
    switch (f.type) {
        case SQL_FLOAT: return floatOf(f.data());
        case SQL_DOUBLE: return load<double>(f.data());
        case SQL_SHORT:
        case SQL_LONG:
        // Scaled integers go through Decimal so that the scale is applied; the raw integer would
        // be too large by a power of ten.
        case SQL_INT64: return f.scale == 0 ? static_cast<double>(integerOf(f)) : asDecimal().toDouble();
        case SQL_BOOLEAN: return *f.data() ? 1 : 0;
        case SQL_TEXT:
        case SQL_VARYING: return parsed(*this, f).toDouble();
        default: cannot(f, "a number");
    }
}

text::Decimal Field::asDecimal() const {
    if (isNull()) return {};
    const Field::Impl& f = impl();
    switch (f.type) {
        case SQL_SHORT:
        case SQL_LONG:
        // Firebird gives the scale as a power of ten, Decimal as a count of decimals, hence the
        // sign change: 1250 with scale -2 becomes units 1250 with 2 decimals, or 12.50.
        case SQL_INT64: return text::Decimal{integerOf(f), -f.scale};
        case SQL_FLOAT:
        // asDouble() is used for both types so that a FLOAT passes through floatOf() and keeps its
        // short decimal form.
        case SQL_DOUBLE: return text::Decimal::fromDouble(asDouble());
        case SQL_TEXT:
        case SQL_VARYING: return parsed(*this, f);
        default: cannot(f, "a decimal");
    }
}

text::DateTime Field::asDateTime() const {
    if (isNull()) return {};
    const Field::Impl& f = impl();
    const unsigned char* p = f.data();
    switch (f.type) {
        // A DATE leaves the time part at its default, and a TIME below does the same with the date
        // part.
        case SQL_TYPE_DATE: return {decodeDate(load<ISC_DATE>(p)), {}};
        case SQL_TYPE_TIME: return {{}, decodeTime(load<ISC_TIME>(p))};
        case SQL_TIMESTAMP: {
            auto ts = load<ISC_TIMESTAMP>(p);
            return {decodeDate(ts.timestamp_date), decodeTime(ts.timestamp_time)};
        }
        default: cannot(f, "a date");
    }
}

bool Field::asBool() const {
    if (isNull()) return false;
    const Field::Impl& f = impl();
    if (f.type == SQL_BOOLEAN) return *f.data() != 0;
    // The scale can be ignored here, as it never turns a nonzero value into zero.
    if (isInteger(f.type)) return integerOf(f) != 0;
    cannot(f, "a Boolean");
}

std::string Field::asBlob() const {
    if (isNull()) return "";
    const Field::Impl& f = impl();
    // Other types give their stored text, without the character set conversion of asString().
    if (f.type != SQL_BLOB) return stored();
    // The row holds only the BLOB's id, so the contents are fetched now and need the transaction
    // still live. Going through onConnection means that a link lost during the read drops the
    // attachment and throws Lost.
    return onConnection(f.statement->connection(), [&] {
        return readBlob(f.statement->attachment(), f.statement->liveTransaction(), load<ISC_QUAD>(f.data()));
    });
}

}  // namespace db
