/*
 * Copies a ticket's received payments into payment-form rows for the invoice made from it.
 * FormasCobroPV reads the payments into memory first, then for each one looks up its reference and
 * inserts a row, all through one query object. A savepoint spans the whole run and is kept only
 * after the last insert, so the rows stand or fall together.
 */
#include "cfdi/common/ticket_payments.h"

#include <exception>
#include <vector>

#include "cfdi/common/engine_query.h"
#include "cfdi/common/savepoint.h"
#include "platform/text/strings.h"

namespace cfdi {
namespace {

// Characters of the reference kept as the account: "12345678" gives "1234".
constexpr std::size_t kCuentaPago = 4;

}  // namespace

bool FormasCobroPV(db::Transaction& tr, int IdTicket, int DoctoPvId, std::string& Error) {
    try {
        // Any exception below skips keep(), which is what leaves none of the rows behind. The
        // transaction itself is neither committed nor rolled back here, so that stays with the
        // caller.
        Savepoint savepoint(tr, "FORMAS_COBRO_PV");
        EngineQuery q(tr);
        struct Cobro {
            std::int64_t id, forma;
            text::Decimal importe;
            std::string referencia;
        };
        // The payments are gathered before the second loop because that loop reuses q, which can't
        // stay open on this list while it runs other statements.
        std::vector<Cobro> cobros;
        q.clear();
        q.add("SELECT A.DOCTO_PV_COBRO_ID, A.FORMA_COBRO_ID, A.IMPORTE_MON_DOC FROM DOCTOS_PV_COBROS A ");
        q.add("WHERE A.DOCTO_PV_ID = :DOCTO_PV_ID AND A.TIPO = 'C' ORDER BY A.DOCTO_PV_COBRO_ID");
        q.setInt("DOCTO_PV_ID", IdTicket);
        for (q.open(); !q.eof(); q.next())
            cobros.push_back({q.integer("DOCTO_PV_COBRO_ID"),
                              q.integer("FORMA_COBRO_ID"),
                              q.field("IMPORTE_MON_DOC").asDecimal(),
                              {}});
        q.close();

        for (Cobro& c : cobros) {
            // The bank reference a form of payment asks for, as the payment recorded it.
            q.clear();
            q.add("SELECT FIRST 1 R.REFERENCIA FROM FORMAS_COBRO_REFER F ");
            q.add("INNER JOIN DOCTOS_PV_COBROS_REFER R ON (R.FORMA_COBRO_REFER_ID = F.FORMA_COBRO_REFER_ID) ");
            q.add("WHERE UPPER(F.NOMBRE) = UPPER('Banco/Cheque') AND F.FORMA_COBRO_ID = :FORMA_COBRO_ID ");
            q.add("AND R.DOCTO_PV_COBRO_ID = :DOCTO_PV_COBRO_ID ORDER BY F.FORMA_COBRO_REFER_ID");
            q.setInt("FORMA_COBRO_ID", c.forma).setInt("DOCTO_PV_COBRO_ID", c.id);
            q.open();
            c.referencia = q.text("REFERENCIA");
            q.close();

            q.clear();
            q.add("INSERT INTO FORMAS_COBRO_DOCTOS (FORMA_COBRO_DOC_ID, NOM_TABLA_DOCTOS, DOCTO_ID, FORMA_COBRO_ID, ");
            q.add("NUM_CTA_PAGO, CLAVE_SIS_FORMA_COB, REFERENCIA, IMPORTE) ");
            q.add("VALUES (-1, 'DOCTOS_PV', :DOCTO_ID, :FORMA_COBRO_ID, :NUM_CTA_PAGO, 'PV', '', :IMPORTE)");
            q.setInt("DOCTO_ID", DoctoPvId).setInt("FORMA_COBRO_ID", c.forma);
            q.setText("NUM_CTA_PAGO", text::leftCharacters(c.referencia, kCuentaPago)).setDecimal("IMPORTE", c.importe);
            q.execute();
        }
        savepoint.keep();
        return true;
    } catch (const std::exception& e) {
        Error = "Al agregar formas de pago: " + std::string(e.what());
        return false;
    }
}

}  // namespace cfdi
