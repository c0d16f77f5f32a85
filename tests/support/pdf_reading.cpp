/*
 * Reads PDFs back with command-line tools and turns the result into text, placed words, lines or a
 * QR code's content. Each reader first saves the PDF into the caller's folder, because the tools
 * work on files. For checks by position the path is pdfWords(), then pdfLines(), then
 * afterLabel(), each working on the result of the one before. printingTemplate() and
 * printedVariable() are a pair: the second finds values in the "NAME=value" lines that the first
 * lays out.
 */
#include "support/pdf_reading.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <regex>

#include "platform/text/strings.h"
#include "support/command.h"

namespace zq::test {

namespace {

// The PDF written into `folder` for the command-line readers; its path.
std::string savedPdf(const std::string& pdf, const std::string& folder) {
    // The name is fixed, so each call overwrites the PDF of the one before; calls running at the
    // same time need different folders.
    const std::string path = folder + "/leido.pdf";
    std::ofstream(path, std::ios::binary) << pdf;
    return path;
}

}  // namespace

std::string pdfText(const std::string& pdf, const std::string& folder) {
    const std::string path = savedPdf(pdf, folder);
    return runCommand({"pdftotext", "-raw", path, "-"}).out;
}

std::string squeezed(const std::string& s) {
    std::string out;
    for (char c : s) {
        const bool blank = c == ' ' || c == '\n' || c == '\r';
        // The first of a run of blanks is added as a space and the others are dropped because the
        // output already ends in one: "a \n b" becomes "a b". A run at the start or end is kept as
        // one space.
        if (!(blank && !out.empty() && out.back() == ' ')) out += blank ? ' ' : c;
    }
    return out;
}

namespace {

std::string decodeEntities(std::string s) {
    static const std::pair<const char*, const char*> kEntities[] = {{"&lt;", "<"},  {"&gt;", ">"},   {"&quot;", "\""},
                                                                    {"&#39;", "'"}, {"&apos;", "'"}, {"&amp;", "&"}};
    // "&amp;" is replaced last. Done first, it would turn "&amp;lt;" into "&lt;" and then into
    // "<", although the text reads "&lt;".
    for (const auto& [from, to] : kEntities) s = text::replaceAll(s, from, to);
    return s;
}

// The words of `text` (split at blanks).
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    std::string w;
    // The added blank closes the last word, which would otherwise never be pushed.
    for (char c : text + " ") {
        if (c == ' ' || c == '\n') {
            if (!w.empty()) out.push_back(w);
            w.clear();
        } else {
            w += c;
        }
    }
    return out;
}

}  // namespace

std::vector<PdfWord> pdfWords(const std::string& pdf, const std::string& folder) {
    const std::string path = savedPdf(pdf, folder);
    const std::string html = runCommand({"pdftotext", "-bbox", path, "-"}).out;
    static const std::regex kWord(
        R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
    std::vector<PdfWord> words;
    int page = 0;
    size_t at = 0;
    for (;;) {
        // Both tags are looked for from the same place and the nearer one is handled. A page tag
        // that comes first raises the count, so each word gets the page it stands in, counted from
        // 1.
        const size_t nextPage = html.find("<page ", at), nextWord = html.find("<word ", at);
        if (nextWord == std::string::npos) break;
        if (nextPage != std::string::npos && nextPage < nextWord) {
            ++page;
            at = nextPage + 1;
            continue;
        }
        const size_t end = html.find("</word>", nextWord);
        std::smatch m;
        // The 7 is the length of "</word>", so the piece holds one whole element for the pattern
        // to match.
        const std::string one = html.substr(nextWord, end + 7 - nextWord);
        if (std::regex_match(one, m, kWord))
            words.push_back(
                {page, std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), decodeEntities(m[5])});
        at = end;
    }
    return words;
}

std::string PdfLine::text() const {
    std::string out;
    for (const PdfWord& w : words) out += (out.empty() ? "" : " ") + w.text;
    return out;
}

std::vector<PdfLine> pdfLines(const std::vector<PdfWord>& words) {
    std::vector<PdfLine> lines;
    for (const PdfWord& w : words) {
        const double mid = (w.y0 + w.y1) / 2;
        auto it = std::find_if(lines.begin(), lines.end(), [&](const PdfLine& l) {
            // The comparison is with the line's first word, whose y0 and y1 the line keeps, so a
            // line cannot drift as words join it. With a first middle at 105.0, a word at 105.4
            // joins and one at 105.7 opens a new line.
            return l.page == w.page && std::fabs((l.y0 + l.y1) / 2 - mid) < 0.6;
        });
        if (it == lines.end()) {
            lines.push_back({w.page, w.y0, w.y1, {}});
            // push_back may move the elements, so the iterator is taken again.
            it = lines.end() - 1;
        }
        it->words.push_back(w);
    }
    for (PdfLine& l : lines)
        std::sort(l.words.begin(), l.words.end(), [](const PdfWord& a, const PdfWord& b) { return a.x0 < b.x0; });
    // Lines were made in the order the words came, which need not be the order on the page.
    std::sort(lines.begin(), lines.end(),
              [](const PdfLine& a, const PdfLine& b) { return a.page != b.page ? a.page < b.page : a.y0 < b.y0; });
    return lines;
}

std::vector<std::string> afterLabel(const std::vector<PdfLine>& lines, const std::string& label) {
    const std::vector<std::string> wanted = split(label);
    std::vector<std::string> out;
    for (const PdfLine& l : lines) {
        // Written as a sum because the sizes are unsigned: a subtraction would wrap around on a
        // line with fewer words than the label.
        for (size_t i = 0; i + wanted.size() <= l.words.size(); ++i) {
            bool match = true;
            // Whole words are compared, so "Total:" does not match inside "Subtotal:".
            for (size_t k = 0; k < wanted.size() && match; ++k) match = l.words[i + k].text == wanted[k];
            if (!match) continue;
            std::string rest;
            for (size_t k = i + wanted.size(); k < l.words.size(); ++k)
                rest += (rest.empty() ? "" : " ") + l.words[k].text;
            out.push_back(rest);
        }
    }
    return out;
}

std::string qrText(const std::string& pdf, const std::string& folder) {
    const std::string path = savedPdf(pdf, folder);
    // Draws only page 1 at 200 dpi; "-singlefile" leaves the page number out of the name, so the
    // result is qr.png as read below.
    runCommand({"pdftoppm", "-r", "200", "-png", "-f", "1", "-l", "1", "-singlefile", path, folder + "/qr"});
    std::string out = runCommand({"zbarimg", "--raw", "-q", folder + "/qr.png"}).out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

std::string printingTemplate(std::string_view name, const std::vector<std::string>& variables) {
    std::string xml = "<TfrxReport><Variables>";
    // The entities become apostrophes when the XML is read, so the initial value is the quoted
    // string 'unset'. Names go in as they are and must not need XML escaping.
    for (const std::string& v : variables) xml += "<item Name=\"" + v + "\" Value=\"&#39;unset&#39;\"/>";
    xml += "</Variables><TfrxReportPage Name=\"P\"><TfrxReportTitle Name=\"T\" Top=\"0\" Height=\"300\">";
    xml += "<TfrxMemoView Name=\"N\" Width=\"500\" Height=\"10\" Font.Size=\"5\" Text=\"PLANTILLA " +
           std::string(name) + "\"/>";
    // The name line takes 0 to 10, and each variable takes 10 in steps of 12. The 24th starts at
    // 12 + 23 * 12 = 288 and ends at 298, just within the title's height of 300.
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
    // The 2 stands for the line break in front and the "=" behind the name. In "P\nA=5\n" the
    // match is at 1, so the value starts at 1 + 1 + 2 = 4. Asking for the line break keeps "A"
    // from matching the end of "BA=".
    const auto start = at + name.size() + 2;
    return text.substr(start, text.find('\n', start) - start);
}

}  // namespace zq::test
