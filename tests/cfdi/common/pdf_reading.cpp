/*
 * Writes a PDF held in memory to the scratch folder and returns what a command-line tool reads
 * from it. pdfText and qrText both use the name leido.pdf, so a later call overwrites the earlier
 * file, and calls sharing a folder must not overlap.
 */
#include "cfdi/common/pdf_reading.h"

#include <fstream>

#include "support/command.h"

namespace cfdi_test {

std::string pdfText(const std::string& pdf, const std::string& folder) {
    const std::string path = folder + "/leido.pdf";
    std::ofstream(path, std::ios::binary) << pdf;
    return zq::test::runCommand({"pdftotext", "-raw", path, "-"}).out;
}

std::string squeezed(const std::string& s) {
    std::string out;
    for (char c : s) {
        const bool blank = c == ' ' || c == '\n' || c == '\r';
        // A blank is added only when the output does not already end in one, so "a \n b" gives "a
        // b". A leading run stays as one blank, and tabs are kept.
        if (!(blank && !out.empty() && out.back() == ' ')) out += blank ? ' ' : c;
    }
    return out;
}

std::string qrText(const std::string& pdf, const std::string& folder) {
    const std::string path = folder + "/leido.pdf";
    std::ofstream(path, std::ios::binary) << pdf;
    // With -singlefile no page number is added to the name, so the image is exactly the qr.png
    // that zbarimg reads next.
    zq::test::runCommand({"pdftoppm", "-r", "200", "-png", "-f", "1", "-l", "1", "-singlefile", path, folder + "/qr"});
    std::string out = zq::test::runCommand({"zbarimg", "--raw", "-q", folder + "/qr.png"}).out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

}  // namespace cfdi_test
