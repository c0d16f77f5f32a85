// The binding rules the typed models rest on, each checked on the exact serialised text.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/xml/xml.h"

namespace {

// Binding compares this URI without regard to case: the RootBinding and collection tests bind
// differently cased spellings, and their original text is kept on output.
const char* const kNs = "http://www.sat.gob.mx/cfd/3";
// Carries an encoding and no line break after the declaration. Neither survives serialising, so
// expected texts start from kDecl and never from this string.
const std::string kTemplate =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\"/>";
const std::string kDecl = "<?xml version=\"1.0\"?>\r\n";
// Left without its closing bracket, so that a case can go on with attributes, with "/>" or with
// ">" and children.
const std::string kOpen = "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\"";

struct Case {
    const char* name;
    std::string input;
    // Runs on the bound root. Expectations inside it check what a call returns, while the case's
    // expected text checks what the call left in the document.
    std::function<void(const xml::Node& root)> act;
    std::string expected;
};

// Exposes the item operations that typed collections wrap.
struct Items : xml::NodeCollection {
    using xml::NodeCollection::AddItem;
    using xml::NodeCollection::InsertItem;
    using xml::NodeCollection::NodeCollection;
};

// SetXML only stores the text. BindRoot is what parses it, or creates the root when the text is
// empty, so GetXML afterwards serialises the edited tree instead of returning the input.
std::string Apply(const Case& c) {
    xml::Document doc;
    doc.SetXML(c.input);
    c.act(xml::BindRoot(doc, "Comprobante", kNs));
    return doc.GetXML();
}

TEST(Binding, EditsGiveExactText) {
    const Case cases[] = {
        {"empty document gets a root declaring the default namespace", "", [](const xml::Node&) {},
         "<Comprobante xmlns=\"http://www.sat.gob.mx/cfd/3\"/>\r\n"},
        {"template: attribute then child with the root's prefix", kTemplate,
         [](const xml::Node& r) {
             // Neither name exists yet: the attribute goes after the xmlns declaration, and Child
             // creates the element with the root's cfdi prefix.
             r.WriteText("Version", "3.3");
             r.Child("Emisor");
         },
         kDecl + kOpen + " Version=\"3.3\"><cfdi:Emisor/></cfdi:Comprobante>\r\n"},
        {"Add makes a bare item with xmlns first; children of the item inherit it", kTemplate,
         [](const xml::Node& r) {
             // Child creates the missing cfdi:Conceptos first. The new item has no prefix, and
             // only cfdi is bound here, so it has to declare the default namespace itself. Its
             // descendants then need neither a prefix nor a declaration.
             auto item = Items(r.Child("Conceptos").dom(), "Concepto").AddItem();
             item.WriteText("Cantidad", "1");
             item.Child("Impuestos").Child("Traslados");
         },
         kDecl + kOpen +
             "><cfdi:Conceptos><Concepto xmlns=\"http://www.sat.gob.mx/cfd/3\" Cantidad=\"1\">"
             "<Impuestos><Traslados/></Impuestos></Concepto></cfdi:Conceptos></cfdi:Comprobante>\r\n"},
        {"a typed read of an absent attribute leaves it empty", kTemplate,
         [](const xml::Node& r) { EXPECT_EQ(r.ReadText("Serie"), ""); }, kDecl + kOpen + " Serie=\"\"/>\r\n"},
        {"the untyped read of an absent attribute is null and creates nothing", kTemplate,
         [](const xml::Node& r) { EXPECT_FALSE(r.GetAttribute("Serie").has_value()); }, kDecl + kOpen + "/>\r\n"},
        {"an empty write keeps the attribute", kTemplate, [](const xml::Node& r) { r.WriteText("Descuento", ""); },
         kDecl + kOpen + " Descuento=\"\"/>\r\n"},
        {"a value written again keeps its place; reads match the local name", kTemplate,
         [](const xml::Node& r) {
             // Total is written between the two Sello writes on purpose. If a second write removed
             // and re-added the attribute, Sello would come out after Total.
             r.WriteText("Sello", "");
             r.WriteText("Total", "1.00");
             r.WriteText("Sello", "abc");
             // The only attribute with the local name "cfdi" is the declaration xmlns:cfdi, so the
             // read returns the namespace URI.
             EXPECT_EQ(r.ReadText("cfdi"), "http://www.sat.gob.mx/cfd/3");
         },
         kDecl + kOpen + " Sello=\"abc\" Total=\"1.00\"/>\r\n"},
        {"a child read finds the existing element or appends after the others",
         kDecl + kOpen + "><cfdi:Emisor Rfc=\"A\"/><cfdi:Conceptos/></cfdi:Comprobante>",
         [](const xml::Node& r) {
             // Emisor exists, so the read returns its Rfc and adds nothing. CfdiRelacionados does
             // not, so it is appended after Conceptos; creation follows call order, not any schema
             // order.
             EXPECT_EQ(r.Child("Emisor").ReadText("Rfc"), "A");
             r.Child("CfdiRelacionados");
         },
         kDecl + kOpen + "><cfdi:Emisor Rfc=\"A\"/><cfdi:Conceptos/><cfdi:CfdiRelacionados/></cfdi:Comprobante>\r\n"},
        {"a child in another namespace is not the element's child of that tag",
         kOpen + "><Emisor xmlns=\"urn:other\"/></cfdi:Comprobante>",
         [](const xml::Node& r) { r.Child("Emisor").WriteText("Rfc", "B"); },
         kOpen + "><Emisor xmlns=\"urn:other\"/><cfdi:Emisor Rfc=\"B\"/></cfdi:Comprobante>\r\n"},
        {"the untyped write: null removes, Boolean writes true", kOpen + " a=\"1\" b=\"2\"/>",
         [](const xml::Node& r) {
             // An empty optional is the null that removes the attribute; an empty string would
             // keep it, as the Descuento case shows. The new c goes last, while b keeps its place
             // although it is written after c.
             r.SetAttribute("a", std::optional<std::string>());
             r.SetAttribute("c", true);
             r.SetAttribute("b", "x");
         },
         kOpen + " b=\"x\" c=\"true\"/>\r\n"},
        {"AddChild: unprefixed takes the parent's prefix, prefixed keeps its name, index inserts",
         kOpen + "><cfdi:Complemento><cfdi:A/></cfdi:Complemento></cfdi:Comprobante>",
         [](const xml::Node& r) {
             // Starts with one child, cfdi:A. Adding B without an index appends it, giving A, B.
             auto complemento = r.Child("Complemento");
             complemento.AddChild("B");
             // Index 0 puts the element before cfdi:A. No tfd prefix is declared in the document,
             // so the namespace reads as empty, and the output gains no declaration for it.
             auto tfd = complemento.AddChild("tfd:TimbreFiscalDigital", 0);
             EXPECT_EQ(tfd.GetNamespaceURI(), "");
             // There are three children by now (tfd, A, B), so index 3 equals the count and
             // appends. A second A is made although one exists: AddChild does not look for an
             // existing element as Child does.
             auto again = complemento.AddChild("A", 3);
             EXPECT_EQ(again.GetNamespaceURI(), kNs);
             try {
                 // With four children the highest usable index is 4. The refused call must leave
                 // the children unchanged, which the expected text confirms by holding no C.
                 complemento.AddChild("C", 5);
                 // Reached only if the call above did not throw; without it a missing exception
                 // would go unnoticed.
                 ADD_FAILURE() << "no error";
             } catch (const xml::Error& e) {
                 EXPECT_STREQ(e.what(), "List index out of bounds (5)");
             }
         },
         kOpen + "><cfdi:Complemento><tfd:TimbreFiscalDigital/><cfdi:A/><cfdi:B/><cfdi:A/>"
                 "</cfdi:Complemento></cfdi:Comprobante>\r\n"},
        {"text element: an empty one gains an empty text node, a set replaces it", kOpen + "/>",
         [](const xml::Node& r) {
             // FolioFac does not exist, so this read creates it and gives it an empty text node.
             // That is why it is written as a start and end tag and not as "/>".
             EXPECT_EQ(r.GetChildValue("FolioFac"), "");
             r.SetChildValue("Embarque", "E1");
             // The same empty element seen through the untyped value is null, not an empty string.
             EXPECT_FALSE(r.Child("FolioFac").GetNodeValue().has_value());
         },
         kOpen + "><cfdi:FolioFac></cfdi:FolioFac><cfdi:Embarque>E1</cfdi:Embarque></cfdi:Comprobante>\r\n"},
        {"values are escaped so that they read back as written", kOpen + "/>",
         [](const xml::Node& r) {
             // Tab, line feed and carriage return become character references, since a parser
             // reads the literal characters in an attribute as blanks. In attributes ">" stays as
             // it is and quotes are escaped; in element text it is the other way round.
             r.WriteText("Descripcion", "a&b <c> \"d\"\te\nf\rg");
             r.Child("T").SetText("1 < 2 & 3 > \"0\"");
         },
         kOpen + " Descripcion=\"a&amp;b &lt;c> &quot;d&quot;&#x9;e&#xA;f&#xD;g\"><cfdi:T>1 &lt; 2 &amp; 3 &gt; "
                 "\"0\"</cfdi:T></cfdi:Comprobante>\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(Apply(c), c.expected) << c.name;
}

// Catches only xml::Error, so an exception of another type still fails the test. When nothing is
// thrown the result is "no error", which matches none of the expected messages.
std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const xml::Error& e) {
        return e.what();
    }
    return "no error";
}

TEST(Binding, CollectionItemsByLocalNameAndNamespace) {
    xml::Document doc;
    // Four child nodes, two of them items. The plain Concepto has no namespace, because only the
    // cfdi prefix is declared, and the comment is no element. The last one counts although its URI
    // is in upper case.
    doc.LoadFromXML(kOpen +
                    "><cfdi:Conceptos><cfdi:Concepto n=\"1\"/><Concepto n=\"x\"/><!--c-->"
                    "<Concepto xmlns=\"HTTP://WWW.SAT.GOB.MX/CFD/3\" n=\"2\"/></cfdi:Conceptos>"
                    "</cfdi:Comprobante>");
    Items items(xml::BindRoot(doc, "Comprobante", kNs).Child("Conceptos").dom(), "Concepto");
    ASSERT_EQ(items.GetCount(), 2);
    EXPECT_EQ(items.GetNode(0).ReadText("n"), "1");
    EXPECT_EQ(items.GetNode(1).ReadText("n"), "2");
    EXPECT_EQ(ErrorOf([&] { items.GetNode(2); }), "List index out of bounds (2)");
    EXPECT_EQ(ErrorOf([&] { items.GetNode(-1); }), "List index out of bounds (-1)");

    // Insert counts every child node, items or not; -1 and the count append.
    items.InsertItem(1).WriteText("n", "i1");
    // The children are now 1, i1, x, the comment and 2. Child index 1 also happens to be item
    // index 1, because only an item stands before it.
    EXPECT_EQ(items.GetNode(1).ReadText("n"), "i1");
    // Five child nodes, so 5 is the count and appends; -1 then appends after that one, which makes
    // seven.
    items.InsertItem(5).WriteText("n", "end");
    items.InsertItem(-1).WriteText("n", "last");
    EXPECT_EQ(ErrorOf([&] { items.InsertItem(9); }), "List index out of bounds (9)");
    // The items are 1, i1, 2, end and last; the unqualified Concepto and the comment make up the
    // seven child nodes.
    EXPECT_EQ(items.GetCount(), 5);
    EXPECT_EQ(items.GetChildNodes().GetCount(), 7);

    // Removes "end" and returns its place among the items, 3, not its place among the child nodes,
    // which is 5.
    EXPECT_EQ(items.Remove(items.GetNode(3)), 3);
    // Child node 2 is the Concepto with n="x". Not being an item, it gives -1 and stays in the
    // document, as the text below shows.
    EXPECT_EQ(items.Remove(items.GetChildNodes().GetNode(2)), -1);  // the unqualified one
    items.Delete(0);
    EXPECT_EQ(ErrorOf([&] { items.Delete(7); }), "List index out of bounds (7)");
    EXPECT_EQ(doc.GetXML(), kOpen +
                                "><cfdi:Conceptos><Concepto xmlns=\"http://www.sat.gob.mx/cfd/3\" n=\"i1\"/>"
                                "<Concepto n=\"x\"/><!--c--><Concepto xmlns=\"HTTP://WWW.SAT.GOB.MX/CFD/3\" n=\"2\"/>"
                                "<Concepto xmlns=\"http://www.sat.gob.mx/cfd/3\" n=\"last\"/></cfdi:Conceptos>"
                                "</cfdi:Comprobante>\r\n");
    // Clear takes away the items alone; the unqualified Concepto and the comment remain inside
    // cfdi:Conceptos.
    items.Clear();
    EXPECT_EQ(items.GetCount(), 0);
    EXPECT_EQ(ErrorOf([&] { items.GetNode(0); }), "List index out of bounds (0)");
    EXPECT_EQ(doc.GetXML(),
              kOpen + "><cfdi:Conceptos><Concepto n=\"x\"/><!--c--></cfdi:Conceptos></cfdi:Comprobante>\r\n");
}

TEST(Binding, ItemsUnderADefaultNamespaceNeedNoDeclaration) {
    xml::Document doc;
    // The document has no text, so binding creates a root that declares kNs as the default
    // namespace. Bare items below it are already in that namespace and get no xmlns of their own.
    auto root = xml::BindRoot(doc, "Comprobante", kNs);
    Items(root.Child("Conceptos").dom(), "Concepto").AddItem();
    // A list shares its parent's element: its items stand among the parent's other children.
    Items list(root.dom(), "Complemento");
    root.Child("Addenda");
    // The item is appended after Addenda, which was created after the list. The count stays at 1
    // because Conceptos and Addenda have other tags.
    list.AddItem();
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_EQ(doc.GetXML(),
              "<Comprobante xmlns=\"http://www.sat.gob.mx/cfd/3\"><Conceptos><Concepto/></Conceptos>"
              "<Addenda/><Complemento/></Comprobante>\r\n");
}

TEST(Binding, IntegerAttributesAndTextElements) {
    xml::Document doc;
    doc.LoadFromXML(
        "<Comprobante xmlns=\"http://www.sat.gob.mx/cfd/2\" noAprobacion=\"12345\" x=\"\" y=\"1a\" z=\"40000\">"
        "<ID>19</ID><Consecutivo/><X><Y/></X></Comprobante>");
    auto root = xml::BindRoot(doc, "Comprobante", "http://www.sat.gob.mx/cfd/2");
    EXPECT_EQ(root.ReadInteger("noAprobacion", INT32_MIN, INT32_MAX, "Integer"), 12345);
    EXPECT_EQ(root.GetChildInteger("ID", INT32_MIN, INT32_MAX, "Integer"), 19);
    // Attributes, then text elements (read through the node value, so empty is null).
    const struct {
        const char* name;
        // Chooses the call: true reads a child element's text, false reads an attribute.
        bool element;
        const char* message;
    } failures[] = {
        {"anoAprobacion", false, "Could not convert variant of type (Null) into type (Smallint)"},
        {"x", false, "Could not convert variant of type (Null) into type (Smallint)"},
        {"y", false, "Could not convert variant of type (OleStr) into type (Smallint)"},
        {"z", false, "Could not convert variant of type (OleStr) into type (Smallint)"},
        {"Consecutivo", true, "Could not convert variant of type (Null) into type (Smallint)"},
        {"NOMBRE", true, "Could not convert variant of type (Null) into type (Smallint)"},
        {"X", true, "Element \"X\" does not contain a single text node"},
    };
    // The bounds passed are those of a 16-bit integer, so z, 40000, fails above 32767 with the
    // same message as the malformed "1a". X fails before any conversion because it holds an
    // element. The failed read of NOMBRE still creates it, which is why an empty NOMBRE closes the
    // final text.
    for (const auto& f : failures) {
        EXPECT_EQ(ErrorOf([&] {
                      f.element ? root.GetChildInteger(f.name, INT16_MIN, INT16_MAX, "Smallint")
                                : root.ReadInteger(f.name, INT16_MIN, INT16_MAX, "Smallint");
                  }),
                  f.message)
            << f.name;
    }
    // Failed reads do not block later writes: anoAprobacion ends up after z, and -7 becomes the
    // text of the existing Consecutivo.
    root.WriteInteger("anoAprobacion", 2011);
    root.SetChildInteger("Consecutivo", -7);
    EXPECT_EQ(doc.GetXML(),
              "<Comprobante xmlns=\"http://www.sat.gob.mx/cfd/2\" noAprobacion=\"12345\" x=\"\" y=\"1a\" "
              "z=\"40000\" anoAprobacion=\"2011\"><ID>19</ID><Consecutivo>-7</Consecutivo><X><Y/></X>"
              "<NOMBRE></NOMBRE></Comprobante>\r\n");
}

TEST(Binding, RootBinding) {
    const struct {
        std::string input;
        // An empty string means that the binding succeeds.
        const char* error;
    } cases[] = {
        {"<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/4\"/>", "Interface not supported"},
        {"<Comprobante/>", "Interface not supported"},
        {"<cfdi:Factura xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\"/>", "Interface not supported"},
        {"<cfdi:Comprobante xmlns:cfdi=\"http://www.SAT.gob.mx/CFD/3\"/>", ""},
        {"<!--x-->\r\n<Comprobante xmlns=\"http://www.sat.gob.mx/cfd/3\"/>", ""},
    };
    // Both the local name and the namespace have to match. The prefix may be absent, the URI may
    // differ in case, and a comment may stand before the root.
    for (const auto& c : cases) {
        xml::Document doc;
        doc.SetXML(c.input);
        std::string error;
        try {
            xml::BindRoot(doc, "Comprobante", kNs);
        } catch (const xml::Error& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error) << c.input;
        // The added CR LF shows that the text was parsed even when the binding was refused: a
        // document that is still inactive returns its text unchanged. A refusal must neither
        // replace the root nor add one.
        EXPECT_EQ(doc.GetXML(), c.input + "\r\n") << "the document keeps its content";
    }
}

TEST(Binding, UntypedNodeOperations) {
    xml::Document doc;
    // The root mixes an element with text, so it is not a text element; the text errors below
    // depend on that.
    doc.LoadFromXML(kOpen + " Version=\"3.3\"><cfdi:Emisor Rfc=\"AAA\"/>texto</cfdi:Comprobante>");
    auto root = xml::BindRoot(doc, "Comprobante", kNs);
    EXPECT_EQ(root.GetNodeName(), "cfdi:Comprobante");
    EXPECT_EQ(root.GetLocalName(), "Comprobante");
    EXPECT_EQ(root.GetPrefix(), "cfdi");
    EXPECT_EQ(root.GetNamespaceURI(), kNs);
    EXPECT_EQ(root.GetNodeType(), xml::NodeType::Element);

    auto attributes = root.GetAttributeNodes();
    // The xmlns:cfdi declaration counts as an attribute and comes first, which puts Version at
    // index 1.
    ASSERT_EQ(attributes.GetCount(), 2);
    EXPECT_EQ(attributes.GetNode(1).GetNodeName(), "Version");
    EXPECT_EQ(attributes.GetNode(1).GetText(), "3.3");
    EXPECT_EQ(attributes.GetNode(1).GetNodeType(), xml::NodeType::Attribute);
    EXPECT_EQ(attributes.GetNode(1).GetXML(), "Version=\"3.3\"");
    EXPECT_EQ(ErrorOf([&] { attributes.GetNode(2); }), "List index out of bounds (2)");
    // Looking up a missing attribute by name creates it, whereas a missing index throws. Folio
    // therefore appears in the final text.
    attributes.GetNode("Folio").SetText("12");

    auto children = root.GetChildNodes();
    ASSERT_EQ(children.GetCount(), 2);
    EXPECT_EQ(children.GetNode(1).GetNodeType(), xml::NodeType::Text);
    EXPECT_EQ(children.GetNode(1).GetNodeName(), "#text");
    EXPECT_EQ(children.GetNode(0).GetXML(), "<cfdi:Emisor Rfc=\"AAA\"/>");
    EXPECT_EQ(children.GetNode("Emisor").GetAttribute("Rfc").value_or(""), "AAA");
    // Creates cfdi:Receptor after the text node, for the same reason.
    children.GetNode("Receptor");
    EXPECT_EQ(ErrorOf([&] { root.GetText(); }), "Element \"cfdi:Comprobante\" does not contain a single text node");
    EXPECT_EQ(ErrorOf([&] { root.SetNodeValue(true); }),
              "Element \"cfdi:Comprobante\" does not contain a single text node");
    EXPECT_FALSE(root.GetIsTextElement());
    // Emisor has no children yet, so setting a value gives it its single text node and turns it
    // into a text element. On the root, which has several children, the same call throws.
    root.Child("Emisor").SetNodeValue(false);
    EXPECT_TRUE(root.Child("Emisor").GetIsTextElement());
    EXPECT_EQ(doc.GetXML(), kOpen +
                                " Version=\"3.3\" Folio=\"12\"><cfdi:Emisor Rfc=\"AAA\">false</cfdi:Emisor>"
                                "texto<cfdi:Receptor/></cfdi:Comprobante>\r\n");
}

TEST(Binding, NamespaceQualifiedAttributes) {
    xml::Document doc;
    doc.LoadFromXML("<a xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:type=\"t\" type=\"u\"><b/></a>");
    auto a = doc.DocumentElement();
    const char* xsi = "http://www.w3.org/2001/XMLSchema-instance";
    // Both attributes have the local name "type"; the namespace alone tells them apart, and an
    // empty one selects the unprefixed attribute.
    EXPECT_EQ(a.GetAttributeNS("type", xsi).value_or(""), "t");
    EXPECT_EQ(a.GetAttributeNS("type", "").value_or(""), "u");
    EXPECT_FALSE(a.HasAttribute("type", "urn:other"));
    auto b = a.Child("b");
    // The xsi prefix is in scope from the parent, so no declaration is repeated on b.
    b.SetAttributeNS("xsi:schemaLocation", xsi, "x");
    // No prefix is bound to urn:p here, so b gains the declaration of p just before the attribute.
    b.SetAttributeNS("p:z", "urn:p", "1");
    // The same namespace and local name mean the same attribute: p:z takes the value 2 and keeps
    // its prefix, and q is never declared.
    b.SetAttributeNS("q:z", "urn:p", "2");
    // Adds the declaration after the existing attributes; b is still written as it was, with no
    // xmlns of its own.
    a.DeclareNamespace("", "urn:d");
    EXPECT_EQ(doc.GetXML(),
              "<a xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:type=\"t\" type=\"u\" xmlns=\"urn:d\">"
              "<b xsi:schemaLocation=\"x\" xmlns:p=\"urn:p\" p:z=\"2\"/></a>\r\n");
}

}  // namespace
