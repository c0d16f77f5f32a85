// The amount in words a printed document shows, in the document's own currency: the words come
// from NumLet (util/amount_words.h), which writes pesos; the printing callers name the currency.
#pragma once

#include <pugixml.hpp>

#include <string>
#include <string_view>

namespace db {
class Transaction;
}

namespace cfdi {

// NumLet's text ("… PESOS n/100 MN") for `moneda` (an ISO code): unchanged for MXN or no code;
// "… DOLARES n/100 USD" for USD, "… EUROS n/100 EUR" for EUR; for any other, the words of the
// amount, then "n/100" and the code.
std::string letraEnMoneda(std::string_view letra, std::string_view moneda);

// The currency a CFDI's printed total is in: its Moneda, or for a payment receipt (Moneda XXX)
// the MonedaP of its first payment; "" for no document.
std::string monedaImpresa(pugi::xml_node comprobante);
std::string monedaImpresa(std::string_view xml);

// The ISO code of the currency of ERP document `id` of `modulo` ("VE" or "PV"): MXN for the
// ERP's currency 1, else the code the ERP keeps for it ("" when it keeps none).
std::string monedaDocumento(db::Transaction& transaccion, std::string_view modulo, int id);

}  // namespace cfdi
