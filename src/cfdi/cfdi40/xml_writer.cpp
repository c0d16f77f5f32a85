// The CFDI 4.0 writers of sales documents (DOCTOS_VE) and point-of-sale documents (DOCTOS_PV):
// one writer, told apart by the tables and the few rules where the two differ.
//
// The amounts the document adds up are taken from its concepts as written: SubTotal and
// Descuento are their sums, and the document's tax lines sum the concepts' lines of each tax,
// factor and rate (Base included), as the tax authority checks them. Total is the ERP's total to
// pay: the concepts' tax amounts, and where IEPS is folded into a price that concept's Importe,
// are chosen within the authority's bounds so that the document adds up to it.
#include <algorithm>
#include <map>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "cfdi/cfdi40/issue_documents.h"
#include "cfdi/common/amounts.h"
#include "cfdi/common/cadena_original.h"
#include "cfdi/common/comprobante_parts.h"
#include "cfdi/common/document.h"
#include "cfdi/common/document_checks.h"
#include "cfdi/common/document_store.h"
#include "cfdi/common/engine_query.h"
#include "cfdi/common/receiver_rules.h"
#include "cfdi/common/savepoint.h"
#include "cfdi/common/tax_bounds.h"
#include "cfdi/common/text_rules.h"
#include "cfdi/common/xml_names.h"
#include "cfdi/model/model.h"
#include "platform/text/format.h"
#include "platform/text/strings.h"
#include "platform/xml/xml.h"

namespace cfdi40 {
namespace {

using text::Decimal;

constexpr std::string_view kTemplate =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/4\"/>";

using namespace cfdi::partes;

// A value "as its text": plain decimals, at most six of them.
std::string comoTexto(const Decimal& d) { return text::formatGeneral(d.rounded(std::min(d.scale, 6))); }

// Names as the documents carry them: accented capitals and "Ñ", in either case, become the
// plain capital letter; nothing else changes.
std::string limpiaNombre(std::string_view s) {
    static const std::pair<std::string_view, std::string_view> kCambios[] = {
        {"Á", "A"}, {"á", "A"}, {"É", "E"}, {"é", "E"}, {"Í", "I"}, {"í", "I"},
        {"Ó", "O"}, {"ó", "O"}, {"Ú", "U"}, {"ú", "U"}, {"Ñ", "N"}, {"ñ", "N"}};
    std::string out(s);
    for (const auto& [de, a] : kCambios) out = text::replaceAll(out, de, a);
    return out;
}

struct Encabezado {
    std::string serie, metodoPago, usoCfdi, retiene, sujetoIeps, rfc, codigoPostal, regimen, nombre, nombreCliente,
        moneda, claveMoneda;
    std::int64_t folio = 0, monedaId = 0, lugarId = 0;
    text::DateTime fecha, creacion;
    Decimal tipoCambio;
};

struct Renglon {
    std::int64_t id = 0, articuloId = 0;
    int posicion = 0;
    Decimal unidades, precio, dsctoArt, dsctoExtra, factorRed;
    std::string unidad, clave, articulo, claveSat, medidaSat;
};

struct ImpuestoRenglon {
    Decimal importe, ventaNeta, pctje;
    std::string nombre, tipo, tipoIva;
};

// A document tax line's key: Impuesto, TipoFactor, TasaOCuota ("" for an exempt one).
using Clave = std::tuple<std::string, std::string, std::string>;
struct Suma {
    Decimal base;
};

std::string articuloDe(const Renglon& r) { return articulo(r.clave, r.articulo, r.posicion); }

// The number of decimals of a factor's fractional part as written with 15 significant digits.
bool factorConDecimales(const Decimal& factor) {
    const std::string t =
        text::formatGeneral(factor.toDouble() - static_cast<double>(static_cast<std::int64_t>(factor.toDouble())));
    const auto punto = t.find('.');
    const std::size_t digitos = punto == std::string::npos ? t.size() : t.size() - punto - 1;
    return digitos > 1;
}

class Writer {
public:
    Writer(db::Transaction& tr, const Tablas& s, int docId) : q_(tr), q2_(tr), s_(s), docId_(docId) {}

    Encabezado encabezado() {
        Encabezado h;
        q_.clear();
        q_.add(
            "SELECT F.SERIE, E.FOLIO, A.FECHA, A.FECHA_HORA_CREACION, A.METODO_PAGO_SAT, A.USO_CFDI, A.TIPO_CAMBIO, ");
        q_.add(
            "A.LUGAR_EXPEDICION_ID, B.RETIENE_IMPUESTOS, B.SUJETO_IEPS, C.RFC_CURP, C.CODIGO_POSTAL, "
            "C.CLAVE_REGIMEN_FISCAL, ");
        q_.add(
            "D.NOMBRE_FISCAL AS CLIENTE, B.NOMBRE AS NOMBRE_CLIENTE, A.MONEDA_ID, G.NOMBRE AS MONEDA, H.CLAVE AS "
            "CLAVE_MONEDA ");
        q_.add("FROM " + s_.doctos + " A ");
        q_.add("INNER JOIN CLIENTES B ON (B.CLIENTE_ID = A.CLIENTE_ID) ");
        q_.add("INNER JOIN DIRS_CLIENTES C ON (C.DIR_CLI_ID = A.DIR_CLI_ID AND C.CLIENTE_ID = B.CLIENTE_ID) ");
        q_.add("LEFT JOIN RFCS_LCO D ON (D.RFC = C.RFC_CURP) ");
        q_.add("INNER JOIN USOS_FOLIOS_FISCALES E ON (E.DOCTO_ID = A." + s_.idCol + " AND E.SISTEMA = '" + s_.clave +
               "') ");
        q_.add("INNER JOIN FOLIOS_FISCALES F ON (F.FOLIOS_FISCALES_ID = E.FOLIOS_FISCALES_ID) ");
        q_.add("INNER JOIN MONEDAS G ON (G.MONEDA_ID = A.MONEDA_ID) ");
        q_.add("LEFT JOIN CLAVES_CAT_SEC H ON (H.ELEM_ID = G.MONEDA_ID AND H.NOMBRE_TABLA = 'MONEDAS') ");
        q_.add("WHERE A." + s_.idCol + " = :ID");
        q_.setInt("ID", docId_);
        q_.open();
        if (q_.eof())
            throw std::runtime_error("El documento " + std::to_string(docId_) +
                                     " no existe o no tiene folio fiscal, cliente o dirección.");
        h.serie = q_.text("SERIE");
        h.folio = q_.integer("FOLIO");
        h.fecha = q_.field("FECHA").asDateTime();
        h.creacion = q_.field("FECHA_HORA_CREACION").asDateTime();
        h.metodoPago = q_.text("METODO_PAGO_SAT");
        h.usoCfdi = q_.text("USO_CFDI");
        h.tipoCambio = q_.field("TIPO_CAMBIO").asDecimal();
        h.lugarId = q_.integer("LUGAR_EXPEDICION_ID");
        h.retiene = q_.text("RETIENE_IMPUESTOS");
        h.sujetoIeps = q_.text("SUJETO_IEPS");
        h.rfc = q_.text("RFC_CURP");
        h.codigoPostal = q_.text("CODIGO_POSTAL");
        h.regimen = q_.text("CLAVE_REGIMEN_FISCAL");
        h.nombre = q_.text("CLIENTE");
        h.nombreCliente = q_.text("NOMBRE_CLIENTE");
        h.monedaId = q_.integer("MONEDA_ID");
        h.moneda = q_.text("MONEDA");
        h.claveMoneda = q_.text("CLAVE_MONEDA");
        q_.close();
        return h;
    }

    std::vector<Renglon> renglones() {
        std::vector<Renglon> lines;
        q_.clear();
        q_.add("SELECT A." + s_.detIdCol + " AS DET_ID, A.ARTICULO_ID, A.UNIDADES, B.UNIDAD_VENTA, A.CLAVE_ARTICULO, ");
        q_.add("B.NOMBRE AS ARTICULO, A.PRECIO_UNITARIO, A.POSICION, DA.CLAVE AS CLAVE_ART_SAT, ");
        q_.add("UV.CLAVE_SAT AS CLAVE_MEDIDA_SAT, A.DSCTO_ART, A.DSCTO_EXTRA, B.FACTOR_RED_PRECIO_CON_IMPTO ");
        q_.add("FROM " + s_.det + " A ");
        q_.add("INNER JOIN ARTICULOS B ON (B.ARTICULO_ID = A.ARTICULO_ID) ");
        q_.add(
            "LEFT JOIN DATOS_ADICIONALES DA ON (DA.ELEM_ID = A.ARTICULO_ID AND DA.NOM_TABLA = 'ARTICULOS' AND "
            "DA.TIPO_REG = 2) ");
        q_.add("LEFT JOIN UNIDADES_VENTA UV ON (UV.UNIDAD_VENTA = B.UNIDAD_VENTA) ");
        q_.add("WHERE A." + s_.idCol + " = :ID AND COALESCE(A.ROL, 'N') <> 'C' ");
        q_.add("ORDER BY A.POSICION, A." + s_.detIdCol);
        q_.setInt("ID", docId_);
        for (q_.open(); !q_.eof(); q_.next()) {
            Renglon r;
            r.id = q_.integer("DET_ID");
            r.articuloId = q_.integer("ARTICULO_ID");
            r.posicion = static_cast<int>(q_.integer("POSICION"));
            r.unidades = q_.field("UNIDADES").asDecimal();
            r.precio = q_.field("PRECIO_UNITARIO").asDecimal();
            r.dsctoArt = q_.field("DSCTO_ART").asDecimal();
            r.dsctoExtra = q_.field("DSCTO_EXTRA").asDecimal();
            r.factorRed = q_.field("FACTOR_RED_PRECIO_CON_IMPTO").asDecimal();
            r.unidad = q_.text("UNIDAD_VENTA");
            r.clave = q_.text("CLAVE_ARTICULO");
            r.articulo = q_.text("ARTICULO");
            r.claveSat = q_.text("CLAVE_ART_SAT");
            r.medidaSat = q_.text("CLAVE_MEDIDA_SAT");
            lines.push_back(std::move(r));
        }
        q_.close();
        return lines;
    }

    // The first row's column of a statement, as text ("" without a row).
    std::string primero(const std::string& sql, std::string_view columna, std::int64_t id = 0) {
        q_.sql(sql);
        if (q_.hasParam("ID")) q_.setInt("ID", id);
        return q_.firstText(columna);
    }

    Decimal totalAPagar() {
        if (s_.pv()) {
            q_.sql("EXECUTE PROCEDURE CALC_TOTALES_DOCTO_PV( :DOCTO_PV_ID,:SOLO_LECTURA,:IMPTO_INCLUIDO,0);");
            q_.setInt("DOCTO_PV_ID", docId_).setText("SOLO_LECTURA", "S").setText("IMPTO_INCLUIDO", "N");
        } else {
            q_.sql("EXECUTE PROCEDURE CALC_TOTALES_DOCTO_VE( :DOCTO_VE_ID , :SOLO_LECTURA );");
            q_.setInt("DOCTO_VE_ID", docId_).setText("SOLO_LECTURA", "S");
        }
        q_.execute();
        Decimal total = q_.field("TOTAL_A_PAGAR").asDecimal();
        q_.close();
        return total;
    }

    // The line's price and discounts with its IEPS folded in, and whether it has IEPS rows.
    struct IepsIncluido {
        bool tieneIeps = false;
        Decimal precio, dsctoArt, dsctoExtra;
    };
    IepsIncluido iepsIncluido(const Renglon& r) {
        IepsIncluido x;
        q_.clear();
        q_.add("SELECT COUNT(*) NREG FROM " + s_.impuestosDet + " A ");
        q_.add("WHERE A." + s_.detIdCol + " = :DET_ID AND A.ID_INTERNO_TIPO_IMPTO = 'P' AND A." + s_.idCol + " = :ID");
        q_.setInt("DET_ID", r.id).setInt("ID", docId_);
        q_.open();
        x.tieneIeps = q_.integer("NREG") > 0;
        q_.close();
        q_.sql("SELECT A.PRECIO_UNITARIO, A.DSCTO_ART, A.DSCTO_EXTRA FROM INTEGRA_IEPS_PARTIDA_" + s_.clave +
               "(:DET_ID) A");
        q_.setInt("DET_ID", r.id);
        q_.open();
        if (!q_.eof()) {
            x.precio = q_.field("PRECIO_UNITARIO").asDecimal();
            x.dsctoArt = q_.field("DSCTO_ART").asDecimal();
            x.dsctoExtra = q_.field("DSCTO_EXTRA").asDecimal();
        }
        q_.close();
        return x;
    }

    Decimal roundProd(const Decimal& precio, const Decimal& factor) {
        q_.sql("EXECUTE PROCEDURE ROUND_PROD(1, :V_FACTOR2, :V_FACTOR_RED)");
        q_.setDouble("V_FACTOR2", precio.toDouble()).setDouble("V_FACTOR_RED", factor.toDouble());
        q_.execute();
        Decimal p = Decimal::fromDouble(q_.field("PRODUCTO").asDouble());
        q_.close();
        return p;
    }

    // The line's taxes, transfers before withholdings; IEPS transfers only for a customer
    // subject to IEPS.
    std::vector<ImpuestoRenglon> impuestos(const Renglon& r, bool conIeps) {
        std::vector<ImpuestoRenglon> rows;
        q_.clear();
        q_.add("SELECT A.IMPORTE_IMPUESTO, A.VENTA_NETA, B.NOMBRE, A.PCTJE_IMPUESTO, B.TIPO, C.TIPO_IVA ");
        q_.add("FROM " + s_.impuestosDet + " A ");
        q_.add("INNER JOIN IMPUESTOS C ON (A.IMPUESTO_ID = C.IMPUESTO_ID) ");
        q_.add("INNER JOIN TIPOS_IMPUESTOS B ON (C.TIPO_IMPTO_ID = B.TIPO_IMPTO_ID) ");
        q_.add("WHERE A." + s_.detIdCol + " = :DET_ID AND A." + s_.idCol + " = :ID AND B.TIPO IN ('I', 'R') ");
        if (!conIeps) q_.add("AND COALESCE(A.ID_INTERNO_TIPO_IMPTO, '') <> 'P' ");
        q_.add("ORDER BY B.TIPO, A.IMPUESTO_ID");
        q_.setInt("DET_ID", r.id).setInt("ID", docId_);
        for (q_.open(); !q_.eof(); q_.next())
            rows.push_back({q_.field("IMPORTE_IMPUESTO").asDecimal(), q_.field("VENTA_NETA").asDecimal(),
                            q_.field("PCTJE_IMPUESTO").asDecimal(), q_.text("NOMBRE"), q_.text("TIPO"),
                            text::trim(q_.text("TIPO_IVA"))});
        q_.close();
        return rows;
    }

    // The sum of the line's transferred taxes other than IVA, IEPS included whatever the
    // customer: they enter the base of its IVA.
    Decimal otrosTrasladados(const Renglon& r) {
        q_.clear();
        q_.add("SELECT CAST(SUM(A.IMPORTE_IMPUESTO) AS NUMERIC(18,2)) AS IMPORTE_IMPUESTO FROM " + s_.impuestosDet +
               " A ");
        q_.add("INNER JOIN IMPUESTOS C ON (A.IMPUESTO_ID = C.IMPUESTO_ID) ");
        q_.add("INNER JOIN TIPOS_IMPUESTOS B ON (C.TIPO_IMPTO_ID = B.TIPO_IMPTO_ID) ");
        q_.add("WHERE A." + s_.detIdCol + " = :DET_ID AND A." + s_.idCol + " = :ID AND B.TIPO = 'I' ");
        q_.add("AND UPPER(B.NOMBRE) <> UPPER('IVA')");
        q_.setInt("DET_ID", r.id).setInt("ID", docId_);
        q_.open();
        Decimal v = q_.decimal("IMPORTE_IMPUESTO");
        q_.close();
        return v;
    }

    // The customs documents of the inventory line that took the line's goods out: the exit of
    // `fuenteId` (a sales invoice, or the ticket a point-of-sale invoice was made from), its
    // line at the line's position or else its last.
    std::vector<std::string> pedimentos(const Renglon& r, std::int64_t fuenteId) {
        q_.clear();
        if (s_.pv()) {
            q_.add("SELECT I.DOCTO_IN_DET_ID FROM DOCTOS_PV V ");
            q_.add("INNER JOIN DOCTOS_ENTRE_SIS D ON (V.DOCTO_PV_ID = D.DOCTO_FTE_ID) ");
            q_.add("INNER JOIN DOCTOS_IN_DET I ON (I.DOCTO_IN_ID = D.DOCTO_DEST_ID) ");
            q_.add("WHERE D.CLAVE_SIS_FTE = 'PV' AND D.CLAVE_SIS_DEST = 'IN' AND V.DOCTO_PV_ID = :ID ");
        } else {
            q_.add("SELECT I.DOCTO_IN_DET_ID FROM DOCTOS_VE V ");
            q_.add("INNER JOIN DOCTOS_ENTRE_SIS D ON (V.DOCTO_VE_ID = D.DOCTO_FTE_ID) ");
            q_.add("INNER JOIN DOCTOS_IN_DET I ON (I.DOCTO_IN_ID = D.DOCTO_DEST_ID) ");
            q_.add(
                "WHERE D.CLAVE_SIS_FTE = 'VE' AND D.CLAVE_SIS_DEST = 'IN' AND D.TIPO_DOCTO = 'F' AND V.DOCTO_VE_ID = "
                ":ID ");
        }
        q_.add("ORDER BY I.DOCTO_IN_DET_ID");
        q_.setInt("ID", fuenteId);
        std::int64_t inventario = 0;
        int contador = 1;
        for (q_.open(); !q_.eof(); q_.next(), ++contador) {
            inventario = q_.integer("DOCTO_IN_DET_ID");
            if (contador == r.posicion) break;
        }
        q_.close();

        std::vector<std::string> claves;
        q2_.clear();
        q2_.add("SELECT PDM.CLAVE AS ADUANA_CLAVE FROM DOCTOS_ENTRE_SIS SIS ");
        q2_.add("LEFT JOIN DOCTOS_IN_DET IND ON (SIS.DOCTO_DEST_ID = IND.DOCTO_IN_ID) ");
        q2_.add("LEFT JOIN USOS_CAPAS_PEDIMENTOS UP ON (UP.DOCTO_IN_DET_ID = IND.DOCTO_IN_DET_ID) ");
        q2_.add("LEFT JOIN CAPAS_PEDIMENTOS CP ON (CP.CAPA_PEDIMENTO_ID = UP.CAPA_PEDIMENTO_ID) ");
        q2_.add("LEFT JOIN PEDIMENTOS PDM ON (PDM.PEDIMENTO_ID = CP.PEDIMENTO_ID) ");
        q2_.add("WHERE SIS.DOCTO_FTE_ID = :ID AND IND.DOCTO_IN_DET_ID = :DOCTO_IN_DET_ID ");
        q2_.add("AND IND.DOCTO_IN_DET_ID IS NOT NULL ORDER BY UP.CAPA_PEDIMENTO_ID");
        q2_.setInt("ID", fuenteId).setInt("DOCTO_IN_DET_ID", inventario);
        for (q2_.open(); !q2_.eof(); q2_.next()) claves.push_back(q2_.text("ADUANA_CLAVE"));
        q2_.close();
        if (claves.empty() || claves.front().empty()) return {};
        // "SIN PEDIMENTO" marks goods without customs documents: nothing to declare.
        std::erase_if(claves, [](const std::string& c) { return c.empty() || c == "SIN PEDIMENTO"; });
        return claves;
    }

    std::string nombreFiscal(const std::string& rfc) {
        q_.sql("SELECT A.NOMBRE_FISCAL FROM RFCS_LCO A WHERE A.RFC = :RFC");
        q_.setText("RFC", rfc);
        q_.open();
        std::string v = q_.text("NOMBRE_FISCAL");
        q_.close();
        return v;
    }

    cfdi::EngineQuery& query() { return q_; }

private:
    cfdi::EngineQuery q_, q2_;
    const Tablas& s_;
    int docId_;
};

struct Contexto {
    db::Transaction& tr;
    const cfdi::Sellos& sellos;
    std::string& cadenaOriginal;
    std::string schemaFolder;
};

// What the document takes from the company and from the ERP's document before its concepts.
struct Datos {
    std::string rfcEmisor, regimenEmisor;
    Encabezado h;
    std::string lugar;
    std::vector<std::string> formasPago;
    std::int64_t fuente = 0;
    Decimal total;
    bool sujetoIeps = false;
};

// The postal code of the place of issue: the document's place, else the company's.
std::string lugarExpedicion(Writer& w, const Tablas& s, int docId, const Encabezado& h) {
    std::string lugar;
    if (s.pv()) {
        lugar = w.primero(
            "SELECT B.CODIGO_POSTAL FROM DOCTOS_PV A INNER JOIN LUGARES_EXPEDICION B ON "
            "(A.LUGAR_EXPEDICION_ID = B.LUGAR_EXPEDICION_ID) WHERE A.DOCTO_PV_ID = :ID",
            "CODIGO_POSTAL", docId);
        if (lugar.empty()) lugar = w.primero("SELECT FIRST 1 A.CODIGO_POSTAL FROM DATOS_EMPRESA A", "CODIGO_POSTAL");
        if (lugar.empty()) throw std::runtime_error("La empresa no tiene un código postal asignado");
    } else {
        lugar = w.primero("SELECT A.CODIGO_POSTAL FROM LUGARES_EXPEDICION A WHERE A.LUGAR_EXPEDICION_ID = :ID",
                          "CODIGO_POSTAL", h.lugarId);
        if (lugar.empty()) lugar = w.primero("SELECT A.VALOR FROM REGISTRY A WHERE A.NOMBRE = 'CodigoPostal'", "VALOR");
        if (lugar.empty()) throw std::runtime_error("El código postal del lugar de expedición es incorrecto.");
    }
    return lugar;
}

// The tax authority's keys of the document's payment forms; a ticket's largest first.
std::vector<std::string> formasPagoDe(Writer& w, const Tablas& s, int docId) {
    std::vector<std::string> formasPago;
    {
        auto& q = w.query();
        q.clear();
        if (s.pv()) {
            q.add("SELECT B.CLAVE_FISCAL FROM FORMAS_COBRO_DOCTOS A ");
            q.add("INNER JOIN FORMAS_COBRO B ON (A.FORMA_COBRO_ID = B.FORMA_COBRO_ID) ");
            q.add(
                "WHERE A.DOCTO_ID = :ID AND A.NOM_TABLA_DOCTOS = 'DOCTOS_PV' ORDER BY A.IMPORTE DESC, "
                "A.FORMA_COBRO_DOC_ID");
        } else {
            q.add("SELECT B.CLAVE_FISCAL FROM FORMAS_COBRO_DOCTOS A ");
            q.add("INNER JOIN FORMAS_COBRO_CC B ON (A.FORMA_COBRO_ID = B.FORMA_COBRO_CC_ID) ");
            q.add("WHERE A.DOCTO_ID = :ID AND A.NOM_TABLA_DOCTOS = 'DOCTOS_VE' ORDER BY A.FORMA_COBRO_DOC_ID");
        }
        q.setInt("ID", docId);
        for (q.open(); !q.eof(); q.next()) formasPago.push_back(q.text("CLAVE_FISCAL"));
        q.close();
    }
    return formasPago;
}

// The document whose inventory exit holds the goods' customs documents: a sales invoice's own,
// a point-of-sale invoice's first ticket (0 without one).
std::int64_t fuenteDe(Writer& w, const Tablas& s, int docId) {
    std::int64_t fuente = docId;
    if (s.pv()) {
        const std::string f = w.primero(
            "SELECT FIRST 1 A.DOCTO_PV_FTE_ID FROM DOCTOS_PV_LIGAS A "
            "WHERE A.DOCTO_PV_DEST_ID = :ID ORDER BY A.DOCTO_PV_FTE_ID",
            "DOCTO_PV_FTE_ID", docId);
        fuente = f.empty() ? 0 : std::stoll(f);
    }
    return fuente;
}

Datos leeDatos(Writer& w, const Tablas& s, int docId) {
    Datos d;
    d.rfcEmisor = cfdi::FormatoRfc(w.primero("SELECT FIRST 1 RFC FROM DATOS_EMPRESA", "RFC"));
    d.regimenEmisor = w.primero("SELECT FIRST 1 CLAVE_REGIMEN_FISCAL FROM DATOS_EMPRESA", "CLAVE_REGIMEN_FISCAL");
    d.h = w.encabezado();
    d.lugar = lugarExpedicion(w, s, docId, d.h);
    d.formasPago = formasPagoDe(w, s, docId);
    d.fuente = fuenteDe(w, s, docId);
    d.total = w.totalAPagar();
    d.sujetoIeps = d.h.sujetoIeps != "N";
    return d;
}

// The root's attributes: folio and date, payment, certificate, currency, type, place and schema.
// SubTotal and Descuento are written here as nothing and once the concepts are known.
void escribeComprobante(cfdv40::IXMLComprobante& c, const Datos& d, const Tablas& s, std::string_view TipoComp,
                        const cfdi::Sellos& sellos) {
    const Encabezado& h = d.h;
    const std::vector<std::string>& formasPago = d.formasPago;
    escribeInicio(c, "4.0", h.serie, std::to_string(h.folio), fechaComprobante(h.fecha, h.creacion));
    if (s.pv()) {
        // An income document states how it is paid; one paid later (PPD) has no payment form yet.
        if (TipoComp == "F" && h.metodoPago != "PUE" && h.metodoPago != "PPD")
            throw std::runtime_error(
                h.metodoPago.empty()
                    ? "La factura no tiene método de pago SAT (PUE o PPD); no es posible emitir el CFDI."
                    : "El método de pago SAT " + h.metodoPago +
                          " de la factura no es válido (PUE o PPD); no es posible emitir el CFDI.");
        const std::string forma = formasPago.empty() ? "" : formasPago.front();
        c.Set_FormaPago(forma.empty() || h.metodoPago == "PPD" ? "99" : forma);
    } else {
        if (h.metodoPago.empty())
            throw std::runtime_error("El Método de pago SAT del documento Microsip es incorrecta.");
        if (h.metodoPago == "PPD") {
            c.Set_FormaPago("99");
        } else if (h.metodoPago == "PUE" && !formasPago.empty()) {
            c.Set_FormaPago(formasPago.front());
        }
    }
    c.Set_NoCertificado(sellos.gNoCertificado);
    c.Set_Certificado(sellos.gCertificado);
    c.Set_SubTotal("0.00");
    c.Set_Descuento("0.00");
    const std::string moneda = claveMoneda(h.monedaId, h.claveMoneda, h.moneda);
    c.Set_Moneda(moneda);
    c.Set_Total(importe(d.total));
    if (TipoComp == "F") c.Set_TipoDeComprobante("I");
    else if (TipoComp == "D") c.Set_TipoDeComprobante("E");
    c.Set_Exportacion("01");
    if (s.pv() ? !h.metodoPago.empty() : (h.metodoPago == "PPD" || h.metodoPago == "PUE"))
        c.Set_MetodoPago(h.metodoPago);
    c.Set_LugarExpedicion(d.lugar);
    // The tax authority asks for the rate of every currency but the peso and "no currency".
    if (moneda != "MXN" && moneda != "XXX") c.Set_TipoCambio(comoTexto(h.tipoCambio));
    else if (s.pv() && moneda == "MXN") c.Set_TipoCambio("1");
    declaraEsquema(c, cfdi::ns::kSchemaLocation40);
}

// The issuer and the receiver (and, for the general public, the global information), each with
// its registered fiscal name.
void escribePartes(cfdv40::IXMLComprobante& c, Writer& w, const Datos& d) {
    const Encabezado& h = d.h;
    const std::string& rfcEmisor = d.rfcEmisor;
    const std::string nombreEmisor = limpiaNombre(w.nombreFiscal(rfcEmisor));
    if (text::trim(nombreEmisor).empty())
        throw std::runtime_error("El RFC " + rfcEmisor + " del emisor no tiene nombre fiscal registrado (RFCS_LCO).");
    const std::string rfcReceptor = cfdi::FormatoRfc(h.rfc);
    // A generic RFC is in no taxpayers' list: its name is the customer's own.
    const bool sinNombreFiscal = text::trim(h.nombre).empty() && cfdi::esRfcGenerico(rfcReceptor);
    const std::string nombreReceptor = limpiaNombre(sinNombreFiscal ? text::upper(h.nombreCliente) : h.nombre);
    if (text::trim(nombreReceptor).empty())
        throw std::runtime_error("El RFC " + rfcReceptor +
                                 " del receptor no tiene nombre fiscal registrado (RFCS_LCO).");
    const cfdi::Receptor40 datosReceptor =
        cfdi::receptorConReglas({rfcReceptor, nombreReceptor, h.codigoPostal, h.regimen, h.usoCfdi}, d.lugar);
    // A document to the general public is a global one, of the day, month and year of its date.
    if (datosReceptor.global) {
        auto global = c.Get_InformacionGlobal();
        global.Set_Periodicidad("01");
        global.Set_Meses(text::formatDateTime("mm", h.fecha));
        global.Set_Año(static_cast<std::int16_t>(h.fecha.date.year));
    }
    escribeEmisor(c.Get_Emisor(), rfcEmisor, nombreEmisor, d.regimenEmisor);
    auto receptor = c.Get_Receptor();
    receptor.Set_Rfc(datosReceptor.rfc);
    receptor.Set_Nombre(datosReceptor.nombre);
    receptor.Set_DomicilioFiscalReceptor(datosReceptor.domicilioFiscal);
    receptor.Set_RegimenFiscalReceptor(datosReceptor.regimen);
    receptor.Set_UsoCFDI(datosReceptor.uso);
}

// What the concepts leave to the document: its discount, the bases of its transfers by tax,
// factor and rate in the order first met, and the amounts written last.
struct Acumulados {
    Decimal descuento;
    std::map<Clave, Suma> traslados;
    std::vector<Clave> ordenTraslados;
    // Written last: the concepts' tax amounts within the authority's bounds, and the Importe
    // of concepts whose price has IEPS folded in, so that the document adds up to the ERP's total.
    ImportesPendientes impuestosTrasladados, impuestosRetenidos, importesIncluidos, importesExactos;
    LineaFuera fuera;  // the tax line a refusal names when no other amounts make up for it
};

// A concept's tax line whose amount is written last, within the bounds of its rate on its base,
// as near to the ERP's amount `importeErp` as the totals allow.
void impuestoPendiente(ImportesPendientes& lista, Acumulados& a, const xml::Node& elemento, std::string grupo,
                       const Renglon& l, const ImpuestoRenglon& x, const Decimal& base, const Decimal& importeErp) {
    const cfdi::Limites limites = limitesImpuestoConcepto(base, x.pctje);
    a.fuera.considera(limites, importeErp, [&] {
        return impuestoFueraDeLimites(articuloDe(l), x.nombre, importeErp, base, x.pctje, limites, "4.0");
    });
    lista.agrega(elemento, std::move(grupo), limites, importeErp);
}

std::string grupoDe(const Clave& k) { return std::get<0>(k) + " " + std::get<1>(k) + " " + std::get<2>(k); }

using ConceptoXml = cfdv40::IXMLComprobante_Conceptos_Concepto;

// A line whose price the document cannot state is refused by name: a negative one, and one the
// ERP has but that its IEPS-inclusive form, rounded to the article's reduction factor, loses.
// Nothing of it would add up (the ERP charges such a line its discount as a negative sale).
void revisaPrecio(const std::string& articulo, const Decimal& precioErp, const Decimal& precio,
                  const Decimal& factorRed) {
    if (cfdi::compare(precioErp, {}) < 0)
        throw std::runtime_error("El artículo " + articulo + " tiene precio negativo (" + comoTexto(precioErp) +
                                 "): un CFDI no admite importes negativos.");
    if (positive(precioErp) && !positive(precio))
        throw std::runtime_error("El artículo " + articulo + " tiene precio " + comoTexto(precioErp) +
                                 ", que con su IEPS y redondeado al factor " + comoTexto(factorRed) +
                                 " del artículo (FACTOR_RED_PRECIO_CON_IMPTO) queda en 0: el CFDI no puede "
                                 "expresarlo. Revise ese factor en Microsip.");
}

// A concept's amounts before it is written: its price (IEPS folded in for a customer not subject
// to it), quantity and Importe, and the ERP's discount that goes with the price.
struct ImporteConcepto {
    Decimal precio, cantidad, importe;
    cfdi::partes::DescuentoErp descuento;
    bool conIepsIncluido = false;
};

ImporteConcepto importeConcepto(Writer& w, const Renglon& l, const Tablas& s, bool sujetoIeps) {
    const auto incl = w.iepsIncluido(l);
    ImporteConcepto x;
    if (sujetoIeps) {
        x.precio = cfdi::conSusDecimales(l.precio, 4, 6);
    } else if (incl.tieneIeps && factorConDecimales(l.factorRed)) {
        x.precio = cfdi::conSusDecimales(w.roundProd(incl.precio, l.factorRed), 0, 6);
    } else {
        x.precio = cfdi::conSusDecimales(incl.precio, 0, 6);
    }
    revisaPrecio(articuloDe(l), l.precio, x.precio, l.factorRed);
    // Quantities keep the decimals they have, so that the amount is theirs.
    x.cantidad = cfdi::cantidadDelImporte(l.unidades, s.pv() ? 4 : 2);
    x.importe = cfdi::multiply(x.precio, x.cantidad, 2);
    // The discount goes with the price: IEPS folded in only where the price has it folded in.
    x.conIepsIncluido = !sujetoIeps && incl.tieneIeps;
    x.descuento = {x.conIepsIncluido ? incl.dsctoArt : l.dsctoArt, x.conIepsIncluido ? incl.dsctoExtra : l.dsctoExtra,
                   x.importe, articuloDe(l)};
    return x;
}

// A concept's attributes, with the discount the document states for it.
void escribeImporte(ConceptoXml& concepto, const Renglon& l, const ImporteConcepto& x, const Decimal& dscto,
                    Acumulados& a) {
    escribeConcepto(concepto, {.claveProdServ = l.claveSat,
                               .noIdentificacion = l.clave.empty() ? std::nullopt : std::optional(l.clave),
                               .cantidad = x.cantidad.toString(),
                               .claveUnidad = l.medidaSat,
                               .unidad = l.unidad.empty() ? std::nullopt : std::optional(l.unidad),
                               .descripcion = limpiaNombre(l.articulo),
                               .valorUnitario = x.precio.toString(),
                               .importe = importe(x.importe),
                               .descuento = importe(dscto)});
    (x.conIepsIncluido ? a.importesIncluidos : a.importesExactos)
        .agrega(concepto, "", limitesImporteConcepto(x.cantidad, x.precio, x.importe, dscto), x.importe);
    a.descuento = cfdi::add(a.descuento, dscto.rounded(2));
}

// A concept's taxes, transfers then withholdings, and ObjetoImp; the transfers' bases add up
// into the document's lines. `masDescuento` is what the concept's discount has over the ERP's
// (a share carried for another line): its net sale, and so its bases, are less by as much.
void escribeImpuestosConcepto(ConceptoXml& concepto, Writer& w, const Renglon& l, bool sujetoIeps,
                              const Decimal& masDescuento, Acumulados& a) {
    std::vector<ImpuestoRenglon> rows = w.impuestos(l, sujetoIeps);
    const bool hayIva =
        std::any_of(rows.begin(), rows.end(), [](const auto& x) { return x.tipo == "I" && x.nombre == "IVA"; });
    const Decimal otros = hayIva ? w.otrosTrasladados(l) : Decimal{};
    for (ImpuestoRenglon& x : rows) x.ventaNeta = cfdi::subtract(x.ventaNeta, masDescuento);
    // A line whose net sale is nothing carries no tax: no tax can be stated on a zero base. An
    // amount the ERP keeps on it all the same is what a refusal may have to name.
    std::erase_if(rows, [&](const ImpuestoRenglon& x) {
        if (positive(baseConcepto(x.tipo, x.nombre, x.ventaNeta, otros))) return false;
        a.fuera.consideraSinBase(articuloDe(l), x.nombre, x.importe, "4.0");
        return true;
    });
    concepto.Set_ObjetoImp(rows.empty() ? "01" : "02");
    if (!rows.empty() && !rows.front().nombre.empty()) {
        auto impuestos = concepto.Get_Impuestos();
        for (const ImpuestoRenglon& x : rows) {
            if (x.tipo != "I") continue;
            const std::string clave = claveTraslado(x.nombre);
            if (clave.empty()) throw std::runtime_error("Impuesto no soportado: " + x.nombre);
            const Decimal base = baseConcepto(x.tipo, x.nombre, x.ventaNeta, otros);
            const bool exento = x.tipoIva == "4";
            Clave key{clave, exento ? "Exento" : "Tasa", exento ? "" : tasa(x.pctje)};
            auto elemento = impuestos.Get_Traslados().Add();
            escribeImpuesto(elemento, {importe(base), clave, std::get<1>(key),
                                       exento ? std::nullopt : std::optional(std::get<2>(key)),
                                       exento ? std::nullopt : std::optional<std::string>("0.00")});
            if (!exento)
                impuestoPendiente(a.impuestosTrasladados, a, elemento, grupoDe(key), l, x, base,
                                  positive(x.importe) ? x.importe : Decimal{});
            if (!a.traslados.contains(key)) a.ordenTraslados.push_back(key);
            Suma& suma = a.traslados[key];
            suma.base = cfdi::add(suma.base, base);
        }
        for (const ImpuestoRenglon& x : rows) {
            if (x.tipo != "R") continue;
            const std::string clave = claveRetencion(x.nombre);
            if (clave.empty()) throw std::runtime_error("Impuesto no soportado: " + x.nombre);
            const Decimal base = baseConcepto(x.tipo, x.nombre, x.ventaNeta, otros);
            auto elemento = impuestos.Get_Retenciones().Add();
            escribeImpuesto(elemento, {importe(base), clave, "Tasa", tasa(x.pctje), "0.00"});
            impuestoPendiente(a.impuestosRetenidos, a, elemento, clave, l, x, base, x.importe);
        }
    }
}

// The document's concepts, one per line of the ERP's document, with their taxes and customs
// documents.
void escribeConceptos(cfdv40::IXMLComprobante& c, Writer& w, const Datos& d, const Tablas& s, Acumulados& a) {
    const std::vector<Renglon> lines = w.renglones();
    auto conceptos = c.Get_Conceptos();
    if (lines.empty() && !s.pv())
        throw std::runtime_error("El y/o artículo(s), no tienen clave SAT registrada en Microsip.");

    std::vector<ImporteConcepto> importes;
    std::vector<cfdi::partes::DescuentoErp> descuentosErp;
    for (const Renglon& l : lines) {
        if (l.claveSat.empty()) throw std::runtime_error(sinClaveSat(articuloDe(l)));
        if (l.medidaSat.empty()) throw std::runtime_error(sinUnidadSat(l.unidad, articuloDe(l)));
        importes.push_back(importeConcepto(w, l, s, d.sujetoIeps));
        descuentosErp.push_back(importes.back().descuento);
    }
    const std::vector<Decimal> descuentos = cfdi::partes::descuentosConceptos(descuentosErp);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Renglon& l = lines[i];
        auto concepto = conceptos.Add();
        escribeImporte(concepto, l, importes[i], descuentos[i], a);
        escribeImpuestosConcepto(concepto, w, l, d.sujetoIeps,
                                 cfdi::partes::descuentoDeMas(descuentosErp[i], descuentos[i]), a);
        for (const std::string& clave : w.pedimentos(l, d.fuente))
            concepto.Get_InformacionAduanera().Add().Set_NumeroPedimento(cfdi::NumPed(clave));
    }
}

// The amounts written last, SubTotal, Descuento and the document's taxes.
void escribeTotales(cfdv40::IXMLComprobante& c, const Datos& d, Acumulados& a) {
    // Total is the ERP's total to pay. The withholdings are the ERP's, within their bounds;
    // the transfers take what Total leaves, within theirs; where they cannot, the concepts with
    // IEPS folded into their price, whose Importe the ERP never computed, and then the others
    // take the rest, a cent each at most, within the bounds of Cantidad x ValorUnitario.
    cuadraTotal(a.impuestosTrasladados, a.impuestosRetenidos, {&a.importesIncluidos, &a.importesExactos}, {},
                a.descuento, d.total, 2, a.fuera);
    const Decimal subTotal = cfdi::add(a.importesExactos.suma(), a.importesIncluidos.suma());
    c.Set_SubTotal(importe(subTotal));
    c.Set_Descuento(importe(a.descuento));

    // The document's taxes: one line per tax, factor and rate of its concepts.
    std::map<std::string, Decimal> retenciones;
    for (const std::string& g : a.impuestosRetenidos.grupos()) retenciones[g] = a.impuestosRetenidos.suma(g);
    if (!a.traslados.empty() || !retenciones.empty()) {
        auto impuestos = c.Get_Impuestos();
        if (!retenciones.empty()) {
            Decimal totalRetenido;
            auto lista = impuestos.Get_Retenciones();
            for (const auto& [clave, monto] : retenciones) {
                auto r = lista.Add();
                r.Set_Impuesto(clave);
                r.Set_Importe(importe(monto));
                totalRetenido = cfdi::add(totalRetenido, monto);
            }
            impuestos.Set_TotalImpuestosRetenidos(importe(totalRetenido));
        }
        if (!a.traslados.empty()) {
            Decimal totalTrasladado;
            bool gravado = false;
            auto lista = impuestos.Get_Traslados();
            for (const Clave& key : a.ordenTraslados) {
                const Suma& suma = a.traslados[key];
                const bool exento = std::get<1>(key) == "Exento";
                const Decimal monto = exento ? Decimal{} : a.impuestosTrasladados.suma(grupoDe(key));
                escribeImpuesto(lista.Add(), {importe(suma.base), std::get<0>(key), std::get<1>(key),
                                              exento ? std::nullopt : std::optional(std::get<2>(key)),
                                              exento ? std::nullopt : std::optional(importe(monto))});
                if (exento) continue;
                gravado = true;
                totalTrasladado = cfdi::add(totalTrasladado, monto);
            }
            if (gravado) impuestos.Set_TotalImpuestosTrasladados(importe(totalTrasladado));
        }
    }
}

// Nothing the tax authority refuses is sealed: the document must match its schema, add up
// and keep the authority's rules. Then it is sealed and stored; its text.
std::string sellaYGuarda(const Contexto& ctx, Writer& w, const Tablas& s, int docId, xml::Document& doc,
                         cfdv40::IXMLComprobante& c) {
    cfdi::checkBeforeSealing(ctx.schemaFolder, doc.GetXML());
    {
        pugi::xml_document copia;
        cfdi::parseDocument(doc.GetXML(), copia);
        ctx.cadenaOriginal = cfdi::GeneraCadenaOriginalCFDI40(copia);
    }
    c.Set_Sello(cfdi::SellaFactura(ctx.sellos, ctx.cadenaOriginal));

    std::string error;
    if (!cfdi::InsertFacturaElectronica(w.query(), docId, doc, s.clave, error)) {
        if (s.pv()) throw std::runtime_error(error);
        throw std::runtime_error("Err. InsertaFactE:" + error);
    }
    return doc.GetXML();
}

// Builds, checks, seals and stores the document; its text. Raises the reason.
std::string escribe(const Contexto& ctx, const Tablas& s, int docId, std::string_view TipoComp) {
    Writer w(ctx.tr, s, docId);
    const Datos d = leeDatos(w, s, docId);

    xml::Document doc;
    doc.SetXML(kTemplate);
    doc.Activate();
    cfdv40::IXMLComprobante c = cfdv40::GetComprobante(doc);
    escribeComprobante(c, d, s, TipoComp, ctx.sellos);
    escribePartes(c, w, d);
    Acumulados a;
    escribeConceptos(c, w, d, s, a);
    escribeTotales(c, d, a);
    return sellaYGuarda(ctx, w, s, docId, doc, c);
}

}  // namespace

std::string DocumentosEmision::GeneraXmlVe40(int DoctoVeId, std::string_view TipoComp, std::string& Error) {
    Error.clear();
    db::Transaction& tr = issueTransaction();
    try {
        cfdi::Savepoint savepoint(tr, "GENERA_XML_VE40");
        std::string xml =
            escribe({tr, issueSellos(), issueCadenaOriginal(), issueSchemaFolder()}, kVentas, DoctoVeId, TipoComp);
        savepoint.keep();
        return xml;
    } catch (const std::exception& e) {
        Error = "Xml :" + std::string(e.what());
        return {};
    }
}

std::string DocumentosEmision::GeneraXmlPv40(int DoctoPvId, std::string_view TipoComp, std::string& Error) {
    db::Transaction& tr = issueTransaction();
    try {
        cfdi::Savepoint savepoint(tr, "GENERA_XML_PV40");
        std::string xml =
            escribe({tr, issueSellos(), issueCadenaOriginal(), issueSchemaFolder()}, kPuntoVenta, DoctoPvId, TipoComp);
        savepoint.keep();
        return xml;
    } catch (const std::exception& e) {
        Error = e.what();
        return {};
    }
}

}  // namespace cfdi40
