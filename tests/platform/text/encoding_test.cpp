#include "platform/text/encoding.h"
#include "platform/text/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace text {
namespace {

// The Windows-1252 block 0x80-0x9F as Windows converts it, undefined bytes included.
const char* const kCp1252Block[32] = {
    "€",      "\u0081", "‚", "ƒ", "„", "…", "†", "‡", "ˆ", "‰", "Š", "‹", "Œ", "\u008D", "Ž", "\u008F",
    "\u0090", "‘",      "’", "“", "”", "•", "–", "—", "˜", "™", "š", "›", "œ", "\u009D", "ž", "Ÿ",
};

TEST(Encoding, Cp1252BlockFollowsTheWindowsTable) {
    for (int i = 0; i < 32; ++i) {
        const std::string byte(1, static_cast<char>(0x80 + i));
        SCOPED_TRACE(i + 0x80);
        EXPECT_EQ(cp1252ToUtf8(byte), kCp1252Block[i]);
        EXPECT_EQ(utf8ToCp1252(kCp1252Block[i]), byte);
    }
}

TEST(Encoding, EveryByteRoundTrips) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    const std::string viaCp1252 = cp1252ToUtf8(all);
    const std::string viaLatin1 = latin1ToUtf8(all);
    EXPECT_TRUE(isValidUtf8(viaCp1252));
    EXPECT_TRUE(isValidUtf8(viaLatin1));
    EXPECT_EQ(utf8ToCp1252(viaCp1252), all);
    EXPECT_EQ(utf8ToLatin1(viaLatin1), all);
}

// A UTF-8 text and what it becomes in Windows-1252 and in Latin-1.
struct PageCase {
    const char* utf8;
    const char* cp1252;
    const char* latin1;
};

TEST(Encoding, CharactersWithoutAFormBecomeOneQuestionMarkEach) {
    const PageCase cases[] = {
        {"Niño", "Ni\xF1o", "Ni\xF1o"}, {"€ 5", "\x80 5", "? 5"},
        {"“ok”", "\x93ok\x94", "?ok?"}, {"Ω", "?", "?"},  // two bytes, one character
        {"中文", "??", "??"},                             // three bytes each
        {"a😀b", "a?b", "a?b"},                            // four bytes, one character
        {"\u0080", "?", "\x80"},                          // U+0080 has no Windows-1252 byte: 0x80 is the euro sign
        {"\u0081", "\x81", "\x81"},                       // one of the five undefined bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(utf8ToCp1252(c.utf8), c.cp1252);
        EXPECT_EQ(utf8ToLatin1(c.utf8), c.latin1);
    }
}

// In an XML document a character the page lacks is written as its reference, a real "?" stays.
TEST(Encoding, XmlTextKeepsWhatThePageLacksAsReferences) {
    const PageCase cases[] = {
        {"<a b=\"Niño?\"/>", "<a b=\"Ni\xF1o?\"/>", "<a b=\"Ni\xF1o?\"/>"},
        {"€ 5", "\x80 5", "&#x20AC; 5"},
        {"a\u2713b", "a&#x2713;b", "a&#x2713;b"},
        {"a😀b", "a&#x1F600;b", "a&#x1F600;b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(xmlUtf8ToCp1252(c.utf8), c.cp1252);
        EXPECT_EQ(xmlUtf8ToLatin1(c.utf8), c.latin1);
    }
}

// A Firebird character set is known by its name in any letter case, both ways.
TEST(Encoding, FirebirdCharsetsConvertBothWaysByName) {
    struct Case {
        const char* charset;
        const char* bytes;  // of "€ Niño" in that set
        std::size_t replacedReading;
    };
    const Case cases[] = {
        {"WIN1252", "\x80 Ni\xF1o", 0}, {"win1252", "\x80 Ni\xF1o", 0},
        {"ISO8859_1", "? Ni\xF1o", 0},  {"Latin1", "? Ni\xF1o", 0},
        {"UTF8", "€ Niño", 0},          {"NONE", "€ Niño", 5},  // no table: each byte past ASCII has no character
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charset);
        EXPECT_EQ(utf8ToCharset(c.charset, "€ Niño"), c.bytes);
        std::size_t replaced = 99;
        const std::string read = charsetToUtf8(c.charset, c.bytes, &replaced);
        EXPECT_EQ(replaced, c.replacedReading);
        if (replaced == 0) {
            EXPECT_EQ(utf8ToCharset(c.charset, read), c.bytes);
        }
    }
}

TEST(Encoding, InvalidUtf8BytesAreTakenAsWindows1252) {
    struct Case {
        std::string in;
        bool valid;
        std::string repaired;
        std::string cp1252;
    };
    const Case cases[] = {
        {"plain", true, "plain", "plain"},
        {"Ni\xF1o", false, "Niño", "Ni\xF1o"},                         // Latin-1 text passed by mistake
        {"\x80", false, "€", "\x80"},                                  // lone continuation byte
        {"\xC3", false, "Ã", "\xC3"},                                  // truncated sequence
        {"\xC0\xAF", false, "À¯", "\xC0\xAF"},                         // overlong "/"
        {"\xED\xA0\x80", false, "í\u00A0€", "\xED\xA0\x80"},           // surrogate
        {"\xF4\x90\x80\x80", false, "ô\u0090€€", "\xF4\x90\x80\x80"},  // past U+10FFFF
        {"\xE2\x82\xAC", true, "€", "\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(isValidUtf8(c.in), c.valid);
        EXPECT_EQ(toValidUtf8(c.in), c.repaired);
        EXPECT_EQ(utf8ToCp1252(c.in), c.cp1252);
    }
}

TEST(Base64, EncodesWithPaddingAndNoLineBreaks) {
    struct Case {
        std::string bytes;
        const char* text;
    };
    const Case cases[] = {
        {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\0\xFF\xFE", 3), "AP/+"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(base64Encode(c.bytes), c.text);
        EXPECT_EQ(base64Decode(c.text), c.bytes);
    }
    const std::string big(100000, 'x');
    EXPECT_EQ(base64Encode(big).find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(base64Decode(base64Encode(big)), big);
}

TEST(Base64, DecodeSkipsCharactersOutsideTheAlphabet) {
    EXPECT_EQ(base64Decode("Zm9v\r\nYmFy"), "foobar");
    EXPECT_EQ(base64Decode(" Zm 9v Yg== "), "foob");
    EXPECT_EQ(base64Decode("Zm8"), "fo");     // missing padding
    EXPECT_EQ(base64Decode("Zm9vY"), "foo");  // a lone last character carries no byte
    EXPECT_EQ(base64Decode("!@#"), "");
    EXPECT_EQ(base64Decode("Zm=9v"), "foo");  // "=" is skipped like any other outsider
}

}  // namespace
}  // namespace text
