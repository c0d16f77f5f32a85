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
      {"whitespace-only text between elements is dropped, other text kept",
       "<a>\n  <b> t </b>\n  <c>\n</c>\n</a>", "<a><b> t </b><c/></a>\r\n"},
      {"comments, processing instructions and CDATA stay",
       "<?pi data?><!-- c --><a><![CDATA[x<y]]></a>", "<?pi data?>\r\n<!-- c -->\r\n<a><![CDATA[x<y]]></a>\r\n"},
      {"references are decoded and written back in canonical form",
       "<a v=\"&#x41;&amp;&apos;&#xA;\">&#65;&gt;</a>", "<a v=\"A&amp;'&#xA;\">A&gt;</a>\r\n"},
      {"literal line breaks and tabs in attribute values read as blanks",
       "<a v=\"x\ty\nz\"/>", "<a v=\"x y z\"/>\r\n"},
      {"a document that declares Latin-1 is read as such",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a v=\"\xD1\"/>",
       "<?xml version=\"1.0\"?>\r\n<a v=\"\xC3\x91\"/>\r\n"},
      {"UTF-8 passes through", "<a v=\"\xC3\x91\xE2\x8F\xBB\"/>", "<a v=\"\xC3\x91\xE2\x8F\xBB\"/>\r\n"},
      {"an empty text gives an empty document", "", ""},
  };
  for (const auto& c : cases) {
    xml::Document doc;
    doc.LoadFromXML(c.input);
    EXPECT_EQ(doc.GetXML(), c.expected) << c.name;
    xml::Document again;
    again.LoadFromXML(doc.GetXML());
    EXPECT_EQ(again.GetXML(), c.expected) << c.name << " (round trip)";
  }
}

TEST(Document, ParseErrorsPassToTheCaller) {
  for (const char* bad : {"<a><b></a>", "<a", "text only", "<a x=1/>"}) {
    xml::Document doc;
    doc.SetXML(bad);
    EXPECT_EQ(doc.GetXML(), bad) << "an inactive document gives its text back";
    try {
      doc.Activate();
      ADD_FAILURE() << bad;
    } catch (const xml::Error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("XML parse error: ", 0), 0u) << e.what();
    }
    EXPECT_FALSE(doc.Active());
  }
}

TEST(Document, ActivationParsesOnce) {
  xml::Document doc;
  doc.SetXML("<a/>");
  EXPECT_FALSE(doc.Active());
  EXPECT_TRUE(doc.DocumentElement().IsNull());
  doc.Activate();
  doc.DocumentElement().WriteText("x", "1");
  doc.Activate();
  EXPECT_EQ(doc.GetXML(), "<a x=\"1\"/>\r\n");
  doc.SetXML("<b/>");
  EXPECT_EQ(doc.GetXML(), "<b/>");
}

}  // namespace
