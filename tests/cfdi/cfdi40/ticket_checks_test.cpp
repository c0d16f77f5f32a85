// The self-invoicing checks of the 4.0 engine on the demo's sales of ids 26000-26999: which
// sale a folio names and whether it may be invoiced, dates counted from the database server's
// today; the customer and series of the invoice; the total the buyer states; the customer's
// address.
#include <gtest/gtest.h>

#include <optional>

#include "fixture.h"

namespace {

using cfdi40_test::EngineTest;

// Each case changes what it needs in its engine's own transaction, which the engine rolls back
// when it goes: the cases leave nothing behind for each other.
class TicketChecksTest : public EngineTest {
protected:
    // Goes through the engine's own query object, so the check called next on that engine sees the
    // change without a commit. Values are pasted in by the callers, who must supply valid SQL.
    static void run(cfdi40::TFacturaEFormV40& e, const std::string& statement) {
        auto& q = e.dsQuery1();
        q.sql(statement);
        q.execute();
    }

    // Every demo sale dated the server's today (the demo may have been made on another day),
    // then `fecha` (an SQL date) on the one named.
    static void dates(cfdi40::TFacturaEFormV40& e, const std::string& tabla, int id, const std::string& fecha) {
        // The general update comes first; the other way round it would overwrite the date of the
        // one sale being moved.
        run(e, "UPDATE DOCTOS_PV SET FECHA = CURRENT_DATE WHERE DOCTO_PV_ID BETWEEN 26000 AND 26999");
        run(e, "UPDATE DOCTOS_VE SET FECHA = CURRENT_DATE WHERE DOCTO_VE_ID BETWEEN 26000 AND 26999");
        // An id of 0 moves no sale. The date is pasted in unquoted, so the server works out an
        // expression such as CURRENT_DATE - 4 itself.
        if (id > 0)
            run(e, "UPDATE " + tabla + " SET FECHA = " + fecha + " WHERE " +
                       (tabla == "DOCTOS_PV" ? "DOCTO_PV_ID" : "DOCTO_VE_ID") + " = " + std::to_string(id));
    }

    // A setting, or no row at all for nullopt.
    static void prefer(cfdi40::TFacturaEFormV40& e, const std::string& nombre,
                       const std::optional<std::string>& valor) {
        // Inserts or updates in one statement, so it does not matter whether the demo has the
        // setting. An empty string is still a row; only nullopt removes it. Values are not escaped
        // and must hold no apostrophe.
        if (valor)
            run(e, "UPDATE OR INSERT INTO ZQFACTURA_CONFIG (NOMBRE, VALOR) VALUES ('" + nombre + "', '" + *valor +
                       "') MATCHING (NOMBRE)");
        else run(e, "DELETE FROM ZQFACTURA_CONFIG WHERE NOMBRE = '" + nombre + "'");
    }
};

// Put into the output strings before a call. Finding it afterwards means that the check did not
// write that output, which is different from writing an empty text.
constexpr const char* kAntes = "(antes)";
// The last day of the server's previous month.
const std::string kMesAnterior = "CURRENT_DATE - EXTRACT(DAY FROM CURRENT_DATE)";

// The expected folios show how a typed one is completed: it is put in upper case, and zeros go
// between the letters and the digits up to nine characters. So 123 becomes 000000123, ZZ999
// becomes ZZ0000999 and tk2200003 becomes TK2200003.
TEST_F(TicketChecksTest, ValidacionesTicketFindsTheSaleAndRefusesWhatMayNotBeInvoiced) {
    struct Case {
        const char* name;
        // The system text may join two codes: VMRE looks for a ticket first and then a remission,
        // VMPE for a ticket and then an order.
        std::string folio, sistema;
        // Time rules: ActivarDias, DiasTranscurridos, FactMesVM (nullopt: no row).
        std::string activarDias, diasTranscurridos;
        // With no row the month rule does not apply, so a sale of the previous month is accepted.
        std::optional<std::string> factMes;
        // The sale whose date moves (0: none), and its date.
        std::string tabla;
        int movido;
        // An SQL expression. For the previous month, on 15 March it subtracts 15 days and gives
        // the last day of February, so the case holds on whatever day the test runs.
        std::string fecha;
        // 0 when the sale is refused, not found or of an unknown system. It does not imply a
        // message: the "another state" and "another system" cases give 0 and leave the error
        // untouched.
        int id;
        // An accepted sale sets the error to an empty text and fills in the type, while a refusal
        // leaves the type untouched. The purchase order is written only when the sale was found by
        // it.
        std::string error, tipo, folDoc, oCompra;
    };
    const std::string A = kAntes;
    const std::string PV = "DOCTOS_PV", VE = "DOCTOS_VE", HOY = "CURRENT_DATE";
    // The day limit is inclusive: with 3 days allowed, a sale 3 days old passes and one 4 days old
    // is refused. A limit that is no number works as 0, so "tres" accepts today's sale and refuses
    // yesterday's. The remaining cases settle which refusal is named when several apply.
    const Case cases[] = {
        {"ticket typed without padding", "123", "VM", "N", "5", "S", PV, 0, HOY, 26001, "", "VM", "000000123", A},
        {"ticket invoiced", "TK2200002", "VM", "N", "5", "S", PV, 0, HOY, 0,
         "El ticket TK2200002 ya se facturó anteriormente. ", A, "TK2200002", A},
        {"ticket returned", "tk2200003", "VM", "N", "5", "S", PV, 0, HOY, 0,
         "El ticket TK2200003 tiene una devolución. ", A, "TK2200003", A},
        // Every document made from a ticket counts; a return is named before an invoice.
        {"ticket returned and invoiced", "TK2200004", "VM", "N", "5", "S", PV, 0, HOY, 0,
         "El ticket TK2200004 tiene una devolución. ", A, "TK2200004", A},
        {"cancelled before out of time", "TK2200005", "VM", "S", "3", "N", PV, 26005, "CURRENT_DATE - 10", 0,
         "El ticket TK2200005 está cancelado. ", A, "TK2200005", A},
        {"another state: no refusal", "TK2200006", "VM", "N", "5", "S", PV, 0, HOY, 0, A, "VM", "TK2200006", A},
        {"not found", "ZZ999", "VM", "N", "5", "S", PV, 0, HOY, 0, "El ticket ZZ0000999 no existe.", A, "ZZ0000999", A},
        {"three days of three", "123", "VM", "S", "3", "N", PV, 26001, "CURRENT_DATE - 3", 26001, "", "VM", "000000123",
         A},
        {"four days of three", "123", "VM", "S", "3", "N", PV, 26001, "CURRENT_DATE - 4", 0,
         "El tiempo para facturar su ticket ha vencido.", A, "000000123", A},
        {"days not a number: today", "123", "VM", "S", "tres", "N", PV, 0, HOY, 26001, "", "VM", "000000123", A},
        {"days not a number: yesterday", "123", "VM", "S", "tres", "N", PV, 26001, "CURRENT_DATE - 1", 0,
         "El tiempo para facturar su ticket ha vencido.", A, "000000123", A},
        {"days rule off", "123", "VM", "N", "3", "N", PV, 26001, "CURRENT_DATE - 40", 26001, "", "VM", "000000123", A},
        {"previous month", "123", "VM", "N", "5", "S", PV, 26001, kMesAnterior, 0,
         "Únicamente se puede facturar el ticket en el mes de emisión.", A, "000000123", A},
        {"previous month, no month rule", "123", "VM", "N", "5", std::nullopt, PV, 26001, kMesAnterior, 26001, "", "VM",
         "000000123", A},
        {"a ticket first, then a remission", "R22000001", "VMRE", "N", "5", "S", PV, 0, HOY, 26101, "", "RE",
         "R22000001", A},
        {"remission by purchase order", "OC-2201", "RE", "N", "5", "S", PV, 0, HOY, 26101, "", "RE", "R22000001",
         "OC-2201"},
        {"remission invoiced", "R22000002", "RE", "N", "5", "S", PV, 0, HOY, 0,
         "El ticket R22000002 ya se facturó anteriormente. ", A, "R22000002", A},
        {"remission cancelled", "R22000003", "RE", "N", "5", "S", PV, 0, HOY, 0, "El ticket R22000003 está cancelado. ",
         A, "R22000003", A},
        {"remission of the previous month", "R22000001", "RE", "N", "5", "S", VE, 26101, kMesAnterior, 0,
         "Únicamente se puede facturar el ticket en el mes de emisión.", A, "R22000001", A},
        {"order", "P22000001", "PE", "N", "5", "S", PV, 0, HOY, 26201, "", "PE", "P22000001", A},
        {"a ticket first, then an order", "P22000001", "VMPE", "N", "5", "S", PV, 0, HOY, 26201, "", "PE", "P22000001",
         A},
        {"order made into a remission", "P22000002", "PE", "N", "5", "S", PV, 0, HOY, 0,
         "El ticket P22000002 tiene una remisión. ", A, "P22000002", A},
        {"order invoiced", "P22000003", "PE", "N", "5", "S", PV, 0, HOY, 0,
         "El ticket P22000003 ya se facturó anteriormente. ", A, "P22000003", A},
        {"order not found", "P22999999", "PE", "N", "5", "S", PV, 0, HOY, 0, "El ticket P22999999 no existe.", A, "",
         A},
        {"another system", "123", "XX", "N", "5", "S", PV, 0, HOY, 0, A, "", A, A},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new engine for each case, because the settings and dates written below must not carry
        // over to the next.
        auto e = engine();
        prefer(*e, "ActivarDias", c.activarDias);
        prefer(*e, "DiasTranscurridos", c.diasTranscurridos);
        // Written or deleted in each case, so the result does not depend on what the demo has
        // stored.
        prefer(*e, "FactMesVM", c.factMes);
        dates(*e, c.tabla, c.movido, c.fecha);
        std::string error = kAntes, folDoc = kAntes, tipo = kAntes, oCompra = kAntes;
        // The outputs are four strings in the order error, folio, type, purchase order, while the
        // case lists type before folio. A swap would still compile.
        EXPECT_EQ(e->ValidacionesTicket(c.folio, c.sistema, error, folDoc, tipo, oCompra), c.id);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(tipo, c.tipo);
        EXPECT_EQ(folDoc, c.folDoc);
        EXPECT_EQ(oCompra, c.oCompra);
    }
}

TEST_F(TicketChecksTest, ValidarSucursalesGivesTheCustomerAndSeriesOfTheInvoice) {
    // Inserted through world() and not in an engine's transaction, so the engines made below find
    // it. The NULL invoice series is what the TC0000001 case needs; that case expects customer 5
    // from this row.
    world().sql(
        "INSERT INTO ZQFACTURA_SUCRUSALES_CONFIG (SUCURSAL_CONFIG_ID, CLAVE_SUCURSAL, SERIE_VM, SERIE_VE, "
        "SERIE_FAC, CLIENTE_ID) VALUES (22, 'CEN', 'TC', 'RC', NULL, 5)");
    struct Case {
        const char* name;
        std::string porSucursal, origen, pedido, folDoc;
        // The first is the eventual customer for tickets, the second the one for orders and
        // remissions. They differ (5 and 2), so the customer returned shows which was read. They
        // count only when invoicing is not by branch.
        std::string registryPv, registryVe, serie;
        int cliente;
        std::string serieFac, error;
    };
    // Unlike ValidacionesTicket, this check leaves the error untouched on success, so the good
    // cases expect the marker and not an empty text.
    const std::string A = kAntes;
    // Reported when the kind of the sale found is not among those asked for. A known kind still
    // yields its customer and series, so callers must look at the error and not only at the
    // result.
    const std::string kOtroOrigen = "El folio del documento indicado no corresponde a un documento origen valido.";
    // Where both the customer and the series are missing, as in the "no series" case with 0 and an
    // empty series, the message about the series is the one that remains.
    const Case cases[] = {
        {"branch of a ticket", "S", "VM", "VM", "TK2200002", "5", "2", "F", 1, "F", A},
        {"branch of another ticket series", "S", "VM", "VMRE", "tm0000001", "5", "2", "F", 1, "FM", A},
        {"branch of an order", "S", "PE", "PE", "P22000001", "5", "2", "F", 1, "F", A},
        {"no branch for the series: the series text stands", "S", "VM", "VM", "B00000001", "5", "2", "F", 0, "",
         "No se ha configurado la serie de facturación para la sucursal ."},
        {"branch without invoice series", "S", "VM", "VM", "TC0000001", "5", "2", "F", 5, "",
         "No se ha configurado la serie de facturación para la sucursal CEN."},
        {"company-wide, ticket", "N", "VM", "VM", "TK2200002", "5", "2", "F", 5, "F", A},
        {"company-wide, remission", "N", "RE", "VMRE", "R22000001", "5", "2", "F", 2, "F", A},
        {"no eventual customer", "N", "VM", "VM", "TK2200002", "0", "2", "F", 0, "F",
         "No se ha configurado el cliente eventual en preferencias de la empresa."},
        {"no series: the series text stands", "N", "PE", "PE", "P22000001", "5", "0", "", 0, "",
         "No se ha configurado la serie de facturación en parámetros generales."},
        {"an order where a remission was asked", "N", "PE", "VMRE", "P22000001", "5", "2", "F", 2, "F", kOtroOrigen},
        {"a remission where a ticket was asked", "N", "RE", "VM", "R22000001", "5", "2", "F", 2, "F", kOtroOrigen},
        {"a ticket where an order was asked", "S", "VM", "PE", "TK2200002", "5", "2", "F", 1, "F", kOtroOrigen},
        {"another kind: no lookup", "N", "XX", "VM", "TK2200002", "5", "2", "F", 0, "", kOtroOrigen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = engine();
        prefer(*e, "FacturarPorSucursal", c.porSucursal);
        prefer(*e, "Serie", c.serie);
        // A plain update, so the row must already exist in REGISTRY; prefer() has no such need.
        run(*e, "UPDATE REGISTRY SET VALOR = '" + c.registryPv + "' WHERE NOMBRE = 'CLIENTE_EVENTUAL_PV_ID'");
        run(*e, "UPDATE REGISTRY SET VALOR = '" + c.registryVe + "' WHERE NOMBRE = 'CLIENTE_EVENTUAL_ID'");
        // Starts at -1, so that an expected 0 proves the check wrote it.
        int cliente = -1;
        std::string error = kAntes;
        EXPECT_EQ(e->ValidarSucursales(c.origen, c.pedido, c.folDoc, cliente, error), c.serieFac);
        EXPECT_EQ(cliente, c.cliente);
        EXPECT_EQ(error, c.error);
    }

    // A REGISTRY value that is no number reaches the caller.
    auto e = engine();
    // Company-wide invoicing is what makes the check read the eventual customer from REGISTRY.
    prefer(*e, "FacturarPorSucursal", "N");
    run(*e, "UPDATE REGISTRY SET VALOR = 'uno' WHERE NOMBRE = 'CLIENTE_EVENTUAL_PV_ID'");
    int cliente = 0;
    std::string error;
    // The failure comes as an exception and not in the error text, so a caller has to be ready for
    // both.
    EXPECT_THROW(e->ValidarSucursales("VM", "VM", "TK2200002", cliente, error), std::exception);
}

// Comparing whole cents makes 100.00000000000001 equal to 100.00, while 100.01 and 99.99, one cent
// away, are refused. An unknown type is refused even with the right amount. 1e300 covers a total
// far too large to be held as cents in an integer.
TEST_F(TicketChecksTest, ValidarImporteComparesTheTotalsInCents) {
    struct Case {
        int id;
        std::string tipo;
        double total;
        std::string expected;
    } cases[] = {
        {26001, "VM", 100.00, ""},      {26001, "VM", 100.01, "Error"},
        {26001, "VM", 99.99, "Error"},  {26001, "VM", 11.11 + 60.13 + 28.76, ""},  // 100.00000000000001 as a double
        {26101, "RE", 300.00, ""},      {26201, "PE", 300.00, ""},
        {26201, "PE", 100.00, "Error"}, {26001, "XX", 100.00, "Error"},
        {26001, "VM", 1e300, "Error"},
    };
    // One engine serves these cases, as none of them changes a setting or a sale.
    auto e = engine();
    for (const Case& c : cases)
        EXPECT_EQ(e->ValidarImporte(c.id, c.tipo, c.total), c.expected) << c.id << " " << c.tipo << " " << c.total;
}

TEST_F(TicketChecksTest, ValidarDatosClienteChecksTheInvoiceAddress) {
    struct Case {
        const char* name;
        int consig;
        // The e-mail and the RFC are SQL expressions with their own quotes, so that NULL can be
        // given as well. For the alternate mail only "S" lifts the need for an e-mail; a mail
        // address stored there does not.
        std::string correoAlterno, email, rfc, expected;
    } cases[] = {
        {"alternate mail, no e-mail", 2121, "S", "NULL", "'DNA0511229K3'", ""},
        {"e-mail required and missing", 2121, "N", "NULL", "'DNA0511229K3'",
         "Indique el email en la dirección del cliente para la factura."},
        {"e-mail of blanks", 2121, "cobranza@kemper-urgate.mx", "'   '", "'DNA0511229K3'",
         "Indique el email en la dirección del cliente para la factura."},
        {"e-mail given", 2121, "N", "'ventas@nandu.mx'", "'DNA0511229K3'", ""},
        {"RFC with hyphens", 2121, "S", "NULL", "'DNA-051122-9K3'", "El rfc no es válido. Clave: DNA-051122-9K3"},
        {"RFC month 13", 2121, "S", "NULL", "'DNA0513229K3'",
         "El rfc no es válido, el mes no es correcto. Clave: DNA0513229K3"},
        {"no such address", 999999, "S", "NULL", "'DNA0511229K3'", "No existe el cliente. Error:999999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = engine();
        prefer(*e, "CorreoAlterno", c.correoAlterno);
        // Changes address 2121 in each case, including the one that asks for 999999, which must
        // fail before its data matter.
        run(*e, "UPDATE DIRS_CLIENTES SET EMAIL = " + c.email + ", RFC_CURP = " + c.rfc + " WHERE DIR_CLI_ID = 2121");
        // For a bad RFC the text is that of ValidarRFC followed by the RFC as stored; hyphens are
        // not removed first, so DNA-051122-9K3 is refused.
        EXPECT_EQ(e->ValidarDatosCliente(c.consig), c.expected);
    }
}

// The accepted shapes have three or four letters, six date digits and three more characters: 12 or
// 13 in all. In GODE801301AB1 the date digits 801301 give month 13, and G0DE has a zero among its
// letters.
TEST_F(TicketChecksTest, ValidarRfcChecksTheShape) {
    struct Case {
        std::string rfc, expected;
    } cases[] = {
        {"GODE800101AB1", ""},
        {"GOD800101AB1", ""},
        {"GODE801301AB1", "El rfc no es válido, el mes no es correcto."},
        {"G0DE800101AB1", "El rfc no es válido."},
        {"GODE800101A", "El rfc no es válido, la fecha no es válida."},
        {"GODE-800101-AB1", "El rfc no es válido."},
    };
    // Called without an engine, since the check needs nothing but the text.
    for (const Case& c : cases) EXPECT_EQ(cfdi40::TFacturaEFormV40::ValidarRFC(c.rfc), c.expected) << c.rfc;
    // A single digit is enough, even in the last place.
    EXPECT_TRUE(cfdi40::TFacturaEFormV40::ContieneNumeros("abc7"));
    EXPECT_FALSE(cfdi40::TFacturaEFormV40::ContieneNumeros("abc"));
}

}  // namespace
