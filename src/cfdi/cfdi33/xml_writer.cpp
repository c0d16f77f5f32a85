#include <algorithm>
#include <stdexcept>
#include <vector>

#include "cfdi/cfdi33/document_parts.h"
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
using namespace partes;


// The tax authority's key of a withheld tax as the ERP names its kind; "" for one this
// writer does not carry (withheld ISR among them).
std::string claveRetencion(std::string_view nombre) {
    return nombre == "IVA retenido" ? "002" : nombre == "IEPS retenido" ? "003" : "";
}

struct DocumentTax {
    std::string nombre, tipo;
    Decimal pctje, importe;
};

}  // namespace

std::string TFacturaEFormV33::GeneraXmlVe(int DoctoVeId, std::string_view TipoComp, std::string& Error) {
    Error.clear();
    try {
        auto& q1 = dsQuery1();
        auto& q2 = dsQuery2();

        const Empresa empresa = leeEmpresa(q1);
        const Encabezado h = leeEncabezado(q1, DoctoVeId);
        const bool retiene = h.retiene == "S";
        // Every line but the kit components, also those whose article or unit lacks its key,
        // so that none is left out of a document whose totals count it.
        const std::vector<Renglon> lines = leeRenglones(q1, kVentas, DoctoVeId, false);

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

        const Totales t = leeTotales(spCalcTotVe(), DoctoVeId);

        std::string codigoPostal = codigoPostalLugar(q1, kVentas, DoctoVeId);
        if (codigoPostal.empty()) codigoPostal = codigoPostalRegistro(q1);

        xml::Document doc;
        doc.SetXML(kPlantilla);
        doc.Activate();
        cfdv33::IXMLComprobante33 c = cfdv33::GetComprobante33(doc);

        escribeInicio(c, h.serie, std::to_string(h.folio), fechaComprobante(h.fecha, h.creacion));
        if (h.metodoPago.empty()) throw std::runtime_error("El Método de pago SAT del documento Microsip es incorrecta.");
        if (h.metodoPago == "PPD") {
            c.Set_FormaPago("99");
        } else if (h.metodoPago == "PUE" && !formasPago.empty()) {
            std::string forma = formasPago.front();
            for (std::size_t i = 1; i < formasPago.size(); ++i) forma += "," + formasPago[i];
            c.Set_FormaPago(forma);
        }
        escribeCertificado(c, datosTimbrado);
        c.Set_SubTotal(importe(t.subtotal));
        const Decimal descuento = cfdi::add(t.descuentoArts, t.descuentoExtra);
        if (positive(descuento)) c.Set_Descuento(importe(descuento));
        const std::string claveMoneda = moneda(h);
        c.Set_Moneda(claveMoneda);
        // The tax authority requires the rate of every currency but the peso and "no currency".
        if (claveMoneda != "MXN" && claveMoneda != "XXX") c.Set_TipoCambio(tipoCambio(h.tipoCambio));
        c.Set_Total(importe(t.total));
        if (TipoComp == "F") c.Set_TipoDeComprobante("I");
        else if (TipoComp == "D") c.Set_TipoDeComprobante("E");
        if (h.metodoPago == "PPD" || h.metodoPago == "PUE") c.Set_MetodoPago(h.metodoPago);
        c.Set_LugarExpedicion(codigoPostal);
        if (c.Get_LugarExpedicion().empty())
            throw std::runtime_error("El código postal del lugar de expedición es incorrecto.");
        declaraEsquema(c);

        escribeEmisor(c.Get_Emisor(), FormatoRfc(empresa.rfc), empresa.nombre, empresa.regimen);
        escribeReceptor(c.Get_Receptor(), FormatoRfc(h.rfc), nombreReceptor(h.clienteFac, h.cliente), h.usoCfdi);

        bool retencion = false;
        auto conceptos = c.Get_Conceptos();
        if (lines.empty()) throw std::runtime_error("El y/o artículo(s), no tienen clave SAT registrada en Microsip.");
        std::int64_t inventario = 0;
        for (const Renglon& l : lines) {
            if (l.claveSat.empty()) throw std::runtime_error(sinClaveSat(l));
            if (l.medidaSat.empty()) throw std::runtime_error(sinUnidadSat(l));
            auto concepto = conceptos.Add();
            const Decimal dscto = cfdi::add(l.dsctoArt, l.dsctoExtra);
            escribeConcepto(concepto, {.claveProdServ = l.claveSat,
                                       .noIdentificacion = l.clave.empty() ? std::nullopt : std::optional(l.clave),
                                       .cantidad = importe(l.unidades),
                                       .claveUnidad = l.medidaSat,
                                       .unidad = l.unidad,
                                       .descripcion = l.articulo,
                                       .valorUnitario = importe(l.precio),
                                       .importe = importe(cfdi::multiply(l.precio, l.unidades, 2)),
                                       .descuento = positive(dscto) ? std::optional(importe(dscto)) : std::nullopt});

            const std::vector<ImpuestoRenglon> taxes = leeImpuestosRenglon(q1, kVentas, l.id);
            if (!taxes.empty() && !taxes.front().nombre.empty()) {
                // The line's other transferred (or withheld) taxes enter the base of its IVA.
                const Decimal otros = otrosTrasladados(taxes);
                Decimal otrosRetenidos;
                for (const ImpuestoRenglon& x : taxes)
                    if (x.tipo == "R" && text::upper(x.nombre) != "IVA RETENIDO")
                        otrosRetenidos = cfdi::add(otrosRetenidos, x.importe);
                for (const ImpuestoRenglon& x : taxes) {
                    auto impuestos = concepto.Get_Impuestos();
                    if (x.tipo == "I") {
                        const std::string clave = claveTraslado(x.nombre);
                        if (clave.empty())
                            throw std::runtime_error("Impuesto no soportado: " + x.nombre + " (artículo " + articulo(l) + ").");
                        escribeImpuesto(impuestos.Get_TrasladosCon().Add(),
                                        {importe(clave == "002" ? cfdi::add(otros, x.ventaNeta) : x.ventaNeta), clave,
                                         "Tasa", tasa(x.pctje), importe4(x.importe)});
                    } else if (x.tipo == "R" && retiene) {
                        const std::string clave = claveRetencion(x.nombre);
                        if (clave.empty())
                            throw std::runtime_error("Impuesto no soportado: " + x.nombre + " (artículo " + articulo(l) + ").");
                        retencion = true;
                        escribeImpuesto(impuestos.Get_RetencionesCon().Add(),
                                        {importe(x.nombre == "IVA retenido" ? cfdi::add(otrosRetenidos, x.ventaNeta)
                                                                            : x.ventaNeta),
                                         clave, "Tasa", tasa(x.pctje), importe4(x.importe)});
                    }
                }
            }

            inventario = lineaInventario(q1, DoctoVeId, l.posicion, inventario, true);
            for (const std::string& a : pedimentos(q2, DoctoVeId, inventario))
                concepto.Get_InformacionAduanera().Add().Set_NumeroPedimento(NumPed(a));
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
            escribeImpuesto(traslados.Add(), kTrasladoCero);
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
            for (const auto& [key, suma] : grouped)
                escribeImpuesto(traslados.Add(), {std::nullopt, key.first, "Tasa", key.second, importe(suma)});
        }

        // Nothing the tax authority refuses is sealed: the amounts must add up and the
        // document must match its schema.
        cfdi::checkBeforeSealing(data::programFolder() + "/sat", doc.GetXML());

        c.Set_Sello(sella(*this, doc));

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
