#include <gtest/gtest.h>

#include "data/data_module.h"
#include "erp/text_cleaning.h"

namespace {

struct Case {
    const char* input;
    const char* expected;
};

TEST(LimpiarCadena, CleansForJsonStrings) {
    const Case cases[] = {
        {" a\r\nb\"c/ ", "ab\\\"c\\/"},  // the seven characters a b \ " c \ /
        {"Calle #95", "Calle #95"},      // literal texts in the data are kept
        {"#9#9 #13#10 #10 #13 #$A#$D#$A #$81 #$AD", "#9#9 #13#10 #10 #13 #$A#$D#$A #$81 #$AD"},
        {"\t\x01 x \x01\t", "x"},  // ends trimmed of blanks and control characters
        {"a\tb\t\tc", "abc"},
        {"a\nb\n\r\nc", "abc"},
        {"a\rb", "a b"},  // a lone CR becomes a blank
        {"C:\\dir", "C:\\\\dir"},
        {"\u201Cx\u201D", "\\\"x\\\""},  // typographic quotes become escaped quotes
        {"a\u00ADb\u0081c\x1F"
         "d\uFFFDe",
         "abcde"},
        {"Año Ñandú", "Año Ñandú"},  // accented letters keep their bytes
        // Other control characters inside the text are escaped for the JSON string.
        {"Cuaderno\x0c"
         "FF",
         "Cuaderno\\u000CFF"},
        {"a\x01"
         "b\x08"
         "c\x0B"
         "d\x0E"
         "e\x1E"
         "f",
         "a\\u0001b\\u0008c\\u000Bd\\u000Ee\\u001Ef"},
        {"", ""},
    };
    for (const auto& c : cases) {
        std::string cadena = c.input;
        EXPECT_EQ(erp::LimpiarCadena(cadena), c.expected) << c.input;
        EXPECT_EQ(cadena, c.expected) << "in-out " << c.input;
    }
    std::string viaModule = " a\r\nb\"c/ ";
    EXPECT_EQ(data::TfrmDataModule::LimpiarCadena(viaModule), "ab\\\"c\\/");
}

TEST(CaracteresEsp, ReplacesThePercentMarkInAnyCase) {
    const Case cases[] = {
        {"100_[prcnj]_", "100%"},
        {"_[PRCNJ]_a_[PrCnJ]_", "%a%"},
        {"_[PRCN]_", "_[PRCN]_"},
        {"sin marca", "sin marca"},
    };
    for (const auto& c : cases) EXPECT_EQ(erp::CaracteresEsp(c.input), c.expected) << c.input;
}

TEST(LeerParams, TakesTheNthQuotedPiece) {
    EXPECT_EQ(erp::LeerParams("{\"a\":\"b\"}", 2), "b");
    EXPECT_EQ(erp::LeerParams("{\"a\":\"b\"}", 1), "a");
    EXPECT_EQ(erp::LeerParams("{\"a\":\"b\"}", 3), "");
    EXPECT_EQ(erp::LeerParams("{\"a\":\"b\"}", 0), "");
    EXPECT_EQ(erp::LeerParams("x\"abc\"y", 1), "abc");
    EXPECT_EQ(erp::LeerParams("x\"abc", 1), "");  // an unclosed quote pairs with nothing
    EXPECT_EQ(erp::LeerParams("\"\"", 1), "");
}

TEST(JsonLists, ClosesTrailingCommas) {
    EXPECT_EQ(erp::closeJsonLists("[{\"a\": 1},{\"b\": 2},]"), "[{\"a\": 1},{\"b\": 2}]");
    EXPECT_EQ(erp::closeJsonLists("{\"l\": [{},], \"m\": [{},]}"), "{\"l\": [{}], \"m\": [{}]}");
    EXPECT_EQ(erp::removeLineBreaks("a\r\nb\nc\td#9"), "abc\td#9");
}

}  // namespace
