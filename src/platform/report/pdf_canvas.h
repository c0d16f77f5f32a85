// Draws laid-out pages into a PDF held in memory (cairo's PDF surface, pango for text,
// libqrencode for QR codes). One canvas per rendering, used by one thread at a time; fonts are
// embedded by cairo. Loaded fonts and laid-out texts are kept for the renderings that follow.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/report/layout.h"

namespace report::detail {

class PdfCanvas {
public:
    // `findings` (may be null) receives the texts drawn cut off and those that were no UTF-8.
    explicit PdfCanvas(LogLine log, Findings* findings = nullptr);
    ~PdfCanvas();
    PdfCanvas(const PdfCanvas&) = delete;
    PdfCanvas& operator=(const PdfCanvas&) = delete;

    // The height (designer pixels) `text` needs in memo `v` at `width`.
    double measure(const View& v, const std::string& text, double width);
    // Draws every page and returns the finished PDF.
    std::string finish(const std::vector<OutputPage>& pages);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace report::detail
