// The CFDI 4.0 model on the valid fixture and on its edge cases.
#include <gtest/gtest.h>

#include "cfdi/model/cfdv40.h"
#include "fixtures.h"

namespace {

// The tag stops before its closing bracket, so a test can append "/>" for an empty document or ">"
// and children. GetXML writes the same opening back, so the expected texts start from it too.
const std::string kOpen40 = "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/4\"";

TEST(Cfdv40, ReadsTheValidDocument) {
    xml::Document doc;
    doc.SetXML(Fixture("cfdi40-valid.xml"));
    auto r = cfdv40::GetComprobante(doc);
    EXPECT_EQ(r.Get_Version(), "4.0");
    EXPECT_EQ(r.Get_Exportacion(), "01");
    EXPECT_EQ(r.Get_Receptor().Get_DomicilioFiscalReceptor(), "54700");
    EXPECT_EQ(r.Get_Receptor().Get_RegimenFiscalReceptor(), "603");
    auto concepto = r.Get_Conceptos().Get_Concepto(0);
    EXPECT_EQ(concepto.Get_ObjetoImp(), "02");
    EXPECT_EQ(concepto.Get_Descripcion(), "Portable tetris gamepad pro++ \xE2\x8F\xBB");
    EXPECT_EQ(concepto.Get_Impuestos().Get_Traslados().Get_Traslado(0).Get_Base(), "2868.11");
    EXPECT_EQ(r.Get_Impuestos().Get_Traslados().Get_Traslado(0).Get_Base(), "2868.11");
    // The stamp is reached through the generic node calls, as the first child of Complemento. A
    // missing attribute becomes "" through value_or and fails the comparison instead of throwing.
    auto stamp = r.Get_Complemento().GetChildNodes().GetNode(0);
    EXPECT_EQ(stamp.GetAttribute("UUID").value_or(""), "6F35D3B5-3651-5370-BC2C-14CDBE384CD7");
    EXPECT_EQ(r.Get_CfdiRelacionados().GetCount(), 0);
}

TEST(Cfdv40, EdgeCases) {
    xml::Document doc;
    doc.SetXML(kOpen40 +
               "><cfdi:Emisor/><cfdi:InformacionGlobal Periodicidad=\"01\" A\xC3\xB1o=\"\"/>"
               "<cfdi:CfdiRelacionados TipoRelacion=\"01\"><cfdi:CfdiRelacionado UUID=\"U1\"/>"
               "</cfdi:CfdiRelacionados><cfdi:CfdiRelacionados TipoRelacion=\"04\"/></cfdi:Comprobante>");
    auto r = cfdv40::GetComprobante(doc);
    auto global = r.Get_InformacionGlobal();
    // The attribute is there but empty, so it reads as Null and the conversion to a number fails.
    // Meses is absent altogether: its read gives no error, but adds Meses="" to the document, as
    // the XML below shows.
    EXPECT_EQ(ErrorOf([&] { global.Get_Año(); }), "Could not convert variant of type (Null) into type (Smallint)");
    EXPECT_EQ(ErrorOf([&] { global.Get_Meses(); }), "no error");
    auto relacionados = r.Get_CfdiRelacionados();
    ASSERT_EQ(relacionados.GetCount(), 2);
    EXPECT_EQ(relacionados.Get_Item(0).Get_CfdiRelacionado(0).Get_UUID(), "U1");
    EXPECT_EQ(relacionados.Get_Item(1).Get_TipoRelacion(), "04");
    // Called only for its effect: reading the absent Complemento appends an empty element, which
    // the next check expects.
    r.Get_Complemento();
    EXPECT_EQ(doc.GetXML(), kOpen40 +
                                "><cfdi:Emisor/><cfdi:InformacionGlobal Periodicidad=\"01\" A\xC3\xB1o=\"\" "
                                "Meses=\"\"/><cfdi:CfdiRelacionados TipoRelacion=\"01\"><cfdi:CfdiRelacionado "
                                "UUID=\"U1\"/></cfdi:CfdiRelacionados><cfdi:CfdiRelacionados TipoRelacion=\"04\"/>"
                                "<cfdi:Complemento/></cfdi:Comprobante>\r\n");
    global.Set_Año(2024);
    EXPECT_EQ(global.Get_Año(), 2024);

    xml::Document none;
    none.SetXML(kOpen40 + "/>");
    // An index past the end of a list throws. It creates no element, since the XML compared below
    // holds no CfdiRelacionados.
    EXPECT_EQ(ErrorOf([&] { cfdv40::GetComprobante(none).Get_CfdiRelacionados().Get_Item(0); }),
              "List index out of bounds (0)");
    EXPECT_EQ(ErrorOf([&] { cfdv40::GetComprobante(none).Get_InformacionGlobal().Get_Año(); }),
              "Could not convert variant of type (Null) into type (Smallint)");
    // The document started empty. The failed read of the year still leaves its trace, because the
    // element and the empty attribute were added before the conversion threw.
    EXPECT_EQ(none.GetXML(), kOpen40 + "><cfdi:InformacionGlobal A\xC3\xB1o=\"\"/></cfdi:Comprobante>\r\n");

    // Documents of the other CFDI versions are refused by GetComprobante itself, before a getter
    // is called.
    for (auto input : {Fixture("cfdi33-real.xml"), Fixture("cfdi32-real.xml")}) {
        xml::Document other;
        other.SetXML(input);
        EXPECT_EQ(ErrorOf([&] { cfdv40::GetComprobante(other); }), "Interface not supported");
    }
}

TEST(Cfdv40, ConceptListsCountTheirOwnTags) {
    xml::Document doc;
    doc.SetXML(kOpen40 +
               "><cfdi:Conceptos><cfdi:Concepto><cfdi:CuentaPredial Numero=\"1\"/><cfdi:Impuestos/>"
               "<cfdi:CuentaPredial Numero=\"2\"/><cfdi:Parte/></cfdi:Concepto></cfdi:Conceptos>"
               "</cfdi:Comprobante>");
    auto c = cfdv40::GetComprobante(doc).Get_Conceptos().Get_Concepto(0);
    // Equal tags need not be neighbours: an Impuestos stands between the two, and index 1 still
    // finds the second CuentaPredial, which is the third child.
    EXPECT_EQ(c.Get_CuentaPredial().GetCount(), 2);
    EXPECT_EQ(c.Get_CuentaPredial().Get_Item(1).Get_Numero(), "2");
    EXPECT_EQ(c.Get_Parte().GetCount(), 1);
    EXPECT_EQ(c.Get_InformacionAduanera().GetCount(), 0);
    // Both writes land at the end of the concept, in call order. The single child gets the cfdi
    // prefix, while the item added to a list declares the same namespace as its default.
    c.Get_ACuentaTerceros().Set_RfcACuentaTerceros("X");
    c.Get_CuentaPredial().Add().Set_Numero("3");
    EXPECT_EQ(doc.GetXML(),
              kOpen40 +
                  "><cfdi:Conceptos><cfdi:Concepto><cfdi:CuentaPredial Numero=\"1\"/><cfdi:Impuestos/>"
                  "<cfdi:CuentaPredial Numero=\"2\"/><cfdi:Parte/><cfdi:ACuentaTerceros RfcACuentaTerceros=\"X\"/>"
                  "<CuentaPredial xmlns=\"http://www.sat.gob.mx/cfd/4\" Numero=\"3\"/></cfdi:Concepto>"
                  "</cfdi:Conceptos></cfdi:Comprobante>\r\n");
}

}  // namespace
