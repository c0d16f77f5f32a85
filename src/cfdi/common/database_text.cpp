/*
 * Converts text between UTF-8 and Latin-1 when the transaction's connection names ISO8859_1, in
 * upper or lower case; under another charset the bytes are copied through unchanged, in both
 * directions.
 */
#include "cfdi/common/database_text.h"

#include "platform/text/encoding.h"
#include "platform/text/strings.h"

namespace cfdi {

namespace {

bool latin1(const db::Transaction& transaction) {
    return text::iequals(transaction.connection().settings().charset, "ISO8859_1");
}

}  // namespace

std::string toDatabase(const db::Transaction& transaction, std::string_view utf8) {
    return latin1(transaction) ? text::utf8ToLatin1(utf8) : std::string(utf8);
}

std::string fromDatabase(const db::Transaction& transaction, std::string_view bytes) {
    return latin1(transaction) ? text::latin1ToUtf8(bytes) : std::string(bytes);
}

}  // namespace cfdi
