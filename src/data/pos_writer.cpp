/*
 * Stores a counter sale in three steps, in this order: Enc_Docto_PV writes the header row and
 * returns its id, Det_Docto_PV adds a line under that id, and Aplica_Docto_VM runs two stored
 * procedures on it. The statements belong to the data module and are reused from call to call, so
 * their SQL or parameters are set anew before each run. Exceptions caught here become a text in
 * Error and a result of 0 or false. No transaction is committed or rolled back here.
 */
#include <stdexcept>
#include <string>

#include "data/data_module.h"

namespace data {
namespace {

[[noreturn]] void abortWith(std::string message) { throw std::runtime_error(std::move(message)); }

constexpr const char* kSinApertura = "La caja no cuenta con una apertura en el periodo indicado.";

// The register's latest opening up to `momento` must not be closed yet.
void compruebaApertura(db::Statement& q, int vCaja_Id, const text::DateTime& momento) {
    q.clear();
    q.add("SELECT FIRST 1 A.MOVTO_CAJA_ID ");
    q.add("FROM MOVTOS_CAJAS A ");
    q.add("WHERE A.FECHA_HORA_CREACION <= :FECHA_HORA_CREACION ");
    q.add("AND A.CAJA_ID = :CAJA_ID ");
    q.add("AND A.TIPO_MOVTO = 'A' ");
    q.add("ORDER BY A.FECHA_HORA_CREACION DESC ");
    q.setDateTime("FECHA_HORA_CREACION", momento).setInt("CAJA_ID", vCaja_Id);
    q.open();
    if (q.eof()) abortWith(kSinApertura);
    const std::int64_t apertura = q.field("MOVTO_CAJA_ID").asInt64();
    q.close();

    q.clear();
    q.add("SELECT MOVTO_CAJA_CIERRE_ID ");
    q.add("FROM GET_CIERRE_APERTURA (:MOVTO_CAJA_APERTURA_ID) ");
    q.setInt("MOVTO_CAJA_APERTURA_ID", apertura);
    q.open();
    // No row, or an id that is not positive, is taken as an opening without a closing, and the
    // check ends there.
    const std::int64_t cierre = q.eof() ? 0 : q.field("MOVTO_CAJA_CIERRE_ID").asInt64();
    q.close();
    if (cierre > 0) {
        q.clear();
        q.add("SELECT FECHA_HORA_CREACION ");
        q.add("FROM MOVTOS_CAJAS ");
        q.add("WHERE MOVTO_CAJA_ID = :MOVTO_CAJA_ID ");
        q.setInt("MOVTO_CAJA_ID", cierre);
        q.open();
        // A closing bars the sale only when momento is later than it: closed at 18:00:00, a sale
        // at 18:00:00 passes and one at 18:00:01 is refused. The flag is taken before q closes
        // because the field belongs to the open row.
        const bool cerrada = !q.eof() && momento > q.field("FECHA_HORA_CREACION").asDateTime();
        q.close();
        if (cerrada) abortWith(kSinApertura);
    }
}

// A folio no applied sale has.
void compruebaFolio(db::Statement& q, const std::string& folio) {
    // Only rows with APLICADO 'S' and type "V" count, so a folio held by an unapplied document
    // does not stop the sale.
    q.clear();
    q.add("SELECT DOCTO_PV_ID FROM DOCTOS_PV WHERE FOLIO = :FOLIO AND TIPO_DOCTO = :TIPO_DOCTO AND APLICADO = 'S' ");
    q.setText("FOLIO", folio).setText("TIPO_DOCTO", "V");
    q.open();
    const std::int64_t existente = q.eof() ? 0 : q.field("DOCTO_PV_ID").asInt64();
    q.close();
    if (existente > 0)
        abortWith("El folio ya se encuentra registrado," + folio + "\rverifique el consecutivo de la caja.");
}

// The client's main address; 0 without one.
std::int64_t direccionPrincipal(db::Statement& q, int vCliente_Id) {
    q.clear();
    q.add("SELECT DIR_CLI_ID ");
    q.add("FROM DIRS_CLIENTES ");
    q.add("WHERE ES_DIR_PPAL = 'S' ");
    q.add("AND CLIENTE_ID = :CLIENTE_ID ");
    q.setInt("CLIENTE_ID", vCliente_Id);
    q.open();
    const std::int64_t dirCliId = q.eof() ? 0 : q.field("DIR_CLI_ID").asInt64();
    q.close();
    return dirCliId;
}

}  // namespace

// Returns the new header's id, or 0 with the reason in Error and an empty vFolio. Error is not
// cleared on success, so callers should judge by the result. The opening is checked before
// AsignaFolioCaja is called, so a closed register asks for no folio.
int TfrmDataModule::Enc_Docto_PV(std::string_view vTipoDocumento, std::string_view vClaveCliente, int vCaja_Id,
                                 int vCajero_Id, int vCliente_Id, int vAlmacen_Id, int vVendedor_Id, int SucursalID,
                                 std::string& Error, std::string& vFolio) {
    try {
        // One reading of the clock: the ticket's date, time and creation stamp tell one instant,
        // also when the checks below carry it past midnight.
        const text::DateTime momento = text::now();
        auto& q = dsQuery1();

        compruebaApertura(q, vCaja_Id, momento);

        std::string error;
        const std::string folio = AsignaFolioCaja(vCaja_Id, error);
        // AsignaFolioCaja reports through its string argument; raising it here sends that failure
        // down the same path as the others.
        if (!error.empty()) abortWith(error);

        compruebaFolio(q, folio);
        const std::int64_t dirCliId = direccionPrincipal(q, vCliente_Id);

        std::int64_t sucursal = SucursalID;
        // A SucursalID of 0 asks for a default: the first row the database gives, in no set order,
        // or 0 when the table is empty.
        if (sucursal == 0) {
            auto& s = IBQuery();
            s.clear();
            s.add("SELECT FIRST 1 A.SUCURSAL_ID FROM SUCURSALES A ");
            s.open();
            sucursal = s.eof() ? 0 : s.field("SUCURSAL_ID").asInt64();
            s.close();
        }

        const std::int64_t id = NuevoDoctoId();
        q.clear();
        // The header precedes its lines, so its amounts start at 0. APLICADO is already 'S', which
        // means that a stored header of type "V" is what compruebaFolio finds when the same folio
        // comes up again.
        q.add("INSERT INTO DOCTOS_PV(DOCTO_PV_ID, CAJA_ID, TIPO_DOCTO, FOLIO, FECHA, HORA, CAJERO_ID, CLAVE_CLIENTE, ");
        q.add(
            "CLIENTE_ID, DIR_CLI_ID, ALMACEN_ID, MONEDA_ID, IMPUESTO_INCLUIDO, TIPO_CAMBIO, TIPO_DSCTO, DSCTO_PCTJE, ");
        q.add("DSCTO_IMPORTE, ESTATUS, APLICADO, IMPORTE_NETO, TOTAL_IMPUESTOS, IMPORTE_DONATIVO, TOTAL_FPGC, ");
        q.add("TICKET_EMITIDO, FORMA_EMITIDA, FORMA_GLOBAL_EMITIDA, CONTABILIZADO, SISTEMA_ORIGEN, VENDEDOR_ID, ");
        q.add("CARGAR_SUN, USUARIO_CREADOR, FECHA_HORA_CREACION, PERSONA, SUCURSAL_ID) ");
        q.add("VALUES(:DOCTO_PV_ID,:CAJA_ID, :TIPO_DOCTO, :FOLIO, :FECHA, :HORA, :CAJERO_ID, :CLAVE_CLIENTE, ");
        q.add(
            ":CLIENTE_ID, :DIR_CLI_ID, :ALMACEN_ID, :MONEDA_ID, :IMPUESTO_INCLUIDO, :TIPO_CAMBIO, 'P', :DSCTO_PCTJE, ");
        q.add(":DSCTO_IMPORTE, 'N', 'S', :IMPORTE_NETO, :TOTAL_IMPUESTOS, 0, 0, ");
        q.add("'S', 'N', 'N', 'N', 'PV', :VENDEDOR_ID, ");
        q.add("'S', :USUARIO_CREADOR, :FECHA_HORA_CREACION, :PERSONA, :SUCURSAL_ID) ");
        q.setInt("DOCTO_PV_ID", id).setInt("CAJA_ID", vCaja_Id).setText("TIPO_DOCTO", vTipoDocumento);
        q.setText("FOLIO", folio).setDate("FECHA", momento.date).setDateTime("HORA", momento);
        q.setInt("CAJERO_ID", vCajero_Id).setText("CLAVE_CLIENTE", vClaveCliente).setInt("CLIENTE_ID", vCliente_Id);
        q.setInt("DIR_CLI_ID", dirCliId).setInt("ALMACEN_ID", vAlmacen_Id).setInt("MONEDA_ID", 1);
        q.setText("IMPUESTO_INCLUIDO", "S")
            .setInt("TIPO_CAMBIO", 1)
            .setInt("DSCTO_PCTJE", 0)
            .setInt("DSCTO_IMPORTE", 0);
        q.setInt("IMPORTE_NETO", 0).setInt("TOTAL_IMPUESTOS", 0).setInt("VENDEDOR_ID", vVendedor_Id);
        q.setText("USUARIO_CREADOR", "SYSDBA").setDateTime("FECHA_HORA_CREACION", momento);
        q.setText("PERSONA", folio).setInt("SUCURSAL_ID", sucursal);
        q.execute();
        vFolio = folio;
        return static_cast<int>(id);
    } catch (const std::exception& e) {
        Error = std::string("Error al generar el encabezado de la venta. ") + e.what();
        vFolio.clear();
        return 0;
    }
}

// Adds one line to header vEncId, which must be a non-zero id returned by Enc_Docto_PV; it is not
// checked here. Returns the line's id, or 0 with Error set when the insert fails.
int TfrmDataModule::Det_Docto_PV(int vEncId, int vArticuloID, int vVendedor_Id, double vUnidades,
                                 double vPrecioUnitario, double vDscto, std::string_view vClaveArtDev,
                                 std::string_view /*vNotas*/, std::string& Error) {
    const std::int64_t id = NuevoDoctoId();
    try {
        auto& q = dsQuery1();
        q.clear();
        q.add("INSERT INTO DOCTOS_PV_DET(DOCTO_PV_DET_ID, DOCTO_PV_ID,");
        q.add("CLAVE_ARTICULO, ARTICULO_ID, UNIDADES, UNIDADES_DEV,");
        q.add("PRECIO_UNITARIO, PRECIO_UNITARIO_IMPTO, ");
        q.add("PCTJE_DSCTO, PRECIO_TOTAL_NETO, PRECIO_MODIFICADO, VENDEDOR_ID,");
        q.add("PCTJE_COMIS, ROL, POSICION)");
        q.add("VALUES(:DOCTO_PV_DET_ID, :DOCTO_PV_ID,");
        q.add(":CLAVE_ARTICULO, :ARTICULO_ID, :UNIDADES, :UNIDADES_DEV,");
        q.add(":PRECIO_UNITARIO, :PRECIO_UNITARIO_IMPTO, ");
        q.add(":PCTJE_DSCTO, :PRECIO_TOTAL_NETO, :PRECIO_MODIFICADO, :VENDEDOR_ID,");
        q.add(":PCTJE_COMIS, :ROL, :POSICION)");
        q.setInt("DOCTO_PV_DET_ID", id).setInt("DOCTO_PV_ID", vEncId);
        q.setText("CLAVE_ARTICULO", vClaveArtDev).setInt("ARTICULO_ID", vArticuloID);
        q.setDouble("UNIDADES", vUnidades).setInt("UNIDADES_DEV", 0);
        q.setDouble("PRECIO_UNITARIO", vPrecioUnitario).setDouble("PRECIO_UNITARIO_IMPTO", vPrecioUnitario);
        // The line total is worked out here: 4 units at 12.5 store 50. vDscto goes into
        // PCTJE_DSCTO and does not enter the product.
        q.setDouble("PCTJE_DSCTO", vDscto).setDouble("PRECIO_TOTAL_NETO", vPrecioUnitario * vUnidades);
        q.setText("PRECIO_MODIFICADO", "P").setInt("VENDEDOR_ID", vVendedor_Id);
        q.setInt("PCTJE_COMIS", 0).setText("ROL", "N").setInt("POSICION", -1);
        q.execute();
        return static_cast<int>(id);
    } catch (const std::exception& e) {
        Error = std::string("Error al generar el detalle de la Venta Mostrador: ") + e.what();
        return 0;
    }
}

// Returns false with Error set as soon as one procedure throws. What the first one changed is not
// undone here, so that is up to the caller.
bool TfrmDataModule::Aplica_Docto_VM(int& vEncId, std::string& Error) {
    try {
        // The list order is the run order: spAplicaDoctoVM is not reached when spCalTotalesVM
        // throws.
        for (db::Statement* sp : {&spCalTotalesVM(), &spAplicaDoctoVM()}) {
            // If execute throws, the close after it is skipped, so the statement may still be open
            // from an earlier failed call; closing first covers that.
            sp->close();
            sp->setInt("DOCTO_PV_ID", vEncId);
            sp->execute();
            sp->close();
        }
        return true;
    } catch (const std::exception& e) {
        Error = std::string("Error al aplicar la Orden de venta: ") + e.what();
        return false;
    }
}

}  // namespace data
