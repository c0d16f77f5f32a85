/*
 * Parses the expressions of report templates into trees of Expr nodes and computes their values.
 * The lexer hands out one token at a time, the parser looks one token ahead and builds the tree by
 * recursive descent, and evaluate walks it, asking the caller's Scope for variables, fields and
 * aggregates. Syntax errors are thrown while parsing; unknown functions, wrong argument counts and
 * divisions by zero show only when their node is evaluated. The parser limits nesting and tree
 * height, and evaluate depends on that, since it recurses without a check of its own.
 */
#include "platform/report/expression.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/text/format.h"
#include "platform/text/strings.h"

namespace report::detail {
namespace {

struct Token {
    enum class Kind { End, Number, String, QuotedName, Ident, Ref, Symbol };
    // A token left as constructed means the end of the source, which next() returns again on every
    // further call.
    Kind kind = Kind::End;
    std::string text;   // identifier, symbol, string content, or reference name
    std::string field;  // the field of a <ds."FIELD"> reference
    double number = 0;
};

// Every byte from 0x80 up counts as a letter, so names in UTF-8 are taken whole without being
// decoded.
bool identStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (unsigned char)c >= 0x80;
}
bool identChar(char c) { return identStart(c) || (c >= '0' && c <= '9'); }

// Holds only a view, so the source must outlive the lexer; the tokens carry copies of their text.
class Lexer {
public:
    explicit Lexer(std::string_view s) : s_(s) {}

    Token next() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r' || s_[pos_] == '\n'))
            ++pos_;
        Token t;
        if (pos_ >= s_.size()) return t;
        const char c = s_[pos_];
        if (c >= '0' && c <= '9') return number();
        // A character code can begin a string too: #13 alone is a complete string token.
        if (c == '\'' || c == '#') return string();
        if (c == '"') {
            const size_t end = s_.find('"', pos_ + 1);
            if (end == std::string_view::npos) throw ParseError("unterminated quoted name");
            t.kind = Token::Kind::QuotedName;
            t.text = std::string(s_.substr(pos_ + 1, end - pos_ - 1));
            pos_ = end + 1;
            return t;
        }
        // Tried before the operators. When it fails it leaves pos_ untouched, so the same "<" is
        // then read as a symbol: in "a<b" no ">" follows the name, and it stays a comparison.
        if (c == '<' && reference(t)) return t;
        if (identStart(c)) {
            size_t b = pos_;
            while (pos_ < s_.size() && identChar(s_[pos_])) ++pos_;
            // One "#" may end a name, so "Page#" is a single token. Without this step the "#"
            // would start a character code.
            if (pos_ < s_.size() && s_[pos_] == '#') ++pos_;
            t.kind = Token::Kind::Ident;
            t.text = std::string(s_.substr(b, pos_ - b));
            return t;
        }
        // These must be tried before the single characters, or "<=" would arrive as "<" and "=".
        static const char* twoChar[] = {"<>", "<=", ">="};
        for (const char* op : twoChar) {
            if (s_.substr(pos_, 2) == op) {
                pos_ += 2;
                t.kind = Token::Kind::Symbol;
                t.text = op;
                return t;
            }
        }
        if (std::string_view("+-*/=<>(),.").find(c) != std::string_view::npos) {
            ++pos_;
            t.kind = Token::Kind::Symbol;
            t.text = std::string(1, c);
            return t;
        }
        throw ParseError(std::string("unexpected character '") + c + "'");
    }

private:
    Token number() {
        size_t b = pos_;
        while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
        // The point belongs to the number only when a digit follows: "1.5" is one token, while
        // "1." gives the number 1 and the symbol ".".
        if (pos_ + 1 < s_.size() && s_[pos_] == '.' && s_[pos_ + 1] >= '0' && s_[pos_ + 1] <= '9') {
            ++pos_;
            while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
        }
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            // Looks ahead with its own position, so that pos_ moves only for a complete exponent:
            // "2e3" is 2000, but "2e" is the number 2 followed by the name "e".
            size_t p = pos_ + 1;
            if (p < s_.size() && (s_[p] == '+' || s_[p] == '-')) ++p;
            if (p < s_.size() && s_[p] >= '0' && s_[p] <= '9') {
                pos_ = p;
                while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
            }
        }
        Token t;
        t.kind = Token::Kind::Number;
        std::from_chars(s_.data() + b, s_.data() + pos_, t.number);
        return t;
    }

    // 'text' with '' for a quote, and #nn character codes joined to it: 'a'#13#10'b'.
    Token string() {
        Token t;
        t.kind = Token::Kind::String;
        // Pieces join only when they touch: 'a'#13'b' is one token, 'a' 'b' are two.
        while (pos_ < s_.size() && (s_[pos_] == '\'' || s_[pos_] == '#')) {
            if (s_[pos_] == '#') {
                size_t b = ++pos_;
                while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
                if (b == pos_) throw ParseError("bad character code");
                int code = 0;
                std::from_chars(s_.data() + b, s_.data() + pos_, code);
                appendUtf8(t.text, code);
                continue;
            }
            ++pos_;
            for (;;) {
                if (pos_ >= s_.size()) throw ParseError("unterminated string");
                if (s_[pos_] == '\'') {
                    // A doubled quote stands for one and the string goes on, so 'it''s' yields
                    // it's; a single quote ends this piece.
                    if (pos_ + 1 < s_.size() && s_[pos_ + 1] == '\'') {
                        t.text += '\'';
                        pos_ += 2;
                        continue;
                    }
                    ++pos_;
                    break;
                }
                t.text += s_[pos_++];
            }
        }
        return t;
    }

    // Codes below 128 take one byte, those below 2048 two and the rest three: 233 becomes C3 A9
    // and 8364 becomes E2 82 AC.
    static void appendUtf8(std::string& out, int cp) {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xE0 | ((cp >> 12) & 0x0F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }

    // <NAME> or <ds."FIELD">; anything else at "<" is the operator.
    bool reference(Token& t) {
        // Works on a local position and moves pos_ only on success, which lets next() fall back to
        // the operator. The name must follow "<" directly, so "a < b" with blanks is never a
        // reference.
        size_t p = pos_ + 1;
        if (p >= s_.size() || !identStart(s_[p])) return false;
        size_t b = p;
        while (p < s_.size() && (identChar(s_[p]) || s_[p] == ' ' || s_[p] == '#')) ++p;
        // Blanks are allowed inside the name, as in <Total Amount>, so those before the closing
        // bracket have to be cut off here.
        std::string name = text::trimRight(s_.substr(b, p - b));
        std::string field;
        if (p + 1 < s_.size() && s_[p] == '.' && s_[p + 1] == '"') {
            size_t e = s_.find('"', p + 2);
            if (e == std::string_view::npos) return false;
            field = std::string(s_.substr(p + 2, e - p - 2));
            p = e + 1;
        }
        if (p >= s_.size() || s_[p] != '>') return false;
        pos_ = p + 1;
        t.kind = Token::Kind::Ref;
        t.text = std::move(name);
        t.field = std::move(field);
        return true;
    }

    std::string_view s_;
    size_t pos_ = 0;
};

// The levels, loosest first, are relation for one comparison, simple for + - or, term for * / div
// mod and, and factor. As in Pascal, "and" and "or" bind tighter than comparisons: "a = 1 and b =
// 2" reads as a = (1 and b) and then fails at the second "=", so each comparison needs its own
// brackets.
class Parser {
public:
    // Loads the first token. From here on tok_ holds the next token not yet used, and each rule
    // leaves it just past what it took.
    explicit Parser(std::string_view s) : lex_(s) { advance(); }

    ExprPtr parse() {
        ExprPtr e = relation();
        // A complete expression followed by more text is an error: "1 2" stops here at the 2.
        if (tok_.kind != Token::Kind::End) throw ParseError("unexpected '" + tok_.text + "'");
        return e;
    }

private:
    void advance() { tok_ = lex_.next(); }
    bool isSymbol(std::string_view s) const { return tok_.kind == Token::Kind::Symbol && tok_.text == s; }
    bool isWord(std::string_view w) const { return tok_.kind == Token::Kind::Ident && text::iequals(tok_.text, w); }
    void expect(std::string_view s) {
        if (!isSymbol(s)) throw ParseError("expected '" + std::string(s) + "'");
        advance();
    }

    static ExprPtr node(Expr::Op op, std::vector<ExprPtr> args) {
        auto e = std::make_shared<Expr>();
        e->op = op;
        e->args = std::move(args);
        measure(*e);
        return e;
    }

    // Sets the node's height from its arguments'; checked as the tree grows, so that no taller
    // tree is ever built.
    static void measure(Expr& e) {
        // A chain such as 1+1+1 adds one level per operator without deeper nesting in the parser,
        // so depth_ does not see it and the height needs a limit of its own.
        for (const ExprPtr& a : e.args) e.height = std::max(e.height, a->height + 1);
        if (e.height > kMaxExpressionHeight) throw ParseError("expression too long");
    }

    ExprPtr relation() {
        // Nesting is bounded so that a damaged template cannot exhaust the stack.
        if (++depth_ > 200) throw ParseError("expression nested too deeply");
        // Takes the level back on every way out, by return or by exception.
        struct Guard {
            int& d;
            ~Guard() { --d; }
        } guard{depth_};
        ExprPtr l = simple();
        static const std::pair<const char*, Expr::Op> ops[] = {{"=", Expr::Op::Eq},  {"<>", Expr::Op::Ne},
                                                               {"<", Expr::Op::Lt},  {">", Expr::Op::Gt},
                                                               {"<=", Expr::Op::Le}, {">=", Expr::Op::Ge}};
        // At most one comparison is taken per level, so "a < b < c" is refused by the caller,
        // which finds the second "<" left over.
        for (auto& [s, op] : ops) {
            if (isSymbol(s)) {
                advance();
                return node(op, {l, simple()});
            }
        }
        return l;
    }

    // One level of left-associative operators, given as symbols or words.
    ExprPtr binary(ExprPtr (Parser::*operand)(), std::initializer_list<std::pair<const char*, Expr::Op>> ops) {
        ExprPtr l = (this->*operand)();
        for (;;) {
            auto it = std::find_if(ops.begin(), ops.end(),
                                   [&](const auto& o) { return isSymbol(o.first) || isWord(o.first); });
            if (it == ops.end()) return l;
            advance();
            // The tree built so far becomes the left argument, so 10 - 4 - 3 is (10 - 4) - 3,
            // which is 3.
            l = node(it->second, {l, (this->*operand)()});
        }
    }

    ExprPtr simple() {
        return binary(&Parser::term, {{"+", Expr::Op::Add}, {"-", Expr::Op::Sub}, {"or", Expr::Op::Or}});
    }

    ExprPtr term() {
        return binary(&Parser::factor, {{"*", Expr::Op::Mul},
                                        {"/", Expr::Op::Div},
                                        {"div", Expr::Op::IntDiv},
                                        {"mod", Expr::Op::Mod},
                                        {"and", Expr::Op::And}});
    }

    ExprPtr factor() {
        // The number and string cases fill in only the value, so they rely on a new Expr being a
        // literal.
        auto e = std::make_shared<Expr>();
        switch (tok_.kind) {
            case Token::Kind::Number:
                e->literal = Value::of(tok_.number);
                advance();
                return e;
            case Token::Kind::String:
                e->literal = Value::of(tok_.text);
                advance();
                return e;
            case Token::Kind::Ref:
                e->op = tok_.field.empty() ? Expr::Op::Variable : Expr::Op::Field;
                e->name = tok_.text;
                e->field = tok_.field;
                advance();
                return e;
            case Token::Kind::Symbol:
                if (isSymbol("(")) {
                    advance();
                    // Brackets start again at the loosest level and hand back the inner tree
                    // itself, with no node of their own.
                    ExprPtr inner = relation();
                    expect(")");
                    return inner;
                }
                if (isSymbol("-") || isSymbol("+")) {
                    const bool minus = isSymbol("-");
                    advance();
                    // The sign applies to the next factor alone: -a * b is (-a) * b. A plus sign
                    // leaves no node in the tree.
                    ExprPtr operand = relationOperand();
                    return minus ? node(Expr::Op::Neg, {operand}) : operand;
                }
                break;
            case Token::Kind::Ident:
                // Binds like a sign, so "not a = b" means (not a) = b. Being tested before
                // identifier(), "not" cannot serve as a name.
                if (isWord("not")) {
                    advance();
                    return node(Expr::Op::Not, {relationOperand()});
                }
                return identifier();
            default: break;
        }
        throw ParseError(tok_.kind == Token::Kind::End ? "unexpected end" : "unexpected '" + tok_.text + "'");
    }

    // The operand of a prefix operator, counted as one level of nesting.
    ExprPtr relationOperand() {
        // factor and this method call each other without passing through relation, so a long run
        // of minus signs would otherwise escape the limit.
        if (++depth_ > 200) throw ParseError("expression nested too deeply");
        struct Guard {
            int& d;
            ~Guard() { --d; }
        } guard{depth_};
        return factor();
    }

    // What follows the name decides: a dot makes it a field or member, "(" a call, and otherwise
    // it is true, false or a variable. ds."FIELD" gives the same kind of node as <ds."FIELD">. A
    // member with an unquoted name parses, but evaluate refuses it.
    ExprPtr identifier() {
        auto e = std::make_shared<Expr>();
        e->name = tok_.text;
        advance();
        if (isSymbol(".")) {
            advance();
            if (tok_.kind == Token::Kind::QuotedName) {
                e->op = Expr::Op::Field;
                e->field = tok_.text;
            } else if (tok_.kind == Token::Kind::Ident) {
                e->op = Expr::Op::Member;
                e->field = tok_.text;
            } else {
                throw ParseError("expected a field after '.'");
            }
            advance();
            return e;
        }
        if (isSymbol("(")) {
            // The name is not checked here, so an unknown function parses and fails only when it
            // is evaluated.
            e->op = Expr::Op::Call;
            advance();
            if (!isSymbol(")")) {
                for (;;) {
                    e->args.push_back(relation());
                    if (!isSymbol(",")) break;
                    // After a comma an argument must follow: "f(1,)" fails in factor at the ")".
                    advance();
                }
            }
            expect(")");
            // Calls are not built through node(), so their height has to be measured here.
            measure(*e);
            return e;
        }
        if (text::iequals(e->name, "true") || text::iequals(e->name, "false")) {
            e->op = Expr::Op::Literal;
            e->literal = Value::of(text::iequals(e->name, "true"));
            return e;
        }
        e->op = Expr::Op::Variable;
        return e;
    }

    Lexer lex_;
    Token tok_;
    int depth_ = 0;
};

// The names isKnownFunction accepts. The chain in call() is separate, so a new function has to be
// entered in both places, and an aggregate in isAggregate as well.
const char* const kFunctions[] = {"IIF",
                                  "FormatFloat",
                                  "FormatDateTime",
                                  "Format",
                                  "Copy",
                                  "Pos",
                                  "Length",
                                  "Trim",
                                  "TrimLeft",
                                  "TrimRight",
                                  "UpperCase",
                                  "LowerCase",
                                  "IntToStr",
                                  "FloatToStr",
                                  "StrToInt",
                                  "StrToFloat",
                                  "DateToStr",
                                  "TimeToStr",
                                  "DateTimeToStr",
                                  "Round",
                                  "Trunc",
                                  "Int",
                                  "Frac",
                                  "Abs",
                                  "Date",
                                  "Time",
                                  "Now",
                                  "VarToStr",
                                  "StringReplace",
                                  "SUM",
                                  "COUNT",
                                  "AVG",
                                  "MIN",
                                  "MAX"};

std::string dateText(const Value& v) {
    text::DateTime d;
    if (!v.toDate(d)) return v.toString();
    return text::formatDateTime("dd/mm/yyyy", d);
}

// Collects the byte offset at which each character starts and cuts between two of them. For the
// characters a, ñ, b the starts are 0, 1 and 3, so index 2 with count 1 cuts bytes 1 to 3 and
// yields ñ.
std::string copy(const std::string& s, long long index, long long count) {
    if (count <= 0) return "";
    // The count stays as given, so index 0 with count 2 gives the first two characters.
    if (index < 1) index = 1;
    // Positions count UTF-8 characters, as the designer's strings count characters.
    std::vector<size_t> starts;
    for (size_t i = 0; i < s.size(); ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) starts.push_back(i);
    const size_t n = starts.size();
    // Also covers the empty string, and keeps the lookup of starts[index - 1] within range.
    if (static_cast<size_t>(index) > n) return "";
    size_t b = starts[index - 1];
    size_t lastIdx = std::min<size_t>(n, static_cast<size_t>(index - 1 + count));
    // When the count reaches the last character there is no later start to stop at, so the cut
    // runs to the end of the bytes.
    size_t e = lastIdx >= n ? s.size() : starts[lastIdx];
    return s.substr(b, e - b);
}

// Negative values are mirrored so that both signs behave alike: 2.5 gives 3 and -2.5 gives -3.
double roundHalfAway(double v) { return v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5); }

Value arithmetic(Expr::Op op, const Value& a, const Value& b) {
    using K = Value::Kind;
    if (op == Expr::Op::Add) {
        // Text joins text; a text beside a number adds when it reads as one.
        const bool aText = a.kind == K::Text, bText = b.kind == K::Text;
        // Two texts are joined even when both look like numbers: "2" + "3" is "23", while "2" + 3
        // is 5 and "x" + 3 joins. In the last test exactly one side is text, and that side is the
        // one examined.
        if ((aText && bText) || ((aText || bText) && !(aText ? a : b).numeric()))
            return Value::of(a.toString() + b.toString());
    }
    const double x = a.toNumber(), y = b.toNumber();
    switch (op) {
        case Expr::Op::Add: return Value::of(x + y);
        case Expr::Op::Sub: return Value::of(x - y);
        case Expr::Op::Mul: return Value::of(x * y);
        case Expr::Op::Div:
            if (y == 0) throw std::runtime_error("division by zero");
            return Value::of(x / y);
        case Expr::Op::IntDiv:
            // Both operands are cut to whole numbers, so the test is on the cut divisor: 0.5
            // counts as zero here, though "/" accepts it.
            if (static_cast<long long>(y) == 0) throw std::runtime_error("division by zero");
            // Division cuts toward zero and the remainder takes the sign of the left side: -7 div
            // 2 is -3 and -7 mod 2 is -1.
            return Value::of(static_cast<double>(static_cast<long long>(x) / static_cast<long long>(y)));
        case Expr::Op::Mod:
            if (static_cast<long long>(y) == 0) throw std::runtime_error("division by zero");
            return Value::of(static_cast<double>(static_cast<long long>(x) % static_cast<long long>(y)));
        default: return Value::null();
    }
}

// Has to run before any argument is read by index, since the accessors in call() do not check
// their range.
void needArgs(const Expr& e, size_t min, size_t max) {
    if (e.args.size() < min || e.args.size() > max) throw std::runtime_error("wrong number of arguments for " + e.name);
}

Value call(const Expr& e, Scope& scope) {
    const std::string f = text::upper(e.name);
    // The scope receives the node itself with its arguments not yet evaluated.
    if (isAggregate(f)) return scope.aggregate(e);
    if (f == "IIF") {
        needArgs(e, 3, 3);
        // Handled before the arguments are computed, so only the chosen branch runs: IIF(b = 0, 0,
        // a / b) does not divide when b is 0.
        return evaluate(*e.args[0], scope).toBool() ? evaluate(*e.args[1], scope) : evaluate(*e.args[2], scope);
    }
    std::vector<Value> a;
    // For the remaining functions each argument is evaluated, left to right, before the name or
    // the count is looked at, so an error inside an argument is raised first.
    for (const auto& x : e.args) a.push_back(evaluate(*x, scope));
    auto str = [&](size_t i) { return a[i].toString(); };
    auto num = [&](size_t i) { return a[i].toNumber(); };
    // The comma operator finishes needArgs before str and num touch the arguments; the one-line
    // cases below rely on the same order.
    if (f == "FORMATFLOAT") return needArgs(e, 2, 2), Value::of(formatFloat(str(0), num(1)));
    if (f == "FORMAT") return needArgs(e, 2, 2), Value::of(formatPercent(str(0), num(1)));
    if (f == "FORMATDATETIME") {
        needArgs(e, 2, 2);
        text::DateTime d;
        // A value that is no date gives an empty text here, whereas DateToStr, TimeToStr and
        // DateTimeToStr return its own text.
        if (!a[1].toDate(d)) return Value::of("");
        return Value::of(formatDateTimeValue(str(0), d));
    }
    if (f == "COPY") return needArgs(e, 3, 3), Value::of(copy(str(0), std::llround(num(1)), std::llround(num(2))));
    if (f == "POS") {
        needArgs(e, 2, 2);
        const size_t p = str(1).find(str(0));
        return Value::of(p == std::string::npos ? 0.0 : double(p + 1));
    }
    if (f == "LENGTH") {
        needArgs(e, 1, 1);
        const std::string s = str(0);
        // Leaves out UTF-8 continuation bytes, so the three characters a, ñ, b count as 3 although
        // they take 4 bytes. This agrees with how copy() counts.
        return Value::of(double(
            std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; })));
    }
    if (f == "TRIM") return needArgs(e, 1, 1), Value::of(text::trim(str(0)));
    if (f == "TRIMLEFT") return needArgs(e, 1, 1), Value::of(text::trimLeft(str(0)));
    if (f == "TRIMRIGHT") return needArgs(e, 1, 1), Value::of(text::trimRight(str(0)));
    if (f == "UPPERCASE") return needArgs(e, 1, 1), Value::of(text::upper(str(0)));
    if (f == "LOWERCASE") return needArgs(e, 1, 1), Value::of(text::lower(str(0)));
    // Cut before formatting, so 2.7 gives "2" and is not rounded up.
    if (f == "INTTOSTR") return needArgs(e, 1, 1), Value::of(text::formatFixed(std::trunc(num(0)), 0));
    if (f == "FLOATTOSTR") return needArgs(e, 1, 1), Value::of(text::formatGeneral(num(0)));
    if (f == "STRTOINT" || f == "STRTOFLOAT") {
        needArgs(e, 1, 1);
        // Stricter than the other numeric functions, which take whatever toNumber yields for a
        // text.
        if (!a[0].numeric()) throw std::runtime_error("'" + str(0) + "' is not a valid number");
        return Value::of(f == "STRTOINT" ? std::trunc(num(0)) : num(0));
    }
    if (f == "VARTOSTR") return needArgs(e, 1, 1), Value::of(str(0));
    if (f == "DATETOSTR") return needArgs(e, 1, 1), Value::of(dateText(a[0]));
    if (f == "TIMETOSTR" || f == "DATETIMETOSTR") {
        needArgs(e, 1, 1);
        text::DateTime d;
        if (!a[0].toDate(d)) return Value::of(str(0));
        return Value::of(text::formatDateTime(f == "TIMETOSTR" ? "hh:nn:ss" : "dd/mm/yyyy hh:nn:ss", d));
    }
    if (f == "ROUND") return needArgs(e, 1, 1), Value::of(roundHalfAway(num(0)));
    if (f == "TRUNC" || f == "INT") return needArgs(e, 1, 1), Value::of(std::trunc(num(0)));
    // The sign is kept: -2.75 gives -0.75.
    if (f == "FRAC") return needArgs(e, 1, 1), Value::of(num(0) - std::trunc(num(0)));
    if (f == "ABS") return needArgs(e, 1, 1), Value::of(std::fabs(num(0)));
    if (f == "STRINGREPLACE") return needArgs(e, 3, 4), Value::of(text::replaceAll(str(0), str(1), str(2)));
    // The scope supplies the moment, looked up as a variable under the name as written in the
    // template.
    if (f == "DATE" || f == "TIME" || f == "NOW") return scope.variable(e.name);
    throw std::runtime_error("unknown function " + e.name);
}

}  // namespace

// The tree holds copies of all names and texts, so `source` needs to live only for this call.
ExprPtr parseExpression(std::string_view source) { return Parser(source).parse(); }

bool isKnownFunction(std::string_view name) {
    return std::any_of(std::begin(kFunctions), std::end(kFunctions),
                       [&](const char* f) { return text::iequals(f, name); });
}

bool isAggregate(std::string_view name) {
    for (const char* a : {"SUM", "COUNT", "AVG", "MIN", "MAX"})
        if (text::iequals(a, name)) return true;
    return false;
}

Value evaluate(const Expr& e, Scope& scope) {
    switch (e.op) {
        case Expr::Op::Literal: return e.literal;
        case Expr::Op::Variable: return scope.variable(e.name);
        case Expr::Op::Field: return scope.field(e.name, e.field);
        case Expr::Op::Call: return call(e, scope);
        case Expr::Op::Member: throw std::runtime_error("object members are not supported: " + e.name + "." + e.field);
        case Expr::Op::Neg: return Value::of(-evaluate(*e.args[0], scope).toNumber());
        case Expr::Op::Not: {
            Value v = evaluate(*e.args[0], scope);
            // On a number this flips the bits of its whole part: not 0 is -1 and not 5 is -6.
            // Other kinds are negated logically.
            if (v.kind == Value::Kind::Number) return Value::of(double(~static_cast<long long>(v.number)));
            return Value::of(!v.toBool());
        }
        case Expr::Op::And: {
            // Both sides are evaluated, left first, even when the left one settles the result. A
            // test on the left therefore does not protect the right side from an error; IIF does.
            Value a = evaluate(*e.args[0], scope), b = evaluate(*e.args[1], scope);
            return Value::of(a.toBool() && b.toBool());
        }
        case Expr::Op::Or: {
            Value a = evaluate(*e.args[0], scope), b = evaluate(*e.args[1], scope);
            return Value::of(a.toBool() || b.toBool());
        }
        // All six comparisons test the sign of compare(). Their two sides are arguments of one
        // call, so C++ does not fix which is evaluated first.
        case Expr::Op::Eq: return Value::of(compare(evaluate(*e.args[0], scope), evaluate(*e.args[1], scope)) == 0);
        case Expr::Op::Ne: return Value::of(compare(evaluate(*e.args[0], scope), evaluate(*e.args[1], scope)) != 0);
        case Expr::Op::Lt: return Value::of(compare(evaluate(*e.args[0], scope), evaluate(*e.args[1], scope)) < 0);
        case Expr::Op::Gt: return Value::of(compare(evaluate(*e.args[0], scope), evaluate(*e.args[1], scope)) > 0);
        case Expr::Op::Le: return Value::of(compare(evaluate(*e.args[0], scope), evaluate(*e.args[1], scope)) <= 0);
        case Expr::Op::Ge: return Value::of(compare(evaluate(*e.args[0], scope), evaluate(*e.args[1], scope)) >= 0);
        // Takes the binary arithmetic operators. A new operator without a case of its own would
        // land here too, and its node must then have two arguments.
        default: return arithmetic(e.op, evaluate(*e.args[0], scope), evaluate(*e.args[1], scope));
    }
}

}  // namespace report::detail
