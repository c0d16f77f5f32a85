/*
 * Manages one connection, its transaction and a cache of named queries built on that transaction.
 * Work starts with attach, after which dataset creates queries on demand; close ends the work but
 * keeps the objects for reuse, while detach and replace discard them.
 */
#include "cfdi/common/engine_session.h"

#include <stdexcept>

namespace cfdi {

EngineSession::~EngineSession() {
    try {
        detach();
    } catch (...) {
        // A connection that cannot be closed cleanly is dropped with the engine.
    }
}

void EngineSession::attach(db::Connection connection) {
    detach();
    connection_ = std::move(connection);
    transaction_ = std::make_unique<db::Transaction>(*connection_);
}

void EngineSession::close() {
    for (auto& [name, ds] : datasets_) ds->close();
    if (transaction_ && transaction_->active()) transaction_->rollback();
}

void EngineSession::detach() {
    if (!connection_) return;
    close();
    // Dependents go first: the queries were built on the transaction, and the transaction on the
    // connection.
    datasets_.clear();
    transaction_.reset();
    connection_->detach();
    connection_.reset();
}

void EngineSession::replace(db::Connection connection) {
    // Unlike detach, errors from closing cursors or the old attachment are swallowed here, so a
    // dead server can't stop the new connection from being installed.
    for (auto& [name, ds] : datasets_) {
        try {
            ds->close();
        } catch (const std::exception&) {
            // A cursor of the lost attachment: its server has closed it.
        }
    }
    datasets_.clear();
    transaction_.reset();
    if (connection_) {
        try {
            connection_->detach();
        } catch (const std::exception&) {
            // A lost attachment is gone already.
        }
    }
    connection_ = std::move(connection);
    transaction_ = std::make_unique<db::Transaction>(*connection_);
}

bool EngineSession::connected() const { return connection_.has_value() && connection_->connected(); }

db::Connection& EngineSession::connection() {
    if (!connection_) throw std::logic_error("The invoicing engine is not connected");
    return *connection_;
}

db::Transaction& EngineSession::transaction() {
    if (!transaction_) throw std::logic_error("The invoicing engine is not connected");
    return *transaction_;
}

// The returned reference lasts until detach or replace empties the map. For a name already
// present, fixedSql is ignored and the query keeps its current statement.
EngineQuery& EngineSession::dataset(std::string_view name, std::string_view fixedSql) {
    auto found = datasets_.find(name);
    if (found == datasets_.end()) {
        auto ds = std::make_unique<EngineQuery>(transaction());
        if (!fixedSql.empty()) ds->sql(fixedSql);
        found = datasets_.emplace(std::string(name), std::move(ds)).first;
    }
    return *found->second;
}

int EngineSession::genDoctoId() {
    auto& sp = dataset("spGenDoctoId", "EXECUTE PROCEDURE GEN_DOCTO_ID");
    // A previous call that threw after executing skipped the final close, so the cached query is
    // closed before it runs again.
    sp.close();
    sp.execute();
    const int id = sp.field("DOCTO_ID").asInt();
    sp.close();
    return id;
}

}  // namespace cfdi
