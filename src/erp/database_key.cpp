#include "erp/database_key.h"

#include "platform/text/strings.h"

namespace erp {
namespace {

bool isAsciiAllowed(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '_' ||
           c == '-' || c == '.';
}

// Accented Latin letters (U+00C0..U+00FF but the signs U+00D7 and U+00F7) as UTF-8: company
// file names are Spanish words.
bool isLatinLetter(unsigned char lead, unsigned char next) {
    if (lead == 0xC3) return next >= 0x80 && next <= 0xBF && next != 0x97 && next != 0xB7;
    return false;
}

}  // namespace

bool isValidDatabaseKey(std::string_view key) {
    std::string k = text::trim(key);
    if (k.empty() || k.front() == '.' || k.find("..") != std::string::npos) return false;
    for (std::size_t i = 0; i < k.size(); ++i) {
        auto c = static_cast<unsigned char>(k[i]);
        if (isAsciiAllowed(c)) continue;
        if (i + 1 < k.size() && isLatinLetter(c, static_cast<unsigned char>(k[i + 1]))) {
            ++i;
            continue;
        }
        return false;
    }
    return true;
}

}  // namespace erp
