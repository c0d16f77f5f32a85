/*
 * Lookups and checks shared by the writers of orders and quotations. Each lookup takes the first
 * row on the shared IBQuery, copies the value out and closes the query, giving 0 or an empty text
 * when nothing matches; whether that is an error is left to the caller. Writers report through an
 * id and a message, which requireWritten turns into an exception.
 */
#include "data/portal_documents.h"

#include <stdexcept>

namespace data {

int idPorValor(TfrmDataModule& dm, std::string_view field, std::string_view table, std::string_view column,
               std::string_view value) {
    const std::string parameter(column);
    auto& q = dm.IBQuery();
    q.clear();
    q.add("SELECT " + std::string(field)).add("FROM " + std::string(table));
    q.add("WHERE " + parameter + " = :" + parameter);
    // Only the value is bound; the field, table and column names are spliced into the statement,
    // with the column also naming the parameter.
    q.setText(parameter, value);
    q.open();
    int id = q.eof() ? 0 : q.field(field).asInt();
    q.close();
    return id;
}

int articuloDeClave(TfrmDataModule& dm, std::string_view clave) {
    return idPorValor(dm, "ARTICULO_ID", "CLAVES_ARTICULOS", "CLAVE_ARTICULO", clave);
}

std::string articuloNoRegistrado(std::string_view clave) {
    return "El artículo con clave " + std::string(clave) + " no se encuentra registrado.";
}

int almacenPorNombre(TfrmDataModule& dm, std::string_view nombre) {
    auto& q = dm.IBQuery();
    q.clear();
    q.add("SELECT ALMACEN_ID FROM ALMACENES WHERE UPPER(NOMBRE) = UPPER(:NOMBRE) ");
    q.setText("NOMBRE", nombre);
    q.open();
    int id = q.eof() ? 0 : q.field("ALMACEN_ID").asInt();
    q.close();
    return id;
}

std::string serieConfigurada(TfrmDataModule& dm, std::string_view tipoDocumento) {
    auto& q = dm.IBQuery();
    q.clear();
    q.add("SELECT A.CONFIG_ID, A.COLOR_BARRA, A.COLOR_TITULOS, A.COLOR_LETRA, A.COLOR_FONDO, A.ALMACEN_ID, ");
    q.add("A.SERIE, A.SMTP_MAIL, A.MAIL, A.PASS_MAIL, A.SERIE_COT, A.EXISTENCIAS, B.NOMBRE NOMBRE_ALMACEN ");
    q.add("FROM ZQVXQWEB_CONFIG A ");
    q.add("LEFT JOIN ALMACENES B ON (A.ALMACEN_ID = B.ALMACEN_ID) ");
    q.add("WHERE CONFIG_ID = 1 ");
    q.open();
    std::string serie;
    if (!q.eof()) {
        // The comparison is case-sensitive: "c" gives an empty series, not the quotation one.
        if (tipoDocumento == "C") serie = q.field("SERIE_COT").asString();
        else if (tipoDocumento == "P") serie = q.field("SERIE").asString();
    }
    q.close();
    return serie;
}

void camposParticulares(TfrmDataModule& dm, const CamposParticulares& campos, int doctoVeId) {
    if (campos[0].empty()) return;
    std::string error;
    // error is passed by reference, so requireWritten sees the message the writer left even though
    // both appear in the same call.
    requireWritten(dm.InsertaCamposParticulares(doctoVeId, campos, error), error, "Encabezado campos particulares: ");
}

void requireWritten(int id, const std::string& error, std::string_view prefix) {
    // Either sign is enough: id 7 with a message fails, and so does id 0 without one, the
    // exception then carrying just the prefix.
    if (id == 0 || !error.empty()) throw std::runtime_error(std::string(prefix) + error);
}

}  // namespace data
