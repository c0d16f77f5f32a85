/*
 * Rebuilds a parameter's published articles by mark and sweep: its rows are set to VALIDADO 'N',
 * the chosen articles are confirmed or inserted with 'S', and what is still 'N' is deleted. The
 * choice narrows from group to line to article, down to registrar, which handles one row. Each
 * level has its own statement, so an inner query does not disturb an outer one. The public
 * Registrar methods wrap that work in savepoints, and the TfrmDataModule methods run the same code
 * in the module's transaction.
 */
#include "data/publication_job.h"

#include "data/data_module.h"

#include <functional>
#include <vector>

#include "platform/text/strings.h"

namespace data {
namespace {

// The ids a statement yields in one column, read whole before the caller works on them.
std::vector<int> ids(db::Statement& q, std::string_view column) {
    // Takes a statement with its SQL and parameters set and leaves it closed, so
    // BuscarArticulosLocales can load lists_ with the next query at once.
    std::vector<int> out;
    for (q.open(); !q.eof(); q.next()) out.push_back(q.field(column).asInt());
    q.close();
    return out;
}

void bindParameter(db::Statement& q, int pgeneralId) { q.setInt("ZQVXQWEB_PGENERAL_ID", pgeneralId); }

}  // namespace

PublicacionArticulos::PublicacionArticulos(db::Transaction& transaction)
    : transaction_(transaction),
      lists_(transaction),
      lines_(transaction),
      articles_(transaction),
      lookup_(transaction),
      write_(transaction),
      genId_(transaction) {}

int PublicacionArticulos::GenCatId() {
    genId_.sql("EXECUTE PROCEDURE GEN_CATALOGO_ID");
    genId_.execute();
    int id = genId_.field("CATALOGO_ID").asInt();
    genId_.close();
    return id;
}

void PublicacionArticulos::confirmar(int articuloId, int pgeneralId) {
    write_.clear();
    write_.add("UPDATE ZQVXQWEB_PGENERALES_ARTICULOS ").add("SET VALIDADO = 'S' ");
    write_.add("WHERE ZQVXQWEB_PGENERAL_ID = :ZQVXQWEB_PGENERAL_ID ").add("AND ARTICULO_ID = :ARTICULO_ID ");
    bindParameter(write_, pgeneralId);
    write_.setInt("ARTICULO_ID", articuloId);
    write_.execute();
}

std::int64_t PublicacionArticulos::publicado(int articuloId, int pgeneralId) {
    lookup_.clear();
    lookup_.add("SELECT A.ZQVXQWEB_PGENERAL_ARTICULO_ID ").add("FROM ZQVXQWEB_PGENERALES_ARTICULOS A ");
    lookup_.add("WHERE A.ARTICULO_ID = :ARTICULO_ID ").add("AND A.ZQVXQWEB_PGENERAL_ID = :ZQVXQWEB_PGENERAL_ID ");
    lookup_.setInt("ARTICULO_ID", articuloId);
    bindParameter(lookup_, pgeneralId);
    lookup_.open();
    const std::int64_t id = lookup_.field("ZQVXQWEB_PGENERAL_ARTICULO_ID").asInt64();
    lookup_.close();
    return id;
}

// Any opcion but "I" deletes. With "I" an article already present keeps its row and id: Confirm
// sets it to 'S', while Keep leaves VALIDADO as it was. A new id is drawn only when a row is to be
// inserted.
void PublicacionArticulos::registrar(std::string_view opcion, int articuloId, int pgeneralId, Existing existing) {
    if (opcion != "I") {
        write_.clear();
        write_.add(
            "DELETE FROM ZQVXQWEB_PGENERALES_ARTICULOS A WHERE A.ARTICULO_ID = :ARTICULO_ID AND "
            "A.ZQVXQWEB_PGENERAL_ID = :ZQVXQWEB_PGENERAL_ID");
        write_.setInt("ARTICULO_ID", articuloId);
        bindParameter(write_, pgeneralId);
        write_.execute();
        return;
    }
    if (publicado(articuloId, pgeneralId) != 0) {
        if (existing == Existing::Confirm) confirmar(articuloId, pgeneralId);
        return;
    }
    const int id = GenCatId();
    write_.clear();
    write_.add("INSERT INTO ZQVXQWEB_PGENERALES_ARTICULOS ");
    write_.add("(ZQVXQWEB_PGENERAL_ARTICULO_ID, ARTICULO_ID, ZQVXQWEB_PGENERAL_ID, VALIDADO) ");
    write_.add("VALUES (:ZQVXQWEB_PGENERAL_ARTICULO_ID, :ARTICULO_ID, :ZQVXQWEB_PGENERAL_ID, 'S')");
    write_.setInt("ZQVXQWEB_PGENERAL_ARTICULO_ID", id).setInt("ARTICULO_ID", articuloId);
    bindParameter(write_, pgeneralId);
    write_.execute();
}

void PublicacionArticulos::registrarLinea(std::string_view opcion, int lineaArticuloId, int pgeneralId,
                                          Existing existing) {
    articles_.clear();
    articles_.add("SELECT A.ARTICULO_ID ")
        .add("FROM ARTICULOS A ")
        .add("WHERE A.LINEA_ARTICULO_ID = :LINEA_ARTICULO_ID ");
    articles_.add("AND A.ESTATUS = 'A' ");
    // Inside the subquery A is the exclusion table, not ARTICULOS. The same selection serves
    // removal, so inactive or excluded articles of the line are not touched then either.
    articles_.add(
        "AND A.ARTICULO_ID NOT IN(SELECT A.ARTICULO_ID FROM ZQVXQWEB_PG_ARTICULOS_EXCLUIDOS A WHERE "
        "A.ZQVXQWEB_PGENERAL_ID = :ZQVXQWEB_PGENERAL_ID) ");
    articles_.setInt("LINEA_ARTICULO_ID", lineaArticuloId);
    bindParameter(articles_, pgeneralId);
    for (int articuloId : ids(articles_, "ARTICULO_ID")) registrar(opcion, articuloId, pgeneralId, existing);
}

// The name is pasted into the SQL, so it must be a plain identifier, as the callers' literals are.
// Setting a savepoint again under the same name replaces the earlier one, so a failure in the
// second of two groups leaves the first group's work in place. The exception's text is dropped;
// the caller sees just false.
bool PublicacionArticulos::inSavepoint(std::string_view name, const std::function<void()>& work) {
    db::Statement savepoint(transaction_);
    try {
        savepoint.sql("SAVEPOINT " + std::string(name)).execute();
        work();
        return true;
    } catch (const std::exception&) {
        try {
            if (transaction_.active()) savepoint.sql("ROLLBACK TO SAVEPOINT " + std::string(name)).execute();
        } catch (const std::exception&) {
            // A savepoint that was never set leaves nothing to undo.
        }
        return false;
    }
}

bool PublicacionArticulos::RegistrarDatosG(std::string_view opcion, int grupoLineaId, int pgeneralId) {
    return inSavepoint("RegistrarDatosG", [&] {
        lines_.clear();
        lines_.add("SELECT A.LINEA_ARTICULO_ID ")
            .add("FROM LINEAS_ARTICULOS A ")
            .add("WHERE A.GRUPO_LINEA_ID = :GRUPO_LINEA_ID ");
        lines_.setInt("GRUPO_LINEA_ID", grupoLineaId);
        // registrarLinea is called instead of RegistrarDatosL so that the group stands or falls as
        // a whole: if its third line fails, the first two are undone too.
        for (int linea : ids(lines_, "LINEA_ARTICULO_ID")) registrarLinea(opcion, linea, pgeneralId, Existing::Confirm);
    });
}

bool PublicacionArticulos::RegistrarDatosL(std::string_view opcion, int lineaArticuloId, int pgeneralId) {
    return inSavepoint("RegistrarDatosL",
                       [&] { registrarLinea(opcion, lineaArticuloId, pgeneralId, Existing::Confirm); });
}

// Keep means an existing row is not confirmed; BuscarArticulosLocales therefore calls confirmar
// after it for single articles.
bool PublicacionArticulos::RegistrarDatosA(std::string_view opcion, int articuloId, int pgeneralId) {
    return inSavepoint("RegistrarDatosA", [&] { registrar(opcion, articuloId, pgeneralId, Existing::Keep); });
}

// The steps must keep this order. If articles 1, 2 and 3 have rows and the option now selects 2, 3
// and 4, then 2 and 3 are confirmed and keep their ids, 4 is inserted and 1 is deleted.
void PublicacionArticulos::BuscarArticulosLocales(int pgeneralId) {
    lists_.clear();
    lists_.add("SELECT A.ARTICULO_ID, A.ESTATUS").add("FROM ARTICULOS A").add("WHERE A.ESTATUS = 'A'");
    const std::vector<int> activos = ids(lists_, "ARTICULO_ID");

    // Without this reset an article no longer selected would still hold 'S' from the last run and
    // survive the final delete.
    write_.clear();
    write_.add("UPDATE ZQVXQWEB_PGENERALES_ARTICULOS ").add("SET VALIDADO = 'N' ");
    write_.add("WHERE (ZQVXQWEB_PGENERAL_ID = :ZQVXQWEB_PGENERAL_ID); ");
    bindParameter(write_, pgeneralId);
    write_.execute();

    lists_.clear();
    lists_.add(
        "SELECT ZQVXQWEB_PGENERAL_ID, OPCION_SINCRONIZAR FROM ZQVXQWEB_PGENERALES WHERE ZQVXQWEB_PGENERAL_ID = "
        ":ZQVXQWEB_PGENERAL_ID; ");
    bindParameter(lists_, pgeneralId);
    lists_.open();
    // Trimmed so that padding does not matter: "G  " still matches "G", and blanks alone count as
    // empty, which selects the active articles.
    const std::string option = text::trim(lists_.field("OPCION_SINCRONIZAR").asString());
    lists_.close();

    const std::string_view condition = "WHERE ZQVXQWEB_PGENERAL_ID = :ZQVXQWEB_PGENERAL_ID ";
    // An article reached twice, say by its line and again singly, is inserted the first time and
    // found by publicado the second, so it gets one row.
    if (option == "G") {
        lists_.clear();
        lists_.add("SELECT GRUPO_LINEA_ID ").add("FROM ZQVXQWEB_PG_GRUPOS_LINEAS ").add(condition);
        bindParameter(lists_, pgeneralId);
        for (int grupo : ids(lists_, "GRUPO_LINEA_ID")) RegistrarDatosG("I", grupo, pgeneralId);

        lists_.clear();
        lists_.add("SELECT LINEA_ARTICULO_ID ").add("FROM ZQVXQWEB_PG_LINEAS_ARTICULOS  ").add(condition);
        bindParameter(lists_, pgeneralId);
        for (int linea : ids(lists_, "LINEA_ARTICULO_ID")) RegistrarDatosL("I", linea, pgeneralId);

        lists_.clear();
        lists_.add("SELECT ARTICULO_ID ").add("FROM ZQVXQWEB_PG_ARTICULOS ").add(condition);
        bindParameter(lists_, pgeneralId);
        for (int articulo : ids(lists_, "ARTICULO_ID")) {
            RegistrarDatosA("I", articulo, pgeneralId);
            confirmar(articulo, pgeneralId);
        }
    } else if (option == "T" || option.empty()) {
        for (int articulo : activos) {
            if (publicado(articulo, pgeneralId) != 0) confirmar(articulo, pgeneralId);
            else RegistrarDatosA("I", articulo, pgeneralId);
        }
    }

    // With an option that matched no branch, nothing was confirmed, so this empties the parameter.
    write_.clear();
    write_.add("DELETE FROM ZQVXQWEB_PGENERALES_ARTICULOS ").add("WHERE ZQVXQWEB_PGENERAL_ID = :ZQVXQWEB_PGENERAL_ID ");
    write_.add("AND VALIDADO <> 'S' ");
    bindParameter(write_, pgeneralId);
    write_.execute();
}

// The data module's methods of the same names work in the module's transaction.
void TfrmDataModule::BuscarArticulosLocales(int pgeneralId) {
    // The job object lives for this one call; its changes stay in the module's transaction,
    // uncommitted here.
    PublicacionArticulos(trTrans()).BuscarArticulosLocales(pgeneralId);
}

bool TfrmDataModule::RegistrarDatosG(std::string_view opcion, int grupoLineaId, int pgeneralId) {
    return PublicacionArticulos(trTrans()).RegistrarDatosG(opcion, grupoLineaId, pgeneralId);
}

bool TfrmDataModule::RegistrarDatosL(std::string_view opcion, int lineaArticuloId, int pgeneralId) {
    return PublicacionArticulos(trTrans()).RegistrarDatosL(opcion, lineaArticuloId, pgeneralId);
}

bool TfrmDataModule::RegistrarDatosA(std::string_view opcion, int articuloId, int pgeneralId) {
    return PublicacionArticulos(trTrans()).RegistrarDatosA(opcion, articuloId, pgeneralId);
}

int TfrmDataModule::GenCatId() { return PublicacionArticulos(trTrans()).GenCatId(); }

}  // namespace data
