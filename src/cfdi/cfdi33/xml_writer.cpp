#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

#include "cfdi/cfdi33/document_parts.h"
#include "cfdi/cfdi33/factura_e_form_v33.h"
#include "cfdi/common/amounts.h"
#include "cfdi/common/cadena_original.h"
#include "cfdi/common/document.h"
#include "cfdi/common/document_checks.h"
#include "cfdi/common/document_store.h"
#include "cfdi/common/tax_bounds.h"
#include "cfdi/common/text_rules.h"
#include "erp/text_cleaning.h"
#include "platform/text/format.h"
#include "platform/text/strings.h"

namespace cfdi33 {
namespace {

using text::Decimal;
using namespace partes;

// The groups of the concepts' tax lines, as messages name them: "trasladado 002 0.160000",
// "retenido 001".
const std::string kTrasladado = "trasladado ", kRetenido = "retenido ";

// The tax authority's keys of the invoice's forms of payment, in the order they were written.
std::vector<std::string> leeFormasPago(cfdi::EngineQuery& q1, int DoctoVeId) {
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
    return formasPago;
}

// The ERP document's own amount of each tax and rate (withholdings by tax alone).
std::map<std::string, Decimal> leeTotalesErp(cfdi::EngineQuery& q1, int DoctoVeId) {
    std::map<std::string, Decimal> totalesErp;
    for (const char* tipo : {"I", "R"}) {
        q1.clear();
        q1.add("SELECT C.NOMBRE TIPO_IMPTO, B.PCTJE_IMPUESTO, A.IMPORTE_IMPUESTO ");
        q1.add("FROM IMPUESTOS_DOCTOS_VE A ");
        q1.add("INNER JOIN IMPUESTOS B ON ( A.IMPUESTO_ID = B.IMPUESTO_ID ) ");
        q1.add("INNER JOIN TIPOS_IMPUESTOS C ON ( C.TIPO_IMPTO_ID = B.TIPO_IMPTO_ID ) ");
        q1.add("WHERE A.DOCTO_VE_ID = :DOCTO_VE_ID AND C.TIPO = :TIPO ");
        q1.add("ORDER BY A.IMPUESTO_DOCTO_VE_ID");
        q1.setInt("DOCTO_VE_ID", DoctoVeId).setText("TIPO", tipo);
        for (q1.open(); !q1.eof(); q1.next()) {
            const std::string nombre = q1.text("TIPO_IMPTO");
            const bool traslado = std::string_view(tipo) == "I";
            const std::string clave = traslado ? claveTraslado(nombre) : claveRetencion(nombre);
            if (clave.empty()) throw std::runtime_error("Impuesto no soportado: " + nombre + ".");
            const std::string grupo =
                traslado ? kTrasladado + clave + " " + tasa(q1.field("PCTJE_IMPUESTO").asDecimal()) : kRetenido + clave;
            totalesErp[grupo] = cfdi::add(totalesErp[grupo], q1.field("IMPORTE_IMPUESTO").asDecimal());
        }
        q1.close();
    }
    return totalesErp;
}

// The concepts' amounts and tax amounts, chosen last, within the authority's bounds, so that the
// document adds up to the ERP's total, each tax and rate to the ERP's own amount of it where its
// lines can.
struct Pendientes {
    ImportesPendientes conceptos, trasladados, retenidos;
    bool retencion = false;  // a concept withholds
    LineaFuera fuera;        // the line a refusal names when no other amounts make up for it
};

// Registers a concept's tax line whose amount is chosen last, and looks at how far the ERP's
// amount lies outside its bounds. The ERP's IEPS of an article whose price with IEPS is rounded
// to a reduction factor is what the rounded price adds, which the document, stating the IEPS at
// its rate, cannot carry: a refusal of such a line names the factor.
void pendiente(ImportesPendientes& lista, Pendientes& p, const xml::Node& elemento, std::string grupo, const Renglon& l,
               const ImpuestoRenglon& x, const Decimal& base) {
    const cfdi::Limites limites = limitesImpuestoConcepto(base, x.pctje);
    p.fuera.considera(limites, x.importe, [&] {
        const bool redondeado = x.nombre == "IEPS" && positive(l.factorRed);
        return impuestoFueraDeLimites(articulo(l), x.nombre, x.importe, base, x.pctje, limites, "3.3",
                                      redondeado
                                          ? "con su precio redondeado al factor " + text::formatGeneral(l.factorRed) +
                                                " del artículo (FACTOR_RED_PRECIO_CON_IMPTO) "
                                          : std::string(),
                                      redondeado ? " Revise ese factor en Microsip." : "");
    });
    lista.agrega(elemento, std::move(grupo), limites, x.importe);
}

// The root's attributes of the invoice, before the issuer.
void escribeRaiz(cfdv33::IXMLComprobante33& c, const Encabezado& h, const std::vector<std::string>& formasPago,
                 const Totales& t, std::string_view TipoComp, const std::string& codigoPostal,
                 cfdi::DatosTimbrado& datosTimbrado) {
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
}

// A concept's quantity, unit value and amount: quantities and prices keep the decimals they
// have, so that the amount is theirs.
struct ImporteConcepto {
    Decimal cantidad, valorUnitario, importe;
};
ImporteConcepto importeDe(const Renglon& l) {
    ImporteConcepto x{cfdi::cantidadDelImporte(l.unidades, 2), cfdi::conSusDecimales(l.precio, 2, 6), {}};
    x.importe = cfdi::multiply(x.valorUnitario, x.cantidad, 2);
    return x;
}

// A concept and its quantity, unit value and amount, with the discount the document states for it.
void escribeConceptoVe(cfdv33::IXMLConcepto& concepto, const Renglon& l, const ImporteConcepto& x, const Decimal& dscto,
                       Pendientes& p) {
    const auto& [cantidad, valorUnitario, importeConcepto] = x;
    escribeConcepto(concepto, {.claveProdServ = l.claveSat,
                               .noIdentificacion = l.clave.empty() ? std::nullopt : std::optional(l.clave),
                               .cantidad = cantidad.toString(),
                               .claveUnidad = l.medidaSat,
                               .unidad = l.unidad,
                               .descripcion = l.articulo,
                               .valorUnitario = valorUnitario.toString(),
                               .importe = importe(importeConcepto),
                               .descuento = positive(dscto) ? std::optional(importe(dscto)) : std::nullopt});
    p.conceptos.agrega(concepto, "", limitesImporteConcepto(cantidad, valorUnitario, importeConcepto, dscto),
                       importeConcepto);
}

// The concept's tax lines, their amounts pending. `masDescuento` is what the concept's discount
// has over the ERP's (a share carried for another line): its net sale, and so its bases, are
// less by as much.
void escribeImpuestosConcepto(cfdv33::IXMLConcepto& concepto, const Renglon& l,
                              const std::vector<ImpuestoRenglon>& taxes, const Decimal& masDescuento, bool retiene,
                              Pendientes& p) {
    if (taxes.empty() || taxes.front().nombre.empty()) return;
    // The line's other transferred taxes enter the base of its IVA.
    const Decimal otros = otrosTrasladados(taxes);
    for (const ImpuestoRenglon& x : taxes) {
        // A line whose net sale is nothing carries no tax: no tax can be stated on a zero base. An
        // amount the ERP keeps on it all the same is what a refusal may have to name.
        const Decimal base = baseConcepto(x.tipo, x.nombre, cfdi::subtract(x.ventaNeta, masDescuento), otros);
        if (!positive(base)) {
            p.fuera.consideraSinBase(articulo(l), x.nombre, x.importe, "3.3");
            continue;
        }
        auto impuestos = concepto.Get_Impuestos();
        if (x.tipo == "I") {
            const std::string clave = claveTraslado(x.nombre);
            if (clave.empty())
                throw std::runtime_error("Impuesto no soportado: " + x.nombre + " (artículo " + articulo(l) + ").");
            if (x.tipoIva == "4") {
                // Exempt: no rate, no amount, and no line at the document level.
                escribeImpuesto(impuestos.Get_TrasladosCon().Add(),
                                {importe(base), clave, "Exento", std::nullopt, std::nullopt});
                continue;
            }
            auto elemento = impuestos.Get_TrasladosCon().Add();
            escribeImpuesto(elemento, {importe(base), clave, "Tasa", tasa(x.pctje), "0.00"});
            pendiente(p.trasladados, p, elemento, kTrasladado + clave + " " + tasa(x.pctje), l, x, base);
        } else if (x.tipo == "R" && retiene) {
            const std::string clave = claveRetencion(x.nombre);
            if (clave.empty())
                throw std::runtime_error("Impuesto no soportado: " + x.nombre + " (artículo " + articulo(l) + ").");
            p.retencion = true;
            auto elemento = impuestos.Get_RetencionesCon().Add();
            escribeImpuesto(elemento, {importe(base), clave, "Tasa", tasa(x.pctje), "0.00"});
            pendiente(p.retenidos, p, elemento, kRetenido + clave, l, x, base);
        }
    }
}

// The document's taxes: one line per transferred tax and rate, one per withheld tax, each the
// sum of its concepts' lines; none without such lines.
void escribeImpuestosDocumento(cfdv33::IXMLComprobante33& c, Pendientes& p, bool retiene) {
    const std::vector<std::string>& trasladados = p.trasladados.grupos();
    const bool retenidos = retiene && p.retencion;
    if (trasladados.empty() && !retenidos) return;
    auto impuestos = c.Get_Impuestos();
    if (retenidos) impuestos.Set_TotalImpuestosRetenidos(importe(p.retenidos.suma()));
    if (!trasladados.empty()) impuestos.Set_TotalImpuestosTrasladados(importe(p.trasladados.suma()));
    if (retenidos) {
        auto lista = impuestos.Get_Retenciones();
        for (const std::string& g : p.retenidos.grupos()) {
            auto r = lista.Add();
            r.Set_Impuesto(g.substr(kRetenido.size()));
            r.Set_Importe(importe(p.retenidos.suma(g)));
        }
    }
    if (!trasladados.empty()) {
        auto lista = impuestos.Get_Traslados();
        for (const std::string& g : trasladados) {
            const std::string clave = g.substr(kTrasladado.size(), 3), tasaOCuota = g.substr(kTrasladado.size() + 4);
            escribeImpuesto(lista.Add(), {std::nullopt, clave, "Tasa", tasaOCuota, importe(p.trasladados.suma(g))});
        }
    }
}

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
        const std::vector<std::string> formasPago = leeFormasPago(q1, DoctoVeId);
        const Totales t = leeTotales(spCalcTotVe(), DoctoVeId);
        std::string codigoPostal = codigoPostalLugar(q1, kVentas, DoctoVeId);
        if (codigoPostal.empty()) codigoPostal = codigoPostalRegistro(q1);

        xml::Document doc;
        doc.SetXML(kPlantilla);
        doc.Activate();
        cfdv33::IXMLComprobante33 c = cfdv33::GetComprobante33(doc);
        escribeRaiz(c, h, formasPago, t, TipoComp, codigoPostal, datosTimbrado);
        escribeEmisor(c.Get_Emisor(), FormatoRfc(empresa.rfc), empresa.nombre, empresa.regimen);
        escribeReceptor(c.Get_Receptor(), FormatoRfc(h.rfc), nombreReceptor(h.clienteFac, h.cliente), h.usoCfdi);

        Pendientes pendientes;
        auto conceptos = c.Get_Conceptos();
        if (lines.empty()) throw std::runtime_error("El y/o artículo(s), no tienen clave SAT registrada en Microsip.");
        std::vector<ImporteConcepto> importes;
        std::vector<DescuentoErp> descuentosErp;
        for (const Renglon& l : lines) {
            if (l.claveSat.empty()) throw std::runtime_error(sinClaveSat(l));
            if (l.medidaSat.empty()) throw std::runtime_error(sinUnidadSat(l));
            importes.push_back(importeDe(l));
            descuentosErp.push_back({l.dsctoArt, l.dsctoExtra, importes.back().importe, articulo(l)});
        }
        const std::vector<Decimal> descuentos = descuentosConceptos(descuentosErp);
        std::int64_t inventario = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const Renglon& l = lines[i];
            auto concepto = conceptos.Add();
            escribeConceptoVe(concepto, l, importes[i], descuentos[i], pendientes);
            escribeImpuestosConcepto(concepto, l, leeImpuestosRenglon(q1, kVentas, l.id),
                                     descuentoDeMas(descuentosErp[i], descuentos[i]), retiene, pendientes);
            inventario = lineaInventario(q1, DoctoVeId, l.posicion, inventario, true);
            for (const std::string& a : pedimentos(q2, DoctoVeId, inventario))
                concepto.Get_InformacionAduanera().Add().Set_NumeroPedimento(NumPed(a));
        }

        std::map<std::string, Decimal> totalesErp = leeTotalesErp(q1, DoctoVeId);
        if (!retiene) std::erase_if(totalesErp, [](const auto& g) { return g.first.starts_with(kRetenido); });
        const Decimal descuento = cfdi::add(t.descuentoArts, t.descuentoExtra);
        cuadraTotal(pendientes.trasladados, pendientes.retenidos, {&pendientes.conceptos}, totalesErp, descuento,
                    t.total, 2, pendientes.fuera);
        c.Set_SubTotal(importe(pendientes.conceptos.suma()));
        escribeImpuestosDocumento(c, pendientes, retiene);

        // Nothing the tax authority refuses is sealed: the amounts must add up and the
        // document must match its schema.
        cfdi::checkBeforeSealing(programFolder() + "/sat", doc.GetXML());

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
