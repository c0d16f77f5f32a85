#include "support/pdf_reading.h"

#include <fstream>

#include "support/command.h"

namespace zq::test {

std::string pdfText(const std::string& pdf, const std::string& folder) {
    const std::string path = folder + "/leido.pdf";
    std::ofstream(path, std::ios::binary) << pdf;
    return runCommand({"pdftotext", "-raw", path, "-"}).out;
}

std::string squeezed(const std::string& s) {
    std::string out;
    for (char c : s) {
        const bool blank = c == ' ' || c == '\n' || c == '\r';
        if (!(blank && !out.empty() && out.back() == ' ')) out += blank ? ' ' : c;
    }
    return out;
}

std::string qrText(const std::string& pdf, const std::string& folder) {
    const std::string path = folder + "/leido.pdf";
    std::ofstream(path, std::ios::binary) << pdf;
    runCommand({"pdftoppm", "-r", "200", "-png", "-f", "1", "-l", "1", "-singlefile", path, folder + "/qr"});
    std::string out = runCommand({"zbarimg", "--raw", "-q", folder + "/qr.png"}).out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

std::string printingTemplate(std::string_view name, const std::vector<std::string>& variables) {
    std::string xml = "<TfrxReport><Variables>";
    for (const std::string& v : variables) xml += "<item Name=\"" + v + "\" Value=\"&#39;unset&#39;\"/>";
    xml += "</Variables><TfrxReportPage Name=\"P\"><TfrxReportTitle Name=\"T\" Top=\"0\" Height=\"300\">";
    xml += "<TfrxMemoView Name=\"N\" Width=\"500\" Height=\"10\" Font.Size=\"5\" Text=\"PLANTILLA " + std::string(name) +
           "\"/>";
    int top = 12;
    for (const std::string& v : variables) {
        xml += "<TfrxMemoView Name=\"V" + v + "\" Top=\"" + std::to_string(top) +
               "\" Width=\"560\" Height=\"10\" Font.Size=\"5\" WordWrap=\"False\" Text=\"" + v + "=[" + v + "]\"/>";
        top += 12;
    }
    xml += "</TfrxReportTitle></TfrxReportPage></TfrxReport>";
    return xml;
}

std::string printedVariable(const std::string& text, const std::string& name) {
    const auto at = text.find("\n" + name + "=");
    if (at == std::string::npos) return "<not printed>";
    const auto start = at + name.size() + 2;
    return text.substr(start, text.find('\n', start) - start);
}

}  // namespace zq::test
