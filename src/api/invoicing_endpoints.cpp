#include <optional>
#include <stdexcept>

#include "api/documents/crea_factura.h"
#include "api/frame.h"
#include "api/invoice_reply.h"
#include "api/invoicing.h"
#include "api/metodo.h"
#include "api/registry.h"
#include "cfdi/common/commit_check.h"
#include "cfdi/common/invoice_stamping.h"
#include "cfdi/common/stamping_exchange.h"
#include "erp/conexion.h"
#include "platform/service/test_holds.h"
#include "platform/text/strings.h"

namespace api {

void registerInvoicingEndpoints(MetodoBuilder& b) {
    b.method("updateGENERA_FACTURA", {rest::in(api::kStrConexion), rest::in("DatosFactura"), rest::out("Error")},
             rest::ArgType::Text, &Metodo::updateGENERA_FACTURA);
}

namespace {

// The request's texts keep the replacement characters their clients know them by.
const std::string kFFFD = "\xEF\xBF\xBD";

const std::string kSeCompletara = " Al pedir de nuevo la factura del pedido, se completará con esa respuesta.";

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// The request's values as the engine takes them: every text trimmed, and the free fields
// whose name, type and value are all given (read in this order, each only when the one before
// is given).
cfdi33::SolicitudFactura leeSolicitud(xml::Document& documento) {
    auto solicitud = crea_factura::GetCreaFactura(documento);
    cfdi33::SolicitudFactura s{.FolioFac = text::trim(solicitud.Get_FolioFac()),
                               .CondicionPago = text::trim(solicitud.Get_CondicionPago()),
                               .FormaCobro = text::trim(solicitud.Get_FormaCobro()),
                               .MetodoPago = text::trim(solicitud.Get_MetodoPago()),
                               .UsoCFDI = text::trim(solicitud.Get_UsoCFDI())};
    s.ClaveVendedor = erp::deferred([&] { return text::trim(solicitud.Get_ClaveVendedor()); });
    s.CamposParticulares = erp::deferred([&] {
        std::vector<cfdi33::CampoParticular> leidos;
        auto campos = solicitud.Get_CamposParticulares();
        const int cuantos = campos.GetChildNodes().GetCount();
        for (int i = 0; i < cuantos; ++i) {
            auto campo = campos.Get_Campo(i);
            cfdi33::CampoParticular c{.Nombre = text::trim(campo.Get_Nombre())};
            if (c.Nombre.empty()) continue;
            c.Tipo = text::trim(campo.Get_Tipo());
            if (c.Tipo.empty()) continue;
            c.Valor = text::trim(campo.Get_Valor());
            if (c.Valor.empty()) continue;
            leidos.push_back(std::move(c));
        }
        return leidos;
    });
    return s;
}

// The invoice's commit. One that fails may have reached the disk with only its acknowledgement
// lost: the database is asked again.
FacturaSellada commitFactura(cfdi33::TFacturaEFormV33& dm33, const FacturaSellada& factura) {
    try {
        service::holdPoint("invoice-commit");
        if (dm33.trTrans().active()) dm33.trTrans().commit();
    } catch (const std::exception& e) {
        std::string why;
        const std::optional<bool> guardada = cfdi::askAgain<bool>(
            dm33.reconnector(), [id = factura.doctoVeId](db::Transaction& t) { return cfdi33::facturaGuardada(t, id); },
            why);
        if (guardada && *guardada)
            fail(erp::failureText(e) + sinTimbrar(factura.folio) + " No se envió al proveedor de timbrado.");
        if (guardada) throw;
        fail(erp::failureText(e) + " No se sabe si la factura " + factura.folio + " quedó guardada (" + why +
             "): si quedó, al pedir de nuevo la factura del pedido se dirá en qué estado está.");
    }
    service::holdPoint("invoice-committed");
    return factura;
}

}  // namespace

FacturaSellada generaFacturaSellada(std::optional<cfdi33::TFacturaEFormV33>& dm33, const std::string& strConexion,
                                    const std::string& datosFactura, std::optional<cfdi::StampingUnderWay>& underWay) {
    std::optional<FacturaSellada> sellada;
    // Nothing has gone to the provider yet: a run that saw the procedures change (an update of
    // the ERP) before the invoice's commit is rolled back and run once more on an engine of its own.
    onOneDefinition(true, [&](DefinitionRun& run) {
        underWay.reset();
        dm33.emplace();
        std::string error;
        requireConnection(dm33->Conexion(strConexion, error), error);
        if (dm33->trTrans().active()) dm33->trTrans().rollback();
        dm33->trTrans().start();
        run.uses(*dm33);

        dm33->xmlWebservice.SetXML(datosFactura);
        sellada = cfdi33::generaFacturaDePedido(*dm33, leeSolicitud(dm33->xmlWebservice));
        // Held before the commit, so that another process never sees the invoice without it.
        underWay.emplace(dm33->companyKey(), "VE", sellada->doctoVeId, &dm33->IBDatabase1());
        run.requireUnchanged("invoice-check");
    });
    return commitFactura(*dm33, *sellada);
}

namespace {

// Commits the stamp the transaction holds and reads the stamped invoice back. A commit that
// fails may have reached the disk with its acknowledgement lost: the database is asked again
// whether the invoice is stamped, and a stamped one is answered as usual.
FacturaTimbrada guardaTimbre(cfdi33::TFacturaEFormV33& dm33, int doctoVeId, const std::string& folio,
                             const std::string& uuid) {
    try {
        service::holdPoint("stamp-commit");
        if (dm33.trTrans().active()) dm33.trTrans().commit();
    } catch (const std::exception& e) {
        std::string why;
        const std::optional<std::optional<FacturaTimbrada>> leida = cfdi::askAgain<std::optional<FacturaTimbrada>>(
            dm33.reconnector(), [doctoVeId](db::Transaction& t) { return cfdi33::facturaCertificada(t, doctoVeId); },
            why);
        if (leida && *leida) return **leida;
        const std::string fallo = std::string(cfdi::kFalloTimbrado) + ": " + erp::failureText(e) + " " +
                                  cfdi::acceptedText(uuid, {.inHistory = true});
        if (leida) fail(fallo + sinTimbrar(folio) + kSeCompletara);
        fail(fallo + " No se sabe si la factura " + folio + " quedó timbrada (" + why +
             "): lo dice su DOCTOS_VE.CFDI_CERTIFICADO. Si quedó sin timbrar, al pedir de nuevo la factura del "
             "pedido se completará con esa respuesta.");
    }
    FacturaTimbrada out;
    try {
        dm33.trTrans().start();
        out = cfdi33::leeFacturaTimbrada(dm33, doctoVeId);
    } catch (const std::exception& e) {
        fail(timbradaPero(folio, uuid, erp::failureText(e)));
    }
    return out;
}

}  // namespace

FacturaTimbrada timbraFactura(cfdi33::TFacturaEFormV33& dm33, const FacturaSellada& factura) {
    // The provider's server certificate is checked against the system's store (and the
    // configured CA file) by every post; there is no validator to set up first.
    std::string error;
    bool timbrada = false;
    try {
        dm33.trTrans().start();
        timbrada = dm33.TimbrarFac33(factura.doctoVeId, dm33.gUrlTimbre, dm33.gUsuarioTimbre, dm33.gPassTimbre,
                                     factura.serie + std::to_string(factura.folioFiscal), error) &&
                   error.empty();
    } catch (const std::exception& e) {
        // The invoice was committed before the exchange; what the stamping wrote was not.
        fail(erp::failureText(e) + sinTimbrar(factura.folio));
    }
    if (!timbrada)
        fail("Error: La factura se gener" + kFFFD + " correctamente, pero no se timbr" + kFFFD +
             " mas tarde se le enviar" + kFFFD + ". " + error);
    // The provider's answer is in the history: whatever fails now names its UUID.
    return guardaTimbre(dm33, factura.doctoVeId, factura.folio, dm33.datosTimbrado.gUUID);
}

FacturaTimbrada completaFactura(cfdi33::TFacturaEFormV33& dm33, const cfdi33::FacturaSinTimbrar& factura) {
    // The refusal as it stands, then what became of the invoice.
    const std::string refusal = text::trimRight(factura.what());
    cfdi::Completion completa;
    try {
        completa = cfdi33::completaFactura(dm33, factura);
    } catch (const std::exception& e) {
        // Whether another call is stamping the invoice was not found out: it may be, and its stamp
        // may come, so the invoice is not said to stay unstamped.
        fail(refusal + cfdi::unknownText(factura.folio, erp::failureText(e)));
    }
    if (completa.underWay) fail(refusal + cfdi::underWayText(factura.folio));
    if (completa.unsettled) fail(refusal + cfdi::unsettledText(factura.folio, *completa.unsettled));
    if (!completa.stamped && completa.situation.empty()) fail(factura.what());
    if (!completa.stamped) fail(refusal + sinTimbrar(factura.folio) + completa.situation);
    return guardaTimbre(dm33, factura.doctoVeId, factura.folio, completa.stamped->stamp.uuid);
}

std::string sinTimbrar(const std::string& folio) {
    return " La factura " + folio + " quedó guardada y sellada, sin timbrar.";
}

std::string timbradaPero(const std::string& folio, const std::string& uuid, const std::string& error) {
    return "La factura " + folio + " quedó timbrada" + (uuid.empty() ? std::string() : " con el UUID " + uuid) +
           ", pero no se pudo preparar la respuesta: " + error + " " + cfdi::keptText({.inHistory = true});
}

}  // namespace api

void Metodo::updateGENERA_FACTURA(rest::Call& call) {
    const std::string key = call.text(api::kStrConexion);
    const std::string datosFactura = call.text("DatosFactura");
    api::runGuarded(call, {.label = "GENERA_FACTURA", .logInput = datosFactura}, [&] {
        std::optional<cfdi33::TFacturaEFormV33> dm33;
        std::optional<cfdi::StampingUnderWay> underWay;
        std::optional<api::FacturaSellada> sellada;
        std::optional<api::FacturaTimbrada> completada;
        try {
            sellada = api::generaFacturaSellada(dm33, key, datosFactura, underWay);
        } catch (const cfdi33::FacturaSinTimbrar& pendiente) {
            completada = api::completaFactura(*dm33, pendiente);
        }
        const api::FacturaTimbrada timbrada = completada ? *completada : api::timbraFactura(*dm33, *sellada);
        std::optional<api::InvoiceReply> reply;
        try {
            reply = api::invoiceReply(timbrada.folio, timbrada.xml);
        } catch (const std::exception& e) {
            throw std::runtime_error(api::timbradaPero(timbrada.folio, timbrada.uuid, erp::failureText(e)));
        }
        call.setResult(reply->xmlBase64);
        call.setResponseContent(reply->content);
        underWay.reset();
        try {
            dm33->CerrarTrans();
            dm33->Desconectar();
        } catch (const std::exception&) {
            // The invoice is stamped and answered; a connection lost on the way goes with the engine.
        }
    });
}
