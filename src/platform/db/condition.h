// A search condition that a client writes for a statement whose WHERE it extends, accepted
// only in a small language and never pasted into the SQL as it came:
//
//   [WHERE] A.NOMBRE LIKE 'CUA%' AND (PRECIO >= 10 OR NOT B.CLAVE_ARTICULO IN ('X', 'Y'))
//
// Comparisons (=, <>, <, >, <=, >=, LIKE, STARTING WITH, CONTAINING, IS [NOT] NULL, IN of
// literals) of a column with string ('it''s') or number (-12.5) literals, joined by AND, OR,
// NOT and parentheses. A column is qualified by one of the statement's aliases, or unqualified
// when exactly one of the aliased tables has it; every column is looked up in the system tables.
// The condition is rebuilt from what was parsed, in parentheses, with every literal a bound
// parameter (:CONDICION_1, :CONDICION_2, ...):
//
//   auto scope = db::ConditionScope::read(tr, {{"A", "ARTICULOS"}, {"B", "CLAVES_ARTICULOS"}});
//   db::Condition c = db::parseCondition(text, scope);   // throws db::ConditionError
//   q.add("WHERE " + c.sql + " ");                        // c.sql is "" for an empty text
//   c.bind(q);
//
// Anything else (comments, ";", sub-selects, functions, unknown or ambiguous columns, quoted
// identifiers, unbalanced quotes or parentheses) is refused with the first token refused.
// A text longer than ConditionLimits::maxBytes, or one with more comparisons than
// ConditionLimits::maxComparisons (each value of an IN list counts as one), is refused with
// ConditionTooLarge before it costs the database anything.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/db/db.h"

namespace db {

// The aliases a condition may use, each with its table's columns (upper case).
struct ConditionScope {
    struct Alias {
        std::string name;
        std::vector<std::string> columns;
    };
    std::vector<Alias> aliases;

    // The columns of each table from the system tables; {alias, table} pairs.
    static ConditionScope read(Transaction& transaction,
                               const std::vector<std::pair<std::string, std::string>>& aliasTables);
};

struct Condition {
    struct Literal {
        std::string text;  // the string's characters, or the number as written
        bool number = false;
    };
    std::string sql;  // "(...)", or "" when the text holds no condition
    std::vector<Literal> literals;

    bool empty() const { return sql.empty(); }
    // Binds literal n to the parameter CONDICION_n.
    void bind(Statement& statement) const;
};

class ConditionError : public std::runtime_error {
public:
    // `token` is the first token refused; "" when the text ended too early.
    explicit ConditionError(std::string token);
    const std::string& token() const { return token_; }

private:
    std::string token_;
};

// How much a condition may hold: a client's text is bounded before it reaches the database.
struct ConditionLimits {
    std::size_t maxBytes = 4096;
    std::size_t maxComparisons = 100;
};

class ConditionTooLarge : public std::runtime_error {
public:
    enum class Limit { Bytes, Comparisons };
    ConditionTooLarge(Limit limit, std::size_t bound);
    Limit limit() const { return limit_; }
    std::size_t bound() const { return bound_; }

private:
    Limit limit_;
    std::size_t bound_;
};

Condition parseCondition(std::string_view text, const ConditionScope& scope, const ConditionLimits& limits = {});

}  // namespace db
