/*
 * Pays the whole open balance of one invoice with a new receipt and, for a CFDI invoice paid in
 * instalments, builds and stores the receipt's unsealed payment document. AplicarCobrosSinDep
 * drives the run: it locks the concept and the charge, writes and applies the receipt's rows, then
 * hands over to generaDocumentoDePago and, when asked for, to the bank deposit. Errors raised by
 * the steps end in its catch, which turns them into Log text and an empty result. Notices gather
 * in gAvisos, cleared when a run starts. InsertImporteCC and InsertaUsosFoliosFiscales work on
 * query objects of their own, apart from the run's main one.
 */
#include "cfdi/cfdi33/factura_e_form_v33.h"
#include "cfdi/cfdi33/payment_receipt_rows.h"
#include "cfdi/common/amounts.h"
#include "platform/text/strings.h"

namespace cfdi33 {
namespace {

using cobros::fail;
using cobros::separaDigitos;
using cobros::toInteger;
using text::Decimal;

// The receipt's fiscal-folio use with its payment document, stored unsealed: for a receipt of
// a CFDI invoice paid in instalments. Raises when the seals do not open, the folio does not
// split or the document cannot be built; leaves its notices in gAvisos.
void generaDocumentoDePago(TFacturaEFormV33& e, cfdi::EngineQuery& q, int recibo) {
    e.GetDatosFac();
    std::string error;
    // Opened first, so that unusable seals stop the run before a fiscal-folio use is recorded.
    if (!e.AbrirSellos(e.gPathCertificado, e.gPathLlave, e.gContrasena, error))
        fail("Error al abrir los sellos. Error: " + error);

    const cobros::ReciboCfdi r = cobros::leeReciboCfdi(q, recibo);

    // A "CFDI" receipt always has its use and its document.
    const int uso = e.InsertaUsosFoliosFiscales(r.folio, r.folio, r.nombreConcepto, "CC", "R", recibo);
    // A result of 0 comes from a folio that did not split, and the split leaves its reason as the
    // last notice. Database errors are raised instead.
    if (uso <= 0)
        fail(e.gAvisos.empty() ? "Error al separar la serie y el folio númerico. Folio: " + r.folio : e.gAvisos.back());
    error.clear();
    const std::string xml =
        e.GeneraXmlCc33Creditos(recibo, r.cliente, r.direccion, r.concepto, "C", r.folio, r.nombreConcepto, error);
    // Only an empty document is a failure. Text in `error` beside a document tells of charges left
    // out for lack of a certified UUID, and is kept as a notice.
    if (xml.empty()) fail(error);
    if (!error.empty()) e.gAvisos.push_back(error);
    cobros::guardaXml(q, uso, xml);
}

}  // namespace

// Splits a folio for the XML: its digits in order become the number, its other characters the
// series. The trip through an integer drops leading zeros, so "AB000012" gives "12" and "AB".
// Without letters the series stays empty, and the XML then carries no Serie.
void TFacturaEFormV33::GetFolSer(std::string_view folio, std::string& sFolio, std::string& sSerie) {
    separaDigitos(folio, sFolio, sSerie);
    sFolio = std::to_string(toInteger(sFolio));
}

// Splits a folio for the fiscal-folio tables, returning false with a notice in gAvisos when it is
// not a series followed by a positive number. Unlike GetFolSer it depends on position: "ab000012"
// gives "AB" and 12, but "A1B2" is refused.
bool TFacturaEFormV33::SeparaSerieFolioNum(std::string_view folio, std::string_view, std::string& serie,
                                           std::int64_t& folioNum) {
    const auto chars = text::characters(folio);
    // The count of non-digits is taken as the length of the series. In "A1B2" it is 2, so the
    // series would be "A1" and the number "B2", which the digit check below rejects.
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
    // "@" stands for no series, so folios made of digits alone share one row of FOLIOS_FISCALES.
    if (serie.empty()) serie = "@";
    if (folioNum == 0) {
        gAvisos.push_back("Error al separar la serie y el folio númerico.");
        return false;
    }
    return true;
}

// Adds one amount row to a receivables document, not yet applied; AplicarCobrosSinDep applies it
// afterwards through aplicaRecibo. With AplicarImptos other than "S" the whole amount goes to
// IMPORTE and IMPUESTO is zero: 1160.00 is stored as 1160.00 and 0.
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
    // A credit row ("R") must name the charge it pays; with DoctoAcrId 0 the row is of type "A"
    // and points to no charge.
    if (DoctoAcrId != 0) q.setText("TIPO_IMPTE", "R").setInt("DOCTO_CC_ACR_ID", DoctoAcrId);
    else q.setText("TIPO_IMPTE", "A").setNull("DOCTO_CC_ACR_ID");
    q.setDecimal("IMPORTE", neto).setDecimal("IMPUESTO", impuesto);
    q.execute();
    q.close();
}

// Returns the id of the document's fiscal-folio use, creating the series and the use where they do
// not exist; 0 means the folio did not split. Only `nuevoFolio` is split and stored, while `folio`
// and `concepto` serve the error messages.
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
        // An id of 0 is read as no such series, and the series is then registered with the range 1
        // to 999999999.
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
        // One use per document and system: a use already recorded is returned as it stands,
        // without updating its folio or series.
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

// Returns the new receipt's folio, or an empty string with the reason in Log. The amount is not a
// parameter, since the payment always settles the charge's full balance.
std::string TFacturaEFormV33::AplicarCobrosSinDep(std::string_view Folio, std::string_view ConceptoCredito,
                                                  std::string_view FormaCobroCredito, std::string_view CtaBancaria,
                                                  std::string_view RefBancaria, std::string& Log) {
    Log.clear();
    gAvisos.clear();
    try {
        auto& q = IBQuery();
        cobros::Recibo recibo;
        // This read locks the concept and must come before siguienteFolio, so that two runs on one
        // concept cannot take the same folio.
        recibo.concepto = cobros::conceptoCredito(q, ConceptoCredito);
        if (text::trim(Folio).empty()) fail("Indique el folio de la factura que se paga.");
        cobros::Deposito deposito;
        // Despite its name, FormaCobroCredito is looked up as a bank concept of deposits. The
        // receipt's payment form is copied from the invoice further down.
        deposito.concepto = cobros::conceptoBancario(q, FormaCobroCredito);
        recibo.folio = cobros::siguienteFolio(q, recibo.concepto);

        const cobros::Factura factura = cobros::leeFactura(q, Folio);
        recibo.cobrador = cobros::cobradorDe(q, factura.cliente);
        const std::string descripcion = cobros::descripcionDelCargo(q, Folio, factura.cliente);
        recibo.id = GetDoctoId();
        // The lock on the charge has to precede the balance read below; otherwise two payments of
        // one invoice could both see the same balance and pay it twice.
        const int cargo = cobros::cargoDeLaFactura(q, Folio, factura.cliente);
        recibo.descripcion = cobros::descripcionDelRecibo(descripcion, Folio, cargo);

        deposito.cuenta = cobros::cuentaBancaria(q, CtaBancaria, RefBancaria);
        deposito.referencia = RefBancaria;
        // A deposit needs both account and reference. An account without reference has already
        // been refused by cuentaBancaria, while a reference without account makes no deposit.
        deposito.activo = !CtaBancaria.empty() && !RefBancaria.empty();
        if (deposito.activo && deposito.concepto == 0) fail("Indique la forma de cobro del depósito.");

        cobros::insertaRecibo(q, recibo, factura, deposito);
        const cobros::FormaCobro forma = cobros::leeFormaCobro(q, factura.id);
        const int formaDoc = GetDoctoId();
        cobros::insertaFormaCobro(q, formaDoc, recibo.id, forma);

        const Decimal saldoCargo = cobros::saldoDelCargo(IBQuery3(), cargo);
        // A receipt of nothing can never be stamped, nor deposited.
        if (cargo == 0) fail("La factura " + std::string(Folio) + " no tiene cargo en cuentas por cobrar.");
        if (cfdi::compare(saldoCargo, Decimal{}) <= 0)
            fail("La factura " + std::string(Folio) + " no tiene saldo pendiente de pago.");
        InsertImporteCC(recibo.id, cargo, saldoCargo, "N");
        cobros::aplicaRecibo(q, recibo.id);
        cobros::revisaFormaYMoneda(q, recibo.id);

        // The document is built by reading the receipt's payment form and paid charges back from
        // the database, so this has to follow the inserts above.
        if (factura.cfdiPpd()) generaDocumentoDePago(*this, q, recibo.id);
        if (deposito.activo) cobros::deposita(q, recibo.id, deposito.concepto);
        return recibo.folio;
    } catch (const std::exception& e) {
        // CerrarTrans is called on this path only; a successful run returns without it.
        Log += ". -" + std::string(e.what());
        CerrarTrans();
        return {};
    }
}

}  // namespace cfdi33
