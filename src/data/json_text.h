// One JSON object written as text, pair by pair, with the separators its layout gives:
//
//   data::JsonObject item;                         // {"clave": "A-1","contenido": 12}
//   item.text("clave", cleaned).bare("contenido", "12");
//   std::string s = item.str();
//
// Values go in as they are given: the caller cleans (LimpiarCadena), escapes (jsonEscape) or
// formats them first, as each reply says. Replies are built as text, never through a JSON
// library, because their blanks and separators are part of what clients read.
#pragma once

#include <string>
#include <string_view>

namespace data {

// open + inner + close, e.g. an array "[" + items + "]".
inline std::string enclosed(std::string_view open, std::string_view inner, std::string_view close) {
    std::string s;
    s.reserve(open.size() + inner.size() + close.size());
    s.append(open).append(inner).append(close);
    return s;
}

class JsonObject {
public:
    // `open` starts the text ("{" or "{ "); `separator` goes between pairs, `colon` between a
    // key and its value (both texts that outlive the object, such as literals).
    explicit JsonObject(std::string_view open = "{", std::string_view separator = ",", std::string_view colon = ": ")
        : separator_(separator), colon_(colon) {
        text_.append(open);
    }

    // The separator and colon of the pairs that follow (texts that outlive the object).
    JsonObject& layout(std::string_view separator, std::string_view colon) {
        separator_ = separator;
        colon_ = colon;
        return *this;
    }
    // "key": "value"
    JsonObject& text(std::string_view key, std::string_view value) { return pair(key, "\"", value, "\""); }
    // "key": value
    JsonObject& bare(std::string_view key, std::string_view value) { return pair(key, "", value, ""); }

    // The text with `close` appended.
    std::string str(std::string_view close = "}") const { return enclosed("", text_, close); }

private:
    JsonObject& pair(std::string_view key, std::string_view before, std::string_view value, std::string_view after) {
        if (pairs_++ > 0) text_ += separator_;
        text_.append("\"").append(key).append("\"").append(colon_).append(before).append(value).append(after);
        return *this;
    }

    std::string text_;
    std::string_view separator_;
    std::string_view colon_;
    int pairs_ = 0;
};

}  // namespace data
