// What every invoicing engine holds of the database: one connection (attached by the engine's
// Conexion), the one transaction `trTrans` that all its operations work in, and its reusable
// datasets, each made on first use under its component name, with its fixed statement when it
// has one. Closing rolls back what is still open; detaching also drops the datasets and the
// connection. Belongs to one engine, so to one call on one thread.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cfdi/common/engine_query.h"
#include "platform/db/db.h"

namespace cfdi {

class EngineSession {
public:
    EngineSession() = default;
    ~EngineSession();
    EngineSession(const EngineSession&) = delete;
    EngineSession& operator=(const EngineSession&) = delete;

    // Detaches any earlier connection first.
    void attach(db::Connection connection);
    // CerrarTrans: closes every dataset and rolls back the open transaction.
    void close();
    // Closes, then drops the datasets, the transaction and the connection. Safe when detached.
    void detach();
    // Takes `connection` in place of one that was lost (its server restarted): the datasets, the
    // transaction and the old attachment are dropped without a word to the server, which rolled
    // back their work when it lost them; the new transaction is not started.
    void replace(db::Connection connection);
    bool connected() const;

    // Throw std::logic_error while detached.
    db::Connection& connection();
    db::Transaction& transaction();
    // The dataset of that component name; `fixedSql` is its statement, set when it is made.
    EngineQuery& dataset(std::string_view name, std::string_view fixedSql = {});

    // A new key from GEN_DOCTO_ID (the component spGenDoctoId); raises on failure.
    int genDoctoId();

private:
    std::optional<db::Connection> connection_;
    std::unique_ptr<db::Transaction> transaction_;
    std::map<std::string, std::unique_ptr<EngineQuery>, std::less<>> datasets_;
};

}  // namespace cfdi
