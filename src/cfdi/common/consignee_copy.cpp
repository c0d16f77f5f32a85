/*
 * Copies an address row of DIRS_CLIENTES in two steps: leeConsig reads the source into a
 * ConsigFuente and insertaConsig writes it under a new id and client. Both walk kConsigTextos,
 * whose order ties the values to their columns, and both reuse the caller's statement, replacing
 * its SQL.
 */
#include "cfdi/common/consignee_copy.h"

#include <stdexcept>

namespace cfdi {

ConsigFuente leeConsig(db::Statement& q, int consigId) {
    q.clear();
    q.add("SELECT A.*, B.NOMBRE AS NOMBRE_CLIENTE FROM DIRS_CLIENTES A ");
    // The inner join makes an address without a matching client count as not found.
    q.add("INNER JOIN CLIENTES B ON (B.CLIENTE_ID = A.CLIENTE_ID) WHERE A.DIR_CLI_ID = :DIR_CLI_ID");
    q.setInt("DIR_CLI_ID", consigId);
    q.open();
    if (q.eof()) throw std::runtime_error("No existe el consignatario fuente.");
    ConsigFuente f;
    for (std::size_t i = 0; i < kConsigTextos.size(); ++i) f.textos[i] = q.text(kConsigTextos[i]);
    f.ciudadId = q.integer("CIUDAD_ID");
    f.estadoId = q.integer("ESTADO_ID");
    f.paisId = q.integer("PAIS_ID");
    f.viaEmbarqueId = q.integer("VIA_EMBARQUE_ID");
    f.nombreConsig = q.text("NOMBRE_CONSIG");
    f.nombreCliente = q.text("NOMBRE_CLIENTE");
    f.esDirPpal = q.text("ES_DIR_PPAL");
    // RFC_CURP is also among `textos`, and the insert takes it from there; changing `rfc` does not
    // alter the copy.
    f.rfc = q.text("RFC_CURP");
    q.close();
    return f;
}

void insertaConsig(db::Statement& q, int id, int clienteId, const std::string& nombre, const ConsigFuente& fuente,
                   bool ceroEsNulo) {
    std::string columns = "DIR_CLI_ID, CLIENTE_ID, NOMBRE_CONSIG, ES_DIR_PPAL, USAR_PARA_FACTURAR";
    std::string values = ":DIR_CLI_ID, :CLIENTE_ID, :NOMBRE_CONSIG, 'N', 'S'";
    // Columns and parameters grow in the same loop, so they stay paired, with each parameter named
    // after its column.
    for (const char* c : kConsigTextos) (columns += ", ") += c, (values += ", :") += c;
    for (const char* c : {"CIUDAD_ID", "ESTADO_ID", "PAIS_ID", "VIA_EMBARQUE_ID"})
        (columns += ", ") += c, (values += ", :") += c;
    q.clear();
    q.add("INSERT INTO DIRS_CLIENTES (" + columns + ") VALUES (" + values + ")");
    q.setInt("DIR_CLI_ID", id).setInt("CLIENTE_ID", clienteId).setText("NOMBRE_CONSIG", nombre);
    for (std::size_t i = 0; i < kConsigTextos.size(); ++i) q.setText(kConsigTextos[i], fuente.textos[i]);
    auto setId = [&q](const char* column, std::int64_t value, bool ceroNulo) {
        if (ceroNulo && value < 1) q.setNull(column);
        else q.setInt(column, value);
    };
    setId("CIUDAD_ID", fuente.ciudadId, ceroEsNulo);
    setId("ESTADO_ID", fuente.estadoId, ceroEsNulo);
    setId("PAIS_ID", fuente.paisId, ceroEsNulo);
    // The shipping method ignores `ceroEsNulo`: values below 1 become NULL.
    setId("VIA_EMBARQUE_ID", fuente.viaEmbarqueId, true);
    q.execute();
}

}  // namespace cfdi
