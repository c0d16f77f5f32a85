// The payment document of receipts the payment endpoint does not make: a receipt that pays the
// charge of a ticket invoiced at the point of sale (the point-of-sale pass), a counter payment
// without its own payment form, and a receipt missing among the credits of its charge. Each
// test writes in its engine's transaction, which is rolled back when the engine goes.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "fixture.h"

namespace {

using cfdi33_test::InvoicingTest;

class PaymentXmlTest : public InvoicingTest {
protected:
    static void run(cfdi33::TFacturaEFormV33& e, const std::string& statement) {
        auto& q = e.IBQuery4();
        q.sql(statement);
        q.execute();
    }

    // A receipt of client 13 dated 2024-02-01 paying `importe` of the charge with folio `cargo`,
    // by transfer unless `forma` is 0; concept `concepto`.
    static std::unique_ptr<cfdi33::TFacturaEFormV33> receipt(const std::string& cargo, const std::string& importe,
                                                             int forma = 3, int concepto = 10,
                                                             const std::string& cancelado = "N") {
        auto e = engine();
        std::string error;
        EXPECT_TRUE(e->AbrirSellos("csd.cer", "csd.key", "12345678a", error)) << error;
        run(*e,
            "INSERT INTO DOCTOS_CC (DOCTO_CC_ID, CONCEPTO_CC_ID, FOLIO, NATURALEZA_CONCEPTO, FECHA, HORA, "
            "CLIENTE_ID, CANCELADO, FECHA_HORA_CREACION) VALUES (19401, " +
                std::to_string(concepto) + ", 'CB0000777', 'R', '2024-02-01', '10:00:00', 13, '" + cancelado +
                "', '2024-02-01 10:00:00')");
        run(*e,
            "INSERT INTO IMPORTES_DOCTOS_CC (IMPTE_DOCTO_CC_ID, DOCTO_CC_ID, TIPO_IMPTE, DOCTO_CC_ACR_ID, IMPORTE) "
            "VALUES (19402, 19401, 'R', (SELECT DOCTO_CC_ID FROM DOCTOS_CC WHERE FOLIO = '" +
                cargo + "' AND NATURALEZA_CONCEPTO = 'C'), " + importe + ")");
        if (forma != 0)
            run(*e,
                "INSERT INTO FORMAS_COBRO_DOCTOS (FORMA_COBRO_DOC_ID, NOM_TABLA_DOCTOS, DOCTO_ID, FORMA_COBRO_ID) "
                "VALUES (19403, 'DOCTOS_CC', 19401, " +
                    std::to_string(forma) + ")");
        return e;
    }

    static std::string build(cfdi33::TFacturaEFormV33& e, const std::string& concepto, std::string& error) {
        return e.GeneraXmlCc33Creditos(19401, 0, 0, 10, "C", "CB0000777", concepto, error);
    }
};

// The ticket TM0000001 was invoiced at the point of sale as FPM000001 (796.92): its related
// document is that invoice, instalment "1", without the balance after.
TEST_F(PaymentXmlTest, ChargeOfAnInvoicedTicketRelatesThePointOfSaleInvoice) {
    auto e = receipt("TM0000001", "300.50");
    std::string error;
    const std::string xml = build(*e, "Cobro", error);
    ASSERT_FALSE(xml.empty()) << error;
    EXPECT_EQ(error, "");
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(xml.c_str()));
    auto pago = doc.select_node("//*[local-name()='Pago']").node();
    std::vector<std::string> attributes;
    for (auto a : pago.first_child().attributes()) attributes.push_back(std::string(a.name()) + "=" + a.value());
    EXPECT_EQ(attributes, (std::vector<std::string>{"IdDocumento=E3A19B57-2C8D-4B06-B7F3-9D5E1C4A8B20", "Serie=FPM",
                                                    "Folio=1", "MonedaDR=MXN", "MetodoDePagoDR=PPD", "NumParcialidad=1",
                                                    "ImpSaldoAnt=796.92", "ImpPagado=300.50"}));
    EXPECT_STREQ(pago.attribute("Monto").value(), "300.50");
    EXPECT_STREQ(pago.attribute("FechaPago").value(), "2024-02-01T10:00:00");
}

// A counter payment without a payment form of its own takes that of the invoice whose folio is
// the receipt's; any other concept is refused, naming the receipt.
TEST_F(PaymentXmlTest, ReceiptWithoutPaymentForm) {
    {
        auto e = receipt("FA0000003", "100", 0);
        run(*e, "UPDATE DOCTOS_VE SET FOLIO = 'CB0000777' WHERE DOCTO_VE_ID = 16001");
        std::string error;
        const std::string xml = build(*e, "Cobro en mostrador", error);
        ASSERT_FALSE(xml.empty()) << error;
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(xml.c_str()));
        EXPECT_STREQ(doc.select_node("//*[local-name()='Pago']").node().attribute("FormaDePagoP").value(), "99");
    }
    auto e = receipt("FA0000003", "100", 0);
    std::string error;
    EXPECT_EQ(build(*e, "Cobro", error), "");
    EXPECT_EQ(error, "El crédito \"CB0000777\" de Cuentas por cobrar no tiene asignada una forma de cobro.");
}

// A cancelled receipt is none of its charge's credits: the document is not built.
TEST_F(PaymentXmlTest, ReceiptMissingAmongTheCreditsOfItsCharge) {
    auto e = receipt("FA0000003", "100", 3, 10, "S");
    std::string error;
    EXPECT_EQ(build(*e, "Cobro", error), "");
    EXPECT_EQ(error, "El crédito \"CB0000777\" no está entre los créditos del cargo con folio \"FA3\". ");
}

// A payment in dollars of a peso invoice, by a receipt of a customer in pesos: the rate of the
// dollar is the ERP's of the day of payment (none: refused), written as TipoCambioP and as
// pesos per dollar in TipoCambioDR; Monto is the dollars, rounded up to the cent.
TEST_F(PaymentXmlTest, PesoInvoicePaidInDollars) {
    auto e = receipt("FA0000003", "100", 19410);
    run(*e,
        "INSERT INTO FORMAS_COBRO_CC (FORMA_COBRO_CC_ID, NOMBRE, CLAVE_FISCAL, MONEDA_ID) "
        "VALUES (19410, 'Transferencia en dólares', '03', 2)");
    std::string error;
    EXPECT_EQ(build(*e, "Cobro", error), "");
    EXPECT_EQ(error, "No hay tipo de cambio registrado de la moneda USD al 01/02/2024. ");

    run(*e,
        "INSERT INTO HISTORIA_CAMBIARIA (HISTORIA_CAMB_ID, MONEDA_ID, FECHA, TIPO_CAMBIO) VALUES (19411, 2, "
        "'2024-01-31', 17)");
    run(*e,
        "INSERT INTO HISTORIA_CAMBIARIA (HISTORIA_CAMB_ID, MONEDA_ID, FECHA, TIPO_CAMBIO) VALUES (19412, 2, "
        "'2024-02-02', 18)");
    const std::string xml = build(*e, "Cobro", error);
    ASSERT_FALSE(xml.empty()) << error;
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(xml.c_str()));
    auto pago = doc.select_node("//*[local-name()='Pago']").node();
    EXPECT_STREQ(pago.attribute("MonedaP").value(), "USD");
    EXPECT_STREQ(pago.attribute("TipoCambioP").value(), "17");
    EXPECT_STREQ(pago.attribute("Monto").value(), "5.89");
    auto docto = pago.first_child();
    EXPECT_STREQ(docto.attribute("MonedaDR").value(), "MXN");
    EXPECT_STREQ(docto.attribute("TipoCambioDR").value(), "17");
    EXPECT_STREQ(docto.attribute("ImpPagado").value(), "100.00");
}

}  // namespace
