// The ERP's small catalogues, each reply in one call: LISTAS (nine catalogues together, a
// currency with its latest exchange rate, a warehouse with its branch), VENDEDORES
// (salespeople with their commission) and COBRADORES (collectors with their percentages).
// Each runs in the module's started transaction.
#pragma once

#include <string>

#include "data/data_module.h"

namespace data::lists {

// [{"monedas": [...]},{"preciosLista": [...]}, ...], the lists in the reply's order.
std::string listsReply(TfrmDataModule& dm);

// [{"vendedor_id": 1,"nombre": "...","oculto": "N","comision": 2.5 }, ...]
std::string salespeopleReply(TfrmDataModule& dm);

// [{"cobrador_id": 1,"nombre": "...","oculto": "N","porc_saldo_xven": "...","porc_saldo_vencido": 0 }, ...]
std::string collectorsReply(TfrmDataModule& dm);

}  // namespace data::lists
