// Conversions between UTF-8 (the service's internal form) and the 8-bit code pages the
// clients and files use. A character with no form in the target becomes "?", one "?" per
// code point. A byte of the UTF-8 input that is not part of a well-formed sequence is taken
// as the Windows-1252 character of that byte, so 8-bit text passed in by mistake survives.
// Windows-1252 here is the Windows table: 0x80-0x9F hold the euro sign, typographic quotes
// and the like, and the five bytes the table leaves undefined (81 8D 8F 90 9D) stand for
// U+0081, U+008D, U+008F, U+0090 and U+009D, as Windows converts them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

std::string utf8ToCp1252(std::string_view utf8);
std::string cp1252ToUtf8(std::string_view bytes);
std::string utf8ToLatin1(std::string_view utf8);
std::string latin1ToUtf8(std::string_view bytes);
// The text of an XML document in the code page, a character the page lacks written as its
// character reference ("&#x2713;"), which XML readers take for the character itself. Only for
// markup whose names are ASCII, as they are in fiscal documents: a reference stands for a
// character in text and attribute values only.
std::string xmlUtf8ToCp1252(std::string_view utf8);
std::string xmlUtf8ToLatin1(std::string_view utf8);
// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUtf8(std::string_view bytes);
// Well-formed UTF-8: valid sequences kept, every other byte taken as Windows-1252.
std::string toValidUtf8(std::string_view bytes);

// Well-formed UTF-8: valid sequences kept, every other byte replaced by U+FFFD; `replaced`
// receives how many were.
std::string toUtf8Replacing(std::string_view bytes, std::size_t* replaced = nullptr);
// Text in a Firebird character set ("UTF8", "ISO8859_1", "WIN1252", ...; any letter case) as
// UTF-8. A byte with no character in it becomes U+FFFD, counted in `replaced`; a set without a
// table here keeps ASCII and replaces every other byte.
std::string charsetToUtf8(std::string_view charset, std::string_view bytes, std::size_t* replaced = nullptr);
// UTF-8 text in the Firebird character set, the reverse of charsetToUtf8: "ISO8859_1" (or
// "LATIN1") and "WIN1252" as their bytes, a character without one as "?"; any other set as it is.
std::string utf8ToCharset(std::string_view charset, std::string_view utf8);

}  // namespace text
