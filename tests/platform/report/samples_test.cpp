// Report templates made by others (the .fr3 samples). They carry no licence, so they are not in
// the repository: the folder comes from the build setting ZQ_FR3_SAMPLES_DIR, and when none is
// given or it does not hold them this executable reports itself skipped instead of passing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fixture.h"

namespace {

using namespace reporttest;
using report::detail::Expr;

// main requires each of these names to be a regular file before any test runs, and the last test
// hands the whole list to the check tool in one command. A name added here therefore becomes a
// condition for running any of the tests.
const char* const kSamples[] = {
    "ibx-queries-params-master-detail.fr3",         "ibx-queries-variables-chart.fr3",
    "customers-orders-master-detail-subdetail.fr3", "qrcode-barcode2d-variables.fr3",
    "purchase-order-embedded-picture.fr3",
};

// Exit status CTest reads as "skipped".
constexpr int kSkipped = 77;

// main returns before the tests when samplesDir() is empty, so the path built here has a real
// folder in front of the slash.
std::string sample(const char* name) { return samplesDir() + "/" + name; }

TEST(ReportSamples, ReadsParametersAndVariablesFromPropData) {
    auto t = report::Template::load(sample("ibx-queries-params-master-detail.fr3"));
    const auto* mes = findQuery(*t, "Mes");
    ASSERT_NE(mes, nullptr);
    ASSERT_EQ(mes->params.size(), 3u);
    EXPECT_EQ(mes->params[0].name, "D_INI");
    EXPECT_EQ(mes->params[0].dataType, "ftDate");
    ASSERT_TRUE(mes->params[0].expr);
    EXPECT_EQ(mes->params[0].expr->op, Expr::Op::Variable);
    EXPECT_EQ(mes->params[0].expr->name, "D_INI");
    EXPECT_NE(mes->sql.find("WHERE A.DT_MOVIM BETWEEN :D_INI AND :D_FIN"), std::string::npos);

    const auto* mov = findQuery(*t, "Mov");
    ASSERT_NE(mov, nullptr);
    ASSERT_EQ(mov->params.size(), 3u);
    // The detail query takes its value from another data set instead of a variable: name holds the
    // data set, "Mes", and field holds the column, "D_FIN".
    EXPECT_EQ(mov->params[1].expr->op, Expr::Op::Field);
    EXPECT_EQ(mov->params[1].expr->name, "Mes");
    EXPECT_EQ(mov->params[1].expr->field, "D_FIN");

    // 4.x files keep variables in the root PropData; a leading blank names a category.
    const auto names = t->variableNames();
    // Whole vectors are compared, so the order of the variables counts, and a category name let
    // through as a variable would fail here.
    EXPECT_EQ(names, (std::vector<std::string>{"CD_USUARIO", "D_INI", "D_FIN", "I_CATEG", "I_CCUSTO", "I_CONTA"}));
    // The source is kept as expression text, so the string constant still has its own quotes.
    EXPECT_EQ(t->model().variables[0].source, "'paulo'");
}

TEST(ReportSamples, ReadsGeometryWithCommaDecimalsAndEmbeddedPictures) {
    auto t = report::Template::load(sample("customers-orders-master-detail-subdetail.fr3"));
    // This refers into the model owned by t, so t has to stay alive while bands and the iterator
    // found in it are used.
    const auto& bands = t->model().pages.at(0).bands;
    auto band = std::find_if(bands.begin(), bands.end(), [](const auto& b) { return b.name == "CustomerBand"; });
    ASSERT_NE(band, bands.end());
    // A reader that stopped at the decimal comma would give 86 here, so the fraction proves that
    // the comma was understood.
    EXPECT_DOUBLE_EQ(band->height, 86.97248);
    EXPECT_EQ(band->child, "Child1");
    EXPECT_TRUE(band->filter);

    auto po = report::Template::load(sample("purchase-order-embedded-picture.fr3"));
    const report::detail::View* picture = nullptr;
    // The loops do not stop at a match, so picture ends up pointing to the last picture view of
    // the first page. It points into po's model.
    for (const auto& b : po->model().pages.at(0).bands)
        for (const auto& v : b.views)
            if (v.kind == report::detail::View::Kind::Picture) picture = &v;
    ASSERT_NE(picture, nullptr);
    ASSERT_TRUE(picture->image);
    // Finding the PNG signature as raw bytes shows that image holds decoded binary data and not
    // the text form stored in the template.
    EXPECT_NE(picture->image->find("\x89PNG"), std::string::npos);
    bool dpp = false;
    for (const auto& v : po->model().variables) dpp |= v.name == "DPP" && v.expr && v.expr->op == Expr::Op::Sub;
    EXPECT_TRUE(dpp) << "a variable whose value is an expression";
}

TEST(ReportSamples, WithoutQueriesTheyRenderAndSkipWhatIsUnsupported) {
    // The QR sample keeps its text as UTF-16 hex; its script is skipped.
    std::vector<std::string> log;
    report::Report qr(report::Template::load(sample("qrcode-barcode2d-variables.fr3")));
    // The callback writes to log by reference, so log is declared before qr and outlives it.
    qr.setLog([&](const std::string& l) { log.push_back(l); });
    EXPECT_EQ(qrText(qr.renderPdf(nullptr)), "12345678");
    // The log is read only after renderPdf has run. This assertion ends the test on an empty log,
    // before log[0] is touched.
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log[0].find("script"), std::string::npos) << log[0];

    // The purchase order's data sets belong to its application; its picture is embedded.
    report::Report po(report::Template::load(sample("purchase-order-embedded-picture.fr3")));
    const std::string pdf = po.renderPdf(nullptr);
    EXPECT_NE(pdfText(pdf).find("PURCHASE ORDER"), std::string::npos);
    // pdfimages -list prints two heading lines and then one line for each image, so three newlines
    // mean exactly one image in the PDF.
    const std::string images = run("pdfimages -list '" + writeTemp("po.pdf", pdf) + "'");
    EXPECT_EQ(std::count(images.begin(), images.end(), '\n'), 3) << images;
}

TEST(ReportSamples, AFileCutAnywhereIsRefusedOrPrinted) {
    std::ifstream in(sample("qrcode-barcode2d-variables.fr3"), std::ios::binary);
    std::stringstream whole;
    whole << in.rdbuf();
    const std::string content = whole.str();
    // Besides catching a file that was not read, this keeps the loop moving: below 40 bytes the
    // step content.size() / 40 would be 0. With 1001 bytes the step is 25 and the cuts run 0, 25,
    // ... 1000.
    ASSERT_GT(content.size(), 1000u);
    for (size_t cut = 0; cut < content.size(); cut += content.size() / 40) {
        // Either outcome is accepted, a finished rendering or a report::Error from parsing or
        // rendering. An exception of another type is not caught and fails the test. The first cut
        // is 0, so empty input is covered too.
        try {
            report::Report r(report::Template::parse(content.substr(0, cut), "cut"));
            r.renderPdf(nullptr);
        } catch (const report::Error&) {
        }
    }
}

TEST(ReportSamples, ReportCheckListsWhatTheyUseThatIsNotSupported) {
    // Each path is put in single quotes so that the shell keeps one with blanks as a single
    // argument.
    std::string command = std::string("'").append(reportCheckTool()).append("'");
    for (const char* name : kSamples) command.append(" '").append(sample(name)).append("'");
    int status = -1;
    const std::string out = run(command, &status);
    // Unsupported constructs are expected in the output, yet the status must be 0: listing them
    // does not count as a failure.
    EXPECT_EQ(status, 0) << out;
    // Cuts out what the tool says about one file: from its name up to the next line that starts
    // with "/", which is the next path. From "/s/a.fr3: x\n/s/b.fr3: y" the section of "a.fr3" is
    // "a.fr3: x". This relies on absolute paths; with relative ones a section would run to the end
    // of the output. A name that is not found gives an empty string.
    auto section = [&](const std::string& file) {
        const size_t b = out.find(file);
        const size_t e = out.find("\n/", b);
        return b == std::string::npos ? std::string()
                                      : out.substr(b, e == std::string::npos ? std::string::npos : e - b);
    };
    // The newline after "1 unsupported construct" is part of the match, so a count such as "21
    // unsupported constructs" does not satisfy it.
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
}

}  // namespace

// The program has its own main because the decision to skip must become the exit status. The
// checks go from the setting to the folder to each file, so the tests can load samples without
// looking for them first.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const std::string folder = samplesDir();
    if (folder.empty()) {
        std::printf("SKIPPED: no report samples folder was given (the build setting ZQ_FR3_SAMPLES_DIR names it)\n");
        return kSkipped;
    }
    if (!std::filesystem::is_directory(folder)) {
        std::printf(
            "SKIPPED: the report samples folder %s is missing (the build setting ZQ_FR3_SAMPLES_DIR names it)\n",
            folder.c_str());
        return kSkipped;
    }
    for (const char* name : kSamples) {
        // A single absent sample skips the whole run, including tests that do not use it.
        if (!std::filesystem::is_regular_file(sample(name))) {
            std::printf("SKIPPED: the report samples folder %s does not hold %s\n", folder.c_str(), name);
            return kSkipped;
        }
    }
    return RUN_ALL_TESTS();
}
