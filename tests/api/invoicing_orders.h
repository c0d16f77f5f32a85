// Orders of a test's own for the invoicing tests: client `cliente` at address `dir`, warehouse 1,
// salesperson 3, exchange rate 17.5, and one line of `units` of article `articulo` at `price`
// with a 5 % discount. The statements write the order; the caller runs and commits them. And
// generated orders of many kinds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace invoicing_test {

inline std::vector<std::string> orderStatements(int id, const std::string& folio, int cliente, int dir,
                                                const std::string& units = "2.5",
                                                const std::string& price = "10.1234567", int articulo = 1001,
                                                int moneda = 1) {
    return {
        "INSERT INTO DOCTOS_VE (DOCTO_VE_ID, TIPO_DOCTO, FOLIO, FECHA, CLAVE_CLIENTE, CLIENTE_ID, DIR_CLI_ID, "
        "DIR_CONSIG_ID, ALMACEN_ID, MONEDA_ID, TIPO_CAMBIO, ESTATUS, VENDEDOR_ID) VALUES (" +
            std::to_string(id) + ", 'P', '" + folio + "', CURRENT_DATE, 'C" + std::to_string(cliente) + "', " +
            std::to_string(cliente) + ", " + std::to_string(dir) + ", " + std::to_string(dir) + ", 1, " +
            std::to_string(moneda) + ", 17.5, 'P', 3)",
        "INSERT INTO DOCTOS_VE_DET (DOCTO_VE_DET_ID, DOCTO_VE_ID, CLAVE_ARTICULO, ARTICULO_ID, UNIDADES, "
        "PRECIO_UNITARIO, PCTJE_DSCTO, ROL, POSICION) VALUES (" +
            std::to_string(id + 1) + ", " + std::to_string(id) + ", 'X', " + std::to_string(articulo) + ", " + units +
            ", " + price + ", 5, 'N', 1)"};
}

// A generated order (a fixed sequence drawn from `semilla`, which each call advances): one of
// clients 2 and 23 (not subject to IEPS), 21 (subject to it) and 22 (withholds), one to four
// lines of IEPS, 16 %, 0 %, exempt and withheld-service articles, quantities with up to five
// decimals, prices below a cent, line and document discounts, pesos, dollars or euros. Its
// folio is "PG" and seven digits of `n`; the statements write it and compute its totals.
inline std::vector<std::string> generatedOrderStatements(int id, int n, std::uint32_t& semilla) {
    auto siguiente = [&semilla](std::uint32_t k) {
        semilla = semilla * 1103515245u + 12345u;
        return (semilla >> 8) % k;
    };
    static const int clientes[][2] = {{2, 302}, {23, 2123}, {21, 2121}, {22, 2122}};
    static const int articulos[] = {1049, 1050, 1001, 1054, 2101, 2102};
    static const char* cantidades[] = {"1", "3", "13", "2.5", "0.125", "1.12345", "7.00125", "250"};
    static const char* precios[] = {"17.50", "162.56", "0.004", "38.505", "1499.99", "12.3457", "0.0099", "29.90"};
    static const char* descuentos[] = {"0", "0", "5", "10", "12.5"};
    static const char* monedas[] = {"1, 1", "1, 1", "1, 1", "2, 17.25", "3, 18.97"};
    const auto* cliente = clientes[siguiente(4)];
    const char* moneda = monedas[siguiente(5)];
    const char* descuentoDocumento = descuentos[siguiente(5)];
    const std::string folio = std::to_string(10000000 + n).substr(1);
    std::vector<std::string> s{
        "INSERT INTO DOCTOS_VE (DOCTO_VE_ID, TIPO_DOCTO, FOLIO, FECHA, HORA, CLAVE_CLIENTE, CLIENTE_ID, DIR_CLI_ID, "
        "DIR_CONSIG_ID, ALMACEN_ID, LUGAR_EXPEDICION_ID, MONEDA_ID, TIPO_CAMBIO, TIPO_DSCTO, DSCTO_PCTJE, ESTATUS, "
        "APLICADO, COND_PAGO_ID, VENDEDOR_ID, SUCURSAL_ID, SISTEMA_ORIGEN, USUARIO_CREADOR, FECHA_HORA_CREACION) "
        "VALUES (" +
        std::to_string(id) + ", 'P', 'PG" + folio + "', CURRENT_DATE, '12:00', 'C', " + std::to_string(cliente[0]) +
        ", " + std::to_string(cliente[1]) + ", " + std::to_string(cliente[1]) + ", 1, 1, " + moneda + ", 'P', " +
        descuentoDocumento + ", 'P', 'S', 1, 1, 1, 'VE', 'SYSDBA', CURRENT_TIMESTAMP)"};
    const std::uint32_t renglones = 1 + siguiente(4);
    for (std::uint32_t r = 0; r < renglones; ++r)
        s.push_back(
            "INSERT INTO DOCTOS_VE_DET (DOCTO_VE_DET_ID, DOCTO_VE_ID, CLAVE_ARTICULO, ARTICULO_ID, UNIDADES, "
            "PRECIO_UNITARIO, PCTJE_DSCTO, PRECIO_TOTAL_NETO, ROL, POSICION) VALUES (" +
            std::to_string(id + 1 + r) + ", " + std::to_string(id) + ", 'X', " +
            std::to_string(articulos[siguiente(6)]) + ", " + cantidades[siguiente(8)] + ", " + precios[siguiente(8)] +
            ", " + descuentos[siguiente(5)] + ", 0, 'N', " + std::to_string(r + 1) + ")");
    s.push_back("EXECUTE PROCEDURE CALC_TOTALES_DOCTO_VE(" + std::to_string(id) + ", 'N')");
    return s;
}

}  // namespace invoicing_test
