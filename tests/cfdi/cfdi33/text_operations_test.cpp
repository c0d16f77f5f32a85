// The engine's small text operations, as tables; lengths count characters.
#include <gtest/gtest.h>

#include "cfdi/cfdi33/factura_e_form_v33.h"

namespace {

using E = cfdi33::TFacturaEFormV33;

// Zeros are inserted after the leading letters until the result has nine characters: "f123"
// becomes F plus 00000123, and "AB7" becomes AB plus 0000007. Four letters give an empty text.
TEST(TextOperations, Rellena) {
    const std::pair<const char*, const char*> cases[] = {
        {"f123", "F00000123"}, {"123", "000000123"}, {"AB7", "AB0000007"}, {"ABCD1", ""},
        {"", "000000000"},     {"a1", "A00000001"},  {"12B", "10000002B"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(E::Rellena(in), out) << in;
}

// Spaces are dropped and the digits cut into groups of 2, 2, 4 and the rest, joined by two spaces.
// The separators stay when groups are missing, so "1234" ends in four spaces and an empty text
// gives six.
TEST(TextOperations, NumPed) {
    const std::pair<const char*, const char*> cases[] = {
        {"15 48 3009 0001234", "15  48  3009  0001234"},
        {"154830090001234", "15  48  3009  0001234"},
        {"1234", "12  34    "},
        {"", "      "},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(E::NumPed(in), out) << in;
}

TEST(TextOperations, FormatoRfcAndContieneNumeros) {
    EXPECT_EQ(E::FormatoRfc("eku-900317 3c9"), "EKU9003173C9");
    EXPECT_EQ(E::FormatoRfc("ñaño-801231 ab1"), "ÑAÑO801231AB1");
    EXPECT_EQ(E::FormatoRfc("éxito"), "ÉXITO");
    EXPECT_TRUE(E::ContieneNumeros("A1"));
    EXPECT_FALSE(E::ContieneNumeros("ABC-Ñ"));
}

// An empty result means valid. The Ñ cases prove that characters are counted: ÑAÑO010203XY1 has 13
// characters but 15 bytes. Month 13 gets its own message, and a text too short to hold the date
// gets the date message.
TEST(TextOperations, ValidarRFC) {
    const std::string invalid = "El rfc no es válido.";
    const std::string date = "El rfc no es válido, la fecha no es válida.";
    const std::string month = "El rfc no es válido, el mes no es correcto.";
    const std::pair<const char*, std::string> cases[] = {
        {"ABC010203XY1", ""},        {"ABC011303XY1", month},  {"AB1010203XY1", invalid}, {"ABCD010203XY1", ""},
        {"ÑAÑO010203XY1", ""},       {"ABCD011303XY1", month}, {"ABC0102", date},         {"", date},
        {"ABCD0102031234", invalid}, {"ABCAB0203XY1", date},   {"ABC000099XY1", ""},      {"ÑAÑO01020", date},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(E::ValidarRFC(in), out) << in;
}

// The index counts quoted texts from 1. An index past the last one, or a quote that is never
// closed, gives an empty text.
TEST(TextOperations, LeerParams) {
    const std::string text = "uno \"x\" dos \"yy\" tres";
    EXPECT_EQ(E::LeerParams(text, 1), "x");
    EXPECT_EQ(E::LeerParams(text, 2), "yy");
    EXPECT_EQ(E::LeerParams(text, 3), "");
    EXPECT_EQ(E::LeerParams("\"sin cierre", 1), "");
}

}  // namespace
