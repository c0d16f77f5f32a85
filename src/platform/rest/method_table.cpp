/*
 * Turns loosely typed request and reply values into the types a method declares, and gives a
 * method access to them during one call. convertValue does the work: the setters run it before
 * storing a value, and the typed getters run it again on the stored value, so an argument can be
 * read as another type than the one declared. Null passes through every conversion unchanged, and
 * the getters turn it into an empty or zero value at the end. Lookups by name resolve to a
 * position first and then share the code for positions.
 */
#include "platform/rest/method_table.h"

#include <charconv>
#include <climits>
#include <cmath>

#include "platform/text/strings.h"

namespace rest {
namespace {

// Succeeds only if the whole trimmed text is one number that fits 64 bits, so "12abc", "1.5" and
// blank text fail. The leading "+" is dropped because std::from_chars does not accept one.
bool parseWhole(std::string_view raw, std::int64_t& out) {
    const std::string trimmed = text::trim(raw);
    std::string_view s = trimmed;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

bool parseReal(std::string_view raw, double& out) {
    const std::string trimmed = text::trim(raw);
    std::string_view s = trimmed;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // std::from_chars also reads "inf" and "nan", so the finite check is what refuses them.
    return ec == std::errc() && end == s.data() + s.size() && std::isfinite(out);
}

std::string realText(double d) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

}  // namespace

const char* argTypeName(ArgType t) {
    switch (t) {
        case ArgType::Text: return "string";
        case ArgType::Integer: return "Integer";
        case ArgType::Int64: return "Int64";
        case ArgType::Double: return "Double";
        case ArgType::Boolean: return "Boolean";
    }
    return "string";
}

[[noreturn]] static void cannotConvert(std::string_view what, ArgType type) {
    throw std::invalid_argument("Cannot convert \"" + std::string(what) + "\" into " + argTypeName(type));
}

Value convertValue(const Value& value, ArgType type) {
    if (std::holds_alternative<std::monostate>(value)) return value;
    switch (type) {
        case ArgType::Text:
            if (auto s = std::get_if<std::string>(&value)) return *s;
            if (auto i = std::get_if<std::int64_t>(&value)) return std::to_string(*i);
            if (auto d = std::get_if<double>(&value)) return realText(*d);
            // True is "-1" as text but 1 as a number.
            return std::string(std::get<bool>(value) ? "-1" : "0");
        case ArgType::Integer:
        case ArgType::Int64: {
            std::int64_t n = 0;
            if (auto s = std::get_if<std::string>(&value)) {
                if (!parseWhole(*s, n)) cannotConvert(*s, type);
            } else if (auto i = std::get_if<std::int64_t>(&value)) {
                n = *i;
            } else if (auto d = std::get_if<double>(&value)) {
                // NaN differs from its own truncation and infinity exceeds the bound, so both are
                // refused along with fractions such as 2.5. The bound lies just below 2^63 (about
                // 9.223e18), beyond which the cast would be undefined.
                if (*d != std::trunc(*d) || std::fabs(*d) > 9.2e18) cannotConvert(realText(*d), type);
                n = static_cast<std::int64_t>(*d);
            } else {
                n = std::get<bool>(value) ? 1 : 0;
            }
            // 2147483648 is refused for Integer but passes for Int64.
            if (type == ArgType::Integer && (n < INT_MIN || n > INT_MAX)) cannotConvert(std::to_string(n), type);
            return n;
        }
        case ArgType::Double: {
            if (auto s = std::get_if<std::string>(&value)) {
                double d = 0;
                if (!parseReal(*s, d)) cannotConvert(*s, type);
                return d;
            }
            // Whole numbers beyond 2^53 may be rounded here.
            if (auto i = std::get_if<std::int64_t>(&value)) return static_cast<double>(*i);
            if (auto d = std::get_if<double>(&value)) return *d;
            return std::get<bool>(value) ? 1.0 : 0.0;
        }
        case ArgType::Boolean:
            if (auto s = std::get_if<std::string>(&value)) {
                // The two words are tried first, then a whole number: "TRUE" and "-1" give true,
                // "0" gives false, while "yes" and empty text throw.
                if (text::iequals(text::trim(*s), "true")) return true;
                if (text::iequals(text::trim(*s), "false")) return false;
                std::int64_t n = 0;
                if (!parseWhole(*s, n)) cannotConvert(*s, type);
                return n != 0;
            }
            if (auto i = std::get_if<std::int64_t>(&value)) return *i != 0;
            if (auto d = std::get_if<double>(&value)) return *d != 0;
            return std::get<bool>(value);
    }
    return value;
}

std::size_t MethodSpec::inputCount() const {
    std::size_t n = 0;
    for (const auto& a : args) n += a.isInput() ? 1 : 0;
    return n;
}

// With names that differ only in case, the first one declared wins.
const MethodSpec* ServerClass::find(std::string_view methodName) const {
    for (const auto& m : methods)
        if (text::iequals(m.name, methodName)) return &m;
    return nullptr;
}

// Keeps a pointer to the method, which must outlive the call. Every value starts as null, outputs
// included.
Call::Call(const MethodSpec& method) : method_(&method), values_(method.args.size()) {}

std::size_t Call::position(std::string_view name) const {
    for (std::size_t i = 0; i < method_->args.size(); ++i)
        if (text::iequals(method_->args[i].name, name)) return i;
    throw std::out_of_range("no argument " + std::string(name) + " in " + method_->name);
}

const Value& Call::value(std::size_t position) const {
    if (position >= values_.size())
        throw std::out_of_range("no argument " + std::to_string(position) + " in " + method_->name);
    return values_[position];
}

std::string Call::text(std::size_t position) const {
    Value v = convertValue(value(position), ArgType::Text);
    // Only null is still not a string after the conversion, and it reads as empty text.
    return std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : std::string();
}

std::int64_t Call::int64(std::size_t position) const {
    Value v = convertValue(value(position), ArgType::Int64);
    return std::holds_alternative<std::int64_t>(v) ? std::get<std::int64_t>(v) : 0;
}

int Call::integer(std::size_t position) const {
    Value v = convertValue(value(position), ArgType::Integer);
    // The conversion has already refused values outside int, so the cast loses nothing.
    return std::holds_alternative<std::int64_t>(v) ? static_cast<int>(std::get<std::int64_t>(v)) : 0;
}

double Call::number(std::size_t position) const {
    Value v = convertValue(value(position), ArgType::Double);
    return std::holds_alternative<double>(v) ? std::get<double>(v) : 0.0;
}

bool Call::boolean(std::size_t position) const {
    Value v = convertValue(value(position), ArgType::Boolean);
    return std::holds_alternative<bool>(v) && std::get<bool>(v);
}

bool Call::isNull(std::size_t position) const { return std::holds_alternative<std::monostate>(value(position)); }

std::string Call::text(std::string_view name) const { return text(position(name)); }
int Call::integer(std::string_view name) const { return integer(position(name)); }
std::int64_t Call::int64(std::string_view name) const { return int64(position(name)); }
double Call::number(std::string_view name) const { return number(position(name)); }
bool Call::boolean(std::string_view name) const { return boolean(position(name)); }
bool Call::isNull(std::string_view name) const { return isNull(position(name)); }

void Call::set(std::size_t position, Value v) {
    const ArgSpec& spec = method_->args.at(position);
    // The conversion runs before the assignment, so a value that cannot be converted throws and
    // leaves the old one in place.
    values_.at(position) = convertValue(v, spec.type);
}

void Call::set(std::string_view name, Value v) { set(position(name), std::move(v)); }

// For a method declared without a result the value is dropped and the result stays null.
void Call::setResult(Value v) { result_ = method_->result ? convertValue(v, *method_->result) : Value{}; }

void Call::setResponseContent(std::string content) { responseContent_ = std::move(content); }
void Call::setResponseContentType(std::string type) { responseContentType_ = std::move(type); }

}  // namespace rest
