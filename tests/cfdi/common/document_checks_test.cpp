// The authority's rules of the check before sealing, one document built to break each: the
// rule named in the refusal, and the sound document and its variants that keep the rules
// passing. The sums ("no cuadran") stay apart from the rules.
#include <gtest/gtest.h>

#include <regex>

#include "cfdi/common/document.h"
#include "cfdi/common/document_checks.h"

namespace {

// The figures agree: 2 x 50.00 = 100.00, 16% of that is 16.00, and 100.00 - 0.00 + 16.00 = 116.00.
// The tests edit this as text, so attribute order and blanks matter: FormaPago is searched with
// the blank after it and MetodoPago with the one before it. The concept's taxes must stay ahead of
// the document's, because an edit changes the first match and the two transfer lines read the
// same.
const std::string kFactura40 =
    R"(<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/4" Version="4.0" FormaPago="01" SubTotal="100.00" )"
    R"(Descuento="0.00" Moneda="MXN" Total="116.00" TipoDeComprobante="I" MetodoPago="PUE" LugarExpedicion="86000">)"
    R"(<cfdi:Receptor Rfc="CMT981005TA7" Nombre="CONSTRUCTORA" DomicilioFiscalReceptor="86100" RegimenFiscalReceptor="601" UsoCFDI="G03"/>)"
    R"(<cfdi:Conceptos><cfdi:Concepto Cantidad="2" ValorUnitario="50.00" Importe="100.00" ObjetoImp="02"><cfdi:Impuestos>)"
    R"(<cfdi:Traslados><cfdi:Traslado Base="100.00" Impuesto="002" TipoFactor="Tasa" TasaOCuota="0.160000" Importe="16.00"/>)"
    R"(</cfdi:Traslados></cfdi:Impuestos></cfdi:Concepto></cfdi:Conceptos>)"
    R"(<cfdi:Impuestos TotalImpuestosTrasladados="16.00"><cfdi:Traslados><cfdi:Traslado Base="100.00" Impuesto="002" )"
    R"(TipoFactor="Tasa" TasaOCuota="0.160000" Importe="16.00"/></cfdi:Traslados></cfdi:Impuestos></cfdi:Comprobante>)";

// A 3.3 payment of a dollar invoice in pesos at 17.24 pesos the dollar (0.058 dollars the peso).
const std::string kPago33 =
    R"(<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/3" xmlns:pago10="http://www.sat.gob.mx/Pagos" Version="3.3" )"
    R"(SubTotal="0" Moneda="XXX" Total="0" TipoDeComprobante="P" LugarExpedicion="86000"><cfdi:Conceptos>)"
    R"(<cfdi:Concepto Cantidad="1" ValorUnitario="0" Importe="0"/></cfdi:Conceptos><cfdi:Complemento>)"
    R"(<pago10:Pagos Version="1.0"><pago10:Pago FormaDePagoP="03" MonedaP="MXN" Monto="870.00"><pago10:DoctoRelacionado IdDocumento="A-1" )"
    R"(MonedaDR="USD" TipoCambioDR="0.058" ImpSaldoAnt="100.00" ImpPagado="50.46" ImpSaldoInsoluto="49.54"/>)"
    R"(</pago10:Pago></pago10:Pagos></cfdi:Complemento></cfdi:Comprobante>)";

// The same payment in the 2.0 complement, where the rate is EquivalenciaDR.
std::string pagos20(std::string xml) {
    // The closing quote in the pattern ties the match to the end of the namespace URI. The prefix
    // pago10, the complement's Version 1.0 and the surrounding 3.3 document stay as they were, so
    // the namespace and the rate's attribute name are all that tell the two forms apart here.
    xml = std::regex_replace(xml, std::regex("sat.gob.mx/Pagos\""), "sat.gob.mx/Pagos20\"");
    // Edits that mention TipoCambioDR have to be made before this call, since the name is gone
    // afterwards. That is why the cases wrap replaced() in pagos20() and not the other way round.
    return std::regex_replace(xml, std::regex("TipoCambioDR"), "EquivalenciaDR");
}

// Runs one check over a document given as text; an empty result means that the check found nothing
// to refuse. checkRules and checkAmounts share this signature, so the same text can be put to
// either one and their answers compared.
std::string rule(const std::string& xml, std::string (*check)(pugi::xml_node)) {
    pugi::xml_document doc;
    cfdi::parseDocument(xml, doc);
    // The check receives a node handle into the tree that doc owns. The answer is a string of its
    // own, so it outlives the tree, which is freed on return.
    return check(doc);
}

// Changes the first occurrence only and works on its own copy, so the shared constants stay
// intact. To reach a later occurrence, the searched text must include enough of its surroundings
// to be unique.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
    const auto at = s.find(from);
    // A fragment that is no longer in the document fails the test and prints the fragment;
    // otherwise the case would run on an unbroken document. It is EXPECT because ASSERT returns
    // without a value and does not compile in a function that returns a string.
    EXPECT_NE(at, std::string::npos) << from;
    // Without this guard a missing fragment would make replace throw std::out_of_range and end the
    // test before the other cases run.
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

// Turns a 4.0 text into 3.3 by its namespace and Version alone. Attributes such as ObjetoImp and
// DomicilioFiscalReceptor remain, so the result serves to show how the checks behave for the
// version, not as a model of a 3.3 document.
std::string as33(const std::string& xml) {
    return std::regex_replace(std::regex_replace(xml, std::regex("cfd/4"), "cfd/3"), std::regex("Version=\"4.0\""),
                              "Version=\"3.3\"");
}

const std::string kTrasladoConcepto =
    R"(<cfdi:Traslado Base="100.00" Impuesto="002" TipoFactor="Tasa" TasaOCuota="0.160000" Importe="16.00"/>)";

// Guards against rules that refuse too much: the base documents and variants at the limits must
// all come back empty. It also gives the table of refusals its footing, since a case there proves
// something only if its document was accepted before the edit.
TEST(DocumentChecksTest, SoundDocumentsPass) {
    EXPECT_EQ(rule(kFactura40, cfdi::checkRules), "");
    EXPECT_EQ(rule(kFactura40, cfdi::checkAmounts), "");
    EXPECT_EQ(rule(as33(kFactura40), cfdi::checkRules), "");
    // The paid dollars go back to pesos by division: 50.46 / 0.058 = 870.00, exactly the Monto, so
    // paying the whole amount passes. With 50.50 the same division gives 870.69, which the table
    // of refusals expects to be rejected. The balance follows as well: 100.00 - 50.46 = 49.54.
    EXPECT_EQ(rule(kPago33, cfdi::checkRules), "");
    EXPECT_EQ(rule(pagos20(kPago33), cfdi::checkRules), "");
    // When document and payment share a currency the two complements differ: 2.0 wants
    // EquivalenciaDR equal to 1, while 1.0 refuses a TipoCambioDR. This document also applies only
    // 50.46 of the 870.00 paid, so a payment not fully applied is accepted.
    EXPECT_EQ(
        rule(pagos20(replaced(kPago33, R"(MonedaDR="USD" TipoCambioDR="0.058")", R"(MonedaDR="MXN" TipoCambioDR="1")")),
             cfdi::checkRules),
        "");
    // Values at the edge of their bounds, and a generic receiver with what it needs.
    const std::string generico = replaced(
        replaced(
            kFactura40,
            R"(Rfc="CMT981005TA7" Nombre="CONSTRUCTORA" DomicilioFiscalReceptor="86100" RegimenFiscalReceptor="601" UsoCFDI="G03")",
            R"(Rfc="XAXX010101000" Nombre="PUBLICO EN GENERAL" DomicilioFiscalReceptor="86000" RegimenFiscalReceptor="616" UsoCFDI="S01")"),
        "<cfdi:Receptor", R"(<cfdi:InformacionGlobal Periodicidad="01" Meses="12" Año="2026"/><cfdi:Receptor)");
    // Only checkRules is asked, because some variants no longer add up: the concept's tax of 16.01
    // faces 16.00 in the document, and the added withholdings have no counterpart there. 16.01 is
    // the upper bound for 100.00 at 0.160000, and 125.00 lies just under the 125.02 allowed for 2
    // x 50.00. Withheld IVA at 0.106667 gives 10.6667, written 10.67, and 0.1 must count as the
    // same rate as 0.100000. The variants have no names, so a failure prints the whole document.
    for (const std::string& xml :
         {replaced(kFactura40, R"(TasaOCuota="0.160000" Importe="16.00"/>)",
                   R"(TasaOCuota="0.160000" Importe="16.01"/>)"),
          replaced(kFactura40, R"(Importe="100.00" ObjetoImp)", R"(Importe="125.00" ObjetoImp)"),
          replaced(kFactura40, R"(Moneda="MXN")", R"(Moneda="MXN" TipoCambio="1")"), generico,
          // Rates within the catalogue's ranges, and one written short.
          replaced(kFactura40, "</cfdi:Traslados></cfdi:Impuestos></cfdi:Concepto>",
                   R"(</cfdi:Traslados><cfdi:Retenciones><cfdi:Retencion Base="100.00" Impuesto="002" )"
                   R"(TipoFactor="Tasa" TasaOCuota="0.106667" Importe="10.67"/><cfdi:Retencion Base="100.00" )"
                   R"(Impuesto="001" TipoFactor="Tasa" TasaOCuota="0.1" Importe="10.00"/></cfdi:Retenciones>)"
                   R"(</cfdi:Impuestos></cfdi:Concepto>)")})
        EXPECT_EQ(rule(xml, cfdi::checkRules), "") << xml;
}

// Some documents break several rules at once while a single refusal is expected, so these cases
// also fix the order of reporting. Changing only the RFC to XAXX010101000 leaves regime 601, use
// G03 and postal code 86100 all wrong: the regime is named first, then the use once the regime is
// 616, then the postal code once the use is S01. Likewise a payment in USD makes the document's
// TipoCambioDR out of place, yet the missing TipoCambioP is what gets reported.
TEST(DocumentChecksTest, EachRuleRefusesTheDocumentBuiltToBreakIt) {
    struct Case {
        // Printed when a case fails; it takes no part in the comparison.
        const char* name;
        // Figures around the fault are kept consistent so that the intended rule is the one that
        // answers. A rate of 0.150000 comes with 15.00 on a base of 100.00, within its bounds,
        // leaving the catalogue to refuse it. 40.00 - 50.46 = -10.46 is correct arithmetic, so
        // only the sign offends. 50.455 + 49.545 = 100.00, and 50.455 / 0.058 = 869.91 stays below
        // the Monto, so only the decimals offend.
        std::string xml;
        // The bounds quoted come from half a unit of the last written decimal. Quantity 2 and
        // price 50.00 give 1.5 x 49.995 = 74.9925 and 2.5 x 50.005 = 125.0125; the lower end is
        // cut to 74.99 and the upper raised to 125.02. For taxes only the base moves: 99.995 and
        // 100.005 at 0.16 give 15.99 and 16.01. The Importe's own decimals set the precision:
        // 65.3200 on 408.24 is held to 408.245 x 0.16 = 65.3192, whereas two decimals would allow
        // 65.32.
        std::string refusal;  // the rule's name and what breaks it
    } cases[] = {
        {"Importe beyond Cantidad x ValorUnitario",
         replaced(kFactura40, R"(Importe="100.00" ObjetoImp)",
                  R"(Importe="126.00" ObjetoImp)"),  // 2.5 x 50.005 = 125.0125
         "límites del importe de los conceptos: el Importe 126.00 del concepto 1 está fuera de los límites de Cantidad "
         "× "
         "ValorUnitario [74.99, 125.02]."},
        {"a tax amount beyond its bounds",
         replaced(kFactura40, kTrasladoConcepto, replaced(kTrasladoConcepto, "16.00", "16.02")),
         "límites de los impuestos: el impuesto trasladado 002 del concepto 1 (16.02 sobre la base 100.00 a 0.160000) "
         "está "
         "fuera de sus límites [15.99, 16.01]."},
        {"four decimals narrow the bounds",
         replaced(
             kFactura40, kTrasladoConcepto,
             R"(<cfdi:Traslado Base="408.24" Impuesto="002" TipoFactor="Tasa" TasaOCuota="0.160000" Importe="65.3200"/>)"),
         "límites de los impuestos: el impuesto trasladado 002 del concepto 1 (65.3200 sobre la base 408.24 a "
         "0.160000) está "
         "fuera de sus límites [65.3176, 65.3192]."},
        {"a withholding beyond its bounds",
         replaced(
             kFactura40, "</cfdi:Traslados></cfdi:Impuestos></cfdi:Concepto>",
             R"(</cfdi:Traslados><cfdi:Retenciones><cfdi:Retencion Base="100.00" Impuesto="001" TipoFactor="Tasa" )"
             R"(TasaOCuota="0.100000" Importe="10.50"/></cfdi:Retenciones></cfdi:Impuestos></cfdi:Concepto>)"),
         "límites de los impuestos: el impuesto retenido 001 del concepto 1 (10.50 sobre la base 100.00 a 0.100000) "
         "está "
         "fuera de sus límites [9.99, 10.01]."},
        {"exempt with a rate",
         replaced(kFactura40, kTrasladoConcepto, replaced(kTrasladoConcepto, "Tasa\"", "Exento\"")),
         "impuestos exentos: el traslado exento del concepto 1 lleva TasaOCuota o Importe."},
        {"exempt with an amount",
         replaced(kFactura40, kTrasladoConcepto,
                  R"(<cfdi:Traslado Base="100.00" Impuesto="002" TipoFactor="Exento" Importe="0.00"/>)"),
         "impuestos exentos: el traslado exento del concepto 1 lleva TasaOCuota o Importe."},
        {"a rate without its amount",
         replaced(kFactura40, kTrasladoConcepto,
                  R"(<cfdi:Traslado Base="100.00" Impuesto="002" TipoFactor="Tasa" TasaOCuota="0.160000"/>)"),
         "impuestos exentos: un impuesto del concepto 1 sin TasaOCuota o sin Importe no es exento."},
        {"3.3: exempt at the document level",
         as33(replaced(
             kFactura40,
             R"(<cfdi:Traslados><cfdi:Traslado Base="100.00" Impuesto="002" TipoFactor="Tasa" TasaOCuota="0.160000" Importe="16.00"/></cfdi:Traslados></cfdi:Impuestos></cfdi:Comprobante>)",
             R"(<cfdi:Traslados><cfdi:Traslado Impuesto="002" TipoFactor="Exento"/></cfdi:Traslados></cfdi:Impuestos></cfdi:Comprobante>)")),
         "impuestos exentos: un traslado exento figura en los impuestos del comprobante."},
        {"a document's transfer without its amount",
         replaced(kFactura40,
                  R"(TasaOCuota="0.160000" Importe="16.00"/></cfdi:Traslados></cfdi:Impuestos></cfdi:Comprobante>)",
                  R"(TasaOCuota="0.160000"/></cfdi:Traslados></cfdi:Impuestos></cfdi:Comprobante>)"),
         "impuestos exentos: un traslado del comprobante sin TasaOCuota o sin Importe no es exento."},
        {"an IVA rate outside the catalogue",
         replaced(
             kFactura40, kTrasladoConcepto,
             R"(<cfdi:Traslado Base="100.00" Impuesto="002" TipoFactor="Tasa" TasaOCuota="0.150000" Importe="15.00"/>)"),
         "tasa o cuota: el impuesto trasladado 002 Tasa 0.150000 del concepto 1 no está en el catálogo c_TasaOCuota."},
        {"ISR transferred",
         replaced(
             kFactura40, kTrasladoConcepto,
             R"(<cfdi:Traslado Base="100.00" Impuesto="001" TipoFactor="Tasa" TasaOCuota="0.100000" Importe="10.00"/>)"),
         "tasa o cuota: el impuesto trasladado 001 Tasa 0.100000 del concepto 1 no está en el catálogo c_TasaOCuota."},
        {"IVA withheld beyond its range",
         replaced(
             kFactura40, "</cfdi:Traslados></cfdi:Impuestos></cfdi:Concepto>",
             R"(</cfdi:Traslados><cfdi:Retenciones><cfdi:Retencion Base="100.00" Impuesto="002" TipoFactor="Tasa" )"
             R"(TasaOCuota="0.170000" Importe="17.00"/></cfdi:Retenciones></cfdi:Impuestos></cfdi:Concepto>)"),
         "tasa o cuota: el impuesto retenido 002 Tasa 0.170000 del concepto 1 no está en el catálogo c_TasaOCuota."},
        {"a document's rate outside the catalogue",
         replaced(kFactura40,
                  R"(TasaOCuota="0.160000" Importe="16.00"/></cfdi:Traslados></cfdi:Impuestos></cfdi:Comprobante>)",
                  R"(TasaOCuota="0.150000" Importe="16.00"/></cfdi:Traslados></cfdi:Impuestos></cfdi:Comprobante>)"),
         "tasa o cuota: el impuesto trasladado 002 Tasa 0.150000 del comprobante no está en el catálogo c_TasaOCuota."},
        {"more decimals than the currency's", replaced(kFactura40, R"(Total="116.00")", R"(Total="116.000")"),
         "decimales de la moneda: el atributo Total del comprobante (116.000) tiene más decimales de los 2 de la "
         "moneda MXN."},
        {"won with cents", replaced(kFactura40, R"(Moneda="MXN")", R"(Moneda="KRW" TipoCambio="0.0128")"),
         "decimales de la moneda: el atributo SubTotal del comprobante (100.00) tiene más decimales de los 0 de la "
         "moneda KRW."},
        {"dollars without their rate", replaced(kFactura40, R"(Moneda="MXN")", R"(Moneda="USD")"),
         "tipo de cambio: falta el TipoCambio de la moneda USD."},
        {"pesos at another rate", replaced(kFactura40, R"(Moneda="MXN")", R"(Moneda="MXN" TipoCambio="17.5")"),
         "tipo de cambio: el TipoCambio de la moneda MXN no es 1."},
        {"an income concept at no price",
         replaced(kFactura40, R"(ValorUnitario="50.00" Importe="100.00")", R"(ValorUnitario="0.00" Importe="0.00")"),
         "valor unitario: el ValorUnitario del concepto 1 de un comprobante de ingreso no es mayor que cero."},
        {"a credit note at no price",
         replaced(replaced(kFactura40, R"(ValorUnitario="50.00" Importe="100.00")",
                           R"(ValorUnitario="0.00" Importe="0.00")"),
                  R"(TipoDeComprobante="I")", R"(TipoDeComprobante="E")"),
         "valor unitario: el ValorUnitario del concepto 1 de un comprobante de egreso no es mayor que cero."},
        {"an income without payment method", replaced(kFactura40, R"( MetodoPago="PUE")", ""),
         "método y forma de pago: un comprobante de ingreso lleva MetodoPago (PUE o PPD)."},
        {"3.3: an income without payment method", as33(replaced(kFactura40, R"( MetodoPago="PUE")", "")),
         "método y forma de pago: un comprobante de ingreso lleva MetodoPago (PUE o PPD)."},
        {"an income without payment form", replaced(kFactura40, R"(FormaPago="01" )", ""),
         "método y forma de pago: un comprobante de ingreso lleva FormaPago."},
        {"3.3: an income without payment form", as33(replaced(kFactura40, R"(FormaPago="01" )", "")),
         "método y forma de pago: un comprobante de ingreso lleva FormaPago."},
        {"PPD paid in cash", replaced(kFactura40, R"(MetodoPago="PUE")", R"(MetodoPago="PPD")"),
         "método y forma de pago: con MetodoPago PPD la FormaPago debe ser 99, no \"01\"."},
        {"generic RFC with a company's regime", replaced(kFactura40, R"(Rfc="CMT981005TA7")", R"(Rfc="XAXX010101000")"),
         "RFC genérico: el RFC genérico XAXX010101000 lleva el régimen 616, no 601."},
        {"generic RFC with G03",
         replaced(replaced(kFactura40, R"(Rfc="CMT981005TA7")", R"(Rfc="XAXX010101000")"),
                  R"(RegimenFiscalReceptor="601")", R"(RegimenFiscalReceptor="616")"),
         "RFC genérico: el RFC genérico XAXX010101000 lleva el UsoCFDI S01, no G03."},
        {"generic RFC elsewhere",
         replaced(replaced(kFactura40, R"(Rfc="CMT981005TA7")", R"(Rfc="XAXX010101000")"),
                  R"(RegimenFiscalReceptor="601" UsoCFDI="G03")", R"(RegimenFiscalReceptor="616" UsoCFDI="S01")"),
         "RFC genérico: el domicilio fiscal del RFC genérico XAXX010101000 debe ser el LugarExpedicion 86000, no "
         "86100."},
        {"a foreign receiver with a company's regime",
         replaced(kFactura40, R"(Rfc="CMT981005TA7")", R"(Rfc="XEXX010101000")"),
         "RFC genérico: el RFC genérico XEXX010101000 lleva el régimen 616, no 601."},
        {"the general public without InformacionGlobal",
         replaced(
             kFactura40,
             R"(Rfc="CMT981005TA7" Nombre="CONSTRUCTORA" DomicilioFiscalReceptor="86100" RegimenFiscalReceptor="601" UsoCFDI="G03")",
             R"(Rfc="XAXX010101000" Nombre="PUBLICO EN GENERAL" DomicilioFiscalReceptor="86000" RegimenFiscalReceptor="616" UsoCFDI="S01")"),
         "información global: un comprobante al público en general lleva InformacionGlobal."},
        {"InformacionGlobal to a company",
         replaced(kFactura40, "<cfdi:Receptor",
                  R"(<cfdi:InformacionGlobal Periodicidad="01" Meses="12" Año="2026"/><cfdi:Receptor)"),
         "información global: solo un comprobante al RFC XAXX010101000 con el nombre PUBLICO EN GENERAL lleva "
         "InformacionGlobal."},
        {"G03 with regime 616",
         replaced(kFactura40, R"(RegimenFiscalReceptor="601")", R"(RegimenFiscalReceptor="616")"),
         "uso del CFDI por régimen: el UsoCFDI G03 no corresponde al régimen 616 del receptor."},
        {"a personal deduction for a company", replaced(kFactura40, R"(UsoCFDI="G03")", R"(UsoCFDI="D01")"),
         "uso del CFDI por régimen: el UsoCFDI D01 no corresponde al régimen 601 del receptor."},
        {"taxes on a concept not subject to them", replaced(kFactura40, R"(ObjetoImp="02")", R"(ObjetoImp="01")"),
         "objeto del impuesto: el concepto 1 lleva impuestos con ObjetoImp 01; solo 02 los lleva."},
        {"a payment of nothing", replaced(kPago33, R"(Monto="870.00")", R"(Monto="0.00")"),
         "pagos: el Monto de un pago no es mayor que cero."},
        {"a dollar invoice paid in pesos without the rate", replaced(kPago33, R"( TipoCambioDR="0.058")", ""),
         "pagos: falta el TipoCambioDR del documento A-1 en USD pagado en MXN."},
        {"paid beyond the payment",
         replaced(kPago33, R"(ImpPagado="50.46" ImpSaldoInsoluto="49.54")",
                  R"(ImpPagado="50.50" ImpSaldoInsoluto="49.50")"),
         "pagos: lo pagado de los documentos relacionados (870.69) excede el Monto 870.00."},
        {"balances that do not follow", replaced(kPago33, R"(ImpSaldoInsoluto="49.54")", R"(ImpSaldoInsoluto="49.55")"),
         "pagos: ImpSaldoAnt - ImpPagado no es ImpSaldoInsoluto en el documento A-1."},
        {"a payment to be defined", replaced(kPago33, R"(FormaDePagoP="03")", R"(FormaDePagoP="99")"),
         "pagos: la FormaDePagoP \"99\" de un pago no es una forma de pago del catálogo (ni 99)."},
        {"a payment in no currency", replaced(kPago33, R"(MonedaP="MXN")", R"(MonedaP="XXX")"),
         "pagos: un pago no se hace en la moneda XXX."},
        {"a payment in pesos at another rate",
         replaced(kPago33, R"(MonedaP="MXN")", R"(MonedaP="MXN" TipoCambioP="17.24")"),
         "pagos: el TipoCambioP de un pago en MXN no es 1."},
        {"a payment beyond the currency's decimals", replaced(kPago33, R"(Monto="870.00")", R"(Monto="870.001")"),
         "pagos: el Monto 870.001 de un pago tiene más decimales que la moneda MXN."},
        {"a rate for a document in the payment's currency", replaced(kPago33, R"(MonedaDR="USD")", R"(MonedaDR="MXN")"),
         "pagos: el documento A-1 en la moneda del pago lleva TipoCambioDR."},
        {"2.0: no EquivalenciaDR in the payment's currency",
         pagos20(replaced(kPago33, R"(MonedaDR="USD" TipoCambioDR="0.058")", R"(MonedaDR="MXN")")),
         "pagos: el EquivalenciaDR del documento A-1 en la moneda del pago no es 1."},
        {"2.0: a dollar invoice without its EquivalenciaDR", pagos20(replaced(kPago33, R"( TipoCambioDR="0.058")", "")),
         "pagos: falta el EquivalenciaDR del documento A-1 en USD pagado en MXN."},
        {"a balance beyond the document's decimals",
         replaced(kPago33, R"(ImpPagado="50.46" ImpSaldoInsoluto="49.54")",
                  R"(ImpPagado="50.455" ImpSaldoInsoluto="49.545")"),
         "pagos: el ImpPagado del documento A-1 tiene más decimales que la moneda USD."},
        {"nothing paid of a document",
         replaced(kPago33, R"(ImpPagado="50.46" ImpSaldoInsoluto="49.54")",
                  R"(ImpPagado="0.00" ImpSaldoInsoluto="100.00")"),
         "pagos: el ImpPagado del documento A-1 no es mayor que cero."},
        {"more paid than owed",
         replaced(kPago33, R"(ImpSaldoAnt="100.00" ImpPagado="50.46" ImpSaldoInsoluto="49.54")",
                  R"(ImpSaldoAnt="40.00" ImpPagado="50.46" ImpSaldoInsoluto="-10.46")"),
         "pagos: el ImpSaldoInsoluto del documento A-1 es negativo."},
        {"a payment document in pesos", replaced(kPago33, R"(Moneda="XXX")", R"(Moneda="MXN")"),
         "pagos: un comprobante de pago lleva Moneda XXX, SubTotal 0 y Total 0."},
        {"a payment document with a payment form",
         replaced(kPago33, R"(Moneda="XXX")", R"(Moneda="XXX" FormaPago="03")"),
         "pagos: un comprobante de pago no lleva FormaPago."},
        {"a dollar payment without its rate", replaced(kPago33, R"(MonedaP="MXN")", R"(MonedaP="USD")"),
         "pagos: falta el TipoCambioP del pago en USD."},
    };
    // The whole text is compared, so rewording a message, or changing how it prints an amount or a
    // bound, breaks its case here. EXPECT lets the remaining cases run after a failure. The
    // documents are all built before this loop, so a fragment that replaced() misses is reported
    // without the case's name.
    for (const Case& c : cases) EXPECT_EQ(rule(c.xml, cfdi::checkRules), c.refusal) << c.name;
}

// Keeps the two checks apart: a total that disagrees with its parts must be silent in checkRules
// and reported by checkAmounts, whose messages carry no rule name in front.
TEST(DocumentChecksTest, SumsThatDoNotAddUpAreNotRules) {
    // A tax amount within its bounds that the document's line does not sum is a sum, not a rule.
    const std::string xml = replaced(kFactura40, kTrasladoConcepto, replaced(kTrasladoConcepto, "16.00", "16.01"));
    // 16.01 is the last amount allowed for 100.00 at 0.160000, so the concept on its own is
    // acceptable.
    EXPECT_EQ(rule(xml, cfdi::checkRules), "");
    // The cent of tolerance that a concept's tax enjoys does not extend to sums: the document's
    // 16.00 against 16.01 from its only concept is already a mismatch.
    EXPECT_EQ(
        rule(xml, cfdi::checkAmounts),
        "el impuesto trasladado 002 Tasa 0.160000 del comprobante (16.00) no es la suma de los conceptos (16.01).");
    // A zero line of the document that no concept carries.
    const std::string cero = replaced(
        kFactura40, "</cfdi:Traslados></cfdi:Impuestos></cfdi:Comprobante>",
        R"(<cfdi:Traslado Base="0.00" Impuesto="002" TipoFactor="Tasa" TasaOCuota="0.000000" Importe="0.00"/></cfdi:Traslados>)"
        R"(</cfdi:Impuestos></cfdi:Comprobante>)");
    // Zero adds nothing to any sum, so comparing amounts alone would let this line through. The
    // refusal shows that each tax and rate in the document's transfers must also occur in a
    // concept. The long closing text in the edit places the line in the document's list and not in
    // the concept's.
    EXPECT_EQ(rule(cero, cfdi::checkAmounts),
              "el impuesto trasladado 002 Tasa 0.000000 del comprobante no está en los conceptos.");
    // A sum written short of the currency's decimals is compared at them, not at its own.
    const std::string corto = replaced(replaced(kFactura40, R"(SubTotal="100.00")", R"(SubTotal="100")"),
                                       R"(Importe="100.00" ObjetoImp)", R"(Importe="100.40" ObjetoImp)");
    // At the SubTotal's own precision of no decimals, 100.40 would round to 100 and seem to agree.
    // At the two decimals of MXN it is 100.00 against 100.40, which differ. The message still
    // quotes the SubTotal as written, without padding it to 100.00.
    EXPECT_EQ(rule(corto, cfdi::checkAmounts),
              "el SubTotal 100 no es la suma de los importes de los conceptos (100.40).");
}

}  // namespace
