/*
 * Checks the report expression language from source text to printed result. Most cases go through
 * eval(), which parses the text, evaluates the tree against a small in-memory scope and compares
 * the outcome as a string, so value types and number formatting are tested along with the
 * arithmetic. Other tests cover refused input, the limit on tree height, the reading of numbers as
 * dates, and the display patterns called directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "platform/report/expression.h"
#include "platform/text/format.h"
#include "platform/text/strings.h"

namespace report::detail {
namespace {

// Lookups upper-case the name first, so entries must be stored in upper case: dsDet."PRECIO" is
// found under "DSDET.PRECIO". A key in mixed case would never match.
class TableScope : public Scope {
public:
    std::map<std::string, Value> vars, fields;
    Value variable(const std::string& name) override {
        auto it = vars.find(text::upper(name));
        if (it == vars.end()) throw std::runtime_error("unknown variable " + name);
        return it->second;
    }
    Value field(const std::string& ds, const std::string& f) override {
        auto it = fields.find(text::upper(ds) + "." + text::upper(f));
        if (it == fields.end()) throw std::runtime_error("unknown field");
        return it->second;
    }
    // A fixed answer that shows who computes aggregates: SUM over PRECIO gives 99 from here, not
    // the 1200 held by the field.
    Value aggregate(const Expr&) override { return Value::of(99.0); }
};

// Each call fills a new scope, so cases cannot affect each other. Fields go through fromFieldText,
// which settles from the text how a value behaves: "2.5" can be multiplied, while "007" prints
// with its zeros.
std::string eval(const std::string& source) {
    TableScope s;
    s.vars["DOCTO_ID"] = Value::of(42.0);
    s.vars["TT_LETRA"] = Value::of("(MIL PESOS 00/100 M.N.)");
    s.vars["EMPTY"] = Value::of("");
    s.fields["DSDET.UNIDADES"] = Value::fromFieldText("2.5");
    s.fields["DSDET.PRECIO"] = Value::fromFieldText("1200");
    s.fields["DSDET.CLAVE"] = Value::fromFieldText("007");
    s.fields["DSDOCTO.FECHA"] = Value::fromFieldText("15/03/2024");
    s.fields["DSDOCTO.NOMBRE"] = Value::fromFieldText("  Ferretería  ");
    s.fields["DSDOCTO.HORA"] = Value::fromFieldText("14:05:09");
    return evaluate(*parseExpression(source), s).toString();
}

TEST(ReportExpression, EvaluatesTheLanguageTemplatesUse) {
    // Some rows fix choices that are easy to break. Halves round away from zero, so Round(2.5) +
    // Trunc(2.7) is 3 + 2 = 5. Copy counts from 1, stops at the end of the text and, like Length,
    // counts characters and not UTF-8 bytes: Copy('áéíóú', 2, 2) is "éí". In a number pattern "#"
    // drops a lone zero, so 0.5 prints as ".50".
    const std::pair<const char*, const char*> cases[] = {
        {"1 + 2 * 3", "7"},
        {"(1 + 2) * 3", "9"},
        {"7 / 2", "3.5"},
        {"7 div 2", "3"},
        {"7 mod 2", "1"},
        {"-<DOCTO_ID> + 2", "-40"},
        {"'a' + 'b'", "ab"},
        {"'it''s'", "it's"},
        {"'a'#13#10'b'", "a\r\nb"},
        {"<DOCTO_ID>", "42"},
        {"DOCTO_ID", "42"},
        {"<dsDet.\"UNIDADES\"> * <dsDet.\"PRECIO\">", "3000"},
        {"dsDet.\"UNIDADES\" + 1", "3.5"},
        {"<dsDet.\"CLAVE\">", "007"},  // a text field keeps its zeros
        {"<dsDet.\"CLAVE\"> + 'X'", "007X"},
        {"<DOCTO_ID> = 42", "True"},
        {"<DOCTO_ID> <> 42", "False"},
        {"<DOCTO_ID> >= 43", "False"},
        {"'abc' < 'abd'", "True"},
        {"(1 < 2) and (3 > 4)", "False"},
        {"not (1 > 2) or False", "True"},
        {"IIF(<DOCTO_ID> > 40, 'grande', 'chico')", "grande"},
        {"IIF(<EMPTY> = '', 'vacío', <EMPTY>)", "vacío"},
        {"FormatFloat('#,##0.00', 1234567.005)", "1,234,567.01"},
        {"FormatFloat('#.00', 0.5)", ".50"},
        {"FormatFloat('#.00', 1234.5)", "1234.50"},
        {"FormatFloat('0.000000', 2.5)", "2.500000"},
        {"FormatFloat('$#,##0.00', -1234.5)", "-$1,234.50"},
        {"FormatFloat('#,##0.00;(#,##0.00)', -3)", "(3.00)"},
        {"FormatFloat('0', 2.5)", "3"},
        {"FormatDateTime('dd/mm/yyyy', <dsDocto.\"FECHA\">)", "15/03/2024"},
        {"FormatDateTime('d \"de\" mmmm \"de\" yyyy', <dsDocto.\"FECHA\">)", "15 de marzo de 2024"},
        {"FormatDateTime('hh:nn', <dsDocto.\"HORA\">)", "14:05"},
        {"<dsDocto.\"HORA\">", "14:05:09"},
        {"Copy('ABCDEFGH', 3, 4)", "CDEF"},
        {"Copy('ABC', 2, 10)", "BC"},
        {"Copy('áéíóú', 2, 2)", "éí"},
        {"Trim(<dsDocto.\"NOMBRE\">)", "Ferretería"},
        {"UpperCase('abc') + LowerCase('DEF')", "ABCdef"},
        {"IntToStr(42.9)", "42"},
        {"IntToStr(<DOCTO_ID>) + '-' + 'X'", "42-X"},
        {"Length('año')", "3"},
        {"Round(2.5) + Trunc(2.7)", "5"},
        {"SUM(<dsDet.\"PRECIO\">, MasterData1)", "99"},
        {"Format('%2.2n', 1234.5)", "1,234.50"},
        {"1.5e2", "150"},
    };
    for (const auto& [source, expected] : cases) EXPECT_EQ(eval(source), expected) << source;
}

TEST(ReportExpression, RejectsWhatItCannotRead) {
    for (const char* bad : {"1 +", "'open", "(1", "<ds.\"F", "1 2", "@"})
        EXPECT_THROW(parseExpression(bad), ParseError) << bad;
    TableScope s;
    // These three are well-formed text whose meaning fails: a function nobody defines, a division
    // by zero that must not yield infinity, and a name for which the scope throws.
    EXPECT_THROW(evaluate(*parseExpression("Unknown(1)"), s), std::runtime_error);
    EXPECT_THROW(evaluate(*parseExpression("1 / 0"), s), std::runtime_error);
    EXPECT_THROW(evaluate(*parseExpression("<NOPE>"), s), std::runtime_error);
}

TEST(ReportExpression, ATreeTallerThanTheLimitIsRefusedWhileParsing) {
    // Joins the given number of ones: chain(3, " + ") is "1 + 1 + 1", whose value equals the
    // number of terms.
    auto chain = [](int terms, const std::string& op) {
        std::string s = "1";
        for (int i = 1; i < terms; ++i) s += op + "1";
        return s;
    };
    auto parenthesised = [](int depth) { return std::string(depth, '(') + "1" + std::string(depth, ')'); };
    struct Case {
        std::string name, source, value;  // no value: refused
    };
    // A chain of n terms counts as height n, so one term above the limit is refused, and so is a
    // chain at the limit once Trim adds a level around it. Parentheses are bounded too, although
    // they do not change the value: 199 pairs pass, 200 do not.
    const std::vector<Case> cases = {
        {"a chain at the limit", chain(kMaxExpressionHeight, " + "), std::to_string(kMaxExpressionHeight)},
        {"one term more", chain(kMaxExpressionHeight + 1, " + "), ""},
        {"50,000 terms", chain(50000, "+"), ""},
        {"50,000 factors", chain(50000, "*"), ""},
        {"a chain of calls", "Trim(" + chain(kMaxExpressionHeight, " + ") + ")", ""},
        {"nested 199 deep", parenthesised(199), "1"},
        {"nested deeper", parenthesised(200), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.value.empty()) EXPECT_THROW(parseExpression(c.source), ParseError);
        else EXPECT_EQ(eval(c.source), c.value);
    }
}

TEST(ReportValue, DayNumbersReadAsDates) {
    struct Case {
        double serial;
        const char* date;  // "" when it is no date
    };
    // The whole part counts days from 30/12/1899 and the fraction is the time of day, so .75 is
    // 18:00. Below zero the fraction still runs forward: -1.25 is day -1 at 06:00, not 18:00 of
    // the day before. Day 60 is 28 February because 1900 had no leap day. Years 1 to 9999 are the
    // range, with the last day valid up to its end.
    const Case cases[] = {
        {41640, "01/01/2014 00:00:00.000"},
        {45366.75, "15/03/2024 18:00:00.000"},
        {0, "30/12/1899 00:00:00.000"},
        {-1.25, "29/12/1899 06:00:00.000"},
        {60, "28/02/1900 00:00:00.000"},
        {36585, "29/02/2000 00:00:00.000"},
        {-693593, "01/01/0001 00:00:00.000"},
        {2958465.5, "31/12/9999 12:00:00.000"},
        {2958466, ""},
        {-693594, ""},
        {std::nan(""), ""},
        {1e300, ""},
    };
    for (const Case& c : cases) {
        text::DateTime d;
        // d is read only when toDate reports success; otherwise the expected text is empty.
        const bool isDate = Value::of(c.serial).toDate(d);
        EXPECT_EQ(isDate ? text::formatDateTime("dd/mm/yyyy hh:nn:ss.zzz", d) : "", c.date) << c.serial;
    }
    EXPECT_EQ(eval("FormatDateTime('dd/mm/yyyy', 41640)"), "01/01/2014");
    EXPECT_EQ(eval("DateToStr(45366)"), "15/03/2024");
}

TEST(ReportExpression, TellsReferencesFromComparisons) {
    // "<" starts a reference only when a name and ">" follow; otherwise it compares.
    EXPECT_EQ(eval("1 < 2"), "True");
    // The first ">" closes the reference and the second one compares, 42 against 2.
    EXPECT_EQ(eval("<DOCTO_ID> > 2"), "True");
    EXPECT_EQ(eval("2 <> <DOCTO_ID>"), "True");
}

TEST(ReportFormats, DisplayPatterns) {
    // The letter picks the style: n groups thousands, f does not, d cuts 7.9 to 7, and m puts a
    // "$" in front. Text around the pattern is kept.
    EXPECT_EQ(formatPercent("%2.2n", 1234567.891), "1,234,567.89");
    EXPECT_EQ(formatPercent("%2.2f", 1234.5), "1234.50");
    EXPECT_EQ(formatPercent("%d", 7.9), "7");
    EXPECT_EQ(formatPercent("Total %2.2m", 10), "Total $10.00");
    EXPECT_EQ(formatFloat("#,##0.00", 0), "0.00");
    // Decimals marked "#" appear only when needed, so 12.5 does not become "12.50".
    EXPECT_EQ(formatFloat("#,##0.##", 12.5), "12.5");
    EXPECT_EQ(formatFloat("000", 7), "007");
    const text::DateTime dt{{2024, 1, 5}, {14, 3, 9, 0}};
    EXPECT_EQ(formatDateTimeValue("dd/mm/yyyy hh:nn:ss", dt), "05/01/2024 14:03:09");
    EXPECT_EQ(formatDateTimeValue("yyyy-mm-dd\"T\"hh:mm", dt), "2024-01-05T14:03");  // mm after hh is minutes
    EXPECT_EQ(formatDateTimeValue("dddd d", dt), "viernes 5");
}

}  // namespace
}  // namespace report::detail
