#include <climits>
#include <stdexcept>

#include "cfdi/cfdi33/factura_e_form_v33.h"
#include "cfdi/common/amounts.h"
#include "erp/text_cleaning.h"
#include "platform/text/strings.h"

namespace cfdi33 {
namespace {

using text::Decimal;

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// A 32-bit number as the ERP's conversion reads it, with the conversion's message.
int toInteger(const std::string& digits) {
    long long value = 0;
    if (!text::parseInt(digits, value) || value > INT_MAX || value < INT_MIN)
        fail("'" + digits + "' is not a valid integer value");
    return static_cast<int>(value);
}

// The ERP's nine-character folio: the letters, then the number zero-padded (a longer number
// is written in full). More than three letters do not make a folio; `origen` names the text
// they came from.
std::string folioNueve(const std::string& letras, long long numero, const std::string& origen) {
    const std::size_t cuantas = text::characters(letras).size();
    if (cuantas > 3) fail("El folio " + origen + " tiene más de tres letras.");
    std::string digitos = std::to_string(numero);
    if (digitos.size() + cuantas < 9) digitos.insert(0, 9 - cuantas - digitos.size(), '0');
    return letras + digitos;
}

// The digits of a folio in order, and its other characters in order.
void separaDigitos(std::string_view folio, std::string& digitos, std::string& letras) {
    digitos.clear();
    letras.clear();
    for (char c : folio) (c >= '0' && c <= '9' ? digitos : letras) += c;
}

// A statement with one integer parameter, executed.
void ejecuta(cfdi::EngineQuery& q, std::string_view sql, std::string_view parametro, std::int64_t valor) {
    q.clear();
    q.add(sql);
    q.setInt(parametro, valor);
    q.execute();
    q.close();
}

}  // namespace

void TFacturaEFormV33::GetFolSer(std::string_view folio, std::string& sFolio, std::string& sSerie) {
    separaDigitos(folio, sFolio, sSerie);
    sFolio = std::to_string(toInteger(sFolio));
}

bool TFacturaEFormV33::SeparaSerieFolioNum(std::string_view folio, std::string_view, std::string& serie,
                                           std::int64_t& folioNum) {
    const auto chars = text::characters(folio);
    std::size_t letras = 0;
    for (std::string_view c : chars)
        if (!(c.size() == 1 && c[0] >= '0' && c[0] <= '9')) ++letras;
    serie.clear();
    std::string numero;
    for (std::size_t i = 0; i < chars.size(); ++i) (i < letras ? serie : numero) += chars[i];
    serie = text::upper(serie);
    folioNum = 0;
    long long value = 0;
    if (numero.empty() || numero.find_first_not_of("0123456789") != std::string::npos ||
        !text::parseInt(numero, value)) {
        gAvisos.push_back("Folio: " + std::string(folio) +
                          ". Error general al separar la serie y el folio númerico. Error: '" + numero +
                          "' is not a valid floating point value");
        return false;
    }
    folioNum = value;
    if (serie.empty()) serie = "@";
    if (folioNum == 0) {
        gAvisos.push_back("Error al separar la serie y el folio númerico.");
        return false;
    }
    return true;
}

void TFacturaEFormV33::InsertImporteCC(int DoctoCCid, int DoctoAcrId, const Decimal& Importe,
                                       std::string_view AplicarImptos) {
    auto& q = IBQuery1();
    Decimal impuesto, neto = Importe;
    if (AplicarImptos == "S") {
        q.clear();
        q.add("SELECT A.PCTJE_IMPUESTO FROM IMPUESTOS A ");
        q.add(
            "INNER JOIN REGISTRY B ON ( B.NOMBRE = 'IVA_TRAS_CC_ID' AND B.VALOR = CAST(A.IMPUESTO_ID AS VARCHAR(20)) "
            ") ");
        q.open();
        const Decimal pctje = q.decimal("PCTJE_IMPUESTO");
        q.close();
        impuesto = cfdi::multiply(Importe, cfdi::shiftPoint(pctje, 2), 2);
        neto = cfdi::subtract(Importe, impuesto);
    }
    const int id = GetDoctoId();
    q.clear();
    q.add("INSERT INTO IMPORTES_DOCTOS_CC (IMPTE_DOCTO_CC_ID, DOCTO_CC_ID, CANCELADO, APLICADO, ESTATUS, TIPO_IMPTE, ");
    q.add("DOCTO_CC_ACR_ID, IMPORTE, IMPUESTO, IVA_RETENIDO, ISR_RETENIDO, DSCTO_PPAG, PCTJE_COMIS_COB) ");
    q.add(
        "VALUES (:IMPTE_DOCTO_CC_ID, :DOCTO_CC_ID, 'N', 'N', 'N', :TIPO_IMPTE, :DOCTO_CC_ACR_ID, :IMPORTE, :IMPUESTO, "
        "0, 0, 0, 0)");
    q.setInt("IMPTE_DOCTO_CC_ID", id).setInt("DOCTO_CC_ID", DoctoCCid);
    if (DoctoAcrId != 0) q.setText("TIPO_IMPTE", "R").setInt("DOCTO_CC_ACR_ID", DoctoAcrId);
    else q.setText("TIPO_IMPTE", "A").setNull("DOCTO_CC_ACR_ID");
    q.setDecimal("IMPORTE", neto).setDecimal("IMPUESTO", impuesto);
    q.execute();
    q.close();
}

int TFacturaEFormV33::InsertaUsosFoliosFiscales(std::string_view folio, std::string_view nuevoFolio,
                                                std::string_view concepto, std::string_view sistema,
                                                std::string_view tipo, int DoctoCC) {
    std::string serie;
    std::int64_t numero = 0;
    if (!SeparaSerieFolioNum(nuevoFolio, tipo, serie, numero) || serie.empty() || numero == 0) return 0;
    const std::string quien = "Folio: " + std::string(folio) + ". Concepto: " + std::string(concepto) + ". ";
    try {
        auto& q = IBQuery2();
        q.clear();
        q.add("SELECT FOLIOS_FISCALES_ID FROM FOLIOS_FISCALES WHERE SERIE = :SERIE ");
        q.setText("SERIE", serie);
        q.open();
        int serieId = static_cast<int>(q.integer("FOLIOS_FISCALES_ID"));
        q.close();
        if (serieId == 0) {
            serieId = GetDoctoId();
            q.clear();
            q.add("INSERT INTO FOLIOS_FISCALES (FOLIOS_FISCALES_ID, SERIE, FOLIO_INI, FOLIO_FIN, ULTIMO_UTILIZADO, ");
            q.add(
                "NUM_APROBACION, ANO_APROBACION, MODALIDAD_FACTURACION, FECHA_APROBACION, FECHA_VENCIMIENTO, "
                "IMAGEN_CBB) ");
            q.add("VALUES (:FOLIOS_FISCALES_ID, :SERIE, 1, 999999999, 0, '1', 1, 'CFDI', NULL, NULL, NULL)");
            q.setInt("FOLIOS_FISCALES_ID", serieId).setText("SERIE", serie);
            q.execute();
            q.close();
        }
        if (serieId == 0) fail(quien + "Error al obtener el folio fiscal.");

        q.clear();
        q.add("SELECT USO_FOLIO_ID FROM USOS_FOLIOS_FISCALES WHERE DOCTO_ID = :DOCTO_ID AND SISTEMA = :SISTEMA ");
        q.setInt("DOCTO_ID", DoctoCC).setText("SISTEMA", sistema);
        q.open();
        int uso = static_cast<int>(q.integer("USO_FOLIO_ID"));
        q.close();
        if (uso == 0) {
            uso = GetDoctoId();
            q.clear();
            q.add(
                "INSERT INTO USOS_FOLIOS_FISCALES (USO_FOLIO_ID, FOLIOS_FISCALES_ID, FOLIO, FECHA, SISTEMA, "
                "DOCTO_ID) ");
            q.add("VALUES (:USO_FOLIO_ID, :FOLIOS_FISCALES_ID, :FOLIO, CURRENT_DATE, :SISTEMA, :DOCTO_ID)");
            q.setInt("USO_FOLIO_ID", uso).setInt("FOLIOS_FISCALES_ID", serieId).setInt("FOLIO", numero);
            q.setText("SISTEMA", sistema).setInt("DOCTO_ID", DoctoCC);
            q.execute();
            q.close();
        }
        return uso;
    } catch (const std::exception& e) {
        fail(quien + "Error general al guardar el registro de usos folios fiscales. Error: " + e.what());
    }
}

std::string TFacturaEFormV33::AplicarCobrosSinDep(std::string_view Folio, std::string_view ConceptoCredito,
                                                  std::string_view FormaCobroCredito, std::string_view CtaBancaria,
                                                  std::string_view RefBancaria, std::string& Log) {
    Log.clear();
    gAvisos.clear();
    try {
        auto& q = IBQuery();

        // The concept first, locked: payments of one concept take their folios in turn.
        q.clear();
        q.add("SELECT CONCEPTO_CC_ID FROM CONCEPTOS_CC ");
        q.add("WHERE UPPER(NOMBRE) = UPPER(:NOMBRE) AND NATURALEZA = 'R' ");
        q.add("WITH LOCK");
        q.setText("NOMBRE", ConceptoCredito);
        q.openLocked();
        const int concepto = static_cast<int>(q.integer("CONCEPTO_CC_ID"));
        q.close();
        if (concepto == 0) fail("El concepto " + std::string(ConceptoCredito) + " no existe en Microsip");
        if (text::trim(Folio).empty()) fail("Indique el folio de la factura que se paga.");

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

        q.clear();
        q.add("EXECUTE PROCEDURE GET_SIGFOL_CC(:CONCEPTO_CC_ID, '*') ");
        q.setInt("CONCEPTO_CC_ID", concepto);
        q.execute();
        const std::string ultimo = text::trim(q.field("FOLIO").asString());
        q.close();
        std::string digitos, letras;
        separaDigitos(ultimo, digitos, letras);
        const std::string folio = folioNueve(letras, static_cast<long long>(toInteger(digitos)) + 1, ultimo);
        q.clear();
        q.add("EXECUTE PROCEDURE GET_SIGFOL_CC(:CONCEPTO_CC_ID, :SIGUIENTE) ");
        q.setInt("CONCEPTO_CC_ID", concepto).setText("SIGUIENTE", folio);
        q.execute();
        q.close();

        q.clear();
        q.add("SELECT FIRST 1 DOCTO_VE_ID, MODALIDAD_FACTURACION, METODO_PAGO_SAT, CLIENTE_ID, CLAVE_CLIENTE, ");
        q.add("LUGAR_EXPEDICION_ID, TIPO_CAMBIO ");
        q.add("FROM DOCTOS_VE WHERE FOLIO = :FOLIO AND TIPO_DOCTO = 'F' ");
        q.add("ORDER BY DOCTO_VE_ID");
        q.setText("FOLIO", Folio);
        q.open();
        if (q.eof()) fail("La factura " + std::string(Folio) + " no existe en Microsip");
        const int factura = static_cast<int>(q.integer("DOCTO_VE_ID"));
        const std::string modalidad = q.text("MODALIDAD_FACTURACION");
        const std::string metodoPago = q.text("METODO_PAGO_SAT");
        const int cliente = static_cast<int>(q.integer("CLIENTE_ID"));
        const std::string claveCliente = q.text("CLAVE_CLIENTE");
        const int lugar = static_cast<int>(q.integer("LUGAR_EXPEDICION_ID"));
        const Decimal tipoCambio = q.decimal("TIPO_CAMBIO");
        q.close();
        const bool cfdiPpd = modalidad == "CFDI" && metodoPago == "PPD";

        q.clear();
        q.add("SELECT COBRADOR_ID FROM CLIENTES WHERE CLIENTE_ID = :CLIENTE_ID ");
        q.setInt("CLIENTE_ID", cliente);
        q.open();
        const int cobrador = static_cast<int>(q.integer("COBRADOR_ID"));
        q.close();

        q.clear();
        q.add("SELECT FIRST 1 DESCRIPCION FROM DOCTOS_CC ");
        q.add("WHERE FOLIO = :FOLIO AND CLIENTE_ID = :CLIENTE_ID AND NATURALEZA_CONCEPTO = 'C' ");
        q.add("AND COALESCE(ESTATUS, 'N') <> 'C' ");
        q.add("ORDER BY DOCTO_CC_ID");
        q.setText("FOLIO", Folio).setInt("CLIENTE_ID", cliente);
        q.open();
        std::string descripcion = q.text("DESCRIPCION");
        q.close();

        const int recibo = GetDoctoId();

        // The invoice's charge, locked: payments of one invoice read its balance in turn.
        q.clear();
        q.add("SELECT DOCTO_CC_ID FROM DOCTOS_CC ");
        q.add("WHERE FOLIO = :FOLIO AND NATURALEZA_CONCEPTO = 'C' AND CLIENTE_ID = :CLIENTE_ID ");
        q.add("AND CONCEPTO_CC_ID IN (SELECT CONCEPTO_CC_ID FROM CONCEPTOS_CC WHERE ID_INTERNO = 'F') ");
        q.add("WITH LOCK");
        q.setText("FOLIO", Folio).setInt("CLIENTE_ID", cliente);
        q.openLocked();
        const int cargo = static_cast<int>(q.integer("DOCTO_CC_ID"));
        q.close();
        if (const auto at = descripcion.find("Factura: "); at != std::string::npos) {
            const auto resto = text::characters(std::string_view(descripcion).substr(at + 9));
            std::string anterior;
            for (std::size_t i = 0; i < resto.size() && i < 9; ++i) anterior += resto[i];
            descripcion = erp::replaceAllNoCase(descripcion, anterior, cargo != 0 ? Folio : std::string_view());
        }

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
        const bool deposito = !CtaBancaria.empty() && !RefBancaria.empty();
        if (deposito && conceptoBa == 0) fail("Indique la forma de cobro del depósito.");

        // HORA beside FECHA, as the ERP's receipts have it, so that instalments of one day
        // keep their order.
        q.clear();
        q.add("INSERT INTO DOCTOS_CC (DOCTO_CC_ID, CONCEPTO_CC_ID, FOLIO, NATURALEZA_CONCEPTO, FECHA, HORA, ");
        q.add("CLAVE_CLIENTE, CLIENTE_ID, TIPO_CAMBIO, LUGAR_EXPEDICION_ID, CANCELADO, APLICADO, DESCRIPCION, ");
        q.add("COBRADOR_ID, FORMA_EMITIDA, ESTATUS, ES_CFD, COND_PAGO_ID, FECHA_APLICACION, SISTEMA_ORIGEN, ");
        q.add(
            "MODALIDAD_FACTURACION, USUARIO_CREADOR, FECHA_HORA_CREACION, USO_CFDI, REFER_MOVTO_BANCARIO, "
            "CUENTA_BAN_ID) ");
        q.add("VALUES (:DOCTO_CC_ID, :CONCEPTO_CC_ID, :FOLIO, 'R', CURRENT_DATE, CURRENT_TIME, ");
        q.add(":CLAVE_CLIENTE, :CLIENTE_ID, :TIPO_CAMBIO, :LUGAR_EXPEDICION_ID, 'N', 'N', :DESCRIPCION, ");
        q.add(":COBRADOR_ID, 'N', 'N', 'N', NULL, NULL, 'CC', ");
        q.add(":MODALIDAD_FACTURACION, 'SYSDBA', CURRENT_TIMESTAMP, 'P01', :REFER_MOVTO_BANCARIO, :CUENTA_BAN_ID)");
        q.setInt("DOCTO_CC_ID", recibo).setInt("CONCEPTO_CC_ID", concepto).setText("FOLIO", folio);
        q.setText("CLAVE_CLIENTE", claveCliente).setInt("CLIENTE_ID", cliente).setDecimal("TIPO_CAMBIO", tipoCambio);
        if (lugar != 0) q.setInt("LUGAR_EXPEDICION_ID", lugar);
        else q.setNull("LUGAR_EXPEDICION_ID");
        q.setText("DESCRIPCION", descripcion);
        if (cobrador > 0) q.setInt("COBRADOR_ID", cobrador);
        else q.setNull("COBRADOR_ID");
        q.setText("MODALIDAD_FACTURACION", cfdiPpd ? "CFDI" : "PREIMP");
        if (deposito) q.setText("REFER_MOVTO_BANCARIO", RefBancaria).setInt("CUENTA_BAN_ID", cuenta);
        else q.setNull("REFER_MOVTO_BANCARIO").setNull("CUENTA_BAN_ID");
        q.execute();
        q.close();

        q.clear();
        q.add("SELECT FIRST 1 FORMA_COBRO_ID, REFERENCIA FROM FORMAS_COBRO_DOCTOS WHERE DOCTO_ID = :DOCTO_ID ");
        q.add("ORDER BY FORMA_COBRO_DOC_ID");
        q.setInt("DOCTO_ID", factura);
        q.open();
        const int formaCobro = static_cast<int>(q.integer("FORMA_COBRO_ID"));
        const std::string referencia = q.text("REFERENCIA");
        q.close();
        const int formaDoc = GetDoctoId();
        q.clear();
        q.add("INSERT INTO FORMAS_COBRO_DOCTOS (FORMA_COBRO_DOC_ID, NOM_TABLA_DOCTOS, DOCTO_ID, FORMA_COBRO_ID, ");
        q.add("NUM_CTA_PAGO, CLAVE_SIS_FORMA_COB, REFERENCIA) ");
        q.add("VALUES (:FORMA_COBRO_DOC_ID, 'DOCTOS_CC', :DOCTO_ID, :FORMA_COBRO_ID, NULL, 'CC', :REFERENCIA)");
        q.setInt("FORMA_COBRO_DOC_ID", formaDoc).setInt("DOCTO_ID", recibo).setInt("FORMA_COBRO_ID", formaCobro);
        if (!referencia.empty()) q.setText("REFERENCIA", referencia);
        else q.setNull("REFERENCIA");
        q.execute();
        q.close();

        // The charge's whole balance as of now: the request carries no amount.
        auto& saldo = IBQuery3();
        saldo.clear();
        saldo.add("EXECUTE PROCEDURE SALDO_CARGO_CC(:CARGO_ID,'NOW',0,'S')");
        saldo.setInt("CARGO_ID", cargo);
        saldo.execute();
        const Decimal saldoCargo = saldo.field("SALDO_CARGO").asDecimal();  // 0 for NULL
        saldo.close();
        // A receipt of nothing can never be stamped, nor deposited.
        if (cargo == 0) fail("La factura " + std::string(Folio) + " no tiene cargo en cuentas por cobrar.");
        if (cfdi::compare(saldoCargo, Decimal{}) <= 0)
            fail("La factura " + std::string(Folio) + " no tiene saldo pendiente de pago.");
        InsertImporteCC(recibo, cargo, saldoCargo, "N");

        ejecuta(q, "UPDATE DOCTOS_CC SET APLICADO = 'S' WHERE DOCTO_CC_ID = :DOCTO_CC_ID", "DOCTO_CC_ID", recibo);
        ejecuta(q, "UPDATE IMPORTES_DOCTOS_CC SET APLICADO = 'S' WHERE DOCTO_CC_ID = :DOCTO_CC_ID", "DOCTO_CC_ID",
                recibo);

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
        if (text::trim(claveForma) == "99")
            fail("La forma de cobro debe ser distinta a: " + nombreForma + " con clave:" + claveForma);

        if (cfdiPpd) {
            GetDatosFac();
            std::string error;
            if (!AbrirSellos(gPathCertificado, gPathLlave, gContrasena, error))
                fail("Error al abrir los sellos. Error: " + error);

            q.clear();
            q.add("SELECT A.CLIENTE_ID, A.CONCEPTO_CC_ID, A.FOLIO, B.DIR_CLI_ID, C.NOMBRE AS CONCEPTO ");
            q.add("FROM DOCTOS_CC A ");
            q.add("INNER JOIN DIRS_CLIENTES B ON ( B.CLIENTE_ID = A.CLIENTE_ID AND B.ES_DIR_PPAL = 'S' ) ");
            q.add("INNER JOIN CONCEPTOS_CC C ON ( C.CONCEPTO_CC_ID = A.CONCEPTO_CC_ID ) ");
            q.add("WHERE A.DOCTO_CC_ID = :DOCTO_CC_ID AND A.NATURALEZA_CONCEPTO = 'R' ");
            q.setInt("DOCTO_CC_ID", recibo);
            q.open();
            const int clienteRecibo = static_cast<int>(q.integer("CLIENTE_ID"));
            const int conceptoRecibo = static_cast<int>(q.integer("CONCEPTO_CC_ID"));
            const std::string folioRecibo = q.text("FOLIO");
            const int direccion = static_cast<int>(q.integer("DIR_CLI_ID"));
            const std::string nombreConcepto = q.text("CONCEPTO");
            q.close();

            // A "CFDI" receipt always has its use and its document.
            const int uso = InsertaUsosFoliosFiscales(folioRecibo, folioRecibo, nombreConcepto, "CC", "R", recibo);
            if (uso <= 0)
                fail(gAvisos.empty() ? "Error al separar la serie y el folio númerico. Folio: " + folioRecibo
                                     : gAvisos.back());
            error.clear();
            const std::string xml = GeneraXmlCc33Creditos(recibo, clienteRecibo, direccion, conceptoRecibo, "C",
                                                          folioRecibo, nombreConcepto, error);
            if (xml.empty()) fail(error);
            if (!error.empty()) gAvisos.push_back(error);
            q.clear();
            q.add("UPDATE USOS_FOLIOS_FISCALES SET XML = :XML, PROV_CERT = NULL, FECHA_HORA_TIMBRADO = NULL, ");
            q.add("UUID = NULL, CFDI_ID = NULL WHERE USO_FOLIO_ID = :USO_FOLIO_ID");
            q.setText("XML", xml).setInt("USO_FOLIO_ID", uso);
            q.execute();
            q.close();
        }

        if (deposito) {
            q.clear();
            q.add("EXECUTE PROCEDURE GENERA_DOCTO_BA_CC(:DOCTO_ID, 'N', :CONCEPTO_BA_ID, 'N')");
            q.setInt("DOCTO_ID", recibo).setInt("CONCEPTO_BA_ID", conceptoBa);
            q.execute();
            const int doctoBa = q.field("DOCTO_BA_ID").asInt();
            const int doctoCo = q.field("DOCTO_CO_ID").isNull() ? 0 : q.field("DOCTO_CO_ID").asInt();
            q.close();

            ejecuta(q, "UPDATE DOCTOS_BA SET APLICADO = 'S' WHERE DOCTO_BA_ID = :DOCTO_BA_ID", "DOCTO_BA_ID", doctoBa);

            if (doctoCo > 0) {
                q.clear();
                q.add("SELECT VALOR FROM REGISTRY WHERE NOMBRE = 'TIPO_POLIZA_MOVBAN_CC' ");
                q.open();
                const std::string tipoPoliza = q.text("VALOR");
                q.close();

                q.clear();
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
                q.add("SELECT CONSECUTIVO FROM TIPOS_POLIZAS_DET WHERE TIPO_POLIZA_DET_ID = :TIPO_POLIZA_DET_ID ");
                q.add("WITH LOCK");
                q.setInt("TIPO_POLIZA_DET_ID", detalle);
                q.openLocked();
                const std::int64_t consecutivo = q.integer("CONSECUTIVO");
                q.close();
                if (consecutivo == 0)
                    fail(
                        "El consecutivo de la póliza no esta configurado. Agregar dato en Tipo de póliza-->"
                        "Consecutivos en \"Contabilidad de Microsip.\"");
                const std::string poliza = folioNueve(prefijo, consecutivo, prefijo + std::to_string(consecutivo));

                q.clear();
                q.add(
                    "UPDATE TIPOS_POLIZAS_DET SET CONSECUTIVO = :CONSECUTIVO WHERE TIPO_POLIZA_DET_ID = "
                    ":TIPO_POLIZA_DET_ID");
                q.setInt("CONSECUTIVO", consecutivo + 1).setInt("TIPO_POLIZA_DET_ID", detalle);
                q.execute();
                q.close();
                q.clear();
                q.add("UPDATE DOCTOS_CO SET ESTATUS = 'N', APLICADO = 'N', INTEG_CO = 'S', POLIZA = :POLIZA ");
                q.add("WHERE DOCTO_CO_ID = :DOCTO_CO_ID");
                q.setText("POLIZA", poliza).setInt("DOCTO_CO_ID", doctoCo);
                q.execute();
                q.close();
                ejecuta(q, "EXECUTE PROCEDURE APLICA_DOCTO_CO(:DOCTO_CO_ID, 'A')", "DOCTO_CO_ID", doctoCo);
                ejecuta(q, "UPDATE DOCTOS_CO SET APLICADO = 'S' WHERE DOCTO_CO_ID = :DOCTO_CO_ID", "DOCTO_CO_ID",
                        doctoCo);
                ejecuta(
                    q, "UPDATE DOCTOS_CO_DET SET APLICADO = 'S', IMPORTE_MN = IMPORTE WHERE DOCTO_CO_ID = :DOCTO_CO_ID",
                    "DOCTO_CO_ID", doctoCo);
            }
        }
        return folio;
    } catch (const std::exception& e) {
        Log += ". -" + std::string(e.what());
        CerrarTrans();
        return {};
    }
}

}  // namespace cfdi33
