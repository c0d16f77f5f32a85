/*
 * Reads the data of a receivables receipt's payment document, one SELECT after another, into plain
 * structs. The charges that cargosPagados lists lead through doctoDe to a document id, which
 * leeDocumentoVe, leeDocumentoCc or leeTicket turns into a total. For the first two,
 * leeParcialidad then walks the credits of the charge found in `cargoCc`; a ticket's payments are
 * summed instead, against the moment leeMomentoRecibo gives. The query object is shared state: a
 * helper that takes a prepared statement only binds, opens and closes it, so its caller has to
 * write the SQL just before.
 */
#include "cfdi/cfdi33/payment_document_rows.h"

#include <stdexcept>

#include "cfdi/common/amounts.h"

namespace cfdi33::pagos {
namespace {

// The first row's column as text, "" without a row.
std::string primero(cfdi::EngineQuery& q, std::string_view columna) {
    // The caller has already written the statement and bound its parameters. The text is copied
    // out before close(), so the query can be reused at once.
    q.open();
    std::string v = q.text(columna);
    q.close();
    return v;
}

// The SAT keys of the document's currency and its payment method, the currency and the
// exchange rate, by the statement in `q` (CLAVE_FISCAL, METODO_PAGO_SAT, MONEDA_ID and
// TIPO_CAMBIO of the document :DOCTO_ID).
void monedaYMetodo(cfdi::EngineQuery& q, std::int64_t docto, Relacionado& r) {
    // leeDocumentoVe, leeDocumentoCc and leeTicket each write their own statement for this helper,
    // so their SELECT lists must keep these four column names.
    q.setInt("DOCTO_ID", docto);
    q.open();
    r.moneda = q.text("CLAVE_FISCAL");
    r.metodo = q.text("METODO_PAGO_SAT");
    r.monedaId = q.integer("MONEDA_ID");
    r.tipoCambio = q.decimal("TIPO_CAMBIO");
    q.close();
}

// The first row's amount column, 0 without a row, by the statement in `q` (of :DOCTO_ID).
Decimal importeDe(cfdi::EngineQuery& q, std::int64_t docto, std::string_view columna) {
    // The column is a parameter because the total is TOTAL_A_PAGAR for a sales document and
    // IMPORTE for a receivables one.
    q.setInt("DOCTO_ID", docto);
    q.open();
    const Decimal d = q.decimal(columna);
    q.close();
    return d;
}

// The ticket's total to pay.
Decimal totalTicket(cfdi::EngineQuery& q2, std::int64_t docto) {
    // Net amount plus taxes, so 100.00 and 16.00 give 116.00. Without a row the default Decimal is
    // returned.
    Decimal totalDocto;
    q2.clear();
    q2.add("SELECT IMPORTE_NETO, TOTAL_IMPUESTOS FROM CALC_TOTALES_DOCTO_PV(:DOCTO_ID, 'S', 'S', 0)");
    q2.setInt("DOCTO_ID", docto);
    q2.open();
    if (!q2.eof())
        totalDocto = cfdi::add(q2.field("IMPORTE_NETO").asDecimal(), q2.field("TOTAL_IMPUESTOS").asDecimal());
    q2.close();
    return totalDocto;
}

// The tickets the ticket `docto` invoices.
std::vector<std::int64_t> fuentesDe(cfdi::EngineQuery& q2, std::int64_t docto) {
    // The ids are gathered in full and the query closed before returning, because leeTicket runs
    // other statements on the same query for each id.
    std::vector<std::int64_t> fuentes;
    q2.clear();
    q2.add("SELECT DOCTO_PV_FTE_ID FROM DOCTOS_PV_LIGAS WHERE DOCTO_PV_DEST_ID = :DOCTO_ID ORDER BY DOCTO_PV_FTE_ID");
    q2.setInt("DOCTO_ID", docto);
    for (q2.open(); !q2.eof(); q2.next()) fuentes.push_back(q2.integer("DOCTO_PV_FTE_ID"));
    q2.close();
    return fuentes;
}

// What the receipt paid of the receivables charge of ticket `fuente`, and what the credits
// recorded before it did, added to `pagado` and `pagadoAntes`; nothing when the receipt does
// not pay that charge.
void pagosDeFuente(cfdi::EngineQuery& q2, std::int64_t fuente, int DoctoCcId, const text::DateTime& momentoRecibo,
                   Decimal& pagado, Decimal& pagadoAntes) {
    q2.clear();
    // The link table leads from the ticket to its receivables document, and the join on
    // NATURALEZA_CONCEPTO = 'C' keeps only a charge, so a linked credit is not taken for it.
    q2.add("SELECT FIRST 1 S.DOCTO_DEST_ID FROM DOCTOS_ENTRE_SIS S ");
    q2.add("INNER JOIN DOCTOS_CC D ON ( D.DOCTO_CC_ID = S.DOCTO_DEST_ID ) ");
    q2.add("WHERE S.DOCTO_FTE_ID = :FUENTE AND S.CLAVE_SIS_FTE = 'PV' AND S.CLAVE_SIS_DEST = 'CC' ");
    q2.add("AND D.NATURALEZA_CONCEPTO = 'C'");
    q2.setInt("FUENTE", fuente);
    // The leading "0" lets std::stoll accept the empty text of a ticket without a charge: ""
    // becomes 0, while "4512" becomes "04512" and still reads as 4512 in base ten.
    const std::int64_t cargoCc = std::stoll("0" + primero(q2, "DOCTO_DEST_ID"));
    q2.clear();
    // COUNT(*) yields a row even when nothing matches, so the text "0" is a dependable sign that
    // the receipt does not pay this charge. Without the early return, other receipts' credits to
    // that charge would be added to `pagadoAntes`.
    q2.add("SELECT COUNT(*) AS CUANTOS FROM IMPORTES_DOCTOS_CC ");
    q2.add("WHERE DOCTO_CC_ID = :RECIBO AND DOCTO_CC_ACR_ID = :CARGO");
    q2.setInt("RECIBO", DoctoCcId).setInt("CARGO", cargoCc);
    if (primero(q2, "CUANTOS") == "0") return;
    q2.clear();
    q2.add("SELECT D.DOCTO_CC_ID, D.FECHA, D.HORA, ");
    // Taxes are added and withholdings taken off: 1000 + 160 - 106 - 100 gives 954. The sum groups
    // a receipt's several lines on the charge into one amount.
    q2.add("SUM(I.IMPORTE + I.IMPUESTO - I.IVA_RETENIDO - I.ISR_RETENIDO) AS IMPORTE ");
    q2.add("FROM IMPORTES_DOCTOS_CC I ");
    q2.add("INNER JOIN DOCTOS_CC D ON ( D.DOCTO_CC_ID = I.DOCTO_CC_ID ) ");
    // COALESCE makes a NULL CANCELADO count as not cancelled; a bare comparison with NULL would
    // drop the row.
    q2.add(
        "WHERE I.DOCTO_CC_ACR_ID = :CARGO AND D.NATURALEZA_CONCEPTO = 'R' AND COALESCE(D.CANCELADO, "
        "'N') <> 'S' ");
    q2.add("GROUP BY D.DOCTO_CC_ID, D.FECHA, D.HORA ");
    q2.add("ORDER BY D.FECHA, D.HORA, D.DOCTO_CC_ID");
    q2.setInt("CARGO", cargoCc);
    for (q2.open(); !q2.eof(); q2.next()) {
        const Decimal monto = q2.field("IMPORTE").asDecimal();
        // A credit without HORA keeps the default time. leeMomentoRecibo treats the receipt the
        // same way, which keeps the two moments comparable.
        text::DateTime momento;
        momento.date = q2.field("FECHA").asDateTime().date;
        if (!q2.field("HORA").isNull()) momento.time = q2.field("HORA").asDateTime().time;
        // The receipt is recognised by its id before moments are compared. For a receipt at 10:00,
        // another credit of 09:00 goes to `pagadoAntes`, while one at exactly 10:00 or later is
        // left out of both sums.
        if (q2.integer("DOCTO_CC_ID") == DoctoCcId) pagado = cfdi::add(pagado, monto);
        else if (momento < momentoRecibo) pagadoAntes = cfdi::add(pagadoAntes, monto);
    }
    q2.close();
}

}  // namespace

// GCC 12 at -O3 sees an overlapping copy in std::string's insertion of a literal before a
// temporary string, where none can be: a known false positive of that compiler.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
std::string entreComillas(std::string_view s) { return "\"" + std::string(s) + "\""; }
#pragma GCC diagnostic pop

// The braces fill Empresa by position, so the order of these reads must follow the order of its
// members.
Empresa leeEmpresa(cfdi::EngineQuery& q) {
    q.clear();
    q.add("SELECT CODIGO_POSTAL, RFC, NOMBRE, CLAVE_REGIMEN_FISCAL FROM DATOS_EMPRESA");
    q.open();
    Empresa e{q.text("CODIGO_POSTAL"), q.text("RFC"), q.text("NOMBRE"), q.text("CLAVE_REGIMEN_FISCAL")};
    q.close();
    return e;
}

// Reads the receipt with its customer's main address first, then replaces the receiver if another
// address was asked for. The folio comes from the first statement in both cases.
Recibo leeRecibo(cfdi::EngineQuery& q, int DoctoCcId, int clienteId, int dirCliId) {
    q.clear();
    q.add("SELECT A.FOLIO, B.NOMBRE AS CLIENTE, C.RFC_CURP ");
    q.add("FROM DOCTOS_CC A ");
    q.add("INNER JOIN CLIENTES B ON ( B.CLIENTE_ID = A.CLIENTE_ID ) ");
    q.add("INNER JOIN DIRS_CLIENTES C ON ( C.CLIENTE_ID = A.CLIENTE_ID AND C.ES_DIR_PPAL = 'S' ) ");
    q.add("WHERE A.DOCTO_CC_ID = :DOCTO_CC_ID");
    q.setInt("DOCTO_CC_ID", DoctoCcId);
    q.open();
    Recibo r{q.text("FOLIO"), q.text("CLIENTE"), q.text("RFC_CURP")};
    q.close();
    // A `clienteId` of 0 keeps the receiver already read. Otherwise the address must belong to
    // that customer and have a city, state and country, since the inner joins give no row without
    // them, and the name and RFC are overwritten with whatever was read.
    if (clienteId != 0) {
        q.clear();
        q.add("SELECT B.NOMBRE AS CLIENTE, A.RFC_CURP ");
        q.add("FROM DIRS_CLIENTES A ");
        q.add("INNER JOIN CLIENTES B ON ( B.CLIENTE_ID = A.CLIENTE_ID ) ");
        q.add("INNER JOIN CIUDADES C ON ( C.CIUDAD_ID = A.CIUDAD_ID ) ");
        q.add("INNER JOIN ESTADOS D ON ( D.ESTADO_ID = C.ESTADO_ID ) ");
        q.add("INNER JOIN PAISES E ON ( E.PAIS_ID = D.PAIS_ID ) ");
        q.add("WHERE A.DIR_CLI_ID = :DIR_CLI_ID AND A.CLIENTE_ID = :CLIENTE_ID");
        q.setInt("DIR_CLI_ID", dirCliId).setInt("CLIENTE_ID", clienteId);
        q.open();
        r.nombreReceptor = q.text("CLIENTE");
        r.rfcReceptor = q.text("RFC_CURP");
        q.close();
    }
    return r;
}

// Two currencies are kept apart here: M is the one of the payment form, K.MONEDA_ID the one of the
// customer. The left joins keep the receipt's row even when it has no payment form, so its date
// and rate are still read.
Cobro leeCobro(cfdi::EngineQuery& q, int DoctoCcId) {
    q.clear();
    q.add("SELECT CAST(A.FECHA_HORA_CREACION AS DATE) AS FECHA, CAST(A.FECHA_HORA_CREACION AS TIME) AS HORA, ");
    q.add("C.CLAVE_FISCAL, M.CLAVE_FISCAL AS CLAVE_FISCAL_MONEDA, B.REFERENCIA, ");
    q.add("M.MONEDA_ID AS MONEDA_PAGO_ID, A.TIPO_CAMBIO, K.MONEDA_ID AS MONEDA_RECIBO_ID ");
    q.add("FROM DOCTOS_CC A ");
    q.add("LEFT JOIN FORMAS_COBRO_DOCTOS B ON ( B.DOCTO_ID = A.DOCTO_CC_ID ) ");
    q.add("LEFT JOIN FORMAS_COBRO_CC C ON ( C.FORMA_COBRO_CC_ID = B.FORMA_COBRO_ID ) ");
    q.add("LEFT JOIN MONEDAS M ON ( M.MONEDA_ID = C.MONEDA_ID ) ");
    q.add("LEFT JOIN CLIENTES K ON ( K.CLIENTE_ID = A.CLIENTE_ID ) ");
    q.add("WHERE A.DOCTO_CC_ID = :DOCTO_CC_ID ");
    // The numbers are positions in the SELECT list, which has eight columns; a column added there
    // must be added here too. Grouping merges identical rows.
    q.add("GROUP BY 1, 2, 3, 4, 5, 6, 7, 8");
    q.setInt("DOCTO_CC_ID", DoctoCcId);
    q.open();
    Cobro c;
    // Unlike the text, integer and decimal reads below, the date fields are taken directly from
    // the row, so they are read only when there is one.
    if (!q.eof()) {
        c.fecha.date = q.field("FECHA").asDateTime().date;
        c.fecha.time = q.field("HORA").asDateTime().time;
    }
    c.forma = q.text("CLAVE_FISCAL");
    c.moneda = q.text("CLAVE_FISCAL_MONEDA");
    c.referencia = q.text("REFERENCIA");
    c.monedaId = q.integer("MONEDA_PAGO_ID");
    c.monedaReciboId = q.integer("MONEDA_RECIBO_ID");
    c.cambioRecibo = q.decimal("TIPO_CAMBIO");
    q.close();
    return c;
}

// Overwrites just the form, the currency and its id; the date, reference, receipt currency and
// rate that leeCobro set stay as they were. The three are assigned whether or not an invoice is
// found, so earlier values do not survive a miss.
void leeCobroDeMostrador(cfdi::EngineQuery& q, std::string_view f, Cobro& cobro) {
    q.clear();
    q.add("SELECT FIRST 1 C.CLAVE_FISCAL, M.CLAVE_FISCAL AS CLAVE_FISCAL_MONEDA, M.MONEDA_ID ");
    q.add("FROM DOCTOS_VE A ");
    q.add("INNER JOIN FORMAS_COBRO_DOCTOS B ON ( B.DOCTO_ID = A.DOCTO_VE_ID ) ");
    q.add("INNER JOIN FORMAS_COBRO_CC C ON ( C.FORMA_COBRO_CC_ID = B.FORMA_COBRO_ID ) ");
    q.add("LEFT JOIN MONEDAS M ON ( M.MONEDA_ID = C.MONEDA_ID ) ");
    q.add("WHERE A.TIPO_DOCTO = 'F' AND A.FOLIO = :FOLIO ");
    // An invoice may have several payment forms; the lowest id decides which one is taken.
    q.add("ORDER BY B.FORMA_COBRO_DOC_ID");
    q.setText("FOLIO", f);
    q.open();
    cobro.forma = q.text("CLAVE_FISCAL");
    cobro.moneda = q.text("CLAVE_FISCAL_MONEDA");
    cobro.monedaId = q.integer("MONEDA_ID");
    q.close();
}

Decimal tipoCambioDelDia(cfdi::EngineQuery& q, std::int64_t monedaPagoId, const text::Date& fecha) {
    q.clear();
    q.add("SELECT FIRST 1 TIPO_CAMBIO FROM HISTORIA_CAMBIARIA ");
    // With rates recorded on the 1st and the 4th, asking for the 3rd gives that of the 1st. When
    // one day has several, the highest HISTORIA_CAMB_ID wins.
    q.add("WHERE MONEDA_ID = :MONEDA_ID AND FECHA <= :FECHA ORDER BY FECHA DESC, HISTORIA_CAMB_ID DESC");
    q.setInt("MONEDA_ID", monedaPagoId).setDate("FECHA", fecha);
    q.open();
    const Decimal pesosPorPago = q.decimal("TIPO_CAMBIO");
    q.close();
    return pesosPorPago;
}

// The grouping lists a charge once even if the procedure returns it repeatedly.
// MODALIDAD_FACTURACION is part of the grouping but not of the result, so rows differing only in
// it stay separate entries.
std::vector<CargoPagado> cargosPagados(cfdi::EngineQuery& q, int recibo, bool soloPuntoDeVenta) {
    q.clear();
    q.add("SELECT SISTEMA_ORIGEN, CFDI_ID, SERIE, FOLIO, MODALIDAD_FACTURACION ");
    q.add("FROM CARGOS_ACREDITADOS_CFDI_CC(:DOCTO_CC_ID) ");
    if (soloPuntoDeVenta) q.add("WHERE SISTEMA_ORIGEN = 'PV' ");
    q.add("GROUP BY SISTEMA_ORIGEN, CFDI_ID, SERIE, FOLIO, MODALIDAD_FACTURACION");
    q.setInt("DOCTO_CC_ID", recibo);
    std::vector<CargoPagado> cargos;
    for (q.open(); !q.eof(); q.next())
        cargos.push_back({q.integer("CFDI_ID"), q.text("SISTEMA_ORIGEN"), q.text("SERIE"), q.text("FOLIO")});
    q.close();
    return cargos;
}

std::pair<bool, std::string> uuidDe(cfdi::EngineQuery& q2, const CargoPagado& cargo) {
    q2.clear();
    q2.add("SELECT UUID FROM REPOSITORIO_CFDI WHERE CFDI_ID = :CFDI_ID");
    q2.setInt("CFDI_ID", cargo.cfdiId);
    q2.open();
    // Kept apart from the UUID so that a caller can tell a CFDI that is not in the repository from
    // one stored with an empty UUID.
    const bool existe = !q2.eof();
    std::string uuid = q2.text("UUID");
    q2.close();
    return std::make_pair(existe, uuid);
}

// The system is an argument and is not taken from `cargo.sistema`, so the caller decides in which
// system the document is looked up.
std::int64_t doctoDe(cfdi::EngineQuery& q2, const CargoPagado& cargo, std::string_view sistema) {
    q2.clear();
    q2.add("SELECT DOCTO_ID FROM USOS_FOLIOS_FISCALES WHERE SISTEMA = :SISTEMA AND CFDI_ID = :CFDI_ID");
    q2.setText("SISTEMA", sistema).setInt("CFDI_ID", cargo.cfdiId);
    q2.open();
    const std::int64_t id = q2.integer("DOCTO_ID");
    q2.close();
    return id;
}

// Three statements in turn: currency and method into `r`, the total, and the receivables charge
// that the sales document was passed on to. That charge id is what leeParcialidad needs
// afterwards.
DocumentoCargo leeDocumentoVe(cfdi::EngineQuery& q2, std::int64_t docto, Relacionado& r) {
    DocumentoCargo d;
    q2.clear();
    q2.add("SELECT M.CLAVE_FISCAL, A.METODO_PAGO_SAT, A.MONEDA_ID, A.TIPO_CAMBIO FROM DOCTOS_VE A ");
    q2.add("LEFT JOIN MONEDAS M ON ( M.MONEDA_ID = A.MONEDA_ID ) WHERE A.DOCTO_VE_ID = :DOCTO_ID");
    monedaYMetodo(q2, docto, r);
    q2.clear();
    q2.add("SELECT TOTAL_A_PAGAR FROM CALC_TOTALES_DOCTO_VE(:DOCTO_ID, 'S')");
    d.total = importeDe(q2, docto, "TOTAL_A_PAGAR");
    q2.clear();
    q2.add("SELECT DOCTO_DEST_ID FROM DOCTOS_ENTRE_SIS ");
    q2.add("WHERE DOCTO_FTE_ID = :DOCTO_ID AND CLAVE_SIS_FTE = 'VE' AND CLAVE_SIS_DEST = 'CC'");
    q2.setInt("DOCTO_ID", docto);
    q2.open();
    d.cargoCc = q2.integer("DOCTO_DEST_ID");
    q2.close();
    return d;
}

// The document is itself the receivables charge, so no link has to be followed and its own id
// becomes `cargoCc`. Its currency is the customer's, while the rate is the one stored on the
// document.
DocumentoCargo leeDocumentoCc(cfdi::EngineQuery& q2, std::int64_t docto, Relacionado& r) {
    DocumentoCargo d;
    q2.clear();
    q2.add("SELECT M.CLAVE_FISCAL, A.METODO_PAGO_SAT, B.MONEDA_ID, A.TIPO_CAMBIO FROM DOCTOS_CC A ");
    q2.add("INNER JOIN CLIENTES B ON ( B.CLIENTE_ID = A.CLIENTE_ID ) ");
    q2.add("LEFT JOIN MONEDAS M ON ( M.MONEDA_ID = B.MONEDA_ID ) WHERE A.DOCTO_CC_ID = :DOCTO_ID");
    monedaYMetodo(q2, docto, r);
    q2.clear();
    // The total comes from the document's first amount line, net of withholdings, the same formula
    // that leeParcialidad applies to each credit it subtracts.
    q2.add("SELECT FIRST 1 IMPORTE + IMPUESTO - IVA_RETENIDO - ISR_RETENIDO AS IMPORTE ");
    q2.add("FROM IMPORTES_DOCTOS_CC WHERE DOCTO_CC_ID = :DOCTO_ID ORDER BY IMPTE_DOCTO_CC_ID");
    d.total = importeDe(q2, docto, "IMPORTE");
    d.cargoCc = docto;
    return d;
}

// Replays the credits from the document's total downwards. With a total of 1000 and credits of 300
// and 200, a receipt that is the second one gets 700 before, 200 paid, 500 left and instalment 2.
// `documento` must come from leeDocumentoVe or leeDocumentoCc, which set both the total and the
// charge.
void leeParcialidad(cfdi::EngineQuery& q2, const CargoPagado& cargo, const DocumentoCargo& documento, int DoctoCcId,
                    std::string_view folioRecibo, Relacionado& r) {
    // The instalments: the charge's credits by date and time, up to this receipt.
    q2.clear();
    q2.add("SELECT I.DOCTO_CC_ID, I.IMPORTE + I.IMPUESTO - I.IVA_RETENIDO - I.ISR_RETENIDO AS IMPORTE ");
    q2.add("FROM IMPORTES_DOCTOS_CC I ");
    q2.add("INNER JOIN DOCTOS_CC D ON ( D.DOCTO_CC_ID = I.DOCTO_CC_ID ) ");
    q2.add(
        "WHERE I.DOCTO_CC_ACR_ID = :CARGO AND D.NATURALEZA_CONCEPTO = 'R' AND COALESCE(D.CANCELADO, 'N') <> "
        "'S' ");
    // This order decides the instalment number and the balances; the line id settles credits of
    // the same date and time.
    q2.add("ORDER BY D.FECHA, D.HORA, I.IMPTE_DOCTO_CC_ID");
    q2.setInt("CARGO", documento.cargoCc);
    int n = 1;
    bool encontrado = false;
    Decimal antes = documento.total;
    for (q2.open(); !q2.eof(); q2.next()) {
        const Decimal monto = q2.field("IMPORTE").asDecimal();
        const Decimal despues = cfdi::subtract(antes, monto);
        if (q2.integer("DOCTO_CC_ID") == DoctoCcId) {
            r.saldoAnterior = antes;
            r.pagado = monto;
            r.saldoInsoluto = despues;
            encontrado = true;
            break;
        }
        // Reached only for credits ahead of the receipt: each lowers the starting balance and
        // raises the instalment number for the next row.
        antes = despues;
        ++n;
    }
    q2.close();
    // Checked after close(), so the query is not left open when this throws. `parcialidad` is
    // written only once the receipt has been found.
    if (!encontrado)
        throw std::runtime_error("El crédito " + entreComillas(folioRecibo) +
                                 " no está entre los créditos del cargo con folio " +
                                 entreComillas(cargo.folioVisible()) + ". ");
    r.parcialidad = std::to_string(n);
}

// Uses FECHA and HORA, the columns pagosDeFuente compares with, and not the creation timestamp
// that leeCobro reads. An id that is not a credit gives no row and thus a default moment.
text::DateTime leeMomentoRecibo(cfdi::EngineQuery& q, int DoctoCcId) {
    q.clear();
    q.add("SELECT FECHA, HORA FROM DOCTOS_CC WHERE DOCTO_CC_ID = :DOCTO_CC_ID AND NATURALEZA_CONCEPTO = 'R'");
    q.setInt("DOCTO_CC_ID", DoctoCcId);
    q.open();
    text::DateTime momentoRecibo;
    if (!q.eof()) {
        momentoRecibo.date = q.field("FECHA").asDateTime().date;
        if (!q.field("HORA").isNull()) momentoRecibo.time = q.field("HORA").asDateTime().time;
    }
    q.close();
    return momentoRecibo;
}

// The total is that of the invoicing ticket itself, whereas the payments are gathered from the
// charges of the tickets it invoices. The two sums in `t` grow through references on each pass,
// and a ticket with no sources leaves them at their defaults.
PagosTicket leeTicket(cfdi::EngineQuery& q2, std::int64_t docto, int DoctoCcId, const text::DateTime& momentoRecibo,
                      Relacionado& r) {
    PagosTicket t;
    t.total = totalTicket(q2, docto);
    q2.clear();
    q2.add("SELECT M.CLAVE_FISCAL, A.METODO_PAGO_SAT, A.MONEDA_ID, A.TIPO_CAMBIO FROM DOCTOS_PV A ");
    q2.add("LEFT JOIN MONEDAS M ON ( M.MONEDA_ID = A.MONEDA_ID ) WHERE A.DOCTO_PV_ID = :DOCTO_ID");
    monedaYMetodo(q2, docto, r);
    for (std::int64_t fuente : fuentesDe(q2, docto))
        pagosDeFuente(q2, fuente, DoctoCcId, momentoRecibo, t.pagado, t.pagadoAntes);
    return t;
}

}  // namespace cfdi33::pagos
