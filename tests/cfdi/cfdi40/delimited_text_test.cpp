// GeneraJSonMongo: a CFDI 4.0 document as the delimited text of the 3.3 layout.
#include <gtest/gtest.h>

#include "../common/sat_transform.h"
#include "cfdi/cfdi40/factura_e_form_v40.h"

namespace {

// An exempt line with two customs entries; a taxed line with withholdings whose elements carry
// no prefix (the CFDI namespace as default), a property account and a customs entry of another
// namespace; no document Impuestos. A name with a line break and doubled blanks.
constexpr const char* kPequeno = R"(<?xml version="1.0" encoding="UTF-8"?>
<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/4" Version="4.0" Serie="F" Folio="7" Fecha="2024-03-15T10:20:30" FormaPago="99" NoCertificado="30001000000500003416" CondicionesDePago="30 días" SubTotal="1200.00" Moneda="MXN" Total="1153.33" TipoDeComprobante="I" Exportacion="01" MetodoPago="PPD" LugarExpedicion="86000">
  <cfdi:Emisor Rfc="EKU9003173C9" Nombre="ESCUELA KEMPER URGATE" RegimenFiscal="601"/>
  <cfdi:Receptor Rfc="CMT981005TA7" Nombre="CONSTRUCTORA  MONTAÑA&#10;TABASQUEÑA " DomicilioFiscalReceptor="86100" RegimenFiscalReceptor="601" UsoCFDI="G03"/>
  <cfdi:Conceptos>
    <!-- libros -->
    <cfdi:Concepto ClaveProdServ="55101500" NoIdentificacion="LIB-001" Cantidad="2" ClaveUnidad="H87" Unidad="Pieza" Descripcion="Libro" ValorUnitario="100.00" Importe="200.00" ObjetoImp="02">
      <cfdi:Impuestos><cfdi:Traslados><cfdi:Traslado Base="200.00" Impuesto="002" TipoFactor="Exento"/></cfdi:Traslados></cfdi:Impuestos>
      <cfdi:InformacionAduanera NumeroPedimento="21  47  3807  8003832"/>
      <cfdi:InformacionAduanera NumeroPedimento="21  47  3807  8003833"/>
    </cfdi:Concepto>
    <Concepto xmlns="http://www.sat.gob.mx/cfd/4" ClaveProdServ="81112300" Cantidad="1" ClaveUnidad="E48" Descripcion="Servicio" ValorUnitario="1000.00" Importe="1000.00" ObjetoImp="02">
      <Impuestos>
        <Traslados><Traslado Base="1000.00" Impuesto="002" TipoFactor="Tasa" TasaOCuota="0.160000" Importe="160.00"/></Traslados>
        <Retenciones><Retencion Base="1000.00" Impuesto="002" TipoFactor="Tasa" TasaOCuota="0.106667" Importe="106.67"/><Retencion Base="1000.00" Impuesto="001" TipoFactor="Tasa" TasaOCuota="0.100000" Importe="100.00"/></Retenciones>
      </Impuestos>
      <CuentaPredial Numero="27001"/>
      <x:InformacionAduanera xmlns:x="urn:otro" NumeroPedimento="NO-CUENTA"/>
    </Concepto>
  </cfdi:Conceptos>
</cfdi:Comprobante>
)";

// Document taxes only: withholdings and an exempt transfer, without its total.
constexpr const char* kSoloImpuestos = R"(<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/4" Version="4.0">
  <cfdi:Impuestos TotalImpuestosRetenidos="206.67">
    <cfdi:Retenciones><cfdi:Retencion Impuesto="002" Importe="106.67"/><cfdi:Retencion Impuesto="001" Importe="100.00"/></cfdi:Retenciones>
    <cfdi:Traslados><cfdi:Traslado Base="200.00" Impuesto="002" TipoFactor="Exento"/></cfdi:Traslados>
  </cfdi:Impuestos>
</cfdi:Comprobante>)";

// Runs GeneraJSonMongo on a freshly loaded document and returns what it left in gCadenaOriginal.
// Both snapshots come from GetXML on the same document, so differences of format between the input
// literal and the serialised form cannot fail the check; only a change made by the call can.
std::string texto(const std::string& xml) {
    cfdi40::TFacturaEFormV40 e;
    xml::Document doc;
    doc.LoadFromXML(xml);
    const std::string antes = doc.GetXML();
    e.GeneraJSonMongo(doc);
    EXPECT_EQ(doc.GetXML(), antes) << "the document changed";
    return e.gCadenaOriginal;
}

// The expected text shows what the layout leaves out as much as what it keeps. Exportacion,
// ObjetoImp, DomicilioFiscalReceptor, RegimenFiscalReceptor and the withholdings of a line are not
// written, nor is the customs entry of the foreign namespace. An absent attribute leaves no empty
// field: the second line has no NoIdentificacion, so 81112300 is followed directly by its quantity
// 1. Runs of blanks and the line break become one blank, and the end is trimmed.
TEST(DelimitedText, WritesTheValuesInTheOrderOfThe33Layout) {
    EXPECT_EQ(
        texto(kPequeno),
        "||4.0|F|7|2024-03-15T10:20:30|99|30001000000500003416|1200.00|MXN|1153.33|I|PPD|30 días|86000"
        "|EKU9003173C9|ESCUELA KEMPER URGATE|601|CMT981005TA7|CONSTRUCTORA MONTAÑA TABASQUEÑA|G03"
        "|55101500|LIB-001|2|H87|Pieza|Libro|100.00|200.00|200.00|002|Exento|21 47 3807 8003832|21 47 3807 8003833"
        "|81112300|1|E48|Servicio|1000.00|1000.00|1000.00|002|Tasa|0.160000|160.00|27001||");
    // At document level the withholdings come first, then their total 206.67, then the transfers.
    // The transfer's Base of 200.00 is not written here, although a line's transfer does write its
    // Base, and the missing transfer total adds no empty field.
    EXPECT_EQ(texto(kSoloImpuestos), "||4.0|002|106.67|001|100.00|206.67|002|Exento||");
}

// Covers a discount and both levels of transfers. The line gives its base 2868.11 (3824.15 -
// 956.04) before the tax, while the document's transfer repeats only tax, factor, rate and amount,
// followed by the total 458.90.
TEST(DelimitedText, TheValid40Sample) {
    EXPECT_EQ(texto(cfdi_test::readFixture("cfdi/cfdi40-valid.xml")),
              "||4.0|2025-02-19T08:32:29|01|30001000000500003416|3824.15|956.04|MXN|3327.01|I|PUE|86000"
              "|EKU9003173C9|ESCUELA KEMPER URGATE|601|MCI7306249Y1|MUNICIPIO DE CUAUTITLAN IZCALLI|G03"
              "|52161557|GAMEPAD007|4|H87|PIEZA|Portable tetris gamepad pro++ ⏻|956.04|3824.15|956.04"
              "|2868.11|002|Tasa|0.160000|458.90|002|Tasa|0.160000|458.90|458.90||");
}

// A 3.3 document must end in an exception, not in a partial text that looks valid.
TEST(DelimitedText, ADocumentOfAnotherVersionIsRefused) {
    cfdi40::TFacturaEFormV40 e;
    e.gCadenaOriginal = "anterior";
    xml::Document doc;
    doc.LoadFromXML(cfdi_test::readFixture("cfdi/cfdi33-real.xml"));
    try {
        e.GeneraJSonMongo(doc);
        ADD_FAILURE() << "no error";
    } catch (const xml::Error& error) {
        EXPECT_STREQ(error.what(), "Interface not supported");
    }
    // The earlier value is gone and only the opening bar remains, so after a failure
    // gCadenaOriginal holds neither the old text nor a usable new one.
    EXPECT_EQ(e.gCadenaOriginal, "|");
}

}  // namespace
