// The CFD 2.2 model: its own namespace and the two whole-number approval attributes.
#include <gtest/gtest.h>

#include "cfdi/model/cfdv22.h"
#include "fixtures.h"

namespace {

// Checks the CFD 2.2 model on small documents built from this unclosed start tag, to which each
// test appends attributes and the rest. One test follows the approval numbers between text and
// integer, the other what the model will bind to.
const std::string kRoot = "<Comprobante xmlns=\"http://www.sat.gob.mx/cfd/2\"";

TEST(Cfdv22, ApprovalNumbers) {
    xml::Document doc;
    doc.SetXML(kRoot +
               " version=\"2.2\" sello=\"S\" noAprobacion=\"12345\"><Emisor rfc=\"AAA010101AAA\">"
               "<RegimenFiscal Regimen=\"R\"/></Emisor></Comprobante>");
    auto r = cfdv22::GetComprobanteCFD(doc);
    EXPECT_EQ(r.Get_NoAprobacion(), 12345);
    // The failed read still leaves its mark: the missing attribute is added empty, as the text
    // compared below shows.
    EXPECT_EQ(ErrorOf([&] { r.Get_AnoAprobacion(); }), "Could not convert variant of type (Null) into type (Integer)");
    EXPECT_EQ(r.Get_Emisor().Get_Rfc(), "AAA010101AAA");
    EXPECT_EQ(r.Get_Emisor().Get_RegimenFiscal().Get_Item(0).Get_Regimen(), "R");
    EXPECT_EQ(doc.GetXML(), kRoot +
                                " version=\"2.2\" sello=\"S\" noAprobacion=\"12345\" anoAprobacion=\"\">"
                                "<Emisor rfc=\"AAA010101AAA\"><RegimenFiscal Regimen=\"R\"/></Emisor>"
                                "</Comprobante>\r\n");
    r.Set_AnoAprobacion(2011);
    EXPECT_EQ(r.Get_AnoAprobacion(), 2011);
    EXPECT_EQ(r.GetAttribute("anoAprobacion").value_or(""), "2011");
}

TEST(Cfdv22, Binding) {
    xml::Document empty;
    // Binding an empty document creates the root, and the getters create the path down to the
    // attribute.
    cfdv22::GetComprobanteCFD(empty).Get_Emisor().Get_DomicilioFiscal().Set_Calle("X");
    EXPECT_EQ(empty.GetXML(), kRoot + "><Emisor><DomicilioFiscal calle=\"X\"/></Emisor></Comprobante>\r\n");
    for (auto input : {Fixture("cfdi33-real.xml"), Fixture("cfdi32-real.xml")}) {
        xml::Document doc;
        doc.SetXML(input);
        // Both fixtures have a root in another namespace, so binding itself throws.
        EXPECT_EQ(ErrorOf([&] { cfdv22::GetComprobanteCFD(doc); }), "Interface not supported");
    }
}

}  // namespace
