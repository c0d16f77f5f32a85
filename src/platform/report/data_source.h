// Where a rendering's queries run: the rows of one query, read whole (documents are small).
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/report/template_model.h"

namespace db {
class Transaction;
}

namespace report::detail {

struct Rows {
    std::vector<std::string> columns;  // upper case
    std::vector<std::vector<Value>> rows;
};

class DataSource {
public:
    virtual ~DataSource() = default;
    // `params` holds one value per query parameter, in order; `blobColumns` (upper case) are
    // read as bytes. Throws on failure.
    virtual Rows run(const Query& query, const std::vector<Value>& params,
                     const std::set<std::string>& blobColumns) = 0;
};

// Runs queries on the caller's transaction, parameters bound by name. Texts are read in the
// connection's character set and handed on as UTF-8; a value with bytes that have no character
// there is handed on with U+FFFD in their place and reported ("QUERY.COLUMN").
class TransactionSource : public DataSource {
public:
    using OnUnconvertible = std::function<void(const std::string& where)>;
    TransactionSource(db::Transaction& tr, OnUnconvertible unconvertible);
    Rows run(const Query& query, const std::vector<Value>& params, const std::set<std::string>& blobColumns) override;

private:
    db::Transaction& tr_;
    std::string charset_;
    OnUnconvertible unconvertible_;
};

}  // namespace report::detail
