// What the CFDI 3.3 payment document of a receivables receipt (GeneraXmlCc33Creditos) reads, as
// plain values: the company, the receipt with its receiver and its payment, the charges the
// receipt pays and, for each, its document's currency and payment method, its total and what
// the receipt and the credits before it paid of it. Each reader runs its statements on the query
// it is given, in the order the document needs them; none writes. Internal to the engine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cfdi/common/engine_query.h"
#include "platform/text/datetime.h"
#include "platform/text/decimal.h"

namespace cfdi33::pagos {

using text::Decimal;

// The text between double quotes, as the messages name folios.
std::string entreComillas(std::string_view s);

// The issuer, from DATOS_EMPRESA.
struct Empresa {
    std::string codigoPostal, rfc, nombre, regimen;
};
Empresa leeEmpresa(cfdi::EngineQuery& q);

// The receipt's folio and its receiver: the customer at its main address, or at the address
// `dirCliId` of `clienteId` when `clienteId` is given.
struct Recibo {
    std::string folio, nombreReceptor, rfcReceptor;
};
Recibo leeRecibo(cfdi::EngineQuery& q, int doctoCcId, int clienteId, int dirCliId);

// The receipt's payment: the moment it was recorded, its form and currency (SAT keys) with the
// currency's id, the bank reference, and the receipt's currency (its customer's) with the rate
// the ERP recorded for it.
struct Cobro {
    text::DateTime fecha;
    std::string forma, moneda, referencia;
    std::int64_t monedaId = 0, monedaReciboId = 0;
    Decimal cambioRecibo;
};
Cobro leeCobro(cfdi::EngineQuery& q, int doctoCcId);
// The form and currency of the first payment form of the invoice (DOCTOS_VE) with folio `folio`
// into `cobro`: those of a receipt recorded at the point of sale's counter.
void leeCobroDeMostrador(cfdi::EngineQuery& q, std::string_view folio, Cobro& cobro);
// The ERP's rate of currency `monedaId` on `fecha` (the last one recorded up to that day); 0
// without one.
Decimal tipoCambioDelDia(cfdi::EngineQuery& q, std::int64_t monedaId, const text::Date& fecha);

// A charge the receipt pays, as CARGOS_ACREDITADOS_CFDI_CC lists it.
struct CargoPagado {
    std::int64_t cfdiId = 0;
    std::string sistema, serie, folio;

    std::string folioVisible() const { return serie == "@" || serie.empty() ? folio : serie + folio; }
};
// The charges the receipt pays (only those of the point of sale when `soloPuntoDeVenta`).
std::vector<CargoPagado> cargosPagados(cfdi::EngineQuery& q, int recibo, bool soloPuntoDeVenta);
// Whether the charge's CFDI is in the repository, and its UUID.
std::pair<bool, std::string> uuidDe(cfdi::EngineQuery& q, const CargoPagado& cargo);
// The document of the charge's CFDI in system `sistema`.
std::int64_t doctoDe(cfdi::EngineQuery& q, const CargoPagado& cargo, std::string_view sistema);

// One related document of the complement.
struct Relacionado {
    std::string uuid, serie, folio, moneda, metodo, parcialidad;
    Decimal saldoAnterior, pagado, saldoInsoluto;
    bool conInsoluto = true;
    // The document's currency and its exchange rate to the peso, as the ERP records it.
    std::int64_t monedaId = 0;
    Decimal tipoCambio;
};

// A charge's sales or receivables document: its currency and payment method (into the related
// document), its total to pay and the receivables charge whose credits are its instalments.
struct DocumentoCargo {
    Decimal total;
    std::int64_t cargoCc = 0;
};
DocumentoCargo leeDocumentoVe(cfdi::EngineQuery& q, std::int64_t docto, Relacionado& r);
DocumentoCargo leeDocumentoCc(cfdi::EngineQuery& q, std::int64_t docto, Relacionado& r);
// The instalment the receipt `recibo` is among the charge's credits by date and time, with the
// balance before and after it, into `r`. Raises when the receipt is not among them.
void leeParcialidad(cfdi::EngineQuery& q, const CargoPagado& cargo, const DocumentoCargo& documento, int recibo,
                    std::string_view folioRecibo, Relacionado& r);

// The receipt's date and time (its time only where it has one).
text::DateTime leeMomentoRecibo(cfdi::EngineQuery& q, int recibo);

// A ticket (DOCTOS_PV) the receipt pays: its total, and what the receipt paid of it and what
// the credits recorded before the receipt did, over the receivables charges of the tickets it
// invoices; its currency and payment method into the related document.
struct PagosTicket {
    Decimal total, pagado, pagadoAntes;
};
PagosTicket leeTicket(cfdi::EngineQuery& q, std::int64_t docto, int recibo, const text::DateTime& momentoRecibo,
                      Relacionado& r);

}  // namespace cfdi33::pagos
