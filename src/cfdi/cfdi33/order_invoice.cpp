/*
 * Turns a checked order into a sealed invoice, and later completes or reads back that invoice.
 * generaFacturaDePedido runs four steps in a fixed order: check the request, resolve its names to
 * ids, build the header, write the document. PedidoRevisado and NuevaFactura carry the results
 * from one step to the next, and a refusal leaves as an exception. The steps share the engine's
 * query, so a cursor is closed before the next statement or call that uses it. The readers at the
 * end also work on a transaction other than the engine's.
 */
#include "cfdi/cfdi33/order_invoice.h"

#include <stdexcept>

#include "cfdi/cfdi33/stamping.h"
#include "cfdi/common/stamping_exchange.h"
#include "erp/program_folder.h"
#include "platform/text/strings.h"

namespace cfdi33 {
namespace {

// The request's messages keep the replacement characters their clients know them by.
const std::string kFFFD = "\xEF\xBF\xBD";

// Since it does not return, code after a guard that calls it may rely on the check having passed.
[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// The order and the ids the request names, as checked.
struct PedidoRevisado {
    // Once leePedido has returned, the order, payment terms and collection form are not 0. The
    // client is covered by ValidarDatosCliente, which refuses an address that has no client.
    int pedido = 0;
    // The order's DIR_CLI_ID; it becomes both the client address and the delivery address of the
    // invoice.
    int consignatario = 0;
    int condicion = 0;
    int vendedor = 0;  // 0: the order's salesperson
    int forma = 0;
    int cliente = 0;
};

// The refusal of an order whose invoice (not cancelled, no return made from the order) is sealed
// and unstamped becomes FacturaSinTimbrar.
[[noreturn]] void rechazaPedido(TFacturaEFormV33& dm33, const SolicitudFactura& s, const std::string& refusal) {
    auto& q = dm33.IBQuery();
    q.clear();
    q.add("SELECT B.DOCTO_VE_ID, B.TIPO_DOCTO, B.FOLIO, B.ESTATUS, B.CFDI_CERTIFICADO, U.XML, ");
    q.add("  F.SERIE AS SERIE_FISCAL, U.FOLIO AS FOLIO_FISCAL ");
    q.add("FROM DOCTOS_VE P ");
    q.add("INNER JOIN DOCTOS_VE_LIGAS A ON ( A.DOCTO_VE_FTE_ID = P.DOCTO_VE_ID ) ");
    q.add("INNER JOIN DOCTOS_VE B ON ( B.DOCTO_VE_ID = A.DOCTO_VE_DEST_ID ) ");
    // Left joins, because a return or an invoice without a fiscal folio must still appear as a
    // row: the loop has to see returns as well.
    q.add("LEFT JOIN USOS_FOLIOS_FISCALES U ON ( U.DOCTO_ID = B.DOCTO_VE_ID AND U.SISTEMA = 'VE' ) ");
    q.add("LEFT JOIN FOLIOS_FISCALES F ON ( F.FOLIOS_FISCALES_ID = U.FOLIOS_FISCALES_ID ) ");
    q.add("WHERE P.FOLIO = :FOLIO AND P.TIPO_DOCTO = 'P' ");
    q.setText("FOLIO", dm33.Rellena(s.FolioFac));
    std::optional<FacturaSinTimbrar> pendiente;
    bool devolucion = false;
    for (q.open(); !q.eof(); q.next()) {
        const std::string tipo = q.text("TIPO_DOCTO");
        devolucion = devolucion || tipo == "D";
        // All of these must hold: an invoice, not cancelled, not certified, with XML stored. If
        // several qualify, the last one read is kept.
        if (tipo == "F" && q.text("ESTATUS") != "C" && q.text("CFDI_CERTIFICADO") != "S" &&
            !text::trim(q.text("XML")).empty())
            pendiente.emplace(refusal, static_cast<int>(q.integer("DOCTO_VE_ID")), q.text("FOLIO"),
                              q.text("SERIE_FISCAL") + q.text("FOLIO_FISCAL"));
    }
    q.close();
    // Decided only after the whole loop, since a return may come in a later row than the invoice.
    // The cursor is closed first because the exception leaves the function.
    if (pendiente && !devolucion) throw *pendiente;
    fail(refusal);
}

// The order may be invoiced, stamping is configured and the request gives what it must.
void revisaSolicitud(TFacturaEFormV33& dm33, const SolicitudFactura& s) {
    std::string error;
    const int pedidoValido = dm33.ValidacionesPedido(s.FolioFac, error);
    // Both signals are tested because an id may come back with a text in error. The refusal always
    // raises, so past this line the order is accepted and its row is locked.
    if (pedidoValido == 0 || !error.empty()) rechazaPedido(dm33, s, "Error al validar el ticket, error: " + error);

    dm33.gVERCFDI = "3.3";
    // The stamping address is this request's own; the provider's host comes from Conexion.ini.
    dm33.gUrlTimbrado = dm33.GetPrefer("DirTimbre");
    // Checked before anything is written, so that missing stamping data does not leave a sealed
    // invoice that cannot be sent.
    if (dm33.gUrlTimbrado.empty() || cfdi::readStampingSettings(erp::programFolder()).produccion.empty())
        fail(std::string(cfdi::kSinDatosTimbrado));

    // These come after the order and the stamping settings, so a request with several faults is
    // answered with the earliest one in this sequence.
    if (s.FolioFac.empty()) fail("Debe indicar un ticket.");
    if (s.CondicionPago.empty()) fail("Debe indicar la condici" + kFFFD + "n de pago.");
    if (s.FormaCobro.empty()) fail("Debe indicar la forma de cobro.");
}

// The order, its payment terms, salesperson, collection form and client, each refused when
// unknown (the salesperson is optional), and the client when it may not buy.
PedidoRevisado leePedido(TFacturaEFormV33& dm33, const SolicitudFactura& s) {
    PedidoRevisado p;
    auto& q = dm33.IBQuery();
    q.clear();
    q.add("SELECT DOCTO_VE_ID,CLIENTE_ID,DIR_CLI_ID,ESTATUS FROM DOCTOS_VE WHERE FOLIO = :FOLIO AND TIPO_DOCTO = 'P' ");
    // Must be padded with Rellena exactly as in ValidacionesPedido, or this would look for another
    // order than the one checked and locked.
    q.setText("FOLIO", dm33.Rellena(s.FolioFac));
    q.open();
    p.pedido = static_cast<int>(q.integer("DOCTO_VE_ID"));
    p.consignatario = static_cast<int>(q.integer("DIR_CLI_ID"));
    q.close();
    if (p.pedido == 0) fail("El pedido indicado no es v" + kFFFD + "lido");

    q.clear();
    q.add("SELECT COND_PAGO_ID FROM CONDICIONES_PAGO WHERE upper(NOMBRE) = upper(:NOMBRE) ");
    q.setText("NOMBRE", s.CondicionPago);
    p.condicion = static_cast<int>(q.firstInteger("COND_PAGO_ID"));
    // Zero means that no payment terms have this name. The comparison ignores case, as it does for
    // the collection form below.
    if (p.condicion == 0) fail("La condici" + kFFFD + "n de pago es incorrecta.");

    q.clear();
    q.add("SELECT ELEM_ID ");
    q.add("FROM CLAVES_CAT_SEC ");
    q.add("WHERE NOMBRE_TABLA = 'VENDEDORES' ");
    q.add("AND CLAVE = :CLAVE ");
    q.setText("CLAVE", s.ClaveVendedor.get());
    // An unknown key is not refused and leaves 0: encabezadoDeFactura then takes the order's
    // salesperson, and NuevaFacturaVE falls back on the first one in the table.
    p.vendedor = static_cast<int>(q.firstInteger("ELEM_ID"));

    q.clear();
    q.add("SELECT FORMA_COBRO_CC_ID FROM FORMAS_COBRO_CC WHERE UPPER(NOMBRE) = UPPER(:NOMBRE) ");
    q.setText("NOMBRE", s.FormaCobro);
    p.forma = static_cast<int>(q.firstInteger("FORMA_COBRO_CC_ID"));
    if (p.forma == 0) fail("La forma de pago es incorrecta.");

    q.clear();
    q.add("SELECT B.ESTATUS,B.CLIENTE_ID,B.NOMBRE, A.VIA_EMBARQUE_ID FROM DIRS_CLIENTES A ");
    q.add("INNER JOIN CLIENTES B ON ( A.CLIENTE_ID = B.CLIENTE_ID ) ");
    q.add("WHERE A.DIR_CLI_ID = :DIR_CLI_ID ");
    q.setInt("DIR_CLI_ID", p.consignatario);
    q.open();
    const std::string estatus = q.text("ESTATUS");
    // The client is the one who owns the delivery address, not the CLIENTE_ID stored on the order.
    p.cliente = static_cast<int>(q.integer("CLIENTE_ID"));
    q.close();
    if (estatus == "B") fail("El cliente est" + kFFFD + " dado de baja.");
    if (estatus == "V") fail("El cliente est" + kFFFD + " suspendido de ventas.");
    // Refused whatever the payment terms are, since the terms are not consulted here. A status
    // other than B, V and C passes.
    if (estatus == "C") fail("El cliente est" + kFFFD + " suspendido de cr" + kFFFD + "ditos.");

    // ValidarDatosCliente reuses the same query object, which is why the cursor had to be closed
    // above. An empty reason means the client is accepted.
    if (std::string reason = dm33.ValidarDatosCliente(p.consignatario); !reason.empty()) fail(reason);
    return p;
}

// The invoice's header from the order, the first CFDI series for invoices and the database's
// time, with the invoicing settings read and the seals opened first.
NuevaFactura encabezadoDeFactura(TFacturaEFormV33& dm33, const SolicitudFactura& s, PedidoRevisado& p) {
    // Keep this ahead of AbrirSellos, which is given the certificate path, key path and password
    // held in dm33.
    dm33.GetDatosFac();
    std::string error;
    if (!dm33.AbrirSellos(dm33.gPathCertificado, dm33.gPathLlave, dm33.gContrasena, error)) fail(error);

    NuevaFactura f{.MetodoPagoSAT = s.MetodoPago,
                   .ImpuestoIncluido = "N",
                   .VUsoCFDI = s.UsoCFDI,
                   .ClienteId = p.cliente,
                   .ConsigId = p.consignatario,
                   .CondicionPagoID = p.condicion};
    auto& fte = dm33.dsDoctoFte();
    // The data set belongs to the engine and may still be open from earlier use, so it is closed
    // before its parameter changes.
    fte.close();
    fte.setInt("DOCTO_VE_ID", p.pedido);
    fte.open();
    f.ClaveCli = fte.text("CLAVE_CLIENTE");
    // The invoice takes the order's kind of discount: an amount must stay that amount, which the
    // percentage the order stores (rounded) would not always give back.
    f.TipoDscto = fte.text("TIPO_DSCTO") == "I" ? "I" : "P";
    f.TipoCambio = fte.field("TIPO_CAMBIO").asDecimal();
    f.DsctoImpte = fte.field("DSCTO_IMPORTE").asDecimal();
    f.DsctoPctje = fte.field("DSCTO_PCTJE").asDecimal();
    f.MonedaId = static_cast<int>(fte.integer("MONEDA_ID"));
    f.AlmacenID = static_cast<int>(fte.integer("ALMACEN_ID"));
    // Written back into p, which is why it is passed by reference: the request's salesperson wins
    // and the order's fills the gap.
    if (p.vendedor == 0) p.vendedor = static_cast<int>(fte.integer("VENDEDOR_ID"));
    f.VENDEDOR_ID = p.vendedor;
    fte.close();

    auto& q = dm33.IBQuery();
    q.clear();
    q.add("SELECT FIRST 1 A.SERIE ");
    q.add("FROM FOLIOS_VENTAS A ");
    q.add("WHERE A.TIPO_DOCTO = 'F' AND MODALIDAD_FACTURACION = 'CFDI' ");
    // With several CFDI series the one with the lowest id is taken, so the choice is the same on
    // each call.
    q.add("ORDER BY A.FOLIO_VENTAS_ID");
    q.open();
    f.Serie = q.text("SERIE");
    q.close();
    if (f.Serie.empty()) fail("Configure una serie para facturar en Microsip.");

    q.clear();
    // RDB$DATABASE has exactly one row, which makes it the usual table for selecting an expression
    // in Firebird. This single reading supplies the invoice's date and time and the date from
    // which RegistraVencimientos works.
    q.add("SELECT CURRENT_TIMESTAMP AS AHORA FROM RDB$DATABASE");
    q.open();
    f.Fecha = q.field("AHORA").asDateTime();
    q.close();
    if (s.MetodoPago.empty()) fail(" El m" + kFFFD + "todo de pago es incorrecto.");
    return f;
}

// The invoice written: header, free fields (one that cannot be written is skipped), lines,
// collection terms, totals, application and sealed XML; then its fiscal folio.
FacturaSellada escribeFactura(TFacturaEFormV33& dm33, const SolicitudFactura& s, const PedidoRevisado& p,
                              const NuevaFactura& f) {
    std::string error;
    // From here on rows are written, and a failure raises without undoing them; the caller's
    // rollback does that.
    const int factura = dm33.NuevaFacturaVE(f, error);
    if (factura == 0 || !error.empty()) fail("Ocurrió un error al momento de generar la factura. \r Error: " + error);

    // Reading the list is not covered by the skipping of bad fields: if get() raises, the whole
    // invoice fails. Only what InsertaCamposParticulares reports is dropped.
    for (const CampoParticular& campo : s.CamposParticulares.get()) {
        std::string ignored;
        dm33.InsertaCamposParticulares(factura, campo.Nombre, campo.Tipo, campo.Valor, ignored);
    }

    error.clear();
    // The digit in front of each message tells which step failed. The order matters: lines go in
    // before the totals, and the sealed XML is made last, from the finished invoice.
    if (!dm33.CopiarDetalleVE(p.pedido, factura, "N", error)) fail(" 1Error: " + error);
    if (!dm33.SetFormaCobro(factura, p.forma, "", "DOCTOS_VE", error)) fail(" 2Error: " + error);
    if (!dm33.RegistraVencimientos(factura, p.condicion, f.Fecha.date, error)) fail(" 3Error: " + error);
    dm33.CalcTotVe(factura, "S");
    if (!dm33.GenCobro(factura, error)) fail(" 4Error: " + error);
    dm33.AplicaDoctoVe(factura, "S", error);
    // This step and the XML are judged by the error text alone, where blanks count as no error.
    if (!text::trim(error).empty()) fail(" 5Error: " + error);
    dm33.GeneraXmlVe(factura, "F", error);
    if (!text::trim(error).empty())
        fail("Ocurrió un error al momento de generar la factura electrónica. \r Error: " + error);

    auto& q = dm33.IBQuery();
    q.clear();
    q.add("SELECT A.FOLIO ");
    q.add("FROM USOS_FOLIOS_FISCALES A ");
    // Finds the row AsignaFolioFactura wrote under this id. It gives the bare number, such as 123,
    // while DOCTOS_VE holds the padded "AB0000123".
    q.add("WHERE A.DOCTO_ID = :DOCTO_ID AND A.SISTEMA = 'VE' ");
    q.setInt("DOCTO_ID", factura);
    const std::int64_t folioFiscal = q.firstInteger("FOLIO");

    q.clear();
    q.add("SELECT FOLIO FROM DOCTOS_VE WHERE DOCTO_VE_ID = :DOCTO_VE_ID ");
    q.setInt("DOCTO_VE_ID", factura);
    q.open();
    const std::string folio = q.text("FOLIO");
    q.close();
    return {factura, f.Serie, folioFiscal, folio};
}

}  // namespace

FacturaSellada generaFacturaDePedido(TFacturaEFormV33& dm33, const SolicitudFactura& solicitud) {
    revisaSolicitud(dm33, solicitud);
    // Not const, because encabezadoDeFactura fills in the salesperson when the request named none.
    PedidoRevisado pedido = leePedido(dm33, solicitud);
    const NuevaFactura factura = encabezadoDeFactura(dm33, solicitud, pedido);
    return escribeFactura(dm33, solicitud, pedido, factura);
}

cfdi::Completion completaFactura(TFacturaEFormV33& dm33, const FacturaSinTimbrar& factura) {
    // The refused check holds the order's row: it goes before the invoice's stamping is asked
    // for, so that other calls for the same order do not queue behind this one's wait for it.
    if (dm33.trTrans().active()) dm33.trTrans().rollback();
    dm33.trTrans().start();
    return cfdi::completeFromHistory({.transaction = dm33.trTrans(),
                                      .programFolder = dm33.programFolder(),
                                      .version = cfdi::CfdVersion::Cfdi33,
                                      .doctoId = factura.doctoVeId,
                                      .sistema = "VE",
                                      .certifiedUpdate = std::string(kCertificaFacturaVE),
                                      // The answer is on record: no provider is called.
                                      .host = "",
                                      .path = "",
                                      .user = "",
                                      .password = "",
                                      .serie = factura.historial,
                                      .company = dm33.companyKey(),
                                      .reconnect = dm33.reconnector()});
}

namespace {

// Takes the query as a parameter so that the same reading serves the engine's own transaction and
// any other one. The statement in q is replaced, so its earlier cursor must be closed.
FacturaTimbrada leeFacturaTimbrada(cfdi::EngineQuery& q, int doctoVeId) {
    q.clear();
    q.add("SELECT A.DOCTO_VE_ID,B.XML,A.FOLIO,A.MODALIDAD_FACTURACION,B.UUID ");
    q.add("FROM DOCTOS_VE A ");
    q.add("INNER JOIN USOS_FOLIOS_FISCALES B ON ( A.DOCTO_VE_ID = B.DOCTO_ID ) ");
    q.add("WHERE A.TIPO_DOCTO = 'F' AND A.DOCTO_VE_ID = :DOCTO_VE_ID ");
    q.setInt("DOCTO_VE_ID", doctoVeId);
    q.open();
    FacturaTimbrada out{q.text("FOLIO"), q.text("XML"), q.text("UUID")};
    q.close();
    return out;
}

}  // namespace

FacturaTimbrada leeFacturaTimbrada(TFacturaEFormV33& dm33, int doctoVeId) {
    return leeFacturaTimbrada(dm33.IBQuery(), doctoVeId);
}

bool facturaGuardada(db::Transaction& transaction, int doctoVeId) {
    cfdi::EngineQuery q(transaction);
    // COUNT gives a row even when the invoice is missing, so absence reads as 0 and needs no
    // separate test.
    q.add("SELECT COUNT(*) AS CUANTAS FROM DOCTOS_VE WHERE DOCTO_VE_ID = :DOCTO_VE_ID ");
    q.setInt("DOCTO_VE_ID", doctoVeId);
    return q.firstInteger("CUANTAS") > 0;
}

std::optional<FacturaTimbrada> facturaCertificada(db::Transaction& transaction, int doctoVeId) {
    cfdi::EngineQuery q(transaction);
    q.add("SELECT CFDI_CERTIFICADO FROM DOCTOS_VE WHERE DOCTO_VE_ID = :DOCTO_VE_ID ");
    q.setInt("DOCTO_VE_ID", doctoVeId);
    q.open();
    // NuevaFacturaVE writes N in this column, so a fresh invoice gives nullopt until the flag is
    // set to S.
    const bool certificada = q.text("CFDI_CERTIFICADO") == "S";
    q.close();
    if (!certificada) return std::nullopt;
    // Uses the same query again, and so the same transaction as the flag just read; this is why
    // the cursor was closed first.
    return leeFacturaTimbrada(q, doctoVeId);
}

}  // namespace cfdi33
