/*
 * Loads templates, keeps them parsed, and renders them with a report's own variables and data into
 * a PDF. A Template is shared read-only between reports, while each Report keeps its settings in
 * its State. Rendering lays out the pages first and then draws them, with one canvas serving both
 * steps. Variables and data sets must be set before rendering, and their names are keyed in upper
 * case. Threads share the template cache under cacheMutex; a Report has no lock of its own.
 */
#include "platform/report/report.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/report/data_source.h"
#include "platform/report/layout.h"
#include "platform/report/pdf_canvas.h"
#include "platform/report/template_model.h"
#include "platform/text/strings.h"

namespace report {
namespace {

struct CacheEntry {
    long long mtimeNs = 0;
    long long size = 0;
    std::shared_ptr<const Template> tpl;
};

// Parsed templates by path; a changed modification time or size reads the file again.
std::mutex cacheMutex;
// Entries hold shared pointers, so a report keeps its template even after the entry is replaced.
std::map<std::string, CacheEntry> cache;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error("template " + path + " cannot be opened");
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) throw Error("template " + path + " cannot be read");
    return s.str();
}

}  // namespace

Template::Template(std::shared_ptr<const detail::TemplateModel> model) : model_(std::move(model)) {}

std::shared_ptr<const Template> Template::load(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) throw Error("template " + path + " does not exist");
    if (!S_ISREG(st.st_mode)) throw Error("template " + path + " is not a file");
    // Time and size are taken before the file is read. If it changes in between, the entry holds
    // the old stamp and the next load reads it again.
    const long long mtime = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    {
        std::lock_guard<std::mutex> lock(cacheMutex);
        auto it = cache.find(path);
        if (it != cache.end() && it->second.mtimeNs == mtime && it->second.size == st.st_size) return it->second.tpl;
    }
    // Parsed outside the lock: two threads that miss at once each parse, and the last one is kept.
    auto tpl = parse(readFile(path), path);
    std::lock_guard<std::mutex> lock(cacheMutex);
    cache[path] = {mtime, static_cast<long long>(st.st_size), tpl};
    return tpl;
}

std::shared_ptr<const Template> Template::parse(std::string_view content, const std::string& name) {
    return std::make_shared<const Template>(detail::readTemplate(content, name));
}

const std::string& Template::name() const { return model_->name; }
const std::vector<Unsupported>& Template::unsupported() const { return model_->unsupported; }

std::vector<std::string> Template::variableNames() const {
    std::vector<std::string> names;
    for (const auto& v : model_->variables) names.push_back(v.name);
    return names;
}

// What a report keeps between renderings, so that it can be rendered again with one variable
// changed. Only the findings are reset each time.
struct Report::State {
    std::shared_ptr<const Template> tpl;
    detail::Variables vars;
    detail::SuppliedData data;
    std::function<void(const std::string&)> log;
    Findings findings;
};

Report::Report(std::shared_ptr<const Template> tpl) : state_(std::make_unique<State>()) {
    if (!tpl) throw Error("no template");
    state_->tpl = std::move(tpl);
    // The template's expressions are copied in as defaults, so setVariable changes this report and
    // not the shared template.
    for (const auto& v : state_->tpl->model().variables) state_->vars.exprs[text::upper(v.name)] = v.expr;
}

Report::~Report() = default;
Report::Report(Report&&) noexcept = default;

void Report::setVariable(std::string_view name, std::string expression) {
    const std::string key = text::upper(text::trim(name));
    // A name may stand in only one of the two maps; clearing both lets the last call win,
    // whichever kind it sets.
    state_->vars.exprs.erase(key);
    state_->vars.raw.erase(key);
    if (text::trim(expression).empty()) {
        state_->vars.exprs[key] = nullptr;
        return;
    }
    try {
        state_->vars.exprs[key] = detail::parseExpression(expression);
    } catch (const detail::ParseError&) {
        // A quoted text with a quote inside is no expression; it is printed as the text it holds.
        std::string t = text::trim(expression);
        // The text 'it's' has 6 characters and becomes the 4 between the outer quotes. Text
        // without both outer quotes is kept whole.
        if (t.size() >= 2 && t.front() == '\'' && t.back() == '\'') t = t.substr(1, t.size() - 2);
        state_->vars.raw[key] = t;
    }
}

void Report::setDataSet(std::string_view name, DataSet data) {
    auto rows = std::make_shared<detail::Rows>();
    for (const std::string& c : data.columns) rows->columns.push_back(text::upper(text::trim(c)));
    rows->rows.reserve(data.rows.size());
    for (std::vector<std::string>& row : data.rows) {
        std::vector<detail::Value> values;
        values.reserve(rows->columns.size());
        for (size_t i = 0; i < rows->columns.size(); ++i) {
            // Each stored row gets exactly one value per column: with three columns, a row of two
            // gets a null third, and a fourth value would be dropped. Empty text becomes null as
            // well.
            std::string v = i < row.size() ? std::move(row[i]) : std::string();
            values.push_back(v.empty() ? detail::Value::null() : detail::Value::fromFieldText(std::move(v)));
        }
        rows->rows.push_back(std::move(values));
    }
    state_->data[text::upper(text::trim(name))] = std::move(rows);
}

void Report::setLog(std::function<void(const std::string&)> log) { state_->log = std::move(log); }

std::string Report::renderPdf(db::Transaction* transaction) {
    const detail::TemplateModel& model = state_->tpl->model();
    // Starts afresh, so findings() tells of the last rendering only; a reference taken from it
    // earlier shows the new content.
    state_->findings = {};
    Findings& findings = state_->findings;
    const std::function<void(const std::string&)>& log = state_->log;
    std::unique_ptr<detail::DataSource> source;
    // Without a transaction, source stays null and the layout has only the supplied data.
    if (transaction)
        source = std::make_unique<detail::TransactionSource>(*transaction, [&](const std::string& where) {
            const std::string line = model.name + ": " + where;
            findings.unconvertible.push_back(line);
            if (log) log(line + ": bytes with no character (printed as U+FFFD)");
        });
    // Declared before measure, which refers to it. The canvas that measures is also the one that
    // draws, so heights in the layout come from the same text handling as the output.
    detail::PdfCanvas canvas(state_->log, &findings);
    detail::MeasureText measure = [&](const detail::View& v, const std::string& s, double w) {
        return canvas.measure(v, s, w);
    };
    try {
        std::vector<detail::OutputPage> pages =
            detail::layOut(model, state_->vars, state_->data, source.get(), measure, state_->log);
        return canvas.finish(pages);
    } catch (const Error&) {
        // Passed on as it is, without the report prefix added below.
        throw;
    } catch (const std::exception& e) {
        throw Error("report " + model.name + ": " + e.what());
    }
}

const Findings& Report::findings() const { return state_->findings; }

std::string Report::renderPdf(db::Transaction* transaction, const std::string& path) {
    std::string pdf = renderPdf(transaction);
    // Written beside the target and renamed over it, so that no reader sees half a file.
    static std::atomic<unsigned> counter{0};
    // The process id keeps processes apart and the counter the calls within one: out.pdf becomes,
    // say, out.pdf.tmp4711_1. Lying in the target's directory, it can be renamed without crossing
    // file systems.
    const std::string tmp = path + ".tmp" + std::to_string(getpid()) + "_" + std::to_string(++counter);
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(pdf.data(), static_cast<std::streamsize>(pdf.size()));
        out.close();
        // Checked after close, which flushes: a full disk may show only then.
        if (!out) {
            std::remove(tmp.c_str());
            throw Error("the PDF " + path + " cannot be written");
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        throw Error("the PDF " + path + " cannot be written");
    }
    return pdf;
}

}  // namespace report
