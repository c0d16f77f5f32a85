/*
 * Holds the database steps that record the payment of a sales invoice as a receivables receipt,
 * with its bank deposit and accounting entry. The invoice and its charge supply the customer,
 * rate, description and balance; the concept supplies the folio; the receipt is inserted
 * unapplied, marked as applied later, and may then be deposited. Ids and structs returned by one
 * step are the arguments of the next. Rows read WITH LOCK stay locked until the transaction ends,
 * so the steps have to run in one transaction, with each lock taken before the value it protects
 * is read. Bad input or missing setup ends in an exception through fail.
 */
#include "cfdi/cfdi33/payment_receipt_rows.h"

#include <climits>
#include <stdexcept>

#include "erp/text_cleaning.h"
#include "platform/text/strings.h"

namespace cfdi33::cobros {
namespace {

// A statement with one integer parameter, executed.
void ejecuta(cfdi::EngineQuery& q, std::string_view sql, std::string_view parametro, std::int64_t valor) {
    // `parametro` has to be the name that `sql` writes after its colon.
    q.clear();
    q.add(sql);
    q.setInt(parametro, valor);
    q.execute();
    q.close();
}

// The accounting entry `doctoCo` of a deposit numbered with the next policy of the type the
// ERP sets for bank movements of receivables, this month, and applied. The counter row is read
// WITH LOCK, so that payments at once take consecutive numbers.
void asignaPoliza(cfdi::EngineQuery& q, int doctoCo) {
    // Works in four steps: find the policy type, find its counter row for this month, take a
    // number from that row under lock, then number and apply the entry.
    q.clear();
    q.add("SELECT VALOR FROM REGISTRY WHERE NOMBRE = 'TIPO_POLIZA_MOVBAN_CC' ");
    q.open();
    const std::string tipoPoliza = q.text("VALOR");
    q.close();

    q.clear();
    // This only locates the counter row and the prefix. The number is not taken from here, as
    // another payment could still change it before the lock is held.
    q.add("SELECT FIRST 1 A.TIPO_POLIZA_ID, A.PREFIJO, B.CONSECUTIVO, B.TIPO_POLIZA_DET_ID ");
    q.add("FROM TIPOS_POLIZAS A ");
    q.add("INNER JOIN TIPOS_POLIZAS_DET B ON ( B.TIPO_POLIZA_ID = A.TIPO_POLIZA_ID ) ");
    q.add("WHERE A.CLAVE = :CLAVE AND B.MES = EXTRACT(MONTH FROM CURRENT_DATE) ");
    q.add("AND B.ANO = EXTRACT(YEAR FROM CURRENT_DATE) ");
    q.add("ORDER BY B.TIPO_POLIZA_DET_ID DESC");
    q.setText("CLAVE", tipoPoliza);
    q.open();
    const std::string prefijo = text::trim(q.text("PREFIJO"));
    const int detalle = static_cast<int>(q.integer("TIPO_POLIZA_DET_ID"));
    q.close();

    // The counter row, locked, read again: payments at once take consecutive numbers.
    q.clear();
    // A statement of its own because Firebird allows WITH LOCK on a single table only, not on the
    // join above.
    q.add("SELECT CONSECUTIVO FROM TIPOS_POLIZAS_DET WHERE TIPO_POLIZA_DET_ID = :TIPO_POLIZA_DET_ID ");
    q.add("WITH LOCK");
    q.setInt("TIPO_POLIZA_DET_ID", detalle);
    q.openLocked();
    const std::int64_t consecutivo = q.integer("CONSECUTIVO");
    q.close();
    // Zero covers both a counter that was never set and a month with no counter row, for which
    // `detalle` finds nothing.
    if (consecutivo == 0)
        fail(
            "El consecutivo de la póliza no esta configurado. Agregar dato en Tipo de póliza-->"
            "Consecutivos en \"Contabilidad de Microsip.\"");
    // Prefix "D" and number 45 give "D00000045"; the last argument, "D45", only serves the message
    // raised when the prefix is too long.
    const std::string poliza = folioNueve(prefijo, consecutivo, prefijo + std::to_string(consecutivo));

    q.clear();
    q.add("UPDATE TIPOS_POLIZAS_DET SET CONSECUTIVO = :CONSECUTIVO WHERE TIPO_POLIZA_DET_ID = :TIPO_POLIZA_DET_ID");
    // The column holds the next number to hand out, not the last one used: the value read goes to
    // this policy and the value plus one is stored.
    q.setInt("CONSECUTIVO", consecutivo + 1).setInt("TIPO_POLIZA_DET_ID", detalle);
    q.execute();
    q.close();
    q.clear();
    // The entry gets its number while still marked as not applied; the procedure runs next, and
    // only then are the entry and its lines flagged 'S'.
    q.add("UPDATE DOCTOS_CO SET ESTATUS = 'N', APLICADO = 'N', INTEG_CO = 'S', POLIZA = :POLIZA ");
    q.add("WHERE DOCTO_CO_ID = :DOCTO_CO_ID");
    q.setText("POLIZA", poliza).setInt("DOCTO_CO_ID", doctoCo);
    q.execute();
    q.close();
    ejecuta(q, "EXECUTE PROCEDURE APLICA_DOCTO_CO(:DOCTO_CO_ID, 'A')", "DOCTO_CO_ID", doctoCo);
    ejecuta(q, "UPDATE DOCTOS_CO SET APLICADO = 'S' WHERE DOCTO_CO_ID = :DOCTO_CO_ID", "DOCTO_CO_ID", doctoCo);
    // IMPORTE_MN takes each line's IMPORTE unchanged, with no exchange rate applied.
    ejecuta(q, "UPDATE DOCTOS_CO_DET SET APLICADO = 'S', IMPORTE_MN = IMPORTE WHERE DOCTO_CO_ID = :DOCTO_CO_ID",
            "DOCTO_CO_ID", doctoCo);
}

}  // namespace

void fail(const std::string& message) { throw std::runtime_error(message); }

// Parsing into a long long makes numbers beyond int detectable: "3000000000" parses but exceeds
// INT_MAX and is refused, where a plain cast would change its value.
int toInteger(const std::string& digits) {
    long long value = 0;
    if (!text::parseInt(digits, value) || value > INT_MAX || value < INT_MIN)
        fail("'" + digits + "' is not a valid integer value");
    return static_cast<int>(value);
}

// Pads with zeros between letters and number up to nine characters: "AB" and 123 need 9 - 2 - 3 =
// 4 zeros and give "AB0000123". Letters are counted as characters, not bytes, so an accented one
// counts once.
std::string folioNueve(const std::string& letras, long long numero, const std::string& origen) {
    const std::size_t cuantas = text::characters(letras).size();
    if (cuantas > 3) fail("El folio " + origen + " tiene más de tres letras.");
    std::string digitos = std::to_string(numero);
    // The test also keeps the unsigned subtraction from wrapping around. A longer folio is left
    // whole, not cut: "ABC" and 1234567 give ten characters.
    if (digitos.size() + cuantas < 9) digitos.insert(0, 9 - cuantas - digitos.size(), '0');
    return letras + digitos;
}

// Digits are collected wherever they stand, so "A12B3" gives "123" and "AB"; anything else, such
// as a hyphen, counts as a letter. `folio` must not view either output string, because both are
// cleared before it is read.
void separaDigitos(std::string_view folio, std::string& digitos, std::string& letras) {
    digitos.clear();
    letras.clear();
    for (char c : folio) (c >= '0' && c <= '9' ? digitos : letras) += c;
}

// Has to run before siguienteFolio in the same transaction: that function reads the folio and
// stores the next one in two separate calls, and this lock is what keeps two payments from reading
// the same one in between.
int conceptoCredito(cfdi::EngineQuery& q, std::string_view ConceptoCredito) {
    // The concept first, locked: payments of one concept take their folios in turn.
    q.clear();
    q.add("SELECT CONCEPTO_CC_ID FROM CONCEPTOS_CC ");
    q.add("WHERE UPPER(NOMBRE) = UPPER(:NOMBRE) AND NATURALEZA = 'R' ");
    q.add("WITH LOCK");
    q.setText("NOMBRE", ConceptoCredito);
    q.openLocked();
    const int concepto = static_cast<int>(q.integer("CONCEPTO_CC_ID"));
    q.close();
    // Ids start above zero here, so 0 stands for a name not found among the concepts of nature
    // 'R'.
    if (concepto == 0) fail("El concepto " + std::string(ConceptoCredito) + " no existe en Microsip");
    return concepto;
}

// Without a name the result is 0 and nothing is looked up, so 0 reaches the caller only when no
// form was requested. The id is the one deposita passes on.
int conceptoBancario(cfdi::EngineQuery& q, std::string_view FormaCobroCredito) {
    // The bank concept of the deposit, named by the request: one it names must exist.
    int conceptoBa = 0;
    if (!FormaCobroCredito.empty()) {
        q.clear();
        q.add("SELECT CONCEPTO_BA_ID FROM CONCEPTOS_BA WHERE UPPER(NOMBRE) = UPPER(:NOMBRE) AND NATURALEZA = 'D' ");
        q.setText("NOMBRE", FormaCobroCredito);
        q.open();
        conceptoBa = static_cast<int>(q.integer("CONCEPTO_BA_ID"));
        q.close();
        if (conceptoBa == 0) fail("La forma de cobro " + std::string(FormaCobroCredito) + " no existe en Microsip");
    }
    return conceptoBa;
}

// Reads the concept's last folio, adds one and hands the new folio back to the same procedure.
// From "A00000041" the digits give 41 and the letter "A", so the result is "A00000042".
std::string siguienteFolio(cfdi::EngineQuery& q, int concepto) {
    q.clear();
    q.add("EXECUTE PROCEDURE GET_SIGFOL_CC(:CONCEPTO_CC_ID, '*') ");
    q.setInt("CONCEPTO_CC_ID", concepto);
    q.execute();
    const std::string ultimo = text::trim(q.field("FOLIO").asString());
    q.close();
    std::string digitos, letras;
    separaDigitos(ultimo, digitos, letras);
    // The sum is made in long long, so a folio number equal to INT_MAX can still be increased
    // without overflow.
    const std::string folio = folioNueve(letras, static_cast<long long>(toInteger(digitos)) + 1, ultimo);
    q.clear();
    q.add("EXECUTE PROCEDURE GET_SIGFOL_CC(:CONCEPTO_CC_ID, :SIGUIENTE) ");
    q.setInt("CONCEPTO_CC_ID", concepto).setText("SIGUIENTE", folio);
    q.execute();
    q.close();
    return folio;
}

// The lowest id wins if several invoices share the folio, and TIPO_DOCTO = 'F' leaves out other
// documents with that folio. The customer, place and rate read here are what insertaRecibo copies
// onto the receipt.
Factura leeFactura(cfdi::EngineQuery& q, std::string_view Folio) {
    q.clear();
    q.add("SELECT FIRST 1 DOCTO_VE_ID, MODALIDAD_FACTURACION, METODO_PAGO_SAT, CLIENTE_ID, CLAVE_CLIENTE, ");
    q.add("LUGAR_EXPEDICION_ID, TIPO_CAMBIO ");
    q.add("FROM DOCTOS_VE WHERE FOLIO = :FOLIO AND TIPO_DOCTO = 'F' ");
    q.add("ORDER BY DOCTO_VE_ID");
    q.setText("FOLIO", Folio);
    q.open();
    if (q.eof()) fail("La factura " + std::string(Folio) + " no existe en Microsip");
    Factura f;
    f.id = static_cast<int>(q.integer("DOCTO_VE_ID"));
    f.modalidad = q.text("MODALIDAD_FACTURACION");
    f.metodoPago = q.text("METODO_PAGO_SAT");
    f.cliente = static_cast<int>(q.integer("CLIENTE_ID"));
    f.claveCliente = q.text("CLAVE_CLIENTE");
    f.lugar = static_cast<int>(q.integer("LUGAR_EXPEDICION_ID"));
    f.tipoCambio = q.decimal("TIPO_CAMBIO");
    q.close();
    return f;
}

// A result of 0 is acceptable: insertaRecibo then stores NULL as the collector.
int cobradorDe(cfdi::EngineQuery& q, int cliente) {
    q.clear();
    q.add("SELECT COBRADOR_ID FROM CLIENTES WHERE CLIENTE_ID = :CLIENTE_ID ");
    q.setInt("CLIENTE_ID", cliente);
    q.open();
    const int cobrador = static_cast<int>(q.integer("COBRADOR_ID"));
    q.close();
    return cobrador;
}

std::string descripcionDelCargo(cfdi::EngineQuery& q, std::string_view Folio, int cliente) {
    q.clear();
    q.add("SELECT FIRST 1 DESCRIPCION FROM DOCTOS_CC ");
    q.add("WHERE FOLIO = :FOLIO AND CLIENTE_ID = :CLIENTE_ID AND NATURALEZA_CONCEPTO = 'C' ");
    // A NULL status counts as active; only charges with status 'C' are passed over.
    q.add("AND COALESCE(ESTATUS, 'N') <> 'C' ");
    q.add("ORDER BY DOCTO_CC_ID");
    q.setText("FOLIO", Folio).setInt("CLIENTE_ID", cliente);
    q.open();
    std::string descripcion = q.text("DESCRIPCION");
    q.close();
    return descripcion;
}

// The lock matters only if this runs before saldoDelCargo in the same transaction; otherwise two
// payments could both see the full balance. Returns 0 without raising when there is no such
// charge, a case descripcionDelRecibo also provides for.
int cargoDeLaFactura(cfdi::EngineQuery& q, std::string_view Folio, int cliente) {
    // The invoice's charge, locked: payments of one invoice read its balance in turn.
    q.clear();
    q.add("SELECT DOCTO_CC_ID FROM DOCTOS_CC ");
    q.add("WHERE FOLIO = :FOLIO AND NATURALEZA_CONCEPTO = 'C' AND CLIENTE_ID = :CLIENTE_ID ");
    // A subquery and not a join, since WITH LOCK accepts one table only.
    q.add("AND CONCEPTO_CC_ID IN (SELECT CONCEPTO_CC_ID FROM CONCEPTOS_CC WHERE ID_INTERNO = 'F') ");
    q.add("WITH LOCK");
    q.setText("FOLIO", Folio).setInt("CLIENTE_ID", cliente);
    q.openLocked();
    const int cargo = static_cast<int>(q.integer("DOCTO_CC_ID"));
    q.close();
    return cargo;
}

// Puts the invoice's folio in place of the one in the charge's text: "Factura: A00000012" with
// `Folio` "B00000034" becomes "Factura: B00000034". Without a charge the old folio is removed, and
// a text without the marker is returned unchanged.
std::string descripcionDelRecibo(std::string descripcion, std::string_view Folio, int cargo) {
    if (const auto at = descripcion.find("Factura: "); at != std::string::npos) {
        // This 9 is the length of the marker "Factura: ", while the one in the loop is the length
        // of a folio as folioNueve pads it. The cut is made by characters so that it cannot split
        // a multi-byte one.
        const auto resto = text::characters(std::string_view(descripcion).substr(at + 9));
        std::string anterior;
        for (std::size_t i = 0; i < resto.size() && i < 9; ++i) anterior += resto[i];
        // The replacement covers the whole description, ignoring case, so further mentions of the
        // old folio change as well.
        descripcion = erp::replaceAllNoCase(descripcion, anterior, cargo != 0 ? Folio : std::string_view());
    }
    return descripcion;
}

// The account is optional: with an empty name the result is 0 and the reference is not looked at.
// A named account must exist and must come with a reference.
int cuentaBancaria(cfdi::EngineQuery& q, std::string_view CtaBancaria, std::string_view RefBancaria) {
    int cuenta = 0;
    if (!CtaBancaria.empty()) {
        q.clear();
        q.add("SELECT CUENTA_BAN_ID FROM CUENTAS_BANCARIAS WHERE UPPER(NOMBRE) = UPPER(:NOMBRE) ");
        q.setText("NOMBRE", CtaBancaria);
        q.open();
        const bool existe = !q.eof();
        cuenta = static_cast<int>(q.integer("CUENTA_BAN_ID"));
        q.close();
        if (!existe)
            fail("La cuenta bancaria " + std::string(CtaBancaria) +
                 " no se encuentra registrada, verifique la información enviada.");
        if (RefBancaria.empty()) fail("Ingrese la referencia bancaria.");
    }
    return cuenta;
}

// Inserts the receipt with APLICADO 'N', to be changed by aplicaRecibo. Customer, rate and place
// come from the invoice, so the receipt carries the invoice's exchange rate and not the day's.
void insertaRecibo(cfdi::EngineQuery& q, const Recibo& recibo, const Factura& factura, const Deposito& deposito) {
    // HORA beside FECHA, as the ERP's receipts have it, so that instalments of one day keep
    // their order.
    q.clear();
    q.add("INSERT INTO DOCTOS_CC (DOCTO_CC_ID, CONCEPTO_CC_ID, FOLIO, NATURALEZA_CONCEPTO, FECHA, HORA, ");
    q.add("CLAVE_CLIENTE, CLIENTE_ID, TIPO_CAMBIO, LUGAR_EXPEDICION_ID, CANCELADO, APLICADO, DESCRIPCION, ");
    q.add("COBRADOR_ID, FORMA_EMITIDA, ESTATUS, ES_CFD, COND_PAGO_ID, FECHA_APLICACION, SISTEMA_ORIGEN, ");
    q.add(
        "MODALIDAD_FACTURACION, USUARIO_CREADOR, FECHA_HORA_CREACION, USO_CFDI, REFER_MOVTO_BANCARIO, "
        "CUENTA_BAN_ID) ");
    // Values match the column list above by position, literals included, so a column added or
    // moved there needs the same change here. Date and time are the database server's.
    q.add("VALUES (:DOCTO_CC_ID, :CONCEPTO_CC_ID, :FOLIO, 'R', CURRENT_DATE, CURRENT_TIME, ");
    q.add(":CLAVE_CLIENTE, :CLIENTE_ID, :TIPO_CAMBIO, :LUGAR_EXPEDICION_ID, 'N', 'N', :DESCRIPCION, ");
    q.add(":COBRADOR_ID, 'N', 'N', 'N', NULL, NULL, 'CC', ");
    q.add(":MODALIDAD_FACTURACION, 'SYSDBA', CURRENT_TIMESTAMP, 'P01', :REFER_MOVTO_BANCARIO, :CUENTA_BAN_ID)");
    q.setInt("DOCTO_CC_ID", recibo.id).setInt("CONCEPTO_CC_ID", recibo.concepto).setText("FOLIO", recibo.folio);
    q.setText("CLAVE_CLIENTE", factura.claveCliente)
        .setInt("CLIENTE_ID", factura.cliente)
        .setDecimal("TIPO_CAMBIO", factura.tipoCambio);
    // Zero means no place was read, and NULL is stored in its stead; the collector below is
    // handled alike.
    if (factura.lugar != 0) q.setInt("LUGAR_EXPEDICION_ID", factura.lugar);
    else q.setNull("LUGAR_EXPEDICION_ID");
    q.setText("DESCRIPCION", recibo.descripcion);
    if (recibo.cobrador > 0) q.setInt("COBRADOR_ID", recibo.cobrador);
    else q.setNull("COBRADOR_ID");
    q.setText("MODALIDAD_FACTURACION", factura.cfdiPpd() ? "CFDI" : "PREIMP");
    // Reference and account go together: both are stored for a deposit, and both are NULL without
    // one.
    if (deposito.activo)
        q.setText("REFER_MOVTO_BANCARIO", deposito.referencia).setInt("CUENTA_BAN_ID", deposito.cuenta);
    else q.setNull("REFER_MOVTO_BANCARIO").setNull("CUENTA_BAN_ID");
    q.execute();
    q.close();
}

// Takes the invoice's first payment form by id, to be copied onto the receipt by
// insertaFormaCobro.
FormaCobro leeFormaCobro(cfdi::EngineQuery& q, int factura) {
    q.clear();
    q.add("SELECT FIRST 1 FORMA_COBRO_ID, REFERENCIA FROM FORMAS_COBRO_DOCTOS WHERE DOCTO_ID = :DOCTO_ID ");
    q.add("ORDER BY FORMA_COBRO_DOC_ID");
    q.setInt("DOCTO_ID", factura);
    q.open();
    FormaCobro forma{static_cast<int>(q.integer("FORMA_COBRO_ID")), q.text("REFERENCIA")};
    q.close();
    return forma;
}

// DOCTO_ID holds the receipt's id here, and it is the column by which revisaFormaYMoneda finds the
// form again. An empty reference is stored as NULL.
void insertaFormaCobro(cfdi::EngineQuery& q, int formaDoc, int recibo, const FormaCobro& forma) {
    q.clear();
    q.add("INSERT INTO FORMAS_COBRO_DOCTOS (FORMA_COBRO_DOC_ID, NOM_TABLA_DOCTOS, DOCTO_ID, FORMA_COBRO_ID, ");
    q.add("NUM_CTA_PAGO, CLAVE_SIS_FORMA_COB, REFERENCIA) ");
    q.add("VALUES (:FORMA_COBRO_DOC_ID, 'DOCTOS_CC', :DOCTO_ID, :FORMA_COBRO_ID, NULL, 'CC', :REFERENCIA)");
    q.setInt("FORMA_COBRO_DOC_ID", formaDoc).setInt("DOCTO_ID", recibo).setInt("FORMA_COBRO_ID", forma.id);
    if (!forma.referencia.empty()) q.setText("REFERENCIA", forma.referencia);
    else q.setNull("REFERENCIA");
    q.execute();
    q.close();
}

// The result row of the procedure is read after execute(), with no open(), and has to be read
// before close(). The charge should already be locked by cargoDeLaFactura so that the balance
// stays valid until the receipt is recorded.
Decimal saldoDelCargo(cfdi::EngineQuery& saldo, int cargo) {
    // The charge's whole balance as of now: the request carries no amount.
    saldo.clear();
    saldo.add("EXECUTE PROCEDURE SALDO_CARGO_CC(:CARGO_ID,'NOW',0,'S')");
    saldo.setInt("CARGO_ID", cargo);
    saldo.execute();
    const Decimal saldoCargo = saldo.field("SALDO_CARGO").asDecimal();  // 0 for NULL
    saldo.close();
    return saldoCargo;
}

// Flags the receipt and its amount lines alike. The lines must exist by then, since the second
// update reaches only those already inserted.
void aplicaRecibo(cfdi::EngineQuery& q, int recibo) {
    ejecuta(q, "UPDATE DOCTOS_CC SET APLICADO = 'S' WHERE DOCTO_CC_ID = :DOCTO_CC_ID", "DOCTO_CC_ID", recibo);
    ejecuta(q, "UPDATE IMPORTES_DOCTOS_CC SET APLICADO = 'S' WHERE DOCTO_CC_ID = :DOCTO_CC_ID", "DOCTO_CC_ID", recibo);
}

// Has to run after insertaFormaCobro. The left joins return the receipt even without a form or
// currency, so a missing one shows up as an empty key and is refused here with a message.
void revisaFormaYMoneda(cfdi::EngineQuery& q, int recibo) {
    q.clear();
    q.add("SELECT C.NOMBRE AS NOMBRE_FORMA, C.CLAVE_FISCAL, M.NOMBRE AS NOMBRE_MONEDA, ");
    q.add("M.CLAVE_FISCAL AS CLAVE_FISCAL_MONEDA ");
    q.add("FROM DOCTOS_CC A ");
    q.add("LEFT JOIN FORMAS_COBRO_DOCTOS B ON ( B.DOCTO_ID = A.DOCTO_CC_ID ) ");
    q.add("LEFT JOIN FORMAS_COBRO_CC C ON ( C.FORMA_COBRO_CC_ID = B.FORMA_COBRO_ID ) ");
    q.add("LEFT JOIN MONEDAS M ON ( M.MONEDA_ID = C.MONEDA_ID ) ");
    q.add("WHERE A.DOCTO_CC_ID = :DOCTO_CC_ID ");
    q.add("GROUP BY C.NOMBRE, C.CLAVE_FISCAL, M.NOMBRE, M.CLAVE_FISCAL");
    q.setInt("DOCTO_CC_ID", recibo);
    q.open();
    const std::string nombreForma = q.text("NOMBRE_FORMA"), claveForma = q.text("CLAVE_FISCAL");
    const std::string nombreMoneda = q.text("NOMBRE_MONEDA"), claveMoneda = q.text("CLAVE_FISCAL_MONEDA");
    q.close();
    if (claveForma.empty()) fail("Agregue la clave fiscal en la forma de cobro: " + nombreForma);
    if (claveMoneda.empty()) fail("Agregue la clave fiscal en la moneda: " + nombreMoneda);
    // Trimmed before comparing, so a key padded with blanks, such as "99 ", is refused too.
    if (text::trim(claveForma) == "99")
        fail("La forma de cobro debe ser distinta a: " + nombreForma + " con clave:" + claveForma);
}

// Only a credit whose customer has a main address gives a row. Nothing is raised otherwise, so the
// caller has to check the ids it gets.
ReciboCfdi leeReciboCfdi(cfdi::EngineQuery& q, int recibo) {
    q.clear();
    q.add("SELECT A.CLIENTE_ID, A.CONCEPTO_CC_ID, A.FOLIO, B.DIR_CLI_ID, C.NOMBRE AS CONCEPTO ");
    q.add("FROM DOCTOS_CC A ");
    q.add("INNER JOIN DIRS_CLIENTES B ON ( B.CLIENTE_ID = A.CLIENTE_ID AND B.ES_DIR_PPAL = 'S' ) ");
    q.add("INNER JOIN CONCEPTOS_CC C ON ( C.CONCEPTO_CC_ID = A.CONCEPTO_CC_ID ) ");
    q.add("WHERE A.DOCTO_CC_ID = :DOCTO_CC_ID AND A.NATURALEZA_CONCEPTO = 'R' ");
    q.setInt("DOCTO_CC_ID", recibo);
    q.open();
    ReciboCfdi r;
    r.cliente = static_cast<int>(q.integer("CLIENTE_ID"));
    r.concepto = static_cast<int>(q.integer("CONCEPTO_CC_ID"));
    r.folio = q.text("FOLIO");
    r.direccion = static_cast<int>(q.integer("DIR_CLI_ID"));
    r.nombreConcepto = q.text("CONCEPTO");
    q.close();
    return r;
}

// Storing new XML also clears the stamp data, because a UUID and stamping time belong to the XML
// they were issued for. With CFDI_ID set to NULL, a lookup by CFDI id no longer finds this row.
void guardaXml(cfdi::EngineQuery& q, int uso, const std::string& xml) {
    q.clear();
    q.add("UPDATE USOS_FOLIOS_FISCALES SET XML = :XML, PROV_CERT = NULL, FECHA_HORA_TIMBRADO = NULL, ");
    q.add("UUID = NULL, CFDI_ID = NULL WHERE USO_FOLIO_ID = :USO_FOLIO_ID");
    q.setText("XML", xml).setInt("USO_FOLIO_ID", uso);
    q.execute();
    q.close();
}

// The procedure creates the bank document and possibly an accounting entry, and returns both ids.
// They are copied before close(), as the statements that follow reuse the same query.
void deposita(cfdi::EngineQuery& q, int recibo, int conceptoBa) {
    q.clear();
    q.add("EXECUTE PROCEDURE GENERA_DOCTO_BA_CC(:DOCTO_ID, 'N', :CONCEPTO_BA_ID, 'N')");
    q.setInt("DOCTO_ID", recibo).setInt("CONCEPTO_BA_ID", conceptoBa);
    q.execute();
    const int doctoBa = q.field("DOCTO_BA_ID").asInt();
    // A NULL id means that no accounting entry was made; it becomes 0, and the policy numbering at
    // the end is skipped. The bank document is marked as applied in either case.
    const int doctoCo = q.field("DOCTO_CO_ID").isNull() ? 0 : q.field("DOCTO_CO_ID").asInt();
    q.close();

    ejecuta(q, "UPDATE DOCTOS_BA SET APLICADO = 'S' WHERE DOCTO_BA_ID = :DOCTO_BA_ID", "DOCTO_BA_ID", doctoBa);

    if (doctoCo > 0) asignaPoliza(q, doctoCo);
}

}  // namespace cfdi33::cobros
