// Parsing and serialising: what a document reads as and writes back.
#include <string>

#include <gtest/gtest.h>

#include "platform/xml/xml.h"

namespace {

TEST(Document, ParseAndSerialise) {
    const struct {
        const char* name;
        std::string input;
        std::string expected;
    } cases[] = {
        {"declaration loses its encoding; CR LF after top-level nodes",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<a x=\"1\"/>", "<?xml version=\"1.0\"?>\r\n<a x=\"1\"/>\r\n"},
        {"whitespace-only text between elements is dropped, other text kept", "<a>\n  <b> t </b>\n  <c>\n</c>\n</a>",
         "<a><b> t </b><c/></a>\r\n"},
        {"comments, processing instructions and CDATA stay", "<?pi data?><!-- c --><a><![CDATA[x<y]]></a>",
         "<?pi data?>\r\n<!-- c -->\r\n<a><![CDATA[x<y]]></a>\r\n"},
        {"references are decoded and written back in canonical form", "<a v=\"&#x41;&amp;&apos;&#xA;\">&#65;&gt;</a>",
         "<a v=\"A&amp;'&#xA;\">A&gt;</a>\r\n"},
        {"literal line breaks and tabs in attribute values read as blanks", "<a v=\"x\ty\nz\"/>",
         "<a v=\"x y z\"/>\r\n"},
        {"a document that declares Latin-1 is read as such",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a v=\"\xD1\"/>",
         "<?xml version=\"1.0\"?>\r\n<a v=\"\xC3\x91\"/>\r\n"},
        {"a byte-order mark is dropped", "\xEF\xBB\xBF<a/>", "<a/>\r\n"},
        {"a text already in UTF-8 is read as such whatever it declares",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a v=\"\xC3\x91\"/>",
         "<?xml version=\"1.0\"?>\r\n<a v=\"\xC3\x91\"/>\r\n"},
        {"UTF-8 passes through", "<a v=\"\xC3\x91\xE2\x8F\xBB\"/>", "<a v=\"\xC3\x91\xE2\x8F\xBB\"/>\r\n"},
        {"an empty text gives an empty document", "", ""},
    };
    for (const auto& c : cases) {
        xml::Document doc;
        doc.LoadFromXML(c.input);
        EXPECT_EQ(doc.GetXML(), c.expected) << c.name;
        // Parsing the output again has to give the same text, so the serialised form is stable:
        // the dropped encoding, the decoded references and the CR LF between top-level nodes
        // change nothing the second time.
        xml::Document again;
        again.LoadFromXML(doc.GetXML());
        EXPECT_EQ(again.GetXML(), c.expected) << c.name << " (round trip)";
    }
}

TEST(Document, ParseErrorsPassToTheCaller) {
    // Besides syntax, what a namespace-aware parser refuses.
    for (const char* bad :
         {"<a><b></a>", "<a", "text only", "<a x=1/>", "<a/><b/>", "<a/>text", "<a x=\"1\" x=\"2\"/>", "<p:a/>",
          "<a><p:b/></a>", "<a p:x=\"1\"/>", "<a xmlns:p=\"\"><p:b/></a>", "<!--c-->", " \r\n"}) {
        // SetXML accepts malformed text without an error; parsing, and so the exception, waits for
        // Activate. The blank text in the list fails there for want of a root element, while a
        // completely empty text is accepted as an empty document in the test above.
        xml::Document doc;
        doc.SetXML(bad);
        EXPECT_EQ(doc.GetXML(), bad) << "an inactive document gives its text back";
        try {
            doc.Activate();
            ADD_FAILURE() << bad;
        } catch (const xml::Error& e) {
            // Calling rfind with position 0 tests for a prefix, so the detail after it is left
            // open.
            EXPECT_EQ(std::string(e.what()).rfind("XML parse error: ", 0), 0u) << e.what();
        }
        EXPECT_FALSE(doc.Active());
    }
}

TEST(Document, DeepNestingAndDocumentTypesAreRefusedAtParse) {
    // With closed set to false the end tags are left out, which gives input that is both too deep
    // and incomplete.
    auto nested = [](int depth, bool closed) {
        std::string s;
        for (int i = 0; i < depth; ++i) s += "<a>";
        s += "x";
        for (int i = 0; closed && i < depth; ++i) s += "</a>";
        return s;
    };
    // Each "<a>" takes three bytes, so 256 levels fill offsets 0 to 767. The 257th tag starts at
    // 768, and the error is reported one byte further on, at 769, however much deeper the text
    // goes.
    const std::string tooDeep = "XML parse error: Elements are nested deeper than 256 levels at offset ";
    // The offset lies just past "<!DOCTYPE " and its blank, 10 bytes. In the second case the
    // declaration and its line feed put 22 bytes before that, giving 32.
    const std::string doctype = "XML parse error: A document type declaration is not allowed at offset ";
    struct Case {
        std::string name, text, error;  // no error: the document parses and writes back the same
    };
    const std::vector<Case> cases = {
        {"256 levels", nested(xml::kMaxDepth, true), ""},
        {"257 levels", nested(xml::kMaxDepth + 1, true), tooDeep + "769"},
        {"30,000 levels", nested(30000, true), tooDeep + "769"},
        {"100,000 levels never closed", nested(100000, false), "XML parse error: "},
        {"an entity the transform would expand", "<!DOCTYPE r [<!ENTITY nom \"Juan\">]><r>&nom;</r>", doctype + "10"},
        {"after the declaration", "<?xml version=\"1.0\"?>\n<!DOCTYPE r SYSTEM \"r.dtd\"><r/>", doctype + "32"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xml::Document doc;
        try {
            doc.LoadFromXML(c.text);
            // Reached only when the text parsed, so a case that expects an error fails here; the
            // handler below makes the opposite check.
            EXPECT_EQ(c.error, "");
            EXPECT_EQ(doc.GetXML(), c.text + "\r\n");
        } catch (const xml::Error& e) {
            EXPECT_NE(c.error, "");
            // Compares only the start of the message, so the case that is never closed passes with
            // any parse error.
            EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
            EXPECT_FALSE(doc.Active());
        }
    }
}

TEST(Document, WellFormedNamespacesParse) {
    xml::Document doc;
    // The xml prefix is bound by the namespace standard and needs no declaration. The p and q
    // prefixes are used on the very tags that declare them, so declarations have to be taken in
    // before the names on a tag are resolved.
    doc.LoadFromXML("<a xmlns:p=\"urn:p\" xml:lang=\"es\" p:x=\"1\"><p:b><c xmlns:q=\"urn:q\" q:y=\"\"/></p:b></a>");
    // An element newly made under the unprefixed root would have no namespace, so urn:p shows that
    // the existing p:b was found.
    EXPECT_EQ(doc.DocumentElement().Child("b").GetNamespaceURI(), "urn:p");
}

TEST(Document, CDataKeepsItsTextWhateverItHolds) {
    xml::Document doc;
    doc.LoadFromXML("<a><![CDATA[x]]></a>");
    // The new text stays in CDATA, but a section cannot contain "]]>". It is therefore split
    // between the two brackets, into "1]" and "]>2".
    doc.DocumentElement().SetText("1]]>2");
    EXPECT_EQ(doc.GetXML(), "<a><![CDATA[1]]]><![CDATA[]>2]]></a>\r\n");
    xml::Document again;
    again.LoadFromXML(doc.GetXML());
    // The split remains visible as two nodes after reading back; only their texts joined give the
    // original value.
    EXPECT_EQ(again.DocumentElement().GetChildNodes().GetCount(), 2);
    EXPECT_EQ(again.DocumentElement().GetChildNodes().GetNode(0).GetText() +
                  again.DocumentElement().GetChildNodes().GetNode(1).GetText(),
              "1]]>2");
}

TEST(Document, ActivationParsesOnce) {
    xml::Document doc;
    doc.SetXML("<a/>");
    EXPECT_FALSE(doc.Active());
    EXPECT_TRUE(doc.DocumentElement().IsNull());
    doc.Activate();
    doc.DocumentElement().WriteText("x", "1");
    // Must do nothing on an active document. Parsing "<a/>" again would lose the attribute written
    // just before.
    doc.Activate();
    EXPECT_EQ(doc.GetXML(), "<a x=\"1\"/>\r\n");
    // New text discards the parsed tree and makes the document inactive again, so GetXML returns
    // it without the CR LF that serialising adds.
    doc.SetXML("<b/>");
    EXPECT_EQ(doc.GetXML(), "<b/>");
}

}  // namespace
