#include "util/replace.h"

#include <stdexcept>

namespace util {

std::string RemplazaCad(std::string_view StrSrc, std::string_view StrDest, std::string_view Str) {
    std::string text(Str);
    if (StrDest.empty()) return text;
    if (StrSrc.find(StrDest) != std::string_view::npos)
        throw std::invalid_argument("RemplazaCad: the new text contains the text it replaces");
    // Each pass replaces the first occurrence of the whole text again, as the callers rely on:
    // a replacement may form a new occurrence with what precedes it.
    for (auto pos = text.find(StrDest); pos != std::string::npos; pos = text.find(StrDest)) {
        text.insert(pos, StrSrc);
        text.erase(text.find(StrDest), StrDest.size());
    }
    return text;
}

}  // namespace util
