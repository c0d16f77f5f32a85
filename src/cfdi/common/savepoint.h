// A savepoint of an engine's transaction around one operation's writes: unless the operation
// keeps them (keep()), leaving the scope undoes them, so a failed operation leaves no half-
// written document, counter or folio use for a later commit to make durable.
#pragma once

#include <string>

#include "platform/db/db.h"

namespace cfdi {

class Savepoint {
public:
    // Sets the savepoint `name` (a plain SQL identifier); raises the database's error.
    Savepoint(db::Transaction& transaction, std::string name);
    // Rolls back to the savepoint unless kept; never throws.
    ~Savepoint();
    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;

    // The writes stay in the transaction.
    void keep();

private:
    db::Transaction& transaction_;
    std::string name_;
    bool kept_ = false;
};

}  // namespace cfdi
