#include <optional>
#include <stdexcept>

#include "api/documents/crea_factura.h"
#include "api/frame.h"
#include "api/invoice_reply.h"
#include "api/invoicing.h"
#include "api/metodo.h"
#include "api/registry.h"
#include "cfdi/common/invoice_stamping.h"
#include "cfdi/common/stamping_exchange.h"
#include "erp/program_folder.h"
#include "platform/text/strings.h"

namespace api {

void registerInvoicingEndpoints(MetodoBuilder& b) {
    b.method("updateGENERA_FACTURA", {rest::in(api::kStrConexion), rest::in("DatosFactura"), rest::out("Error")},
             rest::ArgType::Text, &Metodo::updateGENERA_FACTURA);
}

namespace {

// The request's texts keep the replacement characters their clients know them by.
const std::string kFFFD = "\xEF\xBF\xBD";

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

}  // namespace

FacturaSellada generaFacturaSellada(cfdi33::TFacturaEFormV33& dm33, const std::string& strConexion,
                                    const std::string& datosFactura) {
    std::string error;
    requireConnection(dm33.Conexion(strConexion, error), error);
    if (dm33.trTrans().active()) dm33.trTrans().rollback();
    dm33.trTrans().start();

    dm33.xmlWebservice.SetXML(datosFactura);
    auto solicitud = crea_factura::GetCreaFactura(dm33.xmlWebservice);
    const std::string folioFac = text::trim(solicitud.Get_FolioFac());
    const std::string condicionPago = text::trim(solicitud.Get_CondicionPago());
    const std::string formaCobro = text::trim(solicitud.Get_FormaCobro());
    const std::string metodoPago = text::trim(solicitud.Get_MetodoPago());
    const std::string usoCfdi = text::trim(solicitud.Get_UsoCFDI());

    error.clear();
    const int pedidoValido = dm33.ValidacionesPedido(folioFac, error);
    if (pedidoValido == 0 || !error.empty()) fail("Error al validar el ticket, error: " + error);

    dm33.gVERCFDI = "3.3";
    // The stamping address is this request's own; the provider's host comes from Conexion.ini.
    dm33.gUrlTimbrado = dm33.GetPrefer("DirTimbre");
    if (dm33.gUrlTimbrado.empty() || cfdi::readStampingSettings(erp::programFolder()).produccion.empty())
        fail(std::string(cfdi::kSinDatosTimbrado));

    if (folioFac.empty()) fail("Debe indicar un ticket.");
    if (condicionPago.empty()) fail("Debe indicar la condici" + kFFFD + "n de pago.");
    if (formaCobro.empty()) fail("Debe indicar la forma de cobro.");

    auto& q = dm33.IBQuery();
    q.clear();
    q.add("SELECT DOCTO_VE_ID,CLIENTE_ID,DIR_CLI_ID,ESTATUS FROM DOCTOS_VE WHERE FOLIO = :FOLIO AND TIPO_DOCTO = 'P' ");
    q.setText("FOLIO", dm33.Rellena(folioFac));
    q.open();
    const int pedido = static_cast<int>(q.integer("DOCTO_VE_ID"));
    const int consignatario = static_cast<int>(q.integer("DIR_CLI_ID"));
    q.close();
    if (pedido == 0) fail("El pedido indicado no es v" + kFFFD + "lido");

    q.clear();
    q.add("SELECT COND_PAGO_ID FROM CONDICIONES_PAGO WHERE upper(NOMBRE) = upper(:NOMBRE) ");
    q.setText("NOMBRE", condicionPago);
    const int condicion = static_cast<int>(q.firstInteger("COND_PAGO_ID"));
    if (condicion == 0) fail("La condici" + kFFFD + "n de pago es incorrecta.");

    q.clear();
    q.add("SELECT ELEM_ID ");
    q.add("FROM CLAVES_CAT_SEC ");
    q.add("WHERE NOMBRE_TABLA = 'VENDEDORES' ");
    q.add("AND CLAVE = :CLAVE ");
    q.setText("CLAVE", text::trim(solicitud.Get_ClaveVendedor()));
    int vendedor = static_cast<int>(q.firstInteger("ELEM_ID"));

    q.clear();
    q.add("SELECT FORMA_COBRO_CC_ID FROM FORMAS_COBRO_CC WHERE UPPER(NOMBRE) = UPPER(:NOMBRE) ");
    q.setText("NOMBRE", formaCobro);
    const int forma = static_cast<int>(q.firstInteger("FORMA_COBRO_CC_ID"));
    if (forma == 0) fail("La forma de pago es incorrecta.");

    q.clear();
    q.add("SELECT B.ESTATUS,B.CLIENTE_ID,B.NOMBRE, A.VIA_EMBARQUE_ID FROM DIRS_CLIENTES A ");
    q.add("INNER JOIN CLIENTES B ON ( A.CLIENTE_ID = B.CLIENTE_ID ) ");
    q.add("WHERE A.DIR_CLI_ID = :DIR_CLI_ID ");
    q.setInt("DIR_CLI_ID", consignatario);
    q.open();
    const std::string estatus = q.text("ESTATUS");
    const int cliente = static_cast<int>(q.integer("CLIENTE_ID"));
    q.close();
    if (estatus == "B") fail("El cliente est" + kFFFD + " dado de baja.");
    if (estatus == "V") fail("El cliente est" + kFFFD + " suspendido de ventas.");
    if (estatus == "C") fail("El cliente est" + kFFFD + " suspendido de cr" + kFFFD + "ditos.");

    if (std::string reason = dm33.ValidarDatosCliente(consignatario); !reason.empty()) fail(reason);

    dm33.GetDatosFac();
    error.clear();
    if (!dm33.AbrirSellos(dm33.gPathCertificado, dm33.gPathLlave, dm33.gContrasena, error)) fail(error);

    auto& fte = dm33.dsDoctoFte();
    fte.close();
    fte.setInt("DOCTO_VE_ID", pedido);
    fte.open();
    const std::string claveCliente = fte.text("CLAVE_CLIENTE");
    const text::Decimal tipoCambio = fte.field("TIPO_CAMBIO").asDecimal();
    const text::Decimal dsctoImporte = fte.field("DSCTO_IMPORTE").asDecimal();
    const text::Decimal dsctoPctje = fte.field("DSCTO_PCTJE").asDecimal();
    const int moneda = static_cast<int>(fte.integer("MONEDA_ID"));
    const int almacen = static_cast<int>(fte.integer("ALMACEN_ID"));
    if (vendedor == 0) vendedor = static_cast<int>(fte.integer("VENDEDOR_ID"));
    fte.close();

    q.clear();
    q.add("SELECT FIRST 1 A.SERIE ");
    q.add("FROM FOLIOS_VENTAS A ");
    q.add("WHERE A.TIPO_DOCTO = 'F' AND MODALIDAD_FACTURACION = 'CFDI' ");
    q.add("ORDER BY A.FOLIO_VENTAS_ID");
    q.open();
    const std::string serie = q.text("SERIE");
    q.close();
    if (serie.empty()) fail("Configure una serie para facturar en Microsip.");

    error.clear();
    q.clear();
    q.add("SELECT CURRENT_TIMESTAMP AS AHORA FROM RDB$DATABASE");
    q.open();
    const text::DateTime fecha = q.field("AHORA").asDateTime();
    q.close();
    if (metodoPago.empty()) fail(" El m" + kFFFD + "todo de pago es incorrecto.");

    const cfdi33::NuevaFactura f{.MetodoPagoSAT = metodoPago,
                                 .Serie = serie,
                                 .ClaveCli = claveCliente,
                                 .TipoDscto = "P",
                                 .ImpuestoIncluido = "N",
                                 .VUsoCFDI = usoCfdi,
                                 .TipoCambio = tipoCambio,
                                 .DsctoImpte = dsctoImporte,
                                 .DsctoPctje = dsctoPctje,
                                 .ClienteId = cliente,
                                 .ConsigId = consignatario,
                                 .MonedaId = moneda,
                                 .CondicionPagoID = condicion,
                                 .AlmacenID = almacen,
                                 .VENDEDOR_ID = vendedor,
                                 .Fecha = fecha};
    const int factura = dm33.NuevaFacturaVE(f, error);
    if (factura == 0 || !error.empty()) fail("Ocurrió un error al momento de generar la factura. \r Error: " + error);

    // Free fields: every Campo whose name, type and value are all given; a field that cannot
    // be written is skipped.
    auto campos = solicitud.Get_CamposParticulares();
    const int cuantos = campos.GetChildNodes().GetCount();
    for (int i = 0; i < cuantos; ++i) {
        auto campo = campos.Get_Campo(i);
        const std::string nombre = text::trim(campo.Get_Nombre());
        if (nombre.empty()) continue;
        const std::string tipo = text::trim(campo.Get_Tipo());
        if (tipo.empty()) continue;
        const std::string valor = text::trim(campo.Get_Valor());
        if (valor.empty()) continue;
        std::string ignored;
        dm33.InsertaCamposParticulares(factura, nombre, tipo, valor, ignored);
    }

    error.clear();
    if (!dm33.CopiarDetalleVE(pedido, factura, "N", error)) fail(" 1Error: " + error);
    if (!dm33.SetFormaCobro(factura, forma, "", "DOCTOS_VE", error)) fail(" 2Error: " + error);
    if (!dm33.RegistraVencimientos(factura, condicion, fecha.date, error)) fail(" 3Error: " + error);
    dm33.CalcTotVe(factura, "S");
    if (!dm33.GenCobro(factura, error)) fail(" 4Error: " + error);
    dm33.AplicaDoctoVe(factura, "S", error);
    if (!text::trim(error).empty()) fail(" 5Error: " + error);
    dm33.GeneraXmlVe(factura, "F", error);
    if (!text::trim(error).empty())
        fail("Ocurrió un error al momento de generar la factura electrónica. \r Error: " + error);

    q.clear();
    q.add("SELECT A.FOLIO ");
    q.add("FROM USOS_FOLIOS_FISCALES A ");
    q.add("WHERE A.DOCTO_ID = :DOCTO_ID AND A.SISTEMA = 'VE' ");
    q.setInt("DOCTO_ID", factura);
    const std::int64_t folioFiscal = q.firstInteger("FOLIO");

    if (dm33.trTrans().active()) dm33.trTrans().commit();
    dm33.trTrans().start();
    return {factura, serie, folioFiscal};
}

FacturaTimbrada timbraFactura(cfdi33::TFacturaEFormV33& dm33, const FacturaSellada& factura) {
    auto& q = dm33.IBQuery();
    q.clear();
    q.add("SELECT FOLIO FROM DOCTOS_VE WHERE DOCTO_VE_ID = :DOCTO_VE_ID ");
    q.setInt("DOCTO_VE_ID", factura.doctoVeId);
    q.open();
    const std::string folio = q.text("FOLIO");
    q.close();

    // The provider's server certificate is checked against the system's store (and the
    // configured CA file) by every post; there is no validator to set up first.
    std::string error;
    bool timbrada = false;
    try {
        timbrada = dm33.TimbrarFac33(factura.doctoVeId, dm33.gUrlTimbre, dm33.gUsuarioTimbre, dm33.gPassTimbre,
                                     factura.serie + std::to_string(factura.folioFiscal), error) &&
                   error.empty();
    } catch (const std::exception& e) {
        // The invoice was committed before the exchange; what the stamping wrote was not.
        fail(e.what() + sinTimbrar(folio));
    }
    if (!timbrada)
        fail("Error: La factura se gener" + kFFFD + " correctamente, pero no se timbr" + kFFFD +
             " mas tarde se le enviar" + kFFFD + ". " + error);
    // The provider's answer is in the history: whatever fails now names its UUID.
    const std::string uuid = dm33.datosTimbrado.gUUID;
    try {
        if (dm33.trTrans().active()) dm33.trTrans().commit();
    } catch (const std::exception& e) {
        fail(std::string(cfdi::kFalloTimbrado) + ": " + e.what() + " " + cfdi::acceptedText(uuid, {.inHistory = true}) +
             sinTimbrar(folio));
    }

    FacturaTimbrada out;
    try {
        dm33.trTrans().start();
        q.clear();
        q.add("SELECT A.DOCTO_VE_ID,B.XML,A.FOLIO,A.MODALIDAD_FACTURACION,B.UUID ");
        q.add("FROM DOCTOS_VE A ");
        q.add("INNER JOIN USOS_FOLIOS_FISCALES B ON ( A.DOCTO_VE_ID = B.DOCTO_ID ) ");
        q.add("WHERE A.TIPO_DOCTO = 'F' AND A.DOCTO_VE_ID = :DOCTO_VE_ID ");
        q.setInt("DOCTO_VE_ID", factura.doctoVeId);
        q.open();
        out = {q.text("FOLIO"), q.text("XML"), q.text("UUID")};
        q.close();
    } catch (const std::exception& e) {
        fail(timbradaPero(folio, uuid, e.what()));
    }
    return out;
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
        cfdi33::TFacturaEFormV33 dm33;
        const api::FacturaSellada sellada = api::generaFacturaSellada(dm33, key, datosFactura);
        const api::FacturaTimbrada timbrada = api::timbraFactura(dm33, sellada);
        std::optional<api::InvoiceReply> reply;
        try {
            reply = api::invoiceReply(timbrada.folio, timbrada.xml);
        } catch (const std::exception& e) {
            throw std::runtime_error(api::timbradaPero(timbrada.folio, timbrada.uuid, e.what()));
        }
        call.setResult(reply->xmlBase64);
        call.setResponseContent(reply->content);
        dm33.CerrarTrans();
        dm33.Desconectar();
    });
}
