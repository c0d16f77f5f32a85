/*
 * Writes sales invoice rows and the records around them: lines, serials, kit components, payment
 * form, due dates, totals and the client's delivery address. Copying an order links the two
 * documents, then puts each order line through the line insert, which adds serials and components
 * under the new line id. The methods share the form's named query objects, so a method must not
 * call another that uses a query whose cursor it still has open. Methods with their own try block
 * turn exceptions into a text in Error, along with false or 0 where they return a value.
 */
#include <chrono>
#include <stdexcept>
#include <vector>

#include "cfdi/cfdi33/factura_e_form_v33.h"
#include "cfdi/common/amounts.h"
#include "cfdi/common/consignee_copy.h"
#include "cfdi/common/ticket_payments.h"
#include "erp/kit_components.h"
#include "platform/text/strings.h"

namespace cfdi33 {
namespace {

// Works through a count of days, so month ends, leap years and year changes come out right:
// 2024-01-31 plus 30 days gives 2024-03-01. The input must be a real calendar date, since the
// conversion does not reject an impossible one.
text::Date plusDays(const text::Date& d, int days) {
    using namespace std::chrono;
    sys_days day = year_month_day{year{d.year}, month{static_cast<unsigned>(d.month)},
                                  std::chrono::day{static_cast<unsigned>(d.day)}};
    year_month_day r{day + std::chrono::days{days}};
    return {static_cast<int>(r.year()), static_cast<int>(static_cast<unsigned>(r.month())),
            static_cast<int>(static_cast<unsigned>(r.day()))};
}

// Holds one source line in memory between reading the order and writing the invoice. It is filled
// from a braced list, so the field order here must match the order of the values in
// CopiarDetalleVE.
struct OrderLine {
    std::int64_t detId;
    int articuloId;
    int posicion;
    text::Decimal unidades, precio, descuento;
};

}  // namespace

// Stops at the first line that fails and returns false with Error filled. The header link and the
// lines written before that point are not undone here; that is left to the caller.
bool TFacturaEFormV33::CopiarDetalleVE(int DoctoOrigen, int DoctoDest, std::string_view, std::string& Error) {
    try {
        // One link id serves both link tables: the header row that joins the two documents and the
        // row for each pair of lines carry it.
        const int ligaId = GetDoctoId();

        auto& q1 = IBQuery1();
        q1.clear();
        q1.add("SELECT * FROM DOCTOS_VE WHERE DOCTO_VE_ID = :DOCTO_VE_ID");
        q1.setInt("DOCTO_VE_ID", DoctoDest);
        q1.open();
        // The warehouse is taken from the destination invoice, not from the order.
        // RenglonFacturaVe uses it just for the serial lookup.
        const int almacen = static_cast<int>(q1.integer("ALMACEN_ID"));
        q1.close();

        q1.clear();
        q1.add("INSERT INTO DOCTOS_VE_LIGAS (DOCTO_VE_LIGA_ID, DOCTO_VE_FTE_ID, DOCTO_VE_DEST_ID)");
        q1.add("VALUES (:DOCTO_VE_LIGA_ID, :DOCTO_VE_FTE_ID, :DOCTO_VE_DEST_ID)");
        q1.setInt("DOCTO_VE_LIGA_ID", ligaId)
            .setInt("DOCTO_VE_FTE_ID", DoctoOrigen)
            .setInt("DOCTO_VE_DEST_ID", DoctoDest);
        q1.execute();

        // The order's kit components (ROL "C") are not copied: the invoice's kit line gets its
        // own from ALTA_COMPONENTES_VE, and copying them too would list and move them twice.
        auto& det = dsConsultaDet();
        det.clear();
        // COALESCE keeps the lines whose ROL is null: a bare NULL <> 'C' is not true in SQL and
        // would drop them silently.
        det.add("SELECT * FROM DOCTOS_VE_DET WHERE DOCTO_VE_ID = :DOCTO_VE_ID AND COALESCE(ROL, 'N') <> 'C'");
        det.add("ORDER BY POSICION, DOCTO_VE_DET_ID");
        det.setInt("DOCTO_VE_ID", DoctoOrigen);
        // The lines are read in full and the cursor is closed before the first insert, because the
        // inserts go into the same DOCTOS_VE_DET table that the cursor reads.
        std::vector<OrderLine> lines;
        for (det.open(); !det.eof(); det.next())
            lines.push_back({det.field("DOCTO_VE_DET_ID").asInt64(), det.field("ARTICULO_ID").asInt(),
                             det.field("POSICION").asInt(), det.field("UNIDADES").asDecimal(),
                             det.field("PRECIO_UNITARIO").asDecimal(), det.field("PCTJE_DSCTO").asDecimal()});
        det.close();

        for (const OrderLine& line : lines) {
            std::string lineError;
            // Article, position, units, price and discount carry over from the order. Notes and
            // serial go in empty, so the new line gets a null NOTAS and no serial row.
            const int detId = RenglonFacturaVe(DoctoDest, line.articuloId, almacen, line.posicion, line.unidades,
                                               line.precio, line.descuento, "", "", lineError);
            // 0 is the failure value of the line insert. Throwing ends the loop at that line, and
            // the catch below puts its own prefix ahead of the line's message.
            if (detId == 0) throw std::runtime_error("Detalle: " + lineError);
            auto& upd = dsUpdateDet();
            upd.clear();
            upd.add("INSERT INTO DOCTOS_VE_LIGAS_DET (DOCTO_VE_LIGA_ID, DOCTO_VE_DET_FTE_ID, DOCTO_VE_DET_DEST_ID)");
            upd.add("VALUES (:DOCTO_VE_LIGA_ID, :DOCTO_VE_DET_FTE_ID, :DOCTO_VE_DET_DEST_ID); ");
            // Pairs the order line with the invoice line made from it, so it has to follow the
            // line insert that yields detId.
            upd.setInt("DOCTO_VE_LIGA_ID", ligaId).setInt("DOCTO_VE_DET_FTE_ID", line.detId);
            upd.setInt("DOCTO_VE_DET_DEST_ID", detId);
            upd.execute();
        }
        return true;
    } catch (const std::exception& e) {
        Error = "Al generar los detalles de la factura. \\r" + std::string(e.what());
        return false;
    }
}

// Inserts one line and returns its id, or 0 with Error filled. The article's own record decides
// the line's role, whether a serial is registered and whether the line is refused for lack of a
// sales unit. Serial and component rows refer to the new id, so they come after the insert; a 0
// caused by one of them therefore arrives when the line row has already been inserted.
int TFacturaEFormV33::RenglonFacturaVe(int dEncId, int dArticuloId, int AlmacenId, int Posicion,
                                       const text::Decimal& dUnidades, const text::Decimal& dPrecioUnitario,
                                       const text::Decimal& dDscto, std::string_view dNotas, std::string_view NoSerie,
                                       std::string& Error) {
    try {
        auto& q1 = dsQuery1();
        q1.clear();
        q1.add("SELECT A.ES_JUEGO,A.ES_ALMACENABLE,A.SEGUIMIENTO,A.UNIDAD_VENTA ");
        q1.add("FROM ARTICULOS A WHERE A.ARTICULO_ID = :ARTICULO_ID ");
        q1.setInt("ARTICULO_ID", dArticuloId);
        q1.open();
        const std::string esJuego = q1.text("ES_JUEGO"), esAlmacenable = q1.text("ES_ALMACENABLE");
        const std::string seguimiento = q1.text("SEGUIMIENTO"), unidadVenta = q1.text("UNIDAD_VENTA");
        q1.close();
        // J marks a kit that is not stocked as such, and it alone gets components registered
        // below. ES_JUEGO S with ES_ALMACENABLE N gives J, while S with S gives N and is treated
        // as an ordinary line.
        const std::string rol = esJuego == "S" && esAlmacenable == "N" ? "J" : "N";

        const int detId = GetDoctoId();

        auto& q2 = dsQuery2();
        q2.clear();
        q2.add("SELECT CLAVE_ARTICULO FROM GET_CLAVE_ART(:ARTICULO_ID)");
        q2.setInt("ARTICULO_ID", dArticuloId);
        q2.open();
        const std::string clave = q2.text("CLAVE_ARTICULO");
        q2.close();

        // Tested before the insert, so a refused article leaves no line behind. Trimming makes a
        // unit made up of blanks count as missing.
        if (text::trim(unidadVenta).empty())
            throw std::runtime_error("El artículo " + clave + " no tiene asignada unidad de medida.");

        q2.clear();
        q2.add("INSERT INTO DOCTOS_VE_DET(DOCTO_VE_DET_ID,DOCTO_VE_ID,CLAVE_ARTICULO,ARTICULO_ID, ");
        q2.add("UNIDADES,UNIDADES_COMPROM,UNIDADES_SURT_DEV,UNIDADES_A_SURTIR,PRECIO_UNITARIO, ");
        q2.add("PCTJE_DSCTO,PCTJE_DSCTO_CLI,PCTJE_DSCTO_VOL,PCTJE_DSCTO_PROMO, ");
        q2.add("PRECIO_TOTAL_NETO,PCTJE_COMIS,ROL,NOTAS,POSICION ) VALUES ");
        q2.add("( :DOCTO_VE_DET_ID , :DOCTO_VE_ID , :CLAVE_ARTICULO , :ARTICULO_ID , :UNIDADES , 0 , 0 , 0 , ");
        q2.add(" :PRECIO_UNITARIO , :PCTJE_DSCTO , 0 , 0 , 0 , :PRECIO_TOTAL_NETO , 0 , :ROL , :NOTAS , :POSICION ) ");
        q2.setInt("DOCTO_VE_DET_ID", detId).setInt("DOCTO_VE_ID", dEncId);
        if (clave.empty()) q2.setNull("CLAVE_ARTICULO");
        else q2.setText("CLAVE_ARTICULO", clave);
        q2.setInt("ARTICULO_ID", dArticuloId);
        // The rounding applies to the stored columns; the amount below is worked out from the
        // arguments as received. For 3 units at 100 with a discount of 10, PCTJE_DSCTO holds 10
        // and PRECIO_TOTAL_NETO holds 300.
        q2.setDecimal("UNIDADES", dUnidades.rounded(5));
        q2.setDecimal("PRECIO_UNITARIO", dPrecioUnitario.rounded(6));
        q2.setDecimal("PCTJE_DSCTO", dDscto.rounded(6));
        // The line's gross amount: the discount does not enter it.
        q2.setDecimal("PRECIO_TOTAL_NETO", cfdi::multiply(dPrecioUnitario, dUnidades, 2));
        q2.setText("ROL", rol);
        if (dNotas.empty()) q2.setNull("NOTAS");
        else q2.setText("NOTAS", dNotas);
        q2.setInt("POSICION", Posicion);
        q2.execute();

        // A serial given for an article whose SEGUIMIENTO is not S is passed over without an
        // error. When it is S, a failed registration fails the whole line.
        if (!NoSerie.empty() && seguimiento == "S" && !RenglonFacturaSerieVe(NoSerie, detId, AlmacenId, Error))
            throw std::runtime_error(Error);
        if (rol == "J" && !RegistraComponentes(detId, Error)) throw std::runtime_error(Error);
        Error.clear();
        return detId;
    } catch (const std::exception& e) {
        Error = "Error al generar el detalle.  Error:" + std::string(e.what());
        return 0;
    }
}

// Serie is compared as one whole key, so a call records a single serial. The serial needs a stock
// row in the given warehouse; one held only in another warehouse is not found.
bool TFacturaEFormV33::RenglonFacturaSerieVe(std::string_view Serie, int DoctoVeDetID, int AlmacenId,
                                             std::string& Error) {
    try {
        auto& q = dsQuery3();
        q.clear();
        q.add("SELECT A.ART_DISCRETO_ID,A.TIPO,B.EXISTENCIA ");
        q.add("FROM ARTICULOS_DISCRETOS A ");
        q.add("INNER JOIN EXIS_DISCRETOS B ON ( B.ART_DISCRETO_ID = A.ART_DISCRETO_ID ) ");
        q.add("WHERE A.CLAVE = :CLAVE AND B.ALMACEN_ID = :ALMACEN_ID ");
        q.setText("CLAVE", Serie).setInt("ALMACEN_ID", AlmacenId);
        q.open();
        const std::int64_t discreto = q.integer("ART_DISCRETO_ID");
        q.close();
        // Leaves before a new id is drawn or a row is written.
        if (discreto <= 0) return false;
        const int id = GetDoctoId();
        q.clear();
        q.add("INSERT INTO DESGLOSE_EN_DISCRETOS_VE (DESGLOSE_DISCRETO_VE_ID, ");
        q.add("DOCTO_VE_DET_ID, ART_DISCRETO_ID, UNIDADES) VALUES ");
        q.add("(:DESGLOSE_DISCRETO_VE_ID, :DOCTO_VE_DET_ID, :ART_DISCRETO_ID, :UNIDADES); ");
        q.setInt("DESGLOSE_DISCRETO_VE_ID", id).setInt("DOCTO_VE_DET_ID", DoctoVeDetID);
        // One serial counts as one unit, whatever quantity the line itself carries.
        q.setInt("ART_DISCRETO_ID", discreto).setInt("UNIDADES", 1);
        q.execute();
        return true;
    } catch (const std::exception& e) {
        Error = e.what();
        return false;
    }
}

// RenglonFacturaVe calls this for J lines once the line row exists, and treats false as a failure
// of the line.
bool TFacturaEFormV33::RegistraComponentes(int DoctoVeDetId, std::string& Error) {
    return erp::RegistraComponentes(spRegComp(), DoctoVeDetId, Error);
}

// The table name is stored beside the document id, because the id alone does not tell which table
// the document belongs to.
bool TFacturaEFormV33::SetFormaCobro(int DoctoVeId, int FormaCobroCcId, std::string_view NumCta,
                                     std::string_view TablaDoctos, std::string& Error) {
    try {
        auto& q = dsQuery4();
        q.clear();
        q.add("INSERT INTO FORMAS_COBRO_DOCTOS (FORMA_COBRO_DOC_ID, NOM_TABLA_DOCTOS, ");
        q.add("DOCTO_ID, FORMA_COBRO_ID, NUM_CTA_PAGO, CLAVE_SIS_FORMA_COB) VALUES ( ");
        q.add("-1, :NOM_TABLA_DOCTOS , :DOCTO_ID, ");
        q.add(":FORMA_COBRO_ID, :NUM_CTA_PAGO, 'CC') ");
        q.setText("NOM_TABLA_DOCTOS", TablaDoctos)
            .setInt("DOCTO_ID", DoctoVeId)
            .setInt("FORMA_COBRO_ID", FormaCobroCcId);
        // The trim serves the test alone: a blank account becomes null, while a filled one is
        // stored with its spaces as passed.
        if (text::trim(NumCta).empty()) q.setNull("NUM_CTA_PAGO");
        else q.setText("NUM_CTA_PAGO", NumCta);
        q.execute();
        Error.clear();
        return true;
    } catch (const std::exception& e) {
        Error = e.what();
        return false;
    }
}

// Writes one due date for each term of the payment condition, counted from Fecha and not from the
// previous due date. With Fecha 2024-01-31, terms of 30 and 60 days give 2024-03-01 and
// 2024-03-31. A condition without terms writes nothing and still returns true.
bool TFacturaEFormV33::RegistraVencimientos(int DoctoVeId, int CondPagoId, const text::Date& Fecha,
                                            std::string& Error) {
    try {
        auto& plazos = dsQuery3();
        plazos.clear();
        plazos.add("SELECT A.DIAS_PLAZO,A.PCTJE_VEN ");
        plazos.add("FROM PLAZOS_COND_PAG A ");
        plazos.add("WHERE A.COND_PAGO_ID = :COND_PAGO_ID ");
        plazos.add("ORDER BY A.DIAS_PLAZO, A.PLAZO_COND_PAG_ID");
        plazos.setInt("COND_PAGO_ID", CondPagoId);
        for (plazos.open(); !plazos.eof(); plazos.next()) {
            // The insert needs a query other than plazos, whose cursor is still open; clearing
            // that one would cut the loop off from its remaining terms.
            auto& q = dsQuery2();
            q.clear();
            q.add("INSERT INTO VENCIMIENTOS_CARGOS_VE (DOCTO_VE_ID, FECHA_VENCIMIENTO, PCTJE_VEN) ");
            q.add("VALUES (:DOCTO_VE_ID, :FECHA_VENCIMIENTO, :PCTJE_VEN); ");
            q.setInt("DOCTO_VE_ID", DoctoVeId);
            q.setDate("FECHA_VENCIMIENTO", plusDays(Fecha, plazos.field("DIAS_PLAZO").asInt()));
            q.setDecimal("PCTJE_VEN", plazos.field("PCTJE_VEN").asDecimal());
            q.execute();
        }
        plazos.close();
        Error.clear();
        return true;
    } catch (const std::exception& e) {
        Error = e.what();
        return false;
    }
}

// There is no try block here, so a database error travels up to the caller instead of ending in an
// Error text.
void TFacturaEFormV33::CalcTotVe(int DoctoVeId, std::string_view Aplicar) {
    auto& sp = spCalcTotVe();
    sp.close();
    // The flag is the reverse of Aplicar: S becomes N, and anything else, an empty text or a
    // lower-case s included, becomes S.
    sp.setText("SOLO_LECTURA", Aplicar == "S" ? "N" : "S");
    sp.setInt("DOCTO_VE_ID", DoctoVeId);
    sp.execute();
    sp.close();
}

// Sets the collected amount to zero whatever it held before and creates no other record, so a
// repeated call changes nothing more.
bool TFacturaEFormV33::GenCobro(int DoctoVeId, std::string& Error) {
    try {
        auto& q = dsQuery1();
        q.clear();
        q.add("UPDATE DOCTOS_VE SET IMPORTE_COBRO = :IMPORTE_COBRO WHERE DOCTO_VE_ID = :DOCTO_VE_ID ");
        q.setInt("IMPORTE_COBRO", 0).setInt("DOCTO_VE_ID", DoctoVeId);
        q.execute();
        Error.clear();
        return true;
    } catch (const std::exception& e) {
        Error = "Error al generar el cobro.\\rError: " + std::string(e.what());
        return false;
    }
}

// With no return value, Error is the only signal: empty after success, filled after a failure.
// Aplicar is stored as received.
void TFacturaEFormV33::AplicaDoctoVe(int DoctoVeId, std::string_view Aplicar, std::string& Error) {
    try {
        auto& q = dsQuery1();
        q.clear();
        q.add("UPDATE DOCTOS_VE SET APLICADO = :APLICADO ");
        q.add("WHERE DOCTO_VE_ID = :DOCTO_VE_ID ");
        q.setText("APLICADO", Aplicar).setInt("DOCTO_VE_ID", DoctoVeId);
        q.execute();
        Error.clear();
    } catch (const std::exception& e) {
        Error = "Error al aplicar documento." + std::string(e.what());
    }
}

bool TFacturaEFormV33::FormasCobroPV(int IdTicket, int DoctoPvId, std::string& Error) {
    return cfdi::FormasCobroPV(trTrans(), IdTicket, DoctoPvId, Error);
}

// Returns the id of the client's copy of a delivery address and creates the copy if there is none,
// so repeated calls with the same source do not pile up duplicates. 0 means failure.
int TFacturaEFormV33::AgregaConsig(int ConsigId, int ClienteId, std::string& Error) {
    try {
        const cfdi::ConsigFuente fuente = cfdi::leeConsig(IBQuery(), ConsigId);
        // The generic label gives way to the client's name before the search, so that search and
        // insert use the same text. A source called "Dirección principal" whose client is "Cliente
        // Uno" is both looked up and stored as "Cliente Uno".
        const std::string nombre =
            fuente.nombreConsig == "Dirección principal" ? fuente.nombreCliente : fuente.nombreConsig;

        // An address of the client with the same name and RFC is the copy already made.
        auto& q2 = IBQuery2();
        q2.clear();
        q2.add("SELECT A.DIR_CLI_ID ");
        q2.add("FROM DIRS_CLIENTES A ");
        q2.add("WHERE A.NOMBRE_CONSIG = :NOMBRE_CONSIG AND A.RFC_CURP = :RFC ");
        q2.add("AND A.CLIENTE_ID = :CLIENTE_ID ");
        // All three values must match: the same name with another RFC, or under another client,
        // leads to a new row.
        q2.setText("NOMBRE_CONSIG", nombre).setText("RFC", fuente.rfc).setInt("CLIENTE_ID", ClienteId);
        const std::int64_t existente = q2.firstInteger("DIR_CLI_ID");
        if (existente != 0) return static_cast<int>(existente);

        const int id = GetDoctoId();
        cfdi::insertaConsig(q2, id, ClienteId, nombre, fuente, false);
        Error.clear();
        return id;
    } catch (const std::exception& e) {
        Error = e.what();
        return 0;
    }
}

}  // namespace cfdi33
