// Reads the .fr3 XML into the template model: the subset of components that sales-document
// templates use, with every other construct recorded as unsupported.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include <pugixml.hpp>

#include "platform/report/prop_data.h"
#include "platform/report/template_model.h"
#include "platform/text/encoding.h"
#include "platform/text/strings.h"

namespace report::detail {
namespace {

// One text for the three places in check() that report a data set without a query. note() compares
// object and text, so a data set used by a band, a memo field and a picture gives one entry, not
// three.
const char* const kExternalDataset = "supplied by the application, not by a query in the template (reads as empty)";
// Names that check() accepts without a declaration. They are compared in upper case, so [page#]
// passes as well as [Page#].
const char* const kSystemNames[] = {"Page",  "Page#", "TotalPages", "TotalPages#", "Line",
                                    "Line#", "Date",  "Time",       "Now"};

// Reads a number whatever the machine's locale. A decimal comma becomes a point ("12,5" reads as
// 12.5), and a leading plus is stepped over because from_chars does not take one. Text after the
// number is ignored. A missing, unreadable, out-of-range, infinite or NaN value gives `def`, so
// callers get a finite number as long as their default is one.
double number(const pugi::xml_node& n, const char* attr, double def = 0) {
    pugi::xml_attribute a = n.attribute(attr);
    if (!a) return def;
    std::string s = text::trim(a.value());
    std::replace(s.begin(), s.end(), ',', '.');
    double v = def;
    const char* b = s.c_str();
    if (*b == '+') ++b;
    auto [p, ec] = std::from_chars(b, s.c_str() + s.size(), v);
    return ec == std::errc() && std::isfinite(v) ? v : def;
}

// An absent attribute gives `def`. One that is present but holds anything other than "True" in any
// case, an empty value included, reads as false.
bool flag(const pugi::xml_node& n, const char* attr, bool def) {
    pugi::xml_attribute a = n.attribute(attr);
    return a ? text::iequals(a.value(), "True") : def;
}

// pugixml gives an empty string for a missing attribute, so the result does not tell "missing"
// from "empty". Code that needs the difference tests n.attribute() itself.
std::string attr(const pugi::xml_node& n, const char* name) { return n.attribute(name).value(); }

// A Windows colour number: 0x00BBGGRR, system colours with the top bit set, clNone.
Color color(long long v) {
    // Both values mean no colour and give the default Color, whose `none` is true. They are
    // positive, so without this test they would reach the last line and come out as opaque white
    // and opaque black.
    if (v == 0x1FFFFFFF || v == 0x20000000) return Color{};
    // The low byte of a system colour is its index: clWindow is -16777211, that is 0xFF000005, so
    // the switch sees 5 and gives white. An index without a case of its own, such as the 8 of
    // clWindowText, prints black.
    if (v < 0) {
        switch (v & 0xFF) {
            case 5:
            case 15:
            case 24: return Color::rgb(1, 1, 1);  // window, button face, info background
            case 16: return Color::rgb(0.5, 0.5, 0.5);
            default: return Color::rgb(0, 0, 0);
        }
    }
    // Red sits in the lowest byte: clRed, 0x0000FF, gives r = 1, g = 0, b = 0, and clBlue,
    // 0xFF0000, gives b = 1.
    return Color::rgb((v & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, ((v >> 16) & 0xFF) / 255.0);
}

// Takes a colour by name in any case or as a number. `def` stands for an absent attribute only: a
// value that is neither a listed name nor a number reads as 0, which is black.
Color colorAttr(const pugi::xml_node& n, const char* name, Color def) {
    pugi::xml_attribute a = n.attribute(name);
    if (!a) return def;
    static const std::map<std::string, long long> names = {
        {"CLBLACK", 0x000000},  {"CLMAROON", 0x000080},      {"CLGREEN", 0x008000},   {"CLOLIVE", 0x008080},
        {"CLNAVY", 0x800000},   {"CLPURPLE", 0x800080},      {"CLTEAL", 0x808000},    {"CLGRAY", 0x808080},
        {"CLSILVER", 0xC0C0C0}, {"CLRED", 0x0000FF},         {"CLLIME", 0x00FF00},    {"CLYELLOW", 0x00FFFF},
        {"CLBLUE", 0xFF0000},   {"CLFUCHSIA", 0xFF00FF},     {"CLAQUA", 0xFFFF00},    {"CLWHITE", 0xFFFFFF},
        {"CLNONE", 0x1FFFFFFF}, {"CLWINDOWTEXT", -16777208}, {"CLWINDOW", -16777211}, {"CLBTNFACE", -16777201}};
    if (auto it = names.find(text::upper(text::trim(a.value()))); it != names.end()) return color(it->second);
    return color(static_cast<long long>(number(n, name)));
}

// A set written as a number ("15") or by its member names ("[ftLeft,ftTop]").
int setAttr(const pugi::xml_node& n, const char* name, std::initializer_list<const char*> members) {
    // The place of a name in `members` decides its bit, so the caller's list must follow the bit
    // order of the numeric form. With ftLeft, ftRight, ftTop, ftBottom, the value "[ftLeft,ftTop]"
    // gives 1 | 4 = 5, the same as the attribute "5". Names not in the list add nothing.
    std::string v = text::trim(n.attribute(name).value());
    if (v.empty() || v[0] != '[') return static_cast<int>(number(n, name));
    int bits = 0, bit = 1;
    for (const char* m : members) {
        for (const std::string& item : text::split(v.substr(1, v.size() - 2), ','))
            if (text::iequals(text::trim(item), m)) bits |= bit;
        bit <<= 1;
    }
    return bits;
}

// Puts a free family in place of common Windows fonts. Liberation Sans, Serif and Mono have the
// character widths of Arial, Times New Roman and Courier New, so text set in those three keeps its
// line breaks. A name not listed here goes through unchanged.
std::string fontFamily(const std::string& name) {
    if (text::iequals(name, "Arial") || text::iequals(name, "Tahoma") || text::iequals(name, "Verdana") ||
        text::iequals(name, "Calibri") || text::iequals(name, "MS Sans Serif") || text::iequals(name, "Segoe UI"))
        return "Liberation Sans";
    if (text::iequals(name, "Times New Roman")) return "Liberation Serif";
    if (text::iequals(name, "Courier New") || text::iequals(name, "Courier")) return "Liberation Mono";
    return name;
}

// Starts from the parent's font and replaces only what the element states. readPage passes the
// page's font to its bands and readBand passes the band's to its views, so a memo without font
// attributes prints in the font of its band.
Font readFont(const pugi::xml_node& n, const Font& parent) {
    Font f = parent;
    if (n.attribute("Font.Name")) f.family = fontFamily(attr(n, "Font.Name"));
    // Font.Height wins over Font.Size. Windows writes an em height as a negative number, so -13
    // becomes 13 pixels. Font.Size is in points of 1/72 inch: 10 points are 10 * 96 / 72, about
    // 13.33 pixels.
    if (n.attribute("Font.Height")) f.size = std::fabs(number(n, "Font.Height", -13));
    else if (n.attribute("Font.Size")) f.size = number(n, "Font.Size", 10) * 96.0 / 72.0;
    // No page holds a larger letter, and the font engine fails on absurd sizes in a damaged file.
    f.size = std::clamp(f.size, 0.0, 1000.0);
    // When the attribute is present it sets all four flags, so a style of "0" also clears a bold
    // inherited from the parent.
    if (n.attribute("Font.Style")) {
        const int st = setAttr(n, "Font.Style", {"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"});
        f.bold = st & 1, f.italic = st & 2, f.underline = st & 4, f.strikeout = st & 8;
    }
    f.color = colorAttr(n, "Font.Color", f.color);
    // Text needs a colour to be drawn with, so clNone falls back to black here, while for a fill
    // the same value means transparent.
    if (f.color.none) f.color = Color::rgb(0, 0, 0);
    return f;
}

// Brings line ends to a single \n, which splitting into lines relies on. The pair must be replaced
// before the lone \r, or each \r\n would become two line breaks.
std::string textAttr(const pugi::xml_node& n, const char* name) {
    std::string s = text::replaceAll(attr(n, name), "\r\n", "\n");
    std::replace(s.begin(), s.end(), '\r', '\n');
    return s;
}

// Fills one TemplateModel from the XML tree. read() walks the root's children in file order; each
// element is built as a local value and moved into the model when complete, with nested elements
// inheriting fonts on the way down. Expressions are parsed here, once, so that renderings can
// share them. What the layer does not render goes through note() into the list of unsupported
// constructs and reading continues. check() runs last, because it resolves names against
// everything that was read.
class Reader {
public:
    explicit Reader(TemplateModel& m) : m_(m) {}

    // Variables come from the root's PropData and from a Variables element, in that order. Nothing
    // merges the two, so a name given in both stands in the model twice.
    void read(const pugi::xml_node& root) {
        if (text::iequals(root.name(), "inherited"))
            note("report", "inherited report (its parent \"" + attr(root, "ParentReport") + "\" is not read)");
        readScript(root);
        if (root.attribute("PropData")) readRootProps(decodeProps(hexToBytes(attr(root, "PropData"))));
        for (pugi::xml_node n : root.children()) {
            const std::string name = n.name();
            if (name == "Variables") {
                for (pugi::xml_node item : n.children("item"))
                    addVariable(attr(item, "Name"), attr(item, "Value"), item.attribute("Value"));
            } else if (name == "TfrxDataPage" || (name == "inherited" && attr(n, "Name") == "Data")) {
                readDataPage(n);
            } else if (name == "TfrxReportPage") {
                readPage(n);
            } else if (name == "TfrxDialogPage") {
                note(attr(n, "Name"), "dialog page");
            }
        }
        // Has to follow the loop: a page may stand before the data page or the variables in the
        // file, and checking it earlier would report their names as unknown.
        check();
    }

private:
    // Records an unsupported construct once; returns its index.
    size_t note(const std::string& object, const std::string& what) {
        // Entries are only appended, so an index returned here stays valid while reading goes on.
        // check() depends on that when it uses the index as a key of unknownNames.
        for (size_t i = 0; i < m_.unsupported.size(); ++i)
            if (m_.unsupported[i].object == object && m_.unsupported[i].what == what) return i;
        m_.unsupported.push_back({object, what});
        return m_.unsupported.size() - 1;
    }

    // Compares the script without blanks and in lower case, so the empty main block "begin ...
    // end." that holds no statement is not reported, however it is laid out.
    void readScript(const pugi::xml_node& root) {
        std::string script = text::lower(attr(root, "ScriptText.Text"));
        std::string compact;
        for (char c : script)
            if (!std::isspace(static_cast<unsigned char>(c))) compact += c;
        if (!compact.empty() && compact != "beginend.") note("report", "script (ScriptText)");
    }

    void readRootProps(const Props& props) {
        if (const PropValue* vars = findProp(props, "Variables")) {
            for (const std::string& item : listStrings(*vars)) {
                std::string name, value;
                // Tells a Value that is empty from one that is missing. addVariable needs the
                // difference to know a category heading from a variable.
                bool hasValue = false;
                for (auto& [k, v] : itemAttributes(item)) {
                    if (k == "Name") name = v;
                    if (k == "Value") value = v, hasValue = true;
                }
                addVariable(name, value, hasValue);
            }
        }
    }

    // A variable is kept even when its value is empty or cannot be parsed; its `expr` is then
    // null. The name therefore still counts as declared in check(), and memos using it are not
    // reported. Names are trimmed, so " Total" with a value becomes "Total".
    void addVariable(const std::string& name, const std::string& value, bool hasValue) {
        // A name with a leading blank and no value is a category heading of the designer.
        if (name.empty() || (name[0] == ' ' && !hasValue)) return;
        Variable v;
        v.name = text::trim(name);
        v.source = value;
        if (!text::trim(value).empty()) {
            try {
                v.expr = parseExpression(value);
            } catch (const ParseError& e) {
                note("variable " + v.name, std::string("expression not understood: ") + e.what());
            }
        }
        m_.variables.push_back(std::move(v));
    }

    // The order of the tests matters. Any component that carries SQL is taken as a query whatever
    // its class, even if the class name contains "Database" or "Connection". A data set without
    // SQL is noted but not added to the model, so check() also reports the bands and fields that
    // use it.
    void readDataPage(const pugi::xml_node& page) {
        for (pugi::xml_node n : page.children()) {
            const std::string cls = n.name();
            // UserName is the name expressions use for the data set; Name is the fallback when
            // there is none.
            const std::string name = n.attribute("UserName") ? attr(n, "UserName") : attr(n, "Name");
            if (n.attribute("SQL.Text") || n.child("SQL")) {
                Query q;
                q.name = name;
                q.sql = n.attribute("SQL.Text") ? textAttr(n, "SQL.Text") : std::string(n.child("SQL").child_value());
                readParams(n, q);
                m_.queries.push_back(std::move(q));
            } else if (cls == "TfrxUserDataSet") {
                UserDataSet u;
                u.name = name;
                // One field per line. Blank lines are dropped and names go to upper case, the form
                // UserDataSet promises.
                const std::string fields =
                    n.attribute("Fields.Text") ? textAttr(n, "Fields.Text") : textAttr(n, "Fields");
                for (const std::string& f : text::split(fields, '\n'))
                    if (!text::trim(f).empty()) u.fields.push_back(text::upper(text::trim(f)));
                m_.userDataSets.push_back(std::move(u));
            } else if (cls.find("Database") != std::string::npos || cls.find("Connection") != std::string::npos) {
                note(attr(n, "Name"), "own database connection (" + cls + "): the caller's connection is used");
            } else if (!cls.empty()) {
                note(name, "data set without SQL (" + cls + ")");
            }
        }
    }

    // Parameters can stand in the binary PropData or in a Parameters element. Both are first
    // brought to the same lists of name and value pairs, PropData's first, so that one loop below
    // turns them into QueryParam entries in their original order.
    void readParams(const pugi::xml_node& n, Query& q) {
        std::vector<std::vector<std::pair<std::string, std::string>>> items;
        if (n.attribute("PropData")) {
            Props props = decodeProps(hexToBytes(attr(n, "PropData")));
            if (const PropValue* p = findProp(props, "Parameters"))
                for (const std::string& item : listStrings(*p)) items.push_back(itemAttributes(item));
        }
        for (pugi::xml_node p : n.child("Parameters").children("item")) {
            std::vector<std::pair<std::string, std::string>> a;
            for (pugi::xml_attribute x : p.attributes()) a.emplace_back(x.name(), x.value());
            items.push_back(std::move(a));
        }
        for (const auto& item : items) {
            QueryParam qp;
            std::string expr;
            for (const auto& [k, v] : item) {
                if (k == "Name") qp.name = v;
                else if (k == "DataType") qp.dataType = v;
                else if (k == "Expression") expr = v;
            }
            // A parameter without a name is dropped, since nothing in the SQL could refer to it.
            // One whose expression cannot be parsed stays in the list with a null `expr`.
            if (qp.name.empty()) continue;
            if (!text::trim(expr).empty()) {
                try {
                    qp.expr = parseExpression(expr);
                } catch (const ParseError& e) {
                    note(q.name, "parameter " + qp.name + ": expression not understood: " + e.what());
                }
            }
            q.params.push_back(std::move(qp));
        }
    }

    void readPage(const pugi::xml_node& n) {
        Page p;
        p.name = attr(n, "Name");
        p.paperWidth = number(n, "PaperWidth", 210);
        p.paperHeight = number(n, "PaperHeight", 297);
        // A size that is zero, negative or above 5000 mm falls back to A4. This comes before the
        // landscape test so that the fallback size is turned as well.
        if (p.paperWidth <= 0 || p.paperWidth > 5000) p.paperWidth = 210;
        if (p.paperHeight <= 0 || p.paperHeight > 5000) p.paperHeight = 297;
        // Swaps only when the page is still upright: 210 x 297 becomes 297 x 210, while a file
        // that already states 297 x 210 is left alone.
        if (text::iequals(attr(n, "Orientation"), "poLandscape") && p.paperWidth < p.paperHeight)
            std::swap(p.paperWidth, p.paperHeight);
        p.marginLeft = number(n, "LeftMargin", 10);
        p.marginRight = number(n, "RightMargin", 10);
        p.marginTop = number(n, "TopMargin", 10);
        p.marginBottom = number(n, "BottomMargin", 10);
        if (number(n, "Columns", 1) > 1) note(p.name, "page columns (printed as one column)");
        Font pageFont = readFont(n, Font{});
        Band overlay;  // components placed on the page itself print on every page
        overlay.kind = BandKind::Child;
        // The leading control character, which XML 1.0 does not allow in a document, keeps this
        // name apart from the names of real bands. They share one name space in check() and in the
        // aggregates.
        overlay.name = "\x01page";
        for (pugi::xml_node c : n.children()) {
            const std::string cls = c.name();
            if (auto kind = bandKind(cls)) {
                p.bands.push_back(readBand(c, *kind, pageFont));
            } else if (cls == "TfrxOverlay") {
                note(attr(c, "Name"), "overlay band");
            } else if (cls.rfind("Tfrx", 0) == 0) {
                readView(c, overlay, pageFont);
            }
        }
        // Later steps rely on this order: defaultDataBand looks upwards from a band by index. The
        // sort is stable, so bands with the same Top keep their order in the file. The overlay is
        // added afterwards; with its Top of 0 the sort would move it in among the first bands.
        std::stable_sort(p.bands.begin(), p.bands.end(), [](const Band& a, const Band& b) { return a.top < b.top; });
        if (!overlay.views.empty()) p.bands.push_back(std::move(overlay));
        // Runs after the sort because it works with band positions, and before the move because it
        // still reads `p`. The Expr pointers it stores stay good: moving the page moves the owning
        // pointers, not the nodes they point to.
        collectAggregates(p);
        m_.pages.push_back(std::move(p));
    }

    // An empty result tells readPage that the element is no band, and it then tries it as an
    // overlay or a view. Data bands 4 to 6 become SubdetailData, so Band::level() gives 3 for them
    // too.
    static std::optional<BandKind> bandKind(const std::string& cls) {
        static const std::map<std::string, BandKind> kinds = {{"TfrxReportTitle", BandKind::ReportTitle},
                                                              {"TfrxReportSummary", BandKind::ReportSummary},
                                                              {"TfrxPageHeader", BandKind::PageHeader},
                                                              {"TfrxPageFooter", BandKind::PageFooter},
                                                              {"TfrxColumnHeader", BandKind::ColumnHeader},
                                                              {"TfrxColumnFooter", BandKind::ColumnFooter},
                                                              {"TfrxHeader", BandKind::Header},
                                                              {"TfrxFooter", BandKind::Footer},
                                                              {"TfrxMasterData", BandKind::MasterData},
                                                              {"TfrxDetailData", BandKind::DetailData},
                                                              {"TfrxSubdetailData", BandKind::SubdetailData},
                                                              {"TfrxDataBand4", BandKind::SubdetailData},
                                                              {"TfrxDataBand5", BandKind::SubdetailData},
                                                              {"TfrxDataBand6", BandKind::SubdetailData},
                                                              {"TfrxGroupHeader", BandKind::GroupHeader},
                                                              {"TfrxGroupFooter", BandKind::GroupFooter},
                                                              {"TfrxChild", BandKind::Child}};
        auto it = kinds.find(cls);
        if (it == kinds.end()) return std::nullopt;
        return it->second;
    }

    // An event is an attribute starting with "On" and a capital, with a handler name in it. The
    // capital keeps out words that merely begin with those letters, and an empty handler is not
    // reported.
    void events(const pugi::xml_node& n, const std::string& object) {
        for (pugi::xml_attribute a : n.attributes()) {
            std::string_view k = a.name();
            if (k.size() > 2 && k.substr(0, 2) == "On" && std::isupper(static_cast<unsigned char>(k[2])) && *a.value())
                note(object, "script event " + std::string(k));
        }
    }

    // Null means either no expression or one that could not be parsed; only the second leaves a
    // note. Callers treat both alike, as if the attribute were absent.
    ExprPtr optionalExpr(const pugi::xml_node& n, const char* name, const std::string& object) {
        std::string s = text::trim(attr(n, name));
        if (s.empty()) return nullptr;
        try {
            return parseExpression(s);
        } catch (const ParseError& e) {
            note(object, std::string(name) + ": expression not understood: " + e.what());
            return nullptr;
        }
    }

    Band readBand(const pugi::xml_node& n, BandKind kind, const Font& pageFont) {
        Band b;
        b.kind = kind;
        b.name = attr(n, "Name");
        b.top = number(n, "Top");
        b.height = number(n, "Height");
        b.visible = flag(n, "Visible", true);
        b.stretched = flag(n, "Stretched", false);
        b.startNewPage = flag(n, "StartNewPage", false);
        b.printOnFirstPage = flag(n, "PrintOnFirstPage", true);
        b.printOnLastPage = flag(n, "PrintOnLastPage", true);
        b.reprintOnNewPage = flag(n, "ReprintOnNewPage", false);
        // isData() reads `kind`, which must be set by now. KeepTogether is carried out for data
        // bands only, so on other bands it is noted instead of stored.
        if (b.isData()) {
            b.keepTogether = flag(n, "KeepTogether", false);
            b.keepFooter = flag(n, "KeepFooter", false);
        } else if (flag(n, "KeepTogether", false)) {
            note(b.name, "keeping a group together (it may break across pages)");
        }
        if (flag(n, "KeepChild", false))
            note(b.name, "keeping the child band with it (it may go to the next page alone)");
        if (flag(n, "KeepHeader", false))
            note(b.name, "keeping the header with the first record (it may end a page alone)");
        b.dataset = n.attribute("DataSetName") ? attr(n, "DataSetName") : attr(n, "DataSet");
        b.rowCount = static_cast<int>(number(n, "RowCount"));
        b.filter = optionalExpr(n, "Filter", b.name);
        b.condition = optionalExpr(n, "Condition", b.name);
        b.child = attr(n, "Child");
        events(n, b.name);
        const Font font = readFont(n, pageFont);
        // Children that are not components, such as property elements, lack the prefix and are
        // passed over. The rest go to readView, which notes the classes it does not know.
        for (pugi::xml_node c : n.children())
            if (std::string(c.name()).rfind("Tfrx", 0) == 0) readView(c, b, font);
        return b;
    }

    // Cuts a memo's text into literals and expressions, in order. "Folio [A] de [B]" gives the
    // literal "Folio ", the expression A, the literal " de " and the expression B. The delimiters
    // are parameters because a memo may define its own.
    std::vector<TextPart> splitText(const std::string& s, const std::string& object, char open, char close) {
        std::vector<TextPart> parts;
        std::string literal;
        size_t i = 0;
        while (i < s.size()) {
            if (s[i] != open) {
                literal += s[i++];
                continue;
            }
            // The matching bracket, skipping quoted text and nested brackets.
            size_t j = i + 1;
            // The opening bracket counts as one. In "[a[1]]" the depth goes 1, 2, 1, 0, so the
            // last bracket ends the expression.
            int depth = 1;
            char quote = 0;
            for (; j < s.size(); ++j) {
                const char c = s[j];
                // Inside quotes only the same quote character matters, so the bracket in [IIF(A,
                // ']', '')] does not end the expression. A doubled quote closes the text and opens
                // it again at once, which has the same effect.
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '\'' || c == '"') {
                    quote = c;
                } else if (c == open) {
                    ++depth;
                } else if (c == close && --depth == 0) {
                    break;
                }
            }
            // Without a matching bracket the rest of the text, from the opening bracket on, prints
            // as it stands.
            if (j >= s.size()) {
                literal += s.substr(i);
                break;
            }
            // A moved-from string has an unspecified value, so it is cleared before the next
            // literal is collected in it.
            if (!literal.empty()) parts.push_back({std::move(literal), nullptr, ""}), literal.clear();
            TextPart part;
            part.source = s.substr(i + 1, j - i - 1);
            try {
                part.expr = parseExpression(part.source);
            } catch (const ParseError& e) {
                note(object, "expression not understood: [" + part.source + "] (" + e.what() + ")");
            }
            // The part is kept when parsing failed: `expr` is null and `source` holds the text,
            // while a literal part has an empty `source`. The parts around it keep their places.
            parts.push_back(std::move(part));
            i = j + 1;
        }
        if (!literal.empty()) parts.push_back({std::move(literal), nullptr, ""});
        return parts;
    }

    // Reads what all kinds of view share. A style or mode that is absent or not listed takes the
    // last choice of its chain: a solid line, no stretching, and shifting down whenever a view
    // above grows.
    void readCommon(const pugi::xml_node& n, View& v, const std::string& object) {
        v.name = object;
        v.left = number(n, "Left");
        v.top = number(n, "Top");
        v.width = number(n, "Width");
        v.height = number(n, "Height");
        v.visible = flag(n, "Visible", true);
        // The names are listed in the bit order of Frame::lines: 1 left, 2 right, 4 top, 8 bottom.
        v.frame.lines = setAttr(n, "Frame.Typ", {"ftLeft", "ftRight", "ftTop", "ftBottom"});
        const std::string style = attr(n, "Frame.Style");
        v.frame.style = style == "fsDash"                                 ? LineStyle::Dash
                        : style == "fsDot"                                ? LineStyle::Dot
                        : style == "fsDashDot" || style == "fsDashDotDot" ? LineStyle::DashDot
                        : style == "fsDouble"                             ? LineStyle::Double
                                                                          : LineStyle::Solid;
        v.frame.width = number(n, "Frame.Width", 1);
        v.frame.color = colorAttr(n, "Frame.Color", Color::rgb(0, 0, 0));
        // Fill.BackColor comes first, then Color, and with neither the background is transparent.
        v.fill = colorAttr(n, "Fill.BackColor", colorAttr(n, "Color", Color{}));
        const std::string stretch = attr(n, "StretchMode");
        v.stretch = stretch == "smActualHeight" ? Stretch::ActualHeight
                    : stretch == "smMaxHeight"  ? Stretch::MaxHeight
                                                : Stretch::None;
        const std::string shift = attr(n, "ShiftMode");
        v.shift = shift == "smDontShift"        ? Shift::Never
                  : shift == "smWhenOverlapped" ? Shift::WhenOverlapped
                                                : Shift::Always;
        events(n, object);
        if (n.attribute("Highlight.Condition") && *n.attribute("Highlight.Condition").value())
            note(object, "highlight condition");
    }

    // Builds one view according to its class and adds it to the band at the end. A component that
    // cannot be printed returns early after its note, so it leaves no empty view behind.
    void readView(const pugi::xml_node& n, Band& band, const Font& parentFont) {
        const std::string cls = n.name();
        const std::string object = attr(n, "Name");
        View v;
        if (cls == "TfrxMemoView" || cls == "TfrxSysMemoView" || cls == "TfrxDMPMemoView") {
            v.kind = View::Kind::Memo;
            readCommon(n, v, object);
            v.font = readFont(n, parentFont);
            const std::string h = attr(n, "HAlign"), va = attr(n, "VAlign");
            v.halign = h == "haRight"    ? HAlign::Right
                       : h == "haCenter" ? HAlign::Center
                       : h == "haBlock"  ? HAlign::Block
                                         : HAlign::Left;
            v.valign = va == "vaCenter" ? VAlign::Center : va == "vaBottom" ? VAlign::Bottom : VAlign::Top;
            v.wordWrap = flag(n, "WordWrap", true);
            v.hideZeros = flag(n, "HideZeros", false);
            v.gapX = number(n, "GapX", 2);
            v.gapY = number(n, "GapY", 1);
            v.lineSpacing = number(n, "LineSpacing", 2);
            v.html = flag(n, "AllowHTMLTags", false);
            if (number(n, "Rotation") != 0) note(object, "rotated text (printed unrotated)");
            const std::string kind = attr(n, "DisplayFormat.Kind");
            v.formatPattern = attr(n, "DisplayFormat.FormatStr");
            v.formatKind = kind == "fkNumeric"    ? FormatKind::Numeric
                           : kind == "fkDateTime" ? FormatKind::DateTime
                           : kind == "fkText"     ? FormatKind::Text
                                                  : FormatKind::None;
            // A format kind without a pattern has nothing to apply, so the value prints
            // unformatted. This must follow the line that sets the kind.
            if (v.formatPattern.empty()) v.formatKind = FormatKind::None;
            std::string source = textAttr(n, "Text");
            // A memo bound to a field has no text of its own. It is given the matching expression,
            // for instance [Docto."FOLIO"], and then takes the same path as typed text. A memo
            // that has text ignores its DataField.
            if (source.empty() && n.attribute("DataField") && *n.attribute("DataField").value())
                source = "[" + datasetOf(n) + ".\"" + attr(n, "DataField") + "\"]";
            if (!flag(n, "AllowExpressions", true)) {
                v.text.push_back({source, nullptr, ""});
            } else {
                std::string delims = attr(n, "ExpressionDelimiters");
                char open = '[', close = ']';
                // Delimiters are written as two characters around a comma: "<,>" makes < open and
                // > close. Any other form leaves the square brackets in force.
                if (delims.size() == 3 && delims[1] == ',') open = delims[0], close = delims[2];
                v.text = splitText(source, object, open, close);
            }
        } else if (cls == "TfrxLineView") {
            v.kind = View::Kind::Line;
            readCommon(n, v, object);
            v.diagonal = flag(n, "Diagonal", false);
            if (n.attribute("ArrowEnd") && flag(n, "ArrowEnd", false)) note(object, "line arrows");
        } else if (cls == "TfrxShapeView") {
            v.kind = View::Kind::Shape;
            readCommon(n, v, object);
            static const std::map<std::string, ShapeKind> shapes = {
                {"skRectangle", ShapeKind::Rectangle}, {"skRoundRectangle", ShapeKind::RoundRectangle},
                {"skEllipse", ShapeKind::Ellipse},     {"skTriangle", ShapeKind::Triangle},
                {"skDiamond", ShapeKind::Diamond},     {"skDiagonal1", ShapeKind::Diagonal1},
                {"skDiagonal2", ShapeKind::Diagonal2}};
            auto it = shapes.find(attr(n, "Shape"));
            v.shape = it == shapes.end() ? ShapeKind::Rectangle : it->second;
        } else if (cls == "TfrxPictureView") {
            v.kind = View::Kind::Picture;
            readCommon(n, v, object);
            v.keepAspect = flag(n, "KeepAspectRatio", true);
            v.center = flag(n, "Center", false);
            v.stretchPicture = flag(n, "Stretched", true);
            v.dataField = attr(n, "DataField");
            v.dataset = datasetOf(n);
            if (n.attribute("Picture.PropData")) {
                Props props = decodeProps(hexToBytes(attr(n, "Picture.PropData")));
                // Only a binary value can be a picture. Its bytes are held through a shared
                // pointer to const, so copies of the view share them instead of duplicating the
                // image.
                if (const PropValue* data = findProp(props, "Data"); data && data->kind == PropValue::Kind::Binary)
                    v.image = std::make_shared<const std::string>(data->bytes);
            }
            if (n.attribute("FileLink") && *n.attribute("FileLink").value()) note(object, "picture from a file link");
        } else if (cls == "TfrxBarcode2DView") {
            const std::string type = attr(n, "BarType");
            // A missing type counts as a QR code; any other type is noted and the view is left
            // out.
            if (!type.empty() && type != "bcCodeQR") {
                note(object, "2D barcode of type " + type + " (only QR codes are printed)");
                return;
            }
            v.kind = View::Kind::QrCode;
            readCommon(n, v, object);
            // The content comes from the expression or, failing that, from the bound field. The
            // fixed text below is stored in either case.
            v.codeExpr = optionalExpr(n, "Expression", object);
            if (!v.codeExpr && n.attribute("DataField") && *n.attribute("DataField").value())
                v.codeExpr = parseExpression(datasetOf(n) + ".\"" + attr(n, "DataField") + "\"");
            // HexData holds the text as UTF-16 little endian in hexadecimal and wins over Text
            // when both are there.
            if (n.attribute("HexData")) v.codeText = utf16leToUtf8(hexToBytes(attr(n, "HexData")));
            else v.codeText = attr(n, "Text");
            const std::string level = attr(n, "BarProperties.ErrorLevels");
            v.errorLevel = level == "ecM" ? 1 : level == "ecQ" ? 2 : level == "ecH" ? 3 : 0;
            // The inner call is the default of the outer one, so the plain QuietZone counts only
            // when the BarProperties form is missing or unreadable, and 0 applies when neither
            // gives a number.
            v.quietZone = static_cast<int>(number(n, "BarProperties.QuietZone", number(n, "QuietZone")));
        } else {
            static const std::map<std::string, std::string> known = {
                {"TfrxRichView", "rich text"},     {"TfrxChartView", "chart"},
                {"TfrxSubreport", "subreport"},    {"TfrxCrossView", "cross-tab"},
                {"TfrxDBCrossView", "cross-tab"},  {"TfrxBarCodeView", "barcode (1D)"},
                {"TfrxCheckBoxView", "check box"}, {"TfrxGradientView", "gradient"},
                {"TfrxOLEView", "OLE object"},     {"TfrxMapView", "map"}};
            auto it = known.find(cls);
            note(object, it != known.end() ? it->second : "unsupported component " + cls);
            return;
        }
        band.views.push_back(std::move(v));
    }

    static std::string datasetOf(const pugi::xml_node& n) {
        return n.attribute("DataSetName") ? attr(n, "DataSetName") : attr(n, "DataSet");
    }

    // The data band whose rows an aggregate in `owner` adds when the call names none.
    static std::string defaultDataBand(const Page& p, size_t owner) {
        // Looks upwards from the band just above the owner, without the owner itself. The index is
        // unsigned, so it is tested before it is decremented: for a footer at position 2 the loop
        // visits 1 and 0, then ends.
        for (size_t i = owner; i-- > 0;)
            if (p.bands[i].isData()) return p.bands[i].name;
        // Reached when no data band lies above, as for a total shown in a title. The first master
        // band is used, and the name is empty when the page has none.
        for (const Band& b : p.bands)
            if (b.kind == BandKind::MasterData) return b.name;
        return "";
    }

    void collectAggregates(const Page& p) {
        for (size_t i = 0; i < p.bands.size(); ++i) {
            for (const View& v : p.bands[i].views) {
                for (const TextPart& part : v.text) {
                    if (!part.expr) continue;
                    // Visits the nodes inside the expression too, so an aggregate that is part of
                    // a larger calculation is found as well.
                    visit(*part.expr, [&](const Expr& e) {
                        if (e.op != Expr::Op::Call || !isAggregate(e.name)) return;
                        AggregateUse use;
                        use.call = &e;
                        use.ownerBand = p.bands[i].name;
                        const bool isCount = text::iequals(e.name, "COUNT");
                        // COUNT takes the band as its first argument, the other aggregates as
                        // their second: COUNT(MasterData1), but SUM(<Docto."TOTAL">, MasterData1).
                        // An argument that is not a plain name is not taken for a band, and the
                        // default applies.
                        const size_t bandArg = isCount ? 0 : 1;
                        if (e.args.size() > bandArg && e.args[bandArg]->op == Expr::Op::Variable)
                            use.dataBand = e.args[bandArg]->name;
                        else use.dataBand = defaultDataBand(p, i);
                        m_.aggregates.push_back(use);
                    });
                }
            }
        }
    }

    // Names an expression uses that this layer cannot resolve.
    void check() {
        // The sets hold upper-case names, and each lookup converts its name the same way, so the
        // case used in a template makes no difference.
        std::set<std::string> vars, bands, datasets;
        for (const Variable& v : m_.variables) vars.insert(text::upper(v.name));
        for (const char* s : kSystemNames) vars.insert(text::upper(s));
        for (const Page& p : m_.pages)
            for (const Band& b : p.bands) bands.insert(text::upper(b.name));
        for (const Query& q : m_.queries) datasets.insert(text::upper(q.name));
        for (const UserDataSet& u : m_.userDataSets) datasets.insert(text::upper(u.name));
        auto checkExpr = [&](const Expr& root, const std::string& object) {
            visit(root, [&](const Expr& e) {
                if (e.op == Expr::Op::Call && !isKnownFunction(e.name))
                    note(object, "function " + e.name + " (not supported)");
                if (e.op == Expr::Op::Member)
                    note(object, "object property " + e.name + "." + e.field + " in an expression");
                if (e.op == Expr::Op::Field && !datasets.count(text::upper(e.name)))
                    note("data set " + e.name, kExternalDataset);
            });
            // Aggregates name their band as a plain identifier; only other names are unknown.
            std::function<void(const Expr&, bool)> names = [&](const Expr& e, bool bandArg) {
                if (e.op == Expr::Op::Variable && !vars.count(text::upper(e.name)) &&
                    !(bandArg && bands.count(text::upper(e.name)))) {
                    const std::string what = "name " + e.name +
                                             " is neither a variable of the template nor a field (set by the "
                                             "application, or a script variable?)";
                    // Ties the entry to the bare name, so that it can be matched to a variable
                    // without reading the message. A name used in two memos has two entries, as
                    // the object differs.
                    m_.unknownNames[note(object, what)] = text::upper(e.name);
                }
                const bool agg = e.op == Expr::Op::Call && isAggregate(e.name);
                // Only the argument in the band position may be a band name. In SUM(MasterData1,
                // MasterData1) the first is reported as unknown and the second is accepted.
                for (size_t i = 0; i < e.args.size(); ++i)
                    names(*e.args[i], agg && i == (text::iequals(e.name, "COUNT") ? 0u : 1u));
            };
            names(root, false);
        };
        for (const Page& p : m_.pages) {
            for (const Band& b : p.bands) {
                if (b.isData() && !b.dataset.empty() && !datasets.count(text::upper(b.dataset)))
                    note("data set " + b.dataset, kExternalDataset);
                if (b.filter) checkExpr(*b.filter, b.name);
                if (b.condition) checkExpr(*b.condition, b.name);
                for (const View& v : b.views) {
                    for (const TextPart& part : v.text)
                        if (part.expr) checkExpr(*part.expr, v.name);
                    if (v.codeExpr) checkExpr(*v.codeExpr, v.name);
                    // A picture field is bound by data set and field name, not by an expression,
                    // so checkExpr does not see it and its data set is tested here.
                    if (v.kind == View::Kind::Picture && !v.dataField.empty() &&
                        !datasets.count(text::upper(v.dataset)))
                        note("data set " + v.dataset, kExternalDataset);
                }
            }
        }
        for (const Query& q : m_.queries)
            for (const QueryParam& p : q.params)
                if (p.expr) checkExpr(*p.expr, q.name);
        for (const Variable& v : m_.variables)
            if (v.expr) checkExpr(*v.expr, "variable " + v.name);
    }

    // Refers to the model that readTemplate owns, which must outlive the Reader.
    TemplateModel& m_;
};

}  // namespace

std::shared_ptr<const TemplateModel> readTemplate(std::string_view content, const std::string& name) {
    // Files that declare UTF-8 but hold Windows-1252 bytes exist; they read as Windows-1252.
    std::string utf8 = text::isValidUtf8(content) ? std::string(content) : text::cp1252ToUtf8(content);
    pugi::xml_document doc;
    // By default pugixml turns line breaks inside attribute values into spaces. SQL, memo texts
    // and field lists stand in attributes and need their lines, so that conversion is switched
    // off.
    const unsigned flags = pugi::parse_default & ~pugi::parse_wconv_attribute;
    // The encoding is stated because the text is UTF-8 by now, whatever the file declares.
    pugi::xml_parse_result r = doc.load_buffer(utf8.data(), utf8.size(), flags, pugi::encoding_utf8);
    if (!r) throw Error("template " + name + " is not valid XML: " + r.description());
    pugi::xml_node root = doc.document_element();
    if (std::string(root.name()) != "TfrxReport" && !text::iequals(root.name(), "inherited"))
        throw Error("template " + name + " is not a report (root element " + root.name() + ")");
    auto model = std::make_shared<TemplateModel>();
    model->name = name;
    // The model keeps its own copies of the strings, so nothing in it refers to the XML document,
    // which is destroyed on return.
    Reader(*model).read(root);
    // Unsupported constructs alone do not make a template unreadable, but without a report page
    // there is nothing to lay out. Dialog pages do not count.
    if (model->pages.empty()) throw Error("template " + name + " has no report page");
    return model;
}

}  // namespace report::detail
