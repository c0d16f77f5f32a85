// The CFDI 3.3 model: what its accessors find, create and where.
#include <gtest/gtest.h>

#include "cfdi/model/cfdv33.h"
#include "fixtures.h"

namespace {

// Pins down how the 3.3 model reads and changes a document. Most behaviour sits in a table of
// cases, each with an input, an action on the bound root and the exact text expected afterwards;
// Edit runs them one by one. Further tests cover which roots can be bound and the reading of a
// stamped fixture. The constants are text fragments: this one is left unclosed so that cases can
// add attributes or children.
const std::string kOpen33 = "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\"";
const std::string kTemplate33 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + kOpen33 + "/>";
// How the declaration of the template is written back: without its encoding and followed by CRLF.
const std::string kDecl33 = "<?xml version=\"1.0\"?>\r\n";

// Loads the input, binds the model, applies the action and returns the resulting text. The root is
// passed by value, yet changes made through it show in the document, because it refers to the
// nodes rather than holding a copy.
std::string Edit(const std::string& input, const std::function<void(cfdv33::IXMLComprobante33)>& act) {
    xml::Document doc;
    doc.SetXML(input);
    act(cfdv33::GetComprobante33(doc));
    return doc.GetXML();
}

TEST(Cfdv33, AccessorsCreateWhatTheyReadInOrder) {
    // The expected text matters even for actions that merely read, since a getter may create what
    // it looks for.
    const struct {
        const char* name;
        std::string input;
        std::function<void(cfdv33::IXMLComprobante33)> act;
        std::string expected;
    } cases[] = {
        {"empty document", "", [](auto) {}, "<Comprobante xmlns=\"http://www.sat.gob.mx/cfd/3\"/>\r\n"},
        {"template: Version, Emisor, first concept", kTemplate33,
         [](auto r) {
             r.Set_Version("3.3");
             r.Get_Emisor();
             r.Get_Conceptos().Add();
         },
         kDecl33 + kOpen33 +
             " Version=\"3.3\"><cfdi:Emisor/><cfdi:Conceptos><Concepto xmlns=\"http://www.sat.gob.mx/cfd/3\"/>"
             "</cfdi:Conceptos></cfdi:Comprobante>\r\n"},
        {"Get_Serie leaves an empty Serie; GetAttribute changes nothing", kTemplate33,
         [](auto r) {
             // The untyped GetAttribute reports a missing attribute as no value and adds nothing,
             // so Folio is absent from the expected text.
             EXPECT_FALSE(r.GetAttribute("Folio").has_value());
             EXPECT_EQ(r.Get_Serie(), "");
             // Serie now exists with empty text, so the fallback "null" is not used.
             EXPECT_EQ(r.GetAttribute("Serie").value_or("null"), "");
         },
         kDecl33 + kOpen33 + " Serie=\"\"/>\r\n"},
        {"Set_Descuento with empty text", kTemplate33, [](auto r) { r.Set_Descuento(""); },
         kDecl33 + kOpen33 + " Descuento=\"\"/>\r\n"},
        {"Get_CfdiRelacionados appends after existing elements",
         kOpen33 + "><cfdi:Emisor/><cfdi:Receptor/></cfdi:Comprobante>",
         [](auto r) { EXPECT_EQ(r.Get_CfdiRelacionados().GetCount(), 0); },
         kOpen33 + "><cfdi:Emisor/><cfdi:Receptor/><cfdi:CfdiRelacionados/></cfdi:Comprobante>\r\n"},
        {"the two tax blocks in declaration order", kTemplate33,
         [](auto r) {
             auto c = r.Get_Conceptos().Add();
             c.Get_Impuestos().Get_TrasladosCon().Add().Set_Base("10");
             // The second Get_Impuestos returns the element created one line earlier; the expected
             // text has a single Impuestos in the concept.
             c.Get_Impuestos().Get_RetencionesCon().Add().Set_Base("10");
             auto i = r.Get_Impuestos();
             // Elements appear in the order of the calls, so Retenciones has to be requested first
             // at this level, whereas the concept starts with Traslados.
             i.Get_Retenciones().Add().Set_Impuesto("001");
             i.Get_Traslados().Add().Set_Impuesto("002");
         },
         kDecl33 + kOpen33 +
             "><cfdi:Conceptos><Concepto xmlns=\"http://www.sat.gob.mx/cfd/3\"><Impuestos><Traslados>"
             "<Traslado Base=\"10\"/></Traslados><Retenciones><Retencion Base=\"10\"/></Retenciones></Impuestos>"
             "</Concepto></cfdi:Conceptos><cfdi:Impuestos><cfdi:Retenciones>"
             "<Retencion xmlns=\"http://www.sat.gob.mx/cfd/3\" Impuesto=\"001\"/></cfdi:Retenciones>"
             "<cfdi:Traslados><Traslado xmlns=\"http://www.sat.gob.mx/cfd/3\" Impuesto=\"002\"/>"
             "</cfdi:Traslados></cfdi:Impuestos></cfdi:Comprobante>\r\n"},
        {"Complemento is a list: reading it creates nothing", kTemplate33,
         [](auto r) {
             auto list = r.Get_Complemento();
             EXPECT_EQ(list.GetCount(), 0);
             // Indexing an empty list throws instead of creating the item.
             EXPECT_EQ(ErrorOf([&] { list.Get_Item(0); }), "List index out of bounds (0)");
         },
         kDecl33 + kOpen33 + "/>\r\n"},
        {"a concept's lists count only its own children; Add goes after all of them",
         kOpen33 + "><cfdi:Conceptos><cfdi:Concepto><cfdi:InformacionAduanera NumeroPedimento=\"1\"/>"
                   "<cfdi:CuentaPredial Numero=\"9\"/><cfdi:Parte Cantidad=\"1\"/></cfdi:Concepto>"
                   "<cfdi:Concepto><cfdi:InformacionAduanera NumeroPedimento=\"2\"/></cfdi:Concepto>"
                   "</cfdi:Conceptos></cfdi:Comprobante>",
         [](auto r) {
             auto c = r.Get_Conceptos().Get_Concepto(0);
             // The second concept also has an InformacionAduanera, which is not counted here.
             EXPECT_EQ(c.Get_InformacionAduanera().GetCount(), 1);
             EXPECT_EQ(c.Get_Parte().GetCount(), 1);
             EXPECT_EQ(c.Get_CuentaPredial().Get_Numero(), "9");
             // Add appends after the last child of the concept, behind Parte, not next to the
             // existing InformacionAduanera.
             c.Get_InformacionAduanera().Add().Set_NumeroPedimento("3");
             // Still item 1, because the index skips siblings with other names.
             EXPECT_EQ(c.Get_InformacionAduanera().Get_Item(1).Get_NumeroPedimento(), "3");
             // A Parte item is itself a list of InformacionAduanera, so this Add goes inside Parte
             // and not into the concept.
             c.Get_Parte().Get_Item(0).Add().Set_NumeroPedimento("4");
         },
         kOpen33 + "><cfdi:Conceptos><cfdi:Concepto><cfdi:InformacionAduanera NumeroPedimento=\"1\"/>"
                   "<cfdi:CuentaPredial Numero=\"9\"/><cfdi:Parte Cantidad=\"1\"><InformacionAduanera "
                   "xmlns=\"http://www.sat.gob.mx/cfd/3\" NumeroPedimento=\"4\"/></cfdi:Parte><InformacionAduanera "
                   "xmlns=\"http://www.sat.gob.mx/cfd/3\" NumeroPedimento=\"3\"/></cfdi:Concepto><cfdi:Concepto>"
                   "<cfdi:InformacionAduanera NumeroPedimento=\"2\"/></cfdi:Concepto></cfdi:Conceptos>"
                   "</cfdi:Comprobante>\r\n"},
        {"a 3.2 document binds and reads Version as empty", kOpen33 + " version=\"3.2\"/>",
         [](auto r) { EXPECT_EQ(r.Get_Version(), ""); }, kOpen33 + " version=\"3.2\" Version=\"\"/>\r\n"},
        {"Insert places an item among all children",
         kOpen33 + "><cfdi:Conceptos><cfdi:Concepto/><!--n-->"
                   "<cfdi:Concepto/></cfdi:Conceptos></cfdi:Comprobante>",
         [](auto r) {
             auto conceptos = r.Get_Conceptos();
             // Insert counts every child node, comments included. The children are concept,
             // comment, concept, so position 1 puts the new item before the comment.
             conceptos.Insert(1).Set_Importe("5");
             // Get_Concepto counts concepts alone; the new one is the second, which happens to be
             // index 1 too.
             EXPECT_EQ(conceptos.Get_Concepto(1).Get_Importe(), "5");
             // There are four children by now, so 5 is out of range; the call throws and the
             // expected text shows nothing added.
             EXPECT_EQ(ErrorOf([&] { conceptos.Insert(5); }), "List index out of bounds (5)");
         },
         kOpen33 + "><cfdi:Conceptos><cfdi:Concepto/><Concepto xmlns=\"http://www.sat.gob.mx/cfd/3\" "
                   "Importe=\"5\"/><!--n--><cfdi:Concepto/></cfdi:Conceptos></cfdi:Comprobante>\r\n"},
    };
    // The name tells which case failed, and EXPECT lets the remaining cases run.
    for (const auto& c : cases) EXPECT_EQ(Edit(c.input, c.act), c.expected) << c.name;
}

TEST(Cfdv33, OtherRootsAreRefused) {
    for (auto input :
         {Fixture("cfdi40-valid.xml"), std::string("<Comprobante xmlns=\"http://www.sat.gob.mx/cfd/2\"/>")}) {
        xml::Document doc;
        doc.SetXML(input);
        // A 4.0 document and a 2.2 root differ in namespace, and that is refused when binding,
        // before any accessor is used.
        EXPECT_EQ(ErrorOf([&] { cfdv33::GetComprobante33(doc); }), "Interface not supported");
    }
    xml::Document doc;
    doc.SetXML("<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/CFD/3\"/>");
    // The namespace is compared without regard to letter case: CFD in capitals still binds. "no
    // error" is what ErrorOf returns when nothing is thrown.
    EXPECT_EQ(ErrorOf([&] { cfdv33::GetComprobante33(doc); }), "no error");
}

TEST(Cfdv33, ReadsTheRealStampedDocument) {
    xml::Document doc;
    doc.SetXML(Fixture("cfdi33-real.xml"));
    auto r = cfdv33::GetComprobante33(doc);
    EXPECT_EQ(r.GetNodeName(), "cfdi:Comprobante");
    EXPECT_EQ(r.Get_Version(), "3.3");
    EXPECT_EQ(r.Get_Serie() + r.Get_Folio(), "H11541");
    EXPECT_EQ(r.Get_NoCertificado(), "00001000000401220451");
    EXPECT_EQ(r.Get_Emisor().Get_Rfc(), "POT9207213D6");
    EXPECT_EQ(r.Get_Receptor().Get_UsoCFDI(), "G03");
    auto conceptos = r.Get_Conceptos();
    // Guards the access to concept 1 below.
    ASSERT_EQ(conceptos.GetCount(), 2);
    // Taxes of a concept go through the accessors ending in Con; the document totals below use
    // Get_Traslados and Get_Traslado.
    auto traslado = conceptos.Get_Concepto(1).Get_Impuestos().Get_TrasladosCon().Get_TrasladoCon(0);
    EXPECT_EQ(traslado.Get_Base(), "353.45");
    EXPECT_EQ(traslado.Get_TasaOCuota(), "0.160000");
    EXPECT_EQ(r.Get_Impuestos().Get_TotalImpuestosTrasladados(), "273.46");
    EXPECT_EQ(r.Get_Impuestos().Get_Traslados().Get_Traslado(0).Get_Importe(), "273.46");

    // The stamp is reached through the untyped operations of the first Complemento.
    auto complementos = r.Get_Complemento();
    ASSERT_EQ(complementos.GetCount(), 1);
    auto children = complementos.Get_Item(0).GetChildNodes();
    ASSERT_EQ(children.GetCount(), 2);
    // The stamp is the second child; the first is another complement, read at the end through its
    // TotaldeTraslados.
    auto stamp = children.GetNode(1);
    EXPECT_EQ(stamp.GetNodeName(), "tfd:TimbreFiscalDigital");
    EXPECT_EQ(stamp.GetNamespaceURI(), "http://www.sat.gob.mx/TimbreFiscalDigital");
    EXPECT_EQ(stamp.GetAttribute("UUID").value_or(""), "CEE4BE01-ADFA-4DEB-8421-ADD60F0BEDAC");
    EXPECT_EQ(children.GetNode(0).GetAttribute("TotaldeTraslados").value_or(""), "27.43");
}

}  // namespace
