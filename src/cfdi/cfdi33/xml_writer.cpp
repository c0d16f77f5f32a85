#include <algorithm>
#include <stdexcept>
#include <vector>

#include "cfdi/cfdi33/factura_e_form_v33.h"
#include "cfdi/common/amounts.h"
#include "cfdi/common/cadena_original.h"
#include "cfdi/common/document.h"
#include "cfdi/common/document_checks.h"
#include "cfdi/common/document_store.h"
#include "cfdi/common/text_rules.h"
#include "data/program_folder.h"
#include "data/text_cleaning.h"
#include "platform/text/format.h"
#include "platform/text/strings.h"

namespace cfdi33 {
namespace {

using text::Decimal;

constexpr std::string_view kTemplate =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\"/>";
constexpr std::string_view kXsi = "http://www.w3.org/2001/XMLSchema-instance";
constexpr std::string_view kSchemaLocation =
    "http://www.sat.gob.mx/cfd/3 http://www.sat.gob.mx/sitio_internet/cfd/3/cfdv33.xsd";

// Two decimals, fixed, halves away from zero, whatever the size of the amount.
std::string importe(const Decimal& d) { return text::formatFixed(d, 2); }

// A rate in percent as the fraction the document writes ("16" gives "0.160000").
std::string tasa(const Decimal& pct) { return text::formatFixed(cfdi::shiftPoint(pct, 2), 6); }

bool positive(const Decimal& d) { return cfdi::compare(d, {}) > 0; }

// The tax authority's key of a tax as the ERP names its kind; "" for one the document
// cannot carry.
std::string claveTraslado(std::string_view nombre) {
    return nombre == "IVA" ? "002" : nombre == "IEPS" ? "003" : "";
}
std::string claveRetencion(std::string_view nombre) {
    return nombre == "IVA retenido" ? "002" : nombre == "IEPS retenido" ? "003" : "";
}

struct Header {
    std::string serie, metodoPago, moneda, claveMoneda, rfc, clienteFac, cliente, usoCfdi, retiene;
    std::int64_t folio = 0, monedaId = 0;
    text::DateTime fecha, creacion;
    Decimal tipoCambio;
};

struct Totals {
    Decimal subtotal, descuentoArts, descuentoExtra, total, impuestos, retenciones;
};

struct Line {
    std::int64_t id = 0;
    int posicion = 0;
    Decimal unidades, precio, dsctoArt, dsctoExtra;
    std::string unidad, clave, articulo, claveSat, medidaSat;
};

struct LineTax {
    Decimal importe, ventaNeta, pctje;
    std::string nombre, tipo;
};

struct DocumentTax {
    std::string nombre, tipo;
    Decimal pctje, importe;
};

// The article of a line as the messages name it: its key (or name) and the line's position.
std::string articulo(const Line& l) {
    return (l.clave.empty() ? l.articulo : l.clave) + " (renglón " + std::to_string(l.posicion) + ")";
}

}  // namespace

std::string TFacturaEFormV33::GeneraXmlVe(int DoctoVeId, std::string_view TipoComp, std::string& Error) {
    Error.clear();
    try {
        auto& q1 = dsQuery1();
        auto& q2 = dsQuery2();

        q1.clear();
        q1.add("SELECT * FROM DATOS_EMPRESA");
        q1.open();
        const std::string rfcEmisor = q1.text("RFC"), nombreEmisor = q1.text("NOMBRE");
        const std::string regimen = q1.text("CLAVE_REGIMEN_FISCAL");
        q1.close();

        Header h;
        q1.clear();
        q1.add("SELECT E.SERIE, D.FOLIO, A.FECHA, A.FECHA_HORA_CREACION, A.METODO_PAGO_SAT, A.MONEDA_ID, ");
        q1.add("F.NOMBRE AS MONEDA, G.CLAVE AS CLAVE_MONEDA, A.TIPO_CAMBIO, C.RFC_CURP, C.NOMBRE_CONSIG AS CLIENTE_FAC, ");
        q1.add("B.NOMBRE AS CLIENTE, A.USO_CFDI, B.RETIENE_IMPUESTOS ");
        q1.add("FROM DOCTOS_VE A ");
        q1.add("INNER JOIN CLIENTES B ON ( B.CLIENTE_ID = A.CLIENTE_ID ) ");
        q1.add("LEFT JOIN DIRS_CLIENTES C ON ( C.DIR_CLI_ID = A.DIR_CLI_ID ) ");
        q1.add("INNER JOIN USOS_FOLIOS_FISCALES D ON ( D.DOCTO_ID = A.DOCTO_VE_ID ) ");
        q1.add("INNER JOIN FOLIOS_FISCALES E ON ( E.FOLIOS_FISCALES_ID = D.FOLIOS_FISCALES_ID ) ");
        q1.add("INNER JOIN MONEDAS F ON ( F.MONEDA_ID = A.MONEDA_ID ) ");
        q1.add("LEFT JOIN CLAVES_CAT_SEC G ON ( G.ELEM_ID = F.MONEDA_ID AND G.NOMBRE_TABLA = 'MONEDAS' ) ");
        q1.add("WHERE A.DOCTO_VE_ID = :DOCTO_VE_ID AND D.SISTEMA = 'VE' ");
        q1.setInt("DOCTO_VE_ID", DoctoVeId);
        q1.open();
        if (!q1.eof()) {
            h.serie = q1.text("SERIE");
            h.folio = q1.integer("FOLIO");
            h.fecha = q1.field("FECHA").asDateTime();
            h.creacion = q1.field("FECHA_HORA_CREACION").asDateTime();
            h.metodoPago = q1.text("METODO_PAGO_SAT");
            h.monedaId = q1.integer("MONEDA_ID");
            h.moneda = q1.text("MONEDA");
            h.claveMoneda = q1.text("CLAVE_MONEDA");
            h.tipoCambio = q1.field("TIPO_CAMBIO").asDecimal();
            h.rfc = q1.text("RFC_CURP");
            h.clienteFac = q1.text("CLIENTE_FAC");
            h.cliente = q1.text("CLIENTE");
            h.usoCfdi = q1.text("USO_CFDI");
            h.retiene = q1.text("RETIENE_IMPUESTOS");
        }
        q1.close();
        const bool retiene = h.retiene == "S";

        // Every line but the kit components, also those whose article or unit lacks its key,
        // so that none is left out of a document whose totals count it.
        std::vector<Line> lines;
        q1.clear();
        q1.add("SELECT A.DOCTO_VE_DET_ID, A.UNIDADES, B.UNIDAD_VENTA, A.CLAVE_ARTICULO, B.NOMBRE AS ARTICULO, ");
        q1.add("A.PRECIO_UNITARIO, A.POSICION, DA.CLAVE AS CLAVE_ART_SAT, UV.CLAVE_SAT AS CLAVE_MEDIDA_SAT, ");
        q1.add("A.DSCTO_ART, A.DSCTO_EXTRA ");
        q1.add("FROM DOCTOS_VE_DET A ");
        q1.add("INNER JOIN ARTICULOS B ON ( B.ARTICULO_ID = A.ARTICULO_ID ) ");
        q1.add("LEFT JOIN DATOS_ADICIONALES DA ON ( DA.ELEM_ID = A.ARTICULO_ID AND DA.NOM_TABLA = 'ARTICULOS' ) ");
        q1.add("LEFT JOIN UNIDADES_VENTA UV ON ( UV.UNIDAD_VENTA = B.UNIDAD_VENTA ) ");
        q1.add("WHERE A.DOCTO_VE_ID = :DOCTO_VE_ID AND COALESCE(A.ROL, 'N') <> 'C' ");
        q1.add("ORDER BY A.POSICION, A.DOCTO_VE_DET_ID");
        q1.setInt("DOCTO_VE_ID", DoctoVeId);
        for (q1.open(); !q1.eof(); q1.next()) {
            Line l;
            l.id = q1.integer("DOCTO_VE_DET_ID");
            l.posicion = static_cast<int>(q1.integer("POSICION"));
            l.unidades = q1.field("UNIDADES").asDecimal();
            l.precio = q1.field("PRECIO_UNITARIO").asDecimal();
            l.dsctoArt = q1.field("DSCTO_ART").asDecimal();
            l.dsctoExtra = q1.field("DSCTO_EXTRA").asDecimal();
            l.unidad = q1.text("UNIDAD_VENTA");
            l.clave = q1.text("CLAVE_ARTICULO");
            l.articulo = q1.text("ARTICULO");
            l.claveSat = q1.text("CLAVE_ART_SAT");
            l.medidaSat = q1.text("CLAVE_MEDIDA_SAT");
            lines.push_back(std::move(l));
        }
        q1.close();

        std::vector<std::string> formasPago;
        q1.clear();
        q1.add("SELECT B.CLAVE_FISCAL ");
        q1.add("FROM FORMAS_COBRO_DOCTOS A ");
        q1.add("INNER JOIN FORMAS_COBRO_CC B ON ( A.FORMA_COBRO_ID = B.FORMA_COBRO_CC_ID ) ");
        q1.add("WHERE A.DOCTO_ID = :DOCTO_VE_ID ");
        q1.add("ORDER BY A.FORMA_COBRO_DOC_ID");
        q1.setInt("DOCTO_VE_ID", DoctoVeId);
        for (q1.open(); !q1.eof(); q1.next()) formasPago.push_back(q1.text("CLAVE_FISCAL"));
        q1.close();

        Totals t;
        auto& sp = spCalcTotVe();
        sp.close();
        sp.setInt("DOCTO_VE_ID", DoctoVeId).setText("SOLO_LECTURA", "S");
        sp.execute();
        t.subtotal = sp.field("SUBTOTAL").asDecimal();
        t.descuentoArts = sp.field("DSCTO_ARTS").asDecimal();
        t.descuentoExtra = sp.field("DSCTO_EXTRA_IMPORTE").asDecimal();
        t.total = sp.field("TOTAL_A_PAGAR").asDecimal();
        t.impuestos = sp.field("TOTAL_IMPUESTOS").asDecimal();
        t.retenciones = sp.field("TOTAL_RETENCIONES").asDecimal();
        sp.close();

        q1.clear();
        q1.add("SELECT A.LUGAR_EXPEDICION_ID");
        q1.add("FROM DOCTOS_VE A");
        q1.add("WHERE A.DOCTO_VE_ID=:DOCTO_VE_ID");
        q1.setInt("DOCTO_VE_ID", DoctoVeId);
        q1.open();
        const std::int64_t lugarId = q1.integer("LUGAR_EXPEDICION_ID");
        q1.close();
        q1.clear();
        q1.add("SELECT A.CODIGO_POSTAL");
        q1.add("FROM LUGARES_EXPEDICION A");
        q1.add("WHERE A.LUGAR_EXPEDICION_ID=:LUGAR_EXPEDICION_ID");
        q1.setInt("LUGAR_EXPEDICION_ID", lugarId);
        q1.open();
        std::string codigoPostal = q1.text("CODIGO_POSTAL");
        q1.close();
        if (codigoPostal.empty()) {
            q1.clear();
            q1.add("SELECT A.VALOR CODIGO_POSTAL FROM REGISTRY A WHERE A.NOMBRE = 'CodigoPostal'");
            q1.open();
            codigoPostal = q1.text("CODIGO_POSTAL");
            q1.close();
        }

        xml::Document doc;
        doc.SetXML(kTemplate);
        doc.Activate();
        cfdv33::IXMLComprobante33 c = cfdv33::GetComprobante33(doc);

        c.Set_Version("3.3");
        if (h.serie != "@") c.Set_Serie(h.serie);
        c.Set_Folio(std::to_string(h.folio));
        c.Set_Fecha(text::formatDateTime("yyyy-mm-dd", h.fecha) + "T" + text::formatDateTime("hh:nn:ss", h.creacion));
        c.Set_Sello("");
        if (h.metodoPago.empty()) throw std::runtime_error("El Método de pago SAT del documento Microsip es incorrecta.");
        if (h.metodoPago == "PPD") {
            c.Set_FormaPago("99");
        } else if (h.metodoPago == "PUE" && !formasPago.empty()) {
            std::string forma = formasPago.front();
            for (std::size_t i = 1; i < formasPago.size(); ++i) forma += "," + formasPago[i];
            c.Set_FormaPago(forma);
        }
        c.Set_NoCertificado(datosTimbrado.gNoCertificado);
        datosTimbrado.gCertificado = cfdi::LimpiaCertificado(datosTimbrado.gCertificado);
        c.Set_Certificado(datosTimbrado.gCertificado);
        c.Set_SubTotal(importe(t.subtotal));
        const Decimal descuento = cfdi::add(t.descuentoArts, t.descuentoExtra);
        if (positive(descuento)) c.Set_Descuento(importe(descuento));
        std::string moneda = h.monedaId == 1 ? "MXN" : h.claveMoneda;
        if (moneda.empty()) throw std::runtime_error("La moneda " + h.moneda + " no tiene clave SAT registrada en Microsip.");
        c.Set_Moneda(moneda);
        // The tax authority requires the rate of every currency but the peso and "no currency".
        if (moneda != "MXN" && moneda != "XXX") c.Set_TipoCambio(text::formatGeneral(h.tipoCambio.rounded(6)));
        c.Set_Total(importe(t.total));
        if (TipoComp == "F") c.Set_TipoDeComprobante("I");
        else if (TipoComp == "D") c.Set_TipoDeComprobante("E");
        if (h.metodoPago == "PPD" || h.metodoPago == "PUE") c.Set_MetodoPago(h.metodoPago);
        c.Set_LugarExpedicion(codigoPostal);
        if (c.Get_LugarExpedicion().empty())
            throw std::runtime_error("El código postal del lugar de expedición es incorrecto.");
        c.SetAttribute("xmlns:xsi", std::string(kXsi));
        c.SetAttribute("xsi:schemaLocation", std::string(kSchemaLocation));

        auto emisor = c.Get_Emisor();
        emisor.Set_Rfc(FormatoRfc(rfcEmisor));
        emisor.Set_Nombre(nombreEmisor);
        emisor.Set_RegimenFiscal(regimen);
        auto receptor = c.Get_Receptor();
        receptor.Set_Rfc(FormatoRfc(h.rfc));
        receptor.Set_Nombre(h.clienteFac == "Dirección principal" ? h.cliente : h.clienteFac);
        receptor.Set_UsoCFDI(h.usoCfdi);

        bool retencion = false;
        auto conceptos = c.Get_Conceptos();
        if (lines.empty()) throw std::runtime_error("El y/o artículo(s), no tienen clave SAT registrada en Microsip.");
        std::int64_t inventario = 0;
        for (const Line& l : lines) {
            if (l.claveSat.empty())
                throw std::runtime_error("El artículo " + articulo(l) + " no tiene clave SAT registrada en Microsip.");
            if (l.medidaSat.empty())
                throw std::runtime_error("La unidad de venta " + l.unidad + " del artículo " + articulo(l) +
                                         " no tiene clave SAT registrada en Microsip.");
            auto concepto = conceptos.Add();
            concepto.Set_ClaveProdServ(l.claveSat);
            if (!l.clave.empty()) concepto.Set_NoIdentificacion(l.clave);
            concepto.Set_Cantidad(importe(l.unidades));
            concepto.Set_ClaveUnidad(l.medidaSat);
            concepto.Set_Unidad(l.unidad);
            concepto.Set_Descripcion(l.articulo);
            concepto.Set_ValorUnitario(importe(l.precio));
            concepto.Set_Importe(importe(cfdi::multiply(l.precio, l.unidades, 2)));
            const Decimal dscto = cfdi::add(l.dsctoArt, l.dsctoExtra);
            if (positive(dscto)) concepto.Set_Descuento(importe(dscto));

            std::vector<LineTax> taxes;
            q1.clear();
            q1.add("SELECT A.IMPORTE_IMPUESTO, A.VENTA_NETA, B.NOMBRE, A.PCTJE_IMPUESTO, B.TIPO  ");
            q1.add("FROM IMPUESTOS_DOCTOS_VE_DET A ");
            q1.add("INNER JOIN IMPUESTOS C ON (A.IMPUESTO_ID = C.IMPUESTO_ID) ");
            q1.add("INNER JOIN TIPOS_IMPUESTOS B ON ( C.TIPO_IMPTO_ID = B.TIPO_IMPTO_ID) ");
            q1.add("WHERE A.DOCTO_VE_DET_ID = :DOCTO_VE_DET_ID ");
            q1.add("ORDER  BY B.TIPO ASC, A.IMPUESTO_DOCTO_VE_DET_ID ");
            q1.setInt("DOCTO_VE_DET_ID", l.id);
            for (q1.open(); !q1.eof(); q1.next())
                taxes.push_back({q1.field("IMPORTE_IMPUESTO").asDecimal(), q1.field("VENTA_NETA").asDecimal(),
                                 q1.field("PCTJE_IMPUESTO").asDecimal(), q1.text("NOMBRE"), q1.text("TIPO")});
            q1.close();
            if (!taxes.empty() && !taxes.front().nombre.empty()) {
                // The line's other transferred (or withheld) taxes enter the base of its IVA.
                Decimal otrosTrasladados, otrosRetenidos;
                for (const LineTax& x : taxes) {
                    if (x.tipo == "I" && text::upper(x.nombre) != "IVA") otrosTrasladados = cfdi::add(otrosTrasladados, x.importe);
                    if (x.tipo == "R" && text::upper(x.nombre) != "IVA RETENIDO")
                        otrosRetenidos = cfdi::add(otrosRetenidos, x.importe);
                }
                for (const LineTax& x : taxes) {
                    auto impuestos = concepto.Get_Impuestos();
                    if (x.tipo == "I") {
                        const std::string clave = claveTraslado(x.nombre);
                        if (clave.empty())
                            throw std::runtime_error("Impuesto no soportado: " + x.nombre + " (artículo " + articulo(l) + ").");
                        auto traslado = impuestos.Get_TrasladosCon().Add();
                        traslado.Set_Base(importe(clave == "002" ? cfdi::add(otrosTrasladados, x.ventaNeta) : x.ventaNeta));
                        traslado.Set_Impuesto(clave);
                        traslado.Set_TipoFactor("Tasa");
                        traslado.Set_TasaOCuota(tasa(x.pctje));
                        traslado.Set_Importe(text::formatFixed(x.importe, 4));
                    } else if (x.tipo == "R" && retiene) {
                        const std::string clave = claveRetencion(x.nombre);
                        if (clave.empty())
                            throw std::runtime_error("Impuesto no soportado: " + x.nombre + " (artículo " + articulo(l) + ").");
                        retencion = true;
                        auto ret = impuestos.Get_RetencionesCon().Add();
                        ret.Set_Base(importe(x.nombre == "IVA retenido" ? cfdi::add(otrosRetenidos, x.ventaNeta) : x.ventaNeta));
                        ret.Set_Impuesto(clave);
                        ret.Set_TipoFactor("Tasa");
                        ret.Set_TasaOCuota(tasa(x.pctje));
                        ret.Set_Importe(text::formatFixed(x.importe, 4));
                    }
                }
            }

            // The line's inventory line: the exit's line at the line's position, else the last.
            q1.clear();
            q1.add("SELECT I.DOCTO_IN_DET_ID, I.ARTICULO_ID, V.ALMACEN_ID, V.FECHA FROM DOCTOS_VE V");
            q1.add("INNER JOIN DOCTOS_ENTRE_SIS D ON (V.DOCTO_VE_ID = D.DOCTO_FTE_ID) ");
            q1.add("INNER JOIN DOCTOS_IN_DET I ON (I.DOCTO_IN_ID = D.DOCTO_DEST_ID) ");
            q1.add("WHERE D.CLAVE_SIS_FTE = 'VE' AND D.CLAVE_SIS_DEST = 'IN' AND D.TIPO_DOCTO = 'F' ");
            q1.add(" AND V.DOCTO_VE_ID = :DOCTO_VE_ID ");
            q1.add("ORDER BY I.DOCTO_IN_DET_ID");
            q1.setInt("DOCTO_VE_ID", DoctoVeId);
            int contador = 1;
            for (q1.open(); !q1.eof(); q1.next(), ++contador) {
                inventario = q1.integer("DOCTO_IN_DET_ID");
                if (contador == l.posicion) break;
            }
            q1.close();

            std::vector<std::string> aduanas;
            q2.clear();
            q2.add("SELECT PDM.CLAVE AS ADUANA_CLAVE ");
            q2.add("FROM DOCTOS_ENTRE_SIS SIS ");
            q2.add("LEFT JOIN DOCTOS_IN_DET IND ON ( SIS.DOCTO_DEST_ID = IND.DOCTO_IN_ID ) ");
            q2.add("LEFT JOIN USOS_CAPAS_PEDIMENTOS UP ON ( UP.DOCTO_IN_DET_ID = IND.DOCTO_IN_DET_ID ) ");
            q2.add("LEFT JOIN CAPAS_PEDIMENTOS CP ON ( CP.CAPA_PEDIMENTO_ID = UP.CAPA_PEDIMENTO_ID ) ");
            q2.add("LEFT JOIN PEDIMENTOS PDM ON ( PDM.PEDIMENTO_ID = CP.PEDIMENTO_ID ) ");
            q2.add("LEFT JOIN ADUANAS AD ON ( AD.ADUANA_ID = PDM.ADUANA_ID ) ");
            q2.add("WHERE SIS.DOCTO_FTE_ID = :DOCTO_VE_ID AND IND.DOCTO_IN_DET_ID = :DOCTO_IN_DET_ID ");
            q2.add("AND IND.DOCTO_IN_DET_ID IS NOT NULL ");
            q2.setInt("DOCTO_VE_ID", DoctoVeId).setInt("DOCTO_IN_DET_ID", inventario);
            for (q2.open(); !q2.eof(); q2.next()) aduanas.push_back(q2.text("ADUANA_CLAVE"));
            q2.close();
            if (!aduanas.empty() && !aduanas.front().empty())
                for (const std::string& a : aduanas) concepto.Get_InformacionAduanera().Add().Set_NumeroPedimento(NumPed(a));
        }

        // The document's taxes: every tax the totals count, one line per tax and rate.
        auto impuestos = c.Get_Impuestos();
        if (retiene && positive(t.retenciones)) impuestos.Set_TotalImpuestosRetenidos(importe(t.retenciones));
        impuestos.Set_TotalImpuestosTrasladados(importe(t.impuestos));
        auto documentTaxes = [&](std::string_view tipo) {
            std::vector<DocumentTax> rows;
            q1.clear();
            q1.add("SELECT C.NOMBRE TIPO_IMPTO, C.TIPO, B.PCTJE_IMPUESTO, A.IMPORTE_IMPUESTO ");
            q1.add("FROM IMPUESTOS_DOCTOS_VE A ");
            q1.add("INNER JOIN IMPUESTOS B ON ( A.IMPUESTO_ID = B.IMPUESTO_ID ) ");
            q1.add("INNER JOIN TIPOS_IMPUESTOS C ON ( C.TIPO_IMPTO_ID = B.TIPO_IMPTO_ID ) ");
            q1.add("WHERE A.DOCTO_VE_ID = :DOCTO_VE_ID AND C.TIPO = :TIPO ");
            q1.add("ORDER BY A.IMPUESTO_DOCTO_VE_ID");
            q1.setInt("DOCTO_VE_ID", DoctoVeId).setText("TIPO", tipo);
            for (q1.open(); !q1.eof(); q1.next())
                rows.push_back({q1.text("TIPO_IMPTO"), q1.text("TIPO"), q1.field("PCTJE_IMPUESTO").asDecimal(),
                                q1.field("IMPORTE_IMPUESTO").asDecimal()});
            q1.close();
            return rows;
        };
        if (retiene && retencion) {
            auto retenciones = impuestos.Get_Retenciones();
            if (!positive(t.retenciones)) {
                auto r = retenciones.Add();
                r.Set_Impuesto("002");
                r.Set_Importe("0.00");
            } else {
                // One line per tax, as the tax authority requires.
                std::vector<std::pair<std::string, Decimal>> grouped;
                for (const DocumentTax& x : documentTaxes("R")) {
                    const std::string clave = claveRetencion(x.nombre);
                    if (clave.empty()) throw std::runtime_error("Impuesto no soportado: " + x.nombre + ".");
                    auto it = std::find_if(grouped.begin(), grouped.end(), [&](const auto& g) { return g.first == clave; });
                    if (it == grouped.end()) grouped.emplace_back(clave, x.importe);
                    else it->second = cfdi::add(it->second, x.importe);
                }
                for (const auto& [clave, suma] : grouped) {
                    auto r = retenciones.Add();
                    r.Set_Impuesto(clave);
                    r.Set_Importe(importe(suma));
                }
            }
        }
        auto traslados = impuestos.Get_Traslados();
        if (cfdi::compare(t.impuestos, {}) == 0) {
            auto tr = traslados.Add();
            tr.Set_Impuesto("002");
            tr.Set_TipoFactor("Tasa");
            tr.Set_TasaOCuota("0.000000");
            tr.Set_Importe("0.00");
        } else {
            std::vector<std::pair<std::pair<std::string, std::string>, Decimal>> grouped;
            for (const DocumentTax& x : documentTaxes("I")) {
                const std::string clave = claveTraslado(x.nombre);
                if (clave.empty()) throw std::runtime_error("Impuesto no soportado: " + x.nombre + ".");
                const std::pair<std::string, std::string> key{clave, tasa(x.pctje)};
                auto it = std::find_if(grouped.begin(), grouped.end(), [&](const auto& g) { return g.first == key; });
                if (it == grouped.end()) grouped.emplace_back(key, x.importe);
                else it->second = cfdi::add(it->second, x.importe);
            }
            for (const auto& [key, suma] : grouped) {
                auto tr = traslados.Add();
                tr.Set_Impuesto(key.first);
                tr.Set_TipoFactor("Tasa");
                tr.Set_TasaOCuota(key.second);
                tr.Set_Importe(importe(suma));
            }
        }

        // Nothing the tax authority refuses is sealed: the amounts must add up and the
        // document must match its schema.
        cfdi::checkBeforeSealing(data::programFolder() + "/sat", doc.GetXML());

        {
            xml::Document copia;
            copia.LoadFromXML(doc.GetXML());
            GeneraCadenaOriginalCFDI33(copia);
        }
        c.Set_Sello(SellaFactura(gSellos, gCadenaOriginal));

        Error.clear();
        if (!InsertFacturaElectronica(DoctoVeId, doc, "VE", Error)) throw std::runtime_error(Error);
        return doc.GetXML();
    } catch (const std::exception& e) {
        Error = e.what();
        return {};
    }
}

bool TFacturaEFormV33::InsertFacturaElectronica(int DoctoVeId, xml::Document& xmlFactura, std::string_view Modulo,
                                                std::string& Error) {
    return cfdi::InsertFacturaElectronica(dsQuery1(), DoctoVeId, xmlFactura, Modulo, Error);
}

}  // namespace cfdi33
