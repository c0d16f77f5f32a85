/*
 * Turns an existing sales document of the ERP into a new invoice, and adds the address copies and
 * folio updates that go with issuing. CreaDoctoVe drives the work: it checks the source, forms the
 * folio, writes header, lines, payment form and fiscal folio, runs the ERP's totals and
 * application procedures, generates the XML, and last moves the series' counter on. The steps
 * share one issue transaction and are order-dependent, since lines need the header's id and totals
 * need the lines. Inner helpers throw, while the class's methods that take an Error text turn
 * exceptions into that text and a 0 or false result.
 */
#include <stdexcept>
#include <string>
#include <vector>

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
    // Id 0 stands for a document without terms, which counts as cash and needs no query.
    if (condPagoId == 0) return false;
    q.clear();
    q.add(
        "SELECT CAST(SUM(DIAS_PLAZO) AS NUMERIC(18,2)) AS DIAS FROM PLAZOS_COND_PAG WHERE COND_PAGO_ID = "
        ":COND_PAGO_ID");
    q.setInt("COND_PAGO_ID", condPagoId);
    q.open();
    // SUM over no rows still yields one row holding NULL, so the null test, not eof, catches terms
    // without instalments. Instalments of 30 and 60 days sum to 90 and make credit; a single one
    // of 0 days stays cash.
    const bool credito = !q.eof() && !q.field("DIAS").isNull() && q.field("DIAS").asDecimal().toDouble() >= 1;
    q.close();
    return credito;
}

// Ids below 1 mean "none" here and go in as NULL, so an absent address or seller does not become a
// reference to row 0.
void setIdOrNull(cfdi::EngineQuery& q, std::string_view name, std::int64_t id) {
    if (id < 1) q.setNull(name);
    else q.setInt(name, id);
}

// Refuses a source already invoiced and a series that forms no folio.
void compruebaFuente(cfdi::EngineQuery& q, int DoctoPedID, std::string_view serie) {
    // The source's row is held until the caller's transaction ends: a second invoice of the
    // same document waits here, then finds the first one's link and is refused.
    const std::string folioFuente = cfdi::readLocked(q, "DOCTOS_VE", "DOCTO_VE_ID", DoctoPedID, "FOLIO");
    // Must run after the locked read above, or two invoices of one source could both count zero.
    // The link rows counted are those RenglonDoctoVe writes, and only destinations of type 'F'
    // block, so a source linked to another kind of document can still be invoiced.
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
}

// The payment form asked for, or the first of the catalogue when none is.
std::int64_t formaCobroDe(cfdi::EngineQuery& q, int FormaCobroId) {
    // Zero and negative ids both mean that no form was asked for; the catalogue's lowest id then
    // stands in.
    std::int64_t formaCobro = FormaCobroId;
    if (FormaCobroId < 1) {
        q.sql("SELECT FIRST 1 A.FORMA_COBRO_CC_ID FROM FORMAS_COBRO_CC A ORDER BY A.FORMA_COBRO_CC_ID");
        q.open();
        formaCobro = q.integer("FORMA_COBRO_CC_ID");
        q.close();
    }
    return formaCobro;
}

// The invoice's folio: the series' counter (held), its number and the folio they form.
struct FolioVe {
    // serieId is the key of the FOLIOS_VENTAS row, not the series' letters. consecutivo is the
    // number this invoice uses; the counter itself still holds it until CreaDoctoVe writes the
    // next one.
    std::int64_t serieId = 0, consecutivo = 0;
    std::string folio;
};

// Reads the series' counter and forms the next folio; refuses one the ERP cannot hold or that
// an invoice already has.
FolioVe siguienteFolio(cfdi::EngineQuery& q, std::string_view serie) {
    // The series' counter, the invoice series' own row first.
    q.clear();
    // A series can have rows for several document types. The CASE puts the 'F' row first, and
    // another type's row serves only when there is none; the id settles ties so that the choice is
    // repeatable.
    q.add("SELECT FIRST 1 A.FOLIO_VENTAS_ID FROM FOLIOS_VENTAS A WHERE A.SERIE = :SERIE ");
    q.add("ORDER BY CASE WHEN A.TIPO_DOCTO = 'F' THEN 0 ELSE 1 END, A.FOLIO_VENTAS_ID");
    q.setText("SERIE", serie);
    q.open();
    const std::int64_t serieId = q.integer("FOLIO_VENTAS_ID");
    q.close();
    const std::int64_t consecutivo = erp::consecutivoBloqueado(q, serieId);

    // Series "@" stands for no letters, so the bare number is passed on. With consecutive 125,
    // series "A" gives "A125" to Rellena and "@" gives "125"; Rellena then returns the folio in
    // the ERP's form.
    std::string serieVnta;
    const std::string numero = std::to_string(consecutivo);
    const std::string folio = erp::Rellena(serie == "@" ? numero : std::string(serie) + numero, serieVnta);
    // A folio the ERP cannot hold (no series letters fit, or the number overflows nine
    // characters) is refused rather than written into the header.
    if (folio.empty())
        throw std::runtime_error("No es posible formar el folio de la serie " + std::string(serie) + ".");

    // The counter alone does not prove that a number is free: one that lags behind the stored
    // invoices would form a used folio. Only type 'F' is searched, so the same folio on another
    // type of document is no obstacle.
    q.clear();
    q.add("SELECT FIRST 1 A.DOCTO_VE_ID FROM DOCTOS_VE A WHERE A.TIPO_DOCTO = 'F' AND A.FOLIO = :FOLIO");
    q.setText("FOLIO", folio);
    q.open();
    const bool existe = !q.eof();
    q.close();
    if (existe)
        throw std::runtime_error("La factura con folio \"" + folio +
                                 "\" ya existe en Microsip, no es posible continuar.");
    return {serieId, consecutivo, folio};
}

// The source's lines, in order, as lines of the new document `id`.
std::vector<RenglonVe> renglonesFuente(cfdi::EngineQuery& q, int DoctoPedID, int id) {
    // The lines are gathered in memory and the cursor closed before the caller inserts into the
    // same table, so the new lines cannot turn up in this read.
    std::vector<RenglonVe> renglones;
    q.clear();
    // This order becomes the order of insertion. RenglonDoctoVe does not copy the source's
    // position but writes -1, so the sequence of calls is all that carries it; the line id decides
    // between equal positions.
    q.add("SELECT * FROM DOCTOS_VE_DET WHERE DOCTO_VE_ID = :DOCTO_VE_ID ORDER BY POSICION, DOCTO_VE_DET_ID");
    q.setInt("DOCTO_VE_ID", DoctoPedID);
    for (q.open(); !q.eof(); q.next()) {
        RenglonVe r;
        // The source's document and line ids travel with the line because RenglonDoctoVe needs
        // both to link the new line to its origin.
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
    return renglones;
}

// Under cash terms (the source's), the invoice's payment form.
void registraFormaCobro(cfdi::EngineQuery& q, int DoctoPedID, int id, std::int64_t formaCobro) {
    // The terms are read from the source, not from the new header. Credit terms skip the insert
    // below, so the form chosen in CreaDoctoVe is recorded for cash sales only.
    q.clear();
    q.add("SELECT A.COND_PAGO_ID FROM DOCTOS_VE A WHERE A.DOCTO_VE_ID = :DOCTO_VE_ID");
    q.setInt("DOCTO_VE_ID", DoctoPedID);
    q.open();
    const std::int64_t condPagoId = q.integer("COND_PAGO_ID");
    q.close();
    if (!esCredito(q, condPagoId)) {
        // The exception is rethrown with the step's name in front, so CreaDoctoVe still stops and
        // its message tells which insert failed.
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
}

// The invoice's use of its folio in the series' fiscal series (made when the series has none).
void registraFolioFiscal(DocumentosEmision& e, cfdi::EngineQuery& q, std::string_view serie, int id,
                         std::int64_t consecutivo) {
    // The LEFT JOIN keeps the sales series even when no fiscal series matches, giving a NULL id.
    // NULLS LAST puts a real id ahead of it, and the lowest one wins if there are several.
    q.clear();
    q.add("SELECT FIRST 1 B.FOLIOS_FISCALES_ID FROM FOLIOS_VENTAS A ");
    q.add("LEFT JOIN FOLIOS_FISCALES B ON (B.SERIE = A.SERIE) ");
    q.add("WHERE A.TIPO_DOCTO = 'F' AND A.MODALIDAD_FACTURACION = 'CFDI' AND A.SERIE = :SERIE ");
    q.add("ORDER BY B.FOLIOS_FISCALES_ID NULLS LAST");
    q.setText("SERIE", serie);
    q.open();
    std::int64_t fiscalId = q.integer("FOLIOS_FISCALES_ID");
    q.close();
    // Zero means that no usable fiscal series was found. The id is drawn first because both the
    // new series and the usage row below need it.
    if (fiscalId == 0) {
        fiscalId = e.ObtenerDoctoId();
        insertaSerieFiscal(q, fiscalId, text::upper(serie));
    }

    q.clear();
    q.add("INSERT INTO USOS_FOLIOS_FISCALES (USO_FOLIO_ID, FOLIOS_FISCALES_ID, FOLIO, FECHA, SISTEMA, DOCTO_ID) ");
    q.add("VALUES (:USO_FOLIO_ID, :FOLIOS_FISCALES_ID, :FOLIO, :FECHA, 'VE', :DOCTO_ID)");
    // ObtenerDoctoId runs on a query object of its own, so calling it here does not disturb the
    // INSERT already loaded in q.
    q.setInt("USO_FOLIO_ID", e.ObtenerDoctoId()).setInt("FOLIOS_FISCALES_ID", fiscalId);
    // FOLIO takes the bare number without the series: for an invoice formed from "A" and 125 it is
    // 125. The series is reached through FOLIOS_FISCALES_ID.
    q.setInt("FOLIO", consecutivo).setDate("FECHA", text::now().date).setInt("DOCTO_ID", id);
    q.execute();
}

// The invoice's totals, then its application.
void aplicaDoctoVe(cfdi::EngineQuery& q, int id) {
    // Runs once the lines are in, because the header was inserted with zero amounts and marked as
    // not applied. Totals come before the application so that it works on the final figures.
    q.sql("EXECUTE PROCEDURE CALC_TOTALES_DOCTO_VE( :DOCTO_VE_ID , :SOLO_LECTURA );");
    q.setInt("DOCTO_VE_ID", id).setText("SOLO_LECTURA", "N");
    q.execute();
    q.close();
    q.sql("EXECUTE PROCEDURE APLICA_DOCTO_VE(:V_DOCTO_VE_ID)");
    q.setInt("V_DOCTO_VE_ID", id);
    q.execute();
    q.close();
}

// What a new sales document takes from its source: the branch, the source's header and its
// credit terms.
struct FuenteVe {
    std::int64_t sucursal = 0;
    std::int64_t condPagoId = 0, clienteId = 0, viaEmbarque = 0;
    std::string ordenCompra;
    // Tells a real order date from the default DateTime kept in fechaOrden when the source has
    // none.
    bool hayFechaOrden = false;
    text::DateTime fechaOrden;
    std::string tipoDscto;
    Decimal dsctoPctje, dsctoImporte;
    std::string descripcion;
    std::int64_t almacen = 0, vendedor = 0;
    Decimal tipoCambio;
    std::int64_t moneda = 0;
    std::string claveCliente;
    Decimal pctjeDsctoPpag;
    std::int64_t diasPpag = 0;
    std::string credito;  // "S", "N", or "" without terms
};

// Fills the struct with consecutive reads on one query object, each closed before the next is
// loaded. Nothing is written, so NuevoDoctoVe can still fail on the data without having added a
// row.
FuenteVe leeFuente(cfdi::EngineQuery& q, int pedId) {
    FuenteVe f;
    // The branch does not come from the source document: it is the lowest id in SUCURSALES.
    q.sql("SELECT FIRST 1 SUCURSAL_ID FROM SUCURSALES ORDER BY SUCURSAL_ID");
    q.open();
    f.sucursal = q.integer("SUCURSAL_ID");
    q.close();

    q.clear();
    q.add("SELECT A.* FROM DOCTOS_VE A WHERE A.DOCTO_VE_ID = :DOCTO_VE_ID");
    q.setInt("DOCTO_VE_ID", pedId);
    q.open();
    f.condPagoId = q.integer("COND_PAGO_ID");
    f.clienteId = q.integer("CLIENTE_ID");
    f.viaEmbarque = q.integer("VIA_EMBARQUE_ID");
    f.ordenCompra = q.text("ORDEN_COMPRA");
    // The eof test comes first, so the field is looked at only when there is a row.
    f.hayFechaOrden = !q.eof() && !q.field("FECHA_ORDEN_COMPRA").isNull();
    f.fechaOrden = f.hayFechaOrden ? q.field("FECHA_ORDEN_COMPRA").asDateTime() : text::DateTime{};
    f.tipoDscto = q.text("TIPO_DSCTO");
    f.dsctoPctje = q.decimal("DSCTO_PCTJE");
    f.dsctoImporte = q.decimal("DSCTO_IMPORTE");
    f.descripcion = q.text("DESCRIPCION");
    f.almacen = q.integer("ALMACEN_ID");
    f.vendedor = q.integer("VENDEDOR_ID");
    f.tipoCambio = q.decimal("TIPO_CAMBIO");
    f.moneda = q.integer("MONEDA_ID");
    f.claveCliente = q.text("CLAVE_CLIENTE");
    q.close();

    // Without terms, credito stays empty and the early-payment values keep their defaults.
    // NuevoDoctoVe compares with "S" only, so an empty value is handled like cash.
    if (f.condPagoId != 0) {
        q.clear();
        q.add("SELECT A.PCTJE_DSCTO_PPAG, A.DIAS_PPAG FROM CONDICIONES_PAGO A WHERE A.COND_PAGO_ID = :COND_PAGO_ID");
        q.setInt("COND_PAGO_ID", f.condPagoId);
        q.open();
        if (!q.eof()) f.pctjeDsctoPpag = q.field("PCTJE_DSCTO_PPAG").asDecimal();
        f.diasPpag = q.integer("DIAS_PPAG");
        q.close();
        // esCredito loads its own statement into q, so the terms' values must have been read and q
        // closed by now.
        f.credito = esCredito(q, f.condPagoId) ? "S" : "N";
    }
    return f;
}

// The source's shipping route, else the customer's main address's, the default one or the
// first; raises when there is none.
std::int64_t viaEmbarqueDe(cfdi::EngineQuery& q, const FuenteVe& f) {
    std::int64_t viaEmbarque = f.viaEmbarque;
    if (viaEmbarque == 0) {
        // The candidates run from the most specific to the most general, and the loop stops at the
        // first non-zero route. A main address without a route therefore falls through to the
        // default route.
        for (const char* sql :
             {"SELECT FIRST 1 A.VIA_EMBARQUE_ID FROM DIRS_CLIENTES A WHERE A.CLIENTE_ID = :CLIENTE_ID "
              "AND A.ES_DIR_PPAL = 'S' ORDER BY A.DIR_CLI_ID",
              "SELECT FIRST 1 A.VIA_EMBARQUE_ID FROM VIAS_EMBARQUE A WHERE A.ES_PREDET = 'S' "
              "ORDER BY A.VIA_EMBARQUE_ID",
              "SELECT FIRST 1 A.VIA_EMBARQUE_ID FROM VIAS_EMBARQUE A ORDER BY A.VIA_EMBARQUE_ID"}) {
            q.sql(sql);
            // Only the first of the three statements has this parameter.
            if (q.hasParam("CLIENTE_ID")) q.setInt("CLIENTE_ID", f.clienteId);
            q.open();
            viaEmbarque = q.integer("VIA_EMBARQUE_ID");
            q.close();
            if (viaEmbarque != 0) break;
        }
        // NuevoDoctoVe catches this and returns it as its header error, before any id is drawn or
        // row written.
        if (viaEmbarque == 0) throw std::runtime_error("Verifique la vía de embarque");
    }
    return viaEmbarque;
}

// The address asked for, else the customer's main one.
std::int64_t direccionDe(cfdi::EngineQuery& q, int dirCliId, std::int64_t clienteId) {
    // Only 0 asks for the main address. The result may still be 0 when the customer has none, and
    // setIdOrNull then stores NULL.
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
    return dirCli;
}

// What the new header has of its own.
struct EncabezadoVe {
    // The text members are views that own nothing: the strings behind them must stay alive and
    // unchanged until insertaDoctoVe has run.
    int id = 0;
    std::string_view tipoDocto, folio, usoCfdi, lDescripcion, metodoPagoSat;
    int lugarExp = 0;
    std::int64_t dirCli = 0, viaEmbarque = 0;
    Decimal tipoCambio;
    // hoy is the date part of ahora, from a single clock reading, so the header's date and time
    // agree even around midnight.
    text::DateTime ahora;
    text::Date hoy;
};

// Writes the header from the source's data and the new document's own. Columns and values are
// matched by position across two long lists, so a column added to one needs its value at the same
// place in the other.
void insertaDoctoVe(cfdi::EngineQuery& q, const FuenteVe& f, const EncabezadoVe& e) {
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
    // ESTATUS and APLICADO both start as 'N'; the application step in CreaDoctoVe comes later,
    // after the lines.
    q.add(":DSCTO_IMPORTE, 'N', 'N', NULL, :ORDEN_COMPRA, :FECHA_ORDEN_COMPRA, ");
    q.add("NULL, NULL, :DESCRIPCION, 0, 0, 0, ");
    q.add("0, 0, 0, 0, 'N', 'N', ");
    q.add("'N', 'VE', :COND_PAGO_ID, :FECHA_DSCTO_PPAG, :PCTJE_DSCTO_PPAG, :VENDEDOR_ID, 0, ");
    q.add(":VIA_EMBARQUE_ID, 0, NULL, NULL, NULL, ");
    // The one AHORA parameter appears three times in the statement, for the sending, creation and
    // last-change times, and is bound once, so the three are identical.
    q.add("'SYSDBA', 'S', 'CFDI', 'N', :AHORA, NULL, 'N', ");
    q.add(":USO_CFDI, :METODO_PAGO_SAT, 'N', :AHORA, 'SYSDBA', NULL, ");
    q.add(":AHORA, 'S', NULL, NULL, NULL, ");
    q.add("NULL, :SUCURSAL_ID)");
    q.setInt("DOCTO_VE_ID", e.id).setText("TIPO_DOCTO", e.tipoDocto).setText("FOLIO", e.folio);
    q.setDate("FECHA", e.hoy).setDateTime("HORA", e.ahora);
    q.setText("CLAVE_CLIENTE", f.claveCliente).setInt("CLIENTE_ID", f.clienteId);
    setIdOrNull(q, "DIR_CLI_ID", e.dirCli);
    // The address asked for serves as both the customer's and the consignee's, so the two columns
    // hold the same id.
    setIdOrNull(q, "DIR_CONSIG_ID", e.dirCli);
    q.setInt("ALMACEN_ID", f.almacen);
    setIdOrNull(q, "LUGAR_EXPEDICION_ID", e.lugarExp);
    q.setInt("MONEDA_ID", f.moneda).setDecimal("TIPO_CAMBIO", e.tipoCambio).setText("TIPO_DSCTO", f.tipoDscto);
    q.setDecimal("DSCTO_PCTJE", f.dsctoPctje).setDecimal("DSCTO_IMPORTE", f.dsctoImporte);
    // The order's date has meaning only with its number: without a number both go in as NULL, even
    // if the source has a date.
    if (f.ordenCompra.empty()) {
        q.setNull("ORDEN_COMPRA").setNull("FECHA_ORDEN_COMPRA");
    } else {
        q.setText("ORDEN_COMPRA", f.ordenCompra);
        if (f.hayFechaOrden) q.setDate("FECHA_ORDEN_COMPRA", f.fechaOrden.date);
        else q.setNull("FECHA_ORDEN_COMPRA");
    }
    // The new text follows the source's after a space, and the cut falls at the end, so a long
    // source description pushes out the added text first. The limit is in characters, not bytes,
    // so accented letters are not split.
    q.setText("DESCRIPCION", text::leftCharacters(f.descripcion + " " + std::string(e.lDescripcion), kDescripcionMax));
    if (f.condPagoId < 1) {
        q.setNull("COND_PAGO_ID").setNull("FECHA_DSCTO_PPAG").setNull("PCTJE_DSCTO_PPAG");
    } else {
        // The early-payment deadline counts from today, not from the source's date: 10 days from
        // 25 January give 4 February.
        q.setInt("COND_PAGO_ID", f.condPagoId)
            .setDate("FECHA_DSCTO_PPAG", text::addDays(e.hoy, static_cast<int>(f.diasPpag)));
        q.setDecimal("PCTJE_DSCTO_PPAG", f.pctjeDsctoPpag);
    }
    setIdOrNull(q, "VENDEDOR_ID", f.vendedor);
    q.setInt("VIA_EMBARQUE_ID", e.viaEmbarque).setDateTime("AHORA", e.ahora);
    q.setText("USO_CFDI", e.usoCfdi).setText("METODO_PAGO_SAT", e.metodoPagoSat).setInt("SUCURSAL_ID", f.sucursal);
    q.execute();
}

// The invoice's due dates, one per instalment of its terms, counted from `hoy`.
void registraVencimientos(cfdi::EngineQuery& q, int id, std::int64_t condPagoId, const text::Date& hoy) {
    // Due dates already on the document are removed first, so that what remains is exactly the set
    // computed from the terms.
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
    // The instalments are copied out first because the inserts below reuse q, which would lose the
    // open cursor.
    for (q.open(); !q.eof(); q.next()) plazos.push_back({q.integer("DIAS_PLAZO"), q.field("PCTJE_VEN").asDecimal()});
    q.close();
    // Each instalment counts from hoy, not from the one before: 30 and 60 days from 1 March give
    // 31 March and 30 April. Terms without instalments leave the document with no due dates.
    for (const Plazo& p : plazos) {
        q.clear();
        q.add("INSERT INTO VENCIMIENTOS_CARGOS_VE (DOCTO_VE_ID, FECHA_VENCIMIENTO, PCTJE_VEN) ");
        q.add("VALUES (:DOCTO_VE_ID, :FECHA_VENCIMIENTO, :PCTJE_VEN)");
        q.setInt("DOCTO_VE_ID", id).setDate("FECHA_VENCIMIENTO", text::addDays(hoy, static_cast<int>(p.dias)));
        q.setDecimal("PCTJE_VEN", p.pctje);
        q.execute();
    }
}

}  // namespace

// Draws an id from the ERP's generator inside the issue transaction, reading it from the
// procedure's output right after execution. Documents, lines, links, fiscal series and folio uses
// all take their ids here. The local query object lets callers use it while their own statement is
// half prepared.
int DocumentosEmision::ObtenerDoctoId() {
    cfdi::EngineQuery sp(issueTransaction());
    sp.sql("EXECUTE PROCEDURE GEN_DOCTO_ID");
    sp.execute();
    return sp.field("DOCTO_ID").asInt();
}

// The counterpart of ObtenerDoctoId for catalogue rows, such as the customer addresses
// AgregaConsig adds.
int DocumentosEmision::GetCatalogoId() {
    cfdi::EngineQuery sp(issueTransaction());
    sp.sql("EXECUTE PROCEDURE GEN_CATALOGO_ID");
    sp.execute();
    return sp.field("CATALOGO_ID").asInt();
}

// Returns the new invoice's id, or 0 with the reason in Error. It does not commit: the
// transaction, and with it the row locks taken on the way, stays with the caller.
int DocumentosEmision::CreaDoctoVe(int DoctoPedID, int LugarExp, int ConsigId, int FormaCobroId, std::string_view serie,
                                   std::string_view UsoCFDI, std::string_view lDescripcion, std::string& Error) {
    db::Transaction& tr = issueTransaction();
    try {
        cfdi::Savepoint savepoint(tr, "CREA_DOCTO_VE");
        // Declared after the savepoint, so it is destroyed first and no statement of it outlives
        // the savepoint.
        cfdi::EngineQuery q(tr);
        std::string error;

        compruebaFuente(q, DoctoPedID, serie);
        // Resolved before the folio and the header, so the checks and lookups come ahead of the
        // first write.
        const std::int64_t formaCobro = formaCobroDe(q, FormaCobroId);
        const FolioVe folio = siguienteFolio(q, serie);

        // Set before the header exists and not reset on failure, so it tells which folio was
        // tried; only a non-zero return value says that the invoice was made.
        FolioFacVENuew = folio.folio;

        // The helpers report into the local error, which is thrown and reaches Error through the
        // handler below with the general prefix in front.
        const int id = NuevoDoctoVe(DoctoPedID, LugarExp, ConsigId, "F", folio.folio, UsoCFDI, lDescripcion, error);
        if (id == 0) throw std::runtime_error(error);

        // The source is read in full before the first line is inserted. One line that fails ends
        // the whole invoice.
        for (const RenglonVe& r : renglonesFuente(q, DoctoPedID, id))
            if (!RenglonDoctoVe(r, error)) throw std::runtime_error(error);
        registraFormaCobro(q, DoctoPedID, id, formaCobro);
        registraFolioFiscal(*this, q, serie, id, folio.consecutivo);
        aplicaDoctoVe(q, id);

        // Comes after totals and application, so the XML is built from the finished document. It
        // reports through Error, where blanks alone count as success.
        GeneraXmlVe40(id, "F", Error);
        if (!text::trim(Error).empty())
            throw std::runtime_error("Ocurrió un error al momento de generar la factura electrónica. \r" + Error);

        // The counter moves last, so a failure in an earlier step never reaches it. After using
        // 125 it is set to 126.
        if (!ModificaFoliosSiguientes(Decimal::fromInt(folio.consecutivo + 1), static_cast<int>(folio.serieId), error))
            throw std::runtime_error(error);

        // Reached only when all the steps have succeeded; a throw from any of them skips it.
        savepoint.keep();
        return id;
    } catch (const std::exception& e) {
        Error = "Error general al crear la factura: " + std::string(e.what());
        return 0;
    }
}

// Writes only the header, plus the due dates for type 'F'; lines and totals are the caller's task.
// Returns the new id, or 0 with the reason in Error. It has a savepoint of its own, nested in that
// of CreaDoctoVe when called from there.
int DocumentosEmision::NuevoDoctoVe(int pedId, int LugarExp, int dirCliId, std::string_view tipoDocto,
                                    std::string_view folio, std::string_view UsoCFDI, std::string_view lDescripcion,
                                    std::string& Error) {
    // Used only in the error text, and declared outside the try so that the handler can see it.
    const std::string documento = tipoDocto == "F" ? "factura" : "";
    db::Transaction& tr = issueTransaction();
    try {
        cfdi::Savepoint savepoint(tr, "NUEVO_DOCTO_VE");
        cfdi::EngineQuery q(tr);

        const FuenteVe fuente = leeFuente(q, pedId);
        EncabezadoVe e;
        e.viaEmbarque = viaEmbarqueDe(q, fuente);
        e.dirCli = direccionDe(q, dirCliId, fuente.clienteId);

        e.tipoCambio = fuente.tipoCambio;
        // A source without an exchange rate reads as zero; a rate of 1 leaves amounts unchanged,
        // while zero would wipe them out in a conversion.
        if (e.tipoCambio.units == 0) e.tipoCambio = Decimal::fromInt(1);
        // SAT's codes: PPD for payment deferred or in instalments, PUE for a single payment.
        // Sources without terms also get PUE. The value is kept in the member, and the header's
        // view below points at it.
        gmetodoPagoSat = fuente.credito == "S" ? "PPD" : "PUE";
        e.ahora = text::now();
        e.hoy = e.ahora.date;

        // The id is drawn after the lookups that can raise, such as the shipping route.
        e.id = ObtenerDoctoId();
        e.tipoDocto = tipoDocto;
        e.folio = folio;
        e.usoCfdi = UsoCFDI;
        e.lDescripcion = lDescripcion;
        e.metodoPagoSat = gmetodoPagoSat;
        e.lugarExp = LugarExp;
        insertaDoctoVe(q, fuente, e);

        if (tipoDocto == "F") registraVencimientos(q, e.id, fuente.condPagoId, e.hoy);
        savepoint.keep();
        return e.id;
    } catch (const std::exception& e) {
        Error = "[Encabezado] Docto: " + documento + " - " + e.what();
        return 0;
    }
}

// Inserts one line and ties it to its source line. The line, the document link and the line link
// stand or fall together under one savepoint; false comes with the reason in Error.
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

        // One link row joins the two documents, however many lines they share. The first line
        // creates it and later ones find it, so three lines give one row in DOCTOS_VE_LIGAS and
        // three in DOCTOS_VE_LIGAS_DET. It is also the row by which compruebaFuente later refuses
        // a second invoice.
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
        // FTE and DEST are line ids here, whereas in the statements above they were document ids.
        q.setInt("ID", liga).setInt("FTE", r.pedDetId).setInt("DEST", detId);
        q.execute();
        savepoint.keep();
        return true;
    } catch (const std::exception& e) {
        Error = "[Detalle]: " + std::string(e.what());
        return false;
    }
}

// Stores the number exactly as given, so the caller must already have added one. serieId is the id
// of the FOLIOS_VENTAS row that siguienteFolio read.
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

// Gives a client a copy of a consignee address and returns its id, or the id of a copy already
// there, so repeated calls do not pile up duplicates. Returns 0 with the reason in Error on
// failure.
int DocumentosEmision::AgregaConsig(int ConsigId, int ClienteId, std::string& Error) {
    db::Transaction& tr = issueTransaction();
    try {
        cfdi::Savepoint savepoint(tr, "AGREGA_CONSIG");
        cfdi::EngineQuery q(tr);
        const cfdi::ConsigFuente fuente = cfdi::leeConsig(q, ConsigId);
        // A main address goes under its customer's name, another one under its own consignee name.
        // The same name serves for the search and the insert, which is what lets the next call
        // find the copy.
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
            // Finding the copy is a success too, so this early return must also keep the
            // savepoint.
            savepoint.keep();
            return static_cast<int>(existente);
        }

        // Addresses are catalogue rows, so the id comes from the catalogue generator, not from the
        // documents' one.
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
