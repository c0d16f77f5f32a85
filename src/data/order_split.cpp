/*
 * Turns one request into several sales orders. The lines are first staged in a work table under a
 * temporary folio, then each route series reads back the staged lines whose article line it
 * selects and writes them as one order. A map of staged ids shrinks as orders take lines, and
 * whatever is left at the end rejects the request. Failures leave as exceptions, so the orders
 * already written depend on the surrounding transaction being undone.
 */
#include "data/order_split.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/text/decimal.h"
#include "platform/text/strings.h"

namespace data {
namespace {

struct SerieRuta {
    int id = 0;
    std::string serie;
};

struct LineaPreparada {
    int id = 0;  // the staging row
    int articuloId = 0;
    double unidades = 0, precio = 0, descuento = 0;
    std::string notas, clave;
};

// The procedure's value is cut to its first six characters, so the folio has at most nine: "1234"
// gives "TEM1234" and "12345678" gives "TEM123456". The std::min spells out that a shorter value
// is taken whole.
std::string folioTemporal(TfrmDataModule& dm) {
    auto& gen = dm.spGenTempId();
    gen.close();
    gen.execute();
    std::string folio = gen.field("FOLIO_TEMP").asString();
    gen.close();
    return "TEM" + folio.substr(0, std::min<std::size_t>(folio.size(), 6));
}

// Gives 0 for a key without an article; preparaLineas turns that into the request's failure. The
// inner join also drops a key whose article row is gone.
int articuloConClave(TfrmDataModule& dm, const std::string& clave) {
    auto& q = dm.IBQuery();
    q.clear();
    q.add("SELECT a.ARTICULO_ID").add("FROM CLAVES_ARTICULOS a ");
    q.add("INNER JOIN ARTICULOS b ON A.ARTICULO_ID = B.ARTICULO_ID ").add("WHERE a.CLAVE_ARTICULO = :CLAVE_ARTICULO");
    q.setText("CLAVE_ARTICULO", clave);
    q.open();
    int id = q.eof() ? 0 : q.field("ARTICULO_ID").asInt();
    q.close();
    return id;
}

// The route series in the order of their ids, so that every request takes the series' locks
// in the same order and two requests cannot wait for each other.
std::vector<SerieRuta> seriesRuta(TfrmDataModule& dm) {
    std::vector<SerieRuta> series;
    auto& q = dm.dsSerPed();
    q.close();
    for (q.open(); !q.eof(); q.next())
        series.push_back({q.field("SERIE_SINCRO_ID").asInt(), q.field("SERIE").asString()});
    q.close();
    // The rows are copied out and the dataset closed before sorting, so no cursor stays open on it
    // while the orders are written. Rows with equal ids keep the order the query gave.
    std::stable_sort(series.begin(), series.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return series;
}

// Confirms that the route's series has an order folio row ('P', system 'VE') in this branch. The
// result is the series itself, or an empty string when there is no such row, and it goes into the
// header as dSerie.
std::string serieFolios(TfrmDataModule& dm, const std::string& serieRuta, int sucursalId) {
    auto& q = dm.IBQuery();
    q.clear();
    q.add("SELECT SERIE,CONSECUTIVO,MODALIDAD_FACTURACION FROM FOLIOS_VENTAS");
    q.add("WHERE TIPO_DOCTO = 'P' AND SERIE =:SERIE").add("AND SUCURSAL_ID = :SUCURSAL_ID AND SISTEMA='VE'");
    q.setText("SERIE", serieRuta).setInt("SUCURSAL_ID", sucursalId);
    q.open();
    std::string serie = q.eof() ? std::string() : q.field("SERIE").asString();
    q.close();
    return serie;
}

std::vector<LineaPreparada> lineasDeSerie(TfrmDataModule& dm, const std::string& folioTemp, int serieId) {
    std::vector<LineaPreparada> lineas;
    auto& q = dm.dsArtSeRPed();
    q.clear();
    q.add("SELECT *")
        .add("FROM ZQRUTA_DOCTOS_VE_DET A")
        .add("INNER JOIN ARTICULOS B ON (B.ARTICULO_ID = A.ARTICULO_ID)");
    q.add("WHERE A.FOLIO_VE = :FOLIO_VE");
    // Inside the subquery A means ZQRUTA_SERIES_LINEAS_SINCRO and hides the outer A, the staging
    // table. The article's line decides whether a row belongs to the series, and only lines marked
    // 'S' count.
    q.add(
        "AND B.LINEA_ARTICULO_ID IN (SELECT LINEA_ID FROM ZQRUTA_SERIES_LINEAS_SINCRO A WHERE A.SERIE_SINCRO_ID = "
        ":SERIE_SINCRO_ID AND A.SELECCIONAR ='S')");
    q.setText("FOLIO_VE", folioTemp).setInt("SERIE_SINCRO_ID", serieId);
    for (q.open(); !q.eof(); q.next()) {
        lineas.push_back({.id = q.field("DOCTO_VE_DET_ID").asInt(),
                          .articuloId = q.field("ARTICULO_ID").asInt(),
                          .unidades = q.field("UNIDADES").asDouble(),
                          .precio = q.field("PRECIO_UNITARIO").asDouble(),
                          .descuento = q.field("PCTJE_DSCTO").asDouble(),
                          .notas = q.field("NOTAS").asString(),
                          .clave = q.field("CLAVE_ARTICULO").asString()});
    }
    q.close();
    return lineas;
}

// Units times the unit price less the line's discount, in cents as the line stores it.
double importeNeto(const LineaPreparada& l) {
    return text::Decimal::fromDouble(l.unidades * l.precio * (1 - l.descuento / 100)).rounded(2).toDouble();
}

// Every requested line staged under the temporary folio: the staging rows' ids with their
// keys, which the orders take away as they take the lines.
std::map<int, std::string> preparaLineas(TfrmDataModule& dm, const RouteOrderRequest& request,
                                         const std::string& folioTemp) {
    std::map<int, std::string> sinPedido;
    for (const auto& linea : request.lineas) {
        const auto& a = linea.articulo.get();
        const std::string& nota = linea.nota.get();
        // The key is looked up before the discount is read, so an unknown article is the error
        // reported even when the discount could not be read either.
        const int articuloId = articuloConClave(dm, a.clave);
        if (articuloId == 0) throw std::runtime_error(articuloNoRegistrado(a.clave));
        const double descuento = linea.descuento.get();
        const int id =
            dm.Det_Pedido_Aux(articuloId, 0, a.unidades, a.precio, descuento, 0, 0, 0, folioTemp, nota, "C", a.clave);
        sinPedido.emplace(id, a.clave);
    }
    return sinPedido;
}

// The request's header, in the head office when it names no branch. An unknown warehouse is
// no failure here: the header writer then takes the one of the client's portal user.
PedidoNuevo encabezadoRuta(TfrmDataModule& dm, const RouteOrderRequest& request) {
    const OrderHeader& h = request.encabezado.get();
    PedidoNuevo p = h.pedido;
    if (p.SucursalID == 0) {
        auto& q = dm.IBQuery();
        q.clear();
        q.add("SELECT FIRST 1 SUCURSAL_ID FROM SUCURSALES WHERE ES_MATRIZ = TRUE");
        q.open();
        // Without a head office row the branch stays 0, and NuevoPedido then falls back to the
        // first branch it finds.
        p.SucursalID = q.eof() ? 0 : q.field("SUCURSAL_ID").asInt();
        q.close();
    }
    p.dAlmacenId = almacenPorNombre(dm, h.almacen);
    return p;
}

// One order of the route series' lines, applied; the lines' echoes into `detalle`.
std::string pedidoDeSerie(TfrmDataModule& dm, const PedidoNuevo& p, const std::vector<LineaPreparada>& lineas,
                          std::map<int, std::string>& sinPedido, std::vector<std::string>& detalle,
                          std::string& error) {
    std::string folioPedido;
    // The header goes first because every line needs its document id. AplicaDoctoVe runs after the
    // last line, so that the totals are worked out with the complete order in place.
    const int pedidoId = dm.NuevoPedido(p, error, folioPedido);
    requireWritten(pedidoId, error);
    for (const auto& l : lineas) {
        std::string echo = "S";
        const int lineaId = dm.DetallePedido(pedidoId, l.articuloId, l.unidades, l.precio, l.descuento, importeNeto(l),
                                             l.clave, l.notas, error, echo);
        requireWritten(lineaId, error);
        detalle.push_back(echo);
        // Erasing an id that an earlier series already took does nothing, so a repeat is harmless
        // to the count of lines left.
        sinPedido.erase(l.id);
    }
    if (!dm.AplicaDoctoVe(pedidoId, "N", error))
        throw std::runtime_error("Ocurrió un error al aplicar el pedido. \rError: " + error);
    return folioPedido;
}

}  // namespace

OrderWritten pedidosPorRuta(TfrmDataModule& dm, const RouteOrderRequest& request) {
    const std::string folioTemp = folioTemporal(dm);
    // `sinPedido` keeps the staged lines that no order has taken yet.
    std::map<int, std::string> sinPedido = preparaLineas(dm, request, folioTemp);
    // Read after staging, so a bad article is reported before a bad header value. The one header
    // serves every order of the loop; dSerie alone changes from series to series.
    PedidoNuevo p = encabezadoRuta(dm, request);

    OrderWritten w;
    std::string error;
    bool algunPedido = false;
    for (const auto& ruta : seriesRuta(dm)) {
        p.dSerie = serieFolios(dm, ruta.serie, p.SucursalID);
        const auto lineas = lineasDeSerie(dm, folioTemp, ruta.id);
        // Cleared before the test for lines, so the echoes follow the last series visited even
        // when it has none, while the folio stays that of the last order written.
        w.detalle.clear();
        if (lineas.empty()) continue;
        w.folio = pedidoDeSerie(dm, p, lineas, sinPedido, w.detalle, error);
        algunPedido = true;
    }
    if (!algunPedido)
        throw std::runtime_error(
            "Ninguno de los articulos pertenece a las series y lineas configuradas en Kalvor ruta, se rechaza la "
            "operación.");
    // Some orders were written but a staged line is left over. The map is ordered by staging id,
    // so with 12 and 15 left the message names the article of 12.
    if (!sinPedido.empty())
        throw std::runtime_error("El artículo con clave " + sinPedido.begin()->second +
                                 " no pertenece a las series y lineas configuradas en Kalvor ruta, se rechaza la "
                                 "operación.");

    // Reached when every staged line has found an order; the rejections above throw before it.
    auto& q = dm.IBQuery();
    q.clear();
    q.add("DELETE FROM ZQRUTA_DOCTOS_VE_DET WHERE UPPER(FOLIO_VE) = UPPER(:FOLIO_VE) ");
    q.setText("FOLIO_VE", text::trim(folioTemp));
    q.execute();
    return w;
}

}  // namespace data
