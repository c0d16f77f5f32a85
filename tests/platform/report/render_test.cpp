/*
 * Renders templates to PDF from variables and data sets built here, then reads the PDFs back with
 * command-line tools to check their texts, fonts, page counts, pictures and QR code. Stamp makes
 * the seals, variables() and document() put them and the amounts into the form a Report takes, and
 * ReportRender::render loads, fills and renders with a connection and transaction of its own.
 * Tests that change rows, use another character set or look at a Report's findings build the
 * Report themselves, and render on the transaction that holds their changes, since these are not
 * committed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "fixture.h"
#include "platform/report/report.h"

namespace {

using namespace reporttest;

// The tests look for this value in the printed text, and Stamp builds it into both the chain and
// the QR address, so one constant keeps the three in step.
const std::string kUuid = "6F7A1C2D-3B4E-4F50-8A9B-0C1D2E3F4A5B";

// Gives 344 characters, 342 from the alphabet and two equals signs, the length of 256 bytes in
// base64. Steps of 7 through 64 characters meet each of them before repeating, as the two numbers
// share no factor. The seed picks the first: 3 starts with D, 11 with L, 29 with d, so those seals
// differ. There is no space in it where a line could be wrapped.
std::string seal(char seed) {
    std::string s;
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 342; ++i) s += alphabet[(i * 7 + seed) % alphabet.size()];
    return s + "==";
}

// Members are initialised in the order they stand, so selloCfd must stay ahead of cadena and qr,
// which are built from it. The fe part of qr is the seal's last eight characters, z6BIPW== for
// seed 3.
struct Stamp {
    std::string selloCfd = seal(3), selloSat = seal(11);
    std::string cadena = "||1.1|" + kUuid + "|2024-03-15T10:20:30|" + selloCfd + "|00001000000504465028||";
    std::string qr = "https://verificacfdi.facturaelectronica.sat.gob.mx/default.aspx?&id=" + kUuid +
                     "&re=CZE010101AB1&rr=FUN980101XY2&tt=1914.00&fe=" + selloCfd.substr(selloCfd.size() - 8);
};

// The variables a rendering sets, every text between single quotes and the id as an integer.
std::map<std::string, std::string> variables(int id, const std::string& mode, const Stamp& st) {
    // These four go to every document. The mode adds the rest: CFDI the stamp, CFD the approval
    // and its own chain, and any other text, such as the remissions' empty one, nothing. What a
    // mode does not add stays unset rather than empty.
    std::map<std::string, std::string> v = {{"DOCTO_ID", std::to_string(id)},
                                            {"TT_LETRA", "'(MIL NOVECIENTOS CATORCE PESOS 00/100 M.N.)'"},
                                            {"SELLO_DIGITAL", "'" + st.selloCfd + "'"},
                                            {"CERTIFICADO", "'00001000000505142236'"}};
    if (mode == "CFDI") {
        v["SELLO_SAT"] = "'" + st.selloSat + "'";
        v["QRCODE"] = "'" + st.qr + "'";
        v["UUID"] = "'" + kUuid + "'";
        v["CERTIFICADO_SAT"] = "'00001000000504465028'";
        v["FECHA_TIMBRADO"] = "'2024-03-15T10:20:30'";
        // The same text as SELLO_DIGITAL. The test of the stamp's seal overwrites it, because that
        // seal is printed apart only when the two differ.
        v["SELLO_CFD"] = "'" + st.selloCfd + "'";
        v["CADENA_ORIGINAL"] = "'" + st.cadena + "'";
    } else if (mode == "CFD") {
        v["ANO_APROBACION"] = "'2011'";
        v["NO_APROBACION"] = "'98765'";
        v["CADENA_ORIGINAL"] = "'||2.2|A|42|cadena propia||'";
    }
    return v;
}

using DataSets = std::map<std::string, report::DataSet>;

// A fiscal document as the renderings hand it over: its header and its concepts (the fixture
// invoice's three lines, or `lines` lines "Renglón n" of 10.00 each), with a paid document.
DataSets document(int lines = 0) {
    DataSets d;
    // For 40 lines the subtotal is 400.00, the taxes a fixed 96.00 and the total 496.00. Tests
    // change this row by position, 0 for the issuer's name and 2 for the receiver's, so a new
    // column belongs at the end.
    d["dsComprobante"] = {
        {"EMISOR_NOMBRE", "EMISOR_RFC", "RECEPTOR_NOMBRE", "RECEPTOR_RFC", "SUBTOTAL", "TOTAL_TRASLADOS", "TOTAL"},
        {{"Comercializadora Zenqo SA de CV", "CZE010101AB1", "Ferretería La Única", "FUN980101XY2",
          lines ? std::to_string(lines * 10) + ".00" : "1650.00", lines ? "96.00" : "264.00",
          lines ? std::to_string(lines * 10 + 96) + ".00" : "1914.00"}}};
    report::DataSet& c = d["dsConceptos"];
    c.columns = {"NO_IDENTIFICACION", "CANTIDAD", "DESCRIPCION", "VALOR_UNITARIO", "IMPORTE", "IMPUESTOS"};
    if (lines == 0) {
        c.rows = {{"TOR-14", "100", "Tornillo hexagonal 1/4", "2.500000", "250.00", "Traslado IVA (002) Tasa 0.160000"},
                  {"TAL-18", "1", "Taladro inalámbrico 18V", "1200.000000", "1200.00", ""},
                  {"CAB-12", "20", "Cable eléctrico calibre 12", "10.000000", "200.00", ""}};
    }
    // Does not run for lines = 0, so a document has either the three fixture lines or the numbered
    // ones, never both.
    for (int i = 1; i <= lines; ++i)
        c.rows.push_back({"REN-" + std::to_string(i), "1", "Renglón " + std::to_string(i), "10.00", "10.00", ""});
    d["dsDoctosPagados"] = {{"ID_DOCUMENTO", "IMP_PAGADO"}, {{"0A1B2C3D-0000-4000-8000-000000000043", "1740.00"}}};
    return d;
}

// gtest builds a new fixture object for each test, so stamp starts from the same seals each time
// and a test that changes its variables does not affect the next.
class ReportRender : public ::testing::Test {
protected:
    // Opens a connection and a transaction on each call, which is what lets several threads call
    // it at once. Without a log the Report gets no log function; with one, its lines are appended
    // to the caller's vector, which has to outlive the call.
    std::string render(const std::string& name, const std::map<std::string, std::string>& vars,
                       std::vector<std::string>* log = nullptr, const DataSets& sets = document()) {
        db::Connection cn = connect();
        db::Transaction tr(cn);
        tr.start();
        report::Report r(report::Template::load(templatesDir() + "/" + name));
        for (const auto& [k, v] : vars) r.setVariable(k, v);
        for (const auto& [k, v] : sets) r.setDataSet(k, v);
        if (log) r.setLog([log](const std::string& line) { log->push_back(line); });
        std::string pdf = r.renderPdf(&tr);
        // Reached only when the rendering succeeded; an exception from renderPdf leaves the
        // function before the commit.
        tr.commit();
        return pdf;
    }
    Stamp stamp;
};

// Text extraction keeps words but not always the spacing between them.
std::string squeeze(std::string s) {
    // Removes spaces, line ends and the form feeds that pdftotext puts after pages, so a seal
    // wrapped over several lines becomes one run again. A text looked for in the result must be
    // squeezed too if it holds spaces. UTF-8 letters are untouched, since none of their bytes
    // equals these three characters.
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '\n' && c != '\f') out += c;
    return out;
}

TEST_F(ReportRender, InvoicePrintsTheVariablesTheLinesAndADecodableQr) {
    std::vector<std::string> log;
    const std::string pdf = render("Factura_VE_CFDI40.fr3", variables(kInvoiceVe, "CFDI", stamp), &log);
    // ASSERT stops here when the result is no PDF, before the tools are run on it.
    ASSERT_EQ(pdf.substr(0, 5), "%PDF-");
    const std::string text = pdfText(pdf);
    for (const char* s : {"A00000042", "Comercializadora Zenqo SA de CV", "Ferretería La Única", "FUN980101XY2",
                          "Tornillo hexagonal 1/4", "Taladro inalámbrico 18V", "Cable eléctrico calibre 12", "TOR-14",
                          "1200.000000", "1650.00", "264.00", "1914.00", "(MIL NOVECIENTOS CATORCE PESOS 00/100 M.N.)",
                          "00001000000505142236", "00001000000504465028", "2024-03-15T10:20:30", "Página 1 de 1"})
        EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
    EXPECT_NE(text.find(kUuid), std::string::npos);
    // The seals are too long for one line, so they are looked for in the squeezed text, where the
    // wrapping is gone.
    const std::string flat = squeeze(text);
    EXPECT_NE(flat.find(stamp.selloCfd), std::string::npos) << "the whole seal is printed";
    EXPECT_NE(flat.find(stamp.selloSat), std::string::npos);
    EXPECT_NE(flat.find(squeeze(stamp.cadena)), std::string::npos);
    // Compares the decoded QR text as a whole, so a code that is drawn but cut short or wrongly
    // encoded fails too.
    EXPECT_EQ(qrText(pdf), stamp.qr);
    EXPECT_TRUE(log.empty()) << log.front();
    EXPECT_EQ(pdfPages(pdf), 1);
    // Arial and Courier New are printed with their Liberation stand-ins, embedded.
    const std::string fonts = run("pdffonts '" + writeTemp("fonts.pdf", pdf) + "'");
    // The space after each name matters: without it "LiberationSans" would also match the line of
    // LiberationSans-Bold.
    for (const char* f : {"LiberationSans-Bold ", "LiberationSans ", "LiberationMono "}) {
        const size_t at = fonts.find(f);
        ASSERT_NE(at, std::string::npos) << f << "\n" << fonts;
        // Looks only at this font's own line of the listing. The first yes is pdffonts' column for
        // embedded, the second the one for subset.
        EXPECT_NE(fonts.substr(at, fonts.find('\n', at) - at).find(" yes yes "), std::string::npos) << fonts;
    }
}

TEST_F(ReportRender, EveryTemplateRendersItsDocument) {
    // folio and line are texts that must come out in print: the document's number, and something
    // from its body, such as a concept, the UUID of a paid document or an amount.
    struct Case {
        const char* name;
        int id;
        const char* mode;
        const char* folio;
        const char* line;
    };
    const Case cases[] = {
        {"Factura_VE_CFDI.fr3", kInvoiceVe, "CFDI", "A00000042", "Taladro inalámbrico 18V"},
        {"Factura_VE_CFD.fr3", kInvoiceVe, "CFD", "A00000042", "Tornillo hexagonal 1/4"},
        {"Factura_PV_CFDI.fr3", kInvoicePv, "CFDI", "PV0000011", "Cable eléctrico calibre 12"},
        {"Factura_PV_CFD.fr3", kInvoicePv, "CFD", "PV0000011", "Taladro inalámbrico 18V"},
        {"Credito_VE_CFDI.fr3", kCreditVe, "CFDI", "NC0000003", "Cable eléctrico calibre 12"},
        {"Credito_PV_CFDI.fr3", kCreditPv, "CFDI", "PVC000002", "Cable eléctrico calibre 12"},
        {"Pago_CFDI.fr3", kPayment, "CFDI", "P00000005", "0A1B2C3D-0000-4000-8000-000000000043"},
        {"Remision.fr3", kRemission, "", "R00000007", "Taladro inalámbrico 18V"},
        {"Factura_VE_CFDI40.fr3", kInvoiceVe, "CFDI", "A00000042", "Cable eléctrico calibre 12"},
        {"Factura_PV_CFDI40.fr3", kInvoicePv, "CFDI", "PV0000011", "Taladro inalámbrico 18V"},
        {"Credito_VE_CFDI40.fr3", kCreditVe, "CFDI", "NC0000003", "Cable eléctrico calibre 12"},
        {"Credito_PV_CFDI40.fr3", kCreditPv, "CFDI", "PVC000002", "Cable eléctrico calibre 12"},
        {"Pago_CFDI40.fr3", kPayment, "CFDI", "P00000005", "1740.00"},
        {"DOCTO_REM.fr3", kRemission, "", "R00000007", "Tornillo hexagonal 1/4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new log for each template, so a message is reported under the template that caused it.
        std::vector<std::string> log;
        const std::string text = pdfText(render(c.name, variables(c.id, c.mode, stamp), &log));
        EXPECT_NE(text.find(c.folio), std::string::npos) << text;
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
        EXPECT_NE(text.find("(MIL NOVECIENTOS CATORCE PESOS 00/100 M.N.)"), std::string::npos);
        if (std::string(c.mode) == "CFDI") {
            EXPECT_NE(text.find(kUuid), std::string::npos);
        }
        if (std::string(c.mode) == "CFD") {
            // The year and the number are two variables, and the template has to print them side
            // by side with one space between.
            EXPECT_NE(text.find("2011 98765"), std::string::npos);
        }
        EXPECT_TRUE(log.empty()) << log.front();
    }
}

TEST_F(ReportRender, RowsThatOverflowContinueOnASecondPage) {
    const std::string pdf =
        render("Factura_VE_CFDI.fr3", variables(kLongInvoiceVe, "CFDI", stamp), nullptr, document(40));
    EXPECT_EQ(pdfPages(pdf), 2);
    const std::string text = pdfText(pdf);
    EXPECT_NE(text.find("Página 1 de 2"), std::string::npos);
    EXPECT_NE(text.find("Página 2 de 2"), std::string::npos);
    // The space after the number keeps REN-1 from being found inside REN-10 or REN-19.
    for (int i : {1, 20, 40}) EXPECT_NE(text.find("REN-" + std::to_string(i) + " "), std::string::npos) << i;
    // pdftotext ends each page with a form feed, so the searches that start at the first one see
    // the second page alone.
    const size_t pageBreak = text.find('\f');
    ASSERT_NE(pageBreak, std::string::npos);
    EXPECT_NE(text.find("REN-40 ", pageBreak), std::string::npos) << "the last row is on the second page";
    // Forty lines of 10.00 make 400.00, and with the 96.00 of taxes 496.00.
    EXPECT_NE(text.find("496.00", pageBreak), std::string::npos) << "the totals follow it";
    EXPECT_NE(text.find("Valor unitario", pageBreak), std::string::npos) << "the column headings repeat";
    EXPECT_NE(text.find("Comercializadora Zenqo", pageBreak), std::string::npos) << "so does the issuer";
    EXPECT_NE(text.find("A00000043", pageBreak), std::string::npos) << "and the folio";
    EXPECT_NE(text.find(kUuid, pageBreak), std::string::npos) << "and the UUID";
}

TEST_F(ReportRender, TwoRenderingsOfOneTemplateAtOnce) {
    // Each thread writes just the slot of its own number, so the arrays need no lock, and they are
    // read after the join.
    std::string results[4];
    std::string errors[4];
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run; the
        // rest is shared by reference and outlives them.
        threads.emplace_back([&, t] {
            try {
                results[t] =
                    render("Factura_VE_CFDI.fr3", variables(t % 2 ? kLongInvoiceVe : kInvoiceVe, "CFDI", stamp),
                           nullptr, document(t % 2 ? 60 : 0));
            } catch (const std::exception& e) {
                // An exception leaving a thread's function would end the whole test program, so
                // its text is kept and checked after the join.
                errors[t] = e.what();
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) {
        ASSERT_EQ(errors[t], "") << t;
        const std::string text = pdfText(results[t]);
        // Even threads print the short invoice, A00000042, odd ones the long one with 60 lines,
        // A00000043. Looking for the other folio as well shows whether data of one rendering got
        // into another.
        EXPECT_NE(text.find(t % 2 ? "A00000043" : "A00000042"), std::string::npos) << t;
        EXPECT_EQ(text.find(t % 2 ? "A00000042" : "A00000043"), std::string::npos) << t;
    }
}

TEST_F(ReportRender, WritesThePdfFileWhole) {
    db::Connection cn = connect();
    db::Transaction tr(cn);
    tr.start();
    report::Report r(report::Template::load(templatesDir() + "/Remision.fr3"));
    r.setVariable("DOCTO_ID", std::to_string(kRemission));
    const std::string path = scratchFolder() + "/Remision_R00000007.pdf";
    // Given a path, renderPdf both writes the file and returns the bytes, which have to be the
    // same.
    const std::string pdf = r.renderPdf(&tr, path);
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(), pdf);
    // The folder does not exist, so the file cannot be written; this must come out as
    // report::Error and not pass unnoticed.
    EXPECT_THROW(r.renderPdf(&tr, scratchFolder() + "/no/such/folder/x.pdf"), report::Error);
}

TEST_F(ReportRender, AQuoteInsideATextValueStillPrints) {
    // The engines hand texts over between quotes without escaping; such a value is printed as it is.
    auto vars = variables(kRemission, "", stamp);
    // The outer quotes enclose the value and the one in O'HIGGINS belongs to it. Ending the text
    // at the second quote would lose the surname.
    vars["TT_LETRA"] = "'(DOSCIENTOS PESOS 00/100 M.N.) O'HIGGINS'";
    const std::string text = pdfText(render("Remision.fr3", vars));
    EXPECT_NE(text.find("(DOSCIENTOS PESOS 00/100 M.N.) O'HIGGINS"), std::string::npos) << text;
}

TEST_F(ReportRender, SealsOfTheStampAndOfARemissionPrintOnlyWhenTheyHoldSomething) {
    // The stamp's copy of the seal is printed apart only when it is not the document's own seal.
    auto vars = variables(kInvoiceVe, "CFDI", stamp);
    const std::string other = seal(29);
    vars["SELLO_CFD"] = "'" + other + "'";
    std::string flat = squeeze(pdfText(render("Factura_VE_CFDI40.fr3", vars)));
    // The label is written without spaces because it is looked for in squeezed text.
    EXPECT_NE(flat.find("SellodelCFDIeneltimbre:" + other), std::string::npos) << flat;
    EXPECT_EQ(
        squeeze(pdfText(render("Factura_VE_CFDI40.fr3", variables(kInvoiceVe, "CFDI", stamp)))).find("eneltimbre"),
        std::string::npos);

    for (const char* name : {"Remision.fr3", "DOCTO_REM.fr3"}) {
        SCOPED_TRACE(name);
        flat = squeeze(pdfText(render(name, variables(kRemission, "", stamp))));
        EXPECT_NE(flat.find("No.decertificado:00001000000505142236"), std::string::npos) << flat;
        EXPECT_NE(flat.find("Sellodigital:" + stamp.selloCfd), std::string::npos) << flat;
        vars = variables(kRemission, "", stamp);
        // Two single quotes and nothing between them: the variable is set but holds no text, and
        // its label must then disappear along with the value.
        vars["SELLO_DIGITAL"] = "''";
        vars["CERTIFICADO"] = "''";
        flat = squeeze(pdfText(render(name, vars)));
        EXPECT_EQ(flat.find("certificado"), std::string::npos) << flat;
        EXPECT_EQ(flat.find("Sellodigital"), std::string::npos) << flat;
    }
}

TEST_F(ReportRender, FailuresAreReportedAsErrors) {
    // The four load and parse cases are a missing file, a folder in place of a file, XML that
    // breaks off, and sound XML whose root is no report.
    EXPECT_THROW(report::Template::load(templatesDir() + "/NoExiste.fr3"), report::Error);
    try {
        report::Template::load(templatesDir());
        // FAIL leaves the test at once, so the catch below is only for the error that is expected.
        FAIL() << "a folder loaded";
    } catch (const report::Error& e) {
        EXPECT_NE(std::string(e.what()).find("is not a file"), std::string::npos) << e.what();
    }
    EXPECT_THROW(report::Template::parse("<TfrxReport><oops", "broken"), report::Error);
    EXPECT_THROW(report::Template::parse("<html/>", "not a report"), report::Error);

    // The table does not exist, so the template parses and the failure comes only when its query
    // runs. Inside the attribute, &#34; stands for the double quote that the field name needs.
    const std::string badQuery = R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport><TfrxDataPage Name="Data"><TfrxFIBQuery Name="dsX" UserName="dsX" SQL.Text="SELECT NADA FROM NO_TABLE"/></TfrxDataPage>
<TfrxReportPage Name="Page1"><TfrxMasterData Name="M" Height="20" Top="10" DataSet="dsX" DataSetName="dsX">
<TfrxMemoView Name="A" Left="0" Top="0" Width="100" Height="20" Text="[dsX.&#34;NADA&#34;]"/></TfrxMasterData></TfrxReportPage></TfrxReport>)";
    auto tpl = report::Template::parse(badQuery, "bad-query");
    db::Connection cn = connect();
    db::Transaction tr(cn);
    tr.start();
    report::Report r(tpl);
    try {
        r.renderPdf(&tr);
        FAIL() << "no error";
    } catch (const report::Error& e) {
        // The message has to name the data set, so that whoever reads it can find the failing
        // query in the template.
        EXPECT_NE(std::string(e.what()).find("dsX"), std::string::npos) << e.what();
    }
    // A template with a query cannot be rendered without a transaction. The embedded bitmap test
    // passes null as well, and there it works because its template has no query.
    report::Report noDb(tpl);
    EXPECT_THROW(noDb.renderPdf(nullptr), report::Error);
}

TEST_F(ReportRender, PictureFromABlobField) {
    // A one-pixel PNG stored in the database.
    const unsigned char png[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
                                 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00,
                                 0x00, 0x90, 0x77, 0x53, 0xDE, 0x00, 0x00, 0x00, 0x0C, 0x49, 0x44, 0x41, 0x54, 0x08,
                                 0xD7, 0x63, 0xF8, 0xCF, 0xC0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0x18, 0xDD, 0x8D,
                                 0xB0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    db::Connection cn = connect();
    db::Transaction tr(cn);
    tr.start();
    db::Statement ins(tr);
    // MATCHING (ID) makes this work whether or not row 1 is already there.
    ins.sql("UPDATE OR INSERT INTO IMAGENES (ID, IMAGEN) VALUES (1, :IMG) MATCHING (ID)");
    // The length is given because the picture holds zero bytes, at which a string built from the
    // pointer alone would end. sizeof counts the bytes here since png is an array, not a pointer.
    ins.setBlob("IMG", std::string(reinterpret_cast<const char*>(png), sizeof png));
    ins.execute();
    const std::string xml = R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport><TfrxDataPage Name="Data"><TfrxFIBQuery Name="dsImg" UserName="dsImg" SQL.Text="SELECT IMAGEN FROM IMAGENES WHERE ID = 1"/></TfrxDataPage>
<TfrxReportPage Name="Page1"><TfrxReportTitle Name="T" Height="120" Top="10">
<TfrxPictureView Name="Logo" Left="0" Top="0" Width="100" Height="100" DataField="IMAGEN" DataSet="dsImg" DataSetName="dsImg"/>
</TfrxReportTitle></TfrxReportPage></TfrxReport>)";
    report::Report r(report::Template::parse(xml, "blob-picture"));
    // Uses the transaction that wrote the picture, as the row is not committed and another
    // transaction would not see it.
    const std::string pdf = r.renderPdf(&tr);
    const std::string images = run("pdfimages -list '" + writeTemp("blob.pdf", pdf) + "'");
    // Three line ends mean one image; a second one in the PDF, such as a separate mask, would add
    // a line.
    EXPECT_EQ(std::count(images.begin(), images.end(), '\n'), 3) << images;  // heading, rule, one image
}

TEST_F(ReportRender, EveryTemplateRunsOnTheDemoCompanyDatabase) {
    // The templates' queries against the ERP schema the project builds, not only the fixture's.
    const char* demo = std::getenv("ZQ_TEMPLATE_DB");
    // Without the variable, or without the file it names, the test is skipped, not failed.
    if (!demo || !std::filesystem::exists(demo)) GTEST_SKIP() << "no demo database";
    const std::string copy = scratchFolder() + "/DEMO.fdb";
    // Works on a copy in the scratch folder, so the demo database itself is never opened. A copy
    // left by an earlier run is replaced.
    std::filesystem::copy_file(demo, copy, std::filesystem::copy_options::overwrite_existing);
    db::Connection cn = db::Connection::attach({.database = copy, .user = "SYSDBA", .password = "", .charset = "UTF8"});
    db::Transaction tr(cn);
    tr.start();
    // Returns the id and folio of the query's first row, or 0 and an empty folio when it has none.
    // The queries must therefore name their columns ID and FOLIO. Ordering by the first column
    // with FIRST 1 gives the lowest id, so the same document is taken each time.
    auto first = [&](const std::string& sql) {
        db::Statement q(tr);
        q.sql(sql).open();
        return q.eof() ? std::make_pair(0, std::string())
                       : std::make_pair(q.field("ID").asInt(), q.field("FOLIO").asString());
    };
    const auto invoiceVe =
        first("SELECT FIRST 1 DOCTO_VE_ID AS ID, FOLIO FROM DOCTOS_VE WHERE TIPO_DOCTO = 'F' ORDER BY 1");
    const auto remission =
        first("SELECT FIRST 1 DOCTO_VE_ID AS ID, FOLIO FROM DOCTOS_VE WHERE TIPO_DOCTO = 'R' ORDER BY 1");
    const auto creditVe =
        first("SELECT FIRST 1 DOCTO_VE_ID AS ID, FOLIO FROM DOCTOS_VE WHERE TIPO_DOCTO = 'D' ORDER BY 1");
    const auto pv = first("SELECT FIRST 1 DOCTO_PV_ID AS ID, FOLIO FROM DOCTOS_PV ORDER BY 1");
    // Takes a payment with at least one amount applied to another document, so that the payment
    // templates have a paid document to query.
    const auto payment = first(
        "SELECT FIRST 1 D.DOCTO_CC_ID AS ID, D.FOLIO FROM DOCTOS_CC D WHERE D.NATURALEZA_CONCEPTO = 'R'"
        " AND EXISTS (SELECT 1 FROM IMPORTES_DOCTOS_CC I WHERE I.DOCTO_CC_ID = D.DOCTO_CC_ID"
        " AND I.DOCTO_CC_ACR_ID IS NOT NULL) ORDER BY 1");
    // Only the invoice is required. For the other kinds an id of 0 is still rendered and must log
    // nothing, but the search for the folio is then left out.
    ASSERT_NE(invoiceVe.first, 0);
    const std::pair<const char*, std::pair<int, std::string>> cases[] = {
        {"Factura_VE_CFDI.fr3", invoiceVe}, {"Factura_VE_CFD.fr3", invoiceVe},   {"Factura_PV_CFDI.fr3", pv},
        {"Factura_PV_CFD.fr3", pv},         {"Credito_VE_CFDI.fr3", creditVe},   {"Credito_PV_CFDI.fr3", pv},
        {"Pago_CFDI.fr3", payment},         {"Remision.fr3", remission},         {"Factura_VE_CFDI40.fr3", invoiceVe},
        {"Factura_PV_CFDI40.fr3", pv},      {"Credito_VE_CFDI40.fr3", creditVe}, {"Credito_PV_CFDI40.fr3", pv},
        {"Pago_CFDI40.fr3", payment},       {"DOCTO_REM.fr3", remission}};
    for (const auto& [name, doc] : cases) {
        SCOPED_TRACE(name);
        std::vector<std::string> log;
        report::Report r(report::Template::load(templatesDir() + "/" + name));
        // No data sets are handed over in this test, unlike in render(), and the CFDI variables go
        // to all the templates, remissions included.
        for (const auto& [k, v] : variables(doc.first, "CFDI", stamp)) r.setVariable(k, v);
        r.setLog([&](const std::string& l) { log.push_back(l); });
        const std::string text = pdfText(r.renderPdf(&tr));
        EXPECT_TRUE(log.empty()) << log.front();
        if (!doc.second.empty()) {
            EXPECT_NE(text.find(doc.second), std::string::npos) << text;
        }
    }
}

TEST_F(ReportRender, EmbeddedBitmapPicture) {
    // A 2x2 bitmap of 24 bits a pixel, embedded as the designer does: class name, size, file.
    std::string bmp = "BM";
    // Appends the lowest n bytes of v, lowest first, as the bitmap format stores its numbers:
    // put(70, 4) adds 46 00 00 00.
    auto put = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) bmp += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    // Two pixels of 3 bytes make 6, and rows are filled up to a multiple of 4, so a row takes 8
    // bytes and the two rows 16. With the 54 bytes of headers the file has 70, which is the first
    // number written.
    put(70, 4), put(0, 4), put(54, 4), put(40, 4), put(2, 4), put(2, 4), put(1, 2), put(24, 2), put(0, 4);
    put(16, 4), put(2835, 4), put(2835, 4), put(0, 4), put(0, 4);
    // The length 8 is needed because the literal starts with a zero byte, at which a string built
    // without it would end. Both rows are alike, so it does not matter that bitmaps store the
    // bottom row first.
    for (int row = 0; row < 2; ++row) bmp += std::string("\x00\x00\xFF\xFF\xFF\xFF\x00\x00", 8);
    std::string data = std::string(1, 7) + "TBitmap";
    const uint32_t n = static_cast<uint32_t>(bmp.size());
    // Writes just the two low bytes of the size and two zeros, which holds for sizes below 65536;
    // here it is 70.
    data += std::string{char(n & 0xFF), char((n >> 8) & 0xFF), 0, 0} + bmp;
    std::string prop = std::string(1, 4) + "Data" + std::string(1, 0x0A);
    // Length byte, class name, size and file add up to 1 + 7 + 4 + 70 = 82 bytes, written the same
    // way as the inner size.
    const uint32_t len = static_cast<uint32_t>(data.size());
    prop += std::string{char(len & 0xFF), char((len >> 8) & 0xFF), 0, 0} + data;
    std::string hex;
    // The bytes are taken as unsigned: a plain char may be negative from 0x80 on, and c >> 4 would
    // then index before the digits. Each byte gives two digits, so 82 becomes 52.
    for (unsigned char c : prop) {
        const char* digits = "0123456789ABCDEF";
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    const std::string xml = R"(<TfrxReport><TfrxReportPage Name="P"><TfrxReportTitle Name="T" Height="60" Top="0">
<TfrxPictureView Name="Logo" Left="0" Top="0" Width="40" Height="40" Frame.Typ="[ftLeft,ftBottom]" Frame.Style="fsDash" Picture.PropData=")" +
                            hex + R"("/></TfrxReportTitle></TfrxReportPage></TfrxReport>)";
    std::vector<std::string> log;
    report::Report r(report::Template::parse(xml, "bitmap"));
    r.setLog([&](const std::string& l) { log.push_back(l); });
    const std::string images = run("pdfimages -list '" + writeTemp("bmp.pdf", r.renderPdf(nullptr)) + "'");
    EXPECT_EQ(std::count(images.begin(), images.end(), '\n'), 3) << images;
    // The width and height columns of the listing, with their spacing: the picture has to arrive
    // with its own 2 by 2 pixels, not resampled to the 40 by 40 of its frame.
    EXPECT_NE(images.find("     2     2 "), std::string::npos) << images;
    EXPECT_TRUE(log.empty());
    // A second rendering with the same Report shows that the first did not use up its template or
    // picture.
    EXPECT_EQ(r.renderPdf(nullptr).substr(0, 5), "%PDF-") << "a Report renders again";
}

}  // namespace

namespace {

// A template printing one query value beside an accented label, and one cut-off text.
std::string oneValueTemplate(const std::string& sql) {
    // The SQL goes into an XML attribute as it is, so it must not hold a double quote, < or &.
    // Single quotes are fine, since the attribute stands between double ones. The query has to
    // name its column V.
    return R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport><TfrxDataPage Name="Data"><TfrxFIBQuery Name="dsV" UserName="dsV" SQL.Text=")" +
           sql +
           R"("/></TfrxDataPage>
<TfrxReportPage Name="Page1"><TfrxMasterData Name="M" Height="20" Top="10" DataSet="dsV" DataSetName="dsV">
<TfrxMemoView Name="Valor" Left="0" Top="0" Width="400" Height="20" Text="Descripción: [dsV.&#34;V&#34;]"/></TfrxMasterData></TfrxReportPage></TfrxReport>)";
}

// The ERP's Latin-1 texts beside the templates' UTF-8 labels: every template, read on a
// connection in ISO8859_1 as the invoicing engines attach, prints both as they are.
TEST_F(ReportRender, AccentedLabelsBesideAccentedValuesOnALatin1Connection) {
    db::Connection cn =
        db::Connection::attach({.database = databasePath(), .user = "SYSDBA", .password = "", .charset = "ISO8859_1"});
    db::Transaction tr(cn);
    tr.start();
    // On this connection texts are bound as Latin-1 bytes, so the accented letters are written as
    // escapes; the source file's own literals are UTF-8. Row 103 must be the document kRemission
    // names, because the remission cases expect this description.
    db::Statement(tr)
        .sql("UPDATE DOCTOS_VE SET DESCRIPCION = :D WHERE DOCTO_VE_ID = 103")
        .setText("D", "Remisi\xF3n de limpieza")
        .execute();
    db::Statement(tr)
        .sql("UPDATE DATOS_EMPRESA SET REGIMEN_FISCAL = :R")
        .setText("R", "R\xE9gimen Simplificado de Confianza")
        .execute();
    // The literal is split after \xD1 because a hex escape takes in all the hex digits that
    // follow, and the a of "and" is one.
    db::Statement(tr)
        .sql("UPDATE DIRS_CLIENTES SET CALLE = :C")
        .setText("C",
                 "Calle \xD1"
                 "and\xFA 5, Jard\xEDn")
        .execute();
    struct Case {
        const char* name;
        int id;
        const char* mode;
        std::vector<std::string> expected;
    };
    // The expected texts are UTF-8, although the address was stored as Latin-1: both labels and
    // values have to come out of the PDF in one encoding.
    const std::vector<std::string> fiscal = {"Domicilio: Calle Ñandú 5, Jardín", "Nuevo León",
                                             "Régimen fiscal:", "Receptor: Ferretería La Única"};
    const std::vector<std::string> remission = {
        "Descripción: Remisión de limpieza", "Régimen fiscal: Régimen Simplificado de Confianza",
        "Domicilio: Calle Ñandú 5, Jardín",  "Cliente: Ferretería La Única",
        "Taladro inalámbrico 18V",           "Nuevo León"};
    const Case cases[] = {
        {"Remision.fr3", kRemission, "", remission},           {"DOCTO_REM.fr3", kRemission, "", remission},
        {"Factura_VE_CFDI.fr3", kInvoiceVe, "CFDI", fiscal},   {"Factura_VE_CFD.fr3", kInvoiceVe, "CFD", fiscal},
        {"Factura_PV_CFDI.fr3", kInvoicePv, "CFDI", fiscal},   {"Factura_PV_CFD.fr3", kInvoicePv, "CFD", fiscal},
        {"Credito_VE_CFDI.fr3", kCreditVe, "CFDI", fiscal},    {"Credito_PV_CFDI.fr3", kCreditPv, "CFDI", fiscal},
        {"Pago_CFDI.fr3", kPayment, "CFDI", fiscal},           {"Factura_VE_CFDI40.fr3", kInvoiceVe, "CFDI", fiscal},
        {"Factura_PV_CFDI40.fr3", kInvoicePv, "CFDI", fiscal}, {"Credito_VE_CFDI40.fr3", kCreditVe, "CFDI", fiscal},
        {"Credito_PV_CFDI40.fr3", kCreditPv, "CFDI", fiscal},  {"Pago_CFDI40.fr3", kPayment, "CFDI", fiscal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        report::Report r(report::Template::load(templatesDir() + "/" + c.name));
        for (const auto& [k, v] : variables(c.id, c.mode, stamp)) r.setVariable(k, v);
        for (const auto& [k, v] : document()) r.setDataSet(k, v);
        const std::string text = pdfText(r.renderPdf(&tr));
        for (const std::string& s : c.expected) EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
        // For example ó is C3 B3 in UTF-8. Read again as Latin-1, its first byte becomes Ã, which
        // is C3 83 in the PDF's text.
        EXPECT_EQ(text.find("\xC3\x83"), std::string::npos) << text;  // "Ã": UTF-8 read again as 8-bit text
        EXPECT_TRUE(r.findings().unconvertible.empty()) << r.findings().unconvertible.front();
    }
    // A text parameter goes to the query in the connection's character set.
    report::Report porNombre(report::Template::parse(R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport><TfrxDataPage Name="Data"><TfrxFIBQuery Name="dsV" UserName="dsV" SQL.Text="SELECT CLIENTE_ID AS V FROM CLIENTES WHERE NOMBRE = :N">
<Parameters><item Name="N" DataType="ftString" Expression="&#60;NOMBRE&#62;"/></Parameters></TfrxFIBQuery></TfrxDataPage>
<TfrxReportPage Name="Page1"><TfrxMasterData Name="M" Height="20" Top="10" DataSet="dsV" DataSetName="dsV">
<TfrxMemoView Name="Valor" Left="0" Top="0" Width="400" Height="20" Text="Cliente número [dsV.&#34;V&#34;]"/></TfrxMasterData></TfrxReportPage></TfrxReport>)",
                                                     "by-name"));
    // This value is UTF-8 while the connection is Latin-1. Sent without conversion, the name would
    // match no row and the line with number 1 would not be printed.
    porNombre.setVariable("NOMBRE", "'Ferretería La Única'");
    EXPECT_NE(pdfText(porNombre.renderPdf(&tr)).find("Cliente número 1"), std::string::npos);
    // Takes back the three updates, two of which have no WHERE and changed whole tables, so that
    // other tests find the fixture's texts.
    tr.rollback();
}

// A byte that has no character where it was read prints as U+FFFD and is reported, on a UTF-8
// connection and from a value handed over that is no UTF-8; nothing is guessed.
TEST_F(ReportRender, BytesWithoutACharacterPrintAsTheReplacementCharacterAndAreReported) {
    db::Connection cn = connect();
    db::Transaction tr(cn);
    tr.start();
    // OCTETS hands the four bytes over without the server converting them. The last one, E9, opens
    // a longer sequence in UTF-8 that never comes, so it has no character.
    report::Report r(report::Template::parse(
        oneValueTemplate("SELECT CAST(X'636166E9' AS VARCHAR(4) CHARACTER SET OCTETS) AS V FROM RDB$DATABASE"),
        "bytes"));
    std::vector<std::string> log;
    r.setLog([&](const std::string& l) { log.push_back(l); });
    const std::string text = pdfText(r.renderPdf(&tr));
    EXPECT_NE(text.find("Descripción: caf\xEF\xBF\xBD"), std::string::npos) << text;
    // One value, one finding. ASSERT stops the test when the list is empty, before its first entry
    // is read.
    ASSERT_EQ(r.findings().unconvertible.size(), 1u);
    // The finding names data set and column, which tells where the byte came from.
    EXPECT_NE(r.findings().unconvertible[0].find("dsV.V"), std::string::npos) << r.findings().unconvertible[0];
    EXPECT_FALSE(log.empty());

    report::Report handed(report::Template::load(templatesDir() + "/Factura_VE_CFDI40.fr3"));
    for (const auto& [k, v] : variables(kInvoiceVe, "CFDI", stamp)) handed.setVariable(k, v);
    DataSets sets = document();
    // Column 2 is RECEPTOR_NOMBRE. The literal is split because the a after \xED would be taken as
    // another hex digit.
    sets["dsComprobante"].rows[0][2] =
        "Ferreter\xED"
        "a";  // Latin-1, not UTF-8
    for (const auto& [k, v] : sets) handed.setDataSet(k, v);
    const std::string printed = pdfText(handed.renderPdf(&tr));
    EXPECT_NE(printed.find("Ferreter\xEF\xBF\xBD"), std::string::npos) << printed;
    EXPECT_EQ(handed.findings().unconvertible.size(), 1u);
    tr.rollback();
}

// Names, addresses, payment terms and remission headers as long as the ERP and the XML allow
// print whole: their memos grow, and the rendering records no text cut off, in any template.
TEST_F(ReportRender, LongTextsPrintWholeInEveryTemplate) {
    // Adds numbered words until the size is reached and cuts to exactly that size:
    // longText("Calle", 20) gives "Calle PALABRA1 PALAB". As no two added words are alike, one
    // that is lost or moved breaks the search for the whole text. A space at the end is replaced,
    // so the last character is always a visible one.
    auto longText = [](const std::string& start, size_t size) {
        std::string s = start;
        for (int i = 1; s.size() < size; ++i) s += " PALABRA" + std::to_string(i);
        s.resize(size);
        if (s.back() == ' ') s.back() = 'X';
        return s;
    };
    const std::string emisor = longText("DISTRIBUIDORA DE PRODUCTOS FARMACEUTICOS DEL NOROESTE", 254);
    const std::string receptor = longText("COMERCIALIZADORA INTERNACIONAL DE REFACCIONES", 254);
    const std::string condiciones = longText("Pago a treinta dias", 200);
    const std::string descripcion = longText("Descripcion larga del concepto", 1000);
    db::Connection cn = connect();
    db::Transaction tr(cn);
    tr.start();
    // The remissions are checked against these three rows of the database, the other templates
    // against the data sets filled below. The issuer's name is cut to 200 characters for this
    // table, and the same cut is made in the expected text.
    db::Statement(tr).sql("UPDATE DATOS_EMPRESA SET NOMBRE = :N").setText("N", emisor.substr(0, 200)).execute();
    db::Statement(tr).sql("UPDATE DIRS_CLIENTES SET CALLE = :C").setText("C", longText("Calle", 430)).execute();
    db::Statement(tr)
        .sql("UPDATE DOCTOS_VE SET DESCRIPCION = :D WHERE DOCTO_VE_ID = 103")
        .setText("D", longText("Remision", 200))
        .execute();
    DataSets sets = document();
    report::DataSet& c = sets["dsComprobante"];
    // The three new columns and their values are both added at the end and in the same order, so
    // names and values still match by position.
    c.columns.insert(c.columns.end(), {"CONDICIONES_PAGO", "EMISOR_REGIMEN", "RECEPTOR_REGIMEN"});
    c.rows[0][0] = emisor;
    c.rows[0][2] = receptor;
    c.rows[0].insert(c.rows[0].end(), {condiciones, "601", "616"});
    // Row 1, column 2 is the description of the second concept, so a normal row stands before and
    // after the very tall one.
    sets["dsConceptos"].rows[1][2] = descripcion;
    const char* const templates[] = {"Factura_VE_CFDI.fr3",   "Factura_VE_CFD.fr3",    "Factura_PV_CFDI.fr3",
                                     "Factura_PV_CFD.fr3",    "Credito_VE_CFDI.fr3",   "Credito_PV_CFDI.fr3",
                                     "Pago_CFDI.fr3",         "Remision.fr3",          "Factura_VE_CFDI40.fr3",
                                     "Factura_PV_CFDI40.fr3", "Credito_VE_CFDI40.fr3", "Credito_PV_CFDI40.fr3",
                                     "Pago_CFDI40.fr3",       "DOCTO_REM.fr3"};
    for (const char* name : templates) {
        SCOPED_TRACE(name);
        // Decides the id, the mode and the expected texts together. The fiscal templates all get
        // the sales invoice's id here, as the texts looked for in them come from the data sets.
        const bool remision = std::string(name) == "Remision.fr3" || std::string(name) == "DOCTO_REM.fr3";
        report::Report r(report::Template::load(templatesDir() + "/" + name));
        for (const auto& [k, v] : variables(remision ? kRemission : kInvoiceVe, remision ? "" : "CFDI", stamp))
            r.setVariable(k, v);
        for (const auto& [k, v] : sets) r.setDataSet(k, v);
        const std::string pdf = r.renderPdf(&tr);
        EXPECT_TRUE(r.findings().cut.empty()) << r.findings().cut.front();
        // Read in the order it was drawn: wrapped lines beside other columns stay together.
        const std::string flat = squeeze(run("pdftotext -raw '" + writeTemp("long.pdf", pdf) + "' -"));
        // Both sides are squeezed, so a line break inside a long text does not count as a
        // difference while a missing letter does.
        for (const std::string& s : remision ? std::vector<std::string>{emisor.substr(0, 200), longText("Calle", 430),
                                                                        longText("Remision", 200)}
                                             : std::vector<std::string>{emisor, receptor, condiciones, descripcion})
            EXPECT_NE(flat.find(squeeze(s)), std::string::npos) << s;
    }
    // The updates above changed the fixture's company and addresses; without this the long texts
    // would stay for other tests.
    tr.rollback();
}

// Every word of the tables' headings prints whole, on one line of its cell.
TEST_F(ReportRender, HeadingWordsAreNeverBroken) {
    const std::vector<std::string> concepts = {"Clave",   "prod./",      "No.",   "identificación", "Cantidad",
                                               "Unidad",  "Descripción", "Valor", "unitario",       "Descuento",
                                               "Importe", "Objeto",      "imp."};
    const std::vector<std::string> payments = {
        "Pago",        "Documento", "pagado",   "(UUID)",   "Serie", "folio", "Moneda", "cambio", "equivalencia",
        "Parcialidad", "Saldo",     "anterior", "insoluto", "Fecha", "Forma", "Monto",  "Número", "operación"};
    const std::vector<std::string> remission = {"Clave",    "Descripción", "Unidad",    "Cantidad", "Precio",
                                                "unitario", "Desc.",       "Descuento", "Importe"};
    const std::pair<const char*, std::pair<int, const std::vector<std::string>*>> cases[] = {
        {"Factura_VE_CFDI40.fr3", {kInvoiceVe, &concepts}},
        {"Factura_VE_CFD.fr3", {kInvoiceVe, &concepts}},
        {"Pago_CFDI.fr3", {kPayment, &payments}},
        {"Pago_CFDI40.fr3", {kPayment, &payments}},
        {"Remision.fr3", {kRemission, &remission}}};
    // The payment templates need more than document() gives: a payment, and in the paid document's
    // row a PAGO equal to that payment's NUMERO, here 1.
    DataSets sets = document();
    sets["dsPagos"] = {{"NUMERO", "MONTO"}, {{"1", "1740.00"}}};
    sets["dsDoctosPagados"].columns.push_back("PAGO");
    sets["dsDoctosPagados"].rows[0].push_back("1");
    for (const auto& [name, c] : cases) {
        SCOPED_TRACE(name);
        const std::string pdf = render(name, variables(c.first, "CFDI", stamp), nullptr, sets);
        // The spaces at both ends let the check below read the characters before and after a word
        // even when it is the first or the last of the text.
        const std::string raw = " " + run("pdftotext -raw '" + writeTemp("headings.pdf", pdf) + "' -") + " ";
        for (const std::string& w : *c.second) {
            bool whole = false;
            // Goes from one occurrence to the next until one stands between white space. "Importe"
            // followed by a colon does not count, and a word split over two lines is not found in
            // one piece at all. The cast is needed because isspace is undefined for negative
            // values, which bytes of accented letters can be.
            for (size_t at = raw.find(w); at != std::string::npos && !whole; at = raw.find(w, at + 1))
                whole = std::isspace(static_cast<unsigned char>(raw[at - 1])) &&
                        std::isspace(static_cast<unsigned char>(raw[at + w.size()]));
            EXPECT_TRUE(whole) << w << "\n" << raw;
        }
    }
}

}  // namespace
