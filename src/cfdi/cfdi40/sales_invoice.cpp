#include <stdexcept>

#include "cfdi/cfdi40/issue_documents.h"
#include "cfdi/cfdi40/series_counter.h"
#include "cfdi/common/consignee_copy.h"
#include "cfdi/common/engine_query.h"
#include "cfdi/common/savepoint.h"
#include "erp/folio_text.h"
#include "erp/sales_series.h"
#include "platform/text/strings.h"

namespace cfdi40 {
namespace {

using text::Decimal;

// Credit terms: the instalments of `condPagoId` add up to more than 0 days.
bool esCredito(cfdi::EngineQuery& q, std::int64_t condPagoId) {
    if (condPagoId == 0) return false;
    q.clear();
    q.add(
        "SELECT CAST(SUM(DIAS_PLAZO) AS NUMERIC(18,2)) AS DIAS FROM PLAZOS_COND_PAG WHERE COND_PAGO_ID = "
        ":COND_PAGO_ID");
    q.setInt("COND_PAGO_ID", condPagoId);
    q.open();
    const bool credito = !q.eof() && !q.field("DIAS").isNull() && q.field("DIAS").asDecimal().toDouble() >= 1;
    q.close();
    return credito;
}

void setIdOrNull(cfdi::EngineQuery& q, std::string_view name, std::int64_t id) {
    if (id < 1) q.setNull(name);
    else q.setInt(name, id);
}

}  // namespace

int DocumentosEmision::ObtenerDoctoId() {
    cfdi::EngineQuery sp(issueTransaction());
    sp.sql("EXECUTE PROCEDURE GEN_DOCTO_ID");
    sp.execute();
    return sp.field("DOCTO_ID").asInt();
}

int DocumentosEmision::GetCatalogoId() {
    cfdi::EngineQuery sp(issueTransaction());
    sp.sql("EXECUTE PROCEDURE GEN_CATALOGO_ID");
    sp.execute();
    return sp.field("CATALOGO_ID").asInt();
}

int DocumentosEmision::CreaDoctoVe(int DoctoPedID, int LugarExp, int ConsigId, int FormaCobroId, std::string_view serie,
                                   std::string_view UsoCFDI, std::string_view lDescripcion, std::string& Error) {
    db::Transaction& tr = issueTransaction();
    try {
        cfdi::Savepoint savepoint(tr, "CREA_DOCTO_VE");
        cfdi::EngineQuery q(tr);
        std::string error;

        // The source's row is held until the caller's transaction ends: a second invoice of the
        // same document waits here, then finds the first one's link and is refused.
        const std::string folioFuente = cfdi::readLocked(q, "DOCTOS_VE", "DOCTO_VE_ID", DoctoPedID, "FOLIO");
        q.clear();
        q.add("SELECT COUNT(*) AS FACTURAS FROM DOCTOS_VE_LIGAS A ");
        q.add("INNER JOIN DOCTOS_VE B ON ( B.DOCTO_VE_ID = A.DOCTO_VE_DEST_ID ) ");
        q.add("WHERE A.DOCTO_VE_FTE_ID = :DOCTO_VE_ID AND B.TIPO_DOCTO = 'F' ");
        q.setInt("DOCTO_VE_ID", DoctoPedID);
        q.open();
        const bool facturado = q.integer("FACTURAS") > 0;
        q.close();
        if (facturado) throw std::runtime_error("El documento " + folioFuente + " ya se facturó anteriormente. ");

        // A series of more than three characters forms no folio (and no row holds it).
        if (serie != "@" && text::characters(serie).size() > kSerieMax)
            throw std::runtime_error("No es posible formar el folio de la serie " + std::string(serie) + ".");

        std::int64_t formaCobro = FormaCobroId;
        if (FormaCobroId < 1) {
            q.sql("SELECT FIRST 1 A.FORMA_COBRO_CC_ID FROM FORMAS_COBRO_CC A ORDER BY A.FORMA_COBRO_CC_ID");
            q.open();
            formaCobro = q.integer("FORMA_COBRO_CC_ID");
            q.close();
        }

        // The series' counter, the invoice series' own row first.
        q.clear();
        q.add("SELECT FIRST 1 A.FOLIO_VENTAS_ID FROM FOLIOS_VENTAS A WHERE A.SERIE = :SERIE ");
        q.add("ORDER BY CASE WHEN A.TIPO_DOCTO = 'F' THEN 0 ELSE 1 END, A.FOLIO_VENTAS_ID");
        q.setText("SERIE", serie);
        q.open();
        const std::int64_t serieId = q.integer("FOLIO_VENTAS_ID");
        q.close();
        const std::int64_t consecutivo = erp::consecutivoBloqueado(q, serieId);

        std::string serieVnta;
        const std::string numero = std::to_string(consecutivo);
        const std::string folio = erp::Rellena(serie == "@" ? numero : std::string(serie) + numero, serieVnta);
        // A folio the ERP cannot hold (no series letters fit, or the number overflows nine
        // characters) is refused rather than written into the header.
        if (folio.empty())
            throw std::runtime_error("No es posible formar el folio de la serie " + std::string(serie) + ".");

        q.clear();
        q.add("SELECT FIRST 1 A.DOCTO_VE_ID FROM DOCTOS_VE A WHERE A.TIPO_DOCTO = 'F' AND A.FOLIO = :FOLIO");
        q.setText("FOLIO", folio);
        q.open();
        const bool existe = !q.eof();
        q.close();
        if (existe)
            throw std::runtime_error("La factura con folio \"" + folio +
                                     "\" ya existe en Microsip, no es posible continuar.");

        FolioFacVENuew = folio;

        const int id = NuevoDoctoVe(DoctoPedID, LugarExp, ConsigId, "F", folio, UsoCFDI, lDescripcion, error);
        if (id == 0) throw std::runtime_error(error);

        std::vector<RenglonVe> renglones;
        q.clear();
        q.add("SELECT * FROM DOCTOS_VE_DET WHERE DOCTO_VE_ID = :DOCTO_VE_ID ORDER BY POSICION, DOCTO_VE_DET_ID");
        q.setInt("DOCTO_VE_ID", DoctoPedID);
        for (q.open(); !q.eof(); q.next()) {
            RenglonVe r;
            r.pedId = DoctoPedID;
            r.pedDetId = q.field("DOCTO_VE_DET_ID").asInt();
            r.doctoVeId = id;
            r.articuloId = q.field("ARTICULO_ID").asInt();
            r.unidades = q.field("UNIDADES").asDecimal();
            r.precio = q.field("PRECIO_UNITARIO").asDecimal();
            r.importe = q.field("PRECIO_TOTAL_NETO").asDecimal();
            r.pctjeDscto = q.field("PCTJE_DSCTO").asDecimal();
            r.dsctoArt = q.field("DSCTO_ART").asDecimal();
            r.pctjeDsctoCli = q.field("PCTJE_DSCTO_CLI").asDecimal();
            r.dsctoExtra = q.field("DSCTO_EXTRA").asDecimal();
            r.pctjeDsctoVol = q.field("PCTJE_DSCTO_VOL").asDecimal();
            r.pctjeDsctoPromo = q.field("PCTJE_DSCTO_PROMO").asDecimal();
            r.pctjeComis = q.field("PCTJE_COMIS").asDecimal();
            r.rol = q.text("ROL");
            r.notas = q.text("NOTAS");
            r.claArt = q.text("CLAVE_ARTICULO");
            renglones.push_back(std::move(r));
        }
        q.close();
        for (const RenglonVe& r : renglones)
            if (!RenglonDoctoVe(r, error)) throw std::runtime_error(error);

        q.clear();
        q.add("SELECT A.COND_PAGO_ID FROM DOCTOS_VE A WHERE A.DOCTO_VE_ID = :DOCTO_VE_ID");
        q.setInt("DOCTO_VE_ID", DoctoPedID);
        q.open();
        const std::int64_t condPagoId = q.integer("COND_PAGO_ID");
        q.close();
        if (!esCredito(q, condPagoId)) {
            try {
                q.clear();
                q.add(
                    "INSERT INTO FORMAS_COBRO_DOCTOS (FORMA_COBRO_DOC_ID, NOM_TABLA_DOCTOS, DOCTO_ID, "
                    "FORMA_COBRO_ID, ");
                q.add("NUM_CTA_PAGO, CLAVE_SIS_FORMA_COB, REFERENCIA, IMPORTE) ");
                q.add("VALUES (-1, 'DOCTOS_VE', :DOCTO_ID, :FORMA_COBRO_ID, NULL, 'CC', '', 0)");
                q.setInt("DOCTO_ID", id).setInt("FORMA_COBRO_ID", formaCobro);
                q.execute();
            } catch (const std::exception& e) {
                throw std::runtime_error("Insertar forma de cobro. Error: " + std::string(e.what()));
            }
        }

        q.clear();
        q.add("SELECT FIRST 1 B.FOLIOS_FISCALES_ID FROM FOLIOS_VENTAS A ");
        q.add("LEFT JOIN FOLIOS_FISCALES B ON (B.SERIE = A.SERIE) ");
        q.add("WHERE A.TIPO_DOCTO = 'F' AND A.MODALIDAD_FACTURACION = 'CFDI' AND A.SERIE = :SERIE ");
        q.add("ORDER BY B.FOLIOS_FISCALES_ID NULLS LAST");
        q.setText("SERIE", serie);
        q.open();
        std::int64_t fiscalId = q.integer("FOLIOS_FISCALES_ID");
        q.close();
        if (fiscalId == 0) {
            fiscalId = ObtenerDoctoId();
            insertaSerieFiscal(q, fiscalId, text::upper(serie));
        }

        q.clear();
        q.add("INSERT INTO USOS_FOLIOS_FISCALES (USO_FOLIO_ID, FOLIOS_FISCALES_ID, FOLIO, FECHA, SISTEMA, DOCTO_ID) ");
        q.add("VALUES (:USO_FOLIO_ID, :FOLIOS_FISCALES_ID, :FOLIO, :FECHA, 'VE', :DOCTO_ID)");
        q.setInt("USO_FOLIO_ID", ObtenerDoctoId()).setInt("FOLIOS_FISCALES_ID", fiscalId);
        q.setInt("FOLIO", consecutivo).setDate("FECHA", text::now().date).setInt("DOCTO_ID", id);
        q.execute();

        q.sql("EXECUTE PROCEDURE CALC_TOTALES_DOCTO_VE( :DOCTO_VE_ID , :SOLO_LECTURA );");
        q.setInt("DOCTO_VE_ID", id).setText("SOLO_LECTURA", "N");
        q.execute();
        q.close();
        q.sql("EXECUTE PROCEDURE APLICA_DOCTO_VE(:V_DOCTO_VE_ID)");
        q.setInt("V_DOCTO_VE_ID", id);
        q.execute();
        q.close();

        GeneraXmlVe40(id, "F", Error);
        if (!text::trim(Error).empty())
            throw std::runtime_error("Ocurrió un error al momento de generar la factura electrónica. \r" + Error);

        if (!ModificaFoliosSiguientes(Decimal::fromInt(consecutivo + 1), static_cast<int>(serieId), error))
            throw std::runtime_error(error);

        savepoint.keep();
        return id;
    } catch (const std::exception& e) {
        Error = "Error general al crear la factura: " + std::string(e.what());
        return 0;
    }
}

int DocumentosEmision::NuevoDoctoVe(int pedId, int LugarExp, int dirCliId, std::string_view tipoDocto,
                                    std::string_view folio, std::string_view UsoCFDI, std::string_view lDescripcion,
                                    std::string& Error) {
    const std::string documento = tipoDocto == "F" ? "factura" : "";
    db::Transaction& tr = issueTransaction();
    try {
        cfdi::Savepoint savepoint(tr, "NUEVO_DOCTO_VE");
        cfdi::EngineQuery q(tr);

        q.sql("SELECT FIRST 1 SUCURSAL_ID FROM SUCURSALES ORDER BY SUCURSAL_ID");
        q.open();
        const std::int64_t sucursal = q.integer("SUCURSAL_ID");
        q.close();

        q.clear();
        q.add("SELECT A.* FROM DOCTOS_VE A WHERE A.DOCTO_VE_ID = :DOCTO_VE_ID");
        q.setInt("DOCTO_VE_ID", pedId);
        q.open();
        const std::int64_t condPagoId = q.integer("COND_PAGO_ID");
        const std::int64_t clienteId = q.integer("CLIENTE_ID");
        std::int64_t viaEmbarque = q.integer("VIA_EMBARQUE_ID");
        const std::string ordenCompra = q.text("ORDEN_COMPRA");
        const bool hayFechaOrden = !q.eof() && !q.field("FECHA_ORDEN_COMPRA").isNull();
        const text::DateTime fechaOrden = hayFechaOrden ? q.field("FECHA_ORDEN_COMPRA").asDateTime() : text::DateTime{};
        const std::string tipoDscto = q.text("TIPO_DSCTO");
        const Decimal dsctoPctje = q.decimal("DSCTO_PCTJE");
        const Decimal dsctoImporte = q.decimal("DSCTO_IMPORTE");
        const std::string descripcion = q.text("DESCRIPCION");
        const std::int64_t almacen = q.integer("ALMACEN_ID");
        const std::int64_t vendedor = q.integer("VENDEDOR_ID");
        Decimal tipoCambio = q.decimal("TIPO_CAMBIO");
        const std::int64_t moneda = q.integer("MONEDA_ID");
        const std::string claveCliente = q.text("CLAVE_CLIENTE");
        q.close();

        Decimal pctjeDsctoPpag;
        std::int64_t diasPpag = 0;
        std::string credito;
        if (condPagoId != 0) {
            q.clear();
            q.add(
                "SELECT A.PCTJE_DSCTO_PPAG, A.DIAS_PPAG FROM CONDICIONES_PAGO A WHERE A.COND_PAGO_ID = :COND_PAGO_ID");
            q.setInt("COND_PAGO_ID", condPagoId);
            q.open();
            if (!q.eof()) pctjeDsctoPpag = q.field("PCTJE_DSCTO_PPAG").asDecimal();
            diasPpag = q.integer("DIAS_PPAG");
            q.close();
            credito = esCredito(q, condPagoId) ? "S" : "N";
        }

        if (viaEmbarque == 0) {
            for (const char* sql :
                 {"SELECT FIRST 1 A.VIA_EMBARQUE_ID FROM DIRS_CLIENTES A WHERE A.CLIENTE_ID = :CLIENTE_ID "
                  "AND A.ES_DIR_PPAL = 'S' ORDER BY A.DIR_CLI_ID",
                  "SELECT FIRST 1 A.VIA_EMBARQUE_ID FROM VIAS_EMBARQUE A WHERE A.ES_PREDET = 'S' "
                  "ORDER BY A.VIA_EMBARQUE_ID",
                  "SELECT FIRST 1 A.VIA_EMBARQUE_ID FROM VIAS_EMBARQUE A ORDER BY A.VIA_EMBARQUE_ID"}) {
                q.sql(sql);
                if (q.hasParam("CLIENTE_ID")) q.setInt("CLIENTE_ID", clienteId);
                q.open();
                viaEmbarque = q.integer("VIA_EMBARQUE_ID");
                q.close();
                if (viaEmbarque != 0) break;
            }
            if (viaEmbarque == 0) throw std::runtime_error("Verifique la vía de embarque");
        }

        std::int64_t dirCli = dirCliId;
        if (dirCli == 0) {
            q.clear();
            q.add(
                "SELECT FIRST 1 A.DIR_CLI_ID FROM DIRS_CLIENTES A WHERE A.CLIENTE_ID = :CLIENTE_ID AND A.ES_DIR_PPAL = "
                "'S' ");
            q.add("ORDER BY A.DIR_CLI_ID");
            q.setInt("CLIENTE_ID", clienteId);
            q.open();
            dirCli = q.integer("DIR_CLI_ID");
            q.close();
        }

        if (tipoCambio.units == 0) tipoCambio = Decimal::fromInt(1);
        gmetodoPagoSat = credito == "S" ? "PPD" : "PUE";
        const text::DateTime ahora = text::now();
        const text::Date hoy = ahora.date;

        const int id = ObtenerDoctoId();
        q.clear();
        q.add(
            "INSERT INTO DOCTOS_VE (DOCTO_VE_ID, TIPO_DOCTO, SUBTIPO_DOCTO, FOLIO, FECHA, HORA, CLAVE_CLIENTE, "
            "CLIENTE_ID, ");
        q.add(
            "DIR_CLI_ID, DIR_CONSIG_ID, ALMACEN_ID, LUGAR_EXPEDICION_ID, MONEDA_ID, TIPO_CAMBIO, TIPO_DSCTO, "
            "DSCTO_PCTJE, ");
        q.add("DSCTO_IMPORTE, ESTATUS, APLICADO, FECHA_VIGENCIA_ENTREGA, ORDEN_COMPRA, FECHA_ORDEN_COMPRA, ");
        q.add("FOLIO_RECIBO_MERCANCIA, FECHA_RECIBO_MERCANCIA, DESCRIPCION, IMPORTE_NETO, FLETES, OTROS_CARGOS, ");
        q.add("TOTAL_IMPUESTOS, TOTAL_RETENCIONES, TOTAL_ANTICIPOS, PESO_EMBARQUE, FORMA_EMITIDA, CONTABILIZADO, ");
        q.add(
            "ACREDITAR_CXC, SISTEMA_ORIGEN, COND_PAGO_ID, FECHA_DSCTO_PPAG, PCTJE_DSCTO_PPAG, VENDEDOR_ID, "
            "PCTJE_COMIS, ");
        q.add("VIA_EMBARQUE_ID, IMPORTE_COBRO, DESCRIPCION_COBRO, IMPUESTO_SUSTITUIDO_ID, IMPUESTO_SUSTITUTO_ID, ");
        q.add(
            "USUARIO_CREADOR, ES_CFD, MODALIDAD_FACTURACION, ENVIADO, FECHA_HORA_ENVIO, EMAIL_ENVIO, "
            "CFD_ENVIO_ESPECIAL, ");
        q.add(
            "USO_CFDI, METODO_PAGO_SAT, CFDI_CERTIFICADO, FECHA_HORA_CREACION, USUARIO_ULT_MODIF, "
            "USUARIO_AUT_CREACION, ");
        q.add("FECHA_HORA_ULT_MODIF, CARGAR_SUN, USUARIO_AUT_MODIF, USUARIO_CANCELACION, FECHA_HORA_CANCELACION, ");
        q.add("USUARIO_AUT_CANCELACION, SUCURSAL_ID) ");
        q.add("VALUES (:DOCTO_VE_ID, :TIPO_DOCTO, 'N', :FOLIO, :FECHA, :HORA, :CLAVE_CLIENTE, :CLIENTE_ID, ");
        q.add(
            ":DIR_CLI_ID, :DIR_CONSIG_ID, :ALMACEN_ID, :LUGAR_EXPEDICION_ID, :MONEDA_ID, :TIPO_CAMBIO, :TIPO_DSCTO, "
            ":DSCTO_PCTJE, ");
        q.add(":DSCTO_IMPORTE, 'N', 'N', NULL, :ORDEN_COMPRA, :FECHA_ORDEN_COMPRA, ");
        q.add("NULL, NULL, :DESCRIPCION, 0, 0, 0, ");
        q.add("0, 0, 0, 0, 'N', 'N', ");
        q.add("'N', 'VE', :COND_PAGO_ID, :FECHA_DSCTO_PPAG, :PCTJE_DSCTO_PPAG, :VENDEDOR_ID, 0, ");
        q.add(":VIA_EMBARQUE_ID, 0, NULL, NULL, NULL, ");
        q.add("'SYSDBA', 'S', 'CFDI', 'N', :AHORA, NULL, 'N', ");
        q.add(":USO_CFDI, :METODO_PAGO_SAT, 'N', :AHORA, 'SYSDBA', NULL, ");
        q.add(":AHORA, 'S', NULL, NULL, NULL, ");
        q.add("NULL, :SUCURSAL_ID)");
        q.setInt("DOCTO_VE_ID", id).setText("TIPO_DOCTO", tipoDocto).setText("FOLIO", folio);
        q.setDate("FECHA", hoy).setDateTime("HORA", ahora);
        q.setText("CLAVE_CLIENTE", claveCliente).setInt("CLIENTE_ID", clienteId);
        setIdOrNull(q, "DIR_CLI_ID", dirCli);
        setIdOrNull(q, "DIR_CONSIG_ID", dirCli);
        q.setInt("ALMACEN_ID", almacen);
        setIdOrNull(q, "LUGAR_EXPEDICION_ID", LugarExp);
        q.setInt("MONEDA_ID", moneda).setDecimal("TIPO_CAMBIO", tipoCambio).setText("TIPO_DSCTO", tipoDscto);
        q.setDecimal("DSCTO_PCTJE", dsctoPctje).setDecimal("DSCTO_IMPORTE", dsctoImporte);
        if (ordenCompra.empty()) {
            q.setNull("ORDEN_COMPRA").setNull("FECHA_ORDEN_COMPRA");
        } else {
            q.setText("ORDEN_COMPRA", ordenCompra);
            if (hayFechaOrden) q.setDate("FECHA_ORDEN_COMPRA", fechaOrden.date);
            else q.setNull("FECHA_ORDEN_COMPRA");
        }
        q.setText("DESCRIPCION", text::leftCharacters(descripcion + " " + std::string(lDescripcion), kDescripcionMax));
        if (condPagoId < 1) {
            q.setNull("COND_PAGO_ID").setNull("FECHA_DSCTO_PPAG").setNull("PCTJE_DSCTO_PPAG");
        } else {
            q.setInt("COND_PAGO_ID", condPagoId)
                .setDate("FECHA_DSCTO_PPAG", text::addDays(hoy, static_cast<int>(diasPpag)));
            q.setDecimal("PCTJE_DSCTO_PPAG", pctjeDsctoPpag);
        }
        setIdOrNull(q, "VENDEDOR_ID", vendedor);
        q.setInt("VIA_EMBARQUE_ID", viaEmbarque).setDateTime("AHORA", ahora);
        q.setText("USO_CFDI", UsoCFDI).setText("METODO_PAGO_SAT", gmetodoPagoSat).setInt("SUCURSAL_ID", sucursal);
        q.execute();

        if (tipoDocto == "F") {
            q.clear();
            q.add("DELETE FROM VENCIMIENTOS_CARGOS_VE WHERE DOCTO_VE_ID = :DOCTO_VE_ID");
            q.setInt("DOCTO_VE_ID", id);
            q.execute();
            struct Plazo {
                std::int64_t dias;
                Decimal pctje;
            };
            std::vector<Plazo> plazos;
            q.clear();
            q.add("SELECT A.DIAS_PLAZO, A.PCTJE_VEN FROM PLAZOS_COND_PAG A WHERE A.COND_PAGO_ID = :COND_PAGO_ID ");
            q.add("ORDER BY A.DIAS_PLAZO, A.PLAZO_COND_PAG_ID");
            q.setInt("COND_PAGO_ID", condPagoId);
            for (q.open(); !q.eof(); q.next())
                plazos.push_back({q.integer("DIAS_PLAZO"), q.field("PCTJE_VEN").asDecimal()});
            q.close();
            for (const Plazo& p : plazos) {
                q.clear();
                q.add("INSERT INTO VENCIMIENTOS_CARGOS_VE (DOCTO_VE_ID, FECHA_VENCIMIENTO, PCTJE_VEN) ");
                q.add("VALUES (:DOCTO_VE_ID, :FECHA_VENCIMIENTO, :PCTJE_VEN)");
                q.setInt("DOCTO_VE_ID", id).setDate("FECHA_VENCIMIENTO", text::addDays(hoy, static_cast<int>(p.dias)));
                q.setDecimal("PCTJE_VEN", p.pctje);
                q.execute();
            }
        }
        savepoint.keep();
        return id;
    } catch (const std::exception& e) {
        Error = "[Encabezado] Docto: " + documento + " - " + e.what();
        return 0;
    }
}

bool DocumentosEmision::RenglonDoctoVe(const RenglonVe& r, std::string& Error) {
    db::Transaction& tr = issueTransaction();
    try {
        cfdi::Savepoint savepoint(tr, "RENGLON_DOCTO_VE");
        cfdi::EngineQuery q(tr);
        const int detId = ObtenerDoctoId();
        q.clear();
        q.add("INSERT INTO DOCTOS_VE_DET (DOCTO_VE_DET_ID, DOCTO_VE_ID, CLAVE_ARTICULO, ARTICULO_ID, UNIDADES, ");
        q.add(
            "PRECIO_UNITARIO, PCTJE_DSCTO, DSCTO_ART, PCTJE_DSCTO_CLI, DSCTO_EXTRA, PCTJE_DSCTO_VOL, "
            "PCTJE_DSCTO_PROMO, ");
        q.add("PRECIO_TOTAL_NETO, PCTJE_COMIS, ROL, NOTAS, POSICION) ");
        q.add("VALUES (:DOCTO_VE_DET_ID, :DOCTO_VE_ID, :CLAVE_ARTICULO, :ARTICULO_ID, :UNIDADES, ");
        q.add(
            ":PRECIO_UNITARIO, :PCTJE_DSCTO, 0, :PCTJE_DSCTO_CLI, :DSCTO_EXTRA, :PCTJE_DSCTO_VOL, "
            ":PCTJE_DSCTO_PROMO, ");
        q.add(":PRECIO_TOTAL_NETO, :PCTJE_COMIS, :ROL, :NOTAS, -1)");
        q.setInt("DOCTO_VE_DET_ID", detId).setInt("DOCTO_VE_ID", r.doctoVeId).setText("CLAVE_ARTICULO", r.claArt);
        q.setInt("ARTICULO_ID", r.articuloId)
            .setDecimal("UNIDADES", r.unidades)
            .setDecimal("PRECIO_UNITARIO", r.precio);
        q.setDecimal("PCTJE_DSCTO", r.pctjeDscto).setDecimal("PCTJE_DSCTO_CLI", r.pctjeDsctoCli);
        q.setDecimal("DSCTO_EXTRA", r.dsctoExtra).setDecimal("PCTJE_DSCTO_VOL", r.pctjeDsctoVol);
        q.setDecimal("PCTJE_DSCTO_PROMO", r.pctjeDsctoPromo).setDecimal("PRECIO_TOTAL_NETO", r.importe);
        q.setDecimal("PCTJE_COMIS", r.pctjeComis).setText("ROL", r.rol).setText("NOTAS", r.notas);
        q.execute();

        q.clear();
        q.add("SELECT FIRST 1 A.DOCTO_VE_LIGA_ID FROM DOCTOS_VE_LIGAS A ");
        q.add("WHERE A.DOCTO_VE_FTE_ID = :FTE AND A.DOCTO_VE_DEST_ID = :DEST");
        q.setInt("FTE", r.pedId).setInt("DEST", r.doctoVeId);
        q.open();
        std::int64_t liga = q.integer("DOCTO_VE_LIGA_ID");
        q.close();
        if (liga == 0) {
            liga = ObtenerDoctoId();
            q.clear();
            q.add(
                "INSERT INTO DOCTOS_VE_LIGAS (DOCTO_VE_LIGA_ID, DOCTO_VE_FTE_ID, DOCTO_VE_DEST_ID) VALUES (:ID, :FTE, "
                ":DEST)");
            q.setInt("ID", liga).setInt("FTE", r.pedId).setInt("DEST", r.doctoVeId);
            q.execute();
        }
        q.clear();
        q.add("INSERT INTO DOCTOS_VE_LIGAS_DET (DOCTO_VE_LIGA_ID, DOCTO_VE_DET_FTE_ID, DOCTO_VE_DET_DEST_ID) ");
        q.add("VALUES (:ID, :FTE, :DEST)");
        q.setInt("ID", liga).setInt("FTE", r.pedDetId).setInt("DEST", detId);
        q.execute();
        savepoint.keep();
        return true;
    } catch (const std::exception& e) {
        Error = "[Detalle]: " + std::string(e.what());
        return false;
    }
}

bool DocumentosEmision::ModificaFoliosSiguientes(const Decimal& consecutivo, int serieId, std::string& Error) {
    try {
        cfdi::EngineQuery q(issueTransaction());
        q.sql("UPDATE FOLIOS_VENTAS SET CONSECUTIVO = :CONSECUTIVO WHERE FOLIO_VENTAS_ID = :FOLIO_VENTAS_ID");
        q.setDecimal("CONSECUTIVO", consecutivo).setInt("FOLIO_VENTAS_ID", serieId);
        q.execute();
        return true;
    } catch (const std::exception& e) {
        Error = "Error general al modificar el consecutivo de la serie de ventas:" + std::string(e.what());
        return false;
    }
}

int DocumentosEmision::AgregaConsig(int ConsigId, int ClienteId, std::string& Error) {
    db::Transaction& tr = issueTransaction();
    try {
        cfdi::Savepoint savepoint(tr, "AGREGA_CONSIG");
        cfdi::EngineQuery q(tr);
        const cfdi::ConsigFuente fuente = cfdi::leeConsig(q, ConsigId);
        const std::string nombre = fuente.esDirPpal == "S" ? fuente.nombreCliente : fuente.nombreConsig;

        // The client's first address of that name, in any letter case, is the copy already made.
        q.clear();
        q.add("SELECT FIRST 1 A.DIR_CLI_ID FROM DIRS_CLIENTES A ");
        q.add(
            "WHERE A.CLIENTE_ID = :CLIENTE_ID AND UPPER(A.NOMBRE_CONSIG) = UPPER(:NOMBRE_CONSIG) ORDER BY "
            "A.DIR_CLI_ID");
        q.setInt("CLIENTE_ID", ClienteId).setText("NOMBRE_CONSIG", nombre);
        const std::int64_t existente = q.firstInteger("DIR_CLI_ID");
        if (existente != 0) {
            savepoint.keep();
            return static_cast<int>(existente);
        }

        const int id = GetCatalogoId();
        cfdi::insertaConsig(q, id, ClienteId, nombre, fuente, true);
        savepoint.keep();
        Error.clear();
        return id;
    } catch (const std::exception& e) {
        Error = e.what();
        return 0;
    }
}

}  // namespace cfdi40
