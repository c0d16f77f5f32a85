// Band layout: runs a template's pages against one rendering's variables and data, and
// produces the output pages as positioned items (pixels at 96 per inch, from the paper's corner).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/report/data_source.h"
#include "platform/report/template_model.h"

namespace report::detail {

// Stands for the page count inside texts until every page is laid out.
inline constexpr const char* kTotalPagesMark = "\x01TotalPages\x01";

struct Item {
    const View* view = nullptr;
    double x = 0, y = 0, w = 0, h = 0;
    std::string text;                          // memo text; QR code text
    std::shared_ptr<const std::string> image;  // picture bytes
};

struct OutputPage {
    double widthMm = 210, heightMm = 297;
    std::vector<Item> items;
};

// Measures the height a memo's text needs at a given width.
using MeasureText = std::function<double(const View&, const std::string&, double width)>;
using LogLine = std::function<void(const std::string&)>;

struct Variables {
    std::map<std::string, ExprPtr> exprs;    // upper-case name -> expression
    std::map<std::string, std::string> raw;  // values that are no expression: kept as text
};

// Rows the application handed over, by upper-case data set name.
using SuppliedData = std::map<std::string, std::shared_ptr<const Rows>>;

std::vector<OutputPage> layOut(const TemplateModel& model, const Variables& vars, const SuppliedData& supplied,
                               DataSource* data, const MeasureText& measure, const LogLine& log);

}  // namespace report::detail
