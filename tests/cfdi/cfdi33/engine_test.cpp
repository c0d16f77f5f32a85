// The engine's connection, settings, order checks, invoice header, lines and collection terms,
// on a fresh copy of the demo company. Each test works in its engine's own transaction, which
// the engine rolls back when it goes, so tests do not see each other's writes.
#include <gtest/gtest.h>

#include "erp/errors.h"
#include "fixture.h"

namespace {

using cfdi33_test::InvoicingTest;
using Engine = std::unique_ptr<cfdi33::TFacturaEFormV33>;

// Exercises the invoicing engine directly, without HTTP: a test changes rows by SQL, calls one or
// more engine operations and reads the resulting tables back. The run and read helpers use one of
// the engine's own queries, so they see what it has written but not committed. Many tests start
// from header(), because lines, free fields, collection terms and totals all hang on the id of an
// existing invoice. Operations report failure through their return value, with the reason in an
// error string passed by reference. That string is not reset in every case, so both are checked.
class EngineTest : public InvoicingTest {
protected:
    // Runs a statement in the engine's transaction.
    static void run(cfdi33::TFacturaEFormV33& e, const std::string& statement) {
        // The same query object serves run and read, so each call replaces the previous statement
        // and its result. Nothing may hold on to an open row across calls.
        auto& q = e.IBQuery4();
        q.sql(statement);
        q.execute();
    }
    // The first column of the first row, read in the engine's transaction.
    static std::string read(cfdi33::TFacturaEFormV33& e, const std::string& query) {
        auto& q = e.IBQuery4();
        q.sql(query);
        q.open();
        // The column is found by its alias, so a query must name it V or N; by habit here N is
        // used for counts. No row gives an empty string, and in these comparisons a null inside a
        // || chain empties the whole chain too.
        return q.eof() ? std::string() : q.field(q.hasField("V") ? "V" : "N").asString();
    }

    // An invoice header for the order's client, as the invoicing request makes it.
    static int header(cfdi33::TFacturaEFormV33& e, std::string& error) {
        // Numbers are passed as a value and its count of decimals, so {1, 0} is an exchange rate
        // of 1. The date and series matter to the tests that use this header: due dates count from
        // March 15 and the folio begins with "F".
        const cfdi33::NuevaFactura f{.MetodoPagoSAT = "PPD",
                                     .Serie = "F",
                                     .ClaveCli = "C0002",
                                     .TipoDscto = "P",
                                     .VUsoCFDI = "G01",
                                     .TipoCambio = {1, 0},
                                     .ClienteId = 2,
                                     .ConsigId = 302,
                                     .MonedaId = 1,
                                     .CondicionPagoID = 4,
                                     .AlmacenID = 1,
                                     .Fecha = {{2024, 3, 15}, {10, 20, 30, 0}}};
        return e.NuevaFacturaVE(f, error);
    }
};

TEST_F(EngineTest, ConnectsWithLatin1AndSpeaksUtf8) {
    Engine e = engine();
    // Asks the server which character set this very connection uses. The system name is padded
    // with blanks, hence the TRIM.
    EXPECT_EQ(read(*e,
                   "SELECT TRIM(C.RDB$CHARACTER_SET_NAME) AS V FROM MON$ATTACHMENTS A JOIN RDB$CHARACTER_SETS C "
                   "ON C.RDB$CHARACTER_SET_ID = A.MON$CHARACTER_SET_ID WHERE A.MON$ATTACHMENT_ID = CURRENT_CONNECTION"),
              "ISO8859_1");
    EXPECT_EQ(read(*e, "SELECT NOMBRE AS V FROM CLIENTES WHERE CLIENTE_ID = 2"),
              "Papelería La Pluma de Oro, S.A. de C.V.");
    auto& q = e->IBQuery();
    q.sql("SELECT CLIENTE_ID FROM CLIENTES WHERE NOMBRE = :NOMBRE");
    // The reverse direction: accented UTF-8 text must be converted on its way in, or the
    // comparison with the stored name would find no row.
    q.setText("NOMBRE", "Óptica Zúñiga");
    q.open();
    EXPECT_EQ(q.integer("CLIENTE_ID"), 12);

    cfdi33::TFacturaEFormV33 missing;
    std::string error;
    EXPECT_THROW(missing.Conexion("NO_EXISTE", error), erp::DatabaseNameError);
}

TEST_F(EngineTest, SettingsFromTheConfigurationRow) {
    Engine e = engine();
    EXPECT_EQ(e->GetPrefer("PathCert"), "csd.cer");
    e->GetDatosFac();
    EXPECT_EQ(e->gPathLlave, "csd.key");
    EXPECT_EQ(e->gContrasena, "12345678a");
    EXPECT_EQ(e->gUsuarioTimbre, "demo");
    // An unknown setting name throws instead of returning an empty value, unlike the missing row
    // tested below.
    EXPECT_THROW(e->GetPrefer("NO_EXISTE"), std::exception);

    // A second engine has its own transaction, so this deletion does not touch the first one and
    // is rolled back with it.
    Engine empty = engine();
    run(*empty, "DELETE FROM ZQVXQWEB_CONFIG");
    empty->GetDatosFac();
    // With no configuration row the loading call does not throw; the six settings are simply
    // empty, and it is up to the caller to notice.
    for (const std::string* s : {&empty->gPathCertificado, &empty->gPathLlave, &empty->gContrasena, &empty->gUrlTimbre,
                                 &empty->gUsuarioTimbre, &empty->gPassTimbre})
        EXPECT_EQ(*s, "");
}

TEST_F(EngineTest, ValidacionesPedido) {
    Engine e = engine();
    // P00000005: an order of status "N"; P00000006 linked first to an invoice, then to a return.
    run(*e,
        "INSERT INTO DOCTOS_VE (DOCTO_VE_ID, TIPO_DOCTO, FOLIO, FECHA, CLIENTE_ID, ESTATUS) "
        "VALUES (90001, 'P', 'P00000005', CURRENT_DATE, 2, 'N')");
    run(*e,
        "INSERT INTO DOCTOS_VE (DOCTO_VE_ID, TIPO_DOCTO, FOLIO, FECHA, CLIENTE_ID, ESTATUS) "
        "VALUES (90002, 'P', 'P00000006', CURRENT_DATE, 2, 'N')");
    run(*e,
        "INSERT INTO DOCTOS_VE (DOCTO_VE_ID, TIPO_DOCTO, FOLIO, FECHA, CLIENTE_ID, ESTATUS) "
        "VALUES (90003, 'D', 'D00000009', CURRENT_DATE, 2, 'N')");
    run(*e, "INSERT INTO DOCTOS_VE_LIGAS VALUES (90011, 90002, 30007)");
    run(*e, "INSERT INTO DOCTOS_VE_LIGAS VALUES (90012, 90002, 90003)");
    // Folios are completed to nine characters before the lookup, with the letter made a capital:
    // "p1" becomes P00000001 and "P99" becomes P00000099. An empty one turns into nine zeros and
    // is reported as not existing. P6 has both links, and the return decides the message.
    struct Case {
        const char* folio;
        int id;
        std::string error;
    } cases[] = {
        {"p1", 30001, "previo"},  // status "P": accepted, the caller's text left alone
        {"P5", 90001, ""},
        {"p00000003", 0, "El ticket P00000003 está cancelado. "},
        {"P4", 0, "El ticket P00000004 ya se facturó anteriormente. "},
        {"P6", 0, "El ticket P00000006 tiene una devolución. "},
        {"P99", 0, "El ticket P00000099 no existe."},
        {"", 0, "El ticket 000000000 no existe."},
    };
    for (const auto& c : cases) {
        // Each case starts with a leftover text, which shows what the method does with it: status
        // "P" leaves it, a plain "N" order clears it, and a refusal replaces it.
        std::string error = "previo";
        EXPECT_EQ(e->ValidacionesPedido(c.folio, error), c.id) << c.folio;
        EXPECT_EQ(error, c.error) << c.folio;
    }
}

TEST_F(EngineTest, ValidarDatosCliente) {
    Engine e = engine();
    // The argument is the id of the client's address, not of the client: 302 belongs to client 2.
    // An empty string means that the data is valid.
    EXPECT_EQ(e->ValidarDatosCliente(302), "");
    EXPECT_EQ(e->ValidarDatosCliente(999), "No existe el cliente. Error:999");
    // The digits after the three letters are year, month and day: 951315 asks for month 13, so the
    // message names the month.
    run(*e, "UPDATE DIRS_CLIENTES SET RFC_CURP = 'PLO951315KJ2' WHERE DIR_CLI_ID = 302");
    EXPECT_EQ(e->ValidarDatosCliente(302), "El rfc no es válido, el mes no es correcto.");
    // Here a digit stands in the third place, where a letter is required, so the general message
    // is given and the date is not blamed.
    run(*e, "UPDATE DIRS_CLIENTES SET RFC_CURP = 'PL1950315KJ2' WHERE DIR_CLI_ID = 302");
    EXPECT_EQ(e->ValidarDatosCliente(302), "El rfc no es válido.");
}

TEST_F(EngineTest, FoliosAndTheirFiscalSeries) {
    Engine e = engine();
    // Fixes the counter so that the expected numbers do not depend on the demo data: 41 is handed
    // out and 42 is left for the next invoice.
    run(*e, "UPDATE FOLIOS_VENTAS SET CONSECUTIVO = 41 WHERE SERIE = 'F' AND TIPO_DOCTO = 'F'");
    std::string error;
    EXPECT_EQ(e->AsignaFolioFactura(777, "F", "F", "VE", error), "F00000041");
    EXPECT_EQ(error, "");
    EXPECT_EQ(read(*e, "SELECT CONSECUTIVO AS V FROM FOLIOS_VENTAS WHERE SERIE = 'F' AND TIPO_DOCTO = 'F'"), "42");
    // The three values run together: folio 41, system "VE" and fiscal series 1. The use is
    // recorded under the document id that was passed in, even though no invoice 777 was created
    // here.
    EXPECT_EQ(
        read(*e, "SELECT FOLIO || SISTEMA || FOLIOS_FISCALES_ID AS V FROM USOS_FOLIOS_FISCALES WHERE DOCTO_ID = 777"),
        "41VE1");

    // The first invoice of "FM" creates its fiscal series.
    EXPECT_EQ(read(*e, "SELECT COUNT(*) AS N FROM FOLIOS_FISCALES WHERE SERIE = 'FM'"), "0");
    // The folio keeps nine characters, so a two-letter series leaves seven digits where "F" had
    // eight.
    EXPECT_EQ(e->AsignaFolioFactura(778, "FM", "F", "VE", error), "FM0000001");
    // The series created on demand runs from 1 to 999999999 with 0 as the last one used; approval
    // number and year are both filled with 1.
    EXPECT_EQ(read(*e,
                   "SELECT FOLIO_INI || '/' || FOLIO_FIN || '/' || ULTIMO_UTILIZADO || '/' || NUM_APROBACION || '/' "
                   "|| ANO_APROBACION || '/' || MODALIDAD_FACTURACION AS V FROM FOLIOS_FISCALES WHERE SERIE = 'FM'"),
              "1/999999999/0/1/1/CFDI");

    // A series that cannot form a folio gives an empty string, not an exception. A caller must
    // test for that before storing the result.
    EXPECT_EQ(e->AsignaFolioFactura(779, "ABCD", "F", "VE", error), "");
    EXPECT_EQ(error, "Al asignar folio No es posible formar el folio de la serie. -->ABCD");
}

TEST_F(EngineTest, InvoiceHeader) {
    Engine e = engine();
    std::string error;
    const int id = header(*e, error);
    ASSERT_GT(id, 0) << error;
    // Joining the columns also checks them for null, since a single null would make the whole text
    // null. "NN" is status and applied flag, and "SCFDI" is the electronic flag followed by its
    // mode. Address 302 serves as both billing and delivery address.
    EXPECT_EQ(
        read(*e,
             "SELECT TIPO_DOCTO || '|' || FOLIO || '|' || FECHA || '|' || HORA || '|' || CLAVE_CLIENTE || '|' || "
             "CLIENTE_ID || '|' || DIR_CLI_ID || '|' || DIR_CONSIG_ID || '|' || ESTATUS || APLICADO || '|' || "
             "ES_CFD || MODALIDAD_FACTURACION || '|' || USO_CFDI || METODO_PAGO_SAT || '|' || "
             "LUGAR_EXPEDICION_ID || '|' || VENDEDOR_ID || '|' || CFDI_CERTIFICADO || '|' || USUARIO_CREADOR AS V "
             "FROM DOCTOS_VE WHERE DOCTO_VE_ID = " +
                 std::to_string(id)),
        "F|F00000023|2024-03-15|10:20:30.0000|C0002|2|302|302|NN|SCFDI|G01PPD|1|1|N|SYSDBA");
    // These columns need their own query: two of them must be null, which would have wiped out the
    // joined text above.
    EXPECT_EQ(read(*e, "SELECT COUNT(*) AS N FROM DOCTOS_VE WHERE DOCTO_VE_ID = " + std::to_string(id) +
                           " AND DESCRIPCION IS NULL AND EMAIL_ENVIO IS NULL AND FECHA_HORA_CREACION IS NOT NULL"),
              "1");

    // Without a principal place of issue the header has none.
    run(*e, "UPDATE LUGARES_EXPEDICION SET ES_PPAL = 'N'");
    const int other = header(*e, error);
    EXPECT_EQ(read(*e, "SELECT COALESCE(LUGAR_EXPEDICION_ID, -1) AS V FROM DOCTOS_VE WHERE DOCTO_VE_ID = " +
                           std::to_string(other)),
              "-1");
}

TEST_F(EngineTest, FreeFieldsNameColumnsOfTheTableOnly) {
    Engine e = engine();
    std::string error;
    const int id = header(*e, error);
    // One row of free fields is filled step by step on the same invoice, so the order of the cases
    // matters. Column names are accepted in either case, while the document's own key is refused
    // like an unknown name.
    struct Case {
        const char* nombre;
        const char* tipo;
        const char* valor;
        int result;
        std::string error;
    } cases[] = {
        {"NUM_BULTOS", "NUMERICO", "12,5", id, ""},
        {"num_bultos", "NUMERICO", "12.5", id, ""},
        {"OBSERVACIONES", "CADENA", "Entregar en almacén", id, ""},
        {"ORDEN_COMPRA_CLI", "FECHA", "OC-77", id, ""},
        {"NO_EXISTE", "CADENA", "x", 0, "No existe el campo NO_EXISTE."},
        {"DOCTO_VE_ID", "NUMERICO", "1", 0, "No existe el campo DOCTO_VE_ID."},
        {"OBSERVACIONES) VALUES (1, 2) --", "CADENA", "x", 0, "No existe el campo OBSERVACIONES) VALUES (1, 2) --."},
    };
    // A refused name returns 0 and is repeated in the message exactly as it was given, including
    // the one that contains SQL punctuation.
    for (const auto& c : cases) {
        EXPECT_EQ(e->InsertaCamposParticulares(id, c.nombre, c.tipo, c.valor, error), c.result) << c.nombre;
        EXPECT_EQ(error, c.error) << c.nombre;
    }
    // 12.500000 is what the second case leaves. "OC-77", sent as a date, was answered as a success
    // but stored as an empty string; a null there would have emptied the whole result.
    EXPECT_EQ(
        read(*e,
             "SELECT NUM_BULTOS || '|' || OBSERVACIONES || '|' || ORDEN_COMPRA_CLI || '|' AS V FROM LIBRES_FAC_VE "
             "WHERE DOCTO_VE_ID = " +
                 std::to_string(id)),
        "12.500000|Entregar en almacén||");

    // The first field inserts the row with a value that does not convert: 0.
    const int other = header(*e, error);
    EXPECT_EQ(e->InsertaCamposParticulares(other, "NUM_BULTOS", "NUMERICO", "12,5", error), other);
    EXPECT_EQ(read(*e, "SELECT NUM_BULTOS AS V FROM LIBRES_FAC_VE WHERE DOCTO_VE_ID = " + std::to_string(other)), "0");
}

TEST_F(EngineTest, LinesOfTheKitOrderAndTheirComponentsOnce) {
    Engine e = engine();
    std::string error;
    const int id = header(*e, error);
    // ASSERT stops the test here, since the checks below read the lines that this copy must have
    // written.
    ASSERT_TRUE(e->CopiarDetalleVE(30001, id, "N", error)) << error;
    const std::string f = std::to_string(id);
    // The subquery fixes the order before LIST joins the rows. Role J is the kit and C its
    // components, whose units are multiplied by the kits ordered: for 5 kits, 15, 10 and 5 mean 3,
    // 2 and 1 per kit. CUA-001 and ESC-001 are also ordered singly, and those N lines stay
    // separate.
    EXPECT_EQ(read(*e,
                   "SELECT LIST(CLAVE_ARTICULO || ':' || ROL || ':' || UNIDADES, ' ') AS V FROM "
                   "(SELECT * FROM DOCTOS_VE_DET WHERE DOCTO_VE_ID = " +
                       f + " ORDER BY DOCTO_VE_DET_ID)"),
              "CUA-001:N:50.00000 ESC-001:N:200.00000 PAQ-001:J:5.00000 CUA-001:C:15.00000 ESC-001:C:10.00000 "
              "ESC-006:C:5.00000");
    EXPECT_EQ(
        read(*e, "SELECT COUNT(*) AS N FROM DOCTOS_VE_LIGAS WHERE DOCTO_VE_FTE_ID = 30001 AND DOCTO_VE_DEST_ID = " + f),
        "1");
    // The invoice has six lines but only three detail links, as many as there are lines that are
    // not kit components.
    EXPECT_EQ(read(*e,
                   "SELECT COUNT(*) AS N FROM DOCTOS_VE_LIGAS_DET D JOIN DOCTOS_VE_LIGAS L ON "
                   "L.DOCTO_VE_LIGA_ID = D.DOCTO_VE_LIGA_ID WHERE L.DOCTO_VE_DEST_ID = " +
                       f),
              "3");
}

TEST_F(EngineTest, LineAmountsAndFailingLines) {
    Engine e = engine();
    std::string error;
    const int id = header(*e, error);
    // Quantities are an integer and its decimals: {25, 1} is 2.5 units, {101234567, 7} a price of
    // 10.1234567 and {5, 0} a discount of 5.
    const int line = e->RenglonFacturaVe(id, 1001, 1, 1, {25, 1}, {101234567, 7}, {5, 0}, "", "", error);
    ASSERT_GT(line, 0) << error;
    // The price is stored with six decimals, 10.123457. The total is 2.5 x 10.1234567 = 25.3086,
    // rounded to 25.31; the discount stands in its own column and is not part of that figure.
    // Empty notes become null.
    EXPECT_EQ(read(*e,
                   "SELECT UNIDADES || '|' || PRECIO_UNITARIO || '|' || PRECIO_TOTAL_NETO || '|' || PCTJE_DSCTO || '|' "
                   "|| ROL || '|' || CLAVE_ARTICULO || '|' || COALESCE(NOTAS, 'null') AS V FROM DOCTOS_VE_DET "
                   "WHERE DOCTO_VE_DET_ID = " +
                       std::to_string(line)),
              "2.50000|10.123457|25.31|5.000000|N|CUA-001|null");

    // An order without lines gives an invoice without lines, linked to it.
    run(*e,
        "INSERT INTO DOCTOS_VE (DOCTO_VE_ID, TIPO_DOCTO, FOLIO, FECHA, CLIENTE_ID) VALUES (90101, 'P', 'PX0000001', "
        "CURRENT_DATE, 2)");
    EXPECT_TRUE(e->CopiarDetalleVE(90101, id, "N", error));

    // A blank unit counts as none. The article is one that the kit order uses, so copying that
    // order now has to fail on its line.
    run(*e, "UPDATE ARTICULOS SET UNIDAD_VENTA = ' ' WHERE ARTICULO_ID = 1007");
    EXPECT_FALSE(e->CopiarDetalleVE(30001, id, "N", error));
    // The message is built in layers, from the copy down to the article. The doubled backslash
    // means that the text holds a backslash and an "r", not a carriage return.
    EXPECT_EQ(error,
              "Al generar los detalles de la factura. \\rDetalle: Error al generar el detalle.  Error:El artículo "
              "ESC-001 no tiene asignada unidad de medida.");
}

TEST_F(EngineTest, CollectionTermsTotalsAndApplication) {
    Engine e = engine();
    std::string error;
    const int id = header(*e, error);
    const std::string f = std::to_string(id);
    ASSERT_TRUE(e->CopiarDetalleVE(30001, id, "N", error)) << error;
    ASSERT_TRUE(e->SetFormaCobro(id, 3, " ", "DOCTOS_VE", error)) << error;
    // The account number was passed as a single blank and is stored as null, which COALESCE makes
    // visible here.
    EXPECT_EQ(read(*e,
                   "SELECT NOM_TABLA_DOCTOS || FORMA_COBRO_ID || CLAVE_SIS_FORMA_COB || COALESCE(NUM_CTA_PAGO, 'null') "
                   "AS V FROM FORMAS_COBRO_DOCTOS WHERE DOCTO_ID = " +
                       f),
              "DOCTOS_VE3CCnull");
    ASSERT_TRUE(e->RegistraVencimientos(id, 4, {2024, 3, 15}, error)) << error;
    // Term 4 splits the charge into two halves, 30 and 60 days after the invoice date: March 15
    // gives April 14 and May 14.
    EXPECT_EQ(read(*e,
                   "SELECT LIST(FECHA_VENCIMIENTO || '=' || PCTJE_VEN, ' ') AS V FROM (SELECT * FROM "
                   "VENCIMIENTOS_CARGOS_VE WHERE DOCTO_VE_ID = " +
                       f + " ORDER BY FECHA_VENCIMIENTO)"),
              "2024-04-14=50.000000 2024-05-14=50.000000");
    ASSERT_TRUE(e->RegistraVencimientos(id, 999, {2024, 3, 15}, error));
    e->CalcTotVe(id, "S");
    // Calculated from the lines copied above, so the copy has to come first. The tax is 16 percent
    // of the net amount: 3014.25 x 0.16 = 482.28.
    EXPECT_EQ(read(*e, "SELECT IMPORTE_NETO || '/' || TOTAL_IMPUESTOS AS V FROM DOCTOS_VE WHERE DOCTO_VE_ID = " + f),
              "3014.25/482.28");
    ASSERT_TRUE(e->GenCobro(id, error));
    e->AplicaDoctoVe(id, "S", error);
    EXPECT_EQ(error, "");
    // Applying the invoice sets its flag to "S"; the amount collected stays at 0.00 although
    // GenCobro ran before.
    EXPECT_EQ(read(*e, "SELECT APLICADO || IMPORTE_COBRO AS V FROM DOCTOS_VE WHERE DOCTO_VE_ID = " + f), "S0.00");
}

TEST_F(EngineTest, OperationsNoRequestReaches) {
    Engine e = engine();
    std::string error;

    // FormasCobroPV: the ticket's cash and a cheque with its bank reference.
    run(*e,
        "INSERT INTO DOCTOS_PV_COBROS (DOCTO_PV_COBRO_ID, DOCTO_PV_ID, TIPO, FORMA_COBRO_ID, IMPORTE, TIPO_CAMBIO, "
        "IMPORTE_MON_DOC) VALUES (90201, 32001, 'C', 2, 10, 1, 10)");
    run(*e,
        "INSERT INTO DOCTOS_PV_COBROS_REFER (DOCTO_PV_COBRO_REFER_ID, DOCTO_PV_COBRO_ID, FORMA_COBRO_REFER_ID, "
        "REFERENCIA) VALUES (90202, 90201, 1, 'BANAMEX 0042')");
    ASSERT_TRUE(e->FormasCobroPV(32001, 90210, error)) << error;
    // The cheque's account field holds the first four characters of its bank reference. Cash has
    // no reference, and its account must be an empty string: a null would make the row's text
    // null, and LIST would leave it out.
    EXPECT_EQ(read(*e,
                   "SELECT LIST(FORMA_COBRO_ID || ':' || NUM_CTA_PAGO || ':' || CLAVE_SIS_FORMA_COB || ':' || "
                   "REFERENCIA || ':' || IMPORTE, ' ') AS V FROM (SELECT * FROM FORMAS_COBRO_DOCTOS WHERE "
                   "DOCTO_ID = 90210 AND NOM_TABLA_DOCTOS = 'DOCTOS_PV' ORDER BY FORMA_COBRO_ID)"),
              "1::PV::56.49 2:BANA:PV::10.00");

    // AgregaConsig: the main address copied once, named after the client.
    const int a = e->AgregaConsig(302, 3, error);
    // The same call again must return the address already made; a second copy would have another
    // id.
    const int b = e->AgregaConsig(302, 3, error);
    EXPECT_GT(a, 0);
    EXPECT_EQ(a, b);
    // "NS" means that the copy is not the principal address but may be used for invoicing. Name,
    // tax id and shipping method are filled in as well.
    EXPECT_EQ(read(*e,
                   "SELECT NOMBRE_CONSIG || '|' || RFC_CURP || '|' || ES_DIR_PPAL || USAR_PARA_FACTURAR || '|' || "
                   "VIA_EMBARQUE_ID AS V FROM DIRS_CLIENTES WHERE DIR_CLI_ID = " +
                       std::to_string(a)),
              "Papelería La Pluma de Oro, S.A. de C.V.|PLO950315KJ2|NS|1");
    EXPECT_EQ(e->AgregaConsig(999, 3, error), 0);
    EXPECT_EQ(error, "No existe el consignatario fuente.");

    // RenglonFacturaSerieVe: a unit in stock in the warehouse, and one that is not.
    run(*e,
        "INSERT INTO ARTICULOS_DISCRETOS (ART_DISCRETO_ID, ARTICULO_ID, CLAVE, TIPO) VALUES (90301, 1040, 'SN-001', "
        "'S')");
    run(*e,
        "INSERT INTO EXIS_DISCRETOS (EXIS_DISCRETO_ID, ART_DISCRETO_ID, ALMACEN_ID, EXISTENCIA) VALUES (90302, 90301, "
        "1, 1)");
    const int factura = header(*e, error);
    const int line = e->RenglonFacturaVe(factura, 1040, 1, 1, {1, 0}, {100, 0}, {}, "", "", error);
    // A marker text, set to see whether the calls below touch the error string.
    error = "antes";
    EXPECT_TRUE(e->RenglonFacturaSerieVe("SN-001", line, 1, error));
    // The serial number is resolved to its own id, 90301, and tied to the invoice line with one
    // unit.
    EXPECT_EQ(
        read(*e,
             "SELECT ART_DISCRETO_ID || '/' || UNIDADES AS V FROM DESGLOSE_EN_DISCRETOS_VE WHERE DOCTO_VE_DET_ID = " +
                 std::to_string(line)),
        "90301/1.00000");
    // The unit is in stock in warehouse 1 only, so asking for it in warehouse 2 must fail.
    EXPECT_FALSE(e->RenglonFacturaSerieVe("SN-001", line, 2, error));
    // This failure gives no reason: the text is still the marker, so callers have to rely on the
    // returned value.
    EXPECT_EQ(error, "antes");
}

}  // namespace
