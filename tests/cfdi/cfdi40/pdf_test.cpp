// The 4.0 engine's PDFs: template, file name and variables by document (small templates that
// print what they get), and the demo's stamped 4.0 invoice on the shipped template.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fixture.h"
#include "platform/text/base64.h"
#include "support/files.h"
#include "support/pdf_reading.h"
#include "util/amount_words.h"

namespace {

using cfdi40_test::EngineTest;
namespace fs = std::filesystem;

// The small templates print these names, and the first test reads them back. A variable the engine
// never supplies comes out as "unset", which differs from one supplied as an empty string.
const std::vector<std::string> kVariables = {
    "DOCTO_ID",        "TT_LETRA",       "SELLO_DIGITAL", "CERTIFICADO",     "SELLO_SAT",      "QRCODE",       "UUID",
    "CERTIFICADO_SAT", "FECHA_TIMBRADO", "SELLO_CFD",     "CADENA_ORIGINAL", "ANO_APROBACION", "NO_APROBACION"};

// The templates are written to the world's folder, where the engine finds them by name and also
// leaves its PDFs. They are shared by the suite, so a test that replaces one affects those that
// run after it.
class Pdf40Test : public EngineTest {
protected:
    static void SetUpTestSuite() {
        EngineTest::SetUpTestSuite();
        // Each stream is a temporary that closes at the end of its statement, so the template is
        // complete on disk before an engine opens it.
        for (const char* name : {"Factura_VE_CFDI40", "Factura_VE_CFD", "Factura_PV_CFDI40", "Factura_PV_CFD",
                                 "Credito_PV_CFDI40", "Credito_VE_CFDI40", "Pago_CFDI40", "DOCTO_REM"})
            std::ofstream(folder() + "/" + name + ".fr3", std::ios::binary)
                << zq::test::printingTemplate(name, kVariables);
        // The type letter differs by module: a credit note is 'C' in DOCTOS_PV and 'D' in
        // DOCTOS_VE. These rows let the cases reach the two Credito templates.
        world().sql(
            "INSERT INTO DOCTOS_PV (DOCTO_PV_ID, TIPO_DOCTO, FOLIO, FECHA, CLIENTE_ID) VALUES (19301, 'C', "
            "'NC0000001', CURRENT_DATE, 13)");
        world().sql(
            "INSERT INTO DOCTOS_VE (DOCTO_VE_ID, TIPO_DOCTO, FOLIO, FECHA, CLIENTE_ID) VALUES (19302, 'D', "
            "'ND0000001', CURRENT_DATE, 13)");
    }
    static const std::string& folder() { return world().folder(); }
};

// The values differ from one another so that a variable filled from the wrong field shows up.
// `gCertificado` is empty while `gNoCertificado` is not, which proves that CERTIFICADO prints the
// number.
cfdi::DatosTimbrado stamp() {
    return {.gSelloDigital = "SELLO-EMISOR",
            .gCertificado = "",
            .gNoCertificado = "30001000000500003416",
            .gFechaXml = "",
            .gRfcEmisor = "EKU9003173C9",
            .gRfcReceptor = "LAO970423PX5",
            .gCadenaOriginalTimbre = "||1.1|UUID-PRUEBA||",
            .gUUID = "A84D3E90-5C17-4F2B-8B6A-1E9F27C0D4B3",
            .gSelloSat = "SELLO-SAT",
            .gCertificadoSAT = "00001000000504465028",
            .gFechaTimbrado = "2023-10-20T11:40:49",
            .gSelloCFD = "SELLO-CFD"};
}

TEST_F(Pdf40Test, TemplateFileNameAndVariablesByDocument) {
    // An empty `plantilla` marks a combination for which `GeneraPDF` must throw.
    struct Case {
        int id;
        std::string modulo, tipoFact, plantilla, archivo;
    };
    // 16003 and 16002 share module and mode but get different templates, so the choice also
    // depends on the document found by its id. The payment case passes id 0 and no mode, so the
    // module alone decides there. Credit notes and payments still get the Factura_ file name; a
    // remission gets Remision_.
    const std::vector<Case> cases = {
        {16003, "VE", "CFDI", "Factura_VE_CFDI40", "Factura_X1.pdf"},
        {16003, "VE", "CFD", "Factura_VE_CFD", "Factura_X1.pdf"},
        {16502, "PV", "CFDI", "Factura_PV_CFDI40", "Factura_X1.pdf"},
        {16502, "PV", "CFD", "Factura_PV_CFD", "Factura_X1.pdf"},
        {19301, "PV", "CFDI", "Credito_PV_CFDI40", "Factura_X1.pdf"},
        {19302, "VE", "CFDI", "Credito_VE_CFDI40", "Factura_X1.pdf"},
        {0, "PA", "", "Pago_CFDI40", "Factura_X1.pdf"},
        {16002, "VE", "CFDI", "DOCTO_REM", "Remision_X1.pdf"},  // a remission prints no stamp
        {16002, "VE", "", "DOCTO_REM", "Remision_X1.pdf"},
        {16003, "VE", "", "", ""},     // an invoice of another mode has no template
        {19302, "VE", "CFD", "", ""},  // nor a sales credit note that is not CFDI
        {16003, "XX", "CFDI", "", ""},
    };
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.id) + " " + c.modulo + " " + c.tipoFact;
        // A new engine per case, so that variables set for one document cannot appear as set in
        // the next.
        auto e = engine();
        e->datosTimbrado = stamp();
        // The apostrophes are there to show where they are dropped: for a CFD, O'Brien becomes
        // OBrien and |'|| becomes |||.
        e->gCadenaOriginal = "||4.0|O'Brien|'||";
        if (c.plantilla.empty()) {
            try {
                e->GeneraPDF("X1", "CIEN PESOS", c.modulo, c.tipoFact, 100, c.id);
                ADD_FAILURE() << what << ": rendered";
            } catch (const std::exception& ex) {
                EXPECT_TRUE(std::string(ex.what()).starts_with("Ocurrió un error al generar el PDF 4.0. Error: "))
                    << what << ": " << ex.what();
            }
            continue;
        }
        // Many cases write the same Factura_X1.pdf, so the old file is removed to make sure the
        // comparison reads the one just rendered.
        fs::remove(folder() + "/" + c.archivo);
        const std::string pdf = text::base64Decode(e->GeneraPDF("X1", "CIEN PESOS", c.modulo, c.tipoFact, 100, c.id));
        EXPECT_EQ(zq::test::readFile(folder() + "/" + c.archivo), pdf) << what;
        const std::string t = "\n" + zq::test::pdfText(pdf, folder());
        auto printed = [&](const std::string& name) { return zq::test::printedVariable(t, name); };
        // The line break after the name matters: without it, "Factura_VE_CFD" would also match a
        // page printed from "Factura_VE_CFDI40".
        EXPECT_NE(t.find("PLANTILLA " + c.plantilla + "\n"), std::string::npos) << what << t;
        EXPECT_EQ(printed("DOCTO_ID"), std::to_string(c.id)) << what;
        EXPECT_EQ(printed("TT_LETRA"), "CIEN PESOS") << what;
        EXPECT_EQ(printed("SELLO_DIGITAL"), "SELLO-EMISOR") << what;
        EXPECT_EQ(printed("CERTIFICADO"), "30001000000500003416") << what;
        // The two flags split the cases in three: stamp variables for a CFDI, approval variables
        // and the document's cadena for a CFD, and neither for remissions and the payment with no
        // mode.
        const bool timbre = c.tipoFact == "CFDI" && c.plantilla != "DOCTO_REM", cfd = c.tipoFact == "CFD";
        EXPECT_EQ(printed("UUID"), timbre ? "A84D3E90-5C17-4F2B-8B6A-1E9F27C0D4B3" : "unset") << what;
        EXPECT_EQ(printed("SELLO_SAT"), timbre ? "SELLO-SAT" : "unset") << what;
        EXPECT_EQ(printed("CERTIFICADO_SAT"), timbre ? "00001000000504465028" : "unset") << what;
        EXPECT_EQ(printed("FECHA_TIMBRADO"), timbre ? "2023-10-20T11:40:49" : "unset") << what;
        EXPECT_EQ(printed("SELLO_CFD"), timbre ? "SELLO-CFD" : "unset") << what;
        // The amount 100 is written with two decimals as 100.00, and `fe` holds the last eight
        // characters of the issuer's seal: "SELLO-EMISOR" gives "O-EMISOR".
        EXPECT_EQ(printed("QRCODE"),
                  timbre
                      ? "https://verificacfdi.facturaelectronica.sat.gob.mx/default.aspx?&id=A84D3E90-5C17-4F2B-8B6A-"
                        "1E9F27C0D4B3&re=EKU9003173C9&rr=LAO970423PX5&tt=100.00&fe=O-EMISOR"
                      : "unset")
            << what;
        // The stamp's cadena for a CFDI; the document's own, without its quotes, for a CFD.
        EXPECT_EQ(printed("CADENA_ORIGINAL"), timbre ? "||1.1|UUID-PRUEBA||"
                                              : cfd  ? "||4.0|OBrien|||"
                                                     : "unset")
            << what;
        // For a CFD the quotes are removed from the engine's own field, not from a copy, so a
        // caller sees the changed cadena after rendering.
        EXPECT_EQ(e->gCadenaOriginal, cfd ? "||4.0|OBrien|||" : "||4.0|O'Brien|'||") << what;
        EXPECT_EQ(printed("ANO_APROBACION"), cfd ? "" : "unset") << what;
        EXPECT_EQ(printed("NO_APROBACION"), cfd ? "" : "unset") << what;
    }
}

// A failed rendering leaves the engine able to render.
TEST_F(Pdf40Test, RendersAgainAfterAFailure) {
    auto e = engine();
    // Module "XX" has no template, which makes the first call throw; the second call on the same
    // engine must not inherit anything from it.
    EXPECT_THROW(e->GeneraPDF("X2", "", "XX", "CFDI", 1, 16003), std::runtime_error);
    fs::remove(folder() + "/Factura_X2.pdf");
    EXPECT_FALSE(e->GeneraPDF("X2", "", "VE", "CFDI", 1, 16003).empty());
    EXPECT_TRUE(fs::exists(folder() + "/Factura_X2.pdf"));
    EXPECT_EQ(cfdi40::TFacturaEFormV40::CodificaPDF(folder() + "/Factura_X2.pdf"),
              text::base64Encode(zq::test::readFile(folder() + "/Factura_X2.pdf")));
}

// The demo's stamped 4.0 sales invoice read back and rendered with the shipped template.
TEST_F(Pdf40Test, StampedInvoiceOnTheShippedTemplate) {
    // Needs ZQ_SOURCE_DIR in the environment, pointing at the source tree that holds the templates
    // folder.
    const std::string shipped = std::string(std::getenv("ZQ_SOURCE_DIR")) + "/templates/Factura_VE_CFDI40.fr3";
    // Overwrites the small template of the same name for the rest of the suite, so the test that
    // reads printed variables from it has to run earlier, as it does in declaration order.
    fs::copy_file(shipped, folder() + "/Factura_VE_CFDI40.fr3", fs::copy_options::overwrite_existing);
    auto e = engine();
    // The XML must be loaded before `ObtenerDatosFact40`, which fills `datosTimbrado` from it;
    // `GeneraPDF` then prints that stamp.
    e->xmlTimbre.LoadFromXML(world().value("SELECT XML FROM USOS_FOLIOS_FISCALES WHERE DOCTO_ID = 16003"));
    e->ObtenerDatosFact40();
    const cfdi::DatosTimbrado d = e->datosTimbrado;
    const std::string letra = util::NumLet(util::Currency::fromDouble(2373.36), 1, 1);
    const std::string pdf = text::base64Decode(e->GeneraPDF("FA0000002", letra, "VE", "CFDI", 2373.36, 16003));
    const std::string t = zq::test::squeezed(zq::test::pdfText(pdf, folder()));
    // The amount in words is squeezed like the page text, since the two have to be in the same
    // form for the search to match.
    for (const std::string& s : {std::string("FA0000002"), d.gUUID, zq::test::squeezed(letra)})
        EXPECT_NE(t.find(s), std::string::npos) << s << "\n" << t;
    // The QR code is read from the rendered page and compared with the stamp from the stored XML.
    // Taking the last eight characters assumes a seal at least that long.
    EXPECT_EQ(
        zq::test::qrText(pdf, folder()),
        "https://verificacfdi.facturaelectronica.sat.gob.mx/default.aspx?&id=" + d.gUUID +
            "&re=EKU9003173C9&rr=LAO970423PX5&tt=2373.36&fe=" + d.gSelloDigital.substr(d.gSelloDigital.size() - 8));
}

}  // namespace
