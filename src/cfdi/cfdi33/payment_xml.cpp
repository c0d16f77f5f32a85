#include <stdexcept>
#include <vector>

#include "cfdi/cfdi33/document_parts.h"
#include "cfdi/cfdi33/factura_e_form_v33.h"
#include "cfdi/cfdi33/payment_document_rows.h"
#include "cfdi/common/amounts.h"
#include "cfdi/common/text_rules.h"
#include "cfdi/common/xml_names.h"
#include "platform/text/format.h"
#include "platform/text/strings.h"

namespace cfdi33 {
namespace {

using cfdi::partes::importe;
using cfdi::partes::positive;
using pagos::entreComillas;
using text::Decimal;

constexpr std::string_view kTemplate =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\"/>";
constexpr std::string_view kSchemaLocation =
    "http://www.sat.gob.mx/cfd/3 http://www.sat.gob.mx/sitio_internet/cfd/3/cfdv33.xsd "
    "http://www.sat.gob.mx/Pagos http://www.sat.gob.mx/sitio_internet/cfd/Pagos/Pagos10.xsd";

std::string fechaHora(const text::DateTime& t) { return cfdi::partes::fechaComprobante(t, t); }

// The root's attributes, the issuer, the receiver and the one concept of a payment document
// dated by gFechaDocumento; false with the reason in `Error` for a company without postal code,
// RFC or tax regime, or a receiver without RFC.
bool escribeComprobante(TFacturaEFormV33& e, const cfdv33::IXMLComprobante33& c, const pagos::Empresa& empresa,
                        const pagos::Recibo& recibo, const std::string& numero, const std::string& serie,
                        std::string& Error) {
    c.Set_Version("3.3");
    c.Set_Fecha(fechaHora(e.gFechaDocumento));
    c.Set_TipoDeComprobante("P");
    c.Set_SubTotal("0");
    c.Set_Moneda("XXX");
    c.Set_Total("0");
    if (empresa.codigoPostal.empty()) {
        Error = "La empresa no cuenta con código postal, no es posible continuar";
        return false;
    }
    c.Set_LugarExpedicion(empresa.codigoPostal);
    c.Set_Folio(numero);
    if (!serie.empty() && serie != "@") c.Set_Serie(serie);
    c.Set_NoCertificado(e.datosTimbrado.gNoCertificado);
    e.datosTimbrado.gCertificado = cfdi::LimpiaCertificado(e.datosTimbrado.gCertificado);
    c.Set_Certificado(e.datosTimbrado.gCertificado);
    c.Set_Sello("");
    c.SetAttribute("xmlns:xsi", std::string(cfdi::ns::kXsi));
    c.SetAttribute("xmlns:pago10", std::string(cfdi::ns::kPagos10));
    c.SetAttribute("xsi:schemaLocation", std::string(kSchemaLocation));

    if (!TFacturaEFormV33::ValidarRFC(empresa.rfc).empty()) {
        Error = "El Emisor no cuenta con un RFC, no es posible continuar";
        return false;
    }
    if (empresa.regimen.empty()) {
        Error = "La empresa no cuenta con el régimen fiscal, no es posible continuar";
        return false;
    }
    cfdi::partes::escribeEmisor(c.Get_Emisor(), empresa.rfc, empresa.nombre, empresa.regimen);

    if (!TFacturaEFormV33::ValidarRFC(recibo.rfcReceptor).empty()) {
        Error = "El Receptor no cuenta con un RFC, no es posible continuar";
        return false;
    }
    partes::escribeReceptor(c.Get_Receptor(), recibo.rfcReceptor, recibo.nombreReceptor, "P01");

    auto concepto = c.Get_Conceptos().Add();
    concepto.Set_ClaveProdServ("84111506");
    concepto.Set_Cantidad("1");
    concepto.Set_ClaveUnidad("ACT");
    concepto.Set_Descripcion("Pago");
    concepto.Set_ValorUnitario("0.00");
    concepto.Set_Importe("0.00");
    return true;
}

// The payment's form and currency: the receipt's, or for a receipt of the counter without one,
// those of its invoice `f`; false with the reason in `Error` where neither has one.
bool completaFormaDeCobro(cfdi::EngineQuery& q, pagos::Cobro& cobro, std::string_view f, std::string_view concep,
                          std::string& Error) {
    if (cobro.forma.empty()) {
        if (concep != "Cobro en mostrador") {
            Error = "El crédito " + entreComillas(f) + " de Cuentas por cobrar no tiene asignada una forma de cobro.";
            return false;
        }
        pagos::leeCobroDeMostrador(q, f, cobro);
        if (cobro.forma.empty()) {
            Error = "El crédito " + entreComillas(f) +
                    " registrado como cobro de cuentas por cobrar en Punto de Venta no tiene asignada una forma de "
                    "cobro.";
            return false;
        }
    }
    return true;
}

// The complement's one payment as it is written: its node, the payment read (its form and
// currency completed before it is written), and the exchange rate and total its related
// documents are converted and added up with.
struct Pago {
    xml::Node nodo;
    const pagos::Cobro& cobro;
    Decimal pesosPorPago = Decimal::fromInt(1);
    Decimal total = {};
};

// Exchange rates as pesos per unit. The receipt's own rate is the one the ERP records for the
// payment, of the receipt's currency (its customer's); a document in another currency takes its
// own rate, and a payment currency that is neither the peso nor the receipt's takes the ERP's
// rate of the day of payment. Raises where the payment's currency has no rate.
Decimal pesosPorPago(cfdi::EngineQuery& q, const pagos::Cobro& cobro) {
    Decimal pesosPorPago = Decimal::fromInt(1);
    if (cobro.monedaId == cobro.monedaReciboId && positive(cobro.cambioRecibo)) {
        pesosPorPago = cobro.cambioRecibo;
    } else {
        pesosPorPago = pagos::tipoCambioDelDia(q, cobro.monedaId, cobro.fecha.date);
    }
    if (!positive(pesosPorPago))
        throw std::runtime_error("No hay tipo de cambio registrado de la moneda " + cobro.moneda + " al " +
                                 text::formatDateTime("dd/mm/yyyy", cobro.fecha) + ". ");
    return pesosPorPago;
}

// The payment's form, currency, exchange rate (of a payment not in pesos) and bank reference.
void escribeCobro(cfdi::EngineQuery& q, Pago& pago) {
    pago.nodo.SetAttribute("FormaDePagoP", pago.cobro.forma);
    pago.nodo.SetAttribute("MonedaP", pago.cobro.moneda);
    if (pago.cobro.moneda != "MXN") {
        pago.pesosPorPago = pesosPorPago(q, pago.cobro);
        pago.nodo.SetAttribute("TipoCambioP", partes::tipoCambio(pago.pesosPorPago));
    }
    if (!text::trim(pago.cobro.referencia).empty()) pago.nodo.SetAttribute("NumOperacion", pago.cobro.referencia);
}

// One related document of the payment, its amount added to the payment's total.
void relaciona(Pago& pago, const pagos::Relacionado& r) {
    const Decimal unPeso = Decimal::fromInt(1);
    xml::Node d = pago.nodo.AddChild("pago10:DoctoRelacionado");
    d.SetAttribute("IdDocumento", r.uuid);
    if (r.serie != "@" && !r.serie.empty()) d.SetAttribute("Serie", r.serie);
    d.SetAttribute("Folio", r.folio);
    d.SetAttribute("MonedaDR", r.moneda);
    // ImpPagado is in the document's currency; Monto adds it up in the payment's, each amount
    // converted with the rate written and rounded up, so that it is never short.
    Decimal enMonedaPago = r.pagado;
    if (r.moneda != pago.cobro.moneda) {
        const Decimal pesosPorDocto = r.moneda == "MXN" ? unPeso
                                      : r.monedaId == pago.cobro.monedaReciboId && positive(pago.cobro.cambioRecibo)
                                          ? pago.cobro.cambioRecibo
                                          : r.tipoCambio;
        if (!positive(pesosPorDocto))
            throw std::runtime_error("El documento con folio " + entreComillas(r.folio) +
                                     " no tiene tipo de cambio de la moneda " + r.moneda + ". ");
        const Decimal cambioDocto = cfdi::divide(pago.pesosPorPago, pesosPorDocto, 6);
        if (!positive(cambioDocto))
            throw std::runtime_error("El tipo de cambio del documento con folio " + entreComillas(r.folio) +
                                     " es menor a 0.000001. ");
        d.SetAttribute("TipoCambioDR", partes::tipoCambio(cambioDocto));
        enMonedaPago = cfdi::divide(r.pagado, cambioDocto, 2, true);
    }
    d.SetAttribute("MetodoDePagoDR", r.metodo);
    d.SetAttribute("NumParcialidad", r.parcialidad);
    d.SetAttribute("ImpSaldoAnt", importe(r.saldoAnterior));
    d.SetAttribute("ImpPagado", importe(r.pagado));
    if (r.conInsoluto) d.SetAttribute("ImpSaldoInsoluto", importe(r.saldoInsoluto));
    pago.total = cfdi::add(pago.total, enMonedaPago);
}

// The charge's UUID, certified; otherwise false, with the notice that it is left out in `Error`.
std::pair<bool, std::string> uuidCertificado(cfdi::EngineQuery& q2, const pagos::CargoPagado& cargo,
                                             std::string_view folioRecibo, std::string& Error) {
    const auto [existe, uuid] = pagos::uuidDe(q2, cargo);
    if (!existe)
        Error += "El cargo con folio " + entreComillas(cargo.folioVisible()) +
                 " no se encuentra certificado. No se incluye en el XML del crédito " + entreComillas(folioRecibo) +
                 ". ";
    return std::make_pair(existe, uuid);
}

// The charges of sales and receivables the receipt `DoctoCcId` pays, each related with the
// instalment the receipt is; `puntoDeVenta` tells whether it also pays charges of the point of
// sale (related afterwards). False with the reason in `Error` for a charge of another system.
bool relacionaCargos(cfdi::EngineQuery& q, cfdi::EngineQuery& q2, Pago& pago, int DoctoCcId,
                     std::string_view folioRecibo, bool& puntoDeVenta, std::string& Error) {
    for (const pagos::CargoPagado& cargo : pagos::cargosPagados(q, DoctoCcId, false)) {
        const auto [certificado, uuid] = uuidCertificado(q2, cargo, folioRecibo, Error);
        if (!certificado) continue;
        const std::int64_t docto = pagos::doctoDe(q2, cargo, cargo.sistema);
        pagos::Relacionado r;
        r.uuid = uuid;
        r.serie = cargo.serie;
        r.folio = cargo.folio;
        pagos::DocumentoCargo documento;
        if (cargo.sistema == "VE") {
            documento = pagos::leeDocumentoVe(q2, docto, r);
        } else if (cargo.sistema == "PV") {
            puntoDeVenta = true;
            continue;
        } else if (cargo.sistema == "CC") {
            documento = pagos::leeDocumentoCc(q2, docto, r);
        } else {
            Error += "Error al leer el sistema de origen del cargo con folio " + entreComillas(cargo.folioVisible()) +
                     ". No es posible continuar. ";
            return false;
        }
        pagos::leeParcialidad(q2, cargo, documento, DoctoCcId, folioRecibo, r);
        relaciona(pago, r);
    }
    return true;
}

// The tickets of the point of sale the receipt `DoctoCcId` pays, each as its one instalment
// without the balance after it: what the receipt paid of it and the balance the credits
// recorded before the receipt left.
void relacionaTickets(cfdi::EngineQuery& q, cfdi::EngineQuery& q2, Pago& pago, int DoctoCcId,
                      std::string_view folioRecibo, const text::DateTime& momentoRecibo, std::string& Error) {
    for (const pagos::CargoPagado& cargo : pagos::cargosPagados(q, DoctoCcId, true)) {
        const auto [certificado, uuid] = uuidCertificado(q2, cargo, folioRecibo, Error);
        if (!certificado) continue;
        const std::int64_t docto = pagos::doctoDe(q2, cargo, "PV");
        pagos::Relacionado r;
        r.uuid = uuid;
        r.serie = cargo.serie;
        r.folio = cargo.folio;
        r.parcialidad = "1";
        r.conInsoluto = false;
        const pagos::PagosTicket ticket = pagos::leeTicket(q2, docto, DoctoCcId, momentoRecibo, r);
        r.pagado = cfdi::roundHalfEven(ticket.pagado, 2);
        r.saldoAnterior = cfdi::roundHalfEven(cfdi::subtract(ticket.total, ticket.pagadoAntes), 2);
        relaciona(pago, r);
    }
}

}  // namespace

std::string TFacturaEFormV33::GeneraXmlCc33Creditos(int DoctoCcId, int clienteId, int dirCliId, int, std::string_view,
                                                    std::string_view f, std::string_view concep, std::string& Error) {
    Error.clear();
    try {
        auto& q = dsQuery1();
        auto& q2 = dsQuery2();
        const pagos::Empresa empresa = pagos::leeEmpresa(q);
        const pagos::Recibo recibo = pagos::leeRecibo(q, DoctoCcId, clienteId, dirCliId);
        pagos::Cobro cobro = pagos::leeCobro(q, DoctoCcId);
        if (recibo.folio.empty()) {
            Error = "El documento no cuenta con folio, no es posible continuar";
            return {};
        }
        std::string numero, serie;
        GetFolSer(recibo.folio, numero, serie);

        xml::Document doc;
        doc.SetXML(kTemplate);
        doc.Activate();
        cfdv33::IXMLComprobante33 c = cfdv33::GetComprobante33(doc);
        gFechaDocumento = text::now();
        if (!escribeComprobante(*this, c, empresa, recibo, numero, serie, Error)) return {};

        xml::Node complemento = c.Get_Complemento().Add().AddChild("pago10:Pagos");
        complemento.SetAttribute("Version", "1.0");
        Pago pago{complemento.AddChild("pago10:Pago"), cobro};
        pago.nodo.SetAttribute("FechaPago", fechaHora(cobro.fecha));
        if (!completaFormaDeCobro(q, cobro, f, concep, Error)) return {};
        escribeCobro(q, pago);

        bool puntoDeVenta = false;
        if (!relacionaCargos(q, q2, pago, DoctoCcId, recibo.folio, puntoDeVenta, Error)) return {};
        const text::DateTime momentoRecibo = pagos::leeMomentoRecibo(q, DoctoCcId);
        if (puntoDeVenta) relacionaTickets(q, q2, pago, DoctoCcId, recibo.folio, momentoRecibo, Error);

        pago.nodo.SetAttribute("Monto", importe(pago.total));
        return doc.GetXML();
    } catch (const std::exception& e) {
        Error += e.what();
        return {};
    }
}

}  // namespace cfdi33
