// A point-of-sale invoice's payment forms from the payments of the ticket it was made from,
// as both invoicing engines write them.
#pragma once

#include <string>

#include "platform/db/db.h"

namespace cfdi {

// One FORMAS_COBRO_DOCTOS row of the invoice per payment received ("C") on the ticket, in
// the order they were recorded: its form and amount in the document's currency, the first four
// characters of its "Banco/Cheque" reference as the account, an empty reference, system "PV".
// False with "Al agregar formas de pago: " + the reason, and none of the rows written.
bool FormasCobroPV(db::Transaction& transaction, int IdTicket, int DoctoPvId, std::string& Error);

}  // namespace cfdi
