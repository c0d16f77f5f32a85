// A client's account statement for a period, and his credit figures on a date, as the ERP's
// receivables procedures give them; both only read.
//
//   const data::AccountStatement s = data::readAccountStatement(dm, {clienteId, "01/10/2023", "31/12/2023"},
//                                                               toDate, [&](data::StatementStep) { ... });
//   if (!s.hasBalances) ...;   // the client has no receivables in the period
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "data/data_module.h"
#include "data/party_rows.h"
#include "platform/text/datetime.h"
#include "platform/text/decimal.h"

namespace data {

// The client and the period's dates as the caller wrote them (day/month/year).
struct StatementPeriod {
    int clienteId = 0;
    std::string inicio, fin;
};

// Converts a date of the period; what it raises leaves readAccountStatement. The end is
// converted once the client is read, the start once the advances are.
using DateConversion = std::function<text::Date(std::string_view)>;

// The points readAccountStatement reaches, in order, each announced as it is reached: the
// company read, the balances and the aging opened, the aging read, and the movements about to
// be read.
enum class StatementStep { kCompanyRead, kPeriodOpened, kAgingRead, kMovementsReading };
using StatementProgress = std::function<void(StatementStep)>;

// The period's balances.
struct StatementBalances {
    text::Decimal iniCxc, iniXacr, cargosCxc, creditosCxc, creditosXacr, finCxc, finXacr;
};

// The aging of the client's receivables on the period's last day, in 30-day steps: overdue
// (total, 1-30, 31-60, 61 and more days), then not yet due the same way. Each percentage is
// of the final receivables balance, "0.00" where it cannot be computed.
struct StatementAging {
    std::array<text::Decimal, 8> amounts;
    std::array<std::string, 8> percentages;
};

// A movement of the period, newest first. Dates are written "dd/mm/yyyy", amounts "###0.00"
// ("0.00" for one that does not read); the due date is the document's earliest, "" when it
// has none. The description is as stored.
struct StatementMovement {
    std::string fecha, concepto, folio, descripcion, cargos, creditos, saldoFinal, vencimiento;
};

// An open charge on the period's last day, oldest first, written as the movements are; the
// credit is what has been credited to it by then.
struct OpenCharge {
    std::string fecha, concepto, folio, vence, cargo, credito;
};

struct AccountStatement {
    CompanyRow company;
    ClientRow client;
    text::Decimal anticipos;   // the advances' balance on the period's last day
    bool hasBalances = false;  // false: the period has no balances; nothing below is read
    StatementBalances balances;
    StatementAging aging;
    std::vector<StatementMovement> movements;
    std::vector<OpenCharge> openCharges;
};

AccountStatement readAccountStatement(TfrmDataModule& dm, const StatementPeriod& period, const DateConversion& toDate,
                                      const StatementProgress& progress);

// The client's receivables balance and overdue balance on `fecha` (zero when the ERP gives no
// row) and his credit limit (zero for an unknown client).
struct CreditBalance {
    text::Decimal saldo, vencido, limite;
};

CreditBalance readCreditBalance(TfrmDataModule& dm, int clienteId, const text::Date& fecha);

}  // namespace data
