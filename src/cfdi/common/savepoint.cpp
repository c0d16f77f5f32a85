#include "cfdi/common/savepoint.h"

namespace cfdi {

Savepoint::Savepoint(db::Transaction& transaction, std::string name)
    : transaction_(transaction), name_(std::move(name)) {
    db::Statement(transaction_).sql("SAVEPOINT " + name_).execute();
}

Savepoint::~Savepoint() {
    if (kept_) return;
    try {
        if (transaction_.active()) db::Statement(transaction_).sql("ROLLBACK TO SAVEPOINT " + name_).execute();
    } catch (...) {
        // The transaction is gone or broken: the caller's rollback undoes everything anyway.
    }
}

void Savepoint::keep() {
    kept_ = true;
    try {
        db::Statement(transaction_).sql("RELEASE SAVEPOINT " + name_ + " ONLY").execute();
    } catch (...) {
        // An unreleased savepoint only lives until the transaction ends.
    }
}

}  // namespace cfdi
