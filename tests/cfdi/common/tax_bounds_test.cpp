// The authority's bounds of computed amounts, and the choice of amounts within them that reach
// a document's total, on values worked out by hand.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "cfdi/common/amounts.h"
#include "cfdi/common/comprobante_parts.h"
#include "cfdi/common/tax_bounds.h"
#include "platform/xml/xml.h"

namespace {

using text::Decimal;

Decimal d(const char* s) { return *Decimal::parse(s); }

TEST(TaxBoundsTest, BoundsAtTheAmountsOwnDecimals) {
    struct Case {
        const char *base, *tasa;
        int decimales;
        const char *inferior, *superior;
    } cases[] = {
        // 408.235 x 0.16 = 65.3176; (408.245 - 10^-12) x 0.16 = 65.31919..., rounded up 65.3192.
        {"408.24", "0.160000", 4, "65.3176", "65.3192"},
        {"408.24", "0.160000", 2, "65.31", "65.32"},
        // A whole base moves by half a unit: 99.5 x 0.16 = 15.92, 100.5 x 0.16 - ε = 16.079...
        {"100", "0.160000", 2, "15.92", "16.08"},
        // An exact product on the upper side is not rounded up past itself: 3000.005 x 0.04 = 120.0002.
        {"3000.00", "0.040000", 2, "119.99", "120.01"},
        {"3000.00", "0.106667", 2, "320.00", "320.01"},  // 2999.995 x 0.106667 = 320.000466...
        {"0.00", "0.160000", 2, "0.00", "0.01"},
    };
    for (const auto& c : cases) {
        const cfdi::Limites l = cfdi::limitesImpuesto(d(c.base), d(c.tasa), c.decimales);
        EXPECT_EQ(l.inferior.toString(), c.inferior) << c.base << " " << c.tasa;
        EXPECT_EQ(l.superior.toString(), c.superior) << c.base << " " << c.tasa;
    }
    EXPECT_FALSE(cfdi::limitesImpuesto(d("408.24"), d("0.160000"), 4).contiene(d("65.3200")));
    EXPECT_TRUE(cfdi::limitesImpuesto(d("408.24"), d("0.160000"), 2).contiene(d("65.32")));
}

// The exact division that converts a payment's amounts between currencies.
TEST(TaxBoundsTest, DivisionRoundsHalfAwayOrUp) {
    struct Case {
        const char *a, *b;
        int decimales;
        bool up;
        const char* cociente;
    } cases[] = {
        {"17.240000", "20.5", 6, false, "0.840976"},  // 0.8409756...
        {"50.46", "0.058", 2, true, "870.00"},        // exact
        {"50.47", "0.058", 2, false, "870.17"},       // 870.1724...
        {"50.47", "0.058", 2, true, "870.18"},
        {"1.00", "3", 2, false, "0.33"},
        {"1.00", "3", 2, true, "0.34"},
        {"0.125", "1", 2, false, "0.13"},  // a half goes away from zero
        {"-1.00", "3", 2, true, "-0.34"},
        {"10", "4", 2, true, "2.50"},  // nothing left over, nothing added
    };
    for (const auto& c : cases)
        EXPECT_EQ(cfdi::divide(d(c.a), d(c.b), c.decimales, c.up).toString(), c.cociente) << c.a << " / " << c.b;
    EXPECT_THROW(cfdi::divide(d("1"), d("0.00"), 2), std::out_of_range);
    EXPECT_THROW(cfdi::divide(d("9223372036854775807"), d("0.000000000000000001"), 2), std::out_of_range);
}

TEST(TaxBoundsTest, ImporteBoundsMoveEachFactorByHalfItsLastUnit) {
    struct Case {
        const char *cantidad, *valor;
        const char *inferior, *superior;
    } cases[] = {
        {"1000", "0.004", "3.49", "4.51"},       // 999.5 x 0.0035 .. 1000.5 x 0.0045
        {"1000", "0.00", "-4.99", "5.01"},       // 999.5 x -0.005 .. 1000.5 x 0.005 = 5.0025
        {"1.12345", "10.00", "11.22", "11.25"},  // 1.123445 x 9.995 = 11.2288.., 1.123455 x 10.005 = 11.2401..
        {"1.12", "10.00", "11.14", "11.26"},     // 1.115 x 9.995 = 11.144.., 1.125 x 10.005 = 11.2556..
        {"2", "1500.00", "2249.99", "3750.02"},  // 1.5 x 1499.995, 2.5 x 1500.005
    };
    for (const auto& c : cases) {
        const cfdi::Limites l = cfdi::limitesImporte(d(c.cantidad), d(c.valor), 2);
        EXPECT_EQ(l.inferior.toString(), c.inferior) << c.cantidad << " x " << c.valor;
        EXPECT_EQ(l.superior.toString(), c.superior) << c.cantidad << " x " << c.valor;
    }
}

TEST(TaxBoundsTest, AmountsWithinTheirBoundsReachTheTotal) {
    const cfdi::Limites a{d("65.31"), d("65.32")}, b{d("10.00"), d("10.01")}, c{d("1.59"), d("1.61")};
    struct Case {
        const char* name;
        std::vector<cfdi::Limites> limites;
        std::vector<const char*> ideales;
        const char* total;
        std::vector<const char*> esperado;  // empty: no amounts reach the total
    } cases[] = {
        {"the ideals add up", {a, b}, {"65.3184", "10.004"}, "75.32", {"65.32", "10.00"}},
        {"one cent up, to the line furthest below its ideal",
         {a, b},
         {"65.3184", "10.004"},
         "75.33",
         {"65.32", "10.01"}},
        {"one cent down", {a, b}, {"65.3184", "10.004"}, "75.31", {"65.31", "10.00"}},
        {"an ideal outside its bounds is moved in", {a}, {"65.35"}, "65.32", {"65.32"}},
        {"two cents over three lines", {a, b, c}, {"65.31", "10.00", "1.59"}, "76.92", {"65.32", "10.01", "1.59"}},
        {"beyond the slack", {a, b}, {"65.3184", "10.004"}, "75.34", {}},
        {"below the slack", {a, b}, {"65.3184", "10.004"}, "75.30", {}},
    };
    for (const auto& k : cases) {
        std::vector<Decimal> ideales;
        for (const char* s : k.ideales) ideales.push_back(d(s));
        const auto r = cfdi::reparte(k.limites, ideales, d(k.total), 2);
        if (k.esperado.empty()) {
            EXPECT_FALSE(r.has_value()) << k.name;
            continue;
        }
        ASSERT_TRUE(r.has_value()) << k.name;
        ASSERT_EQ(r->size(), k.esperado.size()) << k.name;
        for (std::size_t i = 0; i < r->size(); ++i) EXPECT_EQ((*r)[i].toString(), k.esperado[i]) << k.name << " " << i;
    }
}

// A document's pending amounts chosen to reach its total: the ERP's amount of each tax where
// they add up, else the transfers together and then the concepts' Importe, or refused, naming the
// line whose ERP amount lies beyond its bounds by more than a cent (one a cent off, as a rate
// written to six decimals leaves it, is not the reason).
TEST(TaxBoundsTest, PendingAmountsReachTheTotal) {
    const std::string ninguno =
        "Ningún importe dentro de los límites que el SAT admite a los conceptos y sus impuestos suma el total del "
        "documento (225.40).";
    struct Case {
        const char* name;
        const char *importeInferior, *importeSuperior, *total;
        const char* retenidoErp;  // the ERP's withholding, of its line and of the document
        std::string esperado;     // the amounts written, or the refusal
    } cases[] = {
        {"the ERP's amounts add up", "399.50", "500.00", "225.32", "300.01", "450.00 65.32 10.01 300.01"},
        {"a withholding the ERP has beyond its bounds", "399.50", "500.00", "225.30", "300.02",
         "450.00 65.31 10.00 300.01"},
        {"the transfers cannot, the Importe takes the rest", "399.50", "500.00", "225.34", "300.01",
         "450.02 65.32 10.01 300.01"},
        {"nothing can", "450.00", "450.00", "225.40", "300.01", ninguno},
        {"nothing can, a withholding a cent beyond its bounds", "450.00", "450.00", "225.40", "300.02", ninguno},
        {"nothing can, a withholding two cents beyond its bounds", "450.00", "450.00", "225.40", "300.03",
         "the withholding's line"},
    };
    for (const Case& c : cases) {
        xml::Document doc;
        doc.SetXML("<r/>");
        doc.Activate();
        const xml::Node root = doc.DocumentElement();
        cfdi::partes::ImportesPendientes importes, trasladados, retenidos;
        importes.agrega(root.AddChild("c"), "", {d(c.importeInferior), d(c.importeSuperior)}, d("450.00"));
        trasladados.agrega(root.AddChild("t"), "trasladado 002 0.160000", {d("65.31"), d("65.32")}, d("65.3184"));
        trasladados.agrega(root.AddChild("t"), "trasladado 002 0.160000", {d("10.00"), d("10.01")}, d("10.004"));
        retenidos.agrega(root.AddChild("r"), "retenido 002", {d("299.99"), d("300.01")}, d("300.00"));
        cfdi::partes::LineaFuera fuera;
        fuera.considera({d("299.99"), d("300.01")}, d(c.retenidoErp), [] { return "the withholding's line"; });
        const std::map<std::string, Decimal> erp{{"trasladado 002 0.160000", d("75.33")},
                                                 {"retenido 002", d(c.retenidoErp)}};
        std::string escrito;
        try {
            cfdi::partes::cuadraTotal(trasladados, retenidos, {&importes}, erp, d("0"), d(c.total), 2, fuera);
            for (const auto& n : doc.dom().document_element().children())
                escrito += std::string(escrito.empty() ? "" : " ") + n.attribute("Importe").value();
        } catch (const std::runtime_error& e) {
            escrito = e.what();
        }
        EXPECT_EQ(escrito, c.esperado) << c.name;
    }
}

// A concept of no value has bounds that reach below zero (its factors moved by half a unit):
// the cent a total leaves over is taken by another concept, never by it as -0.01.
TEST(TaxBoundsTest, AConceptAmountIsNeverNegative) {
    xml::Document doc;
    doc.SetXML("<r/>");
    doc.Activate();
    const xml::Node root = doc.DocumentElement();
    cfdi::partes::ImportesPendientes importes, trasladados, retenidos;
    importes.agrega(root.AddChild("c"), "", cfdi::partes::limitesImporteConcepto(d("1.00"), d("0"), d("0.00"), d("0")),
                    d("0.00"));
    importes.agrega(root.AddChild("c"), "",
                    cfdi::partes::limitesImporteConcepto(d("3.00"), d("38.505"), d("115.52"), d("0")), d("115.52"));
    cfdi::partes::cuadraTotal(trasladados, retenidos, {&importes}, {}, d("0"), d("115.51"), 2, {});
    std::string escrito;
    for (const auto& n : doc.dom().document_element().children())
        escrito += std::string(escrito.empty() ? "" : " ") + n.attribute("Importe").value();
    EXPECT_EQ(escrito, "0.00 115.51");
}

TEST(TaxBoundsTest, ValuesKeepTheirDecimals) {
    struct Case {
        const char* v;
        int minimo, maximo;
        const char* esperado;
    } cases[] = {
        {"0.004000", 2, 6, "0.004"},  {"2.50000", 2, 6, "2.50"},       {"3", 0, 6, "3"},
        {"0.00125", 0, 6, "0.00125"}, {"1.1234567", 2, 6, "1.123457"}, {"10.1234560", 2, 6, "10.123456"},
        {"17.500000", 2, 6, "17.50"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cfdi::conSusDecimales(d(c.v), c.minimo, c.maximo).toString(), c.esperado) << c.v;
}

TEST(TaxBoundsTest, AWithholdingsBaseIsTheNetSale) {
    EXPECT_EQ(cfdi::baseImpuesto(true, "002", d("100.00"), d("8.00")).toString(), "108.00");
    EXPECT_EQ(cfdi::baseImpuesto(true, "003", d("100.00"), d("8.00")).toString(), "100.00");
    EXPECT_EQ(cfdi::baseImpuesto(false, "002", d("100.00"), d("8.00")).toString(), "100.00");
    EXPECT_EQ(cfdi::baseImpuesto(false, "001", d("100.00"), d("8.00")).toString(), "100.00");
}

// The ERP's shares of a document's discount, rounded, can leave a line below zero or above its
// amount: the difference goes to the largest lines that can take it, and no line can refuse
// the order naming the line. Each case: the lines' Importe, own discount and share, and the
// discounts written or the refusal.
TEST(TaxBoundsTest, ConceptDiscountsStayBetweenZeroAndTheirAmount) {
    struct Case {
        const char* what;
        std::vector<std::array<const char*, 3>> lineas;  // Importe, own discount, share
        std::vector<std::string> esperados;              // or the refusal's start
        std::string rechazo = {};
    } cases[] = {
        {"a share below zero, carried by the first of the largest",
         {{"0.10", "0.00", "0.01"}, {"0.10", "0.00", "0.01"}, {"0.10", "0.00", "0.01"}, {"0.02", "0.00", "-0.01"}},
         {"0.00", "0.01", "0.01", "0.00"}},
        {"by the largest, not the first",
         {{"3.00", "0.00", "0.02"}, {"5.00", "0.00", "0.05"}, {"0.02", "0.00", "-0.02"}},
         {"0.02", "0.03", "0.00"}},
        {"by two lines where one is not enough",
         {{"3.00", "0.00", "0.01"}, {"5.00", "0.00", "0.01"}, {"0.02", "0.00", "-0.02"}},
         {"0.00", "0.00", "0.00"}},
        {"a share below zero that the line's own discount takes",
         {{"3.00", "0.00", "0.01"}, {"0.20", "0.05", "-0.01"}},
         {"0.01", "0.04"}},
        {"a share above the line's amount",
         {{"0.10", "0.00", "0.00"}, {"0.10", "0.00", "0.00"}, {"0.01", "0.00", "0.02"}},
         {"0.01", "0.00", "0.01"}},
        {"no line with a discount to carry the share",
         {{"1.00", "0.00", "0.00"}, {"0.02", "0.00", "-0.01"}},
         {},
         "El artículo A (renglón 2) tiene una parte negativa (-0.01) del descuento del documento, que ningún otro "
         "renglón puede llevar"},
        {"a negative discount of the line's own",
         {{"1.00", "0.00", "0.00"}, {"2.00", "-0.10", "0.00"}},
         {},
         "El artículo A (renglón 2) tiene descuento negativo (-0.10)"},
    };
    for (const Case& c : cases) {
        std::vector<cfdi::partes::DescuentoErp> lineas;
        for (const auto& [importe, propio, parte] : c.lineas)
            lineas.push_back(
                {d(propio), d(parte), d(importe), "A (renglón " + std::to_string(lineas.size() + 1) + ")"});
        try {
            std::vector<std::string> escritos;
            for (const Decimal& v : cfdi::partes::descuentosConceptos(lineas)) escritos.push_back(v.toString());
            EXPECT_EQ(escritos, c.esperados) << c.what;
            EXPECT_TRUE(c.rechazo.empty()) << c.what;
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(!c.rechazo.empty() && std::string(e.what()).starts_with(c.rechazo))
                << c.what << ": " << e.what();
        }
    }
}

}  // namespace
