// The reply of DESCUENTOS: the ERP's price and discount policies in one list, so that client
// applications can price offline. In this order: client price policies ("porCliente"),
// product discounts ("porProducto"), promotions ("porPromocion"), volume discounts
// ("porVolumen") and maximum discounts ("porMaximos"), each policy with its lines of article
// groups and articles. Runs in the module's started transaction.
#pragma once

#include <string>

#include "data/data_module.h"

namespace data::discounts {

// [{"porCliente": [...]},{"porProducto": [...]}, ...]
std::string policiesReply(TfrmDataModule& dm);

}  // namespace data::discounts
