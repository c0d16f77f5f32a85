#include <stdexcept>
#include <vector>

#include "cfdi/cfdi33/document_parts.h"
#include "cfdi/cfdi33/factura_e_form_v33.h"
#include "cfdi/common/amounts.h"
#include "cfdi/common/text_rules.h"
#include "platform/text/format.h"
#include "platform/text/strings.h"

namespace cfdi33 {
namespace {

using cfdi::partes::positive;
using text::Decimal;

constexpr std::string_view kTemplate =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\"/>";
constexpr std::string_view kXsi = "http://www.w3.org/2001/XMLSchema-instance";
constexpr std::string_view kPagos = "http://www.sat.gob.mx/Pagos";
constexpr std::string_view kSchemaLocation =
    "http://www.sat.gob.mx/cfd/3 http://www.sat.gob.mx/sitio_internet/cfd/3/cfdv33.xsd "
    "http://www.sat.gob.mx/Pagos http://www.sat.gob.mx/sitio_internet/cfd/Pagos/Pagos10.xsd";

// "########0.00": at least one integer digit, two decimals, no thousands separator.
std::string importe(const Decimal& d) { return text::formatFixed(d, 2); }

std::string fechaHora(const text::DateTime& t) {
    return text::formatDateTime("yyyy-mm-dd", t) + "T" + text::formatDateTime("hh:nn:ss", t);
}

std::string entreComillas(std::string_view s) { return "\"" + std::string(s) + "\""; }

// A charge the receipt pays, as CARGOS_ACREDITADOS_CFDI_CC lists it.
struct CargoPagado {
    std::int64_t cfdiId = 0;
    std::string sistema, serie, folio;

    std::string folioVisible() const { return serie == "@" || serie.empty() ? folio : serie + folio; }
};

// One related document of the complement.
struct Relacionado {
    std::string uuid, serie, folio, moneda, metodo, parcialidad;
    Decimal saldoAnterior, pagado, saldoInsoluto;
    bool conInsoluto = true;
    // The document's currency and its exchange rate to the peso, as the ERP records it.
    std::int64_t monedaId = 0;
    Decimal tipoCambio;
};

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

// The first row's column as text, "" without a row.
std::string primero(cfdi::EngineQuery& q, std::string_view columna) {
    q.open();
    std::string v = q.text(columna);
    q.close();
    return v;
}

// The SAT keys of the document's currency and its payment method, the currency and the
// exchange rate, by the statement in `q` (CLAVE_FISCAL, METODO_PAGO_SAT, MONEDA_ID and
// TIPO_CAMBIO of the document :DOCTO_ID).
void monedaYMetodo(cfdi::EngineQuery& q, std::int64_t docto, Relacionado& r) {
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
    q.setInt("DOCTO_ID", docto);
    q.open();
    const Decimal d = q.decimal(columna);
    q.close();
    return d;
}

}  // namespace

std::string TFacturaEFormV33::GeneraXmlCc33Creditos(int DoctoCcId, int clienteId, int dirCliId, int, std::string_view,
                                                    std::string_view f, std::string_view concep, std::string& Error) {
    Error.clear();
    try {
        auto& q = dsQuery1();
        auto& q2 = dsQuery2();

        q.clear();
        q.add("SELECT CODIGO_POSTAL, RFC, NOMBRE, CLAVE_REGIMEN_FISCAL FROM DATOS_EMPRESA");
        q.open();
        const std::string codigoPostal = q.text("CODIGO_POSTAL"), rfcEmpresa = q.text("RFC");
        const std::string nombreEmpresa = q.text("NOMBRE"), regimen = q.text("CLAVE_REGIMEN_FISCAL");
        q.close();

        q.clear();
        q.add("SELECT A.FOLIO, B.NOMBRE AS CLIENTE, C.RFC_CURP ");
        q.add("FROM DOCTOS_CC A ");
        q.add("INNER JOIN CLIENTES B ON ( B.CLIENTE_ID = A.CLIENTE_ID ) ");
        q.add("INNER JOIN DIRS_CLIENTES C ON ( C.CLIENTE_ID = A.CLIENTE_ID AND C.ES_DIR_PPAL = 'S' ) ");
        q.add("WHERE A.DOCTO_CC_ID = :DOCTO_CC_ID");
        q.setInt("DOCTO_CC_ID", DoctoCcId);
        q.open();
        const std::string folioRecibo = q.text("FOLIO");
        std::string nombreReceptor = q.text("CLIENTE"), rfcReceptor = q.text("RFC_CURP");
        q.close();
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
            nombreReceptor = q.text("CLIENTE");
            rfcReceptor = q.text("RFC_CURP");
            q.close();
        }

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
        q.add("GROUP BY 1, 2, 3, 4, 5, 6, 7, 8");
        q.setInt("DOCTO_CC_ID", DoctoCcId);
        q.open();
        text::DateTime fechaPago;
        if (!q.eof()) {
            fechaPago.date = q.field("FECHA").asDateTime().date;
            fechaPago.time = q.field("HORA").asDateTime().time;
        }
        std::string formaPago = q.text("CLAVE_FISCAL"), monedaPago = q.text("CLAVE_FISCAL_MONEDA");
        const std::string referencia = q.text("REFERENCIA");
        std::int64_t monedaPagoId = q.integer("MONEDA_PAGO_ID");
        const std::int64_t monedaReciboId = q.integer("MONEDA_RECIBO_ID");
        const Decimal cambioRecibo = q.decimal("TIPO_CAMBIO");
        q.close();

        if (folioRecibo.empty()) {
            Error = "El documento no cuenta con folio, no es posible continuar";
            return {};
        }
        std::string numero, serie;
        GetFolSer(folioRecibo, numero, serie);

        xml::Document doc;
        doc.SetXML(kTemplate);
        doc.Activate();
        cfdv33::IXMLComprobante33 c = cfdv33::GetComprobante33(doc);
        gFechaDocumento = text::now();
        c.Set_Version("3.3");
        c.Set_Fecha(fechaHora(gFechaDocumento));
        c.Set_TipoDeComprobante("P");
        c.Set_SubTotal("0");
        c.Set_Moneda("XXX");
        c.Set_Total("0");
        if (codigoPostal.empty()) {
            Error = "La empresa no cuenta con código postal, no es posible continuar";
            return {};
        }
        c.Set_LugarExpedicion(codigoPostal);
        c.Set_Folio(numero);
        if (!serie.empty() && serie != "@") c.Set_Serie(serie);
        c.Set_NoCertificado(datosTimbrado.gNoCertificado);
        datosTimbrado.gCertificado = cfdi::LimpiaCertificado(datosTimbrado.gCertificado);
        c.Set_Certificado(datosTimbrado.gCertificado);
        c.Set_Sello("");
        c.SetAttribute("xmlns:xsi", std::string(kXsi));
        c.SetAttribute("xmlns:pago10", std::string(kPagos));
        c.SetAttribute("xsi:schemaLocation", std::string(kSchemaLocation));

        if (!ValidarRFC(rfcEmpresa).empty()) {
            Error = "El Emisor no cuenta con un RFC, no es posible continuar";
            return {};
        }
        if (regimen.empty()) {
            Error = "La empresa no cuenta con el régimen fiscal, no es posible continuar";
            return {};
        }
        cfdi::partes::escribeEmisor(c.Get_Emisor(), rfcEmpresa, nombreEmpresa, regimen);

        if (!ValidarRFC(rfcReceptor).empty()) {
            Error = "El Receptor no cuenta con un RFC, no es posible continuar";
            return {};
        }
        partes::escribeReceptor(c.Get_Receptor(), rfcReceptor, nombreReceptor, "P01");

        auto concepto = c.Get_Conceptos().Add();
        concepto.Set_ClaveProdServ("84111506");
        concepto.Set_Cantidad("1");
        concepto.Set_ClaveUnidad("ACT");
        concepto.Set_Descripcion("Pago");
        concepto.Set_ValorUnitario("0.00");
        concepto.Set_Importe("0.00");

        xml::Node pagos = c.Get_Complemento().Add().AddChild("pago10:Pagos");
        pagos.SetAttribute("Version", "1.0");
        xml::Node pago = pagos.AddChild("pago10:Pago");
        pago.SetAttribute("FechaPago", fechaHora(fechaPago));

        if (formaPago.empty()) {
            if (concep != "Cobro en mostrador") {
                Error =
                    "El crédito " + entreComillas(f) + " de Cuentas por cobrar no tiene asignada una forma de cobro.";
                return {};
            }
            q.clear();
            q.add("SELECT FIRST 1 C.CLAVE_FISCAL, M.CLAVE_FISCAL AS CLAVE_FISCAL_MONEDA, M.MONEDA_ID ");
            q.add("FROM DOCTOS_VE A ");
            q.add("INNER JOIN FORMAS_COBRO_DOCTOS B ON ( B.DOCTO_ID = A.DOCTO_VE_ID ) ");
            q.add("INNER JOIN FORMAS_COBRO_CC C ON ( C.FORMA_COBRO_CC_ID = B.FORMA_COBRO_ID ) ");
            q.add("LEFT JOIN MONEDAS M ON ( M.MONEDA_ID = C.MONEDA_ID ) ");
            q.add("WHERE A.TIPO_DOCTO = 'F' AND A.FOLIO = :FOLIO ");
            q.add("ORDER BY B.FORMA_COBRO_DOC_ID");
            q.setText("FOLIO", f);
            q.open();
            formaPago = q.text("CLAVE_FISCAL");
            monedaPago = q.text("CLAVE_FISCAL_MONEDA");
            monedaPagoId = q.integer("MONEDA_ID");
            q.close();
            if (formaPago.empty()) {
                Error = "El crédito " + entreComillas(f) +
                        " registrado como cobro de cuentas por cobrar en Punto de Venta no tiene asignada una forma de "
                        "cobro.";
                return {};
            }
        }
        pago.SetAttribute("FormaDePagoP", formaPago);
        pago.SetAttribute("MonedaP", monedaPago);

        // Exchange rates as pesos per unit. The receipt's own rate is the one the ERP records for
        // the payment, of the receipt's currency (its customer's); a document in another currency
        // takes its own rate, and a payment currency that is neither the peso nor the receipt's
        // takes the ERP's rate of the day of payment.
        const Decimal unPeso = Decimal::fromInt(1);
        Decimal pesosPorPago = unPeso;
        if (monedaPago != "MXN") {
            if (monedaPagoId == monedaReciboId && positive(cambioRecibo)) {
                pesosPorPago = cambioRecibo;
            } else {
                q.clear();
                q.add("SELECT FIRST 1 TIPO_CAMBIO FROM HISTORIA_CAMBIARIA ");
                q.add("WHERE MONEDA_ID = :MONEDA_ID AND FECHA <= :FECHA ORDER BY FECHA DESC, HISTORIA_CAMB_ID DESC");
                q.setInt("MONEDA_ID", monedaPagoId).setDate("FECHA", fechaPago.date);
                q.open();
                pesosPorPago = q.decimal("TIPO_CAMBIO");
                q.close();
            }
            if (!positive(pesosPorPago))
                throw std::runtime_error("No hay tipo de cambio registrado de la moneda " + monedaPago + " al " +
                                         text::formatDateTime("dd/mm/yyyy", fechaPago) + ". ");
            pago.SetAttribute("TipoCambioP", partes::tipoCambio(pesosPorPago));
        }
        if (!text::trim(referencia).empty()) pago.SetAttribute("NumOperacion", referencia);

        Decimal total;
        auto relacionar = [&](const Relacionado& r) {
            xml::Node d = pago.AddChild("pago10:DoctoRelacionado");
            d.SetAttribute("IdDocumento", r.uuid);
            if (r.serie != "@" && !r.serie.empty()) d.SetAttribute("Serie", r.serie);
            d.SetAttribute("Folio", r.folio);
            d.SetAttribute("MonedaDR", r.moneda);
            // ImpPagado is in the document's currency; Monto adds it up in the payment's, each
            // amount converted with the rate written and rounded up, so that it is never short.
            Decimal enMonedaPago = r.pagado;
            if (r.moneda != monedaPago) {
                const Decimal pesosPorDocto = r.moneda == "MXN"                                        ? unPeso
                                              : r.monedaId == monedaReciboId && positive(cambioRecibo) ? cambioRecibo
                                                                                                       : r.tipoCambio;
                if (!positive(pesosPorDocto))
                    throw std::runtime_error("El documento con folio " + entreComillas(r.folio) +
                                             " no tiene tipo de cambio de la moneda " + r.moneda + ". ");
                const Decimal cambioDocto = cfdi::divide(pesosPorPago, pesosPorDocto, 6);
                if (!positive(cambioDocto))
                    throw std::runtime_error("El tipo de cambio del documento con folio " + entreComillas(r.folio) +
                                             " es menor a 0.000001. ");
                d.SetAttribute("TipoCambioDR", partes::tipoCambio(cambioDocto));
                enMonedaPago = cfdi::divide(r.pagado, cambioDocto, 2, true);
            }
            d.SetAttribute("MetodoDePagoDR", r.metodo);
            d.SetAttribute("NumParcialidad", r.parcialidad);
            d.SetAttribute("ImpSaldoAnt", importe(r.saldoAnterior));
            d.SetAttribute("ImpPagado", importe(r.pagado));
            if (r.conInsoluto) d.SetAttribute("ImpSaldoInsoluto", importe(r.saldoInsoluto));
            total = cfdi::add(total, enMonedaPago);
        };
        // The UUID of a charge's CFDI; "" (with the notice in Error) when it is not certified.
        auto uuidDe = [&](const CargoPagado& cargo) {
            q2.clear();
            q2.add("SELECT UUID FROM REPOSITORIO_CFDI WHERE CFDI_ID = :CFDI_ID");
            q2.setInt("CFDI_ID", cargo.cfdiId);
            q2.open();
            const bool existe = !q2.eof();
            std::string uuid = q2.text("UUID");
            q2.close();
            if (!existe)
                Error += "El cargo con folio " + entreComillas(cargo.folioVisible()) +
                         " no se encuentra certificado. No se incluye en el XML del crédito " +
                         entreComillas(folioRecibo) + ". ";
            return std::make_pair(existe, uuid);
        };
        auto doctoDe = [&](const CargoPagado& cargo, std::string_view sistema) {
            q2.clear();
            q2.add("SELECT DOCTO_ID FROM USOS_FOLIOS_FISCALES WHERE SISTEMA = :SISTEMA AND CFDI_ID = :CFDI_ID");
            q2.setText("SISTEMA", sistema).setInt("CFDI_ID", cargo.cfdiId);
            q2.open();
            const std::int64_t id = q2.integer("DOCTO_ID");
            q2.close();
            return id;
        };

        bool puntoDeVenta = false;
        for (const CargoPagado& cargo : cargosPagados(q, DoctoCcId, false)) {
            const auto [certificado, uuid] = uuidDe(cargo);
            if (!certificado) continue;
            const std::int64_t docto = doctoDe(cargo, cargo.sistema);
            Relacionado r;
            r.uuid = uuid;
            r.serie = cargo.serie;
            r.folio = cargo.folio;
            Decimal totalDocto;
            std::int64_t cargoCc = 0;
            if (cargo.sistema == "VE") {
                q2.clear();
                q2.add("SELECT M.CLAVE_FISCAL, A.METODO_PAGO_SAT, A.MONEDA_ID, A.TIPO_CAMBIO FROM DOCTOS_VE A ");
                q2.add("LEFT JOIN MONEDAS M ON ( M.MONEDA_ID = A.MONEDA_ID ) WHERE A.DOCTO_VE_ID = :DOCTO_ID");
                monedaYMetodo(q2, docto, r);
                q2.clear();
                q2.add("SELECT TOTAL_A_PAGAR FROM CALC_TOTALES_DOCTO_VE(:DOCTO_ID, 'S')");
                totalDocto = importeDe(q2, docto, "TOTAL_A_PAGAR");
                q2.clear();
                q2.add("SELECT DOCTO_DEST_ID FROM DOCTOS_ENTRE_SIS ");
                q2.add("WHERE DOCTO_FTE_ID = :DOCTO_ID AND CLAVE_SIS_FTE = 'VE' AND CLAVE_SIS_DEST = 'CC'");
                q2.setInt("DOCTO_ID", docto);
                q2.open();
                cargoCc = q2.integer("DOCTO_DEST_ID");
                q2.close();
            } else if (cargo.sistema == "PV") {
                puntoDeVenta = true;
                continue;
            } else if (cargo.sistema == "CC") {
                q2.clear();
                q2.add("SELECT M.CLAVE_FISCAL, A.METODO_PAGO_SAT, B.MONEDA_ID, A.TIPO_CAMBIO FROM DOCTOS_CC A ");
                q2.add("INNER JOIN CLIENTES B ON ( B.CLIENTE_ID = A.CLIENTE_ID ) ");
                q2.add("LEFT JOIN MONEDAS M ON ( M.MONEDA_ID = B.MONEDA_ID ) WHERE A.DOCTO_CC_ID = :DOCTO_ID");
                monedaYMetodo(q2, docto, r);
                q2.clear();
                q2.add("SELECT FIRST 1 IMPORTE + IMPUESTO - IVA_RETENIDO - ISR_RETENIDO AS IMPORTE ");
                q2.add("FROM IMPORTES_DOCTOS_CC WHERE DOCTO_CC_ID = :DOCTO_ID ORDER BY IMPTE_DOCTO_CC_ID");
                totalDocto = importeDe(q2, docto, "IMPORTE");
                cargoCc = docto;
            } else {
                Error += "Error al leer el sistema de origen del cargo con folio " +
                         entreComillas(cargo.folioVisible()) + ". No es posible continuar. ";
                return {};
            }

            // The instalments: the charge's credits by date and time, up to this receipt.
            q2.clear();
            q2.add("SELECT I.DOCTO_CC_ID, I.IMPORTE + I.IMPUESTO - I.IVA_RETENIDO - I.ISR_RETENIDO AS IMPORTE ");
            q2.add("FROM IMPORTES_DOCTOS_CC I ");
            q2.add("INNER JOIN DOCTOS_CC D ON ( D.DOCTO_CC_ID = I.DOCTO_CC_ID ) ");
            q2.add(
                "WHERE I.DOCTO_CC_ACR_ID = :CARGO AND D.NATURALEZA_CONCEPTO = 'R' AND COALESCE(D.CANCELADO, 'N') <> "
                "'S' ");
            q2.add("ORDER BY D.FECHA, D.HORA, I.IMPTE_DOCTO_CC_ID");
            q2.setInt("CARGO", cargoCc);
            int n = 1;
            bool encontrado = false;
            Decimal antes = totalDocto;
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
                antes = despues;
                ++n;
            }
            q2.close();
            if (!encontrado)
                throw std::runtime_error("El crédito " + entreComillas(folioRecibo) +
                                         " no está entre los créditos del cargo con folio " +
                                         entreComillas(cargo.folioVisible()) + ". ");
            r.parcialidad = std::to_string(n);
            relacionar(r);
        }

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

        if (puntoDeVenta) {
            for (const CargoPagado& cargo : cargosPagados(q, DoctoCcId, true)) {
                const auto [certificado, uuid] = uuidDe(cargo);
                if (!certificado) continue;
                const std::int64_t docto = doctoDe(cargo, "PV");
                Relacionado r;
                r.uuid = uuid;
                r.serie = cargo.serie;
                r.folio = cargo.folio;
                r.parcialidad = "1";
                r.conInsoluto = false;
                Decimal totalDocto;
                q2.clear();
                q2.add("SELECT IMPORTE_NETO, TOTAL_IMPUESTOS FROM CALC_TOTALES_DOCTO_PV(:DOCTO_ID, 'S', 'S', 0)");
                q2.setInt("DOCTO_ID", docto);
                q2.open();
                if (!q2.eof())
                    totalDocto =
                        cfdi::add(q2.field("IMPORTE_NETO").asDecimal(), q2.field("TOTAL_IMPUESTOS").asDecimal());
                q2.close();
                q2.clear();
                q2.add("SELECT M.CLAVE_FISCAL, A.METODO_PAGO_SAT, A.MONEDA_ID, A.TIPO_CAMBIO FROM DOCTOS_PV A ");
                q2.add("LEFT JOIN MONEDAS M ON ( M.MONEDA_ID = A.MONEDA_ID ) WHERE A.DOCTO_PV_ID = :DOCTO_ID");
                monedaYMetodo(q2, docto, r);

                std::vector<std::int64_t> fuentes;
                q2.clear();
                q2.add(
                    "SELECT DOCTO_PV_FTE_ID FROM DOCTOS_PV_LIGAS WHERE DOCTO_PV_DEST_ID = :DOCTO_ID ORDER BY "
                    "DOCTO_PV_FTE_ID");
                q2.setInt("DOCTO_ID", docto);
                for (q2.open(); !q2.eof(); q2.next()) fuentes.push_back(q2.integer("DOCTO_PV_FTE_ID"));
                q2.close();

                Decimal pagado, pagadoAntes;
                for (std::int64_t fuente : fuentes) {
                    q2.clear();
                    q2.add("SELECT FIRST 1 S.DOCTO_DEST_ID FROM DOCTOS_ENTRE_SIS S ");
                    q2.add("INNER JOIN DOCTOS_CC D ON ( D.DOCTO_CC_ID = S.DOCTO_DEST_ID ) ");
                    q2.add("WHERE S.DOCTO_FTE_ID = :FUENTE AND S.CLAVE_SIS_FTE = 'PV' AND S.CLAVE_SIS_DEST = 'CC' ");
                    q2.add("AND D.NATURALEZA_CONCEPTO = 'C'");
                    q2.setInt("FUENTE", fuente);
                    const std::int64_t cargoCc = std::stoll("0" + primero(q2, "DOCTO_DEST_ID"));
                    q2.clear();
                    q2.add("SELECT COUNT(*) AS CUANTOS FROM IMPORTES_DOCTOS_CC ");
                    q2.add("WHERE DOCTO_CC_ID = :RECIBO AND DOCTO_CC_ACR_ID = :CARGO");
                    q2.setInt("RECIBO", DoctoCcId).setInt("CARGO", cargoCc);
                    if (primero(q2, "CUANTOS") == "0") continue;
                    q2.clear();
                    q2.add("SELECT D.DOCTO_CC_ID, D.FECHA, D.HORA, ");
                    q2.add("SUM(I.IMPORTE + I.IMPUESTO - I.IVA_RETENIDO - I.ISR_RETENIDO) AS IMPORTE ");
                    q2.add("FROM IMPORTES_DOCTOS_CC I ");
                    q2.add("INNER JOIN DOCTOS_CC D ON ( D.DOCTO_CC_ID = I.DOCTO_CC_ID ) ");
                    q2.add(
                        "WHERE I.DOCTO_CC_ACR_ID = :CARGO AND D.NATURALEZA_CONCEPTO = 'R' AND COALESCE(D.CANCELADO, "
                        "'N') <> 'S' ");
                    q2.add("GROUP BY D.DOCTO_CC_ID, D.FECHA, D.HORA ");
                    q2.add("ORDER BY D.FECHA, D.HORA, D.DOCTO_CC_ID");
                    q2.setInt("CARGO", cargoCc);
                    for (q2.open(); !q2.eof(); q2.next()) {
                        const Decimal monto = q2.field("IMPORTE").asDecimal();
                        text::DateTime momento;
                        momento.date = q2.field("FECHA").asDateTime().date;
                        if (!q2.field("HORA").isNull()) momento.time = q2.field("HORA").asDateTime().time;
                        if (q2.integer("DOCTO_CC_ID") == DoctoCcId) pagado = cfdi::add(pagado, monto);
                        else if (momento < momentoRecibo) pagadoAntes = cfdi::add(pagadoAntes, monto);
                    }
                    q2.close();
                }
                r.pagado = cfdi::roundHalfEven(pagado, 2);
                r.saldoAnterior = cfdi::roundHalfEven(cfdi::subtract(totalDocto, pagadoAntes), 2);
                relacionar(r);
            }
        }

        pago.SetAttribute("Monto", importe(total));
        return doc.GetXML();
    } catch (const std::exception& e) {
        Error += e.what();
        return {};
    }
}

}  // namespace cfdi33
