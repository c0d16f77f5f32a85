/*
 * Checks how report templates are loaded and whether the ones in templatesDir() fit the program
 * that fills them. The first tests write or build small templates to exercise the reuse of parsed
 * files and the reading of text in a wrong encoding. The large test then compares each listed
 * template, both as a parsed model and as raw text, with the variables, queries and data sets
 * expected for its kind of document. The last one runs the command line check tool over the same
 * folder and over a broken file, and judges it by its output and exit status.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "fixture.h"
#include "platform/report/report.h"
#include "platform/report/template_model.h"

namespace {

using namespace reporttest;

TEST(ReportTemplate, ParsedOnceAndReadAgainWhenTheFileChanges) {
    const std::string xml =
        R"(<TfrxReport><Variables><item Name="A" Value="1"/></Variables><TfrxReportPage Name="P"/></TfrxReport>)";
    const std::string path = writeTemp("cached.fr3", xml);
    auto first = report::Template::load(path);
    // The same object must come back, not merely an equal one, because the pointers are compared.
    EXPECT_EQ(report::Template::load(path), first);

    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before its time is changed below. The new text is exactly as long as the old, so the file
    // size cannot reveal the change.
    std::ofstream(path, std::ios::trunc)
        << R"(<TfrxReport><Variables><item Name="B" Value="2"/></Variables><TfrxReportPage Name="P"/></TfrxReport>)";
    // Both writes may fall within one tick of the file system's clock. A fixed time in 2033 makes
    // the modification time differ for certain, and it must be set after the write, which would
    // otherwise replace it.
    struct timeval later[2] = {{2000000000, 0}, {2000000000, 0}};
    utimes(path.c_str(), later);
    auto second = report::Template::load(path);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->variableNames(), std::vector<std::string>{"B"});
    // Reading the file again builds a new object and leaves the old one alone, so a holder of
    // first still sees "A".
    EXPECT_EQ(first->variableNames(), std::vector<std::string>{"A"}) << "a template in use stays as it was";
}

TEST(ReportTemplate, Cp1252BytesInAFileThatClaimsUtf8) {
    // Byte F3 is "ó" in cp1252. In UTF-8 it would open a four-byte sequence, which the "n" after
    // it cannot continue, so the declared encoding is provably wrong for this text.
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><TfrxReport><TfrxReportPage Name=\"P\">"
        "<TfrxReportTitle Name=\"T\" Height=\"20\"><TfrxMemoView Name=\"M\" Text=\"Descripci\xF3n\"/>"
        "</TfrxReportTitle></TfrxReportPage></TfrxReport>";
    auto t = report::Template::parse(xml, "cp1252");
    EXPECT_EQ(t->model().pages.at(0).bands.at(0).views.at(0).text.at(0).literal, "Descripción");
}

// Every template the renderings look up declares and prints the variables they set for its kind of
// document, and reads its document and lines by the id in DOCTO_ID, an integer.
TEST(ReportTemplate, OurTemplatesDeclarePrintAndKeyWhatTheRenderingsSet) {
    const std::vector<std::string> common = {"DOCTO_ID", "TT_LETRA", "SELLO_DIGITAL", "CERTIFICADO"};
    const std::vector<std::string> cfdi = {"SELLO_SAT",      "QRCODE",    "UUID",           "CERTIFICADO_SAT",
                                           "FECHA_TIMBRADO", "SELLO_CFD", "CADENA_ORIGINAL"};
    const std::vector<std::string> cfd = {"CADENA_ORIGINAL", "ANO_APROBACION", "NO_APROBACION"};
    const std::vector<std::string> none;
    // extra is a reference to one of the vectors above, so they must outlive the table. An empty
    // extra also marks the delivery notes, which are checked differently below.
    struct Case {
        const char* name;
        const std::vector<std::string>& extra;
        const char* key;  // the id column of the document's table
    };
    const Case cases[] = {
        {"Factura_VE_CFDI.fr3", cfdi, "DOCTO_VE_ID"},   {"Factura_VE_CFD.fr3", cfd, "DOCTO_VE_ID"},
        {"Factura_PV_CFDI.fr3", cfdi, "DOCTO_PV_ID"},   {"Factura_PV_CFD.fr3", cfd, "DOCTO_PV_ID"},
        {"Credito_VE_CFDI.fr3", cfdi, "DOCTO_VE_ID"},   {"Credito_PV_CFDI.fr3", cfdi, "DOCTO_PV_ID"},
        {"Pago_CFDI.fr3", cfdi, "DOCTO_CC_ID"},         {"Remision.fr3", none, "DOCTO_VE_ID"},
        {"Factura_VE_CFDI40.fr3", cfdi, "DOCTO_VE_ID"}, {"Factura_PV_CFDI40.fr3", cfdi, "DOCTO_PV_ID"},
        {"Credito_VE_CFDI40.fr3", cfdi, "DOCTO_VE_ID"}, {"Credito_PV_CFDI40.fr3", cfdi, "DOCTO_PV_ID"},
        {"Pago_CFDI40.fr3", cfdi, "DOCTO_CC_ID"},       {"DOCTO_REM.fr3", none, "DOCTO_VE_ID"},
    };
    // Expressions are stored XML-escaped, by name or by number, so "&lt;UUID&#62;" has to become
    // "<UUID>" before it can be searched for. The position is not advanced after a replacement;
    // the loop still ends because the inserted character cannot match the entity again.
    auto unescape = [](std::string s) {
        for (const auto& [from, to] :
             {std::pair<std::string, std::string>{"&lt;", "<"}, {"&#60;", "<"}, {"&gt;", ">"}, {"&#62;", ">"}})
            for (size_t at = 0; (at = s.find(from, at)) != std::string::npos;) s.replace(at, from.size(), to);
        return s;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = templatesDir() + "/" + c.name;
        auto t = report::Template::load(path);
        EXPECT_TRUE(t->unsupported().empty());
        // The file is read a second time as plain text because the list of declared names does not
        // tell whether a variable is printed.
        std::ifstream in(path, std::ios::binary);
        std::stringstream raw;
        raw << in.rdbuf();
        const std::string text = unescape(raw.str());
        std::vector<std::string> declared = t->variableNames();
        std::vector<std::string> expected = common;
        expected.insert(expected.end(), c.extra.begin(), c.extra.end());
        for (const std::string& v : expected) {
            EXPECT_NE(std::find(declared.begin(), declared.end(), v), declared.end()) << v << " declared";
            if (v == "DOCTO_ID") continue;  // the queries' key, not printed
            // A variable counts as printed when it stands alone in brackets, "[UUID]", or inside a
            // larger expression as "<UUID>".
            const bool printed =
                text.find("[" + v + "]") != std::string::npos || text.find("<" + v + ">") != std::string::npos;
            EXPECT_TRUE(printed) << v << " printed";
        }
        const bool remision = c.extra.empty();
        for (const char* ds : {"dsDocto", "dsDet", "dsTotales"}) {
            const report::detail::Query* q = findQuery(*t, ds);
            // Only the delivery notes must have all three queries with the key. For the others
            // just dsDocto is checked.
            if (!remision && std::string(ds) != "dsDocto") continue;
            ASSERT_NE(q, nullptr) << ds;
            // The main query must compare the table's own column, for example "DOCTO_VE_ID =
            // :DOCTO_ID", with this exact spacing. For the other two the placeholder is enough.
            const std::string key = std::string(ds) == "dsDocto" ? std::string(c.key) + " = :DOCTO_ID" : ":DOCTO_ID";
            EXPECT_NE(q->sql.find(key), std::string::npos) << q->sql;
            ASSERT_EQ(q->params.size(), 1u) << ds;
            EXPECT_EQ(q->params[0].name, "DOCTO_ID");
            EXPECT_EQ(q->params[0].dataType, "ftInteger");
            EXPECT_NE(q->params[0].expr, nullptr);
        }
        // A fiscal document's own values come from the data sets the renderings hand over.
        std::vector<std::string> sets;
        for (const auto& u : t->model().userDataSets) sets.push_back(u.name);
        const std::vector<std::string> documento = {"dsComprobante",  "dsConceptos", "dsImpuestos",
                                                    "dsRelacionados", "dsPagos",     "dsDoctosPagados"};
        // The order of the data sets counts as well, and a delivery note must declare none.
        EXPECT_EQ(sets, remision ? std::vector<std::string>() : documento);
    }
}

TEST(ReportCheck, ListsOurTemplatesAsSupportedAndFailsOnABrokenFile) {
    const std::string tool = reportCheckTool();
    int status = -1;
    // The pattern stays outside the quotes so that the shell expands it, while the folder itself
    // may contain blanks.
    const std::string ours = run("'" + tool + "' '" + templatesDir() + "'/*.fr3", &status);
    EXPECT_EQ(status, 0) << ours;
    // 14 is the number of templates in the table of the test above; more files in the folder are
    // accepted.
    EXPECT_GE(std::count(ours.begin(), ours.end(), '\n'), 14) << ours;
    // As many line ends as ": supported" line ends means that no line says anything else.
    EXPECT_EQ(std::count(ours.begin(), ours.end(), '\n'), [&] {
        long n = 0;
        for (size_t at = 0; (at = ours.find(": supported\n", at)) != std::string::npos; ++at) ++n;
        return n;
    }()) << ours;

    // The root element is never closed. status still holds the 0 of the first run, so the 1
    // expected below has to come from this one.
    run("'" + tool + "' '" + writeTemp("broken.fr3", "<TfrxReport>") + "'", &status);
    EXPECT_EQ(status, 1);
}

}  // namespace
