// The portal documents' access convention, shown on ListasConfig: the exact text a sequence
// of accesses leaves, and what reading an absent or empty element does.
#include <gtest/gtest.h>

#include "api/documents/listas_config.h"

namespace {

const std::string kLineEnd = "\r\n";

// Covers writing and reading back: values go in through nested lists, are compared as text, and
// are then read again from the root.
TEST(ListasConfig, ElementsAppearInTheOrderFirstTouched) {
    xml::Document doc;
    auto listas = listas_config::GetListasConfig(doc);
    auto almacen = listas.Get_Almacenes().Add();
    almacen.Set_NOMBRE("General \"Centro\" & <Sur>");
    almacen.Set_ALMACEN_ID(7);
    auto serie = listas.Get_SeriesCotizacion().Add();
    serie.Set_Valor("C");
    serie.Set_Consecutivo(12);
    // Touched but never filled, so it must appear as an empty element after the two lists used
    // before it.
    listas.Get_SeriesPedido();
    // In the text &, < and > are escaped while double quotes stay as they are. Get_NOMBRE below
    // undoes the escaping.
    EXPECT_EQ(doc.GetXML(),
              "<ListasConfig><Almacenes><Almacen><NOMBRE>General \"Centro\" &amp; &lt;Sur&gt;</NOMBRE>"
              "<ALMACEN_ID>7</ALMACEN_ID></Almacen></Almacenes><SeriesCotizacion><Serie><Valor>C</Valor>"
              "<Consecutivo>12</Consecutivo></Serie></SeriesCotizacion><SeriesPedido/></ListasConfig>" +
                  kLineEnd);
    EXPECT_EQ(almacen.Get_NOMBRE(), "General \"Centro\" & <Sur>");
    EXPECT_EQ(listas.Get_Almacenes().Get_Almacen(0).Get_ALMACEN_ID(), 7);
    EXPECT_EQ(listas.Get_SeriesCotizacion().Get_Serie(0).Get_Consecutivo(), 12);
}

TEST(ListasConfig, SettersReplaceAndListsAddAtTheEndOrInsert) {
    xml::Document doc;
    auto series = listas_config::GetListasConfig(doc).Get_SeriesPedido();
    series.Add().Set_Valor("B");
    series.Add().Set_Valor("D");
    // The list goes from B, D to A, B, D, so index 2 is now D, and the next line turns it into E.
    series.Insert(0).Set_Valor("A");
    series.Get_Serie(2).Set_Valor("E");
    ASSERT_EQ(series.GetCount(), 3);
    EXPECT_EQ(series.Get_Serie(0).Get_Valor(), "A");
    EXPECT_EQ(series.Get_Serie(1).Get_Valor(), "B");
    EXPECT_EQ(series.Get_Serie(2).Get_Valor(), "E");
    // With three items the valid indexes are 0 to 2. An item past the end throws; it is not
    // created on reading as a missing element would be.
    EXPECT_THROW(series.Get_Serie(3), xml::Error);
}

TEST(ListasConfig, ReadingCreatesAbsentElementsEmpty) {
    xml::Document doc;
    doc.LoadFromXML(
        "<ListasConfig><Almacenes><Almacen><ALMACEN_ID>3</ALMACEN_ID></Almacen></Almacenes>"
        "</ListasConfig>");
    auto almacen = listas_config::GetListasConfig(doc).Get_Almacenes().Get_Almacen(0);
    EXPECT_EQ(almacen.Get_NOMBRE(), "");
    EXPECT_EQ(almacen.Get_ALMACEN_ID(), 3);
    // NOMBRE was read first but stands after ALMACEN_ID, because a missing element is added behind
    // those already there. Reading therefore changes the document that is saved later.
    EXPECT_EQ(doc.GetXML(),
              "<ListasConfig><Almacenes><Almacen><ALMACEN_ID>3</ALMACEN_ID><NOMBRE></NOMBRE></Almacen>"
              "</Almacenes></ListasConfig>" +
                  kLineEnd);
}

TEST(ListasConfig, WholeNumbersMustHoldANumber) {
    // Three ways to hold no usable number: an absent element, which reads as Null; digits followed
    // by a letter; and 4294967296, which is 2^32 and must be refused rather than wrap round to 0.
    struct Case {
        const char* xml;
        const char* message;
    } cases[] = {
        {"<ListasConfig><SeriesPedido><Serie/></SeriesPedido></ListasConfig>",
         "Could not convert variant of type (Null) into type (Integer)"},
        {"<ListasConfig><SeriesPedido><Serie><Consecutivo>12a</Consecutivo></Serie></SeriesPedido></ListasConfig>",
         "Could not convert variant of type (OleStr) into type (Integer)"},
        {"<ListasConfig><SeriesPedido><Serie><Consecutivo>4294967296</Consecutivo></Serie></SeriesPedido>"
         "</ListasConfig>",
         "Could not convert variant of type (OleStr) into type (Integer)"},
    };
    for (const auto& c : cases) {
        xml::Document doc;
        doc.LoadFromXML(c.xml);
        try {
            listas_config::GetListasConfig(doc).Get_SeriesPedido().Get_Serie(0).Get_Consecutivo();
            // Reached when nothing was thrown. It records the failure without leaving the loop, so
            // the remaining cases still run.
            ADD_FAILURE() << c.xml;
        } catch (const xml::Error& e) {
            EXPECT_STREQ(e.what(), c.message) << c.xml;
        }
    }
}

TEST(ListasConfig, AnotherRootIsRefused) {
    xml::Document doc;
    doc.LoadFromXML("<Documento/>");
    // An empty document is given the root it lacks, as the tests above rely on, but a root with
    // another name throws.
    EXPECT_THROW(listas_config::GetListasConfig(doc), xml::Error);
}

}  // namespace
