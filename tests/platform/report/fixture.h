// A small ERP database for rendering the templates (the tables and columns they read), and
// helpers that look into a PDF with poppler's and zbar's command-line tools.
#pragma once

#include <string>

#include "platform/db/db.h"
#include "platform/report/report.h"
#include "platform/report/template_model.h"

namespace reporttest {

// Document ids in the fixture database.
inline constexpr int kInvoiceVe = 101;      // DOCTOS_VE "F", three lines
inline constexpr int kLongInvoiceVe = 102;  // DOCTOS_VE "F", sixty lines
inline constexpr int kRemission = 103;      // DOCTOS_VE "R", two lines
inline constexpr int kCreditVe = 104;       // DOCTOS_VE "D", one line
inline constexpr int kInvoicePv = 201;      // DOCTOS_PV "F", two lines
inline constexpr int kCreditPv = 202;       // DOCTOS_PV "C", one line
inline constexpr int kPayment = 301;        // DOCTOS_CC receipt paying two charges

const std::string& scratchFolder();
const std::string& databasePath();
db::Connection connect();

std::string templatesDir();  // the project's templates/
std::string samplesDir();    // the .fr3 samples kept outside the repository
std::string reportCheckTool();
const report::detail::Query* findQuery(const report::Template& t, const std::string& name);
std::string writeTemp(const std::string& name, const std::string& bytes);  // into the scratch folder

// Output of a shell command (stdout), and its exit status.
std::string run(const std::string& command, int* status = nullptr);
std::string pdfText(const std::string& pdf);  // pdftotext -layout
int pdfPages(const std::string& pdf);         // pdfinfo
std::string qrText(const std::string& pdf);   // page 1 rasterised, decoded by zbarimg

}  // namespace reporttest
