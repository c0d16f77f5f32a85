/*
 * Renders small report templates, written inline as XML, to PDF and reads the PDF back to check
 * its text, its words page by page, its fonts, word positions or pixels. The XML goes through
 * Template::parse into a Report, which takes its log callback, variables and data sets before
 * renderPdf runs. Templates that hold queries go through render(), which supplies a transaction on
 * the fixture database; renderPdf(nullptr) serves templates that need none. Expected values
 * therefore depend on the fixture's rows, and the readings on the command-line PDF tools and the
 * installed fonts. Where a rendering should complain, or stay silent, the test collects the log
 * lines in a vector and checks them too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <thread>

#include "fixture.h"
#include "platform/report/report.h"
#include "platform/report/template_model.h"
#include "support/pdf_reading.h"

namespace {

using namespace reporttest;

// Renders the template inside a transaction of its own on the fixture database. The connection is
// declared before the transaction so that it outlives it. The callback keeps the bare pointer, so
// the caller's vector has to live until the call returns; with a null pointer no callback is set.
std::string render(const std::string& xml, std::vector<std::string>* log = nullptr) {
    db::Connection cn = connect();
    db::Transaction tr(cn);
    tr.start();
    report::Report r(report::Template::parse(xml, "layout"));
    if (log) r.setLog([log](const std::string& l) { log->push_back(l); });
    return r.renderPdf(&tr);
}

// Checks that the texts appear in this order in the extracted text.
// A report whose stretched title starts with a memo ("uno" ... "FINAL") that grows to several
// lines, followed by `views`; `afterTitle` comes after the title on the page.
std::string stretchedTitleReport(std::string_view views, std::string_view afterTitle = "\n") {
    // The memo is 120 wide and 18 high, so its sixteen words wrap and it has to grow; "uno" marks
    // its first line and "FINAL" its last. Both arguments are pasted in as raw XML, views inside
    // the title band and afterTitle behind its closing tag, so they must be well formed at those
    // places.
    return std::string(R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport>
  <TfrxReportPage Name="Page1">
    <TfrxReportTitle Name="T" Top="0" Height="60" Stretched="True">
      <TfrxMemoView Name="Long" Left="0" Top="0" Width="120" Height="18" StretchMode="smActualHeight" Text="uno dos tres cuatro cinco seis siete ocho nueve diez once doce trece catorce quince FINAL"/>)") +
           std::string(views) + "    </TfrxReportTitle>" + std::string(afterTitle) +
           "  </TfrxReportPage>\n</TfrxReport>";
}

// Each search starts where the previous match ended, so a part listed twice has to occur twice.
// The ASSERT leaves this helper at the first missing part but does not stop the calling test,
// which goes on with its next statement.
void expectInOrder(const std::string& text, const std::vector<std::string>& parts) {
    size_t at = 0;
    for (const std::string& p : parts) {
        const size_t found = text.find(p, at);
        ASSERT_NE(found, std::string::npos) << "'" << p << "' missing after position " << at << " in:\n" << text;
        at = found + p.size();
    }
}

// The words of each page of a PDF, in order.
std::vector<std::vector<std::string>> pageWords(const std::string& pdf) {
    // pdftotext ends a page with a form feed, which getline then finds at the front of the next
    // line. For "UNO\n\fDOS\n\f" the lines are "UNO", "\fDOS" and "\f": the first form feed opens
    // page two for DOS, the second opens a page that stays empty and is dropped at the end. An
    // empty page in the middle is kept as an empty list, while empty pages at the end vanish, so a
    // PDF without text gives no pages.
    std::vector<std::vector<std::string>> pages(1);
    std::istringstream text(pdfText(pdf));
    for (std::string line; std::getline(text, line);) {
        // One line can hold several form feeds when pages are blank. The words before each one
        // belong to the page being closed, and the rest of the line is looked at again.
        for (size_t formFeed; (formFeed = line.find('\f')) != std::string::npos;) {
            std::istringstream words(line.substr(0, formFeed));
            for (std::string w; words >> w;) pages.back().push_back(w);
            pages.emplace_back();
            line.erase(0, formFeed + 1);
        }
        std::istringstream words(line);
        for (std::string w; words >> w;) pages.back().push_back(w);
    }
    while (!pages.empty() && pages.back().empty()) pages.pop_back();
    return pages;
}

TEST(ReportLayout, GroupsDetailsFiltersAggregatesAndChildren) {
    // The bands stand in the XML in another order than they print. The query sorts by TIPO_DOCTO
    // because the group header starts a new group when its condition changes from one row to the
    // next. The detail query takes its :ID from the current dsDocs row, so its lines have to be
    // read anew for each document.
    const std::string xml = R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport>
  <TfrxDataPage Name="Data">
    <TfrxFIBQuery Name="dsDocs" UserName="dsDocs" SQL.Text="SELECT DOCTO_VE_ID, TIPO_DOCTO, FOLIO, FECHA, IMPORTE_NETO FROM DOCTOS_VE ORDER BY TIPO_DOCTO, FOLIO"/>
    <TfrxFIBQuery Name="dsLines" UserName="dsLines" SQL.Text="SELECT CLAVE_ARTICULO FROM DOCTOS_VE_DET WHERE DOCTO_VE_ID = :ID ORDER BY POSICION">
      <Parameters><item Name="ID" DataType="ftInteger" Expression="&#60;dsDocs.&#34;DOCTO_VE_ID&#34;&#62;"/></Parameters>
    </TfrxFIBQuery>
  </TfrxDataPage>
  <TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10">
    <TfrxPageHeader Name="PH" Top="0" Height="20"><TfrxMemoView Name="ph" Width="300" Height="18" Text="Encabezado [Page#]"/></TfrxPageHeader>
    <TfrxReportSummary Name="Sum" Top="400" Height="20" Child="After"><TfrxMemoView Name="s" Width="400" Height="18" Text="Total general [SUM(&#60;dsDocs.&#34;IMPORTE_NETO&#34;&#62;, MasterData1)]" DisplayFormat.Kind="fkNumeric" DisplayFormat.FormatStr="%2.2n"/></TfrxReportSummary>
    <TfrxChild Name="After" Top="440" Height="20"><TfrxMemoView Name="a" Width="300" Height="18" Text="Fin del reporte"/></TfrxChild>
    <TfrxGroupHeader Name="GH" Top="40" Height="20" Condition="dsDocs.&#34;TIPO_DOCTO&#34;"><TfrxMemoView Name="gh" Width="300" Height="18" Text="Tipo [dsDocs.&#34;TIPO_DOCTO&#34;]"/></TfrxGroupHeader>
    <TfrxMasterData Name="MasterData1" Top="80" Height="20" DataSet="dsDocs" DataSetName="dsDocs" Filter="&#60;dsDocs.&#34;DOCTO_VE_ID&#34;&#62; &#60;&#62; 102">
      <TfrxMemoView Name="n" Width="30" Height="18" Text="[Line#]."/>
      <TfrxMemoView Name="m" Left="30" Width="500" Height="18" Text="[dsDocs.&#34;FOLIO&#34;] [dsDocs.&#34;IMPORTE_NETO&#34;] [dsDocs.&#34;FECHA&#34;]" DisplayFormat.Kind="fkNumeric" DisplayFormat.FormatStr="#,##0.00"/>
    </TfrxMasterData>
    <TfrxDetailData Name="DetailData1" Top="120" Height="20" DataSet="dsLines" DataSetName="dsLines">
      <TfrxMemoView Name="d" Left="40" Width="300" Height="18" Text="- [dsLines.&#34;CLAVE_ARTICULO&#34;]"/>
    </TfrxDetailData>
    <TfrxGroupFooter Name="GF" Top="160" Height="20"><TfrxMemoView Name="gf" Width="500" Height="18" Text="Suma [dsDocs.&#34;TIPO_DOCTO&#34;]: [FormatFloat('0.00', SUM(&#60;dsDocs.&#34;IMPORTE_NETO&#34;&#62;, MasterData1))] en [COUNT(MasterData1)]"/></TfrxGroupFooter>
    <TfrxPageFooter Name="PF" Top="600" Height="20"><TfrxMemoView Name="pf" Width="300" Height="18" Text="Pie [Page#]/[TotalPages#]"/></TfrxPageFooter>
  </TfrxReportPage>
</TfrxReport>)";
    const std::string text = pdfText(render(xml));
    // The same SUM over MasterData1 covers one group in the group footer and the whole report in
    // the summary: 200 + 1,650 + 1,450 = 3,300. The filtered document must be missing from these
    // sums as well as from the rows. Line# runs on through the groups (1, 2, 3) instead of
    // restarting. The numeric format changes the amount to "1,650.00" but leaves the folio and the
    // date in the same memo alone, while FormatFloat with '0.00' gives "1650.00".
    expectInOrder(text, {"Encabezado 1",
                         "Tipo D",
                         "1.",
                         "NC0000003 200.00 18/03/2024",
                         "- CAB-12",
                         "Suma D: 200.00 en 1",
                         "Tipo F",
                         "2.",
                         "A00000042 1,650.00 15/03/2024",
                         "- TOR-14",
                         "- TAL-18",
                         "- CAB-12",
                         "Suma F: 1650.00 en 1",
                         "Tipo R",
                         "3.",
                         "R00000007 1,450.00 17/03/2024",
                         "- TOR-14",
                         "- TAL-18",
                         "Suma R: 1450.00 en 1",
                         "Total general 3,300.00",
                         "Fin del reporte",
                         "Pie 1/1"});
    EXPECT_EQ(text.find("A00000043"), std::string::npos) << "the filtered row";
}

TEST(ReportLayout, StretchedTextPushesWhatIsBelowIt) {
    // Below starts at 20, just under the 18 high memo, so it would be printed over the grown text
    // if it stayed there. The box and the line carry no text; they take part in the rendering, but
    // the check reads only the words. The summary follows the title at its stretched height, hence
    // RESUMEN comes last.
    const std::string xml = stretchedTitleReport(R"(
      <TfrxMemoView Name="Below" Left="0" Top="20" Width="300" Height="18" Text="DEBAJO"/>
      <TfrxShapeView Name="Box" Left="200" Top="0" Width="50" Height="30" Shape="skRoundRectangle" Fill.BackColor="15790320"/>
      <TfrxLineView Name="L" Left="0" Top="40" Width="300" Height="0" Frame.Width="2"/>
)",
                                                 R"(
    <TfrxReportSummary Name="S" Top="100" Height="20"><TfrxMemoView Name="x" Width="300" Height="18" Text="RESUMEN"/></TfrxReportSummary>
)");
    expectInOrder(pdfText(render(xml)), {"uno", "FINAL", "DEBAJO", "RESUMEN"});
}

TEST(ReportLayout, ExpressionsThatFailPrintEmptyAndAreLogged) {
    // Each failing expression should cost only its own brackets: the words around them in the same
    // memo still print. The empty result leaves two blanks side by side, yet the extracted text is
    // expected with one.
    const std::string xml = R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport>
  <TfrxReportPage Name="Page1">
    <TfrxReportTitle Name="T" Top="0" Height="60">
      <TfrxMemoView Name="Bad" Width="400" Height="18" Text="antes [NoSuchVariable] despues [1/0] fin"/>
      <TfrxMemoView Name="Zero" Top="20" Width="400" Height="18" HideZeros="True" Text="cero:[0]"/>
    </TfrxReportTitle>
  </TfrxReportPage>
</TfrxReport>)";
    std::vector<std::string> log;
    const std::string text = pdfText(render(xml, &log));
    EXPECT_NE(text.find("antes despues fin"), std::string::npos) << text;
    // This check gives the next one its meaning: without it, a memo that did not print at all
    // would also pass as one whose zero is hidden.
    EXPECT_NE(text.find("cero:"), std::string::npos);
    EXPECT_EQ(text.find("cero:0"), std::string::npos);
    auto logged = [&](const std::string& what) {
        return std::any_of(log.begin(), log.end(),
                           [&](const std::string& l) { return l.find(what) != std::string::npos; });
    };
    EXPECT_TRUE(logged("unknown variable NoSuchVariable"));
    EXPECT_TRUE(logged("division by zero"));
}

TEST(ReportLayout, HtmlTagsFormatTheText) {
    // After XML decoding the memo holds bold and font tags, an "&amp;" that is still to be read as
    // HTML, and an <i> that is closed by </b>. The mismatched closing tag must neither spoil the
    // text nor be logged.
    const std::string xml = R"(<TfrxReport><TfrxReportPage Name="P"><TfrxReportTitle Name="T" Height="40" Top="0">
<TfrxMemoView Name="M" Width="400" Height="18" AllowHTMLTags="True" Font.Name="Arial"
 Text="&#60;b&#62;Negrita&#60;/b&#62; &#38;amp; &#60;font color=&#34;#FF0000&#34;&#62;rojo&#60;/font&#62; &#60;i&#62;[NOMBRE]&#60;/b&#62;"/>
</TfrxReportTitle></TfrxReportPage></TfrxReport>)";
    std::vector<std::string> log;
    report::Report r(report::Template::parse(xml, "html"));
    r.setLog([&](const std::string& l) { log.push_back(l); });
    // A variable's value is an expression, so text needs its own single quotes, which do not
    // print. This one contains "<" and "&" to show that a value put into an HTML memo stays text
    // and is not read as markup.
    r.setVariable("NOMBRE", "'A < B & C'");
    const std::string pdf = r.renderPdf(nullptr);
    EXPECT_NE(pdfText(pdf).find("Negrita & rojo A < B & C"), std::string::npos) << pdfText(pdf);
    // Extracted text does not show weight or slant, so the fonts in the file are checked instead.
    // Arial is expected to come out as Liberation Sans. The blank at the end of each name searched
    // for keeps "LiberationSans-Bold " from matching a longer name such as a bold italic one.
    const std::string fonts = run("pdffonts '" + writeTemp("html.pdf", pdf) + "'");
    EXPECT_NE(fonts.find("LiberationSans-Bold "), std::string::npos) << fonts;
    EXPECT_NE(fonts.find("LiberationSans-Italic "), std::string::npos) << fonts;
    // The message after << is evaluated only when the check fails, that is when the log has an
    // entry, so front() is not called on an empty vector.
    EXPECT_TRUE(log.empty()) << log.front();
}

// HTML that pango cannot read prints as plain text and says so in every rendering, also in one
// that finds the text laid out by an earlier rendering.
TEST(ReportLayout, UnreadableHtmlIsLoggedInEveryRendering) {
    const std::string xml = R"(<TfrxReport><TfrxReportPage Name="P"><TfrxReportTitle Name="T" Height="40" Top="0">
<TfrxMemoView Name="M" Width="400" Height="18" AllowHTMLTags="True" Text="&#60;font color=&#34;nocolor&#34;&#62;texto&#60;/font&#62;"/>
</TfrxReportTitle></TfrxReportPage></TfrxReport>)";
    auto tpl = report::Template::parse(xml, "html");
    // Both rounds share one parsed template but have their own Report and log, so the count of one
    // holds for each rendering by itself. A warning given only while the text is being laid out
    // would be missing in the second round.
    for (int i = 0; i < 2; ++i) {
        std::vector<std::string> log;
        report::Report r(tpl);
        r.setLog([&](const std::string& l) { log.push_back(l); });
        EXPECT_NE(pdfText(r.renderPdf(nullptr)).find("texto"), std::string::npos);
        ASSERT_EQ(log.size(), 1u) << i;
        EXPECT_EQ(log[0], "M: HTML text that could not be read (printed as plain text)");
    }
}

// Text wider than its memo is cut off at the memo's edge (pixels of the page at 96 per inch, the
// designer's own unit).
TEST(ReportLayout, TextIsCutOffAtTheEdgeOfItsMemo) {
    // With no left or top margin the memo starts at the corner of the paper, and at 96 dots per
    // inch one pixel of the image is one unit of the template. The memo thus covers columns 0 to
    // 59 and rows 0 to 19. WordWrap is off so that the sixteen letters stay on one line and run
    // far beyond the edge.
    const std::string xml = R"(<TfrxReport><TfrxReportPage Name="P" LeftMargin="0" TopMargin="0">
<TfrxReportTitle Name="T" Height="40" Top="0">
<TfrxMemoView Name="M" Left="0" Top="0" Width="60" Height="20" WordWrap="False" Font.Name="Arial" Font.Height="-16" Text="WWWWWWWWWWWWWWWW"/>
</TfrxReportTitle></TfrxReportPage></TfrxReport>)";
    report::Report r(report::Template::parse(xml, "cut"));
    // Only the path of this empty file is wanted: pdftoppm takes it as the stem of its output name
    // and adds ".pgm" for a single grey page.
    const std::string base = writeTemp("cut", "");
    run("pdftoppm -r 96 -gray -f 1 -l 1 -singlefile '" + writeTemp("cut.pdf", r.renderPdf(nullptr)) + "' '" + base +
        "'");
    std::ifstream in(base + ".pgm", std::ios::binary);
    std::string magic;
    int width = 0, height = 0, maxValue = 0;
    in >> magic >> width >> height >> maxValue;
    // In a binary PGM exactly one whitespace character separates the maximum value from the
    // pixels. It is skipped with get() because >> would also swallow pixel bytes that look like
    // whitespace.
    in.get();
    std::string pixels(size_t(width) * height, '\0');
    in.read(pixels.data(), static_cast<std::streamsize>(pixels.size()));
    ASSERT_EQ(magic, "P5");
    // A short read puts the stream into a failed state, so testing it proves that the pixels are
    // all there. The size limits keep the indices used by darkIn (columns up to 399, rows up to
    // 19) inside the image.
    ASSERT_TRUE(in && width > 400 && height > 20);
    // Counts the pixels darker than mid grey in columns x0 to x1 - 1 of the memo's rows. The cast
    // to unsigned char matters where char is signed: white, 255, would read as -1 and count as
    // dark.
    auto darkIn = [&](int x0, int x1) {
        int dark = 0;
        for (int y = 0; y < 20; ++y)
            for (int x = x0; x < x1; ++x) dark += static_cast<unsigned char>(pixels[size_t(y) * width + x]) < 128;
        return dark;
    };
    // The first count shows that the text was printed at all, without which the empty area beside
    // it would prove nothing. Columns 60 and 61 are not checked, which leaves room for smoothing
    // at the edge.
    EXPECT_GT(darkIn(0, 60), 20);
    EXPECT_EQ(darkIn(62, 400), 0);
}

TEST(ReportLayout, DamagedTemplatesFailOrPrintWithoutExhaustingAnything) {
    // Children that name each other, and a nesting and a chain no expression needs.
    std::string chain = "1";
    // Gives a sum of 50,001 ones, about 100,000 characters long but without any nesting. It
    // reaches the limit on length, while the 5,000 parentheses in the other memo reach the limit
    // on depth.
    for (int i = 0; i < 50000; ++i) chain += "+1";
    const std::string xml = R"(<TfrxReport><TfrxReportPage Name="P" PaperWidth="0" PaperHeight="-5">
<TfrxReportTitle Name="T" Height="20" Top="0" Child="A"><TfrxMemoView Name="M" Width="100" Height="18" Text="titulo"/></TfrxReportTitle>
<TfrxChild Name="A" Height="20" Top="30" Child="B"><TfrxMemoView Name="MA" Width="100" Height="18" Text="hijo"/></TfrxChild>
<TfrxChild Name="B" Height="20" Top="60" Child="A"/>
<TfrxReportSummary Name="S" Height="20" Top="90"><TfrxMemoView Name="MS" Width="100" Height="18" Text="[)" +
                            std::string(5000, '(') + "1" + std::string(5000, ')') + R"(]"/>
<TfrxMemoView Name="MC" Top="20" Width="100" Height="18" Text="[)" +
                            chain + R"(]"/></TfrxReportSummary>
</TfrxReportPage></TfrxReport>)";
    auto tpl = report::Template::parse(xml, "damaged");
    std::vector<std::string> log;
    report::Report r(tpl);
    r.setLog([&](const std::string& l) { log.push_back(l); });
    // The title has to print in spite of a paper width of 0, a negative height, the endless chain
    // of children A, B, A and so on, and the two summary expressions. Each kind of damage is then
    // looked for in the log, so that nothing is dropped silently.
    const std::string pdf = r.renderPdf(nullptr);
    EXPECT_NE(pdfText(pdf).find("titulo"), std::string::npos);
    EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                            [](const std::string& l) { return l.find("circle") != std::string::npos; }));
    EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                            [](const std::string& l) { return l.find("nested too deeply") != std::string::npos; }));
    // Both fragments must be in the same message: the memo that was skipped and the reason for it.
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
        return l.find("MC: skipped: expression not understood") != std::string::npos &&
               l.find("expression too long") != std::string::npos;
    }));
}

TEST(ReportLayout, AbsurdNumbersAndCutFilesFailOrPrintWithinBounds) {
    struct Case {
        const char* what;
        const char* paper;     // PaperWidth and PaperHeight
        const char* geometry;  // Left, Width and Height of the memo
        const char* font;      // Font.Height
    };
    const Case cases[] = {
        {"not numbers", "nan", "inf", "nan"},
        {"huge", "1e308", "1e308", "-99999999"},
        {"negative", "-5", "-1e308", "1e308"},
        {"tiny", "0,001", "0", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The paper value is used for both page dimensions, and the geometry value for the memo's
        // left, width, height and frame width. The last case writes its number with a decimal
        // comma.
        const std::string xml =
            std::string("<TfrxReport><TfrxReportPage Name=\"P\" PaperWidth=\"") + c.paper + "\" PaperHeight=\"" +
            c.paper +
            "\"><TfrxReportTitle Name=\"T\" Height=\"20\" Top=\"0\" Stretched=\"True\"><TfrxMemoView Name=\"M\" "
            "Left=\"" +
            c.geometry + "\" Width=\"" + c.geometry + "\" Height=\"" + c.geometry + "\" Font.Height=\"" + c.font +
            "\" Frame.Typ=\"15\" Frame.Width=\"" + c.geometry +
            "\" StretchMode=\"smActualHeight\" Text=\"texto\"/></TfrxReportTitle></TfrxReportPage></TfrxReport>";
        auto tpl = report::Template::parse(xml, c.what);
        const auto& page = tpl->model().pages.at(0);
        // The limits are checked on the parsed model, before any drawing, so absurd values have to
        // be replaced while parsing. page and memo are references into the template, which tpl
        // keeps alive.
        EXPECT_TRUE(std::isfinite(page.paperWidth) && std::isfinite(page.paperHeight));
        const auto& memo = page.bands.at(0).views.at(0);
        EXPECT_TRUE(std::isfinite(memo.left) && std::isfinite(memo.width) && std::isfinite(memo.height));
        EXPECT_TRUE(memo.font.size >= 0 && memo.font.size <= 1000) << memo.font.size;
        // Either outcome is accepted: a result that starts as a PDF does, or a report::Error.
        // Another exception type is not caught here and fails the test.
        try {
            EXPECT_EQ(report::Report(tpl).renderPdf(nullptr).substr(0, 5), "%PDF-");
        } catch (const report::Error&) {
        }
    }
}

TEST(ReportLayout, KeepTogetherAndKeepFooterMoveRecordsToTheNextPage) {
    // The page holds 113 pixels of bands; the header band is as high as given, every record and
    // detail band 30. The footer follows the records where there are no details.
    using Pages = std::vector<std::vector<std::string>>;
    struct Case {
        std::string name;
        int title, details;
        const char* keep;  // attributes of the master band
        Pages pages;
    };
    // Traced against the 113 pixels: in the first case 40 + 30 + 30 = 100 fits, but D2 would make
    // 130 and opens page two, where D2, M2 and D1 take 90. Kept together, a record with two
    // details needs 90 and no longer fits under the 40 of the header, so it moves as a whole. With
    // five details it needs 180, more than an empty page; it still starts on a fresh page and
    // breaks after D2, since three bands of 30 fit and a fourth does not.
    const std::vector<Case> cases = {
        {"details split", 40, 2, "", {{"TITULO", "M1", "D1"}, {"D2", "M2", "D1"}, {"D2", "M3", "D1"}, {"D2"}}},
        {"records kept whole",
         40,
         2,
         R"( KeepTogether="True")",
         {{"TITULO"}, {"M1", "D1", "D2"}, {"M2", "D1", "D2"}, {"M3", "D1", "D2"}}},
        {"a record taller than a page starts one and runs on",
         40,
         5,
         R"( KeepTogether="True")",
         {{"TITULO"},
          {"M1", "D1", "D2"},
          {"D3", "D4", "D5"},
          {"M2", "D1", "D2"},
          {"D3", "D4", "D5"},
          {"M3", "D1", "D2"},
          {"D3", "D4", "D5"}}},
        {"footer alone", 20, 0, "", {{"TITULO", "M1", "M2", "M3"}, {"PIE"}}},
        {"footer with the last record", 20, 0, R"( KeepFooter="True")", {{"TITULO", "M1", "M2"}, {"M3", "PIE"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The keep attributes are spliced straight into the tag, which is why they begin with a
        // blank. A count of details above zero adds a detail band, and zero adds the footer in its
        // place, so a case has one or the other. RowCount supplies the records without any data
        // set.
        const std::string xml =
            R"(<TfrxReport><TfrxReportPage Name="P" PaperWidth="210" PaperHeight="50" TopMargin="10" BottomMargin="10">)"
            R"(<TfrxHeader Name="H" Top="0" Height=")" +
            std::to_string(c.title) +
            R"("><TfrxMemoView Name="h" Width="300" Height="18" Text="TITULO"/></TfrxHeader>)"
            R"(<TfrxMasterData Name="M" Top="60" Height="30" RowCount="3")" +
            c.keep + R"(><TfrxMemoView Name="m" Width="300" Height="18" Text="M[Line#]"/></TfrxMasterData>)" +
            (c.details
                 ? R"(<TfrxDetailData Name="D" Top="100" Height="30" RowCount=")" + std::to_string(c.details) +
                       R"("><TfrxMemoView Name="d" Left="40" Width="300" Height="18" Text="D[Line#]"/></TfrxDetailData>)"
                 : R"(<TfrxFooter Name="F" Top="140" Height="30"><TfrxMemoView Name="f" Width="300" Height="18" Text="PIE"/></TfrxFooter>)") +
            R"(</TfrxReportPage></TfrxReport>)";
        // For the footer cases, 20 + 3 * 30 = 110 fills the page and the footer goes on alone.
        // With KeepFooter the last record and the footer count as one block of 60; after 20 + 60 =
        // 80 it does not fit, so M3 moves along with PIE. The lists are compared whole, so a lost,
        // repeated or additional page fails too.
        EXPECT_EQ(pageWords(report::Report(report::Template::parse(xml, c.name)).renderPdf(nullptr)), c.pages);
    }

    // What the layer does not keep together is listed as such.
    const auto tpl = report::Template::parse(R"(<TfrxReport><TfrxReportPage Name="P">
<TfrxGroupHeader Name="G" Top="0" Height="20" Condition="1" KeepTogether="True" KeepChild="True"/>
<TfrxMasterData Name="M" Top="30" Height="20" RowCount="1" KeepHeader="True"/></TfrxReportPage></TfrxReport>)",
                                             "keep");
    // The list is available right after parsing, without a rendering. It is compared complete and
    // in order, so another entry for these bands would fail as well.
    std::vector<std::string> listed;
    for (const report::Unsupported& u : tpl->unsupported()) listed.push_back(u.object + ": " + u.what);
    EXPECT_EQ(listed,
              (std::vector<std::string>{"G: keeping a group together (it may break across pages)",
                                        "G: keeping the child band with it (it may go to the next page alone)",
                                        "M: keeping the header with the first record (it may end a page alone)"}));
}

TEST(ReportLayout, ABandTallerThanThePageGoesOnOverTheNextPages) {
    // The title is 400 high on pages with about 113 pixels of room, so its views have to be spread
    // over several pages. Largo, 200 high, is taller than any of these pages; it cannot be printed
    // whole, and is cut off and logged where it begins, next to TRES.
    const std::string xml =
        R"(<TfrxReport><TfrxReportPage Name="P" PaperWidth="210" PaperHeight="50" TopMargin="10" BottomMargin="10">
<TfrxReportTitle Name="T" Top="0" Height="400">
  <TfrxMemoView Name="a" Top="0" Width="300" Height="18" Text="UNO"/>
  <TfrxMemoView Name="b" Top="150" Width="300" Height="18" Text="DOS"/>
  <TfrxMemoView Name="c" Top="300" Width="300" Height="18" Text="TRES"/>
  <TfrxMemoView Name="Largo" Top="320" Width="300" Height="200" Text="LARGO"/>
</TfrxReportTitle>
<TfrxReportSummary Name="S" Top="420" Height="20"><TfrxMemoView Name="s" Width="300" Height="18" Text="FIN"/></TfrxReportSummary>
</TfrxReportPage></TfrxReport>)";
    std::vector<std::string> log;
    report::Report r(report::Template::parse(xml, "tall"));
    r.setLog([&](const std::string& l) { log.push_back(l); });
    EXPECT_EQ(pageWords(r.renderPdf(nullptr)),
              (std::vector<std::vector<std::string>>{{"UNO"}, {"DOS"}, {"TRES", "LARGO"}, {"FIN"}}));
    // The message starts with the name handed to Template::parse and then names the view.
    // Comparing the whole log also shows that splitting the band is not reported in itself.
    EXPECT_EQ(log, std::vector<std::string>{"tall: Largo: taller than the room on the page (cut off)"});
}

TEST(ReportLayout, DayNumbersBoundToDateParametersReadAsDates) {
    // Older templates keep dates as day numbers: 45367 is 16/03/2024, 45368.5 is noon on the 17th.
    const std::string xml = R"(<TfrxReport>
<Variables><item Name="D_INI" Value="45367"/><item Name="D_FIN" Value="45368.5"/></Variables>
<TfrxDataPage Name="Data">
  <TfrxFIBQuery Name="dsDocs" UserName="dsDocs" SQL.Text="SELECT FOLIO FROM DOCTOS_VE WHERE FECHA BETWEEN :D_INI AND :D_FIN ORDER BY FOLIO">
    <Parameters><item Name="D_INI" DataType="ftDate" Expression="&#60;D_INI&#62;"/><item Name="D_FIN" DataType="ftDateTime" Expression="&#60;D_FIN&#62;"/></Parameters>
  </TfrxFIBQuery>
</TfrxDataPage>
<TfrxReportPage Name="P"><TfrxMasterData Name="M" Top="0" Height="20" DataSet="dsDocs" DataSetName="dsDocs">
  <TfrxMemoView Name="m" Width="300" Height="18" Text="[dsDocs.&#34;FOLIO&#34;]"/></TfrxMasterData></TfrxReportPage>
</TfrxReport>)";
    std::vector<std::string> log;
    // The range runs from the start of the 16th to noon on the 17th. The fixture's documents of
    // 15/03 (A00000042) and 18/03 (NC0000003) fall outside it, so a conversion that is a day off
    // would change the list.
    EXPECT_EQ(pageWords(render(xml, &log)), (std::vector<std::vector<std::string>>{{"A00000043", "R00000007"}}));
    EXPECT_TRUE(log.empty()) << log.front();
}

TEST(ReportLayout, AVariableTheTemplateDoesNotDeclareIsSetByTheApplication) {
    const std::string xml = R"(<TfrxReport><TfrxReportPage Name="P"><TfrxReportTitle Name="T" Height="40" Top="0">
<TfrxMemoView Name="M" Width="400" Height="18" Text="Folio fiscal: [UUID]"/></TfrxReportTitle></TfrxReportPage></TfrxReport>)";
    auto tpl = report::Template::parse(xml, "undeclared");
    // The undeclared name is reported while parsing, when it is not yet known whether the
    // application will set it. It therefore stays in this list although the rendering below prints
    // the value and logs nothing. The ASSERT protects the index on the next line.
    ASSERT_EQ(tpl->unsupported().size(), 1u);
    EXPECT_NE(tpl->unsupported()[0].what.find("name UUID"), std::string::npos);
    std::vector<std::string> log;
    report::Report r(tpl);
    r.setLog([&](const std::string& l) { log.push_back(l); });
    r.setVariable("UUID", "'6F7A1C2D'");
    EXPECT_NE(pdfText(r.renderPdf(nullptr)).find("Folio fiscal: 6F7A1C2D"), std::string::npos);
    EXPECT_TRUE(log.empty()) << log.front();
}

// Data the application has in memory: declared in the template, handed over at rendering. The
// values print as they were given and still compute as numbers; a declared set never given has
// no rows; a detail band re-reads the given rows for each master row.
TEST(ReportLayout, ApplicationDataSetsPrintWhatTheApplicationGives) {
    // Fields.Text lists the column names separated by a carriage return and a line feed. The "|"
    // at the end of the row's memo sticks to the last value, so anything printed after the amount
    // as it was given would show up.
    const std::string xml = R"(<TfrxReport>
<TfrxDataPage Name="Data">
  <TfrxUserDataSet Name="dsLineas" UserName="dsLineas" Fields.Text="CLAVE&#13;&#10;TASA&#13;&#10;IMPORTE"/>
  <TfrxUserDataSet Name="dsNada" UserName="dsNada" Fields.Text="X"/>
</TfrxDataPage>
<TfrxReportPage Name="P">
  <TfrxMasterData Name="M" Top="0" Height="18" DataSet="dsLineas" DataSetName="dsLineas">
    <TfrxMemoView Name="m" Width="500" Height="16" Text="[Line#]: [dsLineas.&#34;CLAVE&#34;] [dsLineas.&#34;TASA&#34;] [dsLineas.&#34;IMPORTE&#34;]|"/>
  </TfrxMasterData>
  <TfrxFooter Name="F" Top="40" Height="18">
    <TfrxMemoView Name="f" Width="500" Height="16" Text="Suma [FormatFloat('#,##0.00', SUM(&#60;dsLineas.&#34;IMPORTE&#34;&#62;, M))]"/>
  </TfrxFooter>
  <TfrxMasterData Name="N" Top="80" Height="18" DataSet="dsNada" DataSetName="dsNada">
    <TfrxMemoView Name="n" Width="500" Height="16" Text="nunca"/>
  </TfrxMasterData>
</TfrxReportPage>
</TfrxReport>)";
    auto tpl = report::Template::parse(xml, "user-data");
    EXPECT_TRUE(tpl->unsupported().empty()) << tpl->unsupported().front().what;
    std::vector<std::string> log;
    report::Report r(tpl);
    r.setLog([&](const std::string& l) { log.push_back(l); });
    // The column names come first, then the rows in the same order of columns. The empty TASA of
    // the second row leaves no word between "003" and "99.5|". The amounts are given as text and
    // still add up: 1200.50 + 99.5 prints as "1,300.00". dsNada is deliberately given nothing, and
    // that must not be logged either.
    r.setDataSet("dsLineas", {{"CLAVE", "TASA", "IMPORTE"}, {{"002", "0.160000", "1200.50"}, {"003", "", "99.5"}}});
    EXPECT_EQ(pageWords(r.renderPdf(nullptr)),
              (std::vector<std::vector<std::string>>{
                  {"1:", "002", "0.160000", "1200.50|", "2:", "003", "99.5|", "Suma", "1,300.00"}}));
    EXPECT_TRUE(log.empty()) << log.front();

    // Rendered again with other rows: the new rows replace the old.
    r.setDataSet("dsLineas", {{"CLAVE", "TASA", "IMPORTE"}, {{"001", "0.100000", "5"}}});
    EXPECT_EQ(pageWords(r.renderPdf(nullptr)),
              (std::vector<std::vector<std::string>>{{"1:", "001", "0.100000", "5|", "Suma", "5.00"}}));
}

// A memo measured to stretch its band is drawn from what was measured: each row still prints its
// own text (rows alike or not), and a text that changes after measuring (the page count) prints
// as it ends up.
TEST(ReportLayout, StretchedMemosPrintTheTextOfTheirOwnRow) {
    const std::string xml = R"(<TfrxReport>
<TfrxDataPage Name="Data"><TfrxUserDataSet Name="ds" UserName="ds" Fields.Text="T"/></TfrxDataPage>
<TfrxReportPage Name="P">
  <TfrxReportTitle Name="Title" Top="0" Height="18" Stretched="True">
    <TfrxMemoView Name="t" Width="300" Height="16" StretchMode="smActualHeight" Text="Hoja [Page#] de [TotalPages#]"/>
  </TfrxReportTitle>
  <TfrxMasterData Name="M" Top="40" Height="18" DataSet="ds" DataSetName="ds" Stretched="True">
    <TfrxMemoView Name="m" Width="120" Height="16" StretchMode="smActualHeight" Text="[ds.&#34;T&#34;]|"/>
  </TfrxMasterData>
</TfrxReportPage>
</TfrxReport>)";
    report::Report r(report::Template::parse(xml, "measured"));
    // The rows alike stand on both sides of a long one that wraps in the 120 wide memo, so a row
    // drawn with its neighbour's measured text would show at once. In the title the total number
    // of pages is not final when the memo is measured, yet it must print as 1.
    r.setDataSet("ds", {{"T"}, {{"uno"}, {"dos tres cuatro cinco seis siete ocho nueve diez"}, {"uno"}, {"once"}}});
    EXPECT_EQ(pageWords(r.renderPdf(nullptr)),
              (std::vector<std::vector<std::string>>{{"Hoja", "1", "de", "1", "uno|", "dos", "tres", "cuatro", "cinco",
                                                      "seis", "siete", "ocho", "nueve", "diez|", "uno|", "once|"}}));
}

// Texts laid out in one rendering serve later renderings only where they lay out alike: the same
// text in memos that differ in width, weight, size, line spacing or alignment lands elsewhere in
// each, and in the same place whenever one of them is rendered again, in whatever order and on
// whatever thread.
TEST(ReportLayout, TextsLaidOutBeforeServeOnlyMemosThatLayThemOutAlike) {
    // The memo under test stretches the title, and DEBAJO stands below it, so a difference in
    // height shows in DEBAJO's position even where the words of the memo itself hardly move.
    auto memo = [](const std::string& attrs) {
        return R"(<TfrxReport><TfrxReportPage Name="P"><TfrxReportTitle Name="T" Top="0" Height="20" Stretched="True">
<TfrxMemoView Name="M" Left="0" Top="0" Height="16" StretchMode="smActualHeight" Font.Name="Arial" )" +
               attrs +
               R"( Text="uno dos tres cuatro cinco seis"/>
<TfrxMemoView Name="B" Left="0" Top="20" Width="300" Height="16" Text="DEBAJO"/>
</TfrxReportTitle></TfrxReportPage></TfrxReport>)";
    };
    // The first entry is the base that the others vary. Line spacing is combined with the narrow
    // width and so compares with the second entry, because it shows only when the text takes more
    // than one line.
    const std::vector<std::string> variants = {R"(Width="400")",
                                               R"(Width="60")",
                                               R"(Width="400" Font.Style="1")",
                                               R"(Width="400" Font.Height="-30")",
                                               R"(Width="60" LineSpacing="20")",
                                               R"(Width="400" HAlign="haRight")"};
    // Where each word lands on the page.
    auto words = [&](const std::string& attrs) {
        const std::string pdf = report::Report(report::Template::parse(memo(attrs), "m")).renderPdf(nullptr);
        // With -bbox pdftotext writes a line for each word with its coordinates. Keeping just
        // those lines turns the layout into a string, so comparing two strings compares positions
        // as well as words. The file is named after a hash of the attributes, so the second pass
        // writes over the file of the first.
        std::istringstream html(
            run("pdftotext -bbox '" +
                writeTemp("alike-" + std::to_string(std::hash<std::string>()(attrs)) + ".pdf", pdf) + "' -"));
        std::string out;
        for (std::string line; std::getline(html, line);)
            if (line.find("<word") != std::string::npos) out += line + "\n";
        return out;
    };
    std::vector<std::string> first(variants.size()), again(variants.size());
    for (size_t i = 0; i < variants.size(); ++i) first[i] = words(variants[i]);
    // The second pass runs backwards and on another thread, so each variant meets different
    // predecessors than before. The condition compares before it decrements, which lets the
    // unsigned index reach 0 and stop there. The join comes before again is read.
    std::thread([&] {
        for (size_t i = variants.size(); i-- > 0;) again[i] = words(variants[i]);
    }).join();
    for (size_t i = 0; i < variants.size(); ++i) {
        EXPECT_EQ(again[i], first[i]) << variants[i];
        // Any two variants must differ. Equal positions would mean that a layout was taken over
        // from a memo with other attributes, or that an attribute has no effect.
        for (size_t j = 0; j < i; ++j) EXPECT_NE(first[i], first[j]) << variants[i] << " prints as " << variants[j];
    }
}

// A text without blanks (a seal) wraps where the line is full, not at its "/" or "+": every
// line but the last holds as many characters in a fixed-width font.
TEST(ReportLayout, ATextWithoutBlanksFillsEachLine) {
    std::string sello;
    // Gives 43 * 8 = 344 characters. The piece contains "+", "/" and "=", places where an ordinary
    // line breaker might end a line early and leave lines of uneven length.
    for (int i = 0; i < 43; ++i) sello += "Ab+/9xY=";
    const std::string xml = R"(<TfrxReport><Variables><item Name="S" Value="''"/></Variables>
<TfrxReportPage Name="P"><TfrxReportTitle Name="T" Height="20" Top="0" Stretched="True">
<TfrxMemoView Name="M" Width="300" Height="12" StretchMode="smActualHeight" Font.Name="Courier New" Font.Height="-9" Text="[S]"/>
</TfrxReportTitle></TfrxReportPage></TfrxReport>)";
    report::Report r(report::Template::parse(xml, "seal"));
    r.setVariable("S", "'" + sello + "'");
    std::istringstream lines(run("pdftotext -raw '" + writeTemp("seal.pdf", r.renderPdf(nullptr)) + "' -"));
    std::vector<std::string> printed;
    for (std::string l; std::getline(lines, l);)
        if (!l.empty() && l != "\f") printed.push_back(l);
    // With fewer than three lines there would be hardly anything to compare, since the last line
    // may be shorter and the first is the measure for the others.
    ASSERT_GE(printed.size(), 3u);
    std::string joined;
    for (size_t i = 0; i < printed.size(); ++i) {
        joined += printed[i];
        if (i + 1 < printed.size()) {
            EXPECT_EQ(printed[i].size(), printed[0].size()) << i << ": " << printed[i];
        }
    }
    // The lines joined without separators must give back the seal exactly, so wrapping may not
    // drop a character or add a hyphen.
    EXPECT_EQ(joined, sello);
}

}  // namespace

// A view that moves only when overlapped moves with the one above it that moved, however many
// are stacked, and a view beside a growing one stays where it is.
TEST(ReportLayout, ViewsShiftedWhenOverlappedFollowTheViewsAboveThem) {
    // Mid lies right under the growing memo, and Low lies under Mid, so Low has to give way to a
    // view that was itself moved. Right starts at 200, beyond the growing memo's edge at 120, so
    // the two never overlap.
    const std::string xml = stretchedTitleReport(R"(
      <TfrxMemoView Name="Mid" Left="0" Top="20" Width="300" Height="18" ShiftMode="smWhenOverlapped" Text="MEDIO"/>
      <TfrxMemoView Name="Low" Left="0" Top="40" Width="300" Height="18" ShiftMode="smWhenOverlapped" Text="BAJO"/>
      <TfrxMemoView Name="Right" Left="200" Top="0" Width="80" Height="18" ShiftMode="smWhenOverlapped" Text="DERECHA"/>
)");
    std::map<std::string, double> top;
    // The map keeps one position per text, which works because the words looked up here occur once
    // on the page.
    for (const zq::test::PdfWord& w : zq::test::pdfWords(render(xml), scratchFolder())) top[w.text] = w.y0;
    // Makes sure that the words were found before they are compared, because operator[] would
    // quietly add a missing one at position 0.
    ASSERT_EQ(top.count("FINAL") + top.count("MEDIO") + top.count("BAJO") + top.count("DERECHA"), 4u);
    EXPECT_GT(top["MEDIO"], top["FINAL"] + 5);
    EXPECT_GT(top["BAJO"], top["MEDIO"] + 10);
    // The first line of the growing memo serves as the reference: both views have their top at 0,
    // so DERECHA must still be level with "uno".
    EXPECT_NEAR(top["DERECHA"], top["uno"], 1);
}
