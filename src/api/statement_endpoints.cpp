// A client's account statement for a period, and his credit figures on a date. Every figure
// comes from the ERP's receivables procedures; both endpoints only read.
#include "api/arguments.h"
#include "api/documents/estado_cuenta.h"
#include "api/frame.h"
#include "api/party_blocks.h"
#include "api/registry.h"
#include "data/account_statement.h"
#include "data/json_values.h"
#include "platform/text/strings.h"

using rest::ArgType;

namespace api {

// The handlers read these arguments by name, so the two spellings of the client's id, ClienteID
// and Cliente_ID, must each match their own handler. The dates are not typed here; they arrive as
// text and go through api::dateArgument.
void registerStatementEndpoints(MetodoBuilder& b) {
    b.method("GET_ESTADO_DE_CUENTA",
             {rest::in(api::kStrConexion), rest::in("Fecha_inicio"), rest::in("FechaFinal"),
              rest::in("ClienteID", ArgType::Integer), rest::out("Error")},
             ArgType::Text, &Metodo::GET_ESTADO_DE_CUENTA);
    b.method(
        "updateGET_SALDOCRE",
        {rest::in(api::kStrConexion), rest::in("Fecha"), rest::in("Cliente_ID", ArgType::Integer), rest::out("Error")},
        ArgType::Text, &Metodo::updateGET_SALDOCRE);
}

}  // namespace api

namespace {

// Sent as an ordinary reply under "resultado", not as an error, when the statement has no
// balances.
const char* const kNoInvoices = "El cliente no tiene facturas.";

// Paso as each point of the reading is reached. The movements are read before the reply is
// written, but a failure while reading them tells "10", the step they came at when each was
// written as read.
const char* pasoAt(data::StatementStep step) {
    // A step outside these cases gives an empty text. Progress does not only rise: it reaches "10"
    // while the movements are read, then statementReply sets it back to "4" and counts up again.
    switch (step) {
        case data::StatementStep::kCompanyRead: return "1";
        case data::StatementStep::kPeriodOpened: return "2";
        case data::StatementStep::kAgingRead: return "3";
        case data::StatementStep::kMovementsReading: return "10";
    }
    return "";
}

// Writes four age groups into the document and builds the member from the values read back.
// `first` picks the half of the aging arrays: 0 takes entries 0 to 3 for "vencido", 4 takes
// entries 4 to 7 for "porvencer". Both arrays therefore need at least eight entries, with amounts
// and percentages in the same order.
template <class Group>
std::string agingMember(const char* key, const Group& g, const data::StatementAging& a, std::size_t first) {
    g.Set_Actual(data::amount(a.amounts[first]));
    g.Set_PrctjActual(a.percentages[first]);
    g.Set_Dias1_30(data::amount(a.amounts[first + 1]));
    g.Set_PRCTJ_Dias1_30(a.percentages[first + 1]);
    g.Set_Dias31_60(data::amount(a.amounts[first + 2]));
    g.Set_PRCTJ_Dias31_60(a.percentages[first + 2]);
    g.Set_Dias61_mas(data::amount(a.amounts[first + 3]));
    g.Set_PRCTJ_Dias61_mas(a.percentages[first + 3]);
    data::JsonObject o("{", ", ");
    // The figures go in without quotes, so each stored text has to be a valid JSON number.
    o.bare("actual", g.Get_Actual())
        .bare("prctjactual", g.Get_PrctjActual())
        .bare("dias1_30", g.Get_Dias1_30())
        .bare("prctj_dias1_30", g.Get_PRCTJ_Dias1_30())
        .bare("dias31_60", g.Get_Dias31_60())
        .bare("prctj_dias31_60", g.Get_PRCTJ_Dias31_60())
        .bare("dias61_mas", g.Get_Dias61_mas())
        .bare("prctj_dias61_mas", g.Get_PRCTJ_Dias61_mas());
    return data::listMember(key, o.str(" }"));
}

// "saldos": the period's balances.
std::string saldosMember(const estado_cuenta::IXMLEstadoCuentaType& edoCta, const data::AccountStatement& s) {
    const data::StatementBalances& b = s.balances;
    const auto saldos = edoCta.Get_Saldos();
    saldos.Set_Anticipos(data::amount(s.anticipos));
    // The opening balance is what iniCxc leaves after iniXacr: 1000 and 200 give 800. The closing
    // one is made the same way, so finCxc 700 and finXacr 50 give 650 as saldoactual, while
    // saldovencido shows the 700 with nothing taken off.
    saldos.Set_SaldoAnterior(data::amount(b.iniCxc.toDouble() - b.iniXacr.toDouble()));
    // Credits of the two sources are added, unlike the balances, where the second is subtracted:
    // 300 and 50 give 350.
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
    return data::listMember("saldos", saldosObject.str());
}

// "saldo": the balance on the period's last day.
std::string saldoMember(const estado_cuenta::IXMLEstadoCuentaType& edoCta, const data::AccountStatement& s) {
    const data::StatementBalances& b = s.balances;
    const auto saldo = edoCta.Get_Saldo();
    // This is the same finCxc that saldosMember shows through data::amount, so the two members can
    // write one figure in different forms.
    saldo.Set_Actual(text::formatGeneral(b.finCxc));  // the balance as the database writes it
    saldo.Set_Anticipos(data::amount(s.anticipos));
    saldo.Set_PorAcreditar(data::amount(b.finXacr));
    data::JsonObject saldoObject("{", ", ");
    saldoObject.bare("actual", saldo.Get_Actual())
        .bare("anticipos", saldo.Get_Anticipos())
        .bare("poracreditar", saldo.Get_PorAcreditar());
    return data::listMember("saldo", saldoObject.str(" }"));
}

// "detalles0", "detalles1", ...: the period's movements.
std::string movementMembers(const estado_cuenta::IXMLEstadoCuentaType& edoCta,
                            const std::vector<data::StatementMovement>& movements) {
    std::string members;
    // With no movements the loop never runs, and this is then the only call that reaches the
    // Detalles node.
    edoCta.Get_Detalles();
    // Movements become numbered members, not an array, so n must go up with each one to keep the
    // keys distinct: two movements give detalles0 and detalles1.
    int n = 0;
    for (const data::StatementMovement& m : movements) {
        const auto d = edoCta.Get_Detalles().Add();
        d.Set_Fecha(m.fecha);
        d.Set_Concepto(m.concepto);
        d.Set_Folio(m.folio);
        // The description is made fit for a JSON line before it is stored, while date, concept and
        // folio are stored raw and converted when read back. Below it must not be converted a
        // second time.
        d.Set_Descripcion(data::jsonLine(m.descripcion));
        d.Set_Cargos(m.cargos);
        d.Set_Creditos(m.creditos);
        d.Set_SaldoFinal(m.saldoFinal);
        // The due date goes straight from the movement to the reply and is not kept in the
        // document. It comes last because layout changes the separator for the pairs after it.
        data::JsonObject o("{", ", ");
        o.text("fecha", data::jsonLine(d.Get_Fecha()))
            .text("concepto", data::jsonLine(d.Get_Concepto()))
            .text("folio", data::jsonLine(d.Get_Folio()))
            .text("descripcion", d.Get_Descripcion())
            .bare("cargos", d.Get_Cargos())
            .bare("creditos", d.Get_Creditos())
            .bare("saldofinal", d.Get_SaldoFinal())
            .layout(" , ", ": ")
            .text("fecha_vencimiento", m.vencimiento);
        members += data::listMember("detalles" + std::to_string(n++), o.str(" }"));
    }
    return members;
}

// "CargosVencidos0", "CargosVencidos1", ...: the charges open on the period's last day.
std::string openChargeMembers(const estado_cuenta::IXMLEstadoCuentaType& edoCta,
                              const std::vector<data::OpenCharge>& charges) {
    std::string members;
    // As with the movements, an empty list still reaches its node once.
    edoCta.Get_CargosVencidos();
    int n = 0;
    for (const data::OpenCharge& charge : charges) {
        const auto c = edoCta.Get_CargosVencidos().Add();
        c.Set_FechaCV(charge.fecha);
        c.Set_ConceptoCV(charge.concepto);
        c.Set_FolioCV(charge.folio);
        c.Set_VenceCV(charge.vence);
        c.Set_CargoCV(charge.cargo);
        // The texts and the charge are read back from the node, but the credit comes directly from
        // the record, since the node is not given it.
        data::JsonObject o("{", ", ");
        o.text("FechaCV", data::jsonLine(c.Get_FechaCV()))
            .text("ConceptoCV", data::jsonLine(c.Get_ConceptoCV()))
            .text("FolioCV", data::jsonLine(c.Get_FolioCV()))
            .text("VenceCV", data::jsonLine(c.Get_VenceCV()))
            .bare("CargoCV", c.Get_CargoCV())
            .bare("CreditoCV", charge.credito);
        // This count starts at 0 again, apart from that of the movements; the different prefix
        // keeps the keys from clashing.
        members += data::listMember("CargosVencidos" + std::to_string(n++), o.str());
    }
    return members;
}

// The statement written into the call's EstadoCuenta document and answered from it, member by
// member, with paso at each.
std::string statementReply(xml::Document& document, const data::AccountStatement& s, std::string& paso) {
    // The empty root must be loaded and activated before GetEstadoCuenta binds it, because the
    // members below write their values into its nodes and read them back from there.
    document.SetXML("<?xml version=\"1.0\" encoding=\"UTF-8\" ?><EstadoCuenta></EstadoCuenta>");
    document.Activate();
    const estado_cuenta::IXMLEstadoCuentaType edoCta = estado_cuenta::GetEstadoCuenta(document);
    std::string reply = "{";
    // Each value is set before its member is written, so it names the member at work when a
    // failure comes: one in the client block reports "5", one in the "porvencer" group "9".
    paso = "4";

    reply += api::empresaMember(edoCta.Get_Empresa(), s.company, s.client.viaEmbarque);
    paso = "5";
    reply += api::clienteMember(edoCta.Get_Cliente(), s.client);
    paso = "6";
    reply += saldosMember(edoCta, s);
    paso = "7";
    reply += saldoMember(edoCta, s);
    paso = "8";
    reply += agingMember("vencido", edoCta.Get_Vencido(), s.aging, 0);
    paso = "9";
    reply += agingMember("porvencer", edoCta.Get_PorVencer(), s.aging, 4);
    // Covers both the movements and the open charges, so "10" alone does not tell which of these
    // lists failed.
    paso = "10";
    reply += movementMembers(edoCta, s.movements);
    reply += openChargeMembers(edoCta, s.openCharges);
    // No separator is added between members here, so each member's text has to bring its own;
    // closeJsonObject gets the text with the brace already on it.
    reply += "}";
    return data::closeJsonObject(reply);
}

}  // namespace

// Paso tells in the generic error body how far the statement came: "0" before the company is
// read, "1" up to the balances, "2" after the aging, "3" after the percentages, "4" to "10" as
// the reply's members are written.
void Metodo::GET_ESTADO_DE_CUENTA(rest::Call& call) {
    const std::string key = call.text(api::kStrConexion);
    const int clienteId = call.integer("ClienteID");
    // The frame's options hold a pointer to this string, so it must be declared before runFrame
    // and outlive it. The callbacks change it in place as the statement advances.
    std::string paso = "0";
    api::FrameOptions options{.label = "GET_ESTADO_DE_CUENTA",
                              .logInput = "DB: " + key + "  ID de cliente: " + std::to_string(clienteId),
                              .progress = &paso,
                              .heavy = true};
    api::runFrame(call, options, [&](data::TfrmDataModule& dm) {
        dm.xmlWebservice.SetXML("");
        // Dates with hyphens are rewritten with slashes, 2024-03-01 as 2024/03/01; one that
        // already has slashes stays as it is. They remain text here.
        const data::StatementPeriod period{clienteId, text::replaceAll(call.text("Fecha_inicio"), "-", "/"),
                                           text::replaceAll(call.text("FechaFinal"), "-", "/")};
        // The reader gets dateArgument to convert the dates, and a callback that moves paso on as
        // it reports each step.
        const data::AccountStatement s = data::readAccountStatement(
            dm, period, api::dateArgument, [&](data::StatementStep step) { paso = pasoAt(step); });
        // This has to come before statementReply, which builds its members from the balances.
        if (!s.hasBalances) return std::string("{ \"resultado\": \"") + kNoInvoices + "\" }";
        return statementReply(dm.xmlWebservice, s, paso);
    });
}

void Metodo::updateGET_SALDOCRE(rest::Call& call) {
    const std::string key = call.text(api::kStrConexion);
    api::runFrame(call, {.label = "GET_SALDOCRE", .logInput = key}, [&](data::TfrmDataModule& dm) {
        // The date is converted inside the frame, so a failure is the frame's to answer, and
        // before the client's id is read, so a bad date is told first. Hyphens are not replaced
        // beforehand here, unlike in the statement.
        const text::Date fin = api::dateArgument(call.text("Fecha"));
        const data::CreditBalance c = data::readCreditBalance(dm, call.integer("Cliente_ID"), fin);
        data::JsonObject credito("{", ", ");
        credito.bare("SaldoVencido", text::formatGeneral(c.vencido))
            .bare("SaldoActual", text::formatGeneral(c.saldo))
            .bare("LimiteCredito", text::formatGeneral(c.limite));
        // The inner object is added with bare because text would put it in quotes and make it a
        // string.
        return data::JsonObject().bare("SaldoCredito", credito.str()).str(" }");
    });
}
