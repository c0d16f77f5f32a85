/*
 * Checks the small string helpers: trimming, letter case, replacing, splitting, cutting by
 * character and reading integers. Some work on ASCII alone and leave other bytes untouched, while
 * characters, leftCharacters and upperLatin understand UTF-8. The expected values mark that line,
 * along with the results for empty and broken input.
 */
#include "platform/text/strings.h"

#include <gtest/gtest.h>

#include <climits>

namespace text {
namespace {

TEST(Strings, TrimAndCase) {
    // Control characters count as blanks too, but only at the ends.
    EXPECT_EQ(trim(" \t\r\n a b \x01\x1F "), "a b");
    EXPECT_EQ(trim("  "), "");
    EXPECT_EQ(trim("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");  // non-ASCII bytes are no blanks
    EXPECT_EQ(trimLeft("  a  "), "a  ");
    EXPECT_EQ(trimRight("  a  "), "  a");
    // Only ASCII letters change, so "ñ" stays small here. upperLatin is the one that raises it.
    EXPECT_EQ(upper("año Zq-1"), "AñO ZQ-1");
    EXPECT_EQ(lower("AÑO Zq-1"), "aÑo zq-1");
    EXPECT_TRUE(iequals("Conexion", "CONEXION"));
    EXPECT_FALSE(iequals("Conexion", "CONEXIONES"));
    EXPECT_TRUE(istartsWith("getARTICULOS", "GET"));
    EXPECT_FALSE(istartsWith("GE", "GET"));
}

TEST(Strings, ReplaceAllAndSplit) {
    EXPECT_EQ(replaceAll("a_[PRCNJ]_b_[prcnj]_", "_[PRCNJ]_", "%"), "a%b_[prcnj]_");
    // Inserted text is not searched again, otherwise this would never end.
    EXPECT_EQ(replaceAll("aaa", "a", "aa"), "aaaaaa");
    EXPECT_EQ(replaceAll("abc", "", "x"), "abc");
    EXPECT_EQ(split("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
    // Splitting gives one piece more than there are separators, so an empty text gives one empty
    // piece.
    EXPECT_EQ(split("", ','), (std::vector<std::string>{""}));
    EXPECT_EQ(split("a,", ','), (std::vector<std::string>{"a", ""}));
}

TEST(Strings, CharactersOfUtf8Text) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(characters("Ñu1"), (V{"Ñ", "u", "1"}));
    EXPECT_EQ(characters("€x"), (V{"€", "x"}));
    EXPECT_EQ(characters(""), V{});
    // A lead byte without its continuation, and a stray continuation byte, count as one each.
    EXPECT_EQ(characters("\xC3"
                         "a"
                         "\x80"),
              (V{"\xC3", "a", "\x80"}));
    // The first two bytes of a three-byte character, cut short, count as two pieces.
    EXPECT_EQ(characters("\xE2\x82"), (V{"\xE2", "\x82"}));
}

TEST(Strings, UpperLatinCapitalisesSpanishLetters) {
    // "ÿ" has no capital within Latin-1, and "÷" lies among the small letters without being one:
    // the usual shift of 0x20 would turn it into "×".
    EXPECT_EQ(upperLatin("Petén, Peñón y Ñandú ü ÿ ÷ €"), "PETÉN, PEÑÓN Y ÑANDÚ Ü ÿ ÷ €");
    EXPECT_EQ(upperLatin("\xC3"), "\xC3");
}

TEST(Strings, LeftCutsWholeCharacters) {
    // Counts characters, not bytes: these four take five bytes, since "Ñ" has two.
    EXPECT_EQ(leftCharacters("Ñandú", 4), "Ñand");
    EXPECT_EQ(leftCharacters("Ñandú", 5), "Ñandú");
    EXPECT_EQ(leftCharacters("Ñandú", 50), "Ñandú");
    EXPECT_EQ(leftCharacters("Ñandú", 0), "");
    EXPECT_EQ(leftCharacters("", 3), "");
}

TEST(Strings, ParseIntAsTheRuntimeReadsIt) {
    struct Case {
        const char* in;
        bool ok;
        long long value;
    };
    // "$" and "0x" both mark hexadecimal, so $1F90 is 4096 + 3840 + 144 = 8080. A sign goes before
    // the mark, not after it, and blanks are accepted only around the number.
    const Case cases[] = {
        {"8080", true, 8080},
        {"  8080", true, 8080},
        {"8080 ", true, 8080},
        {"8080\r", true, 8080},
        {"-1", true, -1},
        {"+70000", true, 70000},
        {"$1F90", true, 8080},
        {"0x1f90", true, 8080},
        {"-$10", true, -16},
        {"007", true, 7},
        {"", false, 0},
        {" ", false, 0},
        {"80 80", false, 0},
        {"8080a", false, 0},
        {"1.5", false, 0},
        {"--1", false, 0},
        {"+-1", false, 0},
        {"$", false, 0},
        {"$-1", false, 0},
        {"0x", false, 0},
        {"9223372036854775807", true, LLONG_MAX},
        {"-9223372036854775808", true, LLONG_MIN},
        {"9223372036854775808", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        // A start value that no case yields, to show that a failed parse leaves the target alone.
        long long v = 42;
        EXPECT_EQ(parseInt(c.in, v), c.ok);
        EXPECT_EQ(v, c.ok ? c.value : 42);
    }
    int port = 0;
    EXPECT_TRUE(parseInt("2147483647", port));
    EXPECT_EQ(port, INT_MAX);
    EXPECT_TRUE(parseInt("-2147483648", port));
    EXPECT_EQ(port, INT_MIN);
    // The range follows the type of the target: this fits a long long but not an int, so it is
    // refused and the port keeps its value.
    EXPECT_FALSE(parseInt("2147483648", port));
    EXPECT_EQ(port, INT_MIN);
}

}  // namespace
}  // namespace text
