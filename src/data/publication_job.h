// The article web-publication job: it makes ZQVXQWEB_PGENERALES_ARTICULOS, the articles a
// general web parameter publishes, match the parameter's option:
//
//   "T" or empty  every active article
//   "G"           the active articles of its line groups and lines, less its excluded ones,
//                 plus its single articles whatever their status
//   anything else nothing
//
// Rows the run does not confirm (VALIDADO "S") are deleted at its end; rows that stay keep
// their ids. The operations work in the caller's transaction, which the caller commits: the
// service's periodic job and the data module's methods of the same names share them.
//
//   data::PublicacionArticulos job(transaction);
//   job.BuscarArticulosLocales(parameterId);
//   transaction.commit();
#pragma once

#include <functional>
#include <string_view>

#include "platform/db/db.h"

namespace data {

class PublicacionArticulos {
public:
    explicit PublicacionArticulos(db::Transaction& transaction);

    // Rebuilds the published articles of one parameter. Failures raise.
    void BuscarArticulosLocales(int pgeneralId);

    // With option "I" publish (or confirm) the articles of a line group, of a line, or one
    // article; with any other option remove them from the parameter. Each works inside a
    // savepoint named after itself: a failure undoes what it did and returns false.
    bool RegistrarDatosG(std::string_view opcion, int grupoLineaId, int pgeneralId);
    bool RegistrarDatosL(std::string_view opcion, int lineaArticuloId, int pgeneralId);
    bool RegistrarDatosA(std::string_view opcion, int articuloId, int pgeneralId);

    // A new id from GEN_CATALOGO_ID.
    int GenCatId();

private:
    enum class Existing { Confirm, Keep };
    bool inSavepoint(std::string_view name, const std::function<void()>& work);
    void registrar(std::string_view opcion, int articuloId, int pgeneralId, Existing existing);
    void confirmar(int articuloId, int pgeneralId);
    // The id of the article's row of the parameter, 0 without one.
    std::int64_t publicado(int articuloId, int pgeneralId);
    // Every article of a line that the parameter does not exclude.
    void registrarLinea(std::string_view opcion, int lineaArticuloId, int pgeneralId, Existing existing);

    db::Transaction& transaction_;
    db::Statement lists_, lines_, articles_, lookup_, write_, genId_;
};

}  // namespace data
