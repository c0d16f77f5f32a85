/*
 * Reads a client's account statement and credit figures through the data module's shared query
 * objects. readAccountStatement opens the balances and the aging side by side, stops early when
 * there are no balances, then reads the movements and the open charges. Each shared query is
 * refilled by later steps, so values are copied into the result before its next use. Movement and
 * charge amounts that fail to read become "0.00", while the balances are read without such a
 * fallback.
 */
#include "data/account_statement.h"

#include <cstdint>
#include <map>
#include <optional>

#include "data/json_values.h"
#include "platform/text/format.h"

namespace data {

namespace {

std::string dateText(const text::DateTime& d) { return text::formatDateTime("dd/mm/yyyy", d); }

// The aging of the client's receivables on the period's last day, in 30-day steps.
const char* const kAgingProcedure = "FROM ORSP_CL_ANTSAL_CLI_EX(:CLIENTE_ID, :FECHA_INI, :FECHA_FIN, 30, 'N', 'S') ";

// The order is that of the arrays in StatementAging: element i of amounts and of percentages comes
// from column i here. Reordering these names would silently swap the figures a caller reads by
// position.
constexpr std::array<const char*, 8> kAgingColumns = {
    "SALDO_VENCIDO",  "SALDO_VENCIDO_PER1",  "SALDO_VENCIDO_PER2",  "SALDO_VENCIDO_PER3",
    "SALDO_X_VENCER", "SALDO_X_VENCER_PER1", "SALDO_X_VENCER_PER2", "SALDO_X_VENCER_PER3",
};

// Opens a receivables procedure's rows for the client and the period (:CLIENTE_ID,
// :FECHA_INI, :FECHA_FIN).
void openForPeriod(db::Statement& q, int clienteId, const text::Date& ini, const text::Date& fin) {
    q.setInt("CLIENTE_ID", clienteId);
    q.setDate("FECHA_INI", ini);
    q.setDate("FECHA_FIN", fin);
    q.open();
}

// A value of a row that may not be read (a null, a text that is no number) answers `fallback`.
std::string amountOr(const std::function<text::Decimal()>& read, const std::string& fallback = "0.00") {
    // The read comes in as a callable so that it runs inside this try; passed as a value, it would
    // already have thrown in the caller.
    try {
        return amount(read());
    } catch (const std::exception&) {
        return fallback;
    }
}

// Each aging amount as a percentage of the final receivables balance; one that cannot be
// computed (a zero balance, a value that does not read) is 0.
std::string percentage(db::Statement& aging, const char* column, double finalBalance) {
    try {
        // Dividing a double by zero does not throw, so the catch below would not cover it and the
        // zero balance needs its own test. Otherwise 250 overdue of a balance of 1000 gives 250 *
        // 100 / 1000 = 25.
        if (finalBalance == 0) return "0.00";
        return amount(aging.field(column).asDouble() * 100 / finalBalance);
    } catch (const std::exception&) {
        return "0.00";
    }
}

// What has been credited to each open charge of the client by the end of the period, by the
// charge: its earliest movement's credit, the first one read where several share a date.
// "0.00" for a charge without movements, a credit that cannot be read, or when none can be read.
class ChargeCredits {
public:
    ChargeCredits(db::Statement& q, const text::Date& fechaFin, int clienteId)
        : q_(q), fechaFin_(fechaFin), clienteId_(clienteId) {}

    std::string of(std::int64_t doctoCcId) {
        // The query waits for the first charge asked about, so a client with no open charges never
        // runs it. One pass then serves all the charges, instead of one query for each.
        if (!read_) readAll();
        const auto found = credits_.find(doctoCcId);
        return found == credits_.end() ? "0.00" : found->second.credit;
    }

private:
    struct Earliest {
        std::optional<text::DateTime> fecha;  // none for a movement without date, which comes first
        std::string credit;
    };

    void readAll() {
        // Set before the query and not after it, so that a failed read is not tried again for each
        // further charge.
        read_ = true;
        try {
            q_.clear();
            q_.add("SELECT A.DOCTO_CC_ID, A.FECHA, A.IMPORTE_CREDITO ");
            q_.add("FROM ORSP_CL_EDOSCTA_EX('01/01/2000', :FECHA_FIN, :CLIENTE_ID, 'S') A ");
            q_.setDate("FECHA_FIN", fechaFin_);
            q_.setInt("CLIENTE_ID", clienteId_);
            for (q_.open(); !q_.eof(); q_.next()) {
                const db::Field fecha = q_.field("FECHA");
                Earliest e{fecha.isNull() ? std::nullopt : std::optional(fecha.asDateTime()), {}};
                // Finds the charge's entry or creates an empty one; added tells which of the two
                // happened. A new entry has no date yet, so earlier below is false for it, and the
                // test on added is what lets the first movement in.
                const auto [at, added] = credits_.try_emplace(q_.field("DOCTO_CC_ID").asInt64());
                // With 05/03 stored, a movement of 02/03 or one without date replaces it, while
                // another of 05/03 does not, so the first one read stays. An entry stored without
                // date is never replaced.
                const bool earlier = at->second.fecha && (!e.fecha || *e.fecha < *at->second.fecha);
                if (!added && !earlier) continue;
                // Read only for a movement that takes the entry, so the rows passed over cost no
                // amount read.
                e.credit = amountOr([&] { return q_.field("IMPORTE_CREDITO").asDecimal(); });
                at->second = std::move(e);
            }
            q_.close();
        } catch (const std::exception&) {
            // A failure halfway would leave credits from only part of the movements; dropping them
            // makes of() answer "0.00" for all charges alike.
            credits_.clear();
        }
    }

    // Held by reference: the statement must outlive this object, and no other reader may be using
    // it when the first of() call refills it.
    db::Statement& q_;
    text::Date fechaFin_;
    int clienteId_;
    bool read_ = false;
    std::map<std::int64_t, Earliest> credits_;
};

// The company, the client, the advances and the period's balances, with the aging opened
// beside them; the balances' and the aging's statements stay open on the row they read.
struct PeriodRows {
    db::Statement& balances;
    db::Statement& aging;
    text::Date fechaIni, fechaFin;
};

// The company, the client, the advances and the balances go through the same IBQuery in turn, so
// each result is stored in s before the next statement is set. Only the balances are left open,
// for the caller to test and read.
PeriodRows openPeriod(TfrmDataModule& dm, const StatementPeriod& period, const DateConversion& toDate,
                      const StatementProgress& progress, AccountStatement& s) {
    const int clienteId = period.clienteId;
    s.company = readCompany(dm.IBQuery());
    progress(StatementStep::kCompanyRead);
    s.client =
        readClient(dm.IBQuery(),
                   "SELECT B.LIMITE_CREDITO, B.NOMBRE, C.CALLE, C.RFC_CURP, C.CODIGO_POSTAL, PAIS.NOMBRE AS NOM_PAIS, "
                   "CIUDAD.NOMBRE AS NO_CIUDAD, CIU.NOMBRE AS CIUDAD_NOM, C.VIA_EMBARQUE_ID ",
                   clienteId);

    const text::Date fechaFin = toDate(period.fin);
    auto& q = dm.IBQuery();
    q.clear();
    q.add("SELECT SALDO_ANTICIPOS ");
    q.add("FROM CALC_SALDO_ANTICIPOS_CLI (:CLIENTE, :FECHA, 'S') ");
    q.setInt("CLIENTE", clienteId);
    q.setDate("FECHA", fechaFin);
    q.open();
    s.anticipos = q.eof() ? text::Decimal{} : q.field("SALDO_ANTICIPOS").asDecimal();

    const text::Date fechaIni = toDate(period.inicio);
    q.clear();
    q.add(
        "SELECT CLIENTE_ID, SALDO_INI_CXC, CARGOS_CXC, CREDITOS_CXC, SALDO_FIN_CXC, SALDO_INI_XACR, CARGOS_XACR, "
        "CREDITOS_XACR, ");
    q.add("SALDO_FIN_XACR, SALDO_PROMEDIO, VENTAS_NETAS, ROTACION, DIAS_RECUPERACION, FECHA_FIN_MES ");
    q.add("FROM ORSP_CL_AUX_CLI_EX (:CLIENTE_ID, :FECHA_INI, :FECHA_FIN, 'N', 'N', 'S') ");
    openForPeriod(q, clienteId, fechaIni, fechaFin);

    // A second statement is needed because the balances' row on IBQuery has not been read yet;
    // refilling that one here would lose it.
    auto& aging = dm.IBQuery2();
    aging.clear();
    aging.add(
        "SELECT CLIENTE_ID, SALDO_CXC, SALDO_XACR, SALDO_VENCIDO, SALDO_VENCIDO_PER1, SALDO_VENCIDO_PER2, "
        "SALDO_VENCIDO_PER3, SALDO_X_VENCER, ");
    aging.add("SALDO_X_VENCER_PER1, SALDO_X_VENCER_PER2, SALDO_X_VENCER_PER3, FECHA_FIN_MES ");
    aging.add(kAgingProcedure);
    openForPeriod(aging, clienteId, fechaIni, fechaFin);
    return {q, aging, fechaIni, fechaFin};
}

// The balances' row and the aging's (zeros when the aging has no row).
void readBalancesAndAging(db::Statement& q, db::Statement& aging, AccountStatement& s) {
    // The balances must be on a row: the caller tests eof() before calling, and nothing here does.
    // Only the aging may be empty.
    StatementBalances& b = s.balances;
    b.iniCxc = q.field("SALDO_INI_CXC").asDecimal();
    b.iniXacr = q.field("SALDO_INI_XACR").asDecimal();
    b.cargosCxc = q.field("CARGOS_CXC").asDecimal();
    b.creditosCxc = q.field("CREDITOS_CXC").asDecimal();
    b.creditosXacr = q.field("CREDITOS_XACR").asDecimal();
    b.finCxc = q.field("SALDO_FIN_CXC").asDecimal();
    b.finXacr = q.field("SALDO_FIN_XACR").asDecimal();

    StatementAging& a = s.aging;
    // The balance is read again as a double for the divisions. If that fails it stays 0, and
    // percentage() turns a zero balance into "0.00" for each column.
    double finalBalance = 0;
    try {
        finalBalance = q.field("SALDO_FIN_CXC").asDouble();
    } catch (const std::exception&) {
        // Every percentage is then 0.
    }
    for (std::size_t i = 0; i < kAgingColumns.size(); ++i) {
        a.amounts[i] = aging.eof() ? text::Decimal{} : aging.field(kAgingColumns[i]).asDecimal();
        a.percentages[i] = aging.eof() ? "0.00" : percentage(aging, kAgingColumns[i], finalBalance);
    }
}

std::vector<StatementMovement> readMovements(db::Statement& rows, int clienteId, const text::Date& fechaIni,
                                             const text::Date& fechaFin) {
    rows.clear();
    rows.add("SELECT A.DOCTO_CC_ID, A.FECHA, A.NOMBRE_CONCEP, A.FOLIO, A.IMPORTE_CARGO, A.IMPORTE_CREDITO, ");
    rows.add("A.SALDO_FIN, A.MOVTO_ESPECIAL, B.DESCRIPCION, ");
    // The document's earliest due date.
    rows.add("(SELECT FIRST 1 V.FECHA_VENCIMIENTO FROM VENCIMIENTOS_CARGOS_CC V ");
    rows.add("WHERE V.DOCTO_CC_ID = A.DOCTO_CC_ID ORDER BY V.FECHA_VENCIMIENTO ASC) AS VENCIMIENTO ");
    rows.add("FROM ORSP_CL_EDOSCTA_EX(:FECHA_INI, :FECHA_FIN, :CLIENTE_ID, 'S') A ");
    // An inner join, so a movement whose document has no row in DOCTOS_CC does not appear in the
    // statement.
    rows.add("INNER JOIN DOCTOS_CC B ON (A.DOCTO_CC_ID = B.DOCTO_CC_ID) ");
    rows.add("ORDER BY A.FECHA DESC ");
    std::vector<StatementMovement> movements;
    for (openForPeriod(rows, clienteId, fechaIni, fechaFin); !rows.eof(); rows.next()) {
        StatementMovement& m = movements.emplace_back();
        m.fecha = dateText(rows.field("FECHA").asDateTime());
        m.concepto = rows.field("NOMBRE_CONCEP").asString();
        m.folio = rows.field("FOLIO").asString();
        m.descripcion = rows.field("DESCRIPCION").asString();
        m.cargos = amountOr([&] { return rows.field("IMPORTE_CARGO").asDecimal(); });
        m.creditos = amountOr([&] { return rows.field("IMPORTE_CREDITO").asDecimal(); });
        m.saldoFinal = amountOr([&] { return rows.field("SALDO_FIN").asDecimal(); });
        const db::Field vencimiento = rows.field("VENCIMIENTO");
        // The subquery gives null when the document has no due dates, and the date is converted
        // only after that test.
        m.vencimiento = vencimiento.isNull() ? "" : dateText(vencimiento.asDateTime());
    }
    return movements;
}

std::vector<OpenCharge> readOpenCharges(TfrmDataModule& dm, int clienteId, const text::Date& fechaFin) {
    auto& rows = dm.IBQuery3();
    rows.clear();
    rows.add(
        "SELECT A.DOCTO_CC_ID, B.NOMBRE CONCEPTO,  A.FOLIO, A.FECHA_VENCIMIENTO, A.ATRASO, A.SALDO_CARGO, "
        "C.FECHA ");
    // The cut-off date serves as both dates of the procedure; the parameter is named twice and set
    // once below.
    rows.add("FROM CARGOS_CLIENTE(:CLIENTE_ID, :V_FECHA_CORTE, :V_FECHA_CORTE, 'N', 'N') A ");
    rows.add("LEFT JOIN CONCEPTOS_CC B ON (A.CONCEPTO_CC_ID = B.CONCEPTO_CC_ID) ");
    // The left joins keep a charge that lacks its concept or its document. FECHA can then be null,
    // which is why it is tested before it is formatted.
    rows.add("LEFT JOIN DOCTOS_CC C ON (A.DOCTO_CC_ID = C.DOCTO_CC_ID) ");
    rows.add("ORDER BY C.FECHA ASC ");
    rows.setInt("CLIENTE_ID", clienteId);
    rows.setDate("V_FECHA_CORTE", fechaFin);
    // Works on IBQuery5 because its query runs in the middle of the loop below, while rows is
    // still open on IBQuery3.
    ChargeCredits credits(dm.IBQuery5(), fechaFin, clienteId);
    std::vector<OpenCharge> charges;
    for (rows.open(); !rows.eof(); rows.next()) {
        OpenCharge& c = charges.emplace_back();
        c.fecha = rows.field("FECHA").isNull() ? "" : dateText(rows.field("FECHA").asDateTime());
        c.concepto = rows.field("CONCEPTO").asString();
        c.folio = rows.field("FOLIO").asString();
        c.vence =
            rows.field("FECHA_VENCIMIENTO").isNull() ? "" : dateText(rows.field("FECHA_VENCIMIENTO").asDateTime());
        c.cargo = amountOr([&] { return rows.field("SALDO_CARGO").asDecimal(); });
        c.credito = credits.of(rows.field("DOCTO_CC_ID").asInt());
    }
    return charges;
}

}  // namespace

AccountStatement readAccountStatement(TfrmDataModule& dm, const StatementPeriod& period, const DateConversion& toDate,
                                      const StatementProgress& progress) {
    AccountStatement s;
    const PeriodRows opened = openPeriod(dm, period, toDate, progress, s);
    progress(StatementStep::kPeriodOpened);
    // Without balances the result carries just the company, the client and the advances, with
    // hasBalances still false. The last two steps are not announced in that case, so a caller
    // can't count on seeing all four.
    if (opened.balances.eof()) return s;
    s.hasBalances = true;
    readBalancesAndAging(opened.balances, opened.aging, s);
    progress(StatementStep::kAgingRead);

    progress(StatementStep::kMovementsReading);
    // Movements and open charges both use IBQuery3. The order works because readMovements copies
    // its rows into strings before readOpenCharges refills the statement.
    s.movements = readMovements(dm.IBQuery3(), period.clienteId, opened.fechaIni, opened.fechaFin);
    s.openCharges = readOpenCharges(dm, period.clienteId, opened.fechaFin);
    return s;
}

CreditBalance readCreditBalance(TfrmDataModule& dm, int clienteId, const text::Date& fecha) {
    auto& q = dm.IBQuery();
    q.clear();
    q.add("SELECT CLIENTE_ID, SALDO_CXC, SALDO_VENCIDO ");
    q.add(kAgingProcedure);
    // The aging procedure takes a period, so a date is given as the seven days up to it: 15/10 is
    // asked as 08/10 to 15/10.
    openForPeriod(q, clienteId, text::addDays(fecha, -7), fecha);
    CreditBalance c;
    c.saldo = q.eof() ? text::Decimal{} : q.field("SALDO_CXC").asDecimal();
    c.vencido = q.eof() ? text::Decimal{} : q.field("SALDO_VENCIDO").asDecimal();

    // Both balances are already copied into c, so q can take the credit limit's statement.
    q.clear();
    q.add("SELECT A.LIMITE_CREDITO FROM CLIENTES A WHERE A.CLIENTE_ID = :CLIENTE_ID ");
    q.setInt("CLIENTE_ID", clienteId);
    q.open();
    c.limite = q.eof() ? text::Decimal{} : q.field("LIMITE_CREDITO").asDecimal();
    q.close();
    return c;
}

}  // namespace data
