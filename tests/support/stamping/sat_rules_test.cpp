// The provider's validation rules, one broken document per rule and version: a valid document
// (a 3.3 invoice, a 4.0 invoice, a 3.3 payment with Pagos 1.0, a 4.0 payment with Pagos 2.0),
// one value changed, sealed again with the authority's test seal, and refused with the rule's
// code and id. The bounds of a tax amount are checked at their edges with the issue's numbers.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "support/files.h"
#include "support/stamping/cfdi_oracle.h"
#include "support/stamping/sat_rules.h"
#include "support/stamping/stamping_provider.h"
#include "support/stamping/test_seal.h"
#include "support/tls/test_ca.h"

namespace {

using testsupport::ReceivedRequest;
using testsupport::StampingAnswer;
using Change = std::function<std::string(std::string)>;

// The text with the first `from` replaced by `to`; the test fails when `from` is not there.
std::string swap(std::string text, const std::string& from, const std::string& to) {
    // Searches for the first match, so `from` has to be long enough to pick the right place.
    // `Importe="458.90"` alone could be a concept's tax line or the document's own, so the cases
    // add neighbouring attributes to tell them apart.
    const std::size_t at = text.find(from);
    // A non-fatal check: the test is marked failed and goes on, with the text that was not found
    // in the report.
    EXPECT_NE(at, std::string::npos) << from;
    // The guard is needed because `replace` at `npos` throws `std::out_of_range`, which would end
    // the whole test instead of failing one case.
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

Change swaps(std::vector<std::pair<std::string, std::string>> pairs) {
    // The pairs are captured by value, since the returned function is kept in the table of cases
    // and called long after `swaps` has returned.
    return [pairs](std::string x) {
        // Each replacement works on the result of the one before it, so a later `from` must match
        // the text as already changed.
        for (const auto& [from, to] : pairs) x = swap(x, from, to);
        return x;
    };
}

// A payment of 50.46 USD of an invoice, in pesos at 17.50 (0.057143 dollars per peso).
const char* const pagos10 = R"(<?xml version="1.0" encoding="UTF-8"?>
<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/3" xmlns:pago10="http://www.sat.gob.mx/Pagos" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xsi:schemaLocation="http://www.sat.gob.mx/cfd/3 http://www.sat.gob.mx/sitio_internet/cfd/3/cfdv33.xsd http://www.sat.gob.mx/Pagos http://www.sat.gob.mx/sitio_internet/cfd/Pagos/Pagos10.xsd" Version="3.3" Serie="P" Folio="1" Fecha="2024-03-01T10:00:00" Sello="" NoCertificado="" Certificado="" SubTotal="0" Moneda="XXX" Total="0" TipoDeComprobante="P" LugarExpedicion="76802">
  <cfdi:Emisor Rfc="EKU9003173C9" Nombre="ESCUELA KEMPER URGATE" RegimenFiscal="601"/>
  <cfdi:Receptor Rfc="DIM8701081LA" Nombre="DAY INTERNATIONAL DE MEXICO SA DE CV" UsoCFDI="P01"/>
  <cfdi:Conceptos>
    <cfdi:Concepto ClaveProdServ="84111506" Cantidad="1" ClaveUnidad="ACT" Descripcion="Pago" ValorUnitario="0" Importe="0"/>
  </cfdi:Conceptos>
  <cfdi:Complemento>
    <pago10:Pagos Version="1.0">
      <pago10:Pago FechaPago="2024-03-01T09:00:00" FormaDePagoP="03" MonedaP="MXN" Monto="883.05">
        <pago10:DoctoRelacionado IdDocumento="0C2B5B8F-7E3A-4F5C-9B1D-2A6E8C4D1F00" Serie="F" Folio="7" MonedaDR="USD" TipoCambioDR="0.057143" MetodoDePagoDR="PPD" NumParcialidad="1" ImpSaldoAnt="100.00" ImpPagado="50.46" ImpSaldoInsoluto="49.54"/>
      </pago10:Pago>
    </pago10:Pagos>
  </cfdi:Complemento>
</cfdi:Comprobante>
)";

// The same payment under Pagos 2.0. 50.46 USD / 0.057143 = 883.048, which gives the 883.05 pesos
// of both Monto and MontoTotalPagos, and 100.00 - 50.46 leaves the balance of 49.54. Unlike the
// 1.0 text it states TipoCambioP="1" for pesos and calls the invoice's rate EquivalenciaDR. The
// cases below look for pieces of this text literally, so a change to its values or attribute order
// must be made there too.
const char* const pagos20 = R"(<?xml version="1.0" encoding="UTF-8"?>
<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/4" xmlns:pago20="http://www.sat.gob.mx/Pagos20" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xsi:schemaLocation="http://www.sat.gob.mx/cfd/4 http://www.sat.gob.mx/sitio_internet/cfd/4/cfdv40.xsd http://www.sat.gob.mx/Pagos20 http://www.sat.gob.mx/sitio_internet/cfd/Pagos/Pagos20.xsd" Version="4.0" Serie="P" Folio="1" Fecha="2024-03-01T10:00:00" Sello="" NoCertificado="" Certificado="" SubTotal="0" Moneda="XXX" Total="0" TipoDeComprobante="P" Exportacion="01" LugarExpedicion="86000">
  <cfdi:Emisor Rfc="EKU9003173C9" Nombre="ESCUELA KEMPER URGATE" RegimenFiscal="601"/>
  <cfdi:Receptor Rfc="MCI7306249Y1" Nombre="MUNICIPIO DE CUAUTITLAN IZCALLI" DomicilioFiscalReceptor="54700" RegimenFiscalReceptor="603" UsoCFDI="CP01"/>
  <cfdi:Conceptos>
    <cfdi:Concepto ClaveProdServ="84111506" Cantidad="1" ClaveUnidad="ACT" Descripcion="Pago" ValorUnitario="0" Importe="0" ObjetoImp="01"/>
  </cfdi:Conceptos>
  <cfdi:Complemento>
    <pago20:Pagos Version="2.0">
      <pago20:Totales MontoTotalPagos="883.05"/>
      <pago20:Pago FechaPago="2024-03-01T09:00:00" FormaDePagoP="03" MonedaP="MXN" TipoCambioP="1" Monto="883.05">
        <pago20:DoctoRelacionado IdDocumento="0C2B5B8F-7E3A-4F5C-9B1D-2A6E8C4D1F00" Serie="F" Folio="7" MonedaDR="USD" EquivalenciaDR="0.057143" NumParcialidad="1" ImpSaldoAnt="100.00" ImpPagado="50.46" ImpSaldoInsoluto="49.54" ObjetoImpDR="01"/>
      </pago20:Pago>
    </pago20:Pagos>
  </cfdi:Complemento>
</cfdi:Comprobante>
)";

// Holds one provider, one test seal and four valid documents for the whole suite. A test picks a
// base by version and hands `judge` a change; the change gets its own copy of the text, so the
// bases stay valid whatever order the tests run in.
class SatRulesTest : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. The seal must exist before `bases_` is
    // filled, because the 3.3 invoice and both payments take their certificate data or their whole
    // text from it.
    static void SetUpTestSuite() {
        peer_ = std::make_unique<testsupport::ProviderWithCa>();
        seal_ = std::make_unique<testsupport::TestSeal>();
        // Fills in the certificate and its number, which the payment texts above leave empty. It
        // needs no capture because `seal_` is static.
        auto withSeal = [](std::string xml) {
            // The attribute carries the certificate as base64 of its DER bytes, without PEM header
            // lines.
            xml = testsupport::setAttribute(xml, "Certificado",
                                            testsupport::oracle::base64Encode(testsupport::derOf(seal_->cert())));
            return testsupport::setAttribute(xml, "NoCertificado", seal_->number());
        };
        // The keys are the version strings the rules use in their codes, so one string picks both
        // the document and the expected code. A rule with a new version needs a base here. The 4.0
        // fixture comes already stamped, so its stamp is taken off before it is used as a document
        // still to be stamped.
        bases_ = {
            {"3.3", seal_->invoice([](std::string x) { return x; })},
            {"4.0", testsupport::withoutStamp(zq::test::readFixture("cfdi/cfdi40-valid.xml"))},
            {"Pagos10", withSeal(pagos10)},
            {"Pagos20", withSeal(pagos20)},
        };
    }
    // Ends the provider with the suite; the seal and the bases are plain data holders and stay
    // until the program ends or a repeated run replaces them.
    static void TearDownTestSuite() { peer_.reset(); }

    // The provider's verdict on the base of `version` after `change`, sealed again.
    static StampingAnswer judge(const std::string& version, const Change& change) {
        // The change comes before the seal. The rules are applied after the seal is checked, so a
        // document altered once sealed would be refused for its seal and never reach the rule
        // under test. For the same reason a change must leave the document valid against the
        // schema. An unknown version makes `at` throw.
        const std::string xml = seal_->seal(change(bases_.at(version)));
        // The request is built in place as method, path, headers and body and handed straight to
        // the provider, so this helper sends nothing over a connection itself.
        return peer_->provider().judge(
            {"POST", "/timbre/timbrarV5.aspx", {"Content-Type: text/plain", "usrws:demo-pac", "pwdws:Pac-2024"}, xml});
    }

    // The expected code is read from the rules' own table, so correcting a code remembered wrongly
    // needs no change in the tests. It also means that these tests show which rule refused a
    // document, not that the authority really uses that code.
    static std::string codeOf(const std::string& rule, const std::string& version) {
        for (const auto& r : testsupport::rules::table())
            for (const auto& c : r.codes)
                if (r.id == rule && c.version == version) return std::string(c.code);
        // Reached when the rule's id or version is misspelt in a case or has left the table; the
        // text matches no real code, so the comparison fails and shows why.
        return "(no code)";
    }

    // Static because GoogleTest makes a new fixture object for each test; as ordinary members
    // these would have to be built again every time.
    static inline std::unique_ptr<testsupport::ProviderWithCa> peer_;
    static inline std::unique_ptr<testsupport::TestSeal> seal_;
    static inline std::map<std::string, std::string> bases_;
};

// The ground for the other tests: a refusal after a change proves something about the change only
// if the unchanged document is accepted.
TEST_F(SatRulesTest, EveryBaseDocumentIsStamped) {
    for (const auto& [version, xml] : bases_) {
        // The identity change still goes through sealing, so the bases are judged by the same path
        // as the broken documents.
        const StampingAnswer answer = judge(version, [](std::string x) { return x; });
        EXPECT_EQ(answer.code, "000") << version << ": " << answer.message;
    }
}

// Each case names a rule, a version and a change that breaks it. One change can upset several
// rules, but the answer is expected to name the one in the case, so amounts that depend on the
// changed value are adjusted where needed. In the 4.0 "Descuento" case the discount grows to
// 956.05 and the total drops to 3327.00, which keeps 3824.15 - 956.05 + 458.90 true.
TEST_F(SatRulesTest, EachRuleRefusesADocumentThatBreaksIt) {
    // Shared by the three exchange rate cases of 3.3: dollars without a rate, pesos with a rate
    // other than 1, and XXX with any rate at all.
    const std::string pesos33 = R"(Moneda="MXN")";
    // Spans the line break and indentation of the invoice, which must match exactly. The tax line
    // before the closing tag picks the concept with base 353.45, as the tag alone would match
    // whichever concept comes first. The retention is added after that tag: 353.45 × 0.106667 is
    // about 37.70, so its Importe of 40.00 is far out of bounds.
    const std::string retencion33 =
        R"(<cfdi:Traslado Base="353.45" Importe="56.55" Impuesto="002" TasaOCuota="0.160000" TipoFactor="Tasa"/>
        </cfdi:Traslados>)";
    // The receiver is replaced as a whole because the generic receiver cases build on each other.
    // With the generic Rfc, regime 603 is refused first; with 616, use G03 is; with S01, postal
    // code 54700 is; and with 86000 and the general public's name, what is left to refuse is the
    // absent InformacionGlobal.
    const std::string receptor40 =
        R"(Rfc="MCI7306249Y1" Nombre="MUNICIPIO DE CUAUTITLAN IZCALLI" DomicilioFiscalReceptor="54700" RegimenFiscalReceptor="603" UsoCFDI="G03")";
    // The unit price and amount tie the match to the concept, since the document's own Descuento
    // is also 956.04. The discount case goes just past the limit: 3824.16 against an Importe of
    // 3824.15.
    const std::string concepto40 = R"(ValorUnitario="956.04" Importe="3824.15" Descuento="956.04")";
    // Base comes first in the concept's tax line and last in the document's summary line, and that
    // order is what tells the two apart. 2868.11 × 0.16 = 458.8976, hence the 458.90 here and the
    // refusal of 458.95.
    const std::string traslado40 =
        R"(<cfdi:Traslado Base="2868.11" Impuesto="002" TipoFactor="Tasa" TasaOCuota="0.160000" Importe="458.90"/>)";
    // One cent decides the "Pago.Suma" case: the invoice's 50.46 USD is worth 883.048 pesos, which
    // a Monto of 883.05 covers and 883.04 does not.
    const std::string pago10 = R"(MonedaP="MXN" Monto="883.05")";
    // Without the rate, a payment in pesos of a dollar invoice cannot be converted, which is what
    // the case that drops TipoCambioDR relies on.
    const std::string docto10 = R"(MonedaDR="USD" TipoCambioDR="0.057143")";
    // Not shared with `pago10`, as TipoCambioP stands between the currency and the amount in 2.0.
    const std::string pago20 = R"(MonedaP="MXN" TipoCambioP="1" Monto="883.05")";
    // The "Pago.Suma" case of 2.0 moves the rate instead of the amount: 50.46 / 0.057142 =
    // 883.063, more than the 883.05 paid.
    const std::string docto20 = R"(MonedaDR="USD" EquivalenciaDR="0.057143")";

    const std::vector<std::tuple<std::string, std::string, Change>> cases = {
        // CFDI 3.3: the real invoice of the fixtures (two concepts with 16 % IVA and a local tax).
        {"TipoCambio.Requerido", "3.3", swaps({{pesos33, R"(Moneda="USD")"}})},
        {"TipoCambio.MXN", "3.3", swaps({{pesos33, R"(Moneda="MXN" TipoCambio="17.5")"}})},
        {"TipoCambio.XXX", "3.3", swaps({{pesos33, R"(Moneda="XXX" TipoCambio="1")"}})},
        {"Moneda.Decimales", "3.3", swaps({{R"(SubTotal="1709.12")", R"(SubTotal="1709.120")"}})},
        {"MetodoPago.Requerido", "3.3", swaps({{R"( MetodoPago="PUE")", ""}})},
        {"MetodoPago.PPD", "3.3", swaps({{R"(MetodoPago="PUE")", R"(MetodoPago="PPD")"}})},
        {"Concepto.ValorUnitario", "3.3", swaps({{R"(ValorUnitario="353.45")", R"(ValorUnitario="0.00")"}})},
        {"Concepto.Importe", "3.3", swaps({{R"(Cantidad="2.00")", R"(Cantidad="3.00")"}})},
        {"Concepto.Descuento", "3.3",
         swaps({{R"(Descripcion="Restaurante")", R"(Descripcion="Restaurante" Descuento="400.00")"}})},
        {"Impuestos.Exento", "3.3",
         swaps(
             {{R"(<cfdi:Traslado Importe="273.46" Impuesto="002" TasaOCuota="0.160000" TipoFactor="Tasa"/>)",
               R"(<cfdi:Traslado Importe="273.46" Impuesto="002" TasaOCuota="0.160000" TipoFactor="Tasa"/><cfdi:Traslado Importe="0.00" Impuesto="002" TasaOCuota="0.000000" TipoFactor="Exento"/>)"}})},
        {"Impuesto.TipoFactor", "3.3",
         swaps({{R"(Importe="216.91" Impuesto="002" TasaOCuota="0.160000" TipoFactor="Tasa")",
                 R"(Importe="216.91" Impuesto="002" TasaOCuota="0.160000" TipoFactor="Exento")"}})},
        {"Impuesto.TasaOCuota", "3.3",
         swaps({{R"(Importe="216.91" Impuesto="002" TasaOCuota="0.160000")",
                 R"(Importe="216.91" Impuesto="002" TasaOCuota="0.150000")"}})},
        {"Traslado.Importe", "3.3", swaps({{R"(Importe="216.91")", R"(Importe="216.95")"}})},
        {"Retencion.Importe", "3.3",
         swaps(
             {{retencion33,
               retencion33 +
                   R"(<cfdi:Retenciones><cfdi:Retencion Base="353.45" Impuesto="002" TipoFactor="Tasa" TasaOCuota="0.106667" Importe="40.00"/></cfdi:Retenciones>)"}})},
        {"SubTotal", "3.3", swaps({{R"(SubTotal="1709.12")", R"(SubTotal="1709.13")"}})},
        {"Descuento", "3.3",
         swaps({{R"(SubTotal="1709.12")", R"(SubTotal="1709.12" Descuento="10.00")"},
                {R"(Total="2010.01")", R"(Total="2000.01")"}})},
        {"Impuestos.Faltantes", "3.3",
         swaps({{R"(Importe="273.46" Impuesto="002" TasaOCuota="0.160000")",
                 R"(Importe="273.46" Impuesto="002" TasaOCuota="0.080000")"}})},
        {"Impuestos.Lineas", "3.3",
         swaps({{R"(Importe="273.46")", R"(Importe="273.47")"},
                {R"(TotalImpuestosTrasladados="273.46")", R"(TotalImpuestosTrasladados="273.47")"},
                {R"(Total="2010.01")", R"(Total="2010.02")"}})},
        {"TotalImpuestosTrasladados", "3.3",
         swaps({{R"(TotalImpuestosTrasladados="273.46")", R"(TotalImpuestosTrasladados="273.47")"}})},
        {"TotalImpuestosRetenidos", "3.3",
         swaps({{R"(TotalImpuestosTrasladados="273.46")",
                 R"(TotalImpuestosTrasladados="273.46" TotalImpuestosRetenidos="1.00")"}})},
        {"Total", "3.3", swaps({{R"(Total="2010.01")", R"(Total="2010.00")"}})},

        // CFDI 4.0: one concept of 4 × 956.04 with a discount of one unit and 16 % IVA.
        {"TipoCambio.Requerido", "4.0", swaps({{R"(Moneda="MXN")", R"(Moneda="USD")"}})},
        {"TipoCambio.MXN", "4.0", swaps({{R"(Moneda="MXN")", R"(Moneda="MXN" TipoCambio="17.5")"}})},
        {"TipoCambio.XXX", "4.0", swaps({{R"(Moneda="MXN")", R"(Moneda="XXX" TipoCambio="1")"}})},
        {"Moneda.Decimales", "4.0", swaps({{R"(SubTotal="3824.15")", R"(SubTotal="3824.150")"}})},
        {"MetodoPago.Requerido", "4.0", swaps({{R"( MetodoPago="PUE")", ""}})},
        {"MetodoPago.PPD", "4.0", swaps({{R"(MetodoPago="PUE")", R"(MetodoPago="PPD")"}})},
        {"Receptor.Generico.Regimen", "4.0", swaps({{R"(Rfc="MCI7306249Y1")", R"(Rfc="XAXX010101000")"}})},
        {"Receptor.Generico.UsoCFDI", "4.0",
         swaps(
             {{receptor40,
               R"(Rfc="XAXX010101000" Nombre="MUNICIPIO DE CUAUTITLAN IZCALLI" DomicilioFiscalReceptor="54700" RegimenFiscalReceptor="616" UsoCFDI="G03")"}})},
        {"Receptor.Generico.Domicilio", "4.0",
         swaps(
             {{receptor40,
               R"(Rfc="XAXX010101000" Nombre="MUNICIPIO DE CUAUTITLAN IZCALLI" DomicilioFiscalReceptor="54700" RegimenFiscalReceptor="616" UsoCFDI="S01")"}})},
        {"InformacionGlobal", "4.0",
         swaps(
             {{receptor40,
               R"(Rfc="XAXX010101000" Nombre="PUBLICO EN GENERAL" DomicilioFiscalReceptor="86000" RegimenFiscalReceptor="616" UsoCFDI="S01")"}})},
        {"UsoCFDI.Regimen", "4.0", swaps({{R"(RegimenFiscalReceptor="603")", R"(RegimenFiscalReceptor="616")"}})},
        {"Concepto.ValorUnitario", "4.0",
         swaps({{concepto40, R"(ValorUnitario="0" Importe="3824.15" Descuento="956.04")"}})},
        {"Concepto.Importe", "4.0", swaps({{R"(Cantidad="4")", R"(Cantidad="5")"}})},
        {"Concepto.Descuento", "4.0",
         swaps({{concepto40, R"(ValorUnitario="956.04" Importe="3824.15" Descuento="3824.16")"}})},
        {"Concepto.ObjetoImp", "4.0", swaps({{R"(ObjetoImp="02")", R"(ObjetoImp="01")"}})},
        {"Impuesto.TipoFactor", "4.0",
         swaps(
             {{traslado40,
               R"(<cfdi:Traslado Base="2868.11" Impuesto="002" TipoFactor="Exento" TasaOCuota="0.160000" Importe="458.90"/>)"}})},
        {"Impuesto.TasaOCuota", "4.0",
         swaps(
             {{traslado40,
               R"(<cfdi:Traslado Base="2868.11" Impuesto="001" TipoFactor="Tasa" TasaOCuota="0.160000" Importe="458.90"/>)"}})},
        {"Traslado.Importe", "4.0",
         swaps(
             {{traslado40,
               R"(<cfdi:Traslado Base="2868.11" Impuesto="002" TipoFactor="Tasa" TasaOCuota="0.160000" Importe="458.95"/>)"}})},
        {"Retencion.Importe", "4.0",
         swaps(
             {{"</cfdi:Traslados>",
               R"(</cfdi:Traslados><cfdi:Retenciones><cfdi:Retencion Base="2868.11" Impuesto="001" TipoFactor="Tasa" TasaOCuota="0.100000" Importe="300.00"/></cfdi:Retenciones>)"}})},
        {"SubTotal", "4.0", swaps({{R"(SubTotal="3824.15")", R"(SubTotal="3824.16")"}})},
        {"Descuento", "4.0",
         swaps({{R"(Descuento="956.04")", R"(Descuento="956.05")"}, {R"(Total="3327.01")", R"(Total="3327.00")"}})},
        {"Impuestos.Faltantes", "4.0",
         swaps({{R"(Impuesto="002" TipoFactor="Tasa" TasaOCuota="0.160000" Importe="458.90" Base="2868.11")",
                 R"(Impuesto="002" TipoFactor="Tasa" TasaOCuota="0.080000" Importe="458.90" Base="2868.11")"}})},
        {"Impuestos.Lineas", "4.0",
         swaps({{R"(Importe="458.90" Base="2868.11")", R"(Importe="458.90" Base="2868.12")"}})},
        {"TotalImpuestosTrasladados", "4.0",
         swaps({{R"(TotalImpuestosTrasladados="458.90")", R"(TotalImpuestosTrasladados="458.91")"}})},
        {"TotalImpuestosRetenidos", "4.0",
         swaps({{R"(TotalImpuestosTrasladados="458.90")",
                 R"(TotalImpuestosTrasladados="458.90" TotalImpuestosRetenidos="1.00")"}})},
        {"Total", "4.0", swaps({{R"(Total="3327.01")", R"(Total="3327.02")"}})},

        // Pagos 1.0 and 2.0: a payment in pesos of a dollar invoice.
        {"Pagos.Comprobante.Importes", "Pagos10", swaps({{R"(Moneda="XXX")", R"(Moneda="MXN")"}})},
        {"Pagos.Comprobante.Atributos", "Pagos10", swaps({{R"(Moneda="XXX")", R"(Moneda="XXX" FormaPago="03")"}})},
        {"Pago.FormaDePagoP", "Pagos10", swaps({{R"(FormaDePagoP="03")", R"(FormaDePagoP="99")"}})},
        {"Pago.MonedaP", "Pagos10", swaps({{pago10, R"(MonedaP="XXX" Monto="883.05")"}})},
        {"Pago.TipoCambioP", "Pagos10", swaps({{pago10, R"(MonedaP="EUR" Monto="883.05")"}})},
        {"Pago.Monto", "Pagos10", swaps({{pago10, R"(MonedaP="MXN" Monto="0.00")"}})},
        {"Pago.Monto.Decimales", "Pagos10", swaps({{pago10, R"(MonedaP="MXN" Monto="883.050")"}})},
        {"DoctoRelacionado.TipoCambio", "Pagos10", swaps({{docto10, R"(MonedaDR="USD")"}})},
        {"DoctoRelacionado.Decimales", "Pagos10", swaps({{R"(ImpPagado="50.46")", R"(ImpPagado="50.460")"}})},
        {"DoctoRelacionado.Saldo", "Pagos10", swaps({{R"(ImpSaldoInsoluto="49.54")", R"(ImpSaldoInsoluto="49.55")"}})},
        {"Pago.Suma", "Pagos10", swaps({{pago10, R"(MonedaP="MXN" Monto="883.04")"}})},
        {"Pagos.Comprobante.Importes", "Pagos20", swaps({{R"(Moneda="XXX")", R"(Moneda="MXN")"}})},
        {"Pagos.Comprobante.Atributos", "Pagos20", swaps({{R"(Moneda="XXX")", R"(Moneda="XXX" MetodoPago="PUE")"}})},
        {"Pago.FormaDePagoP", "Pagos20", swaps({{R"(FormaDePagoP="03")", R"(FormaDePagoP="99")"}})},
        {"Pago.MonedaP", "Pagos20", swaps({{pago20, R"(MonedaP="XXX" TipoCambioP="1" Monto="883.05")"}})},
        {"Pago.TipoCambioP", "Pagos20", swaps({{pago20, R"(MonedaP="MXN" TipoCambioP="17.5" Monto="883.05")"}})},
        {"Pago.Monto", "Pagos20", swaps({{pago20, R"(MonedaP="MXN" TipoCambioP="1" Monto="0.00")"}})},
        {"Pago.Monto.Decimales", "Pagos20", swaps({{pago20, R"(MonedaP="MXN" TipoCambioP="1" Monto="883.0500")"}})},
        {"DoctoRelacionado.TipoCambio", "Pagos20", swaps({{docto20, R"(MonedaDR="MXN" EquivalenciaDR="0.057143")"}})},
        {"DoctoRelacionado.Decimales", "Pagos20", swaps({{R"(ImpSaldoAnt="100.00")", R"(ImpSaldoAnt="100.000")"}})},
        {"DoctoRelacionado.Saldo", "Pagos20", swaps({{R"(ImpPagado="50.46")", R"(ImpPagado="50.47")"}})},
        {"Pago.Suma", "Pagos20", swaps({{docto20, R"(MonedaDR="USD" EquivalenciaDR="0.057142")"}})},
    };

    // Collects rule and version together, so a rule tested in 3.3 still counts as untested in 4.0.
    std::set<std::pair<std::string, std::string>> broken;
    for (const auto& [rule, version, change] : cases) {
        // Adds the rule and version to any failure in this round, including one from `swap` when
        // its text is not found.
        SCOPED_TRACE(rule + " in " + version);
        const StampingAnswer answer = judge(version, change);
        EXPECT_EQ(answer.code, codeOf(rule, version)) << answer.message;
        // The code may not tell two rules apart, as some codes are guesses, so the id is checked
        // too. The colon matters: without it "Pago.Monto" would also accept a refusal by
        // "Pago.Monto.Decimales".
        EXPECT_TRUE(answer.message.starts_with(rule + ": ")) << answer.message;
        EXPECT_TRUE(answer.body.empty());
        // Recorded even when the checks above failed, so the loop below reports rules without a
        // case and not those whose case went wrong.
        broken.insert({rule, version});
    }
    // A rule the table gains gets a document that breaks it here.
    for (const auto& rule : testsupport::rules::table())
        for (const auto& code : rule.codes)
            EXPECT_TRUE(broken.count({std::string(rule.id), std::string(code.version)}))
                << rule.id << " in " << code.version;
}

// The bounds of the issue's demo order (Base 408.24 at 16 %: [65.3176, 65.3192] at four
// decimals), and a concept of the base invoice taken to each edge of its own bounds.
TEST_F(SatRulesTest, ATaxAmountIsStampedWithinItsBoundsAtItsOwnDecimalsAndRefusedOutside) {
    // Base and Importe side by side occur in the concept's tax line, so both can be set at once.
    const std::string line = R"(Base="1355.67" Importe="216.91")";
    auto amount = [&](const std::string& base, const std::string& importe) {
        return swaps({{line, "Base=\"" + base + "\" Importe=\"" + importe + "\""}});
    };
    // The base is known to half a cent either way: 408.235 × 0.16 = 65.3176 and 408.245 × 0.16 =
    // 65.3192. 65.32 written with four decimals claims a precision that puts it above the upper
    // bound.
    const StampingAnswer demo = judge("3.3", amount("408.24", "65.3200"));
    EXPECT_EQ(demo.code, codeOf("Traslado.Importe", "3.3"));
    // Looks for the bounds themselves in the message, as the code alone would also fit a refusal
    // reached with wrong bounds.
    EXPECT_NE(demo.message.find("Importe 65.3200 fuera de [65.3176, 65.3192]"), std::string::npos) << demo.message;

    // 1355.67 ± 0.005 at 16 % gives [216.9064, 216.9080]; the document's line still rounds to 273.46.
    const std::vector<std::pair<std::string, bool>> edges = {
        {"216.9063", false}, {"216.9064", true}, {"216.9080", true}, {"216.9081", false},
        {"216.905", false},  {"216.906", true},  {"216.91", true},   {"216.92", false},
    };
    // Four decimals test the exact bounds, one step inside and one outside. With fewer decimals
    // the bounds are taken to the amount's own precision: 216.906 is accepted though below
    // 216.9064, and 216.91 though above 216.9080, while one more step out is refused.
    for (const auto& [importe, stamped] : edges) {
        // The accepted amounts must pass the document's totals as well: 56.55 + 216.9064 =
        // 273.4564 and 56.55 + 216.9080 = 273.4580 both round to 273.46. Edges moved to another
        // base would need that checked again.
        const StampingAnswer answer = judge("3.3", amount("1355.67", importe));
        EXPECT_EQ(answer.code, stamped ? "000" : codeOf("Traslado.Importe", "3.3"))
            << importe << ": " << answer.message;
    }
}

}  // namespace
