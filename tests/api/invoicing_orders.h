// Orders of a test's own for the invoicing tests: client `cliente` at address `dir`, warehouse 1,
// salesperson 3, exchange rate 17.5, and one line of `units` of article `articulo` at `price`
// with a 5 % discount. The statements write the order; the caller runs and commits them.
#pragma once

#include <string>
#include <vector>

namespace invoicing_test {

inline std::vector<std::string> orderStatements(int id, const std::string& folio, int cliente, int dir,
                                                const std::string& units = "2.5", const std::string& price = "10.1234567",
                                                int articulo = 1001, int moneda = 1) {
    return {"INSERT INTO DOCTOS_VE (DOCTO_VE_ID, TIPO_DOCTO, FOLIO, FECHA, CLAVE_CLIENTE, CLIENTE_ID, DIR_CLI_ID, "
            "DIR_CONSIG_ID, ALMACEN_ID, MONEDA_ID, TIPO_CAMBIO, ESTATUS, VENDEDOR_ID) VALUES (" +
                std::to_string(id) + ", 'P', '" + folio + "', CURRENT_DATE, 'C" + std::to_string(cliente) + "', " +
                std::to_string(cliente) + ", " + std::to_string(dir) + ", " + std::to_string(dir) + ", 1, " +
                std::to_string(moneda) + ", 17.5, 'P', 3)",
            "INSERT INTO DOCTOS_VE_DET (DOCTO_VE_DET_ID, DOCTO_VE_ID, CLAVE_ARTICULO, ARTICULO_ID, UNIDADES, "
            "PRECIO_UNITARIO, PCTJE_DSCTO, ROL, POSICION) VALUES (" +
                std::to_string(id + 1) + ", " + std::to_string(id) + ", 'X', " + std::to_string(articulo) + ", " + units +
                ", " + price + ", 5, 'N', 1)"};
}

}  // namespace invoicing_test
