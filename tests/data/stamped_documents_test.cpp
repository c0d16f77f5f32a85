// The data module's read-back of stamped documents, its cadena builders, VensionXML and NumLet:
// the members wrap cfdi/common and util, so these tests cover what the module adds (which fields
// change, the bound roots, the documents it holds) over small documents and the real ones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "cfdi/common/errors.h"
#include "data/data_module.h"
#include "support/files.h"

namespace {

using data::TfrmDataModule;

using zq::test::readFixture;
using zq::test::withoutTrailingNewlines;

// A stamp of version 1.1 after another complement the cadena builder knows.
const char* const kCfdi33Timbre11 = R"(<?xml version="1.0" encoding="UTF-8"?>
<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/3" xmlns:implocal="http://www.sat.gob.mx/implocal" Version="3.3" Serie="A" Folio="1" Fecha="2021-03-04T10:11:12" Sello="c2VsbG8=" NoCertificado=" 30001000000500003416 " Certificado=" MIIBcert " SubTotal="10.00" Moneda="MXN" Total="10.00" TipoDeComprobante="I" LugarExpedicion="64000">
  <cfdi:Emisor Rfc="EKU9003173C9" Nombre="EMISOR" RegimenFiscal="601"/>
  <cfdi:Receptor Rfc="XAXX010101000" UsoCFDI="G01"/>
  <cfdi:Conceptos><cfdi:Concepto ClaveProdServ="01010101" Cantidad="1" ClaveUnidad="H87" Descripcion="X" ValorUnitario="10.00" Importe="10.00"/></cfdi:Conceptos>
  <cfdi:Complemento>
    <implocal:ImpuestosLocales version="1.0" TotaldeRetenciones="0.00" TotaldeTraslados="0.00"/>
    <tfd:TimbreFiscalDigital xmlns:tfd="http://www.sat.gob.mx/TimbreFiscalDigital" Version="1.1" UUID="AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE" FechaTimbrado="2021-03-04T10:12:00" RfcProvCertif="SPR190613I52" SelloCFD="c2VsbG8=" NoCertificadoSAT="30001000000500003456" SelloSAT="c2F0"/>
  </cfdi:Complemento>
</cfdi:Comprobante>
)";

// Another prefix for the CFDI namespace, and a stamp of version 1.0.
const char* const kCfdi33OtroPrefijo =
    R"(<c:Comprobante xmlns:c="http://www.sat.gob.mx/cfd/3" Version="3.3" Serie="B" Folio="2" Fecha="2019-01-01T00:00:00" Sello="s" NoCertificado="1" Certificado="c" SubTotal="1" Moneda="MXN" Total="1" TipoDeComprobante="I" LugarExpedicion="64000">
  <c:Emisor Rfc="AAA010101AAA" RegimenFiscal="601"/><c:Receptor Rfc="BBB010101BBB" UsoCFDI="G01"/>
  <c:Complemento><tfd:TimbreFiscalDigital xmlns:tfd="http://www.sat.gob.mx/TimbreFiscalDigital" version="1.0" UUID="U-10" FechaTimbrado="2019-01-01T00:01:00" selloCFD="s" noCertificadoSAT="N10" selloSAT="sat10"/></c:Complemento>
</c:Comprobante>)";

// The first complement's first child carries the stamp's attributes but is no stamp.
const char* const kCfdi33SinTimbre =
    R"(<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/3" Version="3.3" Fecha="2019-01-01T00:00:00">
  <cfdi:Emisor Rfc="AAA010101AAA"/><cfdi:Receptor Rfc="BBB010101BBB"/>
  <cfdi:Complemento><x:TimbreFiscalDigital xmlns:x="urn:otro" Version="1.1" UUID="U" FechaTimbrado="F" SelloCFD="S" NoCertificadoSAT="N" SelloSAT="T"/></cfdi:Complemento>
</cfdi:Comprobante>)";

// A complement the cadena builder does not support, before the stamp.
const char* const kCfdi33OtroComplemento =
    R"(<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/3" Version="3.3" Fecha="2019-01-01T00:00:00">
  <cfdi:Emisor Rfc="AAA010101AAA"/><cfdi:Receptor Rfc="BBB010101BBB"/>
  <cfdi:Complemento>
    <leyendasFisc:LeyendasFiscales xmlns:leyendasFisc="http://www.sat.gob.mx/leyendasFiscales" version="1.0"/>
    <tfd:TimbreFiscalDigital xmlns:tfd="http://www.sat.gob.mx/TimbreFiscalDigital" Version="1.1" UUID="U-OTRO" FechaTimbrado="F" RfcProvCertif="R" SelloCFD="S" NoCertificadoSAT="N" SelloSAT="T"/>
  </cfdi:Complemento>
</cfdi:Comprobante>)";

// The issuer has a Nombre but no Rfc, while the stamp has its full set of attributes. The
// read-back is expected to fail as a whole here, even though there is a stamp to read.
const char* const kCfdi33SinRfc = R"(<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/3" Version="3.3">
  <cfdi:Emisor Nombre="SIN RFC"/><cfdi:Receptor Rfc="BBB010101BBB"/>
  <cfdi:Complemento><tfd:TimbreFiscalDigital xmlns:tfd="http://www.sat.gob.mx/TimbreFiscalDigital" Version="1.1" UUID="U" FechaTimbrado="F" RfcProvCertif="R" SelloCFD="S" NoCertificadoSAT="N" SelloSAT="T"/></cfdi:Complemento>
</cfdi:Comprobante>)";

const char* const kCfdi32 =
    R"(<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/3" version="3.2" fecha="2016-01-02T03:04:05" sello="s32" noCertificado=" 00001000000403543235 " certificado="c32" tipoDeComprobante="ingreso">
  <cfdi:Emisor rfc="CTO021007DZ8"/><cfdi:Receptor rfc="XAXX010101000"/>
  <cfdi:Complemento><tfd:TimbreFiscalDigital xmlns:tfd="http://www.sat.gob.mx/TimbreFiscalDigital" version="1.0" UUID="U-32" FechaTimbrado="2016-01-02T03:05:00" selloCFD="s32" noCertificadoSAT="N32" selloSAT="sat32"/></cfdi:Complemento>
</cfdi:Comprobante>)";

// This one uses the default namespace without a prefix and has no Complemento, hence no stamp. The
// year of approval stands after the number, and the cadena has to keep that order.
const char* const kCfd22 =
    R"(<Comprobante xmlns="http://www.sat.gob.mx/cfd/2" version="2.2" serie="F" folio="100" fecha="2011-05-06T07:08:09" sello="s22" noAprobacion="12345" anoAprobacion="2010" noCertificado="00001000000100000001" certificado=" c22 " tipoDeComprobante="ingreso">
  <Emisor rfc="AAA010101AAA"/><Receptor rfc="XAXX010101000"/>
</Comprobante>)";

// Selects the member under test: Fact33 calls ObtenerDatosFact33, Fact calls ObtenerDatosFact.
enum class Lector { Fact33, Fact };
// The one root that must be bound after a successful read; the other two must be null.
enum class Raiz { Ninguna, Cfdi33, Cfdi32, Cfd22 };

// Rows with Raiz::Ninguna stop after raiz. Their remaining fields take the defaults and are not
// compared, since a failed read is checked against "previo" instead.
struct Caso {
    const char* name;
    const char* xml;
    Lector lector;
    Raiz raiz;  // Ninguna: the read-back fails and changes nothing
    // Expected values; "previo" is what the module held before.
    const char* selloDigital = "";
    // Expected without the blanks that some of the documents put around the number.
    const char* noCertificado = "";
    const char* rfcEmisor = "";
    const char* uuid = "";
    const char* selloSat = "";
    const char* cadenaTimbre = "";
    const char* cadenaPrefix = "";  // the start of gCadenaOriginal; "" for an empty one
};

// The cadena of the stamp joins its values with single bars between double ones and leaves out
// SelloSAT. A 1.1 stamp gives six values, with RfcProvCertif third; a 1.0 stamp has no such
// attribute and gives five, as in "||1.0|U-10|2019-01-01T00:01:00|s|N10||". In the
// unsupported-complement row the seal is expected as "", not "previo": an attribute missing from a
// document that is read clears the old value.
const Caso kCasos[] = {
    {"stamp 1.1 after another complement", kCfdi33Timbre11, Lector::Fact33, Raiz::Cfdi33,
     "c2VsbG8=", "30001000000500003416", "EKU9003173C9", "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE", "c2F0",
     "||1.1|AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE|2021-03-04T10:12:00|SPR190613I52|c2VsbG8=|30001000000500003456||",
     "||3.3|A|1|2021-03-04T10:11:12|"},
    {"another prefix, stamp 1.0", kCfdi33OtroPrefijo, Lector::Fact33, Raiz::Cfdi33, "s", "1", "AAA010101AAA", "U-10",
     "sat10", "||1.0|U-10|2019-01-01T00:01:00|s|N10||", "||3.3|B|2|"},
    {"stamp attributes on a node that is no stamp", kCfdi33SinTimbre, Lector::Fact33, Raiz::Ninguna},
    {"unsupported complement: read, no cadena", kCfdi33OtroComplemento, Lector::Fact33, Raiz::Cfdi33, "", "",
     "AAA010101AAA", "U-OTRO", "T", "||1.1|U-OTRO|F|R|S|N||", ""},
    {"missing RFC", kCfdi33SinRfc, Lector::Fact33, Raiz::Ninguna},
    {"CFDI 3.2 through the 3.3 reader", kCfdi32, Lector::Fact33, Raiz::Ninguna},
    {"CFDI 3.2", kCfdi32, Lector::Fact, Raiz::Cfdi32, "s32", "00001000000403543235", "CTO021007DZ8", "U-32", "sat32",
     "||1.0|U-32|2016-01-02T03:05:00|s32|N32||", "||3.2|2016-01-02T03:04:05|ingreso|"},
    // No stamp values, the RFCs and the stamp's cadena kept; approval number before year.
    {"CFD 2.2", kCfd22, Lector::Fact, Raiz::Cfd22, "s22", "00001000000100000001", "previo", "", "", "previo",
     "||2.2|F|100|2011-05-06T07:08:09|12345|2010|ingreso|"},
    {"CFDI 3.3 through the 3.2 reader", kCfdi33Timbre11, Lector::Fact, Raiz::Ninguna},
    {"text that does not parse", "<cfdi:Comprobante", Lector::Fact33, Raiz::Ninguna},
    {"no fiscal document", "<Factura/>", Lector::Fact, Raiz::Ninguna},
    {"nothing loaded", "", Lector::Fact33, Raiz::Ninguna},
};

// Marks the twelve strings and the cadena with a value that occurs in no document, so a field left
// alone ("previo") can be told from one that was cleared ("").
void fillPrevious(TfrmDataModule& dm) {
    auto& d = dm.datosTimbrado;
    for (std::string* f :
         {&d.gSelloDigital, &d.gCertificado, &d.gNoCertificado, &d.gFechaXml, &d.gRfcEmisor, &d.gRfcReceptor,
          &d.gCadenaOriginalTimbre, &d.gUUID, &d.gSelloSat, &d.gCertificadoSAT, &d.gFechaTimbrado, &d.gSelloCFD})
        *f = "previo";
    dm.gCadenaOriginal = "previo";
}

TEST(StampedDocuments, ReadBackCases) {
    for (const auto& c : kCasos) {
        SCOPED_TRACE(c.name);
        // A new module for each row, so that no root or string bound by one row can satisfy the
        // next.
        TfrmDataModule dm;
        fillPrevious(dm);
        // SetXML has to accept even the unparseable and the empty text, because the failure is
        // expected from the reader and not from here.
        dm.xmlTimbre.SetXML(c.xml);
        // Both readers return void, which is what lets them be the two branches of one conditional
        // expression.
        auto read = [&] { c.lector == Lector::Fact33 ? dm.ObtenerDatosFact33() : dm.ObtenerDatosFact(); };
        // A reference taken before the read, so the checks below see what the read has written.
        const auto& d = dm.datosTimbrado;
        if (c.raiz == Raiz::Ninguna) {
            // A failed read is all or nothing: the stamp, RFC, seal and cadena checked here must
            // still hold their earlier values, so a reader may not store fields before it knows
            // that the document is acceptable.
            EXPECT_ANY_THROW(read());
            EXPECT_EQ(d.gUUID, "previo");
            EXPECT_EQ(d.gRfcEmisor, "previo");
            EXPECT_EQ(d.gSelloDigital, "previo");
            EXPECT_EQ(dm.gCadenaOriginal, "previo");
            continue;
        }
        // An exception here ends the whole test, so the rows after this one are not run.
        ASSERT_NO_THROW(read());
        EXPECT_EQ(d.gSelloDigital, c.selloDigital);
        EXPECT_EQ(d.gNoCertificado, c.noCertificado);
        EXPECT_EQ(d.gRfcEmisor, c.rfcEmisor);
        EXPECT_EQ(d.gUUID, c.uuid);
        EXPECT_EQ(d.gSelloSat, c.selloSat);
        EXPECT_EQ(d.gCadenaOriginalTimbre, c.cadenaTimbre);
        // rfind from position 0 equals 0 only when the text starts with the prefix. An empty
        // prefix would match any cadena, so rows that expect none compare the full string instead.
        if (*c.cadenaPrefix) EXPECT_EQ(dm.gCadenaOriginal.rfind(c.cadenaPrefix, 0), 0u) << dm.gCadenaOriginal;
        else EXPECT_EQ(dm.gCadenaOriginal, "");
        EXPECT_EQ(dm.CFDI33.IsNull(), c.raiz != Raiz::Cfdi33);
        EXPECT_EQ(dm.CFDI.IsNull(), c.raiz != Raiz::Cfdi32);
        EXPECT_EQ(dm.CFD.IsNull(), c.raiz != Raiz::Cfd22);
        // The literals need not be laid out the way GetXML writes them, so the expected text comes
        // from parsing the same source. Both the document that was read and its copy must match
        // it.
        xml::Document parsed;
        parsed.LoadFromXML(c.xml);
        EXPECT_EQ(dm.xmlTimbre.GetXML(), parsed.GetXML());
        EXPECT_EQ(dm.xmlFacCopy.GetXML(), parsed.GetXML());
    }
}

// One module reads two documents in turn. The second read must unbind the 3.2 root left by the
// first, otherwise CFDI would still answer for a document that has been replaced.
TEST(StampedDocuments, RootsBindTheWorkingCopy) {
    TfrmDataModule dm;
    dm.xmlTimbre.LoadFromXML(kCfdi32);
    dm.ObtenerDatosFact();
    EXPECT_EQ(dm.CFDI.Get_Emisor().Get_Rfc(), "CTO021007DZ8");
    dm.xmlTimbre.LoadFromXML(kCfdi33Timbre11);
    dm.ObtenerDatosFact33();
    EXPECT_TRUE(dm.CFDI.IsNull());
    EXPECT_EQ(dm.CFDI33.Get_Receptor().Get_Rfc(), "XAXX010101000");
    // Compares nodes, not text: CFDI33 has to point into xmlFac itself, so a change made through
    // the root is a change to that document and not to xmlTimbre.
    EXPECT_EQ(dm.CFDI33.dom().root(), dm.xmlFac.dom().root());
}

TEST(StampedDocuments, RealDocuments) {
    struct Real {
        const char* file;
        // A pointer to the reader, since each document is accepted only by the one for its
        // version.
        void (TfrmDataModule::*read)();
        const char* rfcEmisor;
        const char* rfcReceptor;
        const char* uuid;
        const char* certificadoSat;
        const char* fechaTimbrado;
        std::string cadenaTimbre;  // without the issuer's seal, which is inserted before the last value
    };
    const Real reales[] = {
        {"cfdi33-real", &TfrmDataModule::ObtenerDatosFact33, "POT9207213D6", "DIM8701081LA",
         "CEE4BE01-ADFA-4DEB-8421-ADD60F0BEDAC", "00001000000406258094", "2018-01-12T08:17:54",
         "||1.1|CEE4BE01-ADFA-4DEB-8421-ADD60F0BEDAC|2018-01-12T08:17:54|DCD090706E42|"},
        {"cfdi32-real", &TfrmDataModule::ObtenerDatosFact, "CTO021007DZ8", "XAXX010101000",
         "80824F3B-323E-407B-8F8E-40D83FE2E69F", "00001000000404477432", "2017-03-21T08:18:08",
         "||1.0|80824F3B-323E-407B-8F8E-40D83FE2E69F|2017-03-21T08:18:08|"},
    };
    for (const auto& r : reales) {
        SCOPED_TRACE(r.file);
        TfrmDataModule dm;
        dm.xmlTimbre.LoadFromXML(readFixture(std::string("cfdi/") + r.file + ".xml"));
        (dm.*r.read)();
        const auto& d = dm.datosTimbrado;
        for (const std::string* f :
             {&d.gSelloDigital, &d.gCertificado, &d.gNoCertificado, &d.gFechaXml, &d.gSelloSat, &d.gSelloCFD})
            EXPECT_FALSE(f->empty());
        // 344 Base64 characters are 86 groups of four and hold 256 bytes, the length of an RSA
        // signature made with a 2048-bit key. A seal that was cut or padded fails here.
        EXPECT_EQ(d.gSelloDigital.size(), 344u);
        // The certificate has to come out as one unbroken run of Base64, with no blanks or line
        // ends inside it.
        EXPECT_EQ(d.gCertificado.find_first_of(" \r\n"), std::string::npos);
        // The stamp repeats the issuer's seal. The cadena check below relies on the two being
        // equal, as it inserts gSelloCFD.
        EXPECT_EQ(d.gSelloCFD, d.gSelloDigital);
        EXPECT_EQ(d.gRfcEmisor, r.rfcEmisor);
        EXPECT_EQ(d.gRfcReceptor, r.rfcReceptor);
        EXPECT_EQ(d.gUUID, r.uuid);
        EXPECT_EQ(d.gCertificadoSAT, r.certificadoSat);
        EXPECT_EQ(d.gFechaTimbrado, r.fechaTimbrado);
        // cadenaTimbre already ends in a bar, so the seal follows directly, then a bar, the
        // certificate number and the closing double bar.
        EXPECT_EQ(d.gCadenaOriginalTimbre, r.cadenaTimbre + d.gSelloCFD + "|" + r.certificadoSat + "||");
        // The stored cadena is compared whole, unlike the prefixes in kCasos; only the line end of
        // the fixture file is dropped.
        const std::string expected =
            withoutTrailingNewlines(readFixture(std::string("cfdi/") + r.file + "-cadenaorigen.txt"));
        EXPECT_EQ(dm.gCadenaOriginal, expected);
    }
}

// Calls each builder directly on a document, without a read-back before it. The result is left in
// gCadenaOriginal, so each call replaces the one before and has to be checked before the next.
TEST(StampedDocuments, CadenaBuilders) {
    TfrmDataModule dm;
    dm.xmlFacCopy.SetXML(readFixture("cfdi/cfdi33-real.xml"));
    dm.GeneraCadenaOriginalCFDI33(dm.xmlFacCopy);
    EXPECT_EQ(dm.gCadenaOriginal, withoutTrailingNewlines(readFixture("cfdi/cfdi33-real-cadenaorigen.txt")));
    dm.xmlFacCopy.LoadFromXML(readFixture("cfdi/cfdi32-real.xml"));
    dm.GeneraCadenaOriginalCFDI(dm.xmlFacCopy);
    EXPECT_EQ(dm.gCadenaOriginal, withoutTrailingNewlines(readFixture("cfdi/cfdi32-real-cadenaorigen.txt")));
    dm.xmlFacCopy.LoadFromXML(kCfd22);
    dm.GeneraCadenaOriginalCFD(dm.xmlFacCopy);
    EXPECT_EQ(dm.gCadenaOriginal.rfind("||2.2|F|100|2011-05-06T07:08:09|12345|2010|", 0), 0u) << dm.gCadenaOriginal;

    // A builder of another version, or a complement it cannot put into the cadena, raises.
    EXPECT_THROW(dm.GeneraCadenaOriginalCFDI33(dm.xmlFacCopy), cfdi::CfdiError);
    // A builder that raises leaves the cadena empty: the 2.2 text from the call above is gone.
    // This differs from a failed read-back, which keeps the earlier cadena.
    EXPECT_EQ(dm.gCadenaOriginal, "");
    dm.xmlTimbre.LoadFromXML(kCfdi33OtroComplemento);
    EXPECT_THROW(dm.GeneraCadenaOriginalCFDI33(dm.xmlTimbre), cfdi::UnsupportedComplement);
}

TEST(StampedDocuments, VensionXML) {
    TfrmDataModule dm;
    // The argument has no effect on the result; the version comes from xmlTimbre. With nothing
    // loaded the answer is "", but the call also leaves an empty Comprobante root in xmlTimbre, as
    // the next checks show, so it is not a pure query.
    EXPECT_EQ(dm.VensionXML("ignored"), "");
    auto root = dm.xmlTimbre.DocumentElement();
    ASSERT_FALSE(root.IsNull());
    EXPECT_EQ(root.GetLocalName(), "Comprobante");
    EXPECT_FALSE(root.GetHasChildNodes());

    dm.xmlTimbre.LoadFromXML(kCfdi33Timbre11);
    EXPECT_EQ(dm.VensionXML(""), "3.3");
    dm.xmlTimbre.LoadFromXML(kCfdi32);
    // The 3.2 document has only the lower-case version attribute, so the answer is "" and not
    // "3.2". A caller cannot tell this from a module with nothing loaded.
    EXPECT_EQ(dm.VensionXML(""), "");
    // Asking for the version must not add the missing attribute to the document.
    EXPECT_EQ(dm.xmlTimbre.DocumentElement().GetAttribute("Version"), std::nullopt);
}

TEST(StampedDocuments, NumLet) {
    // 123456 cents are 1234.56: the whole part is spelled out, starting with MIL and not UN MIL,
    // and the cents stay in figures as 56/100. The two blanks before PESOS belong to the expected
    // text.
    EXPECT_EQ(TfrmDataModule::NumLet(util::Currency::fromCents(123456), 1, 1),
              "MIL DOSCIENTOS TREINTA Y CUATRO  PESOS 56/100 MN");
}

}  // namespace
