// The receiver and payment-method rules of the check before sealing: a complete CFDI 4.0 to the
// general public passes, and each change below breaks one rule, named in the refusal.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "cfdi/common/receiver_rules.h"
#include "fixtures.h"
#include "platform/text/strings.h"

namespace {

std::string verdict(const std::string& xml) {
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(xml.c_str()));
    return cfdi::checkReceiverRules40(doc.document_element());
}

TEST(ReceiverRules, EachRuleBrokenIsNamed) {
    const std::string base = cfdi_test::kCfdi40Completo;
    ASSERT_EQ(verdict(base), "");
    const std::string publico = "Rfc=\"XAXX010101000\" Nombre=\"PUBLICO EN GENERAL\"";
    const std::string global = "<InformacionGlobal Periodicidad=\"01\" Meses=\"05\" Año=\"2024\"/>";
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> changes;
        std::string expected;
    } cases[] = {
        {"generic RFC with another regime", {{"RegimenFiscalReceptor=\"616\"", "RegimenFiscalReceptor=\"601\""}},
         "el RFC genérico XAXX010101000 requiere RegimenFiscalReceptor 616, no 601."},
        {"generic RFC with a use", {{"UsoCFDI=\"S01\"", "UsoCFDI=\"G03\""}},
         "el RFC genérico XAXX010101000 requiere UsoCFDI S01, no G03."},
        {"foreign RFC at another postcode",
         {{publico, "Rfc=\"XEXX010101000\" Nombre=\"FOREIGN CO\""}, {global, ""},
          {"DomicilioFiscalReceptor=\"86000\"", "DomicilioFiscalReceptor=\"97000\""}},
         "el RFC genérico XEXX010101000 requiere DomicilioFiscalReceptor igual a LugarExpedicion (86000), no 97000."},
        {"general public without global information", {{global, ""}},
         "un CFDI al RFC XAXX010101000 con Nombre PUBLICO EN GENERAL requiere InformacionGlobal."},
        {"global information to a person", {{"Nombre=\"PUBLICO EN GENERAL\"", "Nombre=\"JUAN PEREZ\""}},
         "InformacionGlobal solo se admite con el RFC XAXX010101000 y el Nombre PUBLICO EN GENERAL."},
        {"a use the regime does not allow",
         {{publico, "Rfc=\"PLO950315KJ2\" Nombre=\"PAPELERIA LA PLUMA DE ORO\""}, {global, ""},
          {"RegimenFiscalReceptor=\"616\"", "RegimenFiscalReceptor=\"601\""}, {"UsoCFDI=\"S01\"", "UsoCFDI=\"D01\""}},
         "el UsoCFDI D01 no corresponde al régimen fiscal 601 del receptor."},
        {"an income without payment method", {{" MetodoPago=\"PUE\"", ""}},
         "un CFDI de ingreso requiere MetodoPago (PUE o PPD)."},
        {"paid later with a payment form", {{"MetodoPago=\"PUE\"", "MetodoPago=\"PPD\""}},
         "con MetodoPago PPD la FormaPago debe ser 99, no 01."},
    };
    for (const Case& c : cases) {
        std::string xml = base;
        for (const auto& [de, a] : c.changes) {
            ASSERT_NE(xml.find(de), std::string::npos) << c.name << ": " << de;
            xml = text::replaceAll(xml, de, a);
        }
        EXPECT_EQ(verdict(xml), c.expected) << c.name;
    }
}

TEST(ReceiverRules, UsesByRegime) {
    EXPECT_TRUE(cfdi::usoPermitido("G03", "601"));
    EXPECT_TRUE(cfdi::usoPermitido("S01", "616"));
    EXPECT_TRUE(cfdi::usoPermitido("D10", "605"));
    EXPECT_TRUE(cfdi::usoPermitido("CN01", "605"));
    EXPECT_FALSE(cfdi::usoPermitido("G03", "616"));
    EXPECT_FALSE(cfdi::usoPermitido("D01", "601"));
    EXPECT_FALSE(cfdi::usoPermitido("CN01", "601"));
    EXPECT_FALSE(cfdi::usoPermitido("P01", "601"));
    EXPECT_FALSE(cfdi::usoPermitido("G03", ""));
}

}  // namespace
