// Payments over HTTP on a copy of the demo company with the test CSD configured: the receipt,
// its payment form, its amount, the bank and accounting posts and, for CFDI invoices paid in
// instalments, the payment document (schema-valid, unsealed); refusals that leave every table
// and counter as it was; eight payments of one invoice at once.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "platform/text/encoding.h"
#include "support/command.h"
#include "support/files.h"
#include "support/service_fixture.h"
#include "support/stamping/stamping_provider.h"
#include "support/stamping/test_seal.h"
#include "support/test_certificates.h"

namespace {

namespace fs = std::filesystem;

// F00000002 (client 2) enters the repository as a stamped CFDI, so that it is paid in its first
// instalment; every invoice the tests pay is paid by transfer with a reference.
const std::string kUuidF2 = "0B5D7E21-9C3A-4F68-A1D2-3E4F5A6B7C8D";

class PaymentTest : public testsupport::ServiceTest {
protected:
    static void SetUpTestSuite() {
        ServiceTest::SetUpTestSuite();
        service().writeFile("csd.cer", zq::test::readFixture("cfdi/certs/EKU9003173C9.cer"));
        service().writeFile("csd.key", zq::test::readFixture("cfdi/certs/EKU9003173C9.key"));
        sql("UPDATE ZQVXQWEB_CONFIG SET PathCert = 'csd.cer', PathLlave = 'csd.key', PassLlave = '12345678a'");
        sql("UPDATE FORMAS_COBRO_DOCTOS SET FORMA_COBRO_ID = 3, REFERENCIA = 'SPEI 0042' "
            "WHERE DOCTO_ID IN (30007, 16001, 16004, 16005)");
        sql("INSERT INTO FORMAS_COBRO_DOCTOS (FORMA_COBRO_DOC_ID, NOM_TABLA_DOCTOS, DOCTO_ID, FORMA_COBRO_ID, "
            "CLAVE_SIS_FORMA_COB, REFERENCIA) VALUES (19002, 'DOCTOS_VE', 30008, 3, 'CC', 'SPEI 0042')");
        sql("INSERT INTO REPOSITORIO_CFDI (CFDI_ID, MODALIDAD_FACTURACION, \"VERSION\", UUID, NATURALEZA, "
            "TIPO_COMPROBANTE, FOLIO) VALUES (19001, 'CFDI', '3.3', '" +
            kUuidF2 + "', 'E', 'I', 'F2')");
        sql("UPDATE USOS_FOLIOS_FISCALES SET CFDI_ID = 19001, UUID = '" + kUuidF2 +
            "' "
            "WHERE DOCTO_ID = 30008 AND SISTEMA = 'VE'");
    }

    static void sql(const std::string& statement) { execute(key(), statement); }
    static std::string value(const std::string& query) { return firstValue(key(), query); }

    // A receivables concept of the test's own ("R"), whose last folio is `ultimo`.
    static std::string concepto(int id, const std::string& nombre, const std::string& ultimo) {
        sql("INSERT INTO CONCEPTOS_CC (CONCEPTO_CC_ID, NOMBRE, NATURALEZA, FOLIO) VALUES (" + std::to_string(id) +
            ", '" + nombre + "', 'R', '" + ultimo + "')");
        return nombre;
    }

    static std::string pay(const std::string& folio, const std::string& concepto, const std::string& cuenta = "",
                           const std::string& referencia = "", const std::string& forma = "Depósito de cobranza") {
        auto reply = call("POST", "GENERA_CREDITO", {key(), folio, concepto, forma, cuenta, referencia});
        EXPECT_EQ(reply.status, 200);
        return text(reply);
    }

    // The stored payment document of a receipt.
    static std::string xmlOf(const std::string& recibo) {
        return value(
            "SELECT U.XML FROM USOS_FOLIOS_FISCALES U JOIN DOCTOS_CC D ON D.DOCTO_CC_ID = U.DOCTO_ID "
            "WHERE U.SISTEMA = 'CC' AND D.FOLIO = '" +
            recibo + "'");
    }

    // xmllint's verdict on the document against the repository's 3.3 schema with its complements.
    static std::string schemaCheck(const std::string& xml) {
        const std::string path = service().folder() + "/pago-check.xml";
        std::ofstream(path, std::ios::binary) << xml;
        auto r = zq::test::runCommand(
            {"xmllint", "--noout", "--schema", zq::test::fixturePath("sat/cfdi33-with-complements.xsd"), path});
        return r.exitCode == 0 ? "valid" : r.err;
    }

    // The attributes of an element, "name=value" in document order.
    static std::vector<std::string> attributes(const pugi::xml_node& n) {
        std::vector<std::string> out;
        for (auto a : n.attributes()) out.push_back(std::string(a.name()) + "=" + a.value());
        return out;
    }

    // Everything a refused payment must leave as it was: the rows of the tables a payment
    // writes, the concepts' folios and the policy counters.
    static std::string touched() {
        return value(
            "SELECT (SELECT COUNT(*) FROM DOCTOS_CC) || '/' || (SELECT COUNT(*) FROM IMPORTES_DOCTOS_CC) || '/' || "
            "(SELECT SUM(IMPORTE) FROM IMPORTES_DOCTOS_CC) || '/' || "
            "(SELECT COUNT(*) FROM FORMAS_COBRO_DOCTOS) || '/' || (SELECT COUNT(*) FROM USOS_FOLIOS_FISCALES) || '/' "
            "|| "
            "(SELECT COUNT(*) FROM FOLIOS_FISCALES) || '/' || (SELECT COUNT(*) FROM DOCTOS_BA) || '/' || "
            "(SELECT COALESCE(SUM(IMPORTE), 0) FROM DOCTOS_BA) || '/' || "
            "(SELECT COUNT(*) FROM DOCTOS_CO) || '/' || (SELECT COUNT(*) FROM DOCTOS_CO_DET) || '/' || "
            "(SELECT COUNT(*) FROM DOCTOS_ENTRE_SIS) || '/' || "
            "(SELECT LIST(COALESCE(FOLIO, '-')) FROM CONCEPTOS_CC) || '/' || "
            "(SELECT SUM(CONSECUTIVO) FROM TIPOS_POLIZAS_DET) FROM RDB$DATABASE");
    }

    static std::string errorLogs() {
        std::string all;
        for (const auto& e : fs::directory_iterator(service().folder()))
            if (e.path().filename().string().starts_with("Log_Err-GENERA_CREDITO_"))
                all += text::latin1ToUtf8(zq::test::readFile(e.path().string()));
        return all;
    }
};

TEST_F(PaymentTest, FirstInstalmentOfAStampedPpdInvoice) {
    concepto(19101, "Cobro de prueba", "R00000123");
    const std::string saldo = value(
        "SELECT SALDO_CARGO FROM SALDO_CARGO_CC((SELECT DOCTO_CC_ID FROM DOCTOS_CC WHERE FOLIO = 'F00000002' AND "
        "NATURALEZA_CONCEPTO = 'C'), CURRENT_DATE, 0, 'S')");
    const std::string total = value("SELECT TOTAL_A_PAGAR FROM CALC_TOTALES_DOCTO_VE(30008, 'S')");
    ASSERT_EQ(saldo, total);

    ASSERT_EQ(pay("F00000002", "COBRO DE PRUEBA"), "R00000124");
    const std::string log = zq::test::readFile(service().folder() + "/Log_GENERA_CREDITO.txt");
    EXPECT_TRUE(log.starts_with("GENERA_CREDITO: Fecha y hora de proceso: ")) << log;
    EXPECT_NE(log.find("Valor entrada: \r\n" + key()), std::string::npos) << log;

    // Table A.
    EXPECT_EQ(
        value("SELECT CONCEPTO_CC_ID || '|' || NATURALEZA_CONCEPTO || '|' || IIF(FECHA = CURRENT_DATE, 'hoy', FECHA) "
              "|| '|' || "
              "CLAVE_CLIENTE || '|' || CLIENTE_ID || '|' || TIPO_CAMBIO || '|' || COALESCE(LUGAR_EXPEDICION_ID, '-') "
              "|| '|' || CANCELADO || APLICADO || FORMA_EMITIDA || ESTATUS || ES_CFD || '|' || DESCRIPCION || '|' "
              "|| COALESCE(COBRADOR_ID, '-') || '|' || COALESCE(COND_PAGO_ID, '-') || COALESCE(FECHA_APLICACION, '-') "
              "|| '|' || SISTEMA_ORIGEN || '|' || MODALIDAD_FACTURACION || '|' || USUARIO_CREADOR || '|' || USO_CFDI "
              "|| '|' || COALESCE(REFER_MOVTO_BANCARIO, '-') || COALESCE(CUENTA_BAN_ID, '-') "
              "FROM DOCTOS_CC WHERE FOLIO = 'R00000124'"),
        "19101|R|hoy|C0002|2|1.000000|1|NSNNN|Factura: F00000002|1|--|CC|CFDI|SYSDBA|P01|--");
    // Table B and the amount: the charge's whole balance.
    EXPECT_EQ(
        value("SELECT B.NOM_TABLA_DOCTOS || '|' || B.FORMA_COBRO_ID || '|' || COALESCE(B.NUM_CTA_PAGO, '-') || '|' "
              "|| B.CLAVE_SIS_FORMA_COB || '|' || B.REFERENCIA FROM FORMAS_COBRO_DOCTOS B JOIN DOCTOS_CC D ON "
              "D.DOCTO_CC_ID = B.DOCTO_ID WHERE D.FOLIO = 'R00000124'"),
        "DOCTOS_CC|3|-|CC|SPEI 0042");
    EXPECT_EQ(
        value("SELECT I.TIPO_IMPTE || '|' || C.FOLIO || '|' || I.IMPORTE || '|' || I.IMPUESTO || '|' || I.APLICADO "
              "|| I.CANCELADO || I.ESTATUS FROM IMPORTES_DOCTOS_CC I JOIN DOCTOS_CC D ON D.DOCTO_CC_ID = "
              "I.DOCTO_CC_ID JOIN DOCTOS_CC C ON C.DOCTO_CC_ID = I.DOCTO_CC_ACR_ID WHERE D.FOLIO = 'R00000124'"),
        "R|F00000002|" + saldo + "|0.00|SNN");
    // The "CC" use of the series R, unstamped.
    EXPECT_EQ(value("SELECT F.SERIE || '|' || U.FOLIO || '|' || COALESCE(U.PROV_CERT, '-') || COALESCE(U.UUID, '-') || "
                    "COALESCE(U.FECHA_HORA_TIMBRADO, '-') || COALESCE(U.CFDI_ID, '-') FROM USOS_FOLIOS_FISCALES U "
                    "JOIN FOLIOS_FISCALES F ON F.FOLIOS_FISCALES_ID = U.FOLIOS_FISCALES_ID JOIN DOCTOS_CC D ON "
                    "D.DOCTO_CC_ID = U.DOCTO_ID WHERE U.SISTEMA = 'CC' AND D.FOLIO = 'R00000124'"),
              "R|124|----");

    const std::string xml = xmlOf("R00000124");
    EXPECT_TRUE(xml.starts_with("<?xml version=\"1.0\"?>")) << xml.substr(0, 60);
    EXPECT_EQ(schemaCheck(xml), "valid");
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(xml.c_str()));
    auto root = doc.document_element();
    std::vector<std::string> names;
    for (auto a : root.attributes()) names.push_back(a.name());
    EXPECT_EQ(names,
              (std::vector<std::string>{"xmlns:cfdi", "Version", "Fecha", "TipoDeComprobante", "SubTotal", "Moneda",
                                        "Total", "LugarExpedicion", "Folio", "Serie", "NoCertificado", "Certificado",
                                        "Sello", "xmlns:xsi", "xmlns:pago10", "xsi:schemaLocation"}));
    EXPECT_STREQ(root.attribute("Folio").value(), "124");
    EXPECT_STREQ(root.attribute("Serie").value(), "R");
    EXPECT_STREQ(root.attribute("NoCertificado").value(), "30001000000500003416");
    EXPECT_STREQ(root.attribute("Sello").value(), "");
    EXPECT_STREQ(root.attribute("TipoDeComprobante").value(), "P");
    EXPECT_STREQ(root.attribute("LugarExpedicion").value(), "86000");
    auto pago = root.select_node("//*[local-name()='Pago']").node();
    EXPECT_EQ(attributes(pago),
              (std::vector<std::string>{"FechaPago=" + std::string(pago.attribute("FechaPago").as_string()),
                                        "FormaDePagoP=03", "MonedaP=MXN", "NumOperacion=SPEI 0042", "Monto=" + total}));
    auto docto = pago.first_child();
    EXPECT_EQ(attributes(docto),
              (std::vector<std::string>{"IdDocumento=" + kUuidF2, "Serie=F", "Folio=2", "MonedaDR=MXN",
                                        "MetodoDePagoDR=PPD", "NumParcialidad=1", "ImpSaldoAnt=" + total,
                                        "ImpPagado=" + total, "ImpSaldoInsoluto=0.00"}));
}

TEST_F(PaymentTest, ThirdInstalmentWithBankAndAccountingPosts) {
    // FA0000001 (5394.00) was half paid by CT0000001; a second credit of 1000.00 follows.
    sql("INSERT INTO DOCTOS_CC (DOCTO_CC_ID, CONCEPTO_CC_ID, FOLIO, NATURALEZA_CONCEPTO, FECHA, HORA, CLIENTE_ID) "
        "VALUES (19201, 16001, 'CT0000900', 'R', '2023-11-02', '10:00:00', 13)");
    sql("INSERT INTO IMPORTES_DOCTOS_CC (IMPTE_DOCTO_CC_ID, DOCTO_CC_ID, TIPO_IMPTE, DOCTO_CC_ACR_ID, IMPORTE) "
        "VALUES (19202, 19201, 'R', (SELECT DOCTO_CC_ID FROM DOCTOS_CC WHERE FOLIO = 'FA0000001' AND "
        "NATURALEZA_CONCEPTO = 'C'), 1000)");
    concepto(19102, "Cobro con banco", "AB0000009");
    const std::string consecutivo = value(
        "SELECT CONSECUTIVO FROM TIPOS_POLIZAS_DET WHERE TIPO_POLIZA_ID = 1 AND ANO = EXTRACT(YEAR FROM CURRENT_DATE) "
        "AND MES = EXTRACT(MONTH FROM CURRENT_DATE)");

    ASSERT_EQ(pay("FA0000001", "Cobro con banco", "bbva cuenta de cobranza", "REF-77"), "AB0000010");

    EXPECT_EQ(
        value("SELECT REFER_MOVTO_BANCARIO || '|' || CUENTA_BAN_ID || '|' || MODALIDAD_FACTURACION FROM DOCTOS_CC "
              "WHERE FOLIO = 'AB0000010'"),
        "REF-77|1|CFDI");
    std::string poliza = "I" + consecutivo;
    poliza.insert(1, 9 - std::min<std::size_t>(9, poliza.size()), '0');
    EXPECT_EQ(
        value("SELECT B.APLICADO || '|' || B.CONCEPTO_BA_ID || '|' || B.IMPORTE || '|' || C.POLIZA || '|' || "
              "C.ESTATUS || C.APLICADO || C.INTEG_CO FROM DOCTOS_CC D JOIN DOCTOS_ENTRE_SIS S ON S.DOCTO_FTE_ID = "
              "D.DOCTO_CC_ID AND S.CLAVE_SIS_DEST = 'BA' JOIN DOCTOS_BA B ON B.DOCTO_BA_ID = S.DOCTO_DEST_ID "
              "JOIN DOCTOS_CO C ON C.DESCRIPCION = 'Cobro ' || D.FOLIO WHERE D.FOLIO = 'AB0000010'"),
        "S|1|1697.00|" + poliza + "|NSS");
    EXPECT_EQ(value("SELECT LIST(L.APLICADO || IIF(L.IMPORTE_MN = L.IMPORTE, 'si', 'no')) FROM DOCTOS_CO_DET L JOIN "
                    "DOCTOS_CO C ON "
                    "C.DOCTO_CO_ID = L.DOCTO_CO_ID WHERE C.POLIZA = '" +
                    poliza + "'"),
              "Ssi,Ssi");
    EXPECT_EQ(value("SELECT CONSECUTIVO FROM TIPOS_POLIZAS_DET WHERE TIPO_POLIZA_ID = 1 AND ANO = EXTRACT(YEAR FROM "
                    "CURRENT_DATE) AND MES = EXTRACT(MONTH FROM CURRENT_DATE)"),
              std::to_string(std::stoi(consecutivo) + 1));

    const std::string xml = xmlOf("AB0000010");
    EXPECT_EQ(schemaCheck(xml), "valid");
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(xml.c_str()));
    auto docto = doc.select_node("//*[local-name()='DoctoRelacionado']").node();
    EXPECT_EQ(attributes(docto),
              (std::vector<std::string>{"IdDocumento=6F1C2A7E-3B5D-4C8A-9E21-7D4B0A5C3F18", "Serie=FA", "Folio=1",
                                        "MonedaDR=MXN", "MetodoDePagoDR=PPD", "NumParcialidad=3", "ImpSaldoAnt=1697.00",
                                        "ImpPagado=1697.00", "ImpSaldoInsoluto=0.00"}));
    EXPECT_EQ(doc.document_element().attribute("Serie").as_string(), std::string("AB"));
    EXPECT_EQ(doc.document_element().attribute("Folio").as_string(), std::string("10"));
}

// PUE or not "CFDI": a pre-printed receipt without fiscal-folio use or document. FA0000004
// (PUE) is open again for the test, and owed again once its first receipt is cancelled.
TEST_F(PaymentTest, PueAndNonCfdiInvoicesGetPreprintedReceipts) {
    concepto(19103, "Cobro sin CFDI", "000000041");
    sql("UPDATE DOCTOS_VE SET ESTATUS = 'N' WHERE DOCTO_VE_ID = 16005");
    sql("UPDATE DOCTOS_CC SET CANCELADO = 'N', ESTATUS = 'N' WHERE FOLIO = 'FA0000004' AND NATURALEZA_CONCEPTO = 'C'");
    const std::string saldo = value(
        "SELECT CAST(SALDO_CARGO AS VARCHAR(20)) FROM SALDO_CARGO_CC((SELECT DOCTO_CC_ID FROM DOCTOS_CC WHERE FOLIO = "
        "'FA0000004' AND "
        "NATURALEZA_CONCEPTO = 'C'), CURRENT_DATE, 0, 'S')");
    ASSERT_NE(saldo, "0.00");
    ASSERT_EQ(pay("FA0000004", "Cobro sin CFDI"), "000000042");
    sql("UPDATE DOCTOS_CC SET CANCELADO = 'S' WHERE FOLIO = '000000042'");
    sql("UPDATE DOCTOS_VE SET MODALIDAD_FACTURACION = 'CFD', METODO_PAGO_SAT = 'PPD' WHERE DOCTO_VE_ID = 16005");
    ASSERT_EQ(pay("FA0000004", "Cobro sin CFDI"), "000000043");
    sql("UPDATE DOCTOS_VE SET MODALIDAD_FACTURACION = 'CFDI', METODO_PAGO_SAT = 'PUE' WHERE DOCTO_VE_ID = 16005");
    for (const std::string folio : {"000000042", "000000043"}) {
        EXPECT_EQ(value("SELECT D.MODALIDAD_FACTURACION || '|' || I.IMPORTE || '|' || (SELECT COUNT(*) FROM "
                        "USOS_FOLIOS_FISCALES U WHERE U.DOCTO_ID = D.DOCTO_CC_ID) FROM DOCTOS_CC D JOIN "
                        "IMPORTES_DOCTOS_CC I ON I.DOCTO_CC_ID = D.DOCTO_CC_ID WHERE D.FOLIO = '" +
                        folio + "'"),
                  "PREIMP|" + saldo + "|0")
            << folio;
    }
}

// An expired certificate stops no payment (nothing is sealed); a charge whose CFDI is not in
// the repository is left out of the document, with a notice in the error log; a receipt folio
// without letters goes to the series "@".
TEST_F(PaymentTest, ExpiredCertificateAndUncertifiedCharge) {
    auto cert =
        zq::test::makeTestCertificate({.serial = "30001000000500009999", .validFromDays = -400, .validToDays = -30});
    service().writeFile("vencido.cer", cert.certificateDer);
    service().writeFile("vencido.key", cert.keyPkcs8Der);
    sql("UPDATE ZQVXQWEB_CONFIG SET PathCert = 'vencido.cer', PathLlave = 'vencido.key'");
    concepto(19104, "Cobro vencido", "000000500");
    const std::string reply = pay("F00000001", "Cobro vencido");
    sql("UPDATE ZQVXQWEB_CONFIG SET PathCert = 'csd.cer', PathLlave = 'csd.key'");
    ASSERT_EQ(reply, "000000501");

    // A folio without letters: the series "@", and no Serie in the document.
    EXPECT_EQ(value("SELECT F.SERIE || '|' || U.FOLIO FROM USOS_FOLIOS_FISCALES U JOIN FOLIOS_FISCALES F ON "
                    "F.FOLIOS_FISCALES_ID = U.FOLIOS_FISCALES_ID JOIN DOCTOS_CC D ON D.DOCTO_CC_ID = U.DOCTO_ID WHERE "
                    "U.SISTEMA = 'CC' AND D.FOLIO = '000000501'"),
              "@|501");
    const std::string xml = xmlOf("000000501");
    EXPECT_EQ(schemaCheck(xml), "valid");
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(xml.c_str()));
    EXPECT_STREQ(doc.document_element().attribute("NoCertificado").value(), "30001000000500009999");
    EXPECT_TRUE(doc.document_element().attribute("Serie").empty());
    EXPECT_STREQ(doc.document_element().attribute("Folio").value(), "501");
    auto pago = doc.select_node("//*[local-name()='Pago']").node();
    EXPECT_TRUE(pago.first_child().empty());
    EXPECT_STREQ(pago.attribute("Monto").value(), "0.00");
    EXPECT_NE(errorLogs().find("El cargo con folio \"F1\" no se encuentra certificado. No se incluye en el XML del "
                               "crédito \"000000501\". "),
              std::string::npos);
}

// Each refusal is the engine's message as plain text and leaves everything as it was.
TEST_F(PaymentTest, RefusalsLeaveNothingBehind) {
    concepto(19105, "Cobro de cuatro letras", "ABCD00001");
    sql("INSERT INTO FORMAS_COBRO_CC (FORMA_COBRO_CC_ID, NOMBRE, CLAVE_FISCAL, MONEDA_ID) VALUES (19106, 'Vales', "
        "NULL, 1)");
    sql("INSERT INTO MONEDAS (MONEDA_ID, NOMBRE, CLAVE_FISCAL, SIMBOLO, ES_MONEDA_LOCAL, ES_PREDET) "
        "VALUES (19107, 'Peso oro', NULL, 'O', 'N', 'N')");
    sql("INSERT INTO FORMAS_COBRO_CC (FORMA_COBRO_CC_ID, NOMBRE, CLAVE_FISCAL, MONEDA_ID) VALUES (19108, 'Oro', '01', "
        "19107)");
    const std::string rfc = value("SELECT RFC_CURP FROM DIRS_CLIENTES WHERE CLIENTE_ID = 13 AND ES_DIR_PPAL = 'S'");

    struct Case {
        std::string name, folio, concepto, cuenta, referencia, setup, undo, expected, forma = "Depósito de cobranza";
    };
    const std::vector<Case> cases = {
        {"unknown concept", "FA0000003", "Cobro inexistente", "", "", "", "",
         ". -El concepto Cobro inexistente no existe en Microsip"},
        {"unknown account", "FA0000003", "Cobro", "Cuenta fantasma", "R-1", "", "",
         ". -La cuenta bancaria Cuenta fantasma no se encuentra registrada, verifique la información enviada."},
        {"account without reference", "FA0000003", "Cobro", "BBVA Cuenta de cobranza", "", "", "",
         ". -Ingrese la referencia bancaria."},
        {"form 99", "FA0000003", "Cobro", "", "",
         "UPDATE FORMAS_COBRO_DOCTOS SET FORMA_COBRO_ID = 5 WHERE DOCTO_ID = 16004",
         "UPDATE FORMAS_COBRO_DOCTOS SET FORMA_COBRO_ID = 3 WHERE DOCTO_ID = 16004",
         ". -La forma de cobro debe ser distinta a: Por definir con clave:99"},
        {"form without key", "FA0000003", "Cobro", "", "",
         "UPDATE FORMAS_COBRO_DOCTOS SET FORMA_COBRO_ID = 19106 WHERE DOCTO_ID = 16004",
         "UPDATE FORMAS_COBRO_DOCTOS SET FORMA_COBRO_ID = 3 WHERE DOCTO_ID = 16004",
         ". -Agregue la clave fiscal en la forma de cobro: Vales"},
        {"currency without key", "FA0000003", "Cobro", "", "",
         "UPDATE FORMAS_COBRO_DOCTOS SET FORMA_COBRO_ID = 19108 WHERE DOCTO_ID = 16004",
         "UPDATE FORMAS_COBRO_DOCTOS SET FORMA_COBRO_ID = 3 WHERE DOCTO_ID = 16004",
         ". -Agregue la clave fiscal en la moneda: Peso oro"},
        {"four letters", "FA0000003", "Cobro de cuatro letras", "", "", "", "",
         ". -El folio ABCD00001 tiene más de tres letras."},
        {"no policy counter", "FA0000003", "Cobro", "BBVA Cuenta de cobranza", "R-1",
         "UPDATE REGISTRY SET VALOR = 'X' WHERE NOMBRE = 'TIPO_POLIZA_MOVBAN_CC'",
         "UPDATE REGISTRY SET VALOR = 'I' WHERE NOMBRE = 'TIPO_POLIZA_MOVBAN_CC'",
         ". -El consecutivo de la póliza no esta configurado. Agregar dato en Tipo de póliza-->Consecutivos en "
         "\"Contabilidad de Microsip.\""},
        {"seal files", "FA0000003", "Cobro", "", "", "UPDATE ZQVXQWEB_CONFIG SET PassLlave = 'otra'",
         "UPDATE ZQVXQWEB_CONFIG SET PassLlave = '12345678a'",
         ". -Error al abrir los sellos. Error: La contraseña de la llave privada es incorrecta o la llave no es "
         "PKCS#8."},
        {"payment document that fails", "FA0000003", "Cobro", "", "",
         "UPDATE DIRS_CLIENTES SET RFC_CURP = 'XYZ' WHERE CLIENTE_ID = 13 AND ES_DIR_PPAL = 'S'",
         "UPDATE DIRS_CLIENTES SET RFC_CURP = '" + rfc + "' WHERE CLIENTE_ID = 13 AND ES_DIR_PPAL = 'S'",
         ". -El Receptor no cuenta con un RFC, no es posible continuar"},
        {"unknown invoice", "F99999999", "Cobro", "", "", "", "", ". -La factura F99999999 no existe en Microsip"},
        {"empty folio", "", "Cobro", "", "", "", "", ". -Indique el folio de la factura que se paga."},
        {"blank folio", "  ", "Cobro", "", "", "", "", ". -Indique el folio de la factura que se paga."},
        {"invoice without charge", "F00000022", "Cobro", "", "", "", "",
         ". -La factura F00000022 no tiene cargo en cuentas por cobrar."},
        // FA0000002 was paid whole by CT0000002: no receipt, no deposit, no entry.
        {"invoice paid up", "FA0000002", "Cobro", "BBVA Cuenta de cobranza", "R-1", "", "",
         ". -La factura FA0000002 no tiene saldo pendiente de pago."},
        {"unknown collection form", "FA0000003", "Cobro", "BBVA Cuenta de cobranza", "R-1", "", "",
         ". -La forma de cobro Depósito inexistente no existe en Microsip", "Depósito inexistente"},
        {"unknown collection form without deposit", "FA0000003", "Cobro", "", "", "", "",
         ". -La forma de cobro Retiro por comisión bancaria no existe en Microsip", "Retiro por comisión bancaria"},
        {"deposit without collection form", "FA0000003", "Cobro", "BBVA Cuenta de cobranza", "R-1", "", "",
         ". -Indique la forma de cobro del depósito.", ""},
    };
    for (const Case& c : cases) {
        if (!c.setup.empty()) sql(c.setup);
        const std::string before = touched();
        const std::string reply = pay(c.folio, c.concepto, c.cuenta, c.referencia, c.forma);
        EXPECT_EQ(touched(), before) << c.name;
        if (!c.undo.empty()) sql(c.undo);
        EXPECT_EQ(reply, c.expected) << c.name;
    }
}

// Eight payments of one invoice's whole balance at once: the first pays the balance, with its
// deposit and policy; the others find nothing left to pay and leave nothing behind.
TEST_F(PaymentTest, EightPaymentsOfOneInvoiceAtOnce) {
    concepto(19109, "Cobro concurrente", "CC0000000");
    const std::string saldo = value(
        "SELECT SALDO_CARGO FROM SALDO_CARGO_CC((SELECT DOCTO_CC_ID FROM DOCTOS_CC WHERE FOLIO = 'FA0000003' AND "
        "NATURALEZA_CONCEPTO = 'C'), CURRENT_DATE, 0, 'S')");
    std::vector<std::string> replies(8);
    std::vector<std::thread> payers;
    for (std::size_t i = 0; i < replies.size(); ++i)
        payers.emplace_back([&, i] {
            replies[i] = pay("FA0000003", "Cobro concurrente", "BBVA Cuenta de cobranza", "R-" + std::to_string(i));
        });
    for (std::thread& t : payers) t.join();
    std::multiset<std::string> expected{"CC0000001"};
    for (int i = 1; i < 8; ++i) expected.insert(". -La factura FA0000003 no tiene saldo pendiente de pago.");
    EXPECT_EQ(std::multiset<std::string>(replies.begin(), replies.end()), expected);
    EXPECT_EQ(value("SELECT LIST(I.IMPORTE, ' ') FROM (SELECT I.IMPORTE FROM IMPORTES_DOCTOS_CC I JOIN DOCTOS_CC D ON "
                    "D.DOCTO_CC_ID = I.DOCTO_CC_ID WHERE D.FOLIO STARTING WITH 'CC0' ORDER BY D.FOLIO) I"),
              saldo);
    EXPECT_EQ(value("SELECT COUNT(*) FROM DOCTOS_CO C JOIN DOCTOS_CC D ON C.DESCRIPCION = 'Cobro ' || D.FOLIO "
                    "WHERE D.FOLIO STARTING WITH 'CC0'"),
              "1");
    EXPECT_EQ(value("SELECT FOLIO FROM CONCEPTOS_CC WHERE CONCEPTO_CC_ID = 19109"), "CC0000001");
    EXPECT_EQ(schemaCheck(xmlOf("CC0000001")), "valid");
}

// A dollar invoice paid by transfer in pesos: ImpPagado and the balances in dollars, the rate
// as dollars per peso, Monto in pesos. The engine leaves the document unsealed; a copy sealed
// with the test certificate is stamped by the test provider.
TEST_F(PaymentTest, DollarInvoicePaidInPesosIsStamped) {
    // Client 23 (dollars) buys 3 x 14.50 plus IVA: 50.46 dollars at 17.253 pesos, PPD,
    // applied (its charge) and stamped.
    const std::string uuid = "7C2E9A41-5B3D-4E8F-9A10-2B3C4D5E6F70";
    sql("INSERT INTO DOCTOS_VE (DOCTO_VE_ID, TIPO_DOCTO, FOLIO, FECHA, HORA, CLAVE_CLIENTE, CLIENTE_ID, DIR_CLI_ID, "
        "DIR_CONSIG_ID, ALMACEN_ID, LUGAR_EXPEDICION_ID, MONEDA_ID, TIPO_CAMBIO, TIPO_DSCTO, DSCTO_PCTJE, ESTATUS, "
        "APLICADO, DESCRIPCION, COND_PAGO_ID, VENDEDOR_ID, VIA_EMBARQUE_ID, SUCURSAL_ID, MODALIDAD_FACTURACION, "
        "USO_CFDI, "
        "METODO_PAGO_SAT, SISTEMA_ORIGEN, USUARIO_CREADOR, FECHA_HORA_CREACION) VALUES (19301, 'F', 'F00000301', "
        "CURRENT_DATE, '10:30', 'C0023', 23, 2123, 2123, 1, 1, 2, 17.253, 'P', 0, 'N', 'N', 'Equipo en dólares', 1, 1, "
        "2, 1, 'CFDI', 'G03', 'PPD', 'VE', 'SYSDBA', CURRENT_TIMESTAMP)");
    sql("INSERT INTO DOCTOS_VE_DET (DOCTO_VE_DET_ID, DOCTO_VE_ID, CLAVE_ARTICULO, ARTICULO_ID, UNIDADES, "
        "PRECIO_UNITARIO, "
        "PCTJE_DSCTO, PRECIO_TOTAL_NETO, ROL, POSICION) VALUES (19302, 19301, 'COM-001', 1022, 3, 14.50, 0, 43.50, "
        "'N', -1)");
    sql("EXECUTE PROCEDURE CALC_TOTALES_DOCTO_VE(19301, 'N')");
    sql("EXECUTE PROCEDURE APLICA_DOCTO_VE(19301)");
    sql("INSERT INTO REPOSITORIO_CFDI (CFDI_ID, MODALIDAD_FACTURACION, \"VERSION\", UUID, NATURALEZA, "
        "TIPO_COMPROBANTE, "
        "FOLIO) VALUES (19304, 'CFDI', '3.3', '" +
        uuid + "', 'E', 'I', 'F301')");
    sql("INSERT INTO USOS_FOLIOS_FISCALES (USO_FOLIO_ID, FOLIOS_FISCALES_ID, FOLIO, FECHA, SISTEMA, DOCTO_ID, CFDI_ID, "
        "UUID) "
        "VALUES (19303, 1, 301, CURRENT_DATE, 'VE', 19301, 19304, '" +
        uuid + "')");
    sql("INSERT INTO FORMAS_COBRO_DOCTOS (FORMA_COBRO_DOC_ID, NOM_TABLA_DOCTOS, DOCTO_ID, FORMA_COBRO_ID, "
        "CLAVE_SIS_FORMA_COB, REFERENCIA) VALUES (19305, 'DOCTOS_VE', 19301, 3, 'CC', 'SPEI 0301')");
    concepto(19306, "Cobro en dólares", "D00000000");

    ASSERT_EQ(pay("F00000301", "Cobro en dólares"), "D00000001");
    // The ERP's rate of the receipt is the invoice's.
    EXPECT_EQ(value("SELECT TIPO_CAMBIO FROM DOCTOS_CC WHERE FOLIO = 'D00000001'"), "17.253");

    const std::string xml = xmlOf("D00000001");
    EXPECT_EQ(schemaCheck(xml), "valid");
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(xml.c_str()));
    auto pago = doc.select_node("//*[local-name()='Pago']").node();
    EXPECT_STREQ(pago.attribute("MonedaP").value(), "MXN");
    EXPECT_TRUE(pago.attribute("TipoCambioP").empty());
    EXPECT_STREQ(pago.attribute("Monto").value(), "870.59");
    auto docto = pago.first_child();
    EXPECT_EQ(attributes(docto),
              (std::vector<std::string>{"IdDocumento=" + uuid, "Serie=F", "Folio=301", "MonedaDR=USD",
                                        "TipoCambioDR=0.057961", "MetodoDePagoDR=PPD", "NumParcialidad=1",
                                        "ImpSaldoAnt=50.46", "ImpPagado=50.46", "ImpSaldoInsoluto=0.00"}));
    // The provider's payment rules, computed here apart from the engine: the dollars paid,
    // converted at the rate written, are covered by Monto, by less than a cent more.
    const double convertido = docto.attribute("ImpPagado").as_double() / docto.attribute("TipoCambioDR").as_double();
    EXPECT_LE(convertido, pago.attribute("Monto").as_double());
    EXPECT_LT(pago.attribute("Monto").as_double() - convertido, 0.01);

    testsupport::ProviderWithCa provider;
    testsupport::TestSeal seal;
    const testsupport::StampingAnswer answer =
        provider.provider().judge({"POST",
                                   provider.provider().options().path,
                                   {"Content-Type: text/plain", "usrws:demo-pac", "pwdws:Pac-2024"},
                                   seal.seal(xml)});
    EXPECT_EQ(answer.code, "000") << answer.message;
}

}  // namespace
