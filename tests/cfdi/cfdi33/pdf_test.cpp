// The engine's PDFs: which template, file name and report variables a document gets (with
// small templates that print their variables), the QR text, and stamped 3.3 and 3.2 invoices
// rendered with the shipped templates, read back with poppler and zbar.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "fixture.h"
#include "platform/text/base64.h"
#include "support/command.h"
#include "support/files.h"
#include "support/pdf_reading.h"

namespace {

using cfdi33_test::InvoicingTest;
namespace fs = std::filesystem;

// The small templates print these report variables, so a test can look up the value of a name only
// if it is listed here.
const char* const kVariables[] = {"DOCTO_ID",       "TT_LETRA",  "SELLO_DIGITAL",  "CERTIFICADO",
                                  "SELLO_SAT",      "QRCODE",    "UUID",           "CERTIFICADO_SAT",
                                  "FECHA_TIMBRADO", "SELLO_CFD", "CADENA_ORIGINAL"};

using zq::test::pdfText;
using zq::test::qrText;
using zq::test::squeezed;

// Stamp data made up for the tests, with a different text in each filled field, so that a variable
// fed from the wrong field shows up. CERTIFICADO is expected to print gNoCertificado. The seal is
// a parameter because the QR text ends with its last characters.
cfdi::DatosTimbrado stamp(const std::string& sello = "SELLO-EMISOR") {
    return {.gSelloDigital = sello,
            .gCertificado = "",
            .gNoCertificado = "30001000000500003416",
            .gFechaXml = "",
            .gRfcEmisor = "EKU9003173C9",
            .gRfcReceptor = "LAO970423PX5",
            .gCadenaOriginalTimbre = "||1.1|UUID-PRUEBA||",
            .gUUID = "2B7E9C41-D0A3-4E65-A1F8-5C3B6D9E0F72",
            .gSelloSat = "SELLO-SAT",
            .gCertificadoSAT = "00001000000504465028",
            .gFechaTimbrado = "2023-12-04T09:16:20",
            .gSelloCFD = "SELLO-CFD"};
}

// Every template the engine may pick, each printing its own name and the variables, one per
// line in a small font; a variable left unset prints "unset".
class PdfTemplateTableTest : public InvoicingTest {
protected:
    // GoogleTest calls only the fixture's own SetUpTestSuite, which hides the inherited one, so
    // the base version has to be called by hand. It goes first because the steps below use the
    // inherited folder() and sql().
    static void SetUpTestSuite() {
        InvoicingTest::SetUpTestSuite();
        for (const char* name : {"Factura_VE_CFDI", "Factura_VE_CFD", "Factura_PV_CFDI", "Factura_PV_CFD",
                                 "Credito_PV_CFDI", "Credito_VE_CFDI", "Pago_CFDI", "Remision"}) {
            const std::string xml = zq::test::printingTemplate(name, {std::begin(kVariables), std::end(kVariables)});
            // The temporary stream closes at the end of this statement, so each template is whole
            // on disk before an engine looks for it.
            std::ofstream(folder() + "/" + name + ".fr3", std::ios::binary) << xml;
        }
        // The credit documents that the table below refers to by id: 19301 at the point of sale
        // and 19302 in sales.
        sql("INSERT INTO DOCTOS_PV (DOCTO_PV_ID, TIPO_DOCTO, FOLIO, FECHA, CLIENTE_ID) VALUES (19301, 'C', "
            "'NC0000001', "
            "CURRENT_DATE, 13)");
        sql("INSERT INTO DOCTOS_VE (DOCTO_VE_ID, TIPO_DOCTO, FOLIO, FECHA, CLIENTE_ID) VALUES (19302, 'D', "
            "'ND0000001', "
            "CURRENT_DATE, 13)");
    }

    // Gives "unset" when the report never received the variable and an empty string when it
    // received an empty value; the tests rely on that difference.
    static std::string printed(const std::string& text, const std::string& name) {
        return zq::test::printedVariable(text, name);
    }
};

TEST_F(PdfTemplateTableTest, TemplateFileNameAndVariablesByDocument) {
    // An empty plantilla marks a combination that must fail; archivo is then empty too, as no file
    // is expected.
    struct Case {
        int id;
        std::string modulo, tipoFact, plantilla, archivo;
    };
    // Template and file name are checked separately because one does not follow from the other:
    // 19301 prints with Credito_PV_CFDI but is saved as Cotizacion_X1.pdf. A remission uses the
    // same template with or without CFDI, and module PA gets Pago_CFDI even for CFD and with
    // document id 0.
    const std::vector<Case> cases = {
        {16004, "VE", "CFDI", "Factura_VE_CFDI", "Factura_X1.pdf"},
        {16004, "VE", "CFD", "Factura_VE_CFD", "Factura_X1.pdf"},
        {16502, "PV", "CFDI", "Factura_PV_CFDI", "Factura_X1.pdf"},
        {16502, "PV", "CFD", "Factura_PV_CFD", "Factura_X1.pdf"},
        {19301, "PV", "CFDI", "Credito_PV_CFDI", "Cotizacion_X1.pdf"},
        {19302, "VE", "CFDI", "Credito_VE_CFDI", "Credito_X1.pdf"},
        {16002, "VE", "", "Remision", "Remision_X1.pdf"},
        {16002, "VE", "CFDI", "Remision", "Remision_X1.pdf"},
        {0, "PA", "CFD", "Pago_CFDI", "Pago_X1.pdf"},
        {16004, "VE", "", "", ""},     // an invoice of another mode has no template
        {19302, "VE", "CFD", "", ""},  // nor a sales credit note that is not CFDI
        {19301, "PV", "CFD", "", ""},
        {16004, "XX", "CFDI", "", ""},  // nor another module
    };
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.id) + " " + c.modulo + " " + c.tipoFact;
        // Several rows write the same name, Factura_X1.pdf for instance, so the file of an earlier
        // row is removed first: the one read back below must come from this row.
        if (!c.archivo.empty()) fs::remove(folder() + "/" + c.archivo);
        auto e = engine();
        e->datosTimbrado = stamp();
        if (c.plantilla.empty()) {
            try {
                e->GeneraPDF("X1", "CIEN PESOS", c.modulo, c.tipoFact, 100, c.id);
                // ADD_FAILURE records the failure without throwing, so the catch below does not
                // swallow it and the loop goes on to the next row.
                ADD_FAILURE() << what << ": rendered";
            } catch (const std::exception& ex) {
                EXPECT_TRUE(std::string(ex.what()).starts_with("Ocurrió un error al generar el PDF 3.3. Error: "))
                    << what << ": " << ex.what();
            }
            continue;
        }
        // GeneraPDF answers the PDF in base64 and also leaves it in the folder; both must hold the
        // same bytes.
        const std::string pdf = text::base64Decode(e->GeneraPDF("X1", "CIEN PESOS", c.modulo, c.tipoFact, 100, c.id));
        EXPECT_EQ(zq::test::readFile(folder() + "/" + c.archivo), pdf) << what;
        const std::string t = "\n" + pdfText(pdf, folder());
        // The line break after the name matters: without it, a search for Factura_VE_CFD would
        // also accept a page printed with Factura_VE_CFDI.
        EXPECT_NE(t.find("PLANTILLA " + c.plantilla + "\n"), std::string::npos) << what << t;
        EXPECT_EQ(printed(t, "DOCTO_ID"), std::to_string(c.id)) << what;
        EXPECT_EQ(printed(t, "TT_LETRA"), "CIEN PESOS") << what;
        // There are three levels of data. Without a tipoFact, as in the first row of 16002, the
        // seal and certificate are set but empty and the rest stay unset. CFD fills those two
        // only. CFDI fills the stamp's variables and the QR text as well.
        const bool conModalidad = !c.tipoFact.empty(), cfdi = c.tipoFact == "CFDI";
        EXPECT_EQ(printed(t, "SELLO_DIGITAL"), conModalidad ? "SELLO-EMISOR" : "") << what;
        EXPECT_EQ(printed(t, "CERTIFICADO"), conModalidad ? "30001000000500003416" : "") << what;
        EXPECT_EQ(printed(t, "SELLO_SAT"), cfdi ? "SELLO-SAT" : "unset") << what;
        EXPECT_EQ(printed(t, "UUID"), cfdi ? "2B7E9C41-D0A3-4E65-A1F8-5C3B6D9E0F72" : "unset") << what;
        EXPECT_EQ(printed(t, "CERTIFICADO_SAT"), cfdi ? "00001000000504465028" : "unset") << what;
        EXPECT_EQ(printed(t, "FECHA_TIMBRADO"), cfdi ? "2023-12-04T09:16:20" : "unset") << what;
        EXPECT_EQ(printed(t, "SELLO_CFD"), cfdi ? "SELLO-CFD" : "unset") << what;
        EXPECT_EQ(printed(t, "CADENA_ORIGINAL"), cfdi ? "||1.1|UUID-PRUEBA||" : "unset") << what;
        // For this stamp and a total of 100, tt is 100.00 and fe is O-EMISOR, the last eight
        // characters of SELLO-EMISOR.
        EXPECT_EQ(printed(t, "QRCODE"),
                  cfdi ? "https://verificacfdi.facturaelectronica.sat.gob.mx/default.aspx?&id=2B7E9C41-D0A3-4E65-A1F8-"
                         "5C3B6D9E0F72&re=EKU9003173C9&rr=LAO970423PX5&tt=100.00&fe=O-EMISOR"
                       : "unset")
            << what;
    }
}

// The total as "#.00" and the seal's last eight characters, padding included.
TEST_F(PdfTemplateTableTest, QrText) {
    // 344 characters is the base64 length of a 256-byte signature, which ends in two padding
    // signs. The last eight, z+/12Q==, must appear in the QR text as they stand.
    const std::string sello344 = std::string(334, 'A') + "xyz+/12Q==";
    ASSERT_EQ(sello344.size(), 344u);
    struct Case {
        std::string sello;
        double total;
        std::string tt, fe;
    };
    // Totals below one have no leading zero: 0.5 gives .50 and 0 gives .00. A seal of exactly
    // eight characters is used whole, and so is a shorter one: ABC stays ABC and an empty seal
    // leaves fe empty.
    for (const Case& c : std::vector<Case>{{sello344, 0.5, ".50", "z+/12Q=="},
                                           {"ABCDEFGH", 1234.5, "1234.50", "ABCDEFGH"},
                                           {"", 0, ".00", ""},
                                           {"ABC", 1823.52, "1823.52", "ABC"}}) {
        auto e = engine();
        e->datosTimbrado = stamp(c.sello);
        const std::string t =
            "\n" + pdfText(text::base64Decode(e->GeneraPDF("Q1", "", "VE", "CFDI", c.total, 16004)), folder());
        EXPECT_EQ(printed(t, "QRCODE"),
                  "https://verificacfdi.facturaelectronica.sat.gob.mx/default.aspx?&id=2B7E9C41-"
                  "D0A3-4E65-A1F8-5C3B6D9E0F72&re=EKU9003173C9&rr=LAO970423PX5&tt=" +
                      c.tt + "&fe=" + c.fe)
            << c.sello.size();
    }
}

// The shipped templates, beside the program as deployed.
class PdfShippedTemplatesTest : public InvoicingTest {
protected:
    static void SetUpTestSuite() {
        InvoicingTest::SetUpTestSuite();
        copyShippedTemplates();
    }
};

TEST_F(PdfShippedTemplatesTest, StampedInvoicesOfSalesAndPointOfSale) {
    struct Case {
        std::string what, xml, folio, modulo;
        int id;
        double total;
    };
    // The last two rows render the same document, 16502, with the same folio and total; only the
    // XML that supplies the stamp differs, so both CFDI versions go through one template.
    const std::vector<Case> cases = {
        {"3.3 sales invoice", storedXml(16004), "FA0000003", "VE", 16004, 1823.52},
        {"3.3 point-of-sale invoice", storedXml(16502, "PV"), "FPM000001", "PV", 16502, 796.92},
        {"3.2 point-of-sale invoice", zq::test::readFixture("cfdi/cfdi32-real.xml"), "FPM000001", "PV", 16502, 796.92},
    };
    for (const Case& c : cases) {
        auto e = stampedEngine(c.xml);
        const cfdi::DatosTimbrado d = e->datosTimbrado;
        // Stops here if no stamp was read from the XML: searching for an empty UUID would succeed
        // in any text and prove nothing.
        ASSERT_FALSE(d.gUUID.empty()) << c.what;
        const std::string pdf =
            text::base64Decode(e->GeneraPDF(c.folio, letra(c.total), c.modulo, "CFDI", c.total, c.id));
        const std::string t = squeezed(pdfText(pdf, folder()));
        // The amount in words goes through squeezed just as the page text does, so both are
        // compared in the same form however the layout spaces or breaks the line.
        for (const std::string& s : {c.folio, d.gUUID, squeezed(letra(c.total))})
            EXPECT_NE(t.find(s), std::string::npos) << c.what << ": " << s << "\n" << t;
        char total[32];
        // This agrees with the engine's "#.00" only for totals of one or more, as these are; 0.5
        // would give 0.50 here and .50 there.
        std::snprintf(total, sizeof total, "%.2f", c.total);
        // Reads the QR code back from the rendered page, not from a printed variable. The seal
        // must have at least eight characters, or size() - 8 wraps round and substr throws.
        EXPECT_EQ(qrText(pdf, folder()),
                  "https://verificacfdi.facturaelectronica.sat.gob.mx/default.aspx?&id=" + d.gUUID +
                      "&re=" + d.gRfcEmisor + "&rr=" + d.gRfcReceptor + "&tt=" + total +
                      "&fe=" + d.gSelloDigital.substr(d.gSelloDigital.size() - 8))
            << c.what;
    }
}

// A quote in a value reaches the report as text, not as a broken expression.
TEST_F(PdfShippedTemplatesTest, ValueWithAQuote) {
    auto e = stampedEngine(storedXml(16004));
    // A lone quote at the end, while the amount in words below has a balanced pair. Only the words
    // are looked up in the page; for the date it is enough that the rendering succeeds.
    e->datosTimbrado.gFechaTimbrado = "2023-12-04T09:16:20'";
    const std::string pdf =
        text::base64Decode(e->GeneraPDF("FA0000003", "(MIL PESOS 00/100 M.N.) 'PAGADO'", "VE", "CFDI", 1000, 16004));
    EXPECT_NE(pdfText(pdf, folder()).find("(MIL PESOS 00/100 M.N.) 'PAGADO'"), std::string::npos);
}

// Two renderings of one folio at once: each answers what it rendered, and the file is one of
// the two, whole.
TEST_F(PdfShippedTemplatesTest, OneFolioRenderedTwiceAtOnce) {
    std::string pdfs[2];
    // Each thread has its own engine and writes only its own element of pdfs, so no lock is
    // needed; the results are read after both joins.
    auto render = [&](int i, const std::string& letraTotal) {
        auto e = stampedEngine(storedXml(16004));
        pdfs[i] = text::base64Decode(e->GeneraPDF("FA0000003", letraTotal, "VE", "CFDI", 1823.52, 16004));
    };
    std::thread a(render, 0, "PRIMERA COPIA");
    std::thread b(render, 1, "SEGUNDA COPIA");
    a.join();
    b.join();
    EXPECT_NE(pdfText(pdfs[0], folder()).find("PRIMERA COPIA"), std::string::npos);
    EXPECT_NE(pdfText(pdfs[1], folder()).find("SEGUNDA COPIA"), std::string::npos);
    const std::string file = zq::test::readFile(folder() + "/Factura_FA0000003.pdf");
    EXPECT_TRUE(file == pdfs[0] || file == pdfs[1]);
}

TEST_F(PdfShippedTemplatesTest, FailuresNameTheirCause) {
    // The tests of this suite share the folder, so the template has to get its name back.
    // EXPECT_THROW does not leave the test when it fails, so the rename below still runs.
    fs::rename(folder() + "/Factura_VE_CFDI.fr3", folder() + "/aparte.fr3");
    auto e = engine();
    EXPECT_THROW(
        {
            try {
                e->GeneraPDF("FA0000003", "", "VE", "CFDI", 1, 16004);
            } catch (const std::exception& ex) {
                EXPECT_TRUE(std::string(ex.what()).starts_with("Ocurrió un error al generar el PDF 3.3. Error: "));
                EXPECT_NE(std::string(ex.what()).find("Factura_VE_CFDI.fr3"), std::string::npos) << ex.what();
                // Thrown again so that EXPECT_THROW can check the type, after the message has been
                // checked here.
                throw;
            }
        },
        std::runtime_error);
    fs::rename(folder() + "/aparte.fr3", folder() + "/Factura_VE_CFDI.fr3");
    EXPECT_THROW(cfdi33::TFacturaEFormV33::CodificaPDF(folder() + "/no-existe.pdf"), std::exception);
    // The length is given because the text starts with a zero byte, where a plain C string would
    // end. The bytes 00 FF 10 encode as AP8Q, and the single byte left over, z, as eg==.
    std::ofstream(folder() + "/bytes.bin", std::ios::binary) << std::string("\0\xff\x10z", 4);
    EXPECT_EQ(cfdi33::TFacturaEFormV33::CodificaPDF(folder() + "/bytes.bin"), "AP8Qeg==");
}

}  // namespace
