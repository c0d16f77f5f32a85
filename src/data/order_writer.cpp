/*
 * Writes a sales document's header, its extra fields and its final applied state in the ERP's
 * tables. A document starts with NuevoPedido, which fills in the missing ids, draws a folio and
 * inserts the header unapplied with zero amounts. Once its lines exist, AplicaDoctoVe runs the
 * totals procedure and marks it applied. The methods catch standard exceptions and answer with 0
 * or false and a text in Error, so callers must test the result after each call.
 */
#include <stdexcept>
#include <string>

#include "data/conversions.h"
#include "data/data_module.h"
#include "platform/text/strings.h"

namespace data {
namespace {

// The first row's value of `field`, 0 when the statement finds no row.
std::int64_t firstInt(db::Statement& q, std::string_view field) {
    q.open();
    std::int64_t value = q.eof() ? 0 : q.field(field).asInt64();
    // Closed here so that the caller can refill the same statement for its next lookup.
    q.close();
    return value;
}

// The header insert, a few columns per line; SUCURSAL_ID belongs to the statement only for
// the ERP version 2020.
void prepareHeaderInsert(db::Statement& q, bool withBranch) {
    // Columns and values pair by position across these lines, so a column added here needs its
    // value at the same place in the VALUES text. Both `withBranch` choices must change together,
    // or the two lists differ in length.
    q.clear();
    q.add("INSERT INTO DOCTOS_VE (DOCTO_VE_ID, TIPO_DOCTO, SUBTIPO_DOCTO, FOLIO, FECHA, CLAVE_CLIENTE,");
    q.add("CLIENTE_ID, DIR_CLI_ID, DIR_CONSIG_ID, ALMACEN_ID, MONEDA_ID, TIPO_CAMBIO, TIPO_DSCTO,");
    q.add("DSCTO_PCTJE, DSCTO_IMPORTE, ESTATUS, APLICADO, FECHA_VIGENCIA_ENTREGA, ORDEN_COMPRA,");
    q.add("FECHA_ORDEN_COMPRA, FOLIO_RECIBO_MERCANCIA, FECHA_RECIBO_MERCANCIA, DESCRIPCION, IMPORTE_NETO,");
    q.add("FLETES, OTROS_CARGOS, TOTAL_IMPUESTOS, TOTAL_RETENCIONES, PESO_EMBARQUE, FORMA_EMITIDA,");
    q.add("CONTABILIZADO, ACREDITAR_CXC, SISTEMA_ORIGEN, COND_PAGO_ID, FECHA_DSCTO_PPAG, PCTJE_DSCTO_PPAG,");
    q.add("VENDEDOR_ID, PCTJE_COMIS, VIA_EMBARQUE_ID, IMPORTE_COBRO, DESCRIPCION_COBRO,");
    q.add("IMPUESTO_SUSTITUIDO_ID, IMPUESTO_SUSTITUTO_ID, USUARIO_CREADOR, ES_CFD, MODALIDAD_FACTURACION,");
    q.add("ENVIADO, FECHA_HORA_ENVIO, EMAIL_ENVIO, CFD_ENVIO_ESPECIAL, CFDI_CERTIFICADO, FECHA_HORA_CREACION,");
    q.add("USUARIO_ULT_MODIF, USUARIO_AUT_CREACION, FECHA_HORA_ULT_MODIF, CARGAR_SUN, USUARIO_AUT_MODIF,");
    q.add(withBranch ? "USUARIO_CANCELACION, FECHA_HORA_CANCELACION, USUARIO_AUT_CANCELACION, SUCURSAL_ID)"
                     : "USUARIO_CANCELACION, FECHA_HORA_CANCELACION, USUARIO_AUT_CANCELACION)");
    // The literals are the state of a new document: ESTATUS 'P', APLICADO 'N' and amounts of 0.
    // The database reads 'NOW' as its own current date or time.
    q.add(
        "VALUES (:DOCTO_VE_ID, :TIPO_DOCTO, 'N', :FOLIO, 'NOW', :CLAVE_CLIENTE, :CLIENTE_ID, :DIR_CLI_ID, "
        ":DIR_CONSIG_ID, :ALMACEN_ID, :MONEDA_ID, 0, 'P', 0, 0, 'P', 'N', :FECHA_VIGENCIA_ENTREGA, :ORDEN_COMPRA, ");
    q.add(
        ":FECHA_ORDEN_COMPRA, NULL, NULL, :DESCRIPCION, 0, 0, 0, 0, 0, 0, 'N', 'N', 'N', 'VE', :COND_PAGO_ID, "
        "NULL, 0, :VENDEDOR_ID, 0, :VIA_EMBARQUE_ID, 0, NULL, NULL, NULL, 'SYSDBA', 'N', NULL, 'N', NULL, NULL, ");
    q.add(withBranch ? "NULL, 'N', 'NOW', 'SYSDBA', NULL, 'NOW', 'S', NULL, NULL, NULL, NULL, :SUCURSAL_ID)"
                     : "NULL, 'N', 'NOW', 'SYSDBA', NULL, 'NOW', 'S', NULL, NULL, NULL, NULL)");
}

}  // namespace

// An id of 0 in `p` means "not given" and is looked up in the database. The result is the new
// document's id, or 0 with the reason in Error. Folio can already hold a value when a later step
// fails, so it counts only with a nonzero result.
int TfrmDataModule::NuevoPedido(const PedidoNuevo& p, std::string& Error, std::string& Folio) {
    Error.clear();
    try {
        auto& q = IBQuery();
        std::int64_t clienteId = p.ClienteId;
        // A given id wins over the key. The client comes first because the warehouse, address,
        // seller and currency lookups below all search by it.
        if (clienteId == 0) {
            q.clear();
            q.add("SELECT CLIENTE_ID").add("FROM CLAVES_CLIENTES").add("WHERE CLAVE_CLIENTE = :CLAVE_CLIENTE");
            q.setText("CLAVE_CLIENTE", p.dClaveCliente);
            clienteId = firstInt(q, "CLIENTE_ID");
        }
        std::int64_t sucursalId = p.SucursalID;
        if (sucursalId == 0) {
            q.clear();
            // Takes whichever branch the database returns first, as the statement sets no order.
            // The value reaches the insert only when the statement has the SUCURSAL_ID column.
            q.add("SELECT FIRST 1 A.SUCURSAL_ID FROM SUCURSALES A ");
            sucursalId = firstInt(q, "SUCURSAL_ID");
        }
        std::int64_t almacenId = p.dAlmacenId;
        if (almacenId == 0) {
            q.clear();
            q.add("SELECT A.ALMACEN_ID_USER FROM ZQVXQWEB_USUARIOS A WHERE A.CLIENTE_ID = :CLIENTE_ID ");
            q.setInt("CLIENTE_ID", clienteId);
            almacenId = firstInt(q, "ALMACEN_ID_USER");
        }
        // Today is the delivery date when none is given. A date that cannot be read fails the
        // header with its own message instead of falling back to today.
        text::Date entrega = text::now().date;
        if (!p.dFechaVigenciaEntrega.empty()) {
            try {
                entrega = StrToDate(p.dFechaVigenciaEntrega);
            } catch (const std::invalid_argument&) {
                throw std::runtime_error("Error en la fecha de entrega.");
            }
        }
        std::int64_t dirCliId = p.DirCliId;
        if (dirCliId == 0) {
            q.clear();
            q.add("SELECT A.DIR_CLI_ID FROM DIRS_CLIENTES A WHERE A.CLIENTE_ID = :CLIENTE_ID AND A.ES_DIR_PPAL = 'S' ");
            q.setInt("CLIENTE_ID", clienteId);
            dirCliId = firstInt(q, "DIR_CLI_ID");
        }
        // The billing address goes to DIR_CLI_ID and the delivery address to DIR_CONSIG_ID. With
        // DirCliId 7 and DirFacId 0 both columns get 7; with DirFacId 9 they get 9 and 7.
        const std::int64_t dirFacId = p.DirFacId != 0 ? p.DirFacId : dirCliId;
        std::int64_t vendedorId = p.VendedorID;
        if (vendedorId == 0) {
            q.clear();
            q.add("SELECT A.VENDEDOR_ID FROM CLIENTES A WHERE A.CLIENTE_ID = :CLIENTE_ID ");
            q.setInt("CLIENTE_ID", clienteId);
            vendedorId = firstInt(q, "VENDEDOR_ID");
        }
        // Third choice for the seller, after the request's and the client's own: the one marked as
        // default.
        if (vendedorId == 0) {
            q.clear();
            q.add("SELECT VENDEDOR_ID FROM VENDEDORES WHERE ES_PREDET = 'S' ");
            vendedorId = firstInt(q, "VENDEDOR_ID");
        }
        q.clear();
        // Currency and payment terms come from the client's record; nothing in `p` replaces them
        // here.
        q.add("SELECT C.MONEDA_ID, C.COND_PAGO_ID ").add("FROM CLIENTES C").add("WHERE C.CLIENTE_ID = :CLIENTE_ID");
        q.setInt("CLIENTE_ID", clienteId);
        q.open();
        const std::int64_t monedaId = q.eof() ? 0 : q.field("MONEDA_ID").asInt64();
        const std::int64_t condPagoId = q.eof() ? 0 : q.field("COND_PAGO_ID").asInt64();
        q.close();

        try {
            const bool withBranch = gVersionBD == "2020";
            // The insert's text is in `q` from here until execute, so the id and folio calls in
            // between must not refill this statement. Its parameters are set after them.
            prepareHeaderInsert(q, withBranch);
            const std::int64_t doctoVeId = NuevoDoctoId();

            std::string error;
            // The folio is drawn and checked with the document type as requested, before "ZENQO"
            // is turned into "P" for storing. Folio series can therefore differ for the two while
            // both are kept as orders.
            Folio = AsignaFolioFacVe(static_cast<int>(doctoVeId), p.dSerie, p.TipoDocto, error);
            if (!error.empty()) throw std::runtime_error("Serie: " + error);
            if (ExisteFolio(Folio, p.TipoDocto, error)) throw std::runtime_error("Existe Serie: " + error);

            const std::string tipo = p.TipoDocto == "ZENQO" ? "P" : p.TipoDocto;
            const bool pedido = tipo == "P";
            q.setInt("DOCTO_VE_ID", doctoVeId).setText("TIPO_DOCTO", tipo).setText("FOLIO", Folio);
            q.setText("CLAVE_CLIENTE", p.dClaveCliente).setInt("CLIENTE_ID", clienteId);
            q.setInt("DIR_CLI_ID", dirFacId).setInt("DIR_CONSIG_ID", dirCliId);
            // Warehouse and delivery date belong to orders; other document types store NULL,
            // whatever was resolved above.
            if (pedido) q.setInt("ALMACEN_ID", almacenId).setDate("FECHA_VIGENCIA_ENTREGA", entrega);
            else q.setNull("ALMACEN_ID").setNull("FECHA_VIGENCIA_ENTREGA");
            q.setInt("MONEDA_ID", monedaId);
            // FechaOC is parsed only when there is a purchase order, so a blank order number also
            // makes its date irrelevant.
            if (!text::trim(p.OrdenCompra).empty()) {
                q.setText("ORDEN_COMPRA", p.OrdenCompra).setDateTime("FECHA_ORDEN_COMPRA", StrToDateTime(p.FechaOC));
            } else {
                q.setNull("ORDEN_COMPRA").setNull("FECHA_ORDEN_COMPRA");
            }
            q.setText("DESCRIPCION", p.dDescripcion).setInt("COND_PAGO_ID", condPagoId);
            q.setInt("VENDEDOR_ID", vendedorId);
            // Ids start at 1; 0 or a negative value means no shipping method and is stored as
            // NULL.
            if (p.ViaEmbarqueID >= 1) q.setInt("VIA_EMBARQUE_ID", p.ViaEmbarqueID);
            else q.setNull("VIA_EMBARQUE_ID");
            // The parameter exists only in the statement text with the branch column, so it is set
            // under the same condition.
            if (withBranch) q.setInt("SUCURSAL_ID", sucursalId);
            q.execute();
            Error.clear();
            return static_cast<int>(doctoVeId);
        } catch (const std::exception& e) {
            // The outer catch adds its own prefix, so a failure from here reads "Error al generar
            // el encabezado", then "Insertar encabezado", then the cause. A lookup that fails
            // earlier lacks the middle part, which tells the two stages apart.
            throw std::runtime_error(std::string("Insertar encabezado") + e.what());
        }
    } catch (const std::exception& e) {
        Error = std::string("Error al generar el encabezado.\rError: ") + e.what() + "\r Version BD: " + gVersionBD;
        return 0;
    }
}

// Returns the id it was given, not a new one, or 0 on failure.
int TfrmDataModule::InsertaCamposParticulares(int DoctoVeId, const std::array<std::string, 10>& campos,
                                              std::string& Error) {
    static constexpr const char* kColumns[] = {"UF_RAZONSOCIAL", "UF_EMAIL",        "UF_CONTACTO", "UF_CIUDAD",
                                               "UF_ESTADO",      "UF_NOCOTIZACION", "UF_CANDADO"};
    Error.clear();
    try {
        auto& q = IBQuery();
        q.clear();
        q.add("INSERT INTO LIBRES_PED_VE ");
        q.add(
            "(DOCTO_VE_ID, UF_RAZONSOCIAL, UF_EMAIL, UF_CONTACTO, UF_CIUDAD, UF_ESTADO, UF_NOCOTIZACION, UF_CANDADO) ");
        q.add("VALUES ");
        q.add(
            "(:DOCTO_VE_ID, :UF_RAZONSOCIAL, :UF_EMAIL, :UF_CONTACTO, :UF_CIUDAD, :UF_ESTADO, :UF_NOCOTIZACION, "
            ":UF_CANDADO); ");
        q.setInt("DOCTO_VE_ID", DoctoVeId);
        // Campo8 to Campo10 have no column.
        for (std::size_t i = 0; i < std::size(kColumns); ++i) q.setText(kColumns[i], campos[i]);
        q.execute();
        return DoctoVeId;
    } catch (const std::exception& e) {
        Error = e.what();
        return 0;
    }
}

// The totals come before the mark, so a failing procedure leaves APLICADO as it was. Error is
// written on failure alone: after a true result it may still hold an older text.
bool TfrmDataModule::AplicaDoctoVe(int DoctoVeId, std::string_view SoloLectura, std::string& Error) {
    try {
        auto& totals = spCalcTotalesVe();
        totals.close();
        totals.setInt("DOCTO_VE_ID", DoctoVeId).setText("SOLO_LECTURA", SoloLectura);
        totals.execute();
        totals.close();
        auto& q = IBQuery();
        q.clear();
        q.add("UPDATE DOCTOS_VE SET APLICADO = 'S' WHERE ( DOCTO_VE_ID = :DOCTO_VE_ID ) ");
        q.setInt("DOCTO_VE_ID", DoctoVeId);
        q.execute();
        return true;
    } catch (const std::exception& e) {
        Error = e.what();
        return false;
    }
}

}  // namespace data
