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

// The QR code of a PDF's first page, as zbar decodes it ("" when there is none).
std::string qrText(const std::string& pdf, const std::string& folder);

// A report template that prints "PLANTILLA <name>" and then "NAME=value" for each of
// `variables`, one per line in a small font; a variable left unset prints "unset".
std::string printingTemplate(std::string_view name, const std::vector<std::string>& variables);

// The printed value of `name` in the text of a printing template ("<not printed>" when absent).
std::string printedVariable(const std::string& text, const std::string& name);

}  // namespace zq::test
