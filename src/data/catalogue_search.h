// The article search of BUSQUEDA_ARTICULOS, apart from its HTTP frame: the rows that match,
// and for each one the customer's price, discount, price with taxes, stock and selling
// multiple. The facts of every row come from one statement, whatever the number of rows.
#pragma once

#include <functional>
#include <string>

#include "data/data_module.h"
#include "platform/db/db.h"

namespace data::search {

// The customer's price less his discount, as the reply gives it.
struct Pricing {
    double unitario = 0;   // the customer's unit price
    double descuento = 0;  // the discount's percentage
    double importe = 0;    // the discount's amount per unit
    double neto = 0;       // the price less the discount
};
Pricing pricing(double unitario, double descuento);

// What a row of the search gives beside its own columns.
struct Facts {
    Pricing pricing;
    std::string precioConImpuesto;  // amounts, as the reply writes them
    std::string existencia;
    std::string multiplo;
};

// The price with the article's taxes of a price less discount, as an amount: one statement.
std::string priceWithTaxes(data::TfrmDataModule& dm, int articuloId, double neto);

// One item of the reply, followed by ",", from the current row of `rows` and its facts.
std::string item(db::Statement& rows, const std::string& nameColumn, const Facts& facts);

// Makes `rows` (a search's SELECT, its values set) one block that also gives, for each row,
// what the ERP's procedures say of its article: ZQ_PRECIO_UNITARIO, ZQ_DESCUENTO, ZQ_NETO,
// ZQ_PRECIO_IMPTO, ZQ_EXIS_DISP and the selling multiple's ZQ_F_APLICAR_FACTOR_VENTA and
// ZQ_F_FACTOR_VENTA; its values bound.
void addFacts(data::TfrmDataModule& dm, db::Statement& rows, int clienteId, int almacenId);

// Runs `rows` (its text and values set, not open) and gives every row's item, in order.
using Items = std::function<std::string(data::TfrmDataModule& dm, db::Statement& rows, const std::string& nameColumn,
                                        int clienteId, int almacenId)>;
std::string blockItems(data::TfrmDataModule& dm, db::Statement& rows, const std::string& nameColumn, int clienteId,
                       int almacenId);

// The reply of a search, in the module's started transaction; throws what the frame reports.
std::string reply(data::TfrmDataModule& dm, const std::string& buscar, const std::string& tipo, int clienteId,
                  const Items& items = blockItems);

}  // namespace data::search
