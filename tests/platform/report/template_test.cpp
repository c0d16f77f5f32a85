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
using report::detail::Expr;

const report::detail::Query* query(const report::Template& t, const std::string& name) {
    for (const auto& q : t.model().queries)
        if (q.name == name) return &q;
    return nullptr;
}

TEST(ReportTemplate, ParsedOnceAndReadAgainWhenTheFileChanges) {
    const std::string xml = R"(<TfrxReport><Variables><item Name="A" Value="1"/></Variables><TfrxReportPage Name="P"/></TfrxReport>)";
    const std::string path = writeTemp("cached.fr3", xml);
    auto first = report::Template::load(path);
    EXPECT_EQ(report::Template::load(path), first);

    std::ofstream(path, std::ios::trunc) << R"(<TfrxReport><Variables><item Name="B" Value="2"/></Variables><TfrxReportPage Name="P"/></TfrxReport>)";
    struct timeval later[2] = {{2000000000, 0}, {2000000000, 0}};
    utimes(path.c_str(), later);
    auto second = report::Template::load(path);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->variableNames(), std::vector<std::string>{"B"});
    EXPECT_EQ(first->variableNames(), std::vector<std::string>{"A"}) << "a template in use stays as it was";
}

TEST(ReportTemplate, ReadsParametersAndVariablesFromPropData) {
    auto t = report::Template::load(fixturesDir() + "/ibx-queries-params-master-detail.fr3");
    const auto* mes = query(*t, "Mes");
    ASSERT_NE(mes, nullptr);
    ASSERT_EQ(mes->params.size(), 3u);
    EXPECT_EQ(mes->params[0].name, "D_INI");
    EXPECT_EQ(mes->params[0].dataType, "ftDate");
    ASSERT_TRUE(mes->params[0].expr);
    EXPECT_EQ(mes->params[0].expr->op, Expr::Op::Variable);
    EXPECT_EQ(mes->params[0].expr->name, "D_INI");
    EXPECT_NE(mes->sql.find("WHERE A.DT_MOVIM BETWEEN :D_INI AND :D_FIN"), std::string::npos);

    const auto* mov = query(*t, "Mov");
    ASSERT_NE(mov, nullptr);
    ASSERT_EQ(mov->params.size(), 3u);
    EXPECT_EQ(mov->params[1].expr->op, Expr::Op::Field);
    EXPECT_EQ(mov->params[1].expr->name, "Mes");
    EXPECT_EQ(mov->params[1].expr->field, "D_FIN");

    // 4.x files keep variables in the root PropData; a leading blank names a category.
    const auto names = t->variableNames();
    EXPECT_EQ(names, (std::vector<std::string>{"CD_USUARIO", "D_INI", "D_FIN", "I_CATEG", "I_CCUSTO", "I_CONTA"}));
    EXPECT_EQ(t->model().variables[0].source, "'paulo'");
}

TEST(ReportTemplate, ReadsGeometryWithCommaDecimalsAndEmbeddedPictures) {
    auto t = report::Template::load(fixturesDir() + "/customers-orders-master-detail-subdetail.fr3");
    const auto& bands = t->model().pages.at(0).bands;
    auto band = std::find_if(bands.begin(), bands.end(), [](const auto& b) { return b.name == "CustomerBand"; });
    ASSERT_NE(band, bands.end());
    EXPECT_DOUBLE_EQ(band->height, 86.97248);
    EXPECT_EQ(band->child, "Child1");
    EXPECT_TRUE(band->filter);

    auto po = report::Template::load(fixturesDir() + "/purchase-order-embedded-picture.fr3");
    const report::detail::View* picture = nullptr;
    for (const auto& b : po->model().pages.at(0).bands)
        for (const auto& v : b.views)
            if (v.kind == report::detail::View::Kind::Picture) picture = &v;
    ASSERT_NE(picture, nullptr);
    ASSERT_TRUE(picture->image);
    EXPECT_NE(picture->image->find("\x89PNG"), std::string::npos);
    bool dpp = false;
    for (const auto& v : po->model().variables) dpp |= v.name == "DPP" && v.expr && v.expr->op == Expr::Op::Sub;
    EXPECT_TRUE(dpp) << "a variable whose value is an expression";
}

TEST(ReportTemplate, Cp1252BytesInAFileThatClaimsUtf8) {
    const std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><TfrxReport><TfrxReportPage Name=\"P\">"
                            "<TfrxReportTitle Name=\"T\" Height=\"20\"><TfrxMemoView Name=\"M\" Text=\"Descripci\xF3n\"/>"
                            "</TfrxReportTitle></TfrxReportPage></TfrxReport>";
    auto t = report::Template::parse(xml, "cp1252");
    EXPECT_EQ(t->model().pages.at(0).bands.at(0).views.at(0).text.at(0).literal, "Descripción");
}

// Every template the renderings look up declares and prints the variables they set for its kind of
// document, and reads its document and lines by the id in DOCTO_ID, an integer.
TEST(ReportTemplate, OurTemplatesDeclarePrintAndKeyWhatTheRenderingsSet) {
    const std::vector<std::string> common = {"DOCTO_ID", "TT_LETRA", "SELLO_DIGITAL", "CERTIFICADO"};
    const std::vector<std::string> cfdi = {"SELLO_SAT", "QRCODE", "UUID", "CERTIFICADO_SAT", "FECHA_TIMBRADO", "SELLO_CFD", "CADENA_ORIGINAL"};
    const std::vector<std::string> cfd = {"CADENA_ORIGINAL", "ANO_APROBACION", "NO_APROBACION"};
    const std::vector<std::string> none;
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
    auto unescape = [](std::string s) {
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"&lt;", "<"}, {"&#60;", "<"}, {"&gt;", ">"}, {"&#62;", ">"}})
            for (size_t at = 0; (at = s.find(from, at)) != std::string::npos;) s.replace(at, from.size(), to);
        return s;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = templatesDir() + "/" + c.name;
        auto t = report::Template::load(path);
        EXPECT_TRUE(t->unsupported().empty());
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
            const bool printed = text.find("[" + v + "]") != std::string::npos || text.find("<" + v + ">") != std::string::npos;
            EXPECT_TRUE(printed) << v << " printed";
        }
        for (const char* ds : {"dsDocto", "dsDet"}) {
            const report::detail::Query* q = query(*t, ds);
            ASSERT_NE(q, nullptr) << ds;
            EXPECT_NE(q->sql.find(std::string(c.key) + " = :DOCTO_ID"), std::string::npos) << q->sql;
            ASSERT_EQ(q->params.size(), 1u) << ds;
            EXPECT_EQ(q->params[0].name, "DOCTO_ID");
            EXPECT_EQ(q->params[0].dataType, "ftInteger");
            EXPECT_NE(q->params[0].expr, nullptr);
        }
    }
}

TEST(ReportCheck, ListsWhatTheSamplesUseThatIsNotSupported) {
    const std::string tool = std::string(std::getenv("ZQ_BINARY_DIR")) + "/tools/report-check/report-check";
    const std::string dir = fixturesDir();
    int status = -1;
    const std::string out = run("'" + tool + "' '" + dir + "/ibx-queries-params-master-detail.fr3' '" + dir +
                                    "/ibx-queries-variables-chart.fr3' '" + dir + "/customers-orders-master-detail-subdetail.fr3' '" +
                                    dir + "/qrcode-barcode2d-variables.fr3' '" + dir + "/purchase-order-embedded-picture.fr3'",
                                &status);
    EXPECT_EQ(status, 0) << out;
    auto section = [&](const std::string& file) {
        const size_t b = out.find(file);
        const size_t e = out.find("\n/", b);
        return b == std::string::npos ? std::string() : out.substr(b, e == std::string::npos ? std::string::npos : e - b);
    };
    const std::pair<const char*, std::vector<const char*>> expected[] = {
        {"ibx-queries-params-master-detail.fr3",
         {"script (ScriptText)", "mdMes: script event OnAfterPrint", "function getMesDescrito", "name s_ccusto",
          "object property mValor.value", "highlight condition"}},
        {"ibx-queries-variables-chart.fr3", {"Chart1: chart", "data set fcdsAnalise: supplied by the application"}},
        {"customers-orders-master-detail-subdetail.fr3",
         {"data set Customers: supplied by the application", "data set OrderDetails: supplied by the application"}},
        {"qrcode-barcode2d-variables.fr3", {"1 unsupported construct\n", "report: script (ScriptText)"}},
        {"purchase-order-embedded-picture.fr3", {"data set frxDBDsDtl: supplied by the application"}},
    };
    for (const auto& [file, items] : expected) {
        const std::string s = section(file);
        ASSERT_FALSE(s.empty()) << file << "\n" << out;
        for (const char* item : items) EXPECT_NE(s.find(item), std::string::npos) << file << ": " << item << "\n" << s;
    }
    EXPECT_EQ(out.find("error"), std::string::npos) << out;

    const std::string ours = run("'" + tool + "' '" + templatesDir() + "'/*.fr3", &status);
    EXPECT_EQ(status, 0) << ours;
    EXPECT_GE(std::count(ours.begin(), ours.end(), '\n'), 14) << ours;
    EXPECT_EQ(std::count(ours.begin(), ours.end(), '\n'), [&] {
        long n = 0;
        for (size_t at = 0; (at = ours.find(": supported\n", at)) != std::string::npos; ++at) ++n;
        return n;
    }()) << ours;

    run("'" + tool + "' '" + writeTemp("broken.fr3", "<TfrxReport>") + "'", &status);
    EXPECT_EQ(status, 1);
}

}  // namespace
