/*
 * Turns a client's condition text into SQL rebuilt piece by piece, so that the caller's statement
 * receives text written here and the values travel apart as parameters. parseCondition checks the
 * size and hands the text to a Parser, which pulls tokens from its Lexer and descends from OR
 * through AND and NOT to single comparisons. Each level returns its SQL fragment, while the
 * literals gather in one shared list whose order gives the parameters their numbers.
 * Condition::bind later walks that list with the same numbering. The scope must be filled
 * beforehand, since columns are checked against it during parsing. Failures are thrown, so a
 * half-built Condition is never returned.
 */
#include "platform/db/condition.h"

#include <algorithm>
#include <optional>

#include "platform/db/schema.h"
#include "platform/text/decimal.h"
#include "platform/text/strings.h"

namespace db {
namespace {

// Bounds the parser's recursion, which would otherwise grow with the text. Depth starts at 0 and
// each NOT or parenthesis adds one, so 32 nested ones pass and the token after the 33rd is
// refused.
constexpr int kMaxDepth = 32;
constexpr std::size_t kMaxTokenShown = 40;

enum class Kind { Word, Number, String, Symbol, End };

struct Token {
    Kind kind = Kind::End;
    std::string text;  // words in upper case, strings unquoted, symbols as written
    std::string raw;   // as written, for the error
};

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string shown(std::string_view s) {
    if (s.size() <= kMaxTokenShown) return std::string(s);
    // The cut steps back when it would fall inside a character: if a two-byte one fills bytes 39
    // and 40, byte 40 is a continuation byte and the result ends at 39 bytes.
    std::size_t end = kMaxTokenShown;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;  // whole UTF-8 characters
    return std::string(s.substr(0, end));
}

// Tokens are read one at a time as the parser asks, so the first token refused is the first
// in the text, whether the lexer or the parser refuses it.
class Lexer {
public:
    // Keeps a view, not a copy: the text must outlive the lexer. Tokens own their strings, so they
    // don't depend on it.
    explicit Lexer(std::string_view s) : s_(s) {}

    Token next() {
        while (pos_ < s_.size() && isBlank(s_[pos_])) ++pos_;
        if (pos_ >= s_.size()) return {Kind::End, "", ""};
        const std::size_t start = pos_;
        const char c = s_[pos_];
        if (isLetter(c)) {
            while (pos_ < s_.size() && (isLetter(s_[pos_]) || isDigit(s_[pos_]) || s_[pos_] == '$')) ++pos_;
            std::string raw(s_.substr(start, pos_ - start));
            return {Kind::Word, text::upper(raw), raw};
        }
        // A minus belongs to the number only when a digit follows directly, so "- 5" is refused at
        // the minus.
        if (isDigit(c) || (c == '-' && pos_ + 1 < s_.size() && isDigit(s_[pos_ + 1]))) {
            ++pos_;
            while (pos_ < s_.size() && isDigit(s_[pos_])) ++pos_;
            // The point is taken only with a digit after it: "12.5" is one number, while "12."
            // gives the number 12 and then the symbol ".".
            if (pos_ + 1 < s_.size() && s_[pos_] == '.' && isDigit(s_[pos_ + 1])) {
                ++pos_;
                while (pos_ < s_.size() && isDigit(s_[pos_])) ++pos_;
            }
            std::string raw(s_.substr(start, pos_ - start));
            return {Kind::Number, raw, raw};
        }
        if (c == '\'') {
            std::string value;
            for (++pos_; pos_ < s_.size(); ++pos_) {
                if (s_[pos_] != '\'') {
                    value += s_[pos_];
                } else if (pos_ + 1 < s_.size() && s_[pos_ + 1] == '\'') {
                    value += '\'';
                    ++pos_;
                } else {
                    ++pos_;
                    return {Kind::String, value, std::string(s_.substr(start, pos_ - start))};
                }
            }
            throw ConditionError(shown(s_.substr(start)));  // the quote is never closed
        }
        // Two-character symbols come first, or "<=" would be read as "<" followed by "=".
        for (std::string_view symbol : {"<=", ">=", "<>", "=", "<", ">", "(", ")", ",", "."}) {
            if (s_.substr(pos_, symbol.size()) == symbol) {
                pos_ += symbol.size();
                return {Kind::Symbol, std::string(symbol), std::string(symbol)};
            }
        }
        // Checked here so that the error names the whole comment opener rather than its first
        // character.
        for (std::string_view comment : {"--", "/*"})
            if (s_.substr(pos_, 2) == comment) throw ConditionError(std::string(comment));
        std::size_t end = pos_ + 1;
        while (end < s_.size() && (static_cast<unsigned char>(s_[end]) & 0xC0) == 0x80) ++end;
        throw ConditionError(std::string(s_.substr(pos_, end - pos_)));
    }

private:
    std::string_view s_;
    std::size_t pos_ = 0;
};

class Parser {
public:
    Parser(std::string_view s, const ConditionScope& scope, std::size_t maxComparisons)
        : lexer_(s), scope_(scope), maxComparisons_(maxComparisons) {
        // The parser looks one token ahead, so the first is read here and the constructor itself
        // can throw ConditionError.
        current_ = lexer_.next();
    }

    Condition parse() {
        Condition c;
        if (isWord("WHERE")) {
            advance();
            // WHERE with nothing after it is an error, unlike a blank text, which gives an empty
            // Condition.
            if (current_.kind == Kind::End) throw ConditionError("");
        }
        if (current_.kind == Kind::End) return c;
        std::string sql = orExpression(0);
        // A complete expression may be followed by stray tokens, as in "A = 1 )"; without this
        // test they would be silently dropped.
        if (current_.kind != Kind::End) refuse();
        // The outer parentheses keep an OR inside the condition from regrouping with whatever the
        // caller joins to it.
        c.sql = "(" + sql + ")";
        c.literals = std::move(literals_);
        return c;
    }

private:
    [[noreturn]] void refuse() const { throw ConditionError(shown(current_.raw)); }

    void advance() { current_ = lexer_.next(); }
    bool isWord(std::string_view w) const { return current_.kind == Kind::Word && current_.text == w; }
    bool isSymbol(std::string_view s) const { return current_.kind == Kind::Symbol && current_.text == s; }
    void expectWord(std::string_view w) {
        if (!isWord(w)) refuse();
        advance();
    }
    void expectSymbol(std::string_view s) {
        if (!isSymbol(s)) refuse();
        advance();
    }

    // One method per precedence level: OR calls AND, which calls NOT, so "X = 1 OR Y = 2 AND Z =
    // 3" groups the AND first, as SQL does.
    std::string orExpression(int depth) {
        std::string sql = andExpression(depth);
        while (isWord("OR")) {
            advance();
            sql += " OR " + andExpression(depth);
        }
        return sql;
    }

    std::string andExpression(int depth) {
        std::string sql = notExpression(depth);
        while (isWord("AND")) {
            advance();
            sql += " AND " + notExpression(depth);
        }
        return sql;
    }

    std::string notExpression(int depth) {
        if (depth > kMaxDepth) refuse();
        if (isWord("NOT")) {
            advance();
            // Recurses into itself, not into orExpression, so NOT covers just the next comparison
            // or parenthesis.
            return "NOT " + notExpression(depth + 1);
        }
        if (isSymbol("(")) {
            advance();
            std::string inner = orExpression(depth + 1);
            expectSymbol(")");
            return "(" + inner + ")";
        }
        return predicate();
    }

    // Counts one more comparison, refusing the text once it holds too many.
    void countComparison() {
        // The count rises before the test, so with a bound of 100 the hundredth comparison passes
        // and the next one throws.
        if (++comparisons_ > maxComparisons_)
            throw ConditionTooLarge(ConditionTooLarge::Limit::Comparisons, maxComparisons_);
    }

    std::string predicate() {
        countComparison();
        const std::string column = qualifiedColumn();
        if (current_.kind == Kind::Symbol) {
            for (std::string_view op : {"=", "<>", "<", ">", "<=", ">="}) {
                if (current_.text == op) {
                    advance();
                    return column + " " + std::string(op) + " " + literal();
                }
            }
            refuse();
        }
        if (isWord("LIKE") || isWord("CONTAINING")) {
            // Copied before advance(), which overwrites current_.
            const std::string op = current_.text;
            advance();
            return column + " " + op + " " + literal();
        }
        if (isWord("STARTING")) {
            advance();
            expectWord("WITH");
            return column + " STARTING WITH " + literal();
        }
        if (isWord("IS")) {
            advance();
            bool negated = isWord("NOT");
            if (negated) advance();
            expectWord("NULL");
            return column + (negated ? " IS NOT NULL" : " IS NULL");
        }
        if (isWord("IN")) {
            advance();
            expectSymbol("(");
            std::string list = literal();
            while (isSymbol(",")) {
                advance();
                // predicate() has already counted the first value, so only those after a comma are
                // added: IN ('X', 'Y') counts two.
                countComparison();
                list += ", " + literal();
            }
            expectSymbol(")");
            return column + " IN (" + list + ")";
        }
        refuse();
    }

    // "ALIAS.COLUMN", checked against the scope.
    std::string qualifiedColumn() {
        if (current_.kind != Kind::Word) refuse();
        // Kept because the errors below must name this word after the parser has moved past it.
        const Token first = current_;
        advance();
        if (isSymbol(".")) {
            advance();
            const ConditionScope::Alias* alias = findAlias(first.text);
            if (!alias) throw ConditionError(shown(first.raw));
            if (current_.kind != Kind::Word || !hasColumn(*alias, current_.text)) refuse();
            // Both halves come out in the scope's spelling or upper case, whatever case the client
            // typed.
            std::string column = alias->name + "." + current_.text;
            advance();
            return column;
        }
        const ConditionScope::Alias* owner = nullptr;
        // Goes through every alias even after a match, because a second owner makes the name
        // ambiguous. A table listed under two aliases therefore needs its columns qualified.
        for (const auto& alias : scope_.aliases) {
            if (!hasColumn(alias, first.text)) continue;
            if (owner) throw ConditionError(shown(first.raw));  // ambiguous
            owner = &alias;
        }
        if (!owner) throw ConditionError(shown(first.raw));
        return owner->name + "." + first.text;
    }

    const ConditionScope::Alias* findAlias(const std::string& name) const {
        for (const auto& alias : scope_.aliases)
            if (text::iequals(alias.name, name)) return &alias;
        return nullptr;
    }

    static bool hasColumn(const ConditionScope::Alias& alias, const std::string& column) {
        return std::find(alias.columns.begin(), alias.columns.end(), column) != alias.columns.end();
    }

    std::string literal() {
        if (current_.kind == Kind::String) {
            // The text goes into the list and never into the SQL, so quotes inside it need no
            // escaping.
            literals_.push_back({current_.text, false});
        } else if (current_.kind == Kind::Number && text::Decimal::parse(current_.text)) {
            literals_.push_back({current_.text, true});
        } else {
            refuse();
        }
        advance();
        // The size after the push is the parameter's number: the first literal becomes
        // :CONDICION_1, matching the i + 1 in Condition::bind.
        return ":CONDICION_" + std::to_string(literals_.size());
    }

    Lexer lexer_;
    // Held by reference: the scope must live until parse() returns.
    const ConditionScope& scope_;
    Token current_;
    std::vector<Condition::Literal> literals_;
    std::size_t maxComparisons_;
    std::size_t comparisons_ = 0;
};

}  // namespace

ConditionError::ConditionError(std::string token)
    : std::runtime_error("condition refused at \"" + token + "\""), token_(std::move(token)) {}

ConditionScope ConditionScope::read(Transaction& transaction,
                                    const std::vector<std::pair<std::string, std::string>>& aliasTables) {
    ConditionScope scope;
    for (const auto& [alias, table] : aliasTables)
        scope.aliases.push_back(Alias{text::upper(alias), tableColumns(transaction, table)});
    return scope;
}

void Condition::bind(Statement& statement) const {
    for (std::size_t i = 0; i < literals.size(); ++i) {
        const std::string name = "CONDICION_" + std::to_string(i + 1);
        // The parse result is used unchecked: literal() marks a literal as a number only after the
        // same text has parsed.
        if (literals[i].number) statement.setDecimal(name, *text::Decimal::parse(literals[i].text));
        else statement.setText(name, literals[i].text);
    }
}

ConditionTooLarge::ConditionTooLarge(Limit limit, std::size_t bound)
    : std::runtime_error("condition longer than " + std::to_string(bound) +
                         (limit == Limit::Bytes ? " bytes" : " comparisons")),
      limit_(limit),
      bound_(bound) {}

Condition parseCondition(std::string_view text, const ConditionScope& scope, const ConditionLimits& limits) {
    // Bytes are counted, not characters, and before any token is read; a text of exactly maxBytes
    // is accepted.
    if (text.size() > limits.maxBytes) throw ConditionTooLarge(ConditionTooLarge::Limit::Bytes, limits.maxBytes);
    return Parser(text, scope, limits.maxComparisons).parse();
}

}  // namespace db
