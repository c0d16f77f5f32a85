// The catalogue of the uses each receiver regime allows, which the 4.0 writer and the check
// before sealing share.
#include <gtest/gtest.h>

#include "cfdi/common/receiver_rules.h"

namespace {

TEST(ReceiverRules, UsesByRegime) {
    struct Case {
        const char *uso, *regimen;
        bool permitido;
    } cases[] = {
        {"G03", "601", true},  {"I04", "626", true},   {"S01", "616", true},  {"CP01", "626", true},
        {"D10", "605", true},  {"CN01", "605", true},  {"G03", "616", false}, {"I01", "605", false},
        {"D01", "601", false}, {"CN01", "601", false}, {"P01", "601", false}, {"G03", "", false},
        {"S01", "999", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cfdi::usoPermitido(c.uso, c.regimen), c.permitido) << c.uso << " " << c.regimen;
}

}  // namespace
