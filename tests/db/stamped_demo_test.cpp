// The demo's stamped invoices tell the same story as the ERP's documents they belong to: a
// stored XML that drifted from its document (a line or a price changed in the SQL without
// stamping again) fails here.
#include <string>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "company_test.h"

namespace {

class StampedDemoTest : public dbtest::CompanyTest {};

TEST_F(StampedDemoTest, EveryStoredXmlMatchesItsDocument) {
    db::Transaction tr(cn());
    tr.start();
    db::Statement uses(tr);
    // The system is part of each join's condition, so a use meets the document of its own system
    // even where ids coincide, and COALESCE takes the one that was found. The total has no branch
    // for CC and stays NULL there.
    uses.sql(
        "SELECT U.SISTEMA, U.DOCTO_ID, U.UUID, U.XML, "
        "COALESCE(V.FOLIO, P.FOLIO, C.FOLIO) AS FOLIO, COALESCE(V.FECHA, P.FECHA, C.FECHA) AS FECHA, "
        "COALESCE(V.CFDI_CERTIFICADO, P.CFDI_CERTIFICADO) AS CERTIFICADO, "
        "CASE U.SISTEMA WHEN 'VE' THEN (SELECT TOTAL_A_PAGAR FROM CALC_TOTALES_DOCTO_VE(U.DOCTO_ID, 'S')) "
        " WHEN 'PV' THEN (SELECT TOTAL_A_PAGAR FROM CALC_TOTALES_DOCTO_PV(U.DOCTO_ID, 'S', 'S', 0)) END AS TOTAL, "
        "(SELECT FIRST 1 D.RFC_CURP FROM DIRS_CLIENTES D "
        " WHERE D.CLIENTE_ID = COALESCE(V.CLIENTE_ID, P.CLIENTE_ID, C.CLIENTE_ID) "
        " AND D.ES_DIR_PPAL = 'S') AS RFC "
        "FROM USOS_FOLIOS_FISCALES U "
        "LEFT JOIN DOCTOS_VE V ON U.SISTEMA = 'VE' AND V.DOCTO_VE_ID = U.DOCTO_ID "
        "LEFT JOIN DOCTOS_PV P ON U.SISTEMA = 'PV' AND P.DOCTO_PV_ID = U.DOCTO_ID "
        "LEFT JOIN DOCTOS_CC C ON U.SISTEMA = 'CC' AND C.DOCTO_CC_ID = U.DOCTO_ID "
        "WHERE U.XML IS NOT NULL ORDER BY U.USO_FOLIO_ID");
    int stamped = 0;
    for (uses.open(); !uses.eof(); uses.next()) {
        ++stamped;
        const std::string folio = uses.field("FOLIO").asString();
        SCOPED_TRACE(uses.field("SISTEMA").asString() + " " + folio);
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(uses.field("XML").asBlob().c_str()));
        pugi::xml_node root = doc.document_element();
        std::string serie = root.attribute("Serie").value();
        std::string number = root.attribute("Folio").value();
        // The ERP pads a folio to nine characters between series and number: "PA" and "123" give
        // four zeros, PA0000123. Series and number together must not exceed nine, as the
        // subtraction is unsigned.
        EXPECT_EQ(serie + std::string(9 - serie.size() - number.size(), '0') + number, folio);
        std::string fecha = root.attribute("Fecha").value();
        // Turns the date of the XML around: 2024-03-05T10:00:00 becomes 05/03/2024, the form in
        // which the field is read.
        EXPECT_EQ(fecha.substr(8, 2) + "/" + fecha.substr(5, 2) + "/" + fecha.substr(0, 4),
                  uses.field("FECHA").asString());
        // A receipt's CFDI is a payment document of total 0, not yet marked in the ERP.
        const bool receipt = uses.field("SISTEMA").asString() == "CC";
        // Two truth values are compared, so type P is required of a receipt and forbidden to any
        // other document.
        EXPECT_EQ(root.attribute("TipoDeComprobante").value() == std::string("P"), receipt);
        if (!receipt) {
            EXPECT_EQ(text::Decimal::parse(root.attribute("Total").value())->toString(),
                      uses.field("TOTAL").asDecimal().toString());
        }
        // pugixml treats the prefix as part of the name, so the XML must use cfdi: and tfd:
        // literally. A missing node yields an empty value and fails the comparison without a
        // crash.
        EXPECT_EQ(root.child("cfdi:Receptor").attribute("Rfc").value(), uses.field("RFC").asString());
        pugi::xml_node stamp = root.child("cfdi:Complemento").child("tfd:TimbreFiscalDigital");
        EXPECT_EQ(stamp.attribute("UUID").value(), uses.field("UUID").asString());
        // The std::string makes this a comparison of characters; two plain pointers would be
        // compared as addresses.
        EXPECT_EQ(stamp.attribute("SelloCFD").value(), std::string(root.attribute("Sello").value()));
        if (!receipt) {
            EXPECT_EQ(uses.field("CERTIFICADO").asString(), "S");
        }
    }
    // Without rows the loop would check nothing and pass.
    EXPECT_GE(stamped, 8);
}

}  // namespace
