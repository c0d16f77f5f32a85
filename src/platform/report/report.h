// Report templates (the .fr3 XML format, the subset sales documents use) rendered to PDF.
//
//   auto tpl = report::Template::load(dir + "/Factura_VE_CFDI.fr3");   // parsed once, cached
//   report::Report r(tpl);                                              // one per rendering
//   r.setVariable("DOCTO_ID", "42");
//   r.setVariable("TT_LETRA", "'(MIL PESOS 00/100 M.N.)'");
//   std::string pdf = r.renderPdf(transaction);                         // the template's queries run here
//
// A Template is immutable and may be shared by any number of threads; a Report belongs to one
// thread and holds the state of one rendering. Variables are report expressions: text values
// go between single quotes, numbers as they are. The template's queries run on the caller's
// transaction, which the rendering neither commits nor rolls back.
//
// Data the application has in memory reaches a template as a data set of its own
// (TfrxUserDataSet in the file, so that a designer still opens it): the template declares the
// name and its fields, the application hands the rows over with Report::setDataSet.
//
// What the layer does not support (scripts, rich text, charts, subreports, cross-tabs, ...) is
// listed by Template::unsupported(); rendering skips it and reports each skip to the log.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace db {
class Transaction;
}

namespace report {

namespace detail {
struct TemplateModel;
}

// A template that cannot be read, a query or an expression that fails while rendering, or a
// PDF that cannot be written.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One construct of a template that the layer does not render.
struct Unsupported {
    std::string object;  // the component's name, or the part of the template
    std::string what;    // what it is, in a few words
};

// Rows of text values for an application-provided data set. A value reads as a number or a date
// where it is one, keeping the text it was given for printing; an empty value reads as null.
struct DataSet {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;  // one value per column
};

// What a rendering printed other than as it was given, one line each ("memo: text"), also
// written to the log. `cut`: a text drawn cut off at its memo's edges (it needs more room than
// the memo has, and the memo does not grow); `unconvertible`: a value with bytes that have no
// character in the character set they were read in, each printed as U+FFFD.
struct Findings {
    std::vector<std::string> cut;
    std::vector<std::string> unconvertible;
};

class Template {
public:
    // Reads and parses the file, or returns the parsed template cached for the same path and
    // modification time. Throws Error when the file cannot be read or is no template.
    static std::shared_ptr<const Template> load(const std::string& path);
    // Parses template text without caching it; `name` appears in messages.
    static std::shared_ptr<const Template> parse(std::string_view content, const std::string& name);

    const std::string& name() const;
    const std::vector<Unsupported>& unsupported() const;
    std::vector<std::string> variableNames() const;

    explicit Template(std::shared_ptr<const detail::TemplateModel> model);
    const detail::TemplateModel& model() const { return *model_; }

private:
    std::shared_ptr<const detail::TemplateModel> model_;
};

class Report {
public:
    explicit Report(std::shared_ptr<const Template> tpl);
    ~Report();
    Report(Report&&) noexcept;

    // Replaces the value of the template's variable of that name, or adds the variable.
    void setVariable(std::string_view name, std::string expression);
    // Hands over the rows of the template's application-provided data set of that name (its
    // fields are the template's, plus any column given here); replaces what was given before.
    // A data set the template declares and the application never gives has no rows.
    void setDataSet(std::string_view name, DataSet data);
    // Receives one line for each construct skipped and each expression that failed; the
    // default writes nothing.
    void setLog(std::function<void(const std::string&)> log);

    // Lays the report out and returns the PDF (fonts embedded). `transaction` may be null for
    // a template without queries. Throws Error on failure.
    std::string renderPdf(db::Transaction* transaction);
    // The same, also writing the PDF to `path` (replacing a file of that name whole).
    std::string renderPdf(db::Transaction* transaction, const std::string& path);
    // What the last rendering printed cut off or could not convert.
    const Findings& findings() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace report
