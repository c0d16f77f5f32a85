// The designer's binary property stream, as templates carry it in "PropData" attributes (hex
// text): a list of named, type-tagged values. Only the shapes templates use are decoded; the
// rest is skipped by its length or ends the decoding.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace report::detail {

struct PropValue {
    enum class Kind { None, Int, String, Binary, List, Other };
    Kind kind = Kind::None;
    long long integer = 0;
    std::string bytes;             // strings as UTF-8, binaries as they are
    std::vector<PropValue> items;  // a list's values
};

using Props = std::vector<std::pair<std::string, PropValue>>;

std::string hexToBytes(std::string_view hex);  // stops at the first character that is no hex digit
Props decodeProps(std::string_view bytes);
const PropValue* findProp(const Props& props, std::string_view name);

// The strings a Datasets, Variables or Parameters list holds, one per item.
std::vector<std::string> listStrings(const PropValue& list);

// ` Name="D_INI" Expression="&#60;D_INI&#62;"` -> name/value pairs, entities decoded.
std::vector<std::pair<std::string, std::string>> itemAttributes(std::string_view item);

std::string utf16leToUtf8(std::string_view bytes);
std::string decodeEntities(std::string_view s);

}  // namespace report::detail
