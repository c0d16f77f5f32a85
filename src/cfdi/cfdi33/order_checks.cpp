/*
 * Checks an order and its client before invoicing, then reserves the invoice's folio and writes
 * its header and free fields. The methods catch standard exceptions and hand the message back as
 * text, in Error or as the returned reason. NuevaFacturaVE takes a document id, has
 * AsignaFolioFactura reserve a number under that id, and then inserts the header with the folio it
 * got back. They share the object's queries IBQuery and IBQuery3, so a cursor is read and closed
 * before the next statement is built. The row locks taken here protect the order and the series
 * counter while the caller's transaction stays open.
 */
#include <stdexcept>

#include "cfdi/cfdi33/factura_e_form_v33.h"
#include "erp/sales_series.h"
#include "platform/text/format.h"
#include "platform/text/strings.h"

namespace cfdi33 {
namespace {

// Serie followed by the number zero-padded to nine characters in all (a longer number keeps
// its digits); the series "@" stands for folios without letters. Empty when the series does
// not fit.
std::string folioDe(std::string_view serie, std::int64_t numero) {
    const bool sinLetras = serie == "@";
    const std::size_t letras = sinLetras ? 0 : text::characters(serie).size();
    // An empty result is the error signal, so "@" must be told apart from a series that is really
    // empty: both count zero letters. The limit of three letters also keeps the unsigned 9 -
    // letras below from wrapping.
    if ((letras == 0 && !sinLetras) || letras > 3) return {};
    std::string digits = std::to_string(numero);
    // Series "AB" with number 123 leaves 7 places for digits, so four zeros go in front and the
    // folio is "AB0000123"; with "@" it is "000000123". The size test comes first because the
    // subtraction is unsigned and would wrap for a longer number.
    if (digits.size() < 9 - letras) digits.insert(0, 9 - letras - digits.size(), '0');
    return (sinLetras ? std::string() : std::string(serie)) + digits;
}

// A column name cannot be bound as a parameter, so it goes into the statement text as a quoted
// identifier with inner quotes doubled: A"B becomes "A""B". Firebird compares quoted names case by
// case, so the name must be spelled exactly as the catalogue holds it.
std::string quotedIdentifier(std::string_view name) {
    std::string quoted(1, '"');
    quoted += text::replaceAll(name, "\"", "\"\"");
    quoted += '"';
    return quoted;
}

}  // namespace

// Returns the order's id when it may be invoiced, or 0 with the reason in Error. The order is
// found by its padded folio, its row is locked, and its links are read after that; the first
// matching reason below gives the message.
int TFacturaEFormV33::ValidacionesPedido(std::string_view FolioPedido, std::string& Error) {
    try {
        const std::string folio = Rellena(FolioPedido);
        auto& q = IBQuery();
        q.clear();
        q.add("SELECT A.DOCTO_VE_ID,A.ESTATUS,A.FECHA ");
        q.add("FROM DOCTOS_VE A ");
        q.add("WHERE A.FOLIO = :FOLIO AND A.TIPO_DOCTO = 'P' ");
        q.setText("FOLIO", folio);
        q.open();
        // An id of 0 stands for an order that was not found. It skips the lock, finds no usable
        // link and ends in the "no existe" message.
        const int id = static_cast<int>(q.integer("DOCTO_VE_ID"));
        // Provisional for an order that exists: the status returned with the lock replaces it,
        // since another transaction may have changed the row in the meantime.
        std::string estatus = q.text("ESTATUS");
        q.close();

        // The order's row is held until the invoice is committed: a second invoice of the same
        // order waits here, then reads the first one's links and is refused.
        if (id != 0) estatus = cfdi::readLocked(q, "DOCTOS_VE", "DOCTO_VE_ID", id, "ESTATUS");

        // Every link counts: an order once returned or invoiced is not invoiced again.
        bool devolucion = false, factura = false;
        q.clear();
        // The linked document's own status is not read, so a cancelled invoice still blocks the
        // order.
        q.add("SELECT A.DOCTO_VE_DEST_ID,B.TIPO_DOCTO,B.FOLIO ");
        q.add("FROM DOCTOS_VE_LIGAS A ");
        q.add("INNER JOIN DOCTOS_VE B ON ( B.DOCTO_VE_ID = A.DOCTO_VE_DEST_ID ) ");
        q.add("WHERE A.DOCTO_VE_FTE_ID = :DOCTO_VE_FTE_ID ");
        q.setInt("DOCTO_VE_FTE_ID", id);
        for (q.open(); !q.eof(); q.next()) {
            if (q.field("DOCTO_VE_DEST_ID").asInt64() == 0) continue;
            const std::string tipo = q.text("TIPO_DOCTO");
            devolucion = devolucion || tipo == "D";
            factura = factura || tipo == "F";
        }
        q.close();

        // The usual case leaves here with Error emptied. The tests after it only choose the
        // message, and their order matters: an order both returned and invoiced is reported as
        // returned.
        if (!devolucion && !factura && estatus == "N") {
            Error.clear();
            return id;
        }
        if (id == 0) {
            Error = "El ticket " + folio + " no existe.";
            return 0;
        }
        if (devolucion) {
            Error = "El ticket " + folio + " tiene una devolución. ";
            return 0;
        }
        if (factura) {
            Error = "El ticket " + folio + " ya se facturó anteriormente. ";
            return 0;
        }
        if (estatus == "C") {
            Error = "El ticket " + folio + " está cancelado. ";
            return 0;
        }
        // Reached by an existing order without return or invoice whose status is neither N nor C;
        // it is accepted too. Error is left as it came in, so a caller that also tests Error must
        // pass it empty, as revisaSolicitud does.
        return id;
    } catch (const std::exception& e) {
        Error = e.what();
        return 0;
    }
}

// Returns the reason the address or its client is refused, and an empty text when ValidarRFC finds
// nothing to object to. A database failure comes back the same way, as a reason.
std::string TFacturaEFormV33::ValidarDatosCliente(int ConsigId) {
    try {
        auto& q = IBQuery();
        q.clear();
        q.add("SELECT A.DIR_CLI_ID,A.CLIENTE_ID,A.NOMBRE_CONSIG,A.CALLE,A.NOMBRE_CALLE, ");
        q.add("    A.NUM_EXTERIOR,A.NUM_INTERIOR,A.COLONIA,A.POBLACION,A.REFERENCIA, ");
        q.add("    A.CIUDAD_ID,A.ESTADO_ID, D.PAIS_ID,A.EMAIL,A.RFC_CURP,A.ES_DIR_PPAL, ");
        q.add("    B.NOMBRE CIUDAD,C.NOMBRE ESTADO, D.NOMBRE PAIS,A.CODIGO_POSTAL ");
        q.add("    FROM DIRS_CLIENTES A ");
        // These are inner joins, so an address whose city, state or country is missing gives no
        // row and is reported below as a client that does not exist.
        q.add("    INNER JOIN CIUDADES B ON ( A.CIUDAD_ID = B.CIUDAD_ID ) ");
        q.add("    INNER JOIN ESTADOS C ON ( B.ESTADO_ID = C.ESTADO_ID ) ");
        q.add("    INNER JOIN PAISES D ON ( C.PAIS_ID = D.PAIS_ID ) ");
        q.add("    WHERE A.DIR_CLI_ID = :DIR_CLI_ID ");
        q.setInt("DIR_CLI_ID", ConsigId);
        q.open();
        const std::int64_t cliente = q.integer("CLIENTE_ID");
        const std::string rfc = q.text("RFC_CURP");
        q.close();
        if (cliente == 0) return "No existe el cliente. Error:" + std::to_string(ConsigId);
        return ValidarRFC(rfc);
    } catch (const std::exception& e) {
        return e.what();
    }
}

// Reserves the next number of a series for a document and returns it as a padded folio. On failure
// it returns an empty text and fills Error; on success Error is not touched, so the caller has to
// clear it beforehand.
std::string TFacturaEFormV33::AsignaFolioFactura(int DoctoId, std::string_view Serie, std::string_view TipoDocto,
                                                 std::string_view Modulo, std::string& Error) {
    try {
        // Number 0 is just a probe: whether a folio can be formed depends on the series alone.
        // Testing it first refuses a bad series before any row is locked or written.
        if (folioDe(Serie, 0).empty()) throw std::runtime_error("No es posible formar el folio de la serie.");
        auto& q = IBQuery3();
        q.clear();
        q.add("SELECT A.FOLIO_VENTAS_ID,A.CONSECUTIVO ");
        q.add("FROM FOLIOS_VENTAS A ");
        q.add("WHERE A.SERIE = :SERIE AND A.TIPO_DOCTO = :TIPO_DOCTO AND MODALIDAD_FACTURACION = 'CFDI' ");
        // The counter's row stays locked until the transaction ends, so two invoices of the same
        // series cannot read the same CONSECUTIVO. A rollback gives the number back, because the
        // advance below is undone with it.
        q.add("WITH LOCK");
        q.setText("SERIE", Serie).setText("TIPO_DOCTO", TipoDocto);
        q.openLocked();
        const std::int64_t serieId = q.integer("FOLIO_VENTAS_ID");
        const std::int64_t numero = q.integer("CONSECUTIVO");
        q.close();

        q.clear();
        q.add("SELECT A.FOLIOS_FISCALES_ID ");
        q.add("FROM FOLIOS_FISCALES A  ");
        q.add("WHERE A.SERIE = :SERIE AND A.MODALIDAD_FACTURACION = 'CFDI' ");
        q.setText("SERIE", Serie);
        q.open();
        std::int64_t fiscalId = q.integer("FOLIOS_FISCALES_ID");
        q.close();
        // A series without a fiscal range gets one on its first use, running from 1 to 999999999.
        // Later invoices of the series find this row and skip the insert.
        if (fiscalId == 0) {
            fiscalId = GetDoctoId();
            q.clear();
            q.add("INSERT INTO FOLIOS_FISCALES (FOLIOS_FISCALES_ID, SERIE, FOLIO_INI,  ");
            q.add("FOLIO_FIN, ULTIMO_UTILIZADO, NUM_APROBACION, ANO_APROBACION, MODALIDAD_FACTURACION ) VALUES ");
            q.add("(:FOLIOS_FISCALES_ID, :SERIE, :FOLIO_INI,   ");
            q.add(":FOLIO_FIN, :ULTIMO_UTILIZADO, :NUM_APROBACION, :ANO_APROBACION, :MODALIDAD_FACTURACION ) ");
            q.setInt("FOLIOS_FISCALES_ID", fiscalId).setText("SERIE", Serie).setInt("FOLIO_INI", 1);
            q.setInt("FOLIO_FIN", 999999999).setInt("ULTIMO_UTILIZADO", 0).setText("NUM_APROBACION", "1");
            q.setInt("ANO_APROBACION", 1).setText("MODALIDAD_FACTURACION", "CFDI");
            q.execute();
        }

        q.clear();
        q.add("INSERT INTO USOS_FOLIOS_FISCALES (USO_FOLIO_ID, FOLIOS_FISCALES_ID, FOLIO, FECHA, ");
        q.add("SISTEMA, DOCTO_ID, XML, PROV_CERT, FECHA_HORA_TIMBRADO, UUID) VALUES ( ");
        q.add(":USO_FOLIO_ID, :FOLIOS_FISCALES_ID, :FOLIO , CURRENT_DATE ,  ");
        q.add(":SISTEMA, :DOCTO_ID, :XML, :PROV_CERT, :FECHA_HORA_TIMBRADO, :UUID ) ");
        // FOLIO holds the bare number, for example 123, while the caller gets the padded form.
        // DoctoId belongs to an invoice whose header is not inserted yet. Together with SISTEMA it
        // is the key by which escribeFactura finds this row again.
        q.setInt("USO_FOLIO_ID", GetDoctoId()).setInt("FOLIOS_FISCALES_ID", fiscalId).setInt("FOLIO", numero);
        q.setText("SISTEMA", Modulo).setInt("DOCTO_ID", DoctoId);
        q.setNull("XML").setNull("PROV_CERT").setNull("FECHA_HORA_TIMBRADO").setNull("UUID");
        q.execute();

        // CONSECUTIVO holds the next number to hand out: if 123 was read, this invoice takes 123
        // and 124 is stored. It is still under the lock taken above.
        erp::avanzaConsecutivo(q, serieId, numero + 1);

        return folioDe(Serie, numero);
    } catch (const std::exception& e) {
        Error = "Al asignar folio " + std::string(e.what()) + " -->" + std::string(Serie);
        return {};
    }
}

// Writes the invoice's header and returns its id, or 0 with the reason in Error. The folio rows
// may already be written when the header fails, so the caller must roll back on 0.
int TFacturaEFormV33::NuevaFacturaVE(const NuevaFactura& f, std::string& Error) {
    try {
        // The id is taken before anything else because the folio's use row must already carry it.
        const int id = GetDoctoId();

        auto& q3 = IBQuery3();
        q3.clear();
        q3.add("SELECT A.SERIE,A.CONSECUTIVO,A.MODALIDAD_FACTURACION ");
        q3.add("FROM FOLIOS_VENTAS A ");
        q3.add("WHERE A.TIPO_DOCTO = 'F' AND A.SERIE = :SERIE ");
        q3.setText("SERIE", f.Serie);
        q3.open();
        const std::string modalidad = q3.text("MODALIDAD_FACTURACION");
        q3.close();

        std::int64_t lugar = f.LugarExp;
        // Without a place of issue in the request the main one is used. If there is none either,
        // the value stays 0 and the column is written as null below.
        if (lugar == 0) {
            q3.clear();
            q3.add("SELECT FIRST 1 LUGAR_EXPEDICION_ID ");
            q3.add("FROM LUGARES_EXPEDICION ");
            q3.add("WHERE ES_PPAL = 'S' ");
            q3.open();
            lugar = q3.integer("LUGAR_EXPEDICION_ID");
            q3.close();
        }

        // AsignaFolioFactura sets Error only when it fails, so a text left over from earlier would
        // be taken for a failure here.
        Error.clear();
        const std::string folio = AsignaFolioFactura(id, f.Serie, "F", "VE", Error);
        if (!Error.empty()) throw std::runtime_error("Al asignar el folio   " + Error);

        std::int64_t vendedor = f.VENDEDOR_ID;
        // Last resort when neither the request nor the order gave a salesperson. With none in the
        // table the value stays 0 and is written as null.
        if (vendedor == 0) {
            q3.clear();
            q3.add("SELECT FIRST 1 VENDEDOR_ID ");
            q3.add("FROM VENDEDORES ");
            q3.open();
            vendedor = q3.integer("VENDEDOR_ID");
            q3.close();
        }

        auto& q = IBQuery();
        q.clear();
        q.add("INSERT INTO DOCTOS_VE (DOCTO_VE_ID, TIPO_DOCTO, FOLIO, FECHA, HORA, CLAVE_CLIENTE, ");
        q.add("CLIENTE_ID, DIR_CLI_ID, DIR_CONSIG_ID, MONEDA_ID, ");
        q.add(
            "TIPO_CAMBIO, TIPO_DSCTO, DSCTO_PCTJE, DSCTO_IMPORTE, ESTATUS, APLICADO, IMPORTE_NETO, TOTAL_IMPUESTOS, ");
        q.add("FORMA_EMITIDA, CONTABILIZADO, ");
        q.add("SISTEMA_ORIGEN, CARGAR_SUN, DESCRIPCION, ");
        q.add("ES_CFD, MODALIDAD_FACTURACION, ENVIADO, EMAIL_ENVIO, ");
        q.add("USUARIO_CREADOR, CFDI_CERTIFICADO, FECHA_HORA_CREACION, USUARIO_ULT_MODIF, ");
        q.add(
            "FECHA_HORA_ULT_MODIF, FECHA_HORA_ENVIO,  USO_CFDI, LUGAR_EXPEDICION_ID, METODO_PAGO_SAT, COND_PAGO_ID, "
            "ALMACEN_ID, VENDEDOR_ID) ");
        q.add("VALUES (:DOCTO_VE_ID, :TIPO_DOCTO, :FOLIO, :FECHA, :HORA, :CLAVE_CLIENTE, ");
        q.add(":CLIENTE_ID, :DIR_CLI_ID, :DIR_CONSIG_ID, :MONEDA_ID, ");
        q.add(
            ":TIPO_CAMBIO, :TIPO_DSCTO, :DSCTO_PCTJE, :DSCTO_IMPORTE, :ESTATUS, :APLICADO, :IMPORTE_NETO, "
            ":TOTAL_IMPUESTOS, ");
        q.add(" 'N', 'N', ");
        q.add(" 'VE', :CARGAR_SUN, :DESCRIPCION, :ES_CFD, :MODALIDAD_FACTURACION, :ENVIADO, :EMAIL_ENVIO, ");
        q.add(":USUARIO_CREADOR, 'N', CURRENT_TIMESTAMP , :USUARIO_ULT_MODIF, ");
        q.add(
            ":FECHA_HORA_ULT_MODIF, :FECHA_HORA_ENVIO, :USO_CFDI, :LUGAR_EXPEDICION_ID, :METODO_PAGO_SAT, "
            ":COND_PAGO_ID, :ALMACEN_ID, :VENDEDOR_ID  ) ");
        q.setInt("DOCTO_VE_ID", id).setText("TIPO_DOCTO", "F").setText("FOLIO", folio);
        // Date and time come from the same value, so the two columns cannot fall on different
        // sides of midnight.
        q.setDate("FECHA", f.Fecha.date).setDateTime("HORA", f.Fecha);
        q.setText("CLAVE_CLIENTE", f.ClaveCli).setInt("CLIENTE_ID", f.ClienteId);
        q.setInt("DIR_CLI_ID", f.ConsigId).setInt("DIR_CONSIG_ID", f.ConsigId).setInt("MONEDA_ID", f.MonedaId);
        q.setDecimal("TIPO_CAMBIO", f.TipoCambio).setText("TIPO_DSCTO", f.TipoDscto);
        q.setDecimal("DSCTO_PCTJE", f.DsctoPctje).setDecimal("DSCTO_IMPORTE", f.DsctoImpte);
        // The header starts unapplied and with zero amounts, as it has no lines yet;
        // escribeFactura copies the lines and then runs the totals and the application.
        q.setText("ESTATUS", "N").setText("APLICADO", "N").setInt("IMPORTE_NETO", 0).setInt("TOTAL_IMPUESTOS", 0);
        q.setText("CARGAR_SUN", "N");
        // The conditional binds more loosely than ||, so this reads as (CFD or CFDI) ? "S" : "N".
        q.setText("ES_CFD", modalidad == "CFD" || modalidad == "CFDI" ? "S" : "N");
        q.setText("MODALIDAD_FACTURACION", modalidad).setText("ENVIADO", "N").setNull("EMAIL_ENVIO");
        q.setText("USUARIO_CREADOR", "SYSDBA");
        q.setNull("USUARIO_ULT_MODIF").setNull("FECHA_HORA_ULT_MODIF").setNull("FECHA_HORA_ENVIO");
        q.setText("USO_CFDI", f.VUsoCFDI).setText("METODO_PAGO_SAT", f.MetodoPagoSAT);
        if (lugar < 1) q.setNull("LUGAR_EXPEDICION_ID");
        else q.setInt("LUGAR_EXPEDICION_ID", lugar);
        q.setInt("COND_PAGO_ID", f.CondicionPagoID).setInt("ALMACEN_ID", f.AlmacenID);
        if (vendedor == 0) q.setNull("VENDEDOR_ID");
        else q.setInt("VENDEDOR_ID", vendedor);
        q.execute();
        return id;
    } catch (const std::exception& e) {
        Error = e.what();
        return 0;
    }
}

// Writes one free field of the invoice and returns the invoice's id, or 0 with the reason in
// Error. The column name comes from the database catalogue and the value is bound, so the
// request's text never becomes part of the statement.
int TFacturaEFormV33::InsertaCamposParticulares(int DoctoVeId, std::string_view Nombre, std::string_view Tipo,
                                                std::string_view Valor, std::string& Error) {
    Error.clear();
    try {
        // The field names a column of the table: it is looked up among the table's columns and
        // written as the table has it, never as the request spells it.
        auto& q = IBQuery();
        q.clear();
        q.add("SELECT TRIM(RDB$FIELD_NAME) AS COLUMNA FROM RDB$RELATION_FIELDS ");
        // System tables pad names with blanks, hence the TRIM. The match ignores case, and the key
        // column is left out so that a free field cannot move the row to another invoice.
        q.add("WHERE RDB$RELATION_NAME = 'LIBRES_FAC_VE' AND UPPER(TRIM(RDB$FIELD_NAME)) = UPPER(:NOMBRE) ");
        q.add("AND UPPER(TRIM(RDB$FIELD_NAME)) <> 'DOCTO_VE_ID' ");
        q.setText("NOMBRE", text::trim(Nombre));
        q.open();
        const std::string columna = q.text("COLUMNA");
        q.close();
        if (columna.empty()) {
            Error = "No existe el campo " + std::string(Nombre) + ".";
            return 0;
        }

        // An invoice has one row for all its free fields: the first field written inserts it and
        // later ones update it. Three fields for a new invoice thus give one insert and two
        // updates.
        q.clear();
        q.add("SELECT COUNT(*) AS CONTADOR FROM LIBRES_FAC_VE WHERE DOCTO_VE_ID = :DOCTO_VE_ID ");
        q.setInt("DOCTO_VE_ID", DoctoVeId);
        q.open();
        const std::int64_t contador = q.integer("CONTADOR");
        q.close();

        q.clear();
        if (contador == 0) {
            q.add("INSERT INTO LIBRES_FAC_VE ");
            q.add("    (DOCTO_VE_ID," + quotedIdentifier(columna) + " ) ");
            q.add("VALUES ");
            q.add("    (:DOCTO_VE_ID, :VALOR); ");
        } else {
            q.add("UPDATE LIBRES_FAC_VE ");
            q.add("SET " + quotedIdentifier(columna) + " = :VALOR ");
            q.add("WHERE (DOCTO_VE_ID = :DOCTO_VE_ID); ");
        }
        q.setInt("DOCTO_VE_ID", DoctoVeId);
        // A NUMERICO value that cannot be parsed is stored as 0.0 instead of being refused. CADENA
        // is stored as given, and a type that is neither passes an empty text.
        if (Tipo == "NUMERICO") q.setDouble("VALOR", text::parseFloat(Valor).value_or(0.0));
        else q.setText("VALOR", Tipo == "CADENA" ? Valor : std::string_view());
        q.execute();
        return DoctoVeId;
    } catch (const std::exception& e) {
        Error = e.what();
        return 0;
    }
}

}  // namespace cfdi33
