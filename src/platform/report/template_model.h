// The parsed form of a template: immutable once read, shared by every rendering of it.
// Geometry is in the designer's units (pixels at 96 per inch) and page sizes in millimetres.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/report/expression.h"
#include "platform/report/report.h"

namespace report::detail {

struct Color {
    double r = 0, g = 0, b = 0;
    bool none = true;  // transparent
    static Color rgb(double r, double g, double b) { return {r, g, b, false}; }
};

struct Font {
    std::string family = "Liberation Sans";
    double size = 13;  // pixel height of the em
    bool bold = false, italic = false, underline = false, strikeout = false;
    Color color = Color::rgb(0, 0, 0);
};

enum class LineStyle { Solid, Dash, Dot, DashDot, Double };

struct Frame {
    int lines = 0;  // 1 left, 2 right, 4 top, 8 bottom
    LineStyle style = LineStyle::Solid;
    double width = 1;
    Color color = Color::rgb(0, 0, 0);
};

// Literal text and [expressions] of a memo, in order.
struct TextPart {
    std::string literal;
    ExprPtr expr;  // set for an expression part
    std::string source;
};

enum class HAlign { Left, Right, Center, Block };
enum class VAlign { Top, Center, Bottom };
enum class Stretch { None, ActualHeight, MaxHeight };
enum class Shift { Always, WhenOverlapped, Never };  // moving down when a view above grows
enum class FormatKind { None, Numeric, DateTime, Text };
enum class ShapeKind { Rectangle, RoundRectangle, Ellipse, Triangle, Diamond, Diagonal1, Diagonal2 };

struct View {
    enum class Kind { Memo, Line, Shape, Picture, QrCode };
    Kind kind = Kind::Memo;
    std::string name;
    double left = 0, top = 0, width = 0, height = 0;
    bool visible = true;
    Frame frame;
    Color fill;
    Stretch stretch = Stretch::None;
    Shift shift = Shift::Always;

    // Memo
    std::vector<TextPart> text;
    Font font;
    HAlign halign = HAlign::Left;
    VAlign valign = VAlign::Top;
    bool wordWrap = true, hideZeros = false, html = false;  // html: <b>, <i>, <u>, <s>, <sub>, <sup>, <font color>
    double gapX = 2, gapY = 1, lineSpacing = 2;
    FormatKind formatKind = FormatKind::None;
    std::string formatPattern;

    // Line
    bool diagonal = false;

    // Shape
    ShapeKind shape = ShapeKind::Rectangle;

    // Picture: embedded bytes, or a BLOB field read while rendering.
    std::shared_ptr<const std::string> image;
    std::string dataset, dataField;
    bool keepAspect = true, center = false, stretchPicture = true;

    // QR code: an expression, or fixed text.
    ExprPtr codeExpr;
    std::string codeText;
    int errorLevel = 0;  // 0 L, 1 M, 2 Q, 3 H
    int quietZone = 0;
};

enum class BandKind {
    ReportTitle,
    ReportSummary,
    PageHeader,
    PageFooter,
    ColumnHeader,
    ColumnFooter,
    Header,
    Footer,
    MasterData,
    DetailData,
    SubdetailData,
    GroupHeader,
    GroupFooter,
    Child
};

struct Band {
    BandKind kind = BandKind::MasterData;
    std::string name;
    double top = 0, height = 0;
    bool visible = true, stretched = false, startNewPage = false, printOnFirstPage = true, printOnLastPage = true;
    bool reprintOnNewPage = false;  // headers: printed again at the top of each page their rows continue on
    bool keepTogether = false;      // data bands: a record, its children and details on one page when they fit
    bool keepFooter = false;        // data bands: the footer goes to no page without the last record
    std::string dataset;            // data bands
    int rowCount = 0;
    ExprPtr filter;
    ExprPtr condition;  // group headers
    std::string child;  // name of the child band printed after this one
    std::vector<View> views;

    bool isData() const {
        return kind == BandKind::MasterData || kind == BandKind::DetailData || kind == BandKind::SubdetailData;
    }
    int level() const { return kind == BandKind::MasterData ? 1 : kind == BandKind::DetailData ? 2 : 3; }
};

struct Page {
    std::string name;
    double paperWidth = 210, paperHeight = 297;  // millimetres, orientation applied
    double marginLeft = 10, marginRight = 10, marginTop = 10, marginBottom = 10;
    std::vector<Band> bands;  // in designer order (by top)
};

struct QueryParam {
    std::string name, dataType;
    ExprPtr expr;
};

struct Query {
    std::string name;  // the name expressions use
    std::string sql;
    std::vector<QueryParam> params;
};

// A data set whose rows the application provides (TfrxUserDataSet).
struct UserDataSet {
    std::string name;                 // the name expressions use
    std::vector<std::string> fields;  // as declared, upper case
};

struct Variable {
    std::string name;
    std::string source;
    ExprPtr expr;  // null when the value is no readable expression
};

// An aggregate call found in a memo: the band whose rows it adds, the band that shows it.
struct AggregateUse {
    const Expr* call = nullptr;
    std::string dataBand, ownerBand;
};

struct TemplateModel {
    std::string name;
    std::vector<Variable> variables;
    std::vector<Query> queries;
    std::vector<UserDataSet> userDataSets;
    std::vector<Page> pages;
    std::vector<AggregateUse> aggregates;
    std::vector<Unsupported> unsupported;
    std::map<size_t, std::string> unknownNames;  // entries of `unsupported` about a name, upper case
};

// Parses template text; throws report::Error when it is no template at all.
std::shared_ptr<const TemplateModel> readTemplate(std::string_view content, const std::string& name);

}  // namespace report::detail
