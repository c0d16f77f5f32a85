// The steps of a payment run (AplicarCobrosSinDep) on the rows of the ERP, each on the query it
// is given: the concepts, the next receipt folio, the invoice and its receivables charge, the
// bank account, the receipt with its payment form and application, the check of its payment
// form and currency, the stored payment document, and the bank deposit with its accounting
// entry. Readers return plain values; checks raise the run's messages; writers write what
// they are given. Internal to the engine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cfdi/common/engine_query.h"
#include "platform/text/decimal.h"

namespace cfdi33::cobros {

using text::Decimal;

[[noreturn]] void fail(const std::string& message);

// A 32-bit number as the ERP's conversion reads it, with the conversion's message.
int toInteger(const std::string& digits);
// The digits of a folio in order, and its other characters in order.
void separaDigitos(std::string_view folio, std::string& digitos, std::string& letras);
// The ERP's nine-character folio: the letters, then the number zero-padded (a longer number
// is written in full). More than three letters do not make a folio; `origen` names the text
// they came from.
std::string folioNueve(const std::string& letras, long long numero, const std::string& origen);

// The receivables concept of credits named `nombre`, read WITH LOCK: payments of one concept
// take their folios in turn. Raises when there is none.
int conceptoCredito(cfdi::EngineQuery& q, std::string_view nombre);
// The bank concept of deposits named `nombre`; 0 for no name, raises for a name of none.
int conceptoBancario(cfdi::EngineQuery& q, std::string_view nombre);
// The concept's next folio, taken (GET_SIGFOL_CC).
std::string siguienteFolio(cfdi::EngineQuery& q, int concepto);

// The invoice (DOCTOS_VE of type "F") a payment pays.
struct Factura {
    int id = 0, cliente = 0, lugar = 0;
    std::string modalidad, metodoPago, claveCliente;
    Decimal tipoCambio;
    // A CFDI invoice paid in instalments: its receipt gets a payment document.
    bool cfdiPpd() const { return modalidad == "CFDI" && metodoPago == "PPD"; }
};
// The first invoice with that folio; raises when there is none.
Factura leeFactura(cfdi::EngineQuery& q, std::string_view folio);
// The customer's collector, 0 without one.
int cobradorDe(cfdi::EngineQuery& q, int cliente);
// The description of the customer's first charge (not cancelled) with the invoice's folio.
std::string descripcionDelCargo(cfdi::EngineQuery& q, std::string_view folio, int cliente);
// The invoice's charge, read WITH LOCK: payments of one invoice read its balance in turn; 0
// without one.
int cargoDeLaFactura(cfdi::EngineQuery& q, std::string_view folio, int cliente);
// The charge's description for the receipt: the nine characters after "Factura: " become the
// invoice's folio where the invoice has its charge, and go where it has none.
std::string descripcionDelRecibo(std::string descripcion, std::string_view folio, int cargo);
// The bank account named `nombre`, 0 for no name; raises for a name of none, or an account
// without `referencia`.
int cuentaBancaria(cfdi::EngineQuery& q, std::string_view nombre, std::string_view referencia);

// The receipt a payment writes.
struct Recibo {
    int id = 0, concepto = 0, cobrador = 0;
    std::string folio, descripcion;
};
// The bank deposit of a receipt: the account and reference of the request and the bank concept.
struct Deposito {
    int concepto = 0, cuenta = 0;
    std::string_view referencia;
    bool activo = false;
};
// The receipt's row of DOCTOS_CC, dated now, "CFDI" for a CFDI invoice paid in instalments.
void insertaRecibo(cfdi::EngineQuery& q, const Recibo& recibo, const Factura& factura, const Deposito& deposito);

// The invoice's first payment form.
struct FormaCobro {
    int id = 0;
    std::string referencia;
};
FormaCobro leeFormaCobro(cfdi::EngineQuery& q, int factura);
// The receipt's payment form `formaDoc`, a copy of the invoice's.
void insertaFormaCobro(cfdi::EngineQuery& q, int formaDoc, int recibo, const FormaCobro& forma);
// The charge's whole balance as of now (SALDO_CARGO_CC), 0 for NULL.
Decimal saldoDelCargo(cfdi::EngineQuery& saldo, int cargo);
// The receipt and its amounts applied.
void aplicaRecibo(cfdi::EngineQuery& q, int recibo);
// Raises where the receipt's payment form or its currency lacks its SAT key, or the form is "99".
void revisaFormaYMoneda(cfdi::EngineQuery& q, int recibo);

// What the payment document of a receipt is made from.
struct ReciboCfdi {
    int cliente = 0, concepto = 0, direccion = 0;
    std::string folio, nombreConcepto;
};
ReciboCfdi leeReciboCfdi(cfdi::EngineQuery& q, int recibo);
// The unsealed payment document on the receipt's fiscal-folio use, with no stamp.
void guardaXml(cfdi::EngineQuery& q, int uso, const std::string& xml);

// The bank deposit of the receipt (GENERA_DOCTO_BA_CC) applied, with its accounting entry
// numbered and applied where one was made.
void deposita(cfdi::EngineQuery& q, int recibo, int conceptoBa);

}  // namespace cfdi33::cobros
