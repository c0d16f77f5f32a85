#include "platform/rest/json_limits.h"

#include <charconv>

namespace rest {

namespace {

bool numberChar(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// Walks the text's structure outside its strings, without recursion: `open(c)` for "[" and "{",
// `close()` for "]" and "}", `number(begin, end)` for a number. A false from `open` ends the walk.
template <class Open, class Close, class Number>
void walk(std::string_view text, Open open, Close close, Number number) {
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (!open(c)) return;
        } else if (c == ']' || c == '}') {
            close();
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            std::size_t end = i;
            while (end < text.size() && numberChar(text[end])) ++end;
            number(i, end);
            i = end - 1;
        }
    }
}

// Beyond a double's range either way; a number too small reads as 0 anyway.
bool outOfRange(std::string_view number) {
    double value = 0;
    return std::from_chars(number.data(), number.data() + number.size(), value).ec == std::errc::result_out_of_range;
}

}  // namespace

bool jsonNestedTooDeep(std::string_view text) {
    int depth = 0;
    bool deep = false;
    walk(
        text, [&](char) { return !(deep = ++depth > kMaxJsonDepth); }, [&] { depth -= depth > 0 ? 1 : 0; },
        [](std::size_t, std::size_t) {});
    return deep;
}

JsonNumbers jsonNumbers(std::string_view text) {
    JsonNumbers out;
    std::string containers;  // the open ones, outermost first: '{' or '['
    std::size_t copied = 0;  // of `text` into `readable`, once a number had to be rewritten
    walk(
        text,
        [&](char c) {
            if (c == '[' && containers == "{") out.memberArray.clear();
            containers.push_back(c);
            return true;
        },
        [&] {
            if (!containers.empty()) containers.pop_back();
        },
        [&](std::size_t begin, std::size_t end) {
            const std::string_view number = text.substr(begin, end - begin);
            if (containers.empty()) out.top = number;
            else if (containers == "{[") out.memberArray.emplace_back(number);
            if (outOfRange(number)) {
                out.readable.append(text.substr(copied, begin - copied)).append("0");
                copied = end;
            }
        });
    if (copied != 0) out.readable.append(text.substr(copied));
    return out;
}

}  // namespace rest
