// What a rendered PDF shows, read with the tools a person would use: poppler for the text and
// zbar for the QR code. `folder` is a scratch folder of the test's.
#pragma once

#include <string>

namespace cfdi_test {

// The text of a PDF, as `pdftotext -raw` reads it.
std::string pdfText(const std::string& pdf, const std::string& folder);
// Runs of blanks and line breaks as one blank, as a wrapped line reads.
std::string squeezed(const std::string& s);
// The QR code of a PDF's first page, as zbar decodes it.
std::string qrText(const std::string& pdf, const std::string& folder);

}  // namespace cfdi_test
