// The GET_ESTADO_DE_CUENTA as they were read before the page's per-row values came in a few statements for the
// whole page: one or more statements per row. Kept to prove the replies unchanged.
#include "reference/reference_feeds.h"

#include <array>
#include <functional>

#include "api/arguments.h"
#include "api/documents/estado_cuenta.h"
#include "api/frame.h"
#include "api/party_blocks.h"
#include "data/json_values.h"
#include "data/party_rows.h"
#include "platform/text/strings.h"

namespace reference {

using rest::ArgType;

namespace {

// Sent as an ordinary resultado reply when the balances procedure returns no row, so an unknown
// client gets this text and not the error body.
const char* const kNoInvoices = "El cliente no tiene facturas.";

std::string dateText(const text::DateTime& d) { return text::formatDateTime("dd/mm/yyyy", d); }

// The aging of the client's receivables on the period's last day, in 30-day steps.
const char* const kAgingProcedure = "FROM ORSP_CL_ANTSAL_CLI_EX(:CLIENTE_ID, :FECHA_INI, :FECHA_FIN, 30, 'N', 'S') ";

// Opens a receivables procedure's rows for the client and the period (:CLIENTE_ID,
// :FECHA_INI, :FECHA_FIN).
void openForPeriod(db::Statement& q, int clienteId, const text::Date& ini, const text::Date& fin) {
    // Binds by name, so the SQL must already be in the statement and hold all three names, in
    // whatever order: the aging takes the client first, the movements take it last.
    q.setInt("CLIENTE_ID", clienteId);
    q.setDate("FECHA_INI", ini);
    q.setDate("FECHA_FIN", fin);
    q.open();
}

// A value of a row that may not be read (a null, a text that is no number) answers `fallback`.
std::string amountOr(const std::function<text::Decimal()>& read, const std::string& fallback = "0.00") {
    // The read arrives as a callable so that its conversion runs inside this try; a value passed
    // directly would throw in the caller and end the whole statement over one field.
    try {
        return data::amount(read());
    } catch (const std::exception&) {
        return fallback;
    }
}

// The balances of the period and the aging on its last day, as the statement reads them.
struct Balances {
    // The reply nets the two families of balances: a finCxc of 5317.44 less a finXacr of 1500.00
    // gives a saldoactual of 3817.44.
    text::Decimal iniCxc, iniXacr, cargosCxc, creditosCxc, creditosXacr, finCxc, finXacr;
};

// Both arrays run parallel to kAgingColumns: slot 0 is the overdue total with its steps in 1 to 3,
// slot 4 the total not yet due with its steps in 5 to 7.
struct Aging {
    // Overdue (total, 1-30, 31-60, 61 and more days), then not yet due the same way.
    std::array<text::Decimal, 8> amounts;
    std::array<std::string, 8> percentages;
};

// Aging and agingMember find a value by position alone, so moving a name here would put its amount
// under another member of the reply.
constexpr std::array<const char*, 8> kAgingColumns = {
    "SALDO_VENCIDO",  "SALDO_VENCIDO_PER1",  "SALDO_VENCIDO_PER2",  "SALDO_VENCIDO_PER3",
    "SALDO_X_VENCER", "SALDO_X_VENCER_PER1", "SALDO_X_VENCER_PER2", "SALDO_X_VENCER_PER3",
};

// Each aging amount as a percentage of the final receivables balance; one that cannot be
// computed (a zero balance, a value that does not read) is 0.
std::string percentage(db::Statement& aging, const char* column, double finalBalance) {
    // With 3493.92 overdue and a final balance of 5317.44, 349392 / 5317.44 is about 65.707, which
    // is written 65.71.
    try {
        // Tested explicitly because dividing a double by zero does not throw here: it would give
        // infinity or NaN, which the catch below cannot turn into 0.00.
        if (finalBalance == 0) return "0.00";
        return data::amount(aging.field(column).asDouble() * 100 / finalBalance);
    } catch (const std::exception&) {
        return "0.00";
    }
}

// Works for any group type with these setters and getters. The values go into the XML group first
// and the JSON is built from what the group gives back. `first` is the slot of the total, 0 or 4,
// and the three slots after it are read too.
template <class Group>
std::string agingMember(const char* key, const Group& g, const Aging& a, std::size_t first) {
    g.Set_Actual(data::amount(a.amounts[first]));
    g.Set_PrctjActual(a.percentages[first]);
    g.Set_Dias1_30(data::amount(a.amounts[first + 1]));
    g.Set_PRCTJ_Dias1_30(a.percentages[first + 1]);
    g.Set_Dias31_60(data::amount(a.amounts[first + 2]));
    g.Set_PRCTJ_Dias31_60(a.percentages[first + 2]);
    g.Set_Dias61_mas(data::amount(a.amounts[first + 3]));
    g.Set_PRCTJ_Dias61_mas(a.percentages[first + 3]);
    data::JsonObject o("{", ", ");
    o.bare("actual", g.Get_Actual())
        .bare("prctjactual", g.Get_PrctjActual())
        .bare("dias1_30", g.Get_Dias1_30())
        .bare("prctj_dias1_30", g.Get_PRCTJ_Dias1_30())
        .bare("dias31_60", g.Get_Dias31_60())
        .bare("prctj_dias31_60", g.Get_PRCTJ_Dias31_60())
        .bare("dias61_mas", g.Get_Dias61_mas())
        .bare("prctj_dias61_mas", g.Get_PRCTJ_Dias61_mas());
    // The space before the closing brace belongs to the reply's exact bytes; saldos, by contrast,
    // closes without it.
    return data::listMember(key, o.str(" }"));
}

// The earliest due date of a receivables document, "" when it has none or it cannot be read.
std::string dueDate(db::Statement& q, int doctoCcId) {
    // Runs once per movement on a statement the caller must not be iterating, since clear()
    // discards its query. A failure costs the row its due date and nothing else, as the try covers
    // the query as well as the value.
    try {
        q.clear();
        q.add("SELECT FIRST 1 FECHA_VENCIMIENTO ");
        q.add("FROM VENCIMIENTOS_CARGOS_CC ");
        q.add("WHERE DOCTO_CC_ID = :DOCTO_CC_ID ");
        q.add("ORDER BY FECHA_VENCIMIENTO ASC ");
        q.setInt("DOCTO_CC_ID", doctoCcId);
        q.open();
        if (q.eof() || q.field("FECHA_VENCIMIENTO").isNull()) return "";
        return dateText(q.field("FECHA_VENCIMIENTO").asDateTime());
    } catch (const std::exception&) {
        return "";
    }
}

// What has been credited to an open charge by the end of the period, "0.00" when nothing can be read.
std::string chargeCredit(db::Statement& q, int doctoCcId, const text::Date& fechaFin, int clienteId) {
    // Runs the movements procedure again for one document, from a fixed early date instead of the
    // period's start. That way a charge older than the period still shows its credit: FA0000001 of
    // September gets 2697.00 in a statement that begins in October.
    try {
        q.clear();
        q.add("SELECT A.IMPORTE_CREDITO ");
        q.add("FROM ORSP_CL_EDOSCTA_EX('01/01/2000', :FECHA_FIN, :CLIENTE_ID, 'S') A ");
        q.add("WHERE A.DOCTO_CC_ID = :DOCTO_CC_ID ");
        q.add("ORDER BY A.FECHA ASC ");
        q.setDate("FECHA_FIN", fechaFin);
        q.setInt("CLIENTE_ID", clienteId);
        q.setInt("DOCTO_CC_ID", doctoCcId);
        q.open();
        if (q.eof()) return "0.00";
        // Guards the value alone; the outer catch answers for a query that fails to open.
        return amountOr([&] { return q.field("IMPORTE_CREDITO").asDecimal(); });
    } catch (const std::exception&) {
        return "0.00";
    }
}

}  // namespace

// Paso tells in the generic error body how far the statement came: "0" before the company is
// read, "1" up to the balances, "2" after the aging, "3" after the percentages, "4" to "10" as
// the reply's members are written.
void GET_ESTADO_DE_CUENTA(rest::Call& call) {
    const std::string key = call.text("StrConexion");
    const int clienteId = call.integer("ClienteID");
    // The frame holds a pointer to this string and the lambda updates it by reference, so it must
    // outlive runFrame. Each step is set after the work before it succeeded; a failure therefore
    // reports the last step reached.
    std::string paso = "0";
    api::FrameOptions options{.label = "GET_ESTADO_DE_CUENTA",
                              .logInput = "DB: " + key + "  ID de cliente: " + std::to_string(clienteId),
                              .progress = &paso};
    api::runFrame(call, options, [&](data::TfrmDataModule& dm) {
        dm.xmlWebservice.SetXML("");
        // Dates may come with dashes or slashes. Error messages quote the replaced text, so
        // 31-13-2023 is reported as 31/13/2023.
        const std::string inicio = text::replaceAll(call.text("Fecha_inicio"), "-", "/");
        const std::string fin = text::replaceAll(call.text("FechaFinal"), "-", "/");

        const data::CompanyRow company = data::readCompany(dm.IBQuery());
        paso = "1";
        // A client that does not exist has to get past this read, because the answer for it is
        // given further down, when the balances turn out empty.
        const data::ClientRow client = data::readClient(
            dm.IBQuery(),
            "SELECT B.LIMITE_CREDITO, B.NOMBRE, C.CALLE, C.RFC_CURP, C.CODIGO_POSTAL, PAIS.NOMBRE AS NOM_PAIS, "
            "CIUDAD.NOMBRE AS NO_CIUDAD, CIU.NOMBRE AS CIUDAD_NOM, C.VIA_EMBARQUE_ID ",
            clienteId);

        // The end date is parsed before the start date, as the advances need it first; when both
        // are wrong, the error names the end date.
        const text::Date fechaFin = api::dateArgument(fin);
        auto& q = dm.IBQuery();
        q.clear();
        q.add("SELECT SALDO_ANTICIPOS ");
        q.add("FROM CALC_SALDO_ANTICIPOS_CLI (:CLIENTE, :FECHA, 'S') ");
        q.setInt("CLIENTE", clienteId);
        q.setDate("FECHA", fechaFin);
        q.open();
        // Copied out here because q is cleared and reused for the balances just below. No row
        // counts as no advances.
        const text::Decimal anticipos = q.eof() ? text::Decimal{} : q.field("SALDO_ANTICIPOS").asDecimal();

        const text::Date fechaIni = api::dateArgument(inicio);
        q.clear();
        q.add(
            "SELECT CLIENTE_ID, SALDO_INI_CXC, CARGOS_CXC, CREDITOS_CXC, SALDO_FIN_CXC, SALDO_INI_XACR, CARGOS_XACR, "
            "CREDITOS_XACR, ");
        q.add("SALDO_FIN_XACR, SALDO_PROMEDIO, VENTAS_NETAS, ROTACION, DIAS_RECUPERACION, FECHA_FIN_MES ");
        q.add("FROM ORSP_CL_AUX_CLI_EX (:CLIENTE_ID, :FECHA_INI, :FECHA_FIN, 'N', 'N', 'S') ");
        openForPeriod(q, clienteId, fechaIni, fechaFin);

        // A second statement is needed: q must stay open on its balances row, which is read only
        // after the aging has been opened.
        auto& aging = dm.IBQuery2();
        aging.clear();
        aging.add(
            "SELECT CLIENTE_ID, SALDO_CXC, SALDO_XACR, SALDO_VENCIDO, SALDO_VENCIDO_PER1, SALDO_VENCIDO_PER2, "
            "SALDO_VENCIDO_PER3, SALDO_X_VENCER, ");
        aging.add("SALDO_X_VENCER_PER1, SALDO_X_VENCER_PER2, SALDO_X_VENCER_PER3, FECHA_FIN_MES ");
        aging.add(kAgingProcedure);
        openForPeriod(aging, clienteId, fechaIni, fechaFin);
        paso = "2";

        // Checked before any XML or reply text is built. A client without documents may still have
        // a row of zeros and then gets the full reply; the message is for no row at all.
        if (q.eof()) return std::string("{ \"resultado\": \"") + kNoInvoices + "\" }";

        Balances b;
        // These reads have no fallback, unlike the amounts of the listed rows: one that throws
        // ends the statement with step 2.
        b.iniCxc = q.field("SALDO_INI_CXC").asDecimal();
        b.iniXacr = q.field("SALDO_INI_XACR").asDecimal();
        b.cargosCxc = q.field("CARGOS_CXC").asDecimal();
        b.creditosCxc = q.field("CREDITOS_CXC").asDecimal();
        b.creditosXacr = q.field("CREDITOS_XACR").asDecimal();
        b.finCxc = q.field("SALDO_FIN_CXC").asDecimal();
        b.finXacr = q.field("SALDO_FIN_XACR").asDecimal();

        Aging a;
        // Stays 0 when the balance cannot be read as a double, which makes percentage() answer
        // 0.00 for the whole aging.
        double finalBalance = 0;
        try {
            finalBalance = q.field("SALDO_FIN_CXC").asDouble();
        } catch (const std::exception&) {
            // Every percentage is then 0.
        }
        for (std::size_t i = 0; i < kAgingColumns.size(); ++i) {
            // Without an aging row the amounts are zero and the percentages 0.00, so both aging
            // members are still written in full.
            a.amounts[i] = aging.eof() ? text::Decimal{} : aging.field(kAgingColumns[i]).asDecimal();
            a.percentages[i] = aging.eof() ? "0.00" : percentage(aging, kAgingColumns[i], finalBalance);
        }
        paso = "3";

        // The root element must be in place and the document active before edoCta is taken from
        // it, since the setters below write through edoCta.
        dm.xmlWebservice.SetXML("<?xml version=\"1.0\" encoding=\"UTF-8\" ?><EstadoCuenta></EstadoCuenta>");
        dm.xmlWebservice.Activate();
        const estado_cuenta::IXMLEstadoCuentaType edoCta = estado_cuenta::GetEstadoCuenta(dm.xmlWebservice);
        std::string reply = "{";
        paso = "4";

        reply += api::empresaMember(edoCta.Get_Empresa(), company, client.viaEmbarque);
        paso = "5";
        reply += api::clienteMember(edoCta.Get_Cliente(), client);
        paso = "6";

        // The figures tie out: a previous balance of 5394.00 plus charges of 5173.80 less credits
        // of 6750.36 is the current balance of 3817.44.
        const auto saldos = edoCta.Get_Saldos();
        saldos.Set_Anticipos(data::amount(anticipos));
        saldos.Set_SaldoAnterior(data::amount(b.iniCxc.toDouble() - b.iniXacr.toDouble()));
        saldos.Set_Creditos(data::amount(b.creditosCxc.toDouble() + b.creditosXacr.toDouble()));
        saldos.Set_Cargos(data::amount(b.cargosCxc));
        saldos.Set_SaldoActual(data::amount(b.finCxc.toDouble() - b.finXacr.toDouble()));
        saldos.Set_SaldoVencido(data::amount(b.finCxc));
        data::JsonObject saldosObject("{", ", ");
        saldosObject.bare("anticipos", saldos.Get_Anticipos())
            .bare("saldoanterior", saldos.Get_SaldoAnterior())
            .bare("creditos", saldos.Get_Creditos())
            .bare("cargos", saldos.Get_Cargos())
            .bare("saldoactual", saldos.Get_SaldoActual())
            .bare("saldovencido", saldos.Get_SaldoVencido());
        reply += data::listMember("saldos", saldosObject.str());
        paso = "7";

        const auto saldo = edoCta.Get_Saldo();
        // Not padded to two decimals like its neighbours: a zero balance is written 0 here and
        // 0.00 in the other members.
        saldo.Set_Actual(text::formatGeneral(b.finCxc));  // the balance as the database writes it
        saldo.Set_Anticipos(data::amount(anticipos));
        saldo.Set_PorAcreditar(data::amount(b.finXacr));
        data::JsonObject saldoObject("{", ", ");
        saldoObject.bare("actual", saldo.Get_Actual())
            .bare("anticipos", saldo.Get_Anticipos())
            .bare("poracreditar", saldo.Get_PorAcreditar());
        reply += data::listMember("saldo", saldoObject.str(" }"));
        paso = "8";
        reply += agingMember("vencido", edoCta.Get_Vencido(), a, 0);
        paso = "9";
        reply += agingMember("porvencer", edoCta.Get_PorVencer(), a, 4);
        paso = "10";

        auto& rows = dm.IBQuery3();
        rows.clear();
        rows.add("SELECT A.DOCTO_CC_ID, A.FECHA, A.NOMBRE_CONCEP, A.FOLIO, A.IMPORTE_CARGO, A.IMPORTE_CREDITO, ");
        rows.add("A.SALDO_FIN, A.MOVTO_ESPECIAL, B.DESCRIPCION ");
        rows.add("FROM ORSP_CL_EDOSCTA_EX(:FECHA_INI, :FECHA_FIN, :CLIENTE_ID, 'S') A ");
        rows.add("INNER JOIN DOCTOS_CC B ON (A.DOCTO_CC_ID = B.DOCTO_CC_ID) ");
        rows.add("ORDER BY A.FECHA DESC ");
        edoCta.Get_Detalles();
        int n = 0;
        // Every movement becomes a numbered member of its own (detalles0, detalles1 and so on),
        // not an element of one array. With no movements, no such member appears.
        for (openForPeriod(rows, clienteId, fechaIni, fechaFin); !rows.eof(); rows.next(), ++n) {
            const auto d = edoCta.Get_Detalles().Add();
            d.Set_Fecha(dateText(rows.field("FECHA").asDateTime()));
            d.Set_Concepto(rows.field("NOMBRE_CONCEP").asString());
            d.Set_Folio(rows.field("FOLIO").asString());
            // Goes through jsonLine before it is stored, so it is written below as it stands; the
            // other texts are converted when they are written.
            d.Set_Descripcion(data::jsonLine(rows.field("DESCRIPCION").asString()));
            d.Set_Cargos(amountOr([&] { return rows.field("IMPORTE_CARGO").asDecimal(); }));
            d.Set_Creditos(amountOr([&] { return rows.field("IMPORTE_CREDITO").asDecimal(); }));
            d.Set_SaldoFinal(amountOr([&] { return rows.field("SALDO_FIN").asDecimal(); }));
            // Uses IBQuery5 because `rows` is still being iterated and must keep its cursor.
            const std::string vence = dueDate(dm.IBQuery5(), rows.field("DOCTO_CC_ID").asInt());
            // The layout call changes the separator for the last member alone, which gives the
            // reply its odd space in 5317.44 , "fecha_vencimiento".
            data::JsonObject o("{", ", ");
            o.text("fecha", data::jsonLine(d.Get_Fecha()))
                .text("concepto", data::jsonLine(d.Get_Concepto()))
                .text("folio", data::jsonLine(d.Get_Folio()))
                .text("descripcion", d.Get_Descripcion())
                .bare("cargos", d.Get_Cargos())
                .bare("creditos", d.Get_Creditos())
                .bare("saldofinal", d.Get_SaldoFinal())
                .layout(" , ", ": ")
                .text("fecha_vencimiento", vence);
            reply += data::listMember("detalles" + std::to_string(n), o.str(" }"));
        }

        // The charges depend on the end date alone, so they include ones made before the period,
        // and also ones not yet due: FA0000003, due 03/01/2024, is listed at 31/12/2023.
        rows.clear();
        rows.add(
            "SELECT A.DOCTO_CC_ID, B.NOMBRE CONCEPTO,  A.FOLIO, A.FECHA_VENCIMIENTO, A.ATRASO, A.SALDO_CARGO, "
            "C.FECHA ");
        rows.add("FROM CARGOS_CLIENTE(:CLIENTE_ID, :V_FECHA_CORTE, :V_FECHA_CORTE, 'N', 'N') A ");
        rows.add("LEFT JOIN CONCEPTOS_CC B ON (A.CONCEPTO_CC_ID = B.CONCEPTO_CC_ID) ");
        rows.add("LEFT JOIN DOCTOS_CC C ON (A.DOCTO_CC_ID = C.DOCTO_CC_ID) ");
        rows.add("ORDER BY C.FECHA ASC ");
        rows.setInt("CLIENTE_ID", clienteId);
        // Bound once though the SQL names it twice: both dates of the procedure are the cut-off
        // day.
        rows.setDate("V_FECHA_CORTE", fechaFin);
        edoCta.Get_CargosVencidos();
        n = 0;
        for (rows.open(); !rows.eof(); rows.next(), ++n) {
            const auto c = edoCta.Get_CargosVencidos().Add();
            // The document comes through a LEFT JOIN, so its date is null when no document
            // matches; the charge is then listed with an empty date.
            c.Set_FechaCV(rows.field("FECHA").isNull() ? "" : dateText(rows.field("FECHA").asDateTime()));
            c.Set_ConceptoCV(rows.field("CONCEPTO").asString());
            c.Set_FolioCV(rows.field("FOLIO").asString());
            c.Set_VenceCV(
                rows.field("FECHA_VENCIMIENTO").isNull() ? "" : dateText(rows.field("FECHA_VENCIMIENTO").asDateTime()));
            c.Set_CargoCV(amountOr([&] { return rows.field("SALDO_CARGO").asDecimal(); }));
            // Goes straight into the JSON; the XML element does not receive it.
            const std::string credito =
                chargeCredit(dm.IBQuery5(), rows.field("DOCTO_CC_ID").asInt(), fechaFin, clienteId);
            data::JsonObject o("{", ", ");
            o.text("FechaCV", data::jsonLine(c.Get_FechaCV()))
                .text("ConceptoCV", data::jsonLine(c.Get_ConceptoCV()))
                .text("FolioCV", data::jsonLine(c.Get_FolioCV()))
                .text("VenceCV", data::jsonLine(c.Get_VenceCV()))
                .bare("CargoCV", c.Get_CargoCV())
                .bare("CreditoCV", credito);
            reply += data::listMember("CargosVencidos" + std::to_string(n), o.str());
        }
        // Members are appended without knowing which is the last, so the finished text passes
        // through closeJsonObject, and the reply ends in ]} with no comma left over.
        reply += "}";
        return data::closeJsonObject(reply);
    });
}

}  // namespace reference
