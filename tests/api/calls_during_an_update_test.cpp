// The calls that connect on their own (GET_PDF_XML, GENERA_CREDITO, GENERA_FACTURA) while an update
// of the ERP changes a procedure they use: the service holds the call just before it reads the
// procedures again (hold points, ZQ_TEST_HOLDS), the test alters the procedure through its own
// attachment and lets the call go on. Nothing answered or committed mixes the two definitions;
// what the invoice posted to the stamping provider is stored whatever changed afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "invoicing_http.h"
#include "platform/text/base64.h"
#include "support/files.h"
#include "support/hold_points.h"
#include "support/pdf_reading.h"
#include "util/amount_words.h"

namespace {

namespace fs = std::filesystem;
using invoicing_test::InvoicingHttpTest;

const std::string kCambiaron =
    "Los procedimientos de la base de datos cambiaron mientras se atendía la llamada (una actualización del ERP); "
    "intente de nuevo.";

// The ERP's form of `procedure` (db/procedures/`file`) with `statement` run before its last
// SUSPEND: the same parameters, other values.
std::string changed(const std::string& file, const std::string& procedure, const std::string& statement) {
    std::string sql = zq::test::demoProcedure(file, procedure);
    const std::size_t at = sql.rfind("SUSPEND;");
    EXPECT_NE(at, std::string::npos) << sql;
    return at == std::string::npos ? sql : sql.insert(at, statement + " ");
}

// The article of the test orders keys its lines and the invoice's concepts through GET_CLAVE_ART.
const std::string kOtherKeys = changed("03_prices.sql", "GET_CLAVE_ART", "CLAVE_ARTICULO = 'ZQ-' || CLAVE_ARTICULO;");

class CallsDuringAnUpdate : public InvoicingHttpTest {
protected:
    static void SetUpTestSuite() {
        holds_ = std::make_unique<testsupport::HoldPoints>();
        startInvoicingSuite(false, {holds_->environment()});
        for (const auto& f : fs::directory_iterator(std::string(std::getenv("ZQ_SOURCE_DIR")) + "/templates"))
            if (f.path().extension() == ".fr3")
                service().writeFile(f.path().filename().string(), zq::test::readFile(f.path().string()));
    }
    static void TearDownTestSuite() {
        InvoicingHttpTest::TearDownTestSuite();
        holds_.reset();
    }
    // Every procedure the test changed, as the ERP ships it.
    void TearDown() override {
        for (const auto& [file, procedure] : altered_) execute(key(), zq::test::demoProcedure(file, procedure));
        InvoicingHttpTest::TearDown();
    }

    // The ERP's update: `procedure` of db/procedures/`file` becomes `sql`.
    void alter(const std::string& file, const std::string& procedure, const std::string& sql) {
        altered_.emplace_back(file, procedure);
        execute(key(), sql);
    }

    // `request` on a thread of its own, held at each of `points` in turn while `during` (given
    // the point's index) changes the procedures; its reply.
    static testsupport::HttpReply heldAt(const std::vector<std::string>& points,
                                         const std::function<testsupport::HttpReply()>& request,
                                         const std::function<void(std::size_t)>& during) {
        for (const std::string& point : points) holds_->arm(point);
        std::future<testsupport::HttpReply> reply = std::async(std::launch::async, request);
        bool all = true;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const bool held = all && holds_->held(points[i]);
            if (held) during(i);
            all = all && held;
            holds_->release(points[i]);
        }
        testsupport::HttpReply got = reply.get();
        EXPECT_TRUE(all) << "the call was not held at every point";
        return got;
    }

    // The remission RA0000001, whose total CALC_TOTALES_DOCTO_VE gives to its amount in words and
    // to its template.
    static testsupport::HttpReply remission() { return call("POST", "GET_PDF_XML", {key(), "16002", "R"}); }
    // What the reply's PDF prints, runs of blanks as one.
    static std::string printed(const testsupport::HttpReply& reply) {
        const auto body = json(reply);
        EXPECT_TRUE(body.is_object() && body.size() == 1 && body["resultado"].is_string()) << reply.body.substr(0, 400);
        if (!body.is_object() || !body["resultado"].is_string()) return {};
        return zq::test::squeezed(
            zq::test::pdfText(text::base64Decode(body["resultado"].get<std::string>()), service().folder()) + " ");
    }
    static std::string words(double total) {
        return zq::test::squeezed(util::NumLet(util::Currency::fromDouble(total), 1, 1));
    }

    static inline std::unique_ptr<testsupport::HoldPoints> holds_;
    std::vector<std::pair<std::string, std::string>> altered_;
};

const std::string kHigherTotal =
    changed("02_totals.sql", "CALC_TOTALES_DOCTO_VE", "TOTAL_A_PAGAR = TOTAL_A_PAGAR + 1000;");

const std::string kTotals = zq::test::demoProcedure("02_totals.sql", "CALC_TOTALES_DOCTO_VE");

// A remission whose totals' procedure changed before the call (its attachments take the new form
// up), and changed back while it is held at its check: what it computed is not answered, and it
// is printed once more on the definition that holds when it is answered.
TEST_F(CallsDuringAnUpdate, APdfIsPrintedOnTheDefinitionThatHoldsWhenItIsAnswered) {
    ASSERT_NE(printed(remission()).find(words(2373.36)), std::string::npos);
    alter("02_totals.sql", "CALC_TOTALES_DOCTO_VE", kHigherTotal);
    const std::string pdf = printed(heldAt({"pdf-check"}, remission, [&](std::size_t) { execute(key(), kTotals); }));
    EXPECT_NE(pdf.find(words(2373.36)), std::string::npos) << pdf;
    EXPECT_EQ(pdf.find(words(3373.36)), std::string::npos) << pdf;
}

// A remission computed wholly on the forms its attachments held, whose procedure changes only
// while it is held at its check: no statement of it ran the new form, so it is printed on the
// old one, whole; the next call takes the new form up and prints it.
TEST_F(CallsDuringAnUpdate, APdfComputedBeforeAChangeIsPrintedWholeOnTheFormsItRan) {
    ASSERT_NE(printed(remission()).find(words(2373.36)), std::string::npos);
    const std::string held = printed(heldAt(
        {"pdf-check"}, remission, [&](std::size_t) { alter("02_totals.sql", "CALC_TOTALES_DOCTO_VE", kHigherTotal); }));
    EXPECT_NE(held.find(words(2373.36)), std::string::npos) << held;
    EXPECT_EQ(held.find(words(3373.36)), std::string::npos) << held;
    const std::string next = printed(remission());
    EXPECT_NE(next.find(words(3373.36)), std::string::npos) << next;
    EXPECT_EQ(next.find(words(2373.36)), std::string::npos) << next;
}

// Changed again while it was printed once more: the failure in GET_PDF_XML's own form.
TEST_F(CallsDuringAnUpdate, APdfWhoseProceduresChangeTwiceSaysSo) {
    alter("02_totals.sql", "CALC_TOTALES_DOCTO_VE", kHigherTotal);
    const testsupport::HttpReply reply = heldAt({"pdf-check", "pdf-check-again"}, remission, [&](std::size_t i) {
        execute(key(), i == 0 ? kTotals : kHigherTotal);
    });
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(json(reply), nlohmann::ordered_json::parse(R"({"resultado":{"mensaje_": ")" + kCambiaron +
                                                         R"( dm40.gPaso_1_2   ::exception", "status": 500}})"))
        << reply.body.substr(0, 400);
}

// The payment's amount is the charge's balance (SALDO_CARGO_CC): the receipt committed carries
// the new definition's, once, under the concept's next folio.
TEST_F(CallsDuringAnUpdate, APaymentIsMadeOnceMoreOnTheNewDefinition) {
    execute(key(), "UPDATE FORMAS_COBRO_DOCTOS SET FORMA_COBRO_ID = 3 WHERE DOCTO_ID = 16001");
    execute(key(),
            "INSERT INTO CONCEPTOS_CC (CONCEPTO_CC_ID, NOMBRE, NATURALEZA, FOLIO) VALUES (19801, 'Cobro durante "
            "actualizacion', 'R', 'RU0000010')");
    const std::string saldo =
        "SELECT SALDO_CARGO FROM SALDO_CARGO_CC((SELECT DOCTO_CC_ID FROM DOCTOS_CC WHERE FOLIO = 'FA0000001' AND "
        "NATURALEZA_CONCEPTO = 'C'), CURRENT_DATE, 0, 'S')";
    const std::string lower = value("SELECT CAST(S.SALDO_CARGO - 100 AS VARCHAR(20)) FROM (" + saldo + ") S");
    const testsupport::HttpReply reply = heldAt(
        {"payment-check"},
        [] {
            return call("POST", "GENERA_CREDITO",
                        {key(), "FA0000001", "Cobro durante actualizacion", "Depósito de cobranza", "", ""});
        },
        [&](std::size_t) {
            alter("05_receivables.sql", "SALDO_CARGO_CC",
                  changed("05_receivables.sql", "SALDO_CARGO_CC", "SALDO_CARGO = SALDO_CARGO - 100;"));
        });
    EXPECT_EQ(text(reply), "RU0000011");
    EXPECT_EQ(value("SELECT LIST(FOLIO) FROM DOCTOS_CC WHERE CONCEPTO_CC_ID = 19801"), "RU0000011");
    EXPECT_EQ(value("SELECT FOLIO FROM CONCEPTOS_CC WHERE CONCEPTO_CC_ID = 19801"), "RU0000011");
    EXPECT_EQ(value("SELECT LIST(I.IMPORTE) FROM IMPORTES_DOCTOS_CC I JOIN DOCTOS_CC D ON D.DOCTO_CC_ID = "
                    "I.DOCTO_CC_ID WHERE D.CONCEPTO_CC_ID = 19801"),
              lower);
}

// Nothing has gone to the provider before the invoice's commit: the invoice is made once more on
// the new keys, with one folio, and posted once.
TEST_F(CallsDuringAnUpdate, AnInvoiceIsMadeOnceMoreBeforeItIsPosted) {
    order(98900, "PK0000901");
    const std::string clave = value("SELECT CLAVE_ARTICULO FROM GET_CLAVE_ART(1001)");
    const std::string series =
        "SELECT CONSECUTIVO FROM FOLIOS_VENTAS WHERE TIPO_DOCTO = 'F' AND "
        "MODALIDAD_FACTURACION = 'CFDI' ORDER BY FOLIO_VENTAS_ID ROWS 1";
    const std::string next = value(series);
    const std::size_t posted = pac_->provider().received().size();
    const auto [folio, stamped] = invoiced(heldAt(
        {"invoice-check"}, [] { return invoice("PK901"); },
        [&](std::size_t) { alter("03_prices.sql", "GET_CLAVE_ART", kOtherKeys); }));
    EXPECT_EQ(attribute(stamped, "Concepto", "NoIdentificacion"), "ZQ-" + clave);
    const std::string factura = invoiceOf(98900);
    EXPECT_EQ(value("SELECT LIST(CLAVE_ARTICULO) FROM DOCTOS_VE_DET WHERE DOCTO_VE_ID = " + factura), "ZQ-" + clave);
    EXPECT_EQ(state(factura), "S sealed stamped");
    EXPECT_EQ(count("DOCTOS_VE_LIGAS", "DOCTO_VE_FTE_ID = 98900"), "1");
    EXPECT_EQ(value("SELECT LIST(FOLIO) FROM DOCTOS_VE WHERE TIPO_DOCTO = 'F' AND FOLIO = '" + folio + "'"), folio);
    EXPECT_EQ(value(series), std::to_string(std::stoll(next) + 1));
    EXPECT_EQ(pac_->provider().received().size(), posted + 1);
}

// Once posted, the invoice is never made again and its stamp reaches it whatever changed since.
TEST_F(CallsDuringAnUpdate, AChangeAfterThePostNeverKeepsTheStampFromItsInvoice) {
    order(98910, "PK0000911");
    const std::string clave = value("SELECT CLAVE_ARTICULO FROM GET_CLAVE_ART(1001)");
    const std::size_t posted = pac_->provider().received().size();
    const auto [folio, stamped] = invoiced(heldAt(
        {"stamp-commit"}, [] { return invoice("PK911"); },
        [&](std::size_t) { alter("03_prices.sql", "GET_CLAVE_ART", kOtherKeys); }));
    ASSERT_EQ(pac_->provider().received().size(), posted + 1);
    EXPECT_EQ(attribute(stamped, "TimbreFiscalDigital", "UUID"), pac_->provider().answers().back().uuid);
    EXPECT_EQ(attribute(stamped, "Concepto", "NoIdentificacion"), clave);
    const std::string factura = invoiceOf(98910);
    EXPECT_EQ(value("SELECT FOLIO FROM DOCTOS_VE WHERE DOCTO_VE_ID = " + factura), folio);
    EXPECT_EQ(state(factura), "S sealed stamped");
}

}  // namespace
