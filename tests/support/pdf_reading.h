// Reading a rendered PDF as a person would: its text through poppler's pdftotext, its first
// page's QR code through zbar, and small report templates that print the variables they get.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zq::test {

// The text of a PDF (pdftotext -raw); `folder` takes a scratch file.
std::string pdfText(const std::string& pdf, const std::string& folder);

// Runs of blanks and line breaks as one blank, as a wrapped line reads.
std::string squeezed(const std::string& s);

// A word of a PDF where it is drawn (points from the page's top left corner), as pdftotext
// -bbox reads it; entities decoded.
struct PdfWord {
    int page = 0;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::string text;
};
std::vector<PdfWord> pdfWords(const std::string& pdf, const std::string& folder);

// The words of one printed line: those of a page whose middles lie within a few tenths of a
// point of each other, left to right.
struct PdfLine {
    int page = 0;
    double y0 = 0, y1 = 0;
    std::vector<PdfWord> words;
    std::string text() const;  // the words joined by one blank
};
std::vector<PdfLine> pdfLines(const std::vector<PdfWord>& words);

// What is printed to the right of `label` on each line that holds it, one entry per
// occurrence ("" when nothing follows it).
std::vector<std::string> afterLabel(const std::vector<PdfLine>& lines, const std::string& label);

// The QR code of a PDF's first page, as zbar decodes it ("" when there is none).
std::string qrText(const std::string& pdf, const std::string& folder);

// A report template that prints "PLANTILLA <name>" and then "NAME=value" for each of
// `variables`, one per line in a small font; a variable left unset prints "unset".
std::string printingTemplate(std::string_view name, const std::vector<std::string>& variables);

// The printed value of `name` in the text of a printing template ("<not printed>" when absent).
std::string printedVariable(const std::string& text, const std::string& name);

}  // namespace zq::test
