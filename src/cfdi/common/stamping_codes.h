// The stamping provider's result codes as the texts the invoicing messages carry.
#pragma once

#include <string>
#include <string_view>

namespace cfdi {

// The text of a provider result code; "" for a code the table does not hold (including "000").
std::string CodigosError(std::string_view codigo);

}  // namespace cfdi
