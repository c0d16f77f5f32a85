/*
 * Issues point-of-sale invoices: it writes the header with its folio, copies the ticket's lines
 * and payments, and then computes totals and marks the document applied. NuevaFacturaPv comes
 * first, since the later steps take the id it returns. The operations work in the caller's
 * transaction, and none of them commits it. The header and the folio have a savepoint each, one
 * inside the other, so a failed header also gives back the folio's counter and use.
 */
#include <stdexcept>
#include <vector>

#include "cfdi/cfdi40/issue_documents.h"
#include "cfdi/cfdi40/series_counter.h"
#include "cfdi/common/engine_query.h"
#include "cfdi/common/savepoint.h"
#include "cfdi/common/ticket_payments.h"
#include "erp/sales_series.h"
#include "platform/text/strings.h"

namespace cfdi40 {
namespace {

// Series and number together fill nine characters, so a longer series leaves fewer digits: "A"
// allows eight, "ABC" six.
constexpr std::size_t kFolioLength = 9;

// One message for both causes: a series of the wrong length and a number too long for the digits
// left.
std::string noFolio(std::string_view serie) {
    return "No es posible formar el folio de la serie " + std::string(serie) + ".";
}

}  // namespace

// Success leaves Error untouched, so callers should judge by the returned id and not by whether
// Error is empty.
int DocumentosEmision::NuevaFacturaPv(const cfdi40::NuevaFacturaPv& f, std::string& Error) {
    db::Transaction& tr = issueTransaction();
    try {
        // Opened before any write. Leaving the block by an exception before keep() undoes
        // everything since this point, including what AsignaFolioFactura had already kept in its
        // inner savepoint.
        cfdi::Savepoint savepoint(tr, "NUEVA_FACTURA_PV");
        cfdi::EngineQuery q(tr);
        // The id is drawn before the row exists because the folio use, written first, must already
        // refer to it.
        const int id = ObtenerDoctoId();

        // A series longer than the ERP's is in no row (and forms no folio below).
        std::string modalidad;
        // Length is counted in characters, not bytes, so an accented letter counts as one.
        if (text::characters(f.Serie).size() <= kSerieMax) {
            q.clear();
            q.add("SELECT FIRST 1 A.MODALIDAD_FACTURACION FROM FOLIOS_VENTAS A ");
            q.add("WHERE A.TIPO_DOCTO = 'F' AND A.SERIE = :SERIE ORDER BY A.FOLIO_VENTAS_ID");
            q.setText("SERIE", f.Serie);
            q.open();
            modalidad = q.text("MODALIDAD_FACTURACION");
            q.close();
        }

        q.sql("SELECT FIRST 1 SUCURSAL_ID FROM SUCURSALES ORDER BY SUCURSAL_ID");
        q.open();
        const std::int64_t sucursal = q.integer("SUCURSAL_ID");
        q.close();

        // The caller's place of issue wins; only 0 starts the search for the main one.
        std::int64_t lugar = f.LugarExp;
        if (lugar == 0) {
            q.sql(
                "SELECT FIRST 1 A.LUGAR_EXPEDICION_ID FROM LUGARES_EXPEDICION A WHERE A.ES_PPAL = 'S' "
                "ORDER BY A.LUGAR_EXPEDICION_ID");
            q.open();
            lugar = q.integer("LUGAR_EXPEDICION_ID");
            q.close();
        }

        // A fresh string, so that old text in the caller's Error is not taken for a failure of the
        // folio.
        std::string error;
        const std::string folio = AsignaFolioFactura(id, f.Serie, "F", "PV", error);
        // Turns the reported failure into an exception, so that the header's savepoint is undone
        // too. The prefixes add up: the caller reads "Al asignar el folio   Al asignar folio " and
        // then the reason.
        if (!error.empty()) throw std::runtime_error("Al asignar el folio   " + error);

        q.clear();
        q.add(
            "INSERT INTO DOCTOS_PV (DOCTO_PV_ID, CAJA_ID, TIPO_DOCTO, FOLIO, FECHA, HORA, CLAVE_CLIENTE, CLIENTE_ID, ");
        q.add("CLAVE_CLIENTE_FAC, CLIENTE_FAC_ID, DIR_CLI_ID, MONEDA_ID, IMPUESTO_INCLUIDO, TIPO_CAMBIO, TIPO_DSCTO, ");
        q.add(
            "DSCTO_PCTJE, DSCTO_IMPORTE, ESTATUS, APLICADO, IMPORTE_NETO, TOTAL_IMPUESTOS, IMPORTE_DONATIVO, "
            "TOTAL_FPGC, ");
        q.add("TICKET_EMITIDO, FORMA_EMITIDA, FORMA_GLOBAL_EMITIDA, CONTABILIZADO, SISTEMA_ORIGEN, CARGAR_SUN, ");
        q.add("UNID_COMPROM, DESCRIPCION, ES_CFD, MODALIDAD_FACTURACION, ENVIADO, EMAIL_ENVIO, USUARIO_CREADOR, ");
        q.add("CFDI_CERTIFICADO, FECHA_HORA_CREACION, USUARIO_ULT_MODIF, FECHA_HORA_ULT_MODIF, FECHA_HORA_ENVIO, ");
        q.add("TIPO_GEN_FAC, USO_CFDI, LUGAR_EXPEDICION_ID, METODO_PAGO_SAT, SUCURSAL_ID) ");
        // CLAVE_CLIENTE and CLIENTE_ID each appear twice in the values, so the invoiced customer
        // is the same as the document's customer.
        q.add("VALUES (:DOCTO_PV_ID, :CAJA_ID, 'F', :FOLIO, :FECHA, :HORA, :CLAVE_CLIENTE, :CLIENTE_ID, ");
        q.add(":CLAVE_CLIENTE, :CLIENTE_ID, :DIR_CLI_ID, :MONEDA_ID, :IMPUESTO_INCLUIDO, :TIPO_CAMBIO, :TIPO_DSCTO, ");
        // The invoice starts unapplied and with zero amounts; AplicaDoctoPv later runs the totals
        // procedure and sets APLICADO to 'S'.
        q.add(":DSCTO_PCTJE, :DSCTO_IMPORTE, 'N', 'N', 0, 0, 0, 0, ");
        q.add("'N', 'N', 'N', 'N', 'PV', 'N', ");
        q.add("'N', :DESCRIPCION, :ES_CFD, :MODALIDAD_FACTURACION, 'N', NULL, 'SYSDBA', ");
        q.add("'N', CURRENT_TIMESTAMP, NULL, NULL, NULL, ");
        q.add("'D', :USO_CFDI, :LUGAR_EXPEDICION_ID, :METODO_PAGO_SAT, :SUCURSAL_ID)");
        q.setInt("DOCTO_PV_ID", id).setInt("CAJA_ID", f.CajaId).setText("FOLIO", folio);
        q.setDate("FECHA", f.Fecha.date).setDateTime("HORA", f.Fecha);
        q.setText("CLAVE_CLIENTE", f.ClaveCli).setInt("CLIENTE_ID", f.ClienteId).setInt("DIR_CLI_ID", f.ConsigId);
        q.setInt("MONEDA_ID", f.MonedaId).setText("IMPUESTO_INCLUIDO", f.ImpuestoIncluido);
        q.setDecimal("TIPO_CAMBIO", f.TipoCambio).setText("TIPO_DSCTO", f.TipoDscto);
        q.setDecimal("DSCTO_PCTJE", f.DsctoPctje).setDecimal("DSCTO_IMPORTE", f.DsctoImpte);
        // Cut by characters to the limit, so a long description is shortened instead of making the
        // insert fail.
        q.setText("DESCRIPCION", text::leftCharacters(f.dDescripcion, kDescripcionMax));
        // Both electronic modalities count; any other value, an empty one included, gives 'N'.
        q.setText("ES_CFD", modalidad == "CFD" || modalidad == "CFDI" ? "S" : "N");
        q.setText("MODALIDAD_FACTURACION", modalidad).setText("USO_CFDI", f.VUsoCFDI);
        // With no main place of issue found the column is stored as NULL, not as an id of 0 that
        // names no row.
        if (lugar < 1) q.setNull("LUGAR_EXPEDICION_ID");
        else q.setInt("LUGAR_EXPEDICION_ID", lugar);
        q.setText("METODO_PAGO_SAT", f.MetodoPagoSAT).setInt("SUCURSAL_ID", sucursal);
        q.execute();

        savepoint.keep();
        return id;
    } catch (const std::exception& e) {
        Error = e.what();
        return 0;
    }
}

// Locks the series counter, forms the folio, records its use and only then advances the counter,
// all in one savepoint. For series "AB" with the counter at 57 it returns "AB0000057" and leaves
// the counter at 58.
std::string DocumentosEmision::AsignaFolioFactura(int DoctoId, std::string_view Serie, std::string_view TipoDocto,
                                                  std::string_view Modulo, std::string& Error) {
    db::Transaction& tr = issueTransaction();
    try {
        // A folio is the series of one to three characters and the number: any other series
        // forms none, and nothing is written for it.
        const std::size_t largo = text::characters(Serie).size();
        if (largo < 1 || largo > kSerieMax) throw std::runtime_error(noFolio(Serie));

        cfdi::Savepoint savepoint(tr, "ASIGNA_FOLIO_FACTURA");
        cfdi::EngineQuery q(tr);
        q.clear();
        q.add("SELECT FIRST 1 A.FOLIO_VENTAS_ID FROM FOLIOS_VENTAS A ");
        q.add("WHERE A.SERIE = :SERIE AND A.TIPO_DOCTO = :TIPO_DOCTO AND A.MODALIDAD_FACTURACION = 'CFDI' ");
        q.add("ORDER BY A.FOLIO_VENTAS_ID");
        q.setText("SERIE", Serie).setText("TIPO_DOCTO", TipoDocto);
        q.open();
        const std::int64_t serieId = q.integer("FOLIO_VENTAS_ID");
        q.close();
        // The lock lasts until the transaction ends, so a second invoice of this series waits here
        // and then reads the advanced number. A plain read would let both take the same folio.
        const std::int64_t consecutivo = erp::consecutivoBloqueado(q, serieId);

        std::string numero = std::to_string(consecutivo);
        const std::size_t ancho = kFolioLength - largo;
        // Must come before the padding: the sizes are unsigned, and a longer number would make the
        // subtraction below wrap round. Series "ABC" has room for six digits, so 999999 passes and
        // 1000000 is refused.
        if (numero.size() > ancho) throw std::runtime_error(noFolio(Serie));
        numero.insert(0, ancho - numero.size(), '0');

        q.clear();
        q.add("SELECT FIRST 1 A.FOLIOS_FISCALES_ID FROM FOLIOS_FISCALES A ");
        q.add("WHERE A.SERIE = :SERIE AND A.MODALIDAD_FACTURACION = 'CFDI' ORDER BY A.FOLIOS_FISCALES_ID");
        q.setText("SERIE", Serie);
        q.open();
        std::int64_t fiscalId = q.integer("FOLIOS_FISCALES_ID");
        q.close();
        // The first folio of a series with no CFDI row in FOLIOS_FISCALES creates that row; later
        // folios find it and reuse its id.
        if (fiscalId == 0) {
            fiscalId = ObtenerDoctoId();
            insertaSerieFiscal(q, fiscalId, Serie);
        }

        q.clear();
        q.add("INSERT INTO USOS_FOLIOS_FISCALES (USO_FOLIO_ID, FOLIOS_FISCALES_ID, FOLIO, FECHA, SISTEMA, DOCTO_ID, ");
        q.add("XML, PROV_CERT, FECHA_HORA_TIMBRADO, UUID) ");
        q.add(
            "VALUES (:USO_FOLIO_ID, :FOLIOS_FISCALES_ID, :FOLIO, CURRENT_DATE, :SISTEMA, :DOCTO_ID, NULL, NULL, NULL, "
            "NULL)");
        // The use stores the bare number, 57 in the example, while the padded text goes only to
        // the caller. XML, UUID and stamping time start as NULL.
        q.setInt("USO_FOLIO_ID", ObtenerDoctoId()).setInt("FOLIOS_FISCALES_ID", fiscalId).setInt("FOLIO", consecutivo);
        q.setText("SISTEMA", Modulo).setInt("DOCTO_ID", DoctoId);
        q.execute();

        // Advances from the number read under the lock, not from a new read, so the counter stays
        // in step with the use just written.
        erp::avanzaConsecutivo(q, serieId, consecutivo + 1);

        savepoint.keep();
        return std::string(Serie) + numero;
    } catch (const std::exception& e) {
        Error = "Al asignar folio " + std::string(e.what());
        return {};
    }
}

// The copying is done by a stored procedure in the database. The database's reason is replaced by
// a fixed message, so callers learn only that the lines failed.
bool DocumentosEmision::CopiarDetallePv(int DoctoOrigen, int DoctoDest, std::string_view ModifEncab,
                                        std::string& Error) {
    try {
        cfdi::EngineQuery sp(issueTransaction());
        sp.sql("EXECUTE PROCEDURE COPIA_FTE_A_DEST_PV( :FTE_ID , :DEST_ID , :MODIF_ENCAB )");
        sp.setInt("FTE_ID", DoctoOrigen).setInt("DEST_ID", DoctoDest).setText("MODIF_ENCAB", ModifEncab);
        sp.execute();
        return true;
    } catch (const std::exception&) {
        Error = "Al generar los detalles de la factura.";
        return false;
    }
}

// Forwards to the shared ticket-payment code, lending it the engine's transaction, so its writes
// end with the caller's commit or rollback.
bool DocumentosEmision::FormasCobroPV(int IdTicket, int DoctoPvId, std::string& Error) {
    return cfdi::FormasCobroPV(issueTransaction(), IdTicket, DoctoPvId, Error);
}

// Totals first, mark second: if the procedure raises an error, the update is not reached and
// APLICADO is not set here.
bool DocumentosEmision::AplicaDoctoPv(int DoctoPvId, std::string_view SoloLectura, std::string_view ImptoIncluido,
                                      std::string& Error) {
    try {
        cfdi::EngineQuery q(issueTransaction());
        q.sql("EXECUTE PROCEDURE CALC_TOTALES_DOCTO_PV( :DOCTO_PV_ID,:SOLO_LECTURA,:IMPTO_INCLUIDO,0);");
        q.setInt("DOCTO_PV_ID", DoctoPvId)
            .setText("SOLO_LECTURA", SoloLectura)
            .setText("IMPTO_INCLUIDO", ImptoIncluido);
        q.execute();
        // The same query object runs both statements, so the procedure call is closed before new
        // SQL is set.
        q.close();
        q.sql("UPDATE DOCTOS_PV SET APLICADO = 'S' WHERE ( DOCTO_PV_ID = :DOCTO_PV_ID ) ");
        q.setInt("DOCTO_PV_ID", DoctoPvId);
        q.execute();
        return true;
    } catch (const std::exception& e) {
        Error = "Al aplicar el documento 40." + std::string(e.what());
        return false;
    }
}

}  // namespace cfdi40
