/*
 * Turns a template and its data into finished pages of positioned items. An engine sorts the bands
 * of each template page into a tree of data bands and walks it row by row. A band is evaluated at
 * the current row into items relative to itself, which are then placed at a running vertical
 * position, on a new page when the room is short. The engine is also the Scope its expressions
 * read, so the row, line number, page number and totals have to be right before a band is
 * evaluated. Where bands must stay together, the state is marked, and restored for a second
 * printing when the first one broke across pages.
 */
#include "platform/report/layout.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

#include "platform/text/format.h"
#include "platform/text/strings.h"

namespace report::detail {
namespace {

// Page sizes and margins are in millimetres, band and view measures already in pixels at 96 to the
// inch. A height of 297 mm gives about 1122.5 px.
constexpr double kPxPerMm = 96.0 / 25.4;
constexpr int kMaxPages = 5000;

// One data band with the bands that frame its loop. A node is owned by its parent's `details`, or
// by `roots` in runPage() when it has no parent, so `parent` is a plain back pointer.
struct DataNode {
    const Band* band = nullptr;
    const Band* header = nullptr;
    const Band* footer = nullptr;
    std::vector<const Band*> groupHeaders;  // outer to inner
    std::vector<const Band*> groupFooters;  // inner to outer
    DataNode* parent = nullptr;
    std::vector<std::unique_ptr<DataNode>> details;
};

// A data set and its current row. `rows` starts as an empty set, not as null, so it can be read
// before the first opening. `row` may lie past the end, which field() answers with null.
struct OpenSet {
    const Query* query = nullptr;  // null for rows the application provides
    std::shared_ptr<const Rows> rows = std::make_shared<const Rows>();
    std::vector<std::string> declared;  // fields an application data set declares: null where not given
    size_t row = 0;
    // `opening` is set while the query's parameters are evaluated; open() uses it to stop a query
    // that depends on itself.
    bool open = false, opening = false;
};

// `min` and `max` mean something only once `count` is above 0. Values 4, 2 and 9 give sum 15,
// count 3, min 2 and max 9.
struct Accumulator {
    double sum = 0, min = 0, max = 0;
    long long count = 0;
};

// State of one rendering. It keeps references to the constructor's arguments, which must outlive
// it, and run() moves the pages out, so an engine serves for one run.
class Engine : public Scope {
public:
    Engine(const TemplateModel& m, const Variables& vars, const SuppliedData& supplied, DataSource* data,
           const MeasureText& measure, const LogLine& log)
        : m_(m), vars_(vars), data_(data), measure_(measure), log_(log) {
        for (const Query& q : m.queries) sets_[text::upper(q.name)].query = &q;
        for (const UserDataSet& u : m.userDataSets) {
            OpenSet& s = sets_[text::upper(u.name)];
            // Declared fields become the columns of a set without rows, so reading one gives null
            // instead of an error while the application supplies nothing.
            auto empty = std::make_shared<Rows>();
            empty->columns = u.fields;
            s.rows = std::move(empty);
            s.declared = u.fields;
        }
        // Supplied rows take the place of a query of the same name: with `query` cleared, open()
        // just rewinds them. Their names must already be in upper case, since set() looks them up
        // that way.
        for (const auto& [name, rows] : supplied) {
            OpenSet& s = sets_[name];
            s.query = nullptr;
            s.rows = rows;
        }
        // Each aggregate is filed twice: under the data band whose rows feed it, and under the
        // band whose printing ends its total. The pointers lead into the model's own list.
        for (const AggregateUse& a : m.aggregates) {
            byDataBand_[text::upper(a.dataBand)].push_back(&a);
            byOwner_[text::upper(a.ownerBand)].push_back(&a);
        }
        for (const Page& p : m.pages)
            for (const Band& b : p.bands)
                for (const View& v : b.views)
                    if (v.kind == View::Kind::Picture && !v.dataField.empty())
                        blobColumns_[text::upper(v.dataset)].insert(text::upper(v.dataField));
        // Taken once, so that DATE, TIME and NOW agree on all pages however long the rendering
        // takes.
        today_ = text::now();
    }

    std::vector<OutputPage> run() {
        for (const Page& p : m_.pages) runPage(p);
        if (!pages_.empty()) finishPage(true);
        // The page count is known only now, so texts carry a mark for it until here.
        const std::string total = std::to_string(pages_.size());
        for (OutputPage& p : pages_)
            for (Item& it : p.items)
                if (it.text.find(kTotalPagesMark) != std::string::npos)
                    it.text = text::replaceAll(it.text, kTotalPagesMark, total);
        // A member is not moved by a plain return; without std::move all pages would be copied.
        return std::move(pages_);
    }

    // The built-in names are tried first and so win over a template variable of the same name;
    // then come variables with an expression, then plain values. Names are matched without regard
    // to case.
    Value variable(const std::string& name) override {
        const std::string key = text::upper(name);
        if (key == "PAGE" || key == "PAGE#") return Value::of(double(pageNo_));
        // A text mark, not a number: run() replaces it in the finished items.
        if (key == "TOTALPAGES" || key == "TOTALPAGES#") return Value::of(std::string(kTotalPagesMark));
        if (key == "LINE" || key == "LINE#") return Value::of(double(line_));
        if (key == "DATE") return Value::of(text::DateTime{today_.date, {}});
        if (key == "TIME") {
            Value v = Value::of(text::DateTime{{}, today_.time});
            v.text = text::formatDateTime("hh:nn:ss", today_);
            return v;
        }
        if (key == "NOW") return Value::of(today_);
        if (auto it = vars_.exprs.find(key); it != vars_.exprs.end()) {
            if (!it->second) return Value::null();
            // Variables may refer to other variables, up to 32 deep. With A defined by B and B by
            // A, the 33rd call throws here. The guard does not exist yet at that point, so the
            // count is taken back by hand; otherwise it would stay raised after evalQuiet() has
            // caught the error.
            if (++depth_ > 32) {
                --depth_;
                throw std::runtime_error("variable " + name + " refers to itself");
            }
            struct Guard {
                int& d;
                ~Guard() { --d; }
            } g{depth_};
            return evaluate(*it->second, *this);
        }
        if (auto it = vars_.raw.find(key); it != vars_.raw.end()) return Value::of(it->second);
        throw std::runtime_error("unknown variable " + name);
    }

    Value field(const std::string& dataset, const std::string& fieldName) override {
        OpenSet& s = set(dataset);
        // A data set that no band has opened yet is opened by its first use and stands at its
        // first row.
        if (!s.open) open(s);
        const std::string key = text::upper(fieldName);
        const Rows& rows = *s.rows;
        auto col = std::find(rows.columns.begin(), rows.columns.end(), key);
        if (col == rows.columns.end()) {
            // The application declared this field but its rows came without it, which counts as
            // null; an undeclared name is an error. Column names are compared with an upper-case
            // key, so they must be stored in upper case.
            if (std::find(s.declared.begin(), s.declared.end(), key) != s.declared.end()) return Value::null();
            throw std::runtime_error("field " + fieldName + " is not in data set " + dataset);
        }
        // Covers an empty set, where row 0 is already past the end.
        if (s.row >= rows.rows.size()) return Value::null();
        return rows.rows[s.row][col - rows.columns.begin()];
    }

    Value aggregate(const Expr& call) override {
        // Totals are kept by the address of the call's node, so two calls with the same text have
        // totals of their own. Before any row has been counted, COUNT, AVG and SUM give 0, MIN and
        // MAX null.
        auto it = acc_.find(&call);
        const Accumulator a = it == acc_.end() ? Accumulator{} : it->second;
        const std::string f = text::upper(call.name);
        if (f == "COUNT") return Value::of(double(a.count));
        if (f == "AVG") return Value::of(a.count ? a.sum / a.count : 0.0);
        if (f == "MIN") return a.count ? Value::of(a.min) : Value::null();
        if (f == "MAX") return a.count ? Value::of(a.max) : Value::null();
        return Value::of(a.sum);
    }

private:
    OpenSet& set(const std::string& name) {
        auto it = sets_.find(text::upper(name));
        if (it == sets_.end()) throw std::runtime_error("data set " + name + " is not defined in the template");
        return it->second;
    }

    // Loads the rows and goes back to the first one. A query is run again at each call, with
    // parameters evaluated at that moment, which is how a detail set follows its master's current
    // row.
    void open(OpenSet& s) {
        if (!s.query) {  // rows in memory: only the position starts again
            s.row = 0;
            s.open = true;
            return;
        }
        // A parameter reading a field of this set while it is not open yet comes back here through
        // field(); without this check the two would call each other without end.
        if (s.opening) throw std::runtime_error("the parameters of " + s.query->name + " refer to its own fields");
        // Thrown as Error because evalQuiet() and evalField() let that type pass, so the rendering
        // ends instead of printing nulls.
        if (!data_) throw Error("template " + m_.name + " runs queries but no database transaction was given");
        s.opening = true;
        std::vector<Value> params;
        try {
            for (const QueryParam& p : s.query->params)
                params.push_back(p.expr ? evaluate(*p.expr, *this) : Value::null());
        } catch (...) {
            // Without this, a later opening would be refused as a self-reference although only a
            // parameter had failed.
            s.opening = false;
            throw;
        }
        s.opening = false;
        auto blobs = blobColumns_.find(text::upper(s.query->name));
        // A lasting empty set lets the call below bind a reference in both cases without copying
        // the column names.
        static const std::set<std::string> none;
        try {
            s.rows = std::make_shared<const Rows>(
                data_->run(*s.query, params, blobs == blobColumns_.end() ? none : blobs->second));
        } catch (const std::exception& e) {
            // Failures of the query become an Error, so they end the rendering even when the set
            // was opened from inside a memo's expression.
            throw Error("query " + s.query->name + " failed: " + e.what());
        }
        s.row = 0;
        s.open = true;
    }

    // The same line is logged once per rendering: a bad expression in a band of 1000 rows gives
    // one message, not 1000.
    void warn(const std::string& object, const std::string& what) {
        if (!log_) return;
        const std::string line = m_.name + ": " + object + ": " + what;
        if (logged_.insert(line).second) log_(line);
    }

    // --- structure of one page's bands

    void runPage(const Page& p) {
        page_ = &p;
        bandsByName_.clear();
        title_ = summary_ = pageHeader_ = pageFooter_ = columnHeader_ = columnFooter_ = overlay_ = nullptr;
        std::vector<std::unique_ptr<DataNode>> roots;
        // Bands named as a child are collected first, because the owner may come before or after
        // them. They print after their owner and are passed over in the second loop, whatever
        // their kind.
        std::set<std::string> children;
        for (const Band& b : p.bands) {
            bandsByName_[text::upper(b.name)] = &b;
            if (!b.child.empty()) children.insert(text::upper(b.child));
        }
        // Headers and group headers wait here for the next data band, since they come before it in
        // the template; footers come after their data band and are attached through `last`.
        const Band* pendingHeader = nullptr;
        std::vector<const Band*> pendingGroups;
        // The latest data band at each level, indexed by the level itself, so a data band's level
        // must not exceed 3.
        DataNode* lastAt[4] = {nullptr, nullptr, nullptr, nullptr};
        DataNode* last = nullptr;
        for (const Band& b : p.bands) {
            if (children.count(text::upper(b.name))) continue;
            switch (b.kind) {
                case BandKind::ReportTitle: title_ = &b; break;
                case BandKind::ReportSummary: summary_ = &b; break;
                case BandKind::PageHeader: pageHeader_ = &b; break;
                case BandKind::PageFooter: pageFooter_ = &b; break;
                case BandKind::ColumnHeader: columnHeader_ = &b; break;
                case BandKind::ColumnFooter: columnFooter_ = &b; break;
                case BandKind::Header: pendingHeader = &b; break;
                case BandKind::GroupHeader: pendingGroups.push_back(&b); break;
                case BandKind::Child:
                    if (b.name == "\x01page") overlay_ = &b;
                    else warn(b.name, "child band that no band names (not printed)");
                    break;
                case BandKind::Footer:
                case BandKind::GroupFooter: {
                    // Goes up from the latest data band to the nearest one with a free place.
                    // After a master and its detail, the first footer goes to the detail and the
                    // second to the master. Group footers do the same, a band taking as many as it
                    // has group headers.
                    DataNode* n = last;
                    if (b.kind == BandKind::Footer) {
                        while (n && n->footer) n = n->parent;
                        if (n) n->footer = &b;
                    } else {
                        while (n && n->groupFooters.size() >= n->groupHeaders.size()) n = n->parent;
                        if (n) n->groupFooters.push_back(&b);
                    }
                    if (!n) warn(b.name, "footer without a data band (not printed)");
                    break;
                }
                default: {  // data bands
                    auto node = std::make_unique<DataNode>();
                    node->band = &b;
                    node->header = pendingHeader;
                    node->groupHeaders = std::move(pendingGroups);
                    pendingHeader = nullptr;
                    // A moved-from vector has no promised content, so it is emptied before the
                    // next band collects its groups.
                    pendingGroups.clear();
                    const int level = b.level();
                    // A detail hangs under the latest band one level up; with none there, it
                    // becomes a root and prints by itself.
                    DataNode* parent = level > 1 ? lastAt[level - 1] : nullptr;
                    node->parent = parent;
                    DataNode* raw = node.get();
                    if (parent) parent->details.push_back(std::move(node));
                    else roots.push_back(std::move(node));
                    lastAt[level] = raw;
                    // Deeper levels are forgotten, so a level 3 band after a new master cannot
                    // attach to a level 2 band of the master before it.
                    for (int l = level + 1; l < 4; ++l) lastAt[l] = nullptr;
                    last = raw;
                }
            }
        }

        if (!pages_.empty()) finishPage();
        startPage(true);
        for (const auto& root : roots) printData(*root);
        if (summary_) printBand(*summary_);
    }

    // --- pages

    double pageBottom() const {
        // Where the body must end, measured from the top of the page. With a 297 mm page, a 10 mm
        // margin and a 40 px page footer it is 1084.7 - 40 = 1044.7. Room for the footer is kept
        // on pages that do not print it, too.
        double bottom = page_->paperHeight * kPxPerMm - page_->marginBottom * kPxPerMm;
        if (pageFooter_) bottom -= pageFooter_->height;
        if (columnFooter_) bottom -= columnFooter_->height;
        return bottom;
    }

    void startPage(bool firstOfTemplate) {
        // Checked before the page is added: page 5000 is still made, the next one throws. This
        // also ends a layout that would go on adding pages.
        if (pages_.size() >= kMaxPages)
            throw Error("report " + m_.name + " exceeds " + std::to_string(kMaxPages) + " pages");
        pages_.push_back({page_->paperWidth, page_->paperHeight, {}});
        const size_t page = pages_.size();
        ++pageNo_;
        firstPage_ = firstOfTemplate;
        top_ = y_ = page_->marginTop * kPxPerMm;
        // The overlay's items come first in the page's list and take no room from the bands.
        if (overlay_) {
            const double saved = y_;
            emit(*overlay_);
            y_ = saved;
        }
        if (firstOfTemplate && title_) printBand(*title_);
        if (pageHeader_ && (pageHeader_->printOnFirstPage || !firstOfTemplate)) printBand(*pageHeader_);
        if (columnHeader_) printBand(*columnHeader_);
        if (!firstOfTemplate)
            for (const Band* h : std::vector<const Band*>(reprint_)) printBand(*h);
        // A title taller than the page has gone on to pages of their own, which set their top.
        if (pages_.size() == page) top_ = y_;
    }

    // Listed for reprinting only after it has printed: if the header itself moves to a new page,
    // startPage() would otherwise print it there a second time.
    void printHeader(const Band& h) {
        printBand(h);
        if (h.reprintOnNewPage) reprint_.push_back(&h);
    }

    // Must run before the matching footer prints, or a footer that lands on a new page would bring
    // its header along. Null is accepted, for bands without a header.
    void headerDone(const Band* h) {
        if (h) reprint_.erase(std::remove(reprint_.begin(), reprint_.end(), h), reprint_.end());
    }

    // The column footer follows directly on the last band, while the page footer has a fixed place
    // at the bottom margin, so y_ is set for it. `firstPage_` refers to the first page of a
    // template page, `last` to the last page of the whole report.
    void finishPage(bool last = false) {
        if (columnFooter_) printBand(*columnFooter_);
        if (pageFooter_ && (pageFooter_->printOnFirstPage || !firstPage_) && (pageFooter_->printOnLastPage || !last)) {
            y_ = page_->paperHeight * kPxPerMm - page_->marginBottom * kPxPerMm - pageFooter_->height;
            printBand(*pageFooter_);
        }
    }

    void newPage() {
        finishPage();
        startPage(false);
    }

    // --- bands

    // Where a data band's loop over its rows stands.
    struct DataLoop {
        // The values of the group conditions at the last printed record; openGroups() compares the
        // next record with them.
        std::vector<Value> groupValues;
        bool anyRow = false;
        // The last row that passed the filter; group footers go back to it.
        size_t prevRow = 0;
        int printed = 0;  // rows that passed the filter: what Line# counts
    };

    // The rows of a data band: its dataset's (opened again for each master row, with the
    // parameters of that row, and left in `s`) or its RowCount; 0 when the dataset is unknown.
    size_t dataRows(const Band& b, OpenSet*& s) {
        // Without a data set the band prints RowCount times and `s` stays null, which callers have
        // to check. A negative count prints nothing.
        if (b.dataset.empty()) return static_cast<size_t>(std::max(0, b.rowCount));
        try {
            s = &set(b.dataset);
        } catch (const std::runtime_error& e) {
            warn(b.name, e.what());
            return 0;
        }
        // Outside the try on purpose: an unknown name is logged, but a query that fails ends the
        // rendering. The set is opened even when it is open already, because the master's row may
        // have changed.
        open(*s);
        return s->rows->rows.size();
    }

    // The group headers the record at row `r` opens: all at the first record, else those from
    // the first group whose condition's value changed, after closing the groups it ends at the
    // previous row.
    void openGroups(const DataNode& node, DataLoop& loop, OpenSet* s, size_t r) {
        // The conditions are evaluated at row `r`, already the current one. A group without a
        // condition has the same value on all rows and so never starts a change itself.
        const size_t groups = node.groupHeaders.size();
        std::vector<Value> values(groups);
        for (size_t g = 0; g < groups; ++g)
            if (node.groupHeaders[g]->condition)
                values[g] = evalQuiet(*node.groupHeaders[g]->condition, node.groupHeaders[g]->name);
        // `changed` equal to `groups` means that no group changes. With two groups, going from (A,
        // 1) to (A, 2) gives 1 and reopens the inner one; going to (B, 2) gives 0 and reopens
        // both, even where the inner value stays the same.
        size_t changed = loop.anyRow ? groups : 0;
        if (loop.anyRow) {
            for (size_t g = 0; g < groups; ++g) {
                if (compare(values[g], loop.groupValues[g]) != 0 ||
                    values[g].toString() != loop.groupValues[g].toString()) {
                    changed = g;
                    break;
                }
            }
            if (changed < groups) {
                // Footers must show fields of the group they close, so the row steps back for them
                // and returns before the new headers print.
                if (s) s->row = loop.prevRow;
                closeGroups(node, changed);
                if (s) s->row = r;
            }
        }
        for (size_t g = changed; g < groups; ++g) printHeader(*node.groupHeaders[g]);
        loop.groupValues = std::move(values);
        loop.anyRow = true;
        loop.prevRow = r;
    }

    void printData(const DataNode& node) {
        const Band& b = *node.band;
        OpenSet* s = nullptr;
        const size_t count = dataRows(b, s);
        // No rows means no header and no footer either. If there are rows but the filter drops
        // them all, both are still printed.
        if (count == 0) return;
        if (node.header) printHeader(*node.header);
        using Loop = DataLoop;
        Loop loop;
        loop.groupValues.resize(node.groupHeaders.size());
        // Details count their own lines in line_, so close() gives the outer band's number back.
        const int savedLine = line_;
        // One record with the group bands it opens and its details; false when the filter skips it.
        auto record = [&](size_t r) {
            if (s) s->row = r;
            line_ = loop.printed + 1;
            if (b.filter && !evalBool(*b.filter, b.name)) return false;
            ++loop.printed;
            openGroups(node, loop, s, r);
            printBand(b);
            for (const auto& d : node.details) {
                printData(*d);
                // A detail may loop over the same data set and leave its position elsewhere; the
                // next detail has to see this record again.
                if (s) s->row = r;
            }
            return true;
        };
        // The order matters: group footers come before the band's footer, and the header is off
        // the reprint list before that footer can start a page.
        auto close = [&] {
            if (loop.anyRow) closeGroups(node, 0);
            line_ = savedLine;
            headerDone(node.header);
            if (node.footer) printBand(*node.footer);
        };

        std::optional<Mark> beforeLast;  // KeepFooter: where the last record began, and the loop then
        Loop loopBeforeLast;
        size_t lastRow = 0;
        for (size_t r = 0; r < count; ++r) {
            // The loop's state before this record, needed to print it a second time.
            const Loop before = loop;
            std::optional<Mark> here;
            // A mark copies the totals and the reprint list, so it is taken for each row only
            // where the footer has to be kept.
            if (b.keepFooter) here = mark();
            bool printedRow = false;
            if (b.keepTogether) {
                // This may run twice. Without going back to `before`, the second run would take
                // the groups as already open and count the record's line twice.
                keepTogether([&] {
                    loop = before;
                    printedRow = record(r);
                });
            } else {
                printedRow = record(r);
            }
            if (printedRow && here) {
                beforeLast = std::move(here);
                loopBeforeLast = before;
                lastRow = r;
            }
        }
        const size_t pagesBeforeClose = pages_.size();
        close();
        // The footer went to a page of its own: the last record goes there with it.
        if (beforeLast && node.footer && pages_.size() > pagesBeforeClose && beforeLast->pages == pagesBeforeClose &&
            !beforeLast->atTop()) {
            // Takes back the footer, its page and the last record with its details. Restoring also
            // puts the band's headers back on the reprint list, so newPage() prints them above the
            // record. A record that began at the top of its page stays, as a move would gain no
            // room.
            restore(*beforeLast);
            loop = loopBeforeLast;
            newPage();
            record(lastRow);
            close();
        }
    }

    // What printing has done so far, to take back what a band printed on the wrong page.
    struct Mark {
        // `items` counts those of the last page only. Positions in data sets and logged lines are
        // not part of a mark, so they are not taken back.
        size_t pages = 0, items = 0;
        double y = 0, top = 0;
        int pageNo = 0, line = 0;
        bool firstPage = false;
        std::vector<const Band*> reprint;
        std::map<const Expr*, Accumulator> acc;
        // The small tolerance absorbs rounding from adding up heights.
        bool atTop() const { return y <= top + 0.01; }
    };

    Mark mark() const {
        return {pages_.size(),
                pages_.empty() ? 0 : pages_.back().items.size(),
                y_,
                top_,
                pageNo_,
                line_,
                firstPage_,
                reprint_,
                acc_};
    }

    // Works only backwards, to a mark taken earlier in this run. Cutting the last page's items is
    // enough, because items are only ever added to the last page.
    void restore(const Mark& m) {
        pages_.resize(m.pages);
        if (!pages_.empty()) pages_.back().items.resize(m.items);
        y_ = m.y;
        top_ = m.top;
        pageNo_ = m.pageNo;
        line_ = m.line;
        firstPage_ = m.firstPage;
        reprint_ = m.reprint;
        acc_ = m.acc;
    }

    // Prints what `block` prints on one page: when it ran onto another page, having started below
    // the top of its own, it is taken back and printed again from the top of a new page.
    template <class Block>
    void keepTogether(Block&& block) {
        // `block` must be repeatable; queries of its details are run again the second time. That
        // second run is not checked, so a block taller than a page simply goes on over the next
        // ones.
        const Mark m = mark();
        block();
        if (pages_.size() == m.pages || m.atTop()) return;
        restore(m);
        newPage();
        block();
    }

    void closeGroups(const DataNode& node, size_t downTo) {
        const size_t groups = node.groupHeaders.size();
        // Runs from the innermost group out to `downTo`. With three groups and downTo 1, g is 2
        // then 1 and k is 0 then 1. A group without a footer still has its header taken off the
        // reprint list.
        for (size_t g = groups; g-- > downTo;) {
            const size_t k = groups - 1 - g;  // footers run inner to outer
            headerDone(node.groupHeaders[g]);
            if (k < node.groupFooters.size()) printBand(*node.groupFooters[k]);
        }
    }

    bool evalBool(const Expr& e, const std::string& object) { return evalQuiet(e, object).toBool(); }

    // Keeps a bad expression from ending the report: it is logged and counts as null. An Error,
    // such as a failed query, passes through.
    Value evalQuiet(const Expr& e, const std::string& object) {
        try {
            return evaluate(e, *this);
        } catch (const Error&) {
            throw;
        } catch (const std::exception& ex) {
            warn(object, ex.what());
            return Value::null();
        }
    }

    std::string display(const View& v, const Value& value) {
        // Tests the value, not the formatted text: 0.001 under a pattern with two decimals is
        // still shown.
        if (v.hideZeros && value.kind == Value::Kind::Number && value.number == 0) return "";
        if (v.formatKind == FormatKind::Numeric && value.numeric()) {
            const std::string& f = v.formatPattern;
            // A percent sign chooses between the two pattern languages: "%2.2n" goes to
            // formatPercent(), "#,##0.00" to formatFloat(). A value that does not suit the view's
            // format is shown as its plain text.
            return f.find('%') != std::string::npos ? formatPercent(f, value.toNumber())
                                                    : formatFloat(f, value.toNumber());
        }
        text::DateTime d;
        if (v.formatKind == FormatKind::DateTime && value.toDate(d)) return formatDateTimeValue(v.formatPattern, d);
        return value.toString();
    }

    std::string memoText(const View& v) {
        std::string out;
        for (const TextPart& part : v.text) {
            // A part without an expression is either fixed text or, when it has a source, an
            // expression that was not understood; the latter is logged and prints nothing.
            if (!part.expr) {
                if (part.source.empty()) out += part.literal;
                else warn(v.name, "expression not understood: [" + part.source + "]");
                continue;
            }
            out += display(v, evalQuiet(*part.expr, v.name));
        }
        return out;
    }

    // Evaluates a band's views into items relative to the band, and its height once stretched.
    double evaluateBand(const Band& b, std::vector<Item>& items) {
        // Changes neither the page nor the totals, so printBand() can call it again for another
        // page.
        double height = b.height;
        for (const View& v : b.views) {
            if (!v.visible) continue;
            Item it;
            // The finished pages keep this pointer, so the model must outlive them.
            it.view = &v;
            it.x = v.left, it.y = v.top, it.w = v.width, it.h = v.height;
            switch (v.kind) {
                case View::Kind::Memo:
                    it.text = memoText(v);
                    if (b.stretched && v.stretch != Stretch::None && measure_) {
                        // The text is measured at the width between the side gaps: a view 200 wide
                        // with gapX 2 is measured at 196. The gaps above and below are added back,
                        // and the view never gets lower than designed.
                        const double need = measure_(v, it.text, v.width - 2 * v.gapX) + 2 * v.gapY;
                        it.h = std::max(v.height, need);
                    }
                    break;
                case View::Kind::Picture:
                    if (!v.dataField.empty()) {
                        Value bytes = evalField(v.dataset, v.dataField, v.name);
                        if (!bytes.isNull() && !bytes.text.empty())
                            it.image = std::make_shared<const std::string>(bytes.text);
                    } else {
                        it.image = v.image;
                    }
                    break;
                case View::Kind::QrCode:
                    it.text = v.codeExpr ? evalQuiet(*v.codeExpr, v.name).toString() : v.codeText;
                    break;
                default: break;
            }
            items.push_back(std::move(it));
        }
        // A fixed band keeps its height even when a view reaches below it.
        if (!b.stretched) return b.height;
        // Moves come first because they decide how far down the views reach. Only with that final
        // height can the MaxHeight views be drawn out to the bottom of the band.
        shiftBelowGrown(items);
        for (const Item& it : items) height = std::max(height, it.y + it.h);
        for (Item& it : items)
            if (it.view->stretch == Stretch::MaxHeight) it.h = std::max(it.h, height - it.y);
        return height;
    }

    // Views below one that grew move down by its growth, as the designer's shift modes say.
    static void shiftBelowGrown(std::vector<Item>& items) {
        std::vector<size_t> order(items.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        // Going from top to bottom means that the move of a view above is final before those below
        // it use it.
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return items[a].view->top < items[b].view->top; });
        std::vector<double> shift(items.size(), 0);
        for (size_t oi = 0; oi < order.size(); ++oi) {
            const size_t i = order[oi];
            const View& v = *items[i].view;
            if (v.shift == Shift::Never) continue;
            for (size_t oj = 0; oj < oi; ++oj) {
                const size_t j = order[oj];
                const View& u = *items[j].view;
                // Growth is measured against the designed height, and "above" is judged by
                // designed positions, so moves already made do not change which views count.
                const double growth = items[j].h - u.height;
                if (growth <= 0 && shift[j] == 0) continue;
                if (u.top + u.height > v.top + 0.01) continue;  // not above this one
                if (v.shift == Shift::WhenOverlapped) {
                    // Overlapped where the view above now ends, after its own move and growth.
                    const bool across = u.left < v.left + v.width && v.left < u.left + u.width;
                    if (!across || items[j].y + items[j].h <= v.top + 0.01) continue;
                }
                // Moves add up down a chain, but side by side the largest counts. If A grows by
                // 30, B below it moves 30; if B grows by 10 as well, C below B moves 40. Two
                // neighbours growing by 10 and 30 move a view below both by 30.
                shift[i] = std::max(shift[i], shift[j] + std::max(0.0, growth));
            }
            items[i].y += shift[i];
        }
    }

    Value evalField(const std::string& ds, const std::string& f, const std::string& object) {
        try {
            return field(ds, f);
        } catch (const Error&) {
            throw;
        } catch (const std::exception& e) {
            warn(object, e.what());
            return Value::null();
        }
    }

    // Does not advance y_ and never breaks the page, unlike printBand().
    void emit(const Band& b) {
        std::vector<Item> items;
        evaluateBand(b, items);
        place(items);
    }

    // Puts band-relative items on the page, the band's `offset` at the current position.
    void place(std::vector<Item>& items, double offset = 0) {
        // Moves the items out of `items`, and leaves y_ to the caller. An item at 500 in its band,
        // with offset 480 and y_ at 100, lands at 120.
        const double x0 = page_->marginLeft * kPxPerMm;
        for (Item& it : items) {
            it.x += x0;
            it.y += y_ - offset;
            pages_.back().items.push_back(std::move(it));
        }
    }

    // A band taller than the room on a page goes on over the pages that follow, each view on the
    // page where its top falls; a view that does not fit where it falls is cut off, and logged.
    void placeAcrossPages(std::vector<Item> items, double height) {
        // Example: room 600 on each page, height 1500, views at 0, 700 and 1300. The first page
        // takes the view at 0, the second starts at offset 700, the third at 1300, and y_ ends 200
        // below the top of that last part.
        double offset = 0;  // the band-relative position at the top of this page's part
        for (;;) {
            const double room = pageBottom() - y_;
            std::vector<Item> here, later;
            // With no room at all, everything is placed here; otherwise headers that fill the page
            // would make the loop add pages without end.
            for (Item& it : items) (room <= 0 || it.y - offset < room - 0.01 ? here : later).push_back(std::move(it));
            for (const Item& it : here)
                if (it.y - offset + it.h > room + 0.01)
                    warn(it.view->name, "taller than the room on the page (cut off)");
            place(here, offset);
            if (later.empty()) break;
            // The next part starts at its topmost view, so empty space before it is not carried
            // over.
            offset =
                std::min_element(later.begin(), later.end(), [](const Item& a, const Item& c) { return a.y < c.y; })->y;
            items = std::move(later);
            newPage();
        }
        y_ += height - offset;
    }

    void printBand(const Band& b, int chain = 0) {
        // An invisible band does nothing at all: its rows feed no totals and its child does not
        // print.
        if (!b.visible) return;
        // These bands are printed by startPage() and finishPage() themselves; if they could start
        // a new page, the calls would recurse.
        const bool pageBand = &b == pageHeader_ || &b == pageFooter_ || &b == columnHeader_ || &b == columnFooter_;
        // Before evaluating, so that a running total shown in the band includes the current row.
        if (b.isData()) accumulate(b);
        std::vector<Item> items;
        const double height = evaluateBand(b, items);
        if (!pageBand) {
            // At the top a new page would gain nothing: startNewPage would leave an empty page
            // behind, and a band that is too tall would move on forever.
            const bool atTop = y_ <= top_ + 0.01;
            if ((b.startNewPage && !atTop) || (y_ + height > pageBottom() + 0.01 && !atTop)) {
                newPage();
                // Page numbers and the like belong to the page the band lands on.
                items.clear();
                evaluateBand(b, items);
            }
        }
        // Still too tall at the top of a page, so the band has to be split.
        if (!pageBand && y_ + height > pageBottom() + 0.01) {
            placeAcrossPages(std::move(items), height);
        } else {
            place(items);
            y_ += height;
        }
        // After the band has shown its totals, and before its child prints.
        resetOwned(b);
        if (!b.child.empty()) {
            // The child is a band of its own and may land on the next page. The limit of 16 ends a
            // circle of children naming each other.
            auto it = bandsByName_.find(text::upper(b.child));
            if (it == bandsByName_.end()) warn(b.name, "child band " + b.child + " does not exist");
            else if (chain >= 16) warn(b.name, "child bands name each other in a circle (not printed)");
            else printBand(*it->second, chain + 1);
        }
    }

    void accumulate(const Band& b) {
        auto it = byDataBand_.find(text::upper(b.name));
        if (it == byDataBand_.end()) return;
        for (const AggregateUse* a : it->second) {
            Accumulator& acc = acc_[a->call];
            // COUNT counts records without looking at its argument, so null values count too.
            const bool isCount = text::iequals(a->call->name, "COUNT");
            if (isCount || a->call->args.empty()) {
                ++acc.count;
                continue;
            }
            const double v = evalQuiet(*a->call->args[0], b.name).toNumber();
            acc.sum += v;
            // The first value sets both limits; compared with the initial 0, the minimum of 5 and
            // 7 would come out as 0.
            acc.min = acc.count ? std::min(acc.min, v) : v;
            acc.max = acc.count ? std::max(acc.max, v) : v;
            ++acc.count;
        }
    }

    void resetOwned(const Band& b) {
        if (b.isData()) return;  // a running total in a data band keeps counting
        auto it = byOwner_.find(text::upper(b.name));
        if (it == byOwner_.end()) return;
        // A missing entry reads as an empty total, so the next group starts from zero.
        for (const AggregateUse* a : it->second) acc_.erase(a->call);
    }

    const TemplateModel& m_;
    const Variables& vars_;
    DataSource* data_;
    const MeasureText& measure_;
    const LogLine& log_;

    // Keys are names in upper case, here and in the two maps that follow.
    std::map<std::string, OpenSet> sets_;
    std::map<std::string, std::set<std::string>> blobColumns_;
    std::map<std::string, std::vector<const AggregateUse*>> byDataBand_, byOwner_;
    std::map<const Expr*, Accumulator> acc_;
    std::set<std::string> logged_;
    text::DateTime today_;
    int depth_ = 0;

    const Page* page_ = nullptr;
    std::map<std::string, const Band*> bandsByName_;
    const Band *title_ = nullptr, *summary_ = nullptr, *pageHeader_ = nullptr, *pageFooter_ = nullptr;
    const Band *columnHeader_ = nullptr, *columnFooter_ = nullptr, *overlay_ = nullptr;
    std::vector<OutputPage> pages_;
    std::vector<const Band*> reprint_;  // headers whose rows are still printing
    int pageNo_ = 0, line_ = 0;
    bool firstPage_ = false;
    // Pixels from the top edge of the page: y_ is where the next band goes, top_ where the body
    // begins below the page's headers.
    double y_ = 0, top_ = 0;
};

}  // namespace

std::vector<OutputPage> layOut(const TemplateModel& model, const Variables& vars, const SuppliedData& supplied,
                               DataSource* data, const MeasureText& measure, const LogLine& log) {
    // The position in `unsupported` is also the key in `unknownNames`, so `i` must count skipped
    // entries too.
    for (size_t i = 0; i < model.unsupported.size() && log; ++i) {
        // A name the template does not declare is fine once the application sets it.
        auto name = model.unknownNames.find(i);
        if (name != model.unknownNames.end() && (vars.exprs.count(name->second) || vars.raw.count(name->second)))
            continue;
        // Nor is a data set the template leaves to the application, once the application gives it.
        const std::string& object = model.unsupported[i].object;
        // "data set " is 9 characters long, so "data set Orders" is looked up as ORDERS.
        if (object.starts_with("data set ") && supplied.count(text::upper(object.substr(9)))) continue;
        log(model.name + ": " + model.unsupported[i].object + ": skipped: " + model.unsupported[i].what);
    }
    // An Error passes on to the caller, and no partly finished pages are returned.
    return Engine(model, vars, supplied, data, measure, log).run();
}

}  // namespace report::detail
