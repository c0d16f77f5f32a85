// Report expressions: parsed once when a template loads (immutable, shared by renderings),
// evaluated against a Scope that each rendering provides.
//
// The language is the Pascal-like one of the templates: literals ('text' with '' for a quote,
// numbers with "." as the point), variables (NAME or <NAME>), data set fields (<ds."FIELD"> or
// ds."FIELD"), + - * / div mod, = <> < > <= >=, and or not, parentheses, and function calls.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/report/value.h"

namespace report::detail {

struct Expr;
using ExprPtr = std::shared_ptr<const Expr>;

struct Expr {
    enum class Op {
        Literal,
        Variable,
        Field,
        Call,
        Member,
        Neg,
        Not,
        Add,
        Sub,
        Mul,
        Div,
        IntDiv,
        Mod,
        And,
        Or,
        Eq,
        Ne,
        Lt,
        Gt,
        Le,
        Ge
    };
    Op op = Op::Literal;
    Value literal;
    std::string name;   // variable, function or data set name (as written)
    std::string field;  // field of a data set, or member of an object
    std::vector<ExprPtr> args;
    int height = 1;  // the nodes on the longest path from here down to a leaf, this one included
};

// Evaluating, visiting and freeing a tree go one call deeper per level, so the parser refuses
// an expression whose tree is taller than this (a chain of some hundred "+" terms, or
// parentheses nested as deep).
inline constexpr int kMaxExpressionHeight = 500;

class ParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

ExprPtr parseExpression(std::string_view source);  // throws ParseError, also beyond kMaxExpressionHeight

// What an expression can see while it is evaluated.
class Scope {
public:
    virtual ~Scope() = default;
    virtual Value variable(const std::string& name) = 0;
    virtual Value field(const std::string& dataset, const std::string& field) = 0;
    // SUM/COUNT/AVG/MIN/MAX over a band: the aggregate the call stands for.
    virtual Value aggregate(const Expr& call) = 0;
};

// Throws std::runtime_error for what cannot be evaluated (unknown function, bad argument).
Value evaluate(const Expr& e, Scope& scope);

// The functions evaluate() knows, and whether `name` is one of the aggregates.
bool isKnownFunction(std::string_view name);
bool isAggregate(std::string_view name);

// Walks every node of `e`, the root first.
template <class F>
void visit(const Expr& e, F&& f) {
    f(e);
    for (const auto& a : e.args) visit(*a, f);
}

// Formatting with the report language's patterns, "." as point and "," for thousands.
std::string formatFloat(std::string_view pattern, double value);    // "#,##0.00", "0.00;(0.00)"
std::string formatPercent(std::string_view pattern, double value);  // "%2.2n", "%d", "%g", "%m"
std::string formatDateTimeValue(std::string_view pattern, const text::DateTime& value);

}  // namespace report::detail
