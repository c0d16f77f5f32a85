// The CFDI 3.2 model on the real stamped document and on its edge cases.
#include <gtest/gtest.h>

#include "cfdi/model/cfdv32.h"
#include "fixtures.h"

namespace {

// Tests the CFDI 3.2 model, first by reading a stamped fixture through typed and untyped
// accessors, then on short inputs appended to this unclosed start tag. The second part compares
// the whole text after the reads, because a getter can add to the document what it does not find.
const std::string kOpen = "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\"";

TEST(Cfdv32, ReadsTheRealStampedDocument) {
    xml::Document doc;
    doc.SetXML(Fixture("cfdi32-real.xml"));
    auto r = cfdv32::GetComprobante(doc);
    EXPECT_EQ(r.Get_Version(), "3.2");
    EXPECT_EQ(r.Get_FormaDePago(), "Pago en una sola exhibicion");
    EXPECT_EQ(r.Get_TipoCambio(), "1.00");
    EXPECT_EQ(r.Get_NumCtaPago(), "0291");
    auto emisor = r.Get_Emisor();
    EXPECT_EQ(emisor.Get_Rfc(), "CTO021007DZ8");
    EXPECT_EQ(emisor.Get_DomicilioFiscal().Get_CodigoPostal(), "52148");
    EXPECT_EQ(emisor.Get_ExpedidoEn().Get_Municipio(), "TOLUCA");
    // ASSERT stops the test here, so a wrong count does not lead on to indexing an item that is
    // absent.
    ASSERT_EQ(emisor.Get_RegimenFiscal().GetCount(), 1);
    EXPECT_EQ(emisor.Get_RegimenFiscal().Get_Item(0).Get_Regimen(), "Regimen General de Ley Persona Moral");
    EXPECT_EQ(r.Get_Receptor().Get_Domicilio().Get_Calle(), "PRIVADA LOS CISNES, PRADERA DE LA ASUNCION");
    ASSERT_EQ(r.Get_Conceptos().GetCount(), 7);
    EXPECT_EQ(r.Get_Conceptos().Get_Concepto(6).Get_Descripcion(), "TOT MECANICA");
    EXPECT_EQ(r.Get_Conceptos().Get_Concepto(0).Get_InformacionAduanera().GetCount(), 0);
    auto traslado = r.Get_Impuestos().Get_Traslados().Get_Traslado(0);
    // Joining the three values lets one comparison show the whole tax line when it fails.
    EXPECT_EQ(traslado.Get_Impuesto() + "|" + traslado.Get_Tasa() + "|" + traslado.Get_Importe(), "IVA|16|646.21");
    // Complemento is one element in this model, so its children are reached without picking a list
    // item first.
    EXPECT_EQ(r.Get_Complemento().GetChildNodes().GetNode(0).GetAttribute("UUID").value_or(""),
              "80824F3B-323E-407B-8F8E-40D83FE2E69F");
}

TEST(Cfdv32, EdgeCases) {
    // The issuer's regimes are counted among its other children and reading them creates nothing.
    xml::Document doc;
    doc.SetXML(kOpen +
               "><cfdi:Emisor><cfdi:DomicilioFiscal/><cfdi:RegimenFiscal Regimen=\"A\"/>"
               "<cfdi:ExpedidoEn/><cfdi:RegimenFiscal Regimen=\"B\"/></cfdi:Emisor></cfdi:Comprobante>");
    auto r = cfdv32::GetComprobante(doc);
    auto regimenes = r.Get_Emisor().Get_RegimenFiscal();
    ASSERT_EQ(regimenes.GetCount(), 2);
    // The index counts regimes alone: B is item 1 although it is the fourth child of Emisor.
    EXPECT_EQ(regimenes.Get_Item(1).Get_Regimen(), "B");
    // Complemento is a single child here: reading it creates it; a 3.3 name reads empty.
    r.Get_Complemento();
    EXPECT_EQ(r.Get_Version(), "");
    // The reads added an empty version and, after Emisor, a Complemento; the regimes are
    // untouched.
    EXPECT_EQ(doc.GetXML(), kOpen +
                                " version=\"\"><cfdi:Emisor><cfdi:DomicilioFiscal/><cfdi:RegimenFiscal Regimen=\"A\"/>"
                                "<cfdi:ExpedidoEn/><cfdi:RegimenFiscal Regimen=\"B\"/></cfdi:Emisor><cfdi:Complemento/>"
                                "</cfdi:Comprobante>\r\n");

    // A 3.3 document binds (same namespace) and gains an empty version.
    xml::Document v33;
    v33.SetXML(kOpen + " Version=\"3.3\"/>");
    // Attribute names are case-sensitive: this model reads lower-case version, so the existing
    // Version is not found and a second attribute appears beside it.
    EXPECT_EQ(cfdv32::GetComprobante(v33).Get_Version(), "");
    EXPECT_EQ(v33.GetXML(), kOpen + " Version=\"3.3\" version=\"\"/>\r\n");
}

}  // namespace
