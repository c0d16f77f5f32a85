// Documents of both CFDI 4.0 writers, one per tax case of the demo's orders and tickets, each
// held against the tax authority's tools (issue_fixture.h) and its own expectations.
#include <gtest/gtest.h>

#include <functional>

#include "issue_fixture.h"

namespace {

using cfdi40_test::attribute;
using cfdi40_test::count;
using cfdi40_test::Emisor;
using cfdi40_test::IssueTest;

// An attribute of the document's own taxes element.
std::string totales(const pugi::xml_document& d, const char* name) {
    pugi::xml_attribute a = d.document_element().child("cfdi:Impuestos").attribute(name);
    return a ? a.value() : "(none)";
}

class XmlWriterTest : public IssueTest {
protected:
    // An invoice of series F made from the order; its stored XML.
    static std::string facturaDe(Emisor& e, int pedido) {
        std::string error;
        const int id = e.CreaDoctoVe(pedido, 0, 0, 0, "F", "G03", "", error);
        EXPECT_NE(id, 0) << error;
        return e.value("SELECT XML AS V FROM USOS_FOLIOS_FISCALES WHERE SISTEMA = 'VE' AND DOCTO_ID = " +
                       std::to_string(id));
    }

    // A point-of-sale invoice of series FP for client 2 made from the ticket; its XML as returned.
    static int facturaPvDe(Emisor& e, int ticket, std::string& xml) {
        const cfdi40::NuevaFacturaPv f = cfdi40_test::facturaPv("FP");
        std::string error;
        const int id = e.NuevaFacturaPv(f, error);
        EXPECT_NE(id, 0) << error;
        xml = cfdi40_test::completaFacturaPv(e, id, ticket, error);
        EXPECT_EQ(error, "");
        return id;
    }
};

TEST_F(XmlWriterTest, SalesInvoicesOfEveryTaxCase) {
    struct Case {
        const char* name;
        int pedido;
        std::function<void(const pugi::xml_document&)> expect;
    } cases[] = {
        {"customer subject to IEPS", 21001,
         [](const pugi::xml_document& d) {
             EXPECT_EQ(attribute(d, "Concepto", "ValorUnitario"), "17.5000");
             EXPECT_EQ(attribute(d, "Receptor", "Nombre"), "DULCERIA EL NANDU");
             EXPECT_TRUE(
                 d.select_node("//*[local-name()='Comprobante']/*[local-name()='Impuestos']"
                               "//*[@Impuesto='003' and @Base and @TasaOCuota='0.080000']"));
             EXPECT_EQ(attribute(d, "Comprobante", "Descuento"), "42.00");
         }},
        {"IEPS article for a customer not subject to it", 21002,
         [](const pugi::xml_document& d) {
             EXPECT_EQ(attribute(d, "Concepto", "ValorUnitario"), "17.28");
             EXPECT_FALSE(d.select_node("//*[@Impuesto='003']"));
         }},
        {"exempt only", 21003,
         [](const pugi::xml_document& d) {
             EXPECT_EQ(count(d, "Traslado"), 2);
             EXPECT_FALSE(d.select_node("//*[@TipoFactor='Exento' and (@TasaOCuota or @Importe)]"));
             EXPECT_EQ(totales(d, "TotalImpuestosTrasladados"), "(none)");
             EXPECT_TRUE(
                 d.select_node("//*[local-name()='Comprobante']/*[local-name()='Impuestos']"
                               "//*[@Base='2220.00' and @TipoFactor='Exento']"));
         }},
        {"exempt and 16 % on credit", 21004,
         [](const pugi::xml_document& d) {
             EXPECT_EQ(attribute(d, "Comprobante", "MetodoPago"), "PPD");
             EXPECT_EQ(attribute(d, "Comprobante", "FormaPago"), "99");
             EXPECT_EQ(d.select_nodes(
                            "//*[local-name()='Comprobante']/*[local-name()='Impuestos']//*[local-name()='Traslado']")
                           .size(),
                       2u);
         }},
        {"IVA 0 %", 21005,
         [](const pugi::xml_document& d) {
             EXPECT_EQ(totales(d, "TotalImpuestosTrasladados"), "0.00");
             EXPECT_EQ(attribute(d, "Traslado", "TasaOCuota"), "0.000000");
         }},
        {"IVA 2/3 and ISR withheld", 21006,
         [](const pugi::xml_document& d) {
             EXPECT_TRUE(
                 d.select_node("//*[local-name()='Concepto']//*[local-name()='Retencion' and @Impuesto='001' "
                               "and @Base='3000.00' and @TasaOCuota='0.100000' and @Importe='300.00']"));
             EXPECT_TRUE(
                 d.select_node("//*[local-name()='Concepto']//*[local-name()='Retencion' and @Impuesto='002' "
                               "and @TasaOCuota='0.106667' and @Importe='320.00']"));
             EXPECT_EQ(totales(d, "TotalImpuestosRetenidos"), "620.00");
         }},
        {"dollars", 21007,
         [](const pugi::xml_document& d) {
             EXPECT_EQ(attribute(d, "Comprobante", "Moneda"), "USD");
             EXPECT_EQ(attribute(d, "Comprobante", "TipoCambio"), "17.253");
         }},
        {"no discount", 21008,
         [](const pugi::xml_document& d) {
             EXPECT_EQ(attribute(d, "Comprobante", "Descuento"), "0.00");
             EXPECT_EQ(attribute(d, "Concepto", "Descuento"), "0.00");
             EXPECT_EQ(attribute(d, "Comprobante", "FormaPago"), "01");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = emisor();
        const std::string xml = facturaDe(*e, c.pedido);
        ASSERT_FALSE(xml.empty());
        cfdi40_test::expectIssued(xml, e->gCadenaOriginal);
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(xml.c_str()));
        c.expect(doc);
    }
}

TEST_F(XmlWriterTest, CustomsLayersWithoutPedimentoAreNotDeclared) {
    auto e = emisor();
    std::string error;
    const int id = e->CreaDoctoVe(21009, 0, 0, 0, "F", "G03", "", error);
    ASSERT_NE(id, 0) << error;
    // The exit's line of the mice took goods of both layers of COM-001.
    const std::string linea = e->value(
        "SELECT I.DOCTO_IN_DET_ID AS V FROM DOCTOS_ENTRE_SIS D INNER JOIN DOCTOS_IN_DET I ON I.DOCTO_IN_ID = "
        "D.DOCTO_DEST_ID "
        "WHERE D.CLAVE_SIS_FTE = 'VE' AND D.CLAVE_SIS_DEST = 'IN' AND D.DOCTO_FTE_ID = " +
        std::to_string(id) + " AND I.ARTICULO_ID = 1022");
    ASSERT_FALSE(linea.empty());
    e->run(
        "INSERT INTO USOS_CAPAS_PEDIMENTOS (USO_CAPA_PEDIMENTO_ID, CAPA_PEDIMENTO_ID, DOCTO_IN_DET_ID, UNIDADES) "
        "VALUES (2101, 1, " +
        linea + ", 1)");
    e->run(
        "INSERT INTO USOS_CAPAS_PEDIMENTOS (USO_CAPA_PEDIMENTO_ID, CAPA_PEDIMENTO_ID, DOCTO_IN_DET_ID, UNIDADES) "
        "VALUES (2102, 2101, " +
        linea + ", 1)");
    const std::string xml = e->GeneraXmlVe40(id, "F", error);
    ASSERT_EQ(error, "");
    cfdi40_test::expectIssued(xml, e->gCadenaOriginal);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(xml.c_str()));
    EXPECT_EQ(count(doc, "InformacionAduanera"), 1);
    EXPECT_EQ(attribute(doc, "InformacionAduanera", "NumeroPedimento"), "23  16  3954  3001234");
}

// A total the concepts cannot reach (freight the ERP adds to the total to pay) within the
// authority's bounds is refused with a message that says so, and nothing is stored.
TEST_F(XmlWriterTest, ATotalNoAmountsWithinTheBoundsReachIsRefused) {
    auto e = emisor();
    std::string error;
    const int id = e->CreaDoctoVe(21008, 0, 0, 0, "F", "G03", "", error);
    ASSERT_NE(id, 0) << error;
    e->run("UPDATE USOS_FOLIOS_FISCALES SET XML = NULL WHERE SISTEMA = 'VE' AND DOCTO_ID = " + std::to_string(id));
    e->run("UPDATE DOCTOS_VE SET FLETES = 100 WHERE DOCTO_VE_ID = " + std::to_string(id));
    EXPECT_EQ(e->GeneraXmlVe40(id, "F", error), "");
    EXPECT_EQ(error,
              "Xml :Ningún importe dentro de los límites que el SAT admite a los conceptos y sus impuestos suma el "
              "total del documento (189.32).");
    EXPECT_EQ(
        e->value(
            "SELECT COALESCE(CAST(XML AS VARCHAR(10)), 'none') AS V FROM USOS_FOLIOS_FISCALES WHERE SISTEMA = 'VE' "
            "AND DOCTO_ID = " +
            std::to_string(id)),
        "none");
}

// ERP lines the document cannot state: a price whose IEPS-inclusive form the article's reduction
// factor rounds to nothing (the ERP then charges the line's discount as a negative sale), a
// negative price, and a withholding no rate of six decimals gives. Each is refused naming its
// line, before anything is sealed or stored.
TEST_F(XmlWriterTest, LinesTheDocumentCannotStateAreRefusedByName) {
    struct Case {
        const char* name;
        std::string setUp, error;
        int pedido = 21002;
        // The line named is the ERP's furthest out among those of the order sold at nothing (the
        // IEPS of a client not subject to it folded into the price, and so not a line).
        bool sinBase = false;
    } cases[] = {
        {"price with IEPS rounded to nothing",
         "UPDATE DOCTOS_VE_DET SET UNIDADES = 1, PRECIO_UNITARIO = 0.50, PCTJE_DSCTO = 10 WHERE DOCTO_VE_DET_ID = "
         "21201",
         "Error general al crear la factura: Ocurrió un error al momento de generar la factura electrónica. \rXml "
         ":El artículo BOT-002 (renglón 1) tiene precio 0.5, que con su IEPS y redondeado al factor 2 del artículo "
         "(FACTOR_RED_PRECIO_CON_IMPTO) queda en 0: el CFDI no puede expresarlo. Revise ese factor en Microsip."},
        {"negative price", "UPDATE DOCTOS_VE_DET SET PRECIO_UNITARIO = -16 WHERE DOCTO_VE_DET_ID = 21201",
         "Error general al crear la factura: Ocurrió un error al momento de generar la factura electrónica. \rXml "
         ":El artículo BOT-002 (renglón 1) tiene precio negativo (-16): un CFDI no admite importes negativos."},
        // A line discounted 100 % for a client not subject to IEPS: no net sale, and so no base for
        // its taxes, but the ERP keeps the IEPS its price rounded to the factor adds, and the IVA on it.
        {"a line sold at nothing that keeps taxes in the ERP",
         "UPDATE DOCTOS_VE_DET SET UNIDADES = 3, PRECIO_UNITARIO = 17.3445, PCTJE_DSCTO = 100 WHERE DOCTO_VE_DET_ID = "
         "21201",
         "Error general al crear la factura: Ocurrió un error al momento de generar la factura electrónica. \rXml "
         ":El artículo BOT-002 (renglón 1) se vende en 0.00 y tiene IVA de -0.35: el CFDI 4.0 no puede expresar un "
         "impuesto sin base. Revise el descuento y los impuestos de ese renglón en Microsip.",
         21002, true},
        // The ERP withholds 10.666667 % (IVA 2/3): 49989.65 on 468652.93, where 0.106667 allows
        // 49989.80 to 49989.81 and 0.106666 no more than 49989.34.
        {"a withholding no six-decimal rate can carry",
         "UPDATE DOCTOS_VE_DET SET UNIDADES = 1, PRECIO_UNITARIO = 468652.93 WHERE DOCTO_VE_DET_ID = 21601",
         "Error general al crear la factura: Ocurrió un error al momento de generar la factura electrónica. \rXml "
         ":El artículo SER-002 (renglón 1) tiene IVA retenido de 49989.65 sobre 468652.93, que no es su tasa "
         "0.106667 (el SAT admite de 49989.80 a 49989.81): el CFDI 4.0 no puede expresarlo.",
         21006},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = emisor();
        e->run("UPDATE ARTICULOS SET FACTOR_RED_PRECIO_CON_IMPTO = 2 WHERE ARTICULO_ID = 1050");
        // The other line exempt, so that no tax of it can take up the ERP's cents.
        e->run(
            "UPDATE DOCTOS_VE_DET SET CLAVE_ARTICULO = 'LIB-001', ARTICULO_ID = 2101, PRECIO_UNITARIO = 185 "
            "WHERE DOCTO_VE_DET_ID = 21202");
        e->run(c.setUp);
        const std::string facturas = "SELECT COUNT(*) AS V FROM DOCTOS_VE WHERE TIPO_DOCTO = 'F'";
        const std::string antes = e->value(facturas);
        std::string error;
        EXPECT_EQ(e->CreaDoctoVe(c.pedido, 0, 0, 0, "F", "G03", "", error), 0);
        EXPECT_EQ(error, c.error);
        if (c.sinBase) {
            e->run("EXECUTE PROCEDURE CALC_TOTALES_DOCTO_VE(" + std::to_string(c.pedido) + ", 'N')");
            const std::string linea = e->value(
                "SELECT FIRST 1 D.CLAVE_ARTICULO || ' (renglón ' || D.POSICION || ') se vende en 0.00 y tiene ' || "
                "T.NOMBRE || ' de ' || I.IMPORTE_IMPUESTO AS V FROM IMPUESTOS_DOCTOS_VE_DET I "
                "JOIN DOCTOS_VE_DET D ON D.DOCTO_VE_DET_ID = I.DOCTO_VE_DET_ID JOIN IMPUESTOS M ON M.IMPUESTO_ID = "
                "I.IMPUESTO_ID JOIN TIPOS_IMPUESTOS T ON T.TIPO_IMPTO_ID = M.TIPO_IMPTO_ID WHERE I.DOCTO_VE_ID = " +
                std::to_string(c.pedido) +
                " AND I.VENTA_NETA <= 0 AND T.NOMBRE <> 'IEPS' AND ABS(I.IMPORTE_IMPUESTO) > 0.01 "
                "ORDER BY ABS(I.IMPORTE_IMPUESTO) DESC, D.POSICION");
            EXPECT_EQ(error,
                      "Error general al crear la factura: Ocurrió un error al momento de generar la factura "
                      "electrónica. \rXml :El artículo " +
                          linea +
                          ": el CFDI 4.0 no puede expresar un impuesto sin base. Revise el descuento y los impuestos "
                          "de ese renglón en Microsip.");
        }
        EXPECT_EQ(e->value(facturas), antes);
    }
}

TEST_F(XmlWriterTest, PointOfSaleInvoices) {
    {
        SCOPED_TRACE("ticket paid by cheque and cash");
        auto e = emisor();
        std::string xml;
        facturaPvDe(*e, 21501, xml);
        ASSERT_FALSE(xml.empty());
        cfdi40_test::expectIssued(xml, e->gCadenaOriginal);
        pugi::xml_document d;
        ASSERT_TRUE(d.load_string(xml.c_str()));
        EXPECT_EQ(attribute(d, "Comprobante", "FormaPago"), "02");
        EXPECT_EQ(attribute(d, "Comprobante", "TipoCambio"), "1");
        EXPECT_EQ(attribute(d, "Comprobante", "Exportacion"), "01");
        EXPECT_EQ(attribute(d, "Comprobante", "Serie"), "FP");
        EXPECT_TRUE(d.select_node("//*[local-name()='Concepto' and @Cantidad='2.5000']"));
        EXPECT_FALSE(d.select_node("//*[@Impuesto='003']"));
    }
    {
        SCOPED_TRACE("ticket without payments: exempt and 0 %");
        auto e = emisor();
        std::string xml;
        facturaPvDe(*e, 21502, xml);
        ASSERT_FALSE(xml.empty());
        cfdi40_test::expectIssued(xml, e->gCadenaOriginal);
        pugi::xml_document d;
        ASSERT_TRUE(d.load_string(xml.c_str()));
        EXPECT_EQ(attribute(d, "Comprobante", "FormaPago"), "99");
        EXPECT_TRUE(
            d.select_node("//*[local-name()='Comprobante']/*[local-name()='Impuestos']//*[@TipoFactor='Exento']"));
        EXPECT_TRUE(
            d.select_node("//*[local-name()='Comprobante']/*[local-name()='Impuestos']//*[@TasaOCuota='0.000000']"));
    }
}

}  // namespace
