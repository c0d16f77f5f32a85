// What the shipped templates print of each kind of document: every fiscal value of the XML,
// as the XML writes it, at its place (read by position: after its label, or in its row and
// column), figures that add up to the total, and on long documents every page
// identified and the seals kept together. Read back with poppler.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <regex>
#include <set>
#include <utility>

#include "fixture.h"
#include "platform/text/base64.h"
#include "platform/text/strings.h"
#include "support/command.h"
#include "support/files.h"
#include "support/pdf_reading.h"
#include "support/printed_form.h"

namespace {

using cfdi33_test::InvoicingTest;
using zq::test::bajoEtiqueta;
using zq::test::cadaValorEnSuLugar;
using zq::test::PdfLine;
using zq::test::sinBlancos;

// Saves the PDF under one fixed name in the folder, so each call overwrites the one before, and
// returns what pdftotext writes to standard output. The default -raw mode gives the text in the
// order the PDF draws it, which suits searches for a string; -layout keeps labels and amounts side
// by side, which importe needs.
std::string printedText(const std::string& pdf, const std::string& folder, const char* mode = "-raw") {
    const std::string path = folder + "/impreso.pdf";
    // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
    // closed before pdftotext opens it. A named stream would still hold unwritten bytes when the
    // command runs.
    std::ofstream(path, std::ios::binary) << pdf;
    return zq::test::runCommand({"pdftotext", mode, path, "-"}).out;
}

// The amount printed after a label in the layout text ("Total:   1,823.52"), in cents; -1 when
// it is not printed.
long long importe(const std::string& layout, const std::string& etiqueta) {
    // Group 1 is the start or blank before the label, group 2 the whole number and group 3 its
    // decimals. The colon right after the label keeps "Descuento" from matching "Descuentos:". The
    // label goes into the pattern unescaped, so it must hold no regex characters, and the first
    // match in the document wins.
    std::smatch m;
    if (!std::regex_search(layout, m, std::regex("(^|\\s)" + etiqueta + ":\\s+(-?[0-9][0-9,]*(\\.[0-9]+)?)")))
        return -1;
    // The thousands commas have to go before stod, which stops at the first character it cannot
    // read: "1,823.52" would give 1. Without them it gives 1823.52, and the rounding yields 182352
    // even if the product falls a hair below the whole number. Cents as integers let the tests add
    // and compare exactly.
    std::string digits;
    for (char c : m[2].str())
        if (c != ',') digits += c;
    return std::llround(std::stod(digits) * 100);
}

// A CFDI 4.0 invoice ("I") or credit note ("E", relating two invoices) in US dollars with IEPS
// and withheld IVA and ISR, stamped (the stamp's seals are not checked by the rendering).
std::string cfdi40(const std::string& tipo) {
    // A type other than "E" gets an empty string here, so the invoice carries no related
    // documents.
    const std::string relacionados =
        tipo == "E"
            ? R"(<cfdi:CfdiRelacionados TipoRelacion="01"><cfdi:CfdiRelacionado UUID="6F1C2A7E-3B5D-4C8A-9E21-7D4B0A5C3F18"/><cfdi:CfdiRelacionado UUID="A84D3E90-5C17-4F2B-8B6A-1E9F27C0D4B3"/></cfdi:CfdiRelacionados>)"
            : "";
    // The amounts agree with each other and must be changed together. The first concept is 301.00
    // less 1.00, a base of 300.00; its IEPS of 24.00 raises the IVA base to 324.00. IVA is 51.84 +
    // 16.00 = 67.84, and the transferred taxes 67.84 + 24.00 = 91.84. The total is 400.99 - 1.00 +
    // 91.84 - 62.00 = 429.83. The helpers below edit this text by searching for exact pieces of
    // it, so a change to the issuer or receiver must be repeated there.
    return R"(<?xml version="1.0" encoding="UTF-8"?><cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/4" Version="4.0" Serie="NC" Folio="17" Fecha="2024-02-05T16:42:09" Sello="U2VsbG9EZWxFbWlzb3IvQ29uK01hcytZLzEyMzQ1Njc4OTA=" FormaPago="03" NoCertificado="30001000000500003416" Certificado="" CondicionesDePago="Contado" SubTotal="400.99" Descuento="1.00" Moneda="USD" TipoCambio="17.2345" Total="429.83" TipoDeComprobante=")" +
           tipo + R"(" Exportacion="01" MetodoPago="PUE" LugarExpedicion="86000">)" + relacionados +
           R"(<cfdi:Emisor Rfc="EKU9003173C9" Nombre="ESCUELA KEMPER URGATE" RegimenFiscal="601"/><cfdi:Receptor Rfc="URE180429TM6" Nombre="UNIVERSIDAD ROBOTICA ESPAÑOLA" DomicilioFiscalReceptor="65000" RegimenFiscalReceptor="601" UsoCFDI="G02"/><cfdi:Conceptos><cfdi:Concepto ClaveProdServ="50202306" NoIdentificacion="BEB-010" Cantidad="2" ClaveUnidad="H87" Unidad="Pieza" Descripcion="Bebida energizante 473 ml caja con 24" ValorUnitario="150.500000" Importe="301.00" Descuento="1.00" ObjetoImp="02"><cfdi:Impuestos><cfdi:Traslados><cfdi:Traslado Base="300.00" Impuesto="003" TipoFactor="Tasa" TasaOCuota="0.080000" Importe="24.00"/><cfdi:Traslado Base="324.00" Impuesto="002" TipoFactor="Tasa" TasaOCuota="0.160000" Importe="51.84"/></cfdi:Traslados><cfdi:Retenciones><cfdi:Retencion Base="300.00" Impuesto="002" TipoFactor="Tasa" TasaOCuota="0.106667" Importe="32.00"/><cfdi:Retencion Base="300.00" Impuesto="001" TipoFactor="Tasa" TasaOCuota="0.100000" Importe="30.00"/></cfdi:Retenciones></cfdi:Impuestos></cfdi:Concepto><cfdi:Concepto ClaveProdServ="81111500" NoIdentificacion="SER-002" Cantidad="1" ClaveUnidad="E48" Unidad="Servicio" Descripcion="Mantenimiento preventivo" ValorUnitario="99.990000" Importe="99.99" ObjetoImp="02"><cfdi:Impuestos><cfdi:Traslados><cfdi:Traslado Base="99.99" Impuesto="002" TipoFactor="Tasa" TasaOCuota="0.160000" Importe="16.00"/></cfdi:Traslados></cfdi:Impuestos></cfdi:Concepto></cfdi:Conceptos><cfdi:Impuestos TotalImpuestosRetenidos="62.00" TotalImpuestosTrasladados="91.84"><cfdi:Retenciones><cfdi:Retencion Impuesto="001" Importe="30.00"/><cfdi:Retencion Impuesto="002" Importe="32.00"/></cfdi:Retenciones><cfdi:Traslados><cfdi:Traslado Base="300.00" Impuesto="003" TipoFactor="Tasa" TasaOCuota="0.080000" Importe="24.00"/><cfdi:Traslado Base="423.99" Impuesto="002" TipoFactor="Tasa" TasaOCuota="0.160000" Importe="67.84"/></cfdi:Traslados></cfdi:Impuestos><cfdi:Complemento><tfd:TimbreFiscalDigital xmlns:tfd="http://www.sat.gob.mx/TimbreFiscalDigital" Version="1.1" UUID="C3D9B0E2-7A41-4F6C-9B85-0E2D4A6F8C13" FechaTimbrado="2024-02-05T16:43:00" RfcProvCertif="AAA010101AAA" SelloCFD="U2VsbG9EZWxFbWlzb3IvQ29uK01hcytZLzEyMzQ1Njc4OTA=" NoCertificadoSAT="30001000000500003416" SelloSAT="U2VsbG8vRGVsK1NBVC9Db24rTWFzK1kvOTg3NjU0MzIxMA=="/></cfdi:Complemento></cfdi:Comprobante>)";
}

// The 4.0 invoice with another receiver.
std::string conReceptor(const std::string& otro) {
    std::string xml = cfdi40("I");
    // Must equal the receiver in cfdi40 character by character, since it is found by plain text
    // search.
    const std::string receptor =
        R"(<cfdi:Receptor Rfc="URE180429TM6" Nombre="UNIVERSIDAD ROBOTICA ESPAÑOLA" DomicilioFiscalReceptor="65000" RegimenFiscalReceptor="601" UsoCFDI="G02"/>)";
    const std::size_t at = xml.find(receptor);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so need
    // a void function. The test below it keeps replace from throwing when the receiver is not
    // found; the failure is then reported and the unchanged invoice returned.
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) xml.replace(at, receptor.size(), otro);
    return xml;
}

// The invoice as a global one of February 2024 to the general public.
std::string global40() {
    std::string xml = conReceptor(
        R"(<cfdi:Receptor Rfc="XAXX010101000" Nombre="PUBLICO EN GENERAL" DomicilioFiscalReceptor="86000" RegimenFiscalReceptor="616" UsoCFDI="S01"/>)");
    // The global information goes right before the issuer, the place the CFDI 4.0 schema gives it.
    // The blank after the tag name is part of the search, so the match is an opening tag with
    // attributes.
    const std::size_t emisor = xml.find("<cfdi:Emisor ");
    xml.insert(emisor, R"(<cfdi:InformacionGlobal Periodicidad="04" Meses="02" Año="2024"/>)");
    return xml;
}

// The invoice to a receiver abroad, its first concept imported (two pedimentos), billed for a
// third party, on a property account and made of two parts, one with its own pedimento.
std::string extranjero40() {
    std::string xml = conReceptor(
        R"(<cfdi:Receptor Rfc="XEXX010101000" Nombre="GLOBAL TRADING LLC" DomicilioFiscalReceptor="86000" ResidenciaFiscal="USA" NumRegIdTrib="123456789" RegimenFiscalReceptor="616" UsoCFDI="S01"/>)");
    // The first place where a tax block and a concept close together is the end of the first
    // concept. Adding the length of the tax block's closing tag puts the insertion point between
    // the two tags, so the new elements become children of that concept, after its taxes. They
    // follow the order of the schema: third party, pedimentos, property account, parts. The 24
    // cans at 6.270833 come to 150.50, the unit price of the concept.
    const std::size_t fin = xml.find("</cfdi:Impuestos></cfdi:Concepto>") + std::string("</cfdi:Impuestos>").size();
    xml.insert(
        fin,
        R"(<cfdi:ACuentaTerceros RfcACuentaTerceros="JUFA7608212V6" NombreACuentaTerceros="ADRIANA JUAREZ FERNANDEZ" RegimenFiscalACuentaTerceros="612" DomicilioFiscalACuentaTerceros="29133"/><cfdi:InformacionAduanera NumeroPedimento="23  47  3807  3000123"/><cfdi:InformacionAduanera NumeroPedimento="23  47  3807  3000456"/><cfdi:CuentaPredial Numero="101010101"/><cfdi:Parte ClaveProdServ="50202306" NoIdentificacion="LAT-01" Cantidad="24" Unidad="Lata" Descripcion="Lata de bebida 473 ml" ValorUnitario="6.270833" Importe="150.50"><cfdi:InformacionAduanera NumeroPedimento="23  47  3807  3000789"/></cfdi:Parte><cfdi:Parte ClaveProdServ="24112700" Cantidad="1" Descripcion="Caja de carton"/>)");
    return xml;
}

// The invoice with issuer and receiver names as long as the schema allows (254 characters).
std::string nombresLargos40() {
    // Pads the name with numbered words and cuts it at 254, counted in bytes. The numbers make the
    // words differ, so a piece lost in the printing cannot be mistaken for a repeated one. The
    // names given are far shorter than 254, so the cut falls in the ASCII padding and cannot split
    // the two bytes of an Ñ.
    const auto largo = [](std::string s) {
        for (int i = 1; s.size() < 254; ++i) s += " PALABRA" + std::to_string(i);
        s.resize(254);
        // The cut may fall right after a blank, and a blank at the end of a name could not be seen
        // in the printed text; a letter in its place keeps the length.
        if (s.back() == ' ') s.back() = 'X';
        return s;
    };
    std::string xml = conReceptor(R"(<cfdi:Receptor Rfc="URE180429TM6" Nombre=")" +
                                  largo("UNIVERSIDAD ROBOTICA ESPAÑOLA DEL NOROESTE") +
                                  R"(" DomicilioFiscalReceptor="65000" RegimenFiscalReceptor="601" UsoCFDI="G02"/>)");
    // The issuer is replaced by its whole Nombre attribute, which appears once in the invoice, so
    // the receiver's name set just before is left alone.
    const std::string emisor = R"(Nombre="ESCUELA KEMPER URGATE")";
    xml.replace(xml.find(emisor), emisor.size(),
                "Nombre=\"" + largo("DISTRIBUIDORA DE PRODUCTOS FARMACEUTICOS DEL NOROESTE") + "\"");
    return xml;
}

// A payment receipt with the Pagos 2.0 complement, stamped: two invoices paid in one payment,
// with their taxes, one in dollars at its equivalence, and the totals.
const char* const kPago20 = R"(<?xml version="1.0" encoding="UTF-8"?>
<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/4" xmlns:pago20="http://www.sat.gob.mx/Pagos20" Version="4.0" Serie="CP" Folio="8" Fecha="2024-03-01T10:00:00" Sello="U2VsbG9QYWdv" NoCertificado="30001000000500003416" Certificado="" SubTotal="0" Moneda="XXX" Total="0" TipoDeComprobante="P" Exportacion="01" LugarExpedicion="86000"><cfdi:Emisor Rfc="EKU9003173C9" Nombre="ESCUELA KEMPER URGATE" RegimenFiscal="601"/><cfdi:Receptor Rfc="URE180429TM6" Nombre="UNIVERSIDAD ROBOTICA ESPAÑOLA" DomicilioFiscalReceptor="65000" RegimenFiscalReceptor="601" UsoCFDI="CP01"/><cfdi:Conceptos><cfdi:Concepto ClaveProdServ="84111506" Cantidad="1" ClaveUnidad="ACT" Descripcion="Pago" ValorUnitario="0" Importe="0" ObjetoImp="01"/></cfdi:Conceptos><cfdi:Complemento><pago20:Pagos Version="2.0"><pago20:Totales TotalRetencionesIVA="10.67" TotalTrasladosBaseIVA16="1500.00" TotalTrasladosImpuestoIVA16="240.00" MontoTotalPagos="1729.33"/><pago20:Pago FechaPago="2024-03-01T09:30:00" FormaDePagoP="03" MonedaP="MXN" TipoCambioP="1" Monto="1729.33" NumOperacion="SPEI 1020"><pago20:DoctoRelacionado IdDocumento="6F1C2A7E-3B5D-4C8A-9E21-7D4B0A5C3F18" Serie="FA" Folio="11" MonedaDR="MXN" EquivalenciaDR="1" NumParcialidad="1" ImpSaldoAnt="1160.00" ImpPagado="1160.00" ImpSaldoInsoluto="0.00" ObjetoImpDR="02"><pago20:ImpuestosDR><pago20:TrasladosDR><pago20:TrasladoDR BaseDR="1000.00" ImpuestoDR="002" TipoFactorDR="Tasa" TasaOCuotaDR="0.160000" ImporteDR="160.00"/></pago20:TrasladosDR></pago20:ImpuestosDR></pago20:DoctoRelacionado><pago20:DoctoRelacionado IdDocumento="2B7E9C41-D0A3-4E65-A1F8-5C3B6D9E0F72" Serie="FA" Folio="12" MonedaDR="USD" EquivalenciaDR="0.058000" NumParcialidad="2" ImpSaldoAnt="60.00" ImpPagado="33.02" ImpSaldoInsoluto="26.98" ObjetoImpDR="02"><pago20:ImpuestosDR><pago20:RetencionesDR><pago20:RetencionDR BaseDR="29.00" ImpuestoDR="002" TipoFactorDR="Tasa" TasaOCuotaDR="0.106667" ImporteDR="3.09"/></pago20:RetencionesDR><pago20:TrasladosDR><pago20:TrasladoDR BaseDR="29.00" ImpuestoDR="002" TipoFactorDR="Tasa" TasaOCuotaDR="0.160000" ImporteDR="4.64"/></pago20:TrasladosDR></pago20:ImpuestosDR></pago20:DoctoRelacionado><pago20:ImpuestosP><pago20:RetencionesP><pago20:RetencionP ImpuestoP="002" ImporteP="10.67"/></pago20:RetencionesP><pago20:TrasladosP><pago20:TrasladoP BaseP="1500.00" ImpuestoP="002" TipoFactorP="Tasa" TasaOCuotaP="0.160000" ImporteP="240.00"/></pago20:TrasladosP></pago20:ImpuestosP></pago20:Pago></pago20:Pagos><tfd:TimbreFiscalDigital xmlns:tfd="http://www.sat.gob.mx/TimbreFiscalDigital" Version="1.1" UUID="0D3A9F1B-6C2E-4B7A-8E5D-1F9C3A7B2E64" FechaTimbrado="2024-03-01T10:01:00" RfcProvCertif="AAA010101AAA" SelloCFD="U2VsbG9QYWdv" NoCertificadoSAT="30001000000500003416" SelloSAT="U2VsbG9TQVQ="/></cfdi:Complemento></cfdi:Comprobante>)";

// A payment receipt with the Pagos 1.0 complement paying two invoices, one in pesos and one in
// dollars, as the payment road stores it: sealed by nobody and not stamped.
const char* const kPago = R"(<?xml version="1.0"?>
<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/3" xmlns:pago10="http://www.sat.gob.mx/Pagos" Version="3.3" Serie="CB" Folio="1" Fecha="2023-12-20T12:00:00" Sello="" NoCertificado="30001000000500003416" Certificado="" SubTotal="0" Moneda="XXX" Total="0" TipoDeComprobante="P" LugarExpedicion="86000"><cfdi:Emisor Rfc="EKU9003173C9" Nombre="ESCUELA KEMPER URGATE" RegimenFiscal="601"/><cfdi:Receptor Rfc="LAO970423PX5" Nombre="LIBRERIA ALVARO OBREGON" UsoCFDI="P01"/><cfdi:Conceptos><cfdi:Concepto ClaveProdServ="84111506" Cantidad="1" ClaveUnidad="ACT" Descripcion="Pago" ValorUnitario="0" Importe="0"/></cfdi:Conceptos><cfdi:Complemento><pago10:Pagos Version="1.0"><pago10:Pago FechaPago="2023-12-20T12:00:00" FormaDePagoP="03" MonedaP="MXN" Monto="2999.99" NumOperacion="SPEI 884512"><pago10:DoctoRelacionado IdDocumento="6F1C2A7E-3B5D-4C8A-9E21-7D4B0A5C3F18" Serie="FA" Folio="1" MonedaDR="MXN" MetodoDePagoDR="PPD" NumParcialidad="2" ImpSaldoAnt="2697.00" ImpPagado="2000.00" ImpSaldoInsoluto="697.00"/><pago10:DoctoRelacionado IdDocumento="2B7E9C41-D0A3-4E65-A1F8-5C3B6D9E0F72" Serie="FA" Folio="3" MonedaDR="USD" TipoCambioDR="0.057961" MetodoDePagoDR="PPD" NumParcialidad="1" ImpSaldoAnt="105.68" ImpPagado="57.96" ImpSaldoInsoluto="47.72"/></pago10:Pago></pago10:Pagos></cfdi:Complemento></cfdi:Comprobante>)";

// Adds to the invoicing fixture the shipped templates and the rows that the credit note and the
// payment receipts are printed from. The rows go in once and are shared by the tests of this
// suite.
class PrintedDocumentsTest : public InvoicingTest {
protected:
    static void SetUpTestSuite() {
        // This function hides the one of the base class, which gtest then does not call by itself,
        // so it is called here, before anything that uses what it prepares.
        InvoicingTest::SetUpTestSuite();
        copyShippedTemplates();
        // The sales document behind the credit note case, which asks for it by this id and folio.
        sql("INSERT INTO DOCTOS_VE (DOCTO_VE_ID, TIPO_DOCTO, FOLIO, FECHA, CLIENTE_ID) VALUES (19302, 'D', "
            "'NC0000017', "
            "CURRENT_DATE, 13)");
        // Stores the unstamped receipt under payment 31101, from where the engine reads it when no
        // XML is handed to it. The XML is pasted into a quoted SQL literal, so kPago must contain
        // no single quote.
        sql(std::string("INSERT INTO USOS_FOLIOS_FISCALES (USO_FOLIO_ID, FOLIOS_FISCALES_ID, FOLIO, FECHA, SISTEMA, "
                        "DOCTO_ID, XML) VALUES (19901, 16001, 99, CURRENT_DATE, 'CC', 31101, '") +
            kPago + "')");
    }
};

// For each kind of document: every printed value equals the XML's, and the printed figures
// add up to the printed total, which is the document's.
TEST_F(PrintedDocumentsTest, EveryFiscalValueAsTheXmlWritesItAndFiguresThatAddUp) {
    // One document to print. The xml is what the printed values are compared with; when timbrado
    // is false the engine does not receive it, so it must be the same text that storage holds for
    // that id. The total is both passed to the engine and expected on paper, and is 0 for payment
    // receipts, whose XML carries Total="0".
    struct Case {
        std::string what, xml, folio, modulo;
        int id;
        double total;
        bool timbrado;  // read back into the engine as the PDF request does; else read from storage
    };
    // The 4.0 invoices borrow the row of invoice 16004, and the credit note and the Pagos 2.0
    // receipt likewise use rows of their kind: the id, folio and module name a document in the
    // database while the XML comes from here. The 3.3 invoice runs twice, once from the given XML
    // and once from storage, to cover both ways of loading.
    const std::vector<Case> cases = {
        {"3.3 invoice", storedXml(16004), "FA0000003", "VE", 16004, 1823.52, true},
        {"3.3 invoice with accents, as stored", storedXml(16004), "FA0000003", "VE", 16004, 1823.52, false},
        {"4.0 invoice in USD with IEPS and withholdings", cfdi40("I"), "FA0000003", "VE", 16004, 429.83, true},
        {"4.0 credit note relating two invoices", cfdi40("E"), "NC0000017", "VE", 19302, 429.83, true},
        {"4.0 global invoice to the general public", global40(), "FA0000003", "VE", 16004, 429.83, true},
        {"3.2 invoice", zq::test::readFixture("cfdi/cfdi32-real.xml"), "FPM000001", "PV", 16502, 4685.00, true},
        {"payment receipt paying two invoices, not stamped", kPago, "CB0000001", "PA", 31101, 0, false},
        {"4.0 invoice to a receiver abroad, with pedimentos, a third party, a property account and parts",
         extranjero40(), "FA0000003", "VE", 16004, 429.83, true},
        {"Pagos 2.0 receipt with taxes and totals", kPago20, "CB0000001", "PA", 31101, 0, true},
        {"4.0 invoice with issuer and receiver names of 254 characters", nombresLargos40(), "FA0000003", "VE", 16004,
         429.83, true},
    };
    for (const Case& c : cases) {
        // Names the case in each failure below, including those reported from inside the shared
        // position checks, which would otherwise not tell which document was being read.
        SCOPED_TRACE(c.what);
        // A new engine for each case, so no data of the previous document can reach this one.
        auto e = c.timbrado ? stampedEngine(c.xml) : engine();
        // The total goes in twice, as words and as a number, and the PDF comes back as base64
        // text.
        const std::string pdf =
            text::base64Decode(e->GeneraPDF(c.folio, letra(c.total), c.modulo, "CFDI", c.total, c.id));
        const std::string raw = sinBlancos(printedText(pdf, folder()));
        pugi::xml_document doc;
        // The expected values are parsed from the XML of the case, not asked of the engine, so an
        // error in the engine's own reading shows up as a difference. An XML that does not parse
        // ends the whole test, not just this case.
        ASSERT_TRUE(doc.load_string(c.xml.c_str()));
        const std::vector<PdfLine> lines = zq::test::pdfLines(zq::test::pdfWords(pdf, folder()));
        cadaValorEnSuLugar(lines, doc.document_element());
        // The folio expected under the label is the one passed to GeneraPDF. It is not built from
        // the XML, where the 4.0 invoices carry Serie NC and Folio 17 while FA0000003 is asked
        // for.
        bajoEtiqueta(lines, "Folio:", c.folio);

        // Read a second time with -layout, since importe looks for the amount right after its
        // label.
        const std::string layout = printedText(pdf, folder(), "-layout");
        const long long subtotal = importe(layout, "Subtotal"), descuento = importe(layout, "Descuento"),
                        traslados = importe(layout, "Impuestos trasladados"),
                        retenciones = importe(layout, "Impuestos retenidos"), total = importe(layout, "Total");
        EXPECT_EQ(total, std::llround(c.total * 100)) << layout;
        // importe gives -1 for a label that is not printed, so this demands a printed subtotal
        // while accepting the 0 of a payment receipt.
        EXPECT_GE(subtotal, 0) << layout;
        // Discount and taxes may be left out of the print; max turns their -1 into 0 so a missing
        // line does not shift the sum by a cent. For the dollar invoice, in cents: 40099 - 100 +
        // 9184 - 6200 = 42983.
        EXPECT_EQ(subtotal - std::max(0LL, descuento) + std::max(0LL, traslados) - std::max(0LL, retenciones), total)
            << layout;
    }
}

// However the amount in words wraps, its last word stays on the line of the cents before it.
TEST_F(PrintedDocumentsTest, TheAmountInWordsKeepsMNWithItsLine) {
    // Texts that end about where the line does, one letter wider each time.
    for (int n = 0; n <= 9; ++n) {
        // Each M moves the rest of the text a little to the right, so over the ten runs the wrap
        // falls at different points near the end. The words do not have to match the 1823.52
        // passed as the number.
        const std::string letraLarga =
            "(" + std::string(n, 'M') + " NOVECIENTOS NOVENTA Y NUEVE MIL NOVECIENTOS PESOS 99/100 M.N.)";
        auto e = stampedEngine(storedXml(16004));
        // The blanks are kept here on purpose. If the line broke before "M.N.", a newline would
        // stand where the search expects a blank and the text would not be found; sinBlancos would
        // hide exactly that.
        const std::string t = printedText(
            text::base64Decode(e->GeneraPDF("FA0000003", letraLarga, "VE", "CFDI", 1823.52, 16004)), folder());
        EXPECT_NE(t.find("99/100 M.N.)"), std::string::npos) << n << "\n" << t;
    }
}

// A remission has no XML: it prints from the ERP's tables, its total being TOTAL_A_PAGAR and
// its parts (line and document discounts, freight, other charges, taxes) the totals
// procedure's, so that the printed figures add up; unit prices keep their decimals.
TEST_F(PrintedDocumentsTest, RemissionFromTheErpTablesWithEveryPartOfItsTotal) {
    // Gives the remission a value for freight, other charges and a document discount by amount, so
    // these parts of the total are not zero.
    sql("UPDATE DOCTOS_VE SET FLETES = 150, OTROS_CARGOS = 20.5, TIPO_DSCTO = 'I', DSCTO_IMPORTE = 10 "
        "WHERE DOCTO_VE_ID = 30010");
    // A line discount of 5 percent, and a price with three decimals that would show any rounding
    // to cents.
    sql("UPDATE DOCTOS_VE_DET SET PCTJE_DSCTO = 5, PRECIO_UNITARIO = 19.905 WHERE DOCTO_VE_DET_ID = 31001");
    // Asks the totals procedure for one figure, in cents. The text goes into the SELECT as it is,
    // so it can be an expression such as the sum of two discounts. The updates above must come
    // first, because the procedure is queried anew on each call.
    const auto figura = [](const std::string& columna) {
        return std::llround(std::stod(value("SELECT " + columna + " FROM CALC_TOTALES_DOCTO_VE(30010, 'S')")) * 100);
    };
    // The divisor is 100.0 because figura returns an integer; dividing by 100 would drop the
    // cents.
    const double total = figura("TOTAL_A_PAGAR") / 100.0;
    auto e = engine();
    const std::string pdf = text::base64Decode(e->GeneraPDF("R00000001", letra(total), "VE", "", total, 30010));
    const std::string layout = printedText(pdf, folder(), "-layout");
    EXPECT_EQ(importe(layout, "Subtotal"), figura("SUBTOTAL")) << layout;
    // Line and document discounts are printed as one figure, under a plural label that differs
    // from the "Descuento" of the invoices.
    EXPECT_EQ(importe(layout, "Descuentos"), figura("DSCTO_ARTS + DSCTO_EXTRA_IMPORTE"));
    EXPECT_EQ(importe(layout, "Fletes"), 15000);
    EXPECT_EQ(importe(layout, "Otros cargos"), 2050);
    EXPECT_EQ(importe(layout, "Impuestos trasladados"), figura("TOTAL_IMPUESTOS"));
    EXPECT_EQ(importe(layout, "Impuestos retenidos"), figura("TOTAL_RETENCIONES"));
    EXPECT_EQ(importe(layout, "Total"), std::llround(total * 100));
    // Adds up what is printed, not what the procedure returns. No allowance for a missing label is
    // needed, unlike with the invoices, since each part has just been compared with its figure.
    EXPECT_EQ(importe(layout, "Subtotal") - importe(layout, "Descuentos") + importe(layout, "Fletes") +
                  importe(layout, "Otros cargos") + importe(layout, "Impuestos trasladados") -
                  importe(layout, "Impuestos retenidos"),
              importe(layout, "Total"));
    // Makes sure the line discount took effect; with a zero here the comparison of the discounts
    // would still pass without covering it.
    EXPECT_GT(figura("DSCTO_ARTS"), 0);
    const std::string raw = sinBlancos(printedText(pdf, folder()));
    // The text was stripped of blanks, so the amount in words is stripped too and is found even if
    // it wraps. Finding 19.905 shows that the unit price was not rounded to two decimals.
    for (const std::string& s :
         {std::string("R00000001"), std::string("LIM-003"), std::string("19.905"), sinBlancos(letra(total))})
        EXPECT_NE(raw.find(s), std::string::npos) << s << "\n" << layout;
}

// Five hundred concepts: every page names the folio and the UUID, and the QR code and the
// seals are printed together on one page.
TEST_F(PrintedDocumentsTest, FiveHundredLineInvoice) {
    std::string xml = storedXml(16004);
    // The blank after the tag name keeps "<cfdi:Conceptos>" from matching. The 16 is the length of
    // "</cfdi:Concepto>", so hasta is the position just past the first concept.
    const size_t desde = xml.find("<cfdi:Concepto "), hasta = xml.find("</cfdi:Concepto>") + 16;
    const std::string concepto = xml.substr(desde, hasta - desde);
    std::string mas;
    // The copies are added to the concepts the stored invoice already has. Its totals are not
    // recalculated, which is why this test looks at pages and seals and not at sums.
    for (int i = 0; i < 498; ++i) mas += concepto;
    xml.insert(hasta, mas);
    auto e = stampedEngine(xml);
    // A copy taken before printing, so the pages are compared with what was read from the XML,
    // whatever the rendering does to the engine's own data.
    const cfdi::DatosTimbrado d = e->datosTimbrado;
    const std::string pdf = text::base64Decode(e->GeneraPDF("FA0000003", letra(1823.52), "VE", "CFDI", 1823.52, 16004));
    const std::string t = printedText(pdf, folder());
    std::vector<std::string> paginas;
    // pdftotext ends each page with a form feed, so the text is cut there. For "abc\fde\f" the
    // pages are "abc" and "de", and the loop stops when at reaches the end.
    for (size_t at = 0, ff; at < t.size(); at = ff + 1) {
        ff = t.find('\f', at);
        // Text after the last form feed, if there is some, is taken up to the end.
        if (ff == std::string::npos) ff = t.size();
        // A piece of one character or none, such as a lone newline, does not count as a page.
        if (ff > at + 1) paginas.push_back(t.substr(at, ff - at));
    }
    // Ends the test if the document came out short, since the checks below would prove little on a
    // few pages.
    ASSERT_GT(paginas.size(), 5u);
    int conSellos = 0;
    for (size_t i = 0; i < paginas.size(); ++i) {
        // Seals and the original string are too long for one line; without blanks their wrapped
        // pieces join again and can be searched whole.
        const std::string p = sinBlancos(paginas[i]);
        EXPECT_NE(p.find("FA0000003"), std::string::npos) << "page " << i + 1;
        EXPECT_NE(p.find(d.gUUID), std::string::npos) << "page " << i + 1;
        // The page count printed must equal the number of pages cut from the text, so with 12
        // pages the third reads "Página3de12" once its blanks are gone.
        EXPECT_NE(p.find("Página" + std::to_string(i + 1) + "de" + std::to_string(paginas.size())), std::string::npos);
        // Pages without the seal's label are done here; the rest of the loop is for the page that
        // carries the seals.
        if (p.find("SellodigitaldelCFDI:") == std::string::npos) continue;
        ++conSellos;
        // Both seals and the original string must be on the page of the label, so a block split
        // between two pages fails. The original string can contain blanks and is stripped like the
        // page; the seals are compared as they are.
        for (const std::string& s : {d.gSelloDigital, d.gSelloSat, sinBlancos(d.gCadenaOriginalTimbre)})
            EXPECT_NE(p.find(s), std::string::npos) << "page " << i + 1 << ": " << s;
    }
    // Exactly one: 0 means the seals were not printed, 2 or more that they are repeated from page
    // to page.
    EXPECT_EQ(conSellos, 1);
}

}  // namespace
