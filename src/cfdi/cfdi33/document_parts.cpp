/*
 * Reads a sales document from the ERP's tables into plain structs and writes the parts of its XML
 * that are particular to version 3.3. Most readers replace the SQL of the dataset they are given,
 * copy the values out and close it, so a caller must not be walking a result in that same dataset.
 * A line's id leads from leeRenglones to its taxes, and its position leads through lineaInventario
 * to pedimentos. The seal comes last, because it covers the document's text as it stands at that
 * moment.
 */
#include "cfdi/cfdi33/document_parts.h"

#include <stdexcept>

#include "cfdi/cfdi33/factura_e_form_v33.h"
#include "cfdi/common/amounts.h"
#include "cfdi/common/text_rules.h"
#include "cfdi/common/xml_names.h"
#include "platform/text/format.h"
#include "platform/text/strings.h"

namespace cfdi33::partes {

// Rounding comes before formatting, so 19.12345678 reaches formatGeneral as 19.123457.
std::string tipoCambio(const Decimal& d) { return text::formatGeneral(d.rounded(6)); }

std::string cantidad(const Decimal& d) {
    // Whether the quantity is whole is decided by value, not by its written decimals: 3.00 equals
    // its rounded 3 and gives "3", while 1.5 differs from its rounded value and gives "1.50".
    const Decimal entero = d.rounded(0);
    return text::formatFixed(d, cfdi::compare(entero, d) == 0 ? 0 : 2);
}

void escribeInicio(const xml::Node& comprobante, std::string_view serie, std::string_view folio,
                   std::string_view fecha) {
    // The qualification is needed here and in the other wrappers of this namespace: a plain call
    // would find the function of the same name declared here, which hides the shared one.
    cfdi::partes::escribeInicio(comprobante, "3.3", serie, folio, fecha);
}

void declaraEsquema(const xml::Node& comprobante) {
    cfdi::partes::declaraEsquema(comprobante, cfdi::ns::kSchemaLocation33);
}

void escribeCertificado(const xml::Node& comprobante, cfdi::DatosTimbrado& datos) {
    cfdi::partes::escribeCertificado(comprobante, datos.gNoCertificado, datos.gCertificado);
}

// Nothing is checked or left out here, so an empty value is still passed on as an attribute;
// callers validate beforehand.
void escribeReceptor(const xml::Node& receptor, std::string_view rfc, std::string_view nombre,
                     std::string_view usoCfdi) {
    receptor.SetAttribute("Rfc", std::string(rfc));
    receptor.SetAttribute("Nombre", std::string(nombre));
    receptor.SetAttribute("UsoCFDI", std::string(usoCfdi));
}

Empresa leeEmpresa(cfdi::EngineQuery& q) {
    q.clear();
    // There is no WHERE clause and just the current row is read, so the table is taken to hold a
    // single company.
    q.add("SELECT * FROM DATOS_EMPRESA");
    q.open();
    Empresa e{q.text("RFC"), q.text("NOMBRE"), q.text("CLAVE_REGIMEN_FISCAL")};
    q.close();
    return e;
}

// The address and the currency's key are left joins: without them the header still comes back,
// with those texts empty. The customer, the folio and the currency are inner joins: without one of
// them there is no row, and the caller gets a default Encabezado with folio 0.
Encabezado leeEncabezado(cfdi::EngineQuery& q, int doctoVeId) {
    Encabezado h;
    q.clear();
    q.add("SELECT E.SERIE, D.FOLIO, A.FECHA, A.FECHA_HORA_CREACION, A.METODO_PAGO_SAT, A.MONEDA_ID, ");
    q.add("F.NOMBRE AS MONEDA, G.CLAVE AS CLAVE_MONEDA, A.TIPO_CAMBIO, C.RFC_CURP, C.NOMBRE_CONSIG AS CLIENTE_FAC, ");
    q.add("B.NOMBRE AS CLIENTE, A.USO_CFDI, B.RETIENE_IMPUESTOS ");
    q.add("FROM DOCTOS_VE A ");
    q.add("INNER JOIN CLIENTES B ON ( B.CLIENTE_ID = A.CLIENTE_ID ) ");
    q.add("LEFT JOIN DIRS_CLIENTES C ON ( C.DIR_CLI_ID = A.DIR_CLI_ID ) ");
    q.add("INNER JOIN USOS_FOLIOS_FISCALES D ON ( D.DOCTO_ID = A.DOCTO_VE_ID ) ");
    q.add("INNER JOIN FOLIOS_FISCALES E ON ( E.FOLIOS_FISCALES_ID = D.FOLIOS_FISCALES_ID ) ");
    q.add("INNER JOIN MONEDAS F ON ( F.MONEDA_ID = A.MONEDA_ID ) ");
    q.add("LEFT JOIN CLAVES_CAT_SEC G ON ( G.ELEM_ID = F.MONEDA_ID AND G.NOMBRE_TABLA = 'MONEDAS' ) ");
    // DOCTO_ID alone does not tell which module a document belongs to; SISTEMA keeps out a folio
    // use of another module that has the same number.
    q.add("WHERE A.DOCTO_VE_ID = :DOCTO_VE_ID AND D.SISTEMA = 'VE' ");
    q.setInt("DOCTO_VE_ID", doctoVeId);
    q.open();
    if (!q.eof()) {
        h.serie = q.text("SERIE");
        h.folio = q.integer("FOLIO");
        h.fecha = q.field("FECHA").asDateTime();
        h.creacion = q.field("FECHA_HORA_CREACION").asDateTime();
        h.metodoPago = q.text("METODO_PAGO_SAT");
        h.monedaId = q.integer("MONEDA_ID");
        h.moneda = q.text("MONEDA");
        h.claveMoneda = q.text("CLAVE_MONEDA");
        h.tipoCambio = q.field("TIPO_CAMBIO").asDecimal();
        h.rfc = q.text("RFC_CURP");
        h.clienteFac = q.text("CLIENTE_FAC");
        h.cliente = q.text("CLIENTE");
        h.usoCfdi = q.text("USO_CFDI");
        h.retiene = q.text("RETIENE_IMPUESTOS");
    }
    q.close();
    return h;
}

std::string moneda(const Encabezado& h) { return cfdi::partes::claveMoneda(h.monedaId, h.claveMoneda, h.moneda); }

std::string nombreReceptor(std::string_view consignatario, std::string_view cliente) {
    // The match is exact, accent and case included: "Dirección principal" gives the customer's
    // name, "Bodega Norte" gives itself.
    return std::string(consignatario == "Dirección principal" ? cliente : consignatario);
}

// Unlike the other readers, this one sets no SQL: the dataset must arrive with the procedure's
// statement and its two parameters. It is closed first in case an earlier run left it open.
Totales leeTotales(cfdi::EngineQuery& sp, int doctoVeId) {
    Totales t;
    sp.close();
    sp.setInt("DOCTO_VE_ID", doctoVeId).setText("SOLO_LECTURA", "S");
    sp.execute();
    t.subtotal = sp.field("SUBTOTAL").asDecimal();
    t.descuentoArts = sp.field("DSCTO_ARTS").asDecimal();
    t.descuentoExtra = sp.field("DSCTO_EXTRA_IMPORTE").asDecimal();
    t.total = sp.field("TOTAL_A_PAGAR").asDecimal();
    t.impuestos = sp.field("TOTAL_IMPUESTOS").asDecimal();
    t.retenciones = sp.field("TOTAL_RETENCIONES").asDecimal();
    sp.close();
    return t;
}

std::string codigoPostalLugar(cfdi::EngineQuery& q, const Tablas& t, int doctoId) {
    q.clear();
    q.add("SELECT B.CODIGO_POSTAL ");
    // A table or column name cannot be bound as a parameter, so both come from Tablas and become
    // part of the text; only the document's id is bound.
    q.add("FROM " + std::string(t.doctos) + " A ");
    q.add("INNER JOIN LUGARES_EXPEDICION B ON ( B.LUGAR_EXPEDICION_ID = A.LUGAR_EXPEDICION_ID ) ");
    q.add("WHERE A." + std::string(t.idCol) + " = :DOCTO_ID ");
    q.setInt("DOCTO_ID", doctoId);
    q.open();
    std::string codigo = q.text("CODIGO_POSTAL");
    q.close();
    return codigo;
}

std::string codigoPostalRegistro(cfdi::EngineQuery& q) {
    q.clear();
    q.add("SELECT A.VALOR CODIGO_POSTAL FROM REGISTRY A WHERE A.NOMBRE = 'CodigoPostal'");
    q.open();
    std::string codigo = q.text("CODIGO_POSTAL");
    q.close();
    return codigo;
}

std::vector<Renglon> leeRenglones(cfdi::EngineQuery& q, const Tablas& t, int doctoId, bool claveDelArticulo) {
    const std::string id(t.idCol), detId(t.detIdCol);
    std::vector<Renglon> lines;
    q.clear();
    q.add("SELECT A." + detId + " AS RENGLON_ID, A.UNIDADES, B.UNIDAD_VENTA, B.NOMBRE AS ARTICULO, ");
    // The article's key is looked up per line through the procedure, so it can differ from the key
    // stored on the line.
    q.add(claveDelArticulo ? "(SELECT CLA.CLAVE_ARTICULO FROM GET_CLAVE_ART(A.ARTICULO_ID) CLA) AS CLAVE_ARTICULO, "
                           : "A.CLAVE_ARTICULO, ");
    q.add("A.PRECIO_UNITARIO, A.POSICION, DA.CLAVE AS CLAVE_ART_SAT, UV.CLAVE_SAT AS CLAVE_MEDIDA_SAT, ");
    q.add("A.DSCTO_ART, A.DSCTO_EXTRA, DA.ELEM_ID AS CON_DATOS, UV.UNIDAD_VENTA AS CON_UNIDAD, ");
    q.add("B.FACTOR_RED_PRECIO_CON_IMPTO ");
    q.add("FROM " + std::string(t.det) + " A ");
    q.add("INNER JOIN ARTICULOS B ON ( B.ARTICULO_ID = A.ARTICULO_ID ) ");
    // Inner joins here would silently drop a line whose article or unit has no row. With left
    // joins the line stays, and the joined table's own key, read as CON_DATOS or CON_UNIDAD, tells
    // a missing row (null) from a row whose SAT key is empty.
    q.add("LEFT JOIN DATOS_ADICIONALES DA ON ( DA.ELEM_ID = A.ARTICULO_ID AND DA.NOM_TABLA = 'ARTICULOS' ) ");
    q.add("LEFT JOIN UNIDADES_VENTA UV ON ( UV.UNIDAD_VENTA = B.UNIDAD_VENTA ) ");
    // A null ROL compared with 'C' would give null and lose the line; COALESCE turns it into 'N',
    // so the line is kept.
    q.add("WHERE A." + id + " = :DOCTO_ID AND COALESCE(A.ROL, 'N') <> 'C' ");
    // The line's id breaks ties, so lines sharing a position keep a steady order.
    q.add("ORDER BY A.POSICION, A." + detId);
    q.setInt("DOCTO_ID", doctoId);
    for (q.open(); !q.eof(); q.next()) {
        // A fresh Renglon for each row, so nothing carries over from the line before and the move
        // below is harmless.
        Renglon l;
        l.id = q.integer("RENGLON_ID");
        l.posicion = static_cast<int>(q.integer("POSICION"));
        l.unidades = q.field("UNIDADES").asDecimal();
        l.precio = q.field("PRECIO_UNITARIO").asDecimal();
        l.dsctoArt = q.field("DSCTO_ART").asDecimal();
        l.dsctoExtra = q.field("DSCTO_EXTRA").asDecimal();
        l.factorRed = q.field("FACTOR_RED_PRECIO_CON_IMPTO").asDecimal();
        l.unidad = q.text("UNIDAD_VENTA");
        l.clave = q.text("CLAVE_ARTICULO");
        l.articulo = q.text("ARTICULO");
        l.claveSat = q.text("CLAVE_ART_SAT");
        l.medidaSat = q.text("CLAVE_MEDIDA_SAT");
        l.conDatosAdicionales = !q.field("CON_DATOS").isNull();
        l.conUnidad = !q.field("CON_UNIDAD").isNull();
        lines.push_back(std::move(l));
    }
    q.close();
    return lines;
}

std::string articulo(const Renglon& r) { return cfdi::partes::articulo(r.clave, r.articulo, r.posicion); }
std::string sinClaveSat(const Renglon& r) { return cfdi::partes::sinClaveSat(articulo(r)); }
std::string sinUnidadSat(const Renglon& r) { return cfdi::partes::sinUnidadSat(r.unidad, articulo(r)); }

std::vector<ImpuestoRenglon> leeImpuestosRenglon(cfdi::EngineQuery& q, const Tablas& t, std::int64_t lineId) {
    std::vector<ImpuestoRenglon> taxes;
    q.clear();
    q.add("SELECT A.IMPORTE_IMPUESTO, A.VENTA_NETA, B.NOMBRE, A.PCTJE_IMPUESTO, B.TIPO, C.TIPO_IVA ");
    q.add("FROM " + std::string(t.impuestosDet) + " A ");
    q.add("INNER JOIN IMPUESTOS C ON (A.IMPUESTO_ID = C.IMPUESTO_ID) ");
    q.add("INNER JOIN TIPOS_IMPUESTOS B ON ( C.TIPO_IMPTO_ID = B.TIPO_IMPTO_ID) ");
    q.add("WHERE A." + std::string(t.detIdCol) + " = :RENGLON_ID ");
    // Ascending order puts "I" before "R", which is what brings transferred taxes ahead of
    // withheld ones.
    q.add("ORDER  BY B.TIPO ASC, A." + std::string(t.impuestoDetIdCol) + " ");
    q.setInt("RENGLON_ID", lineId);
    for (q.open(); !q.eof(); q.next())
        taxes.push_back({q.field("IMPORTE_IMPUESTO").asDecimal(), q.field("VENTA_NETA").asDecimal(),
                         q.field("PCTJE_IMPUESTO").asDecimal(), q.text("NOMBRE"), q.text("TIPO"),
                         text::trim(q.text("TIPO_IVA"))});
    q.close();
    return taxes;
}

// The list is taken by value, so the caller's own keeps its withheld taxes; the order of those
// left does not change.
std::vector<ImpuestoRenglon> trasladados(std::vector<ImpuestoRenglon> impuestos) {
    std::erase_if(impuestos, [](const ImpuestoRenglon& x) { return x.tipo != "I"; });
    return impuestos;
}

Decimal otrosTrasladados(const std::vector<ImpuestoRenglon>& impuestos, std::string_view salvo) {
    Decimal suma;
    // With a transferred IVA of 17.28, a transferred IEPS of 8.00 and a withheld ISR of 10.00,
    // leaving out "IVA" gives 8.00. Names are compared in upper case, so "Iva" is left out too.
    for (const ImpuestoRenglon& x : impuestos)
        if (x.tipo == "I" && text::upper(x.nombre) != text::upper(salvo)) suma = cfdi::add(suma, x.importe);
    return suma;
}

std::int64_t lineaInventario(cfdi::EngineQuery& q, std::int64_t doctoVeId, int posicion, std::int64_t anterior,
                             bool soloFacturas) {
    q.clear();
    q.add("SELECT I.DOCTO_IN_DET_ID, I.ARTICULO_ID, V.ALMACEN_ID, V.FECHA FROM DOCTOS_VE V");
    q.add("INNER JOIN DOCTOS_ENTRE_SIS D ON (V.DOCTO_VE_ID = D.DOCTO_FTE_ID) ");
    q.add("INNER JOIN DOCTOS_IN_DET I ON (I.DOCTO_IN_ID = D.DOCTO_DEST_ID) ");
    q.add("WHERE D.CLAVE_SIS_FTE = 'VE' AND D.CLAVE_SIS_DEST = 'IN' ");
    if (soloFacturas) q.add("AND D.TIPO_DOCTO = 'F' ");
    q.add(" AND V.DOCTO_VE_ID = :DOCTO_VE_ID ");
    q.add("ORDER BY I.DOCTO_IN_DET_ID");
    q.setInt("DOCTO_VE_ID", doctoVeId);
    std::int64_t inventario = anterior;
    int contador = 1;
    for (q.open(); !q.eof(); q.next(), ++contador) {
        inventario = q.integer("DOCTO_IN_DET_ID");
        if (contador == posicion) break;
    }
    q.close();
    return inventario;
}

std::vector<std::string> pedimentos(cfdi::EngineQuery& q, std::int64_t doctoVeId, std::int64_t inventario) {
    std::vector<std::string> aduanas;
    q.clear();
    q.add("SELECT PDM.CLAVE AS ADUANA_CLAVE ");
    q.add("FROM DOCTOS_ENTRE_SIS SIS ");
    q.add("LEFT JOIN DOCTOS_IN_DET IND ON ( SIS.DOCTO_DEST_ID = IND.DOCTO_IN_ID ) ");
    q.add("LEFT JOIN USOS_CAPAS_PEDIMENTOS UP ON ( UP.DOCTO_IN_DET_ID = IND.DOCTO_IN_DET_ID ) ");
    q.add("LEFT JOIN CAPAS_PEDIMENTOS CP ON ( CP.CAPA_PEDIMENTO_ID = UP.CAPA_PEDIMENTO_ID ) ");
    q.add("LEFT JOIN PEDIMENTOS PDM ON ( PDM.PEDIMENTO_ID = CP.PEDIMENTO_ID ) ");
    q.add("LEFT JOIN ADUANAS AD ON ( AD.ADUANA_ID = PDM.ADUANA_ID ) ");
    q.add("WHERE SIS.DOCTO_FTE_ID = :DOCTO_VE_ID AND IND.DOCTO_IN_DET_ID = :DOCTO_IN_DET_ID ");
    q.add("AND IND.DOCTO_IN_DET_ID IS NOT NULL ");
    // Both ids have to match: a line id from an inventory document that this sale does not lead to
    // finds no rows.
    q.setInt("DOCTO_VE_ID", doctoVeId).setInt("DOCTO_IN_DET_ID", inventario);
    for (q.open(); !q.eof(); q.next()) aduanas.push_back(q.text("ADUANA_CLAVE"));
    q.close();
    // An inventory line without customs layers still yields one row through the left joins, with a
    // null key read as "". That row must not pass for a customs number.
    if (!aduanas.empty() && aduanas.front().empty()) aduanas.clear();
    return aduanas;
}

std::string sella(TFacturaEFormV33& engine, const xml::Document& doc) {
    // The builder takes a document it may change, so it gets a copy parsed from the text and `doc`
    // stays as it was. The caller writes the returned seal itself.
    xml::Document copia;
    copia.LoadFromXML(doc.GetXML());
    // This fills gCadenaOriginal, which the next line signs, so the order is fixed; gSellos must
    // already be loaded by AbrirSellos.
    engine.GeneraCadenaOriginalCFDI33(copia);
    return engine.SellaFactura(engine.gSellos, engine.gCadenaOriginal);
}

}  // namespace cfdi33::partes
