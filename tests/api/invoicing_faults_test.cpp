// Invoicing over HTTP against the service executable when things fail for real while the
// provider answers, the company behind a Firebird server of the test's own and the test provider
// on loopback: the server killed and restarted while the provider holds its answer, the invoice's
// row held by another transaction, an answer of 100 MB, a provider that sends one byte a second
// or answers after the service's time-out, the service killed before the answer reached the
// history, the acknowledgement of the history's commit lost, and nowhere left to write. The
// provider's answer is never lost, every reply names its UUID and where it is kept, and the
// invoice is left sealed and unstamped, whole, until a later call brings the answer onto it.
//
// The service runs with hold points (ZQ_TEST_HOLDS) that a test arms to make a fault land
// between two of its steps.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "invoicing_http.h"
#include "platform/db/db.h"
#include "platform/text/base64.h"
#include "support/cutting_relay.h"
#include "support/files.h"
#include "support/hold_points.h"
#include "support/pdf_reading.h"

namespace {

using namespace std::chrono_literals;
using invoicing_test::InvoicingHttpTest;
using invoicing_test::kFallo;

class InvoicingFaultsTest : public InvoicingHttpTest {
protected:
    // The service's memory is measured: under the address sanitizer it keeps no freed memory
    // aside (its quarantine), so that what it holds is what the service holds.
    static void SetUpTestSuite() {
        holds_ = std::make_unique<testsupport::HoldPoints>();
        startInvoicingSuite(true, environment());
    }
    static void TearDownTestSuite() {
        InvoicingHttpTest::TearDownTestSuite();
        holds_.reset();
    }
    static std::vector<std::string> environment() {
        const char* asan = std::getenv("ASAN_OPTIONS");
        return {"ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":quarantine_size_mb=0", holds_->environment()};
    }

    // The service's hold points: armed, reached (within a minute), released.
    static void arm(const std::string& point) { holds_->arm(point); }
    static bool held(const std::string& point) { return holds_->held(point); }
    static void release(const std::string& point) { holds_->release(point); }
    // The service killed while a call for the order `folio` holds at `point`: whether the call got
    // there and the service ended, the call left without a reply.
    static bool killedAt(const std::string& point, const std::string& folio) {
        arm(point);
        std::future<bool> replied = std::async(std::launch::async, [folio] {
            try {
                invoice(folio);
                return true;
            } catch (const std::exception&) {
                return false;  // the connection died with the service
            }
        });
        const bool reached = held(point);
        if (reached) ::kill(service().pid(), SIGKILL);
        release(point);
        EXPECT_FALSE(replied.get());
        return reached && service().waitExit(20s).has_value();
    }

    // The invoice's rows of the stamping history: "PENDIENTE|bytes of the answer" each, oldest first.
    static std::string exchanges(const std::string& factura) {
        return value(
            "SELECT LIST(E, ',') FROM (SELECT PENDIENTE || '|' || COALESCE(OCTET_LENGTH(XML_TIMBRE_RECIBIDO), -1) AS E "
            "FROM ZQFACTURA_HIST_TIMBRES WHERE DOCTO_ID = " +
            factura + " AND SISTEMA = 'VE' ORDER BY HIST_TIMBRE_ID)");
    }
    // The kept files of the invoice's answers in the program folder.
    static std::vector<std::filesystem::path> keptFiles(const std::string& factura) {
        std::vector<std::filesystem::path> out;
        for (const auto& entry : std::filesystem::directory_iterator(service().folder()))
            if (entry.path().filename().string().starts_with("Timbre_" + fiscal(factura) + "_"))
                out.push_back(entry.path());
        return out;
    }
    // The invoice's own rows, whole: one link from its order, its line, its folio-use row.
    static std::string whole(int order, const std::string& factura) {
        return count("DOCTOS_VE_LIGAS", "DOCTO_VE_FTE_ID = " + std::to_string(order)) + "/" +
               count("DOCTOS_VE_DET", "DOCTO_VE_ID = " + factura) + "/" +
               count("USOS_FOLIOS_FISCALES", "SISTEMA = 'VE' AND DOCTO_ID = " + factura);
    }
    static std::string fiscal(const std::string& factura) {
        return "F" + value("SELECT FOLIO FROM USOS_FOLIOS_FISCALES WHERE SISTEMA = 'VE' AND DOCTO_ID = " + factura);
    }
    // Nothing of the stamp `uuid` stored for the ERP: no repository row, no stamp on the folio-use row.
    static std::string stampRows(const std::string& factura, const std::string& uuid) {
        return count("REPOSITORIO_CFDI", "UUID = '" + uuid + "'") + "/" +
               value(
                   "SELECT COALESCE(UUID, '-') || COALESCE(PROV_CERT, '-') || COALESCE(CAST(CFDI_ID AS VARCHAR(20)), "
                   "'-') FROM "
                   "USOS_FOLIOS_FISCALES WHERE SISTEMA = 'VE' AND DOCTO_ID = " +
                   factura);
    }
    // The service reaches its company's server through `relay` (until the test's end).
    static void throughRelay(const testsupport::CuttingRelay& relay) {
        service().writeFile("Conexion.ini",
                            std::regex_replace(conexionSection(), std::regex("SERVIDOR=127\\.0\\.0\\.1/\\d+"),
                                               "SERVIDOR=127.0.0.1/" + std::to_string(relay.port())) +
                                "[TIMBRADO]\r\nPRODUCCION=" + pac_->provider().hostAndPort() +
                                "\r\nCAFILE=pac-ca.pem\r\n");
    }

    // A second service process on the suite's company, as the suite's is set up (its program
    // folder's settings, seal and provider), without hold points; its port in `at`.
    static std::unique_ptr<testsupport::ServiceProcess> secondService(int& at) {
        auto second = std::make_unique<testsupport::ServiceProcess>();
        at = testsupport::freePort();
        second->writeFile("puerto.txt", std::to_string(at) + "\r\n");
        for (const char* file : {"Conexion.ini", "csd.cer", "csd.key", "pac-ca.pem"})
            second->writeFile(file, service().readFile(file));
        second->start({}, {});
        EXPECT_TRUE(second->waitListening(at, 20s));
        return second;
    }
    // What a second call for an order already invoiced says before the invoice's state.
    static std::string invoicedBefore(const std::string& folio) {
        return "Error al validar el ticket, error: El ticket " + folio + " ya se facturó anteriormente.";
    }

    static inline std::unique_ptr<testsupport::HoldPoints> holds_;

    // A figure of the service's /proc/<pid>/status, in KiB.
    static long statusKb(const char* name) {
        std::ifstream status("/proc/" + std::to_string(service().pid()) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.starts_with(std::string(name) + ":")) return std::stol(line.substr(std::strlen(name) + 1));
        ADD_FAILURE() << "no " << name << " for the service";
        return 0;
    }
};

// The server killed while the provider holds its answer, which then comes while the server is
// down. Back within the exchange's time, the server takes the answer and the stamp through a new
// attachment in the same call: the invoice is stamped and nothing is left in a file. Down past
// it, the answer stays in the file the reply names, which the next invoicing call on the company
// moves into the history once the server is back.
TEST_F(InvoicingFaultsTest, AnAnswerThatComesWhileTheServerIsDownWaitsForIt) {
    struct Case {
        const char* name;
        int order;
        bool back;  // the server comes back 3 s after the answer, or only after the reply
    };
    for (const Case& c : {Case{"back within the exchange's time", 98000, true}, Case{"down past it", 98020, false}}) {
        SCOPED_TRACE(c.name);
        const std::string folio = "PK" + std::to_string(10000000 + c.order).substr(1);
        order(c.order, folio);
        std::promise<void> killed;
        std::atomic<std::chrono::steady_clock::rep> posted{0};
        pac_->provider().setSwitches({.whileHolding = [&] {
            posted = std::chrono::steady_clock::now().time_since_epoch().count();
            server()->kill();
            killed.set_value();
        }});
        std::future<testsupport::HttpReply> reply =
            std::async(std::launch::async, [folio] { return invoice(folio, 300); });
        const bool held = killed.get_future().wait_for(120s) == std::future_status::ready;
        if (held && c.back) {
            std::this_thread::sleep_for(3s);
            server()->restart();
        }
        const testsupport::HttpReply got = reply.get();
        const auto took = std::chrono::steady_clock::now() -
                          std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(posted.load()));
        if (!c.back) server()->restart();
        ASSERT_TRUE(held) << "the provider was not asked";
        const testsupport::StampingAnswer answer = pac_->provider().answers().back();
        pac_->provider().setSwitches({});
        ASSERT_FALSE(answer.uuid.empty());
        const std::string factura = invoiceOf(c.order);

        if (c.back) {
            const auto [invoiceFolio, stamped] = invoiced(got);
            EXPECT_EQ(invoiceFolio, value("SELECT FOLIO FROM DOCTOS_VE WHERE DOCTO_VE_ID = " + factura));
            EXPECT_EQ(attribute(stamped, "TimbreFiscalDigital", "UUID"), answer.uuid);
            EXPECT_EQ(state(factura), "S sealed stamped");
            EXPECT_EQ(stampRows(factura, answer.uuid).substr(0, 2 + answer.uuid.size() + 8),
                      "1/" + answer.uuid + "CDIGITAL");
            EXPECT_EQ(exchanges(factura), "N|" + std::to_string(answer.body.size()));
            EXPECT_TRUE(keptFiles(factura).empty());
            continue;
        }
        // Kept in the file the reply names, beside the program, once the exchange's time is over.
        RecordProperty("reply_after_post_ms",
                       std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        EXPECT_GE(took, 120s);
        const std::string m = message(got);
        std::smatch named;
        ASSERT_TRUE(std::regex_search(m, named, std::regex("quedó guardada en el archivo (\\S+\\.xml)\\."))) << m;
        const std::filesystem::path file = named[1].str();
        EXPECT_EQ(file.parent_path(), service().folder());
        EXPECT_TRUE(file.filename().string().starts_with("Timbre_" + fiscal(factura) + "_")) << file;
        EXPECT_EQ(zq::test::readFile(file.string()), answer.body);
        EXPECT_TRUE(m.starts_with(kFallo + ". El proveedor de timbrado aceptó la factura con el UUID " + answer.uuid +
                                  "; su respuesta no se pudo registrar en el historial de timbrado ("))
            << m;
        EXPECT_TRUE(m.ends_with(") y quedó guardada en el archivo " + file.string() + "." + sinTimbrar(factura))) << m;
        EXPECT_EQ(state(factura), "N sealed");
        EXPECT_EQ(whole(c.order, factura), "1/1/1");
        EXPECT_EQ(stampRows(factura, answer.uuid), "0/---");
        EXPECT_EQ(exchanges(factura), "S|-1");

        // The service goes on through the restarted server, and its next invoicing call on the
        // company moves the kept answer into the history.
        order(98010, "PK0000002");
        const testsupport::HttpReply next = invoice("PK2");
        EXPECT_TRUE(next.body.starts_with("<Folio>")) << text(next).substr(0, 300);
        EXPECT_EQ(state(invoiceOf(98010)), "S sealed stamped");
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_EQ(exchanges(factura), "N|" + std::to_string(answer.body.size()));
        EXPECT_EQ(history(fiscal(factura)), answer.body);
    }
}

// The ERP edits the new invoice's row while the provider holds its answer and keeps it until the
// service gives up waiting for the row.
TEST_F(InvoicingFaultsTest, AConflictOnTheCertifiedFlagNamesTheUuidAndTheHistory) {
    order(98100, "PK0000101");
    db::Connection erp = connect(key());
    db::Transaction edit(erp);
    pac_->provider().setSwitches({.whileHolding = [&] {
        try {
            edit.start();
            db::Statement(edit)
                .sql(
                    "UPDATE DOCTOS_VE SET USUARIO_ULT_MODIF = 'ERP' WHERE DOCTO_VE_ID = "
                    "(SELECT DOCTO_VE_DEST_ID FROM DOCTOS_VE_LIGAS WHERE DOCTO_VE_FTE_ID = 98100)")
                .execute();
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }});
    const std::string m = message(invoice("PK101"));
    ASSERT_TRUE(edit.active());
    edit.commit();
    const testsupport::StampingAnswer answer = pac_->provider().answers().back();
    pac_->provider().setSwitches({});

    const std::string factura = invoiceOf(98100);
    EXPECT_TRUE(m.starts_with(kFallo + ": ")) << m;
    EXPECT_NE(m.find("update conflicts with concurrent update"), std::string::npos) << m;
    EXPECT_TRUE(m.ends_with(accepted(answer.uuid) + sinTimbrar(factura))) << m;
    EXPECT_EQ(value("SELECT UUID || '|' || CODIGO FROM ZQFACTURA_HIST_TIMBRES WHERE FOLIO = '" + fiscal(factura) + "'"),
              answer.uuid + "|000");
    EXPECT_EQ(history(fiscal(factura)), answer.body);
    EXPECT_EQ(state(factura), "N sealed");
    EXPECT_EQ(stampRows(factura, answer.uuid), "0/---");
    EXPECT_EQ(value("SELECT USUARIO_ULT_MODIF FROM DOCTOS_VE WHERE DOCTO_VE_ID = " + factura), "ERP");
}

// An answer of 100 MB (a stamped document and a long comment) is read up to the limit and kept
// as a cut body; the service's memory stays far below the answer's size.
TEST_F(InvoicingFaultsTest, AHundredMegabyteAnswerIsCutAtTheLimit) {
    // One invoice first, so that the idle size holds what any invoice loads.
    order(98200, "PK0000201");
    ASSERT_TRUE(invoice("PK201").body.starts_with("<Folio>"));
    order(98210, "PK0000211");
    // From here the peak is measured anew (5: reset the peak resident size to the current one).
    std::ofstream(("/proc/" + std::to_string(service().pid()) + "/clear_refs").c_str()) << "5";
    const long idle = statusKb("VmRSS");
    ASSERT_LE(statusKb("VmHWM"), idle + 1024) << "the peak was not reset";

    pac_->provider().setSwitches({.comment = 100'000'000});
    const testsupport::HttpReply reply = invoice("PK211", 300);
    const long peak = statusKb("VmHWM");
    const testsupport::StampingAnswer answer = pac_->provider().answers().back();
    pac_->provider().setSwitches({});
    const std::string m = message(reply);
    const std::string factura = invoiceOf(98210);

    RecordProperty("idle_kib", std::to_string(idle));
    RecordProperty("peak_kib", std::to_string(peak));
    EXPECT_LT(peak - idle, 100 * 1024) << "idle " << idle << " KiB, peak " << peak << " KiB";
    EXPECT_LT(reply.body.size(), 64u * 1024);
    EXPECT_TRUE(m.starts_with(kFallo + ": el proveedor de timbrado anunció el UUID " + answer.uuid +
                              " con el código 000, pero su respuesta no llegó completa (The answer passed the limit of "
                              "16777216 bytes)."))
        << m.substr(0, 400);
    EXPECT_TRUE(
        m.ends_with(" La respuesta del proveedor de timbrado quedó registrada en el historial de timbrado "
                    "(ZQFACTURA_HIST_TIMBRES)." +
                    sinTimbrar(factura)))
        << m.substr(0, 400);
    EXPECT_EQ(
        value("SELECT UUID || '|' || CODIGO || '|' || OCTET_LENGTH(XML_TIMBRE_RECIBIDO) FROM ZQFACTURA_HIST_TIMBRES "
              "WHERE FOLIO = '" +
              fiscal(factura) + "'"),
        answer.uuid + "|000|16777216");
    EXPECT_EQ(history(fiscal(factura)), answer.body.substr(0, 16777216));
    EXPECT_EQ(state(factura), "N sealed");

    // What was cut holds the whole stamped document: asking again brings it onto the invoice.
    const auto [folio, stamped] = invoiced(invoice("PK211"));
    EXPECT_EQ(folio, value("SELECT FOLIO FROM DOCTOS_VE WHERE DOCTO_VE_ID = " + factura));
    EXPECT_EQ(attribute(stamped, "TimbreFiscalDigital", "UUID"), answer.uuid);
    EXPECT_EQ(state(factura), "S sealed stamped");
    EXPECT_EQ(stampRows(factura, answer.uuid).substr(0, 2 + answer.uuid.size() + 8), "1/" + answer.uuid + "CDIGITAL");
}

// One byte a second: the exchange ends at its deadline, 120 s after the post, and what came is kept.
TEST_F(InvoicingFaultsTest, ATricklingProviderIsCutAtTheDeadline) {
    order(98300, "PK0000301");
    std::atomic<std::chrono::steady_clock::rep> posted{0};
    pac_->provider().setSwitches(
        {.trickle = 1s, .whileHolding = [&] { posted = std::chrono::steady_clock::now().time_since_epoch().count(); }});
    const testsupport::HttpReply reply = invoice("PK301", 300);
    const auto took = std::chrono::steady_clock::now() -
                      std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(posted.load()));
    const testsupport::StampingAnswer answer = pac_->provider().answers().back();
    pac_->provider().setSwitches({});
    const std::string m = message(reply);
    const std::string factura = invoiceOf(98300);

    ASSERT_NE(posted.load(), 0);
    RecordProperty("reply_after_post_ms",
                   std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    EXPECT_LT(took, 125s);
    EXPECT_TRUE(
        m.starts_with(kFallo + ": el proveedor de timbrado anunció el UUID " + answer.uuid +
                      " con el código 000, pero su respuesta no llegó completa (No complete answer within 120000 "
                      "ms of the post)."))
        << m;
    EXPECT_TRUE(
        m.ends_with(" La respuesta del proveedor de timbrado quedó registrada en el historial de timbrado "
                    "(ZQFACTURA_HIST_TIMBRES)." +
                    sinTimbrar(factura)))
        << m;
    const std::string kept = history(fiscal(factura));
    EXPECT_FALSE(kept.empty());
    EXPECT_LE(kept.size(), 121u);
    EXPECT_EQ(kept, answer.body.substr(0, kept.size()));
    EXPECT_EQ(value("SELECT UUID || '|' || CODIGO FROM ZQFACTURA_HIST_TIMBRES WHERE FOLIO = '" + fiscal(factura) + "'"),
              answer.uuid + "|000");
    EXPECT_EQ(state(factura), "N sealed");
}

// The provider answers only after the service gave up waiting for it: it may have stamped, and
// the reply says so; the exchange is on record, and asking again names the invoice, its state
// and that exchange, without posting the invoice again.
TEST_F(InvoicingFaultsTest, AProviderThatAnswersAfterTheTimeOutMayHaveStamped) {
    order(98400, "PK0000401");
    std::promise<void> replied;
    std::shared_future<void> answerNow = replied.get_future().share();
    pac_->provider().setSwitches({.whileHolding = [answerNow] { answerNow.wait_for(180s); }});
    const testsupport::HttpReply reply = invoice("PK401", 180);
    replied.set_value();
    const std::string m = message(reply);
    const std::string factura = invoiceOf(98400);
    const std::string where = "WHERE DOCTO_ID = " + factura + " AND SISTEMA = 'VE'";
    const std::string histId = value("SELECT HIST_TIMBRE_ID FROM ZQFACTURA_HIST_TIMBRES " + where);

    EXPECT_EQ(m, kFallo +
                     ": No answer within 60000 ms ****  Post: 0 Es posible que el proveedor haya timbrado la factura: "
                     "se le envió y no respondió; el envío quedó registrado en el historial de timbrado "
                     "(ZQFACTURA_HIST_TIMBRES, HIST_TIMBRE_ID " +
                     histId + "). Consulte con el proveedor si la timbró." + sinTimbrar(factura));
    // On record before the post: the invoice's folio and id, the sealed document, no answer.
    EXPECT_EQ(value("SELECT FOLIO || '|' || PENDIENTE || '|' || MENSAJE || '|' || "
                    "COALESCE(OCTET_LENGTH(XML_TIMBRE_RECIBIDO), -1) FROM ZQFACTURA_HIST_TIMBRES " +
                    where),
              fiscal(factura) + "|S|No answer within 60000 ms|-1");
    EXPECT_EQ(value("SELECT XML FROM ZQFACTURA_HIST_TIMBRES " + where),
              value("SELECT XML FROM USOS_FOLIOS_FISCALES " + where));
    EXPECT_EQ(state(factura), "N sealed");

    const std::size_t asked = pac_->provider().received().size();
    EXPECT_EQ(message(invoice("PK401")),
              "Error al validar el ticket, error: El ticket PK0000401 ya se facturó anteriormente." +
                  sinTimbrar(factura) + " Se envió al proveedor de timbrado el " +
                  value("SELECT FECHA_HORA FROM ZQFACTURA_HIST_TIMBRES " + where) +
                  " y su respuesta no está en el historial de timbrado (ZQFACTURA_HIST_TIMBRES, HIST_TIMBRE_ID " +
                  histId + "): es posible que el proveedor la haya timbrado; consulte con él.");
    EXPECT_EQ(pac_->provider().received().size(), asked);
    EXPECT_EQ(state(factura), "N sealed");
}

// The service killed after the provider's answer reached its file and before the history had it:
// started again, it moves the answer into the history, and the order's invoice, asked for again,
// is completed with it as the first call would have done, and printed with its UUID.
TEST_F(InvoicingFaultsTest, AnAnswerKeptBeforeAKillReachesItsInvoiceAfterTheRestart) {
    for (const auto& f : std::filesystem::directory_iterator(std::string(std::getenv("ZQ_SOURCE_DIR")) + "/templates"))
        if (f.path().extension() == ".fr3")
            service().writeFile(f.path().filename().string(), zq::test::readFile(f.path().string()));
    order(98500, "PK0000501");
    ASSERT_TRUE(killedAt("history-commit", "PK501"));
    const testsupport::StampingAnswer answer = pac_->provider().answers().back();
    const std::string factura = invoiceOf(98500);

    // The answer is in its file, which names the company; the history's row is still pending.
    const std::vector<std::filesystem::path> kept = keptFiles(factura);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0].filename().string().ends_with("_" + answer.uuid + "_000_" + key() + ".xml")) << kept[0];
    EXPECT_EQ(zq::test::readFile(kept[0].string()), answer.body);
    EXPECT_EQ(exchanges(factura), "S|-1");

    service().start({}, environment());
    ASSERT_TRUE(service().waitListening(port(), 20s));
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::filesystem::exists(kept[0]) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(std::filesystem::exists(kept[0]));
    EXPECT_EQ(exchanges(factura), "N|" + std::to_string(answer.body.size()));
    EXPECT_EQ(history(fiscal(factura)), answer.body);
    EXPECT_EQ(state(factura), "N sealed");

    const std::size_t asked = pac_->provider().received().size();
    const auto [folio, stamped] = invoiced(invoice("PK501"));
    EXPECT_EQ(folio, value("SELECT FOLIO FROM DOCTOS_VE WHERE DOCTO_VE_ID = " + factura));
    EXPECT_EQ(attribute(stamped, "TimbreFiscalDigital", "UUID"), answer.uuid);
    EXPECT_EQ(pac_->provider().received().size(), asked);
    EXPECT_EQ(state(factura), "S sealed stamped");
    EXPECT_EQ(stampRows(factura, answer.uuid).substr(0, 2 + answer.uuid.size() + 8), "1/" + answer.uuid + "CDIGITAL");
    EXPECT_EQ(message(invoice("PK501")),
              "Error al validar el ticket, error: El ticket PK0000501 ya se facturó anteriormente. ");

    const auto xml = json(call("POST", "GET_PDF_XML", {key(), factura, "XML"}));
    ASSERT_TRUE(xml.is_object() && xml.contains("resultado") && xml["resultado"].is_string()) << xml;
    EXPECT_EQ(attribute(text::cp1252ToUtf8(text::base64Decode(xml["resultado"].get<std::string>())),
                        "TimbreFiscalDigital", "UUID"),
              answer.uuid);
    const auto pdf = json(call("POST", "GET_PDF_XML", {key(), factura, "PDF"}));
    ASSERT_TRUE(pdf.is_object() && pdf.contains("resultado") && pdf["resultado"].is_string()) << pdf;
    EXPECT_NE(zq::test::pdfText(text::base64Decode(pdf["resultado"].get<std::string>()), service().folder())
                  .find(answer.uuid),
              std::string::npos);
}

// The history's commit reaches the disk and its acknowledgement is lost (the server killed as it
// answers): the reply says what the database holds when the database answers again, and that
// it cannot tell, with the file that holds the answer, when it does not. Either way, asking
// again completes the invoice.
TEST_F(InvoicingFaultsTest, AHistoryCommitWhoseAcknowledgementIsLostIsAskedAgain) {
    testsupport::CuttingRelay relay(server()->port());
    throughRelay(relay);
    struct Case {
        const char* name;
        int order;
        bool backInTime;  // the server answers again before the service asks
    };
    for (const Case& c : {Case{"the server back at once", 98600, true}, Case{"the server still down", 98700, false}}) {
        SCOPED_TRACE(c.name);
        const std::string folio = "PK" + std::to_string(10000000 + c.order).substr(1);
        order(c.order, folio);
        arm("history-commit");
        arm("history-check");
        std::future<testsupport::HttpReply> reply = std::async(std::launch::async, [folio] { return invoice(folio); });
        const bool committing = held("history-commit");
        if (committing) relay.cutNextReply([] { server()->kill(); });
        release("history-commit");
        const bool checking = committing && held("history-check");
        if (checking && c.backInTime) server()->restart();
        release("history-check");
        const testsupport::HttpReply got = reply.get();
        if (!c.backInTime) server()->restart();
        ASSERT_TRUE(checking);
        EXPECT_TRUE(relay.cut());
        const testsupport::StampingAnswer answer = pac_->provider().answers().back();
        const std::string factura = invoiceOf(c.order);
        const std::string m = message(got);

        // The commit did reach the disk.
        EXPECT_EQ(exchanges(factura), "N|" + std::to_string(answer.body.size()));
        EXPECT_EQ(history(fiscal(factura)), answer.body);
        EXPECT_EQ(state(factura), "N sealed");
        EXPECT_TRUE(m.ends_with(sinTimbrar(factura))) << m;
        if (c.backInTime) {
            // "Ocurrió ...: <the commit's error> El proveedor ... quedó registrada en el historial ..."
            EXPECT_TRUE(m.starts_with(kFallo + ": ")) << m;
            EXPECT_TRUE(m.ends_with(accepted(answer.uuid) + sinTimbrar(factura))) << m;
            EXPECT_TRUE(keptFiles(factura).empty());
        } else {
            std::smatch named;
            ASSERT_TRUE(std::regex_search(
                m, named,
                std::regex("^" + kFallo + "\\. El proveedor de timbrado aceptó la factura con el UUID " + answer.uuid +
                           "; su respuesta quedó guardada en el archivo (\\S+\\.xml); no se sabe si también quedó "
                           "registrada en el historial de timbrado \\(ZQFACTURA_HIST_TIMBRES\\): su registro no se "
                           "confirmó \\(")))
                << m;
            EXPECT_EQ(zq::test::readFile(named[1].str()), answer.body);
        }

        const auto [invoiceFolio, stamped] = invoiced(invoice(folio));
        EXPECT_EQ(attribute(stamped, "TimbreFiscalDigital", "UUID"), answer.uuid);
        EXPECT_EQ(state(factura), "S sealed stamped");
        EXPECT_TRUE(keptFiles(factura).empty());
        EXPECT_EQ(exchanges(factura), "N|" + std::to_string(answer.body.size()));
    }
}

// The invoice's commit, or the stamp's, reaches the disk and its acknowledgement is lost (the link
// cut as the server answers): asked again, the database says what it holds. An invoice committed
// is named, sealed and unstamped (it was not sent), and asking again says no answer is on record;
// a stamp committed is answered as usual.
TEST_F(InvoicingFaultsTest, ACommitWhoseAcknowledgementIsLostIsAnsweredAsTheDatabaseHoldsIt) {
    testsupport::CuttingRelay relay(server()->port());
    throughRelay(relay);
    for (const auto& [point, id] : {std::pair{"invoice-commit", 98650}, std::pair{"stamp-commit", 98660}}) {
        SCOPED_TRACE(point);
        const std::string folio = "PK" + std::to_string(10000000 + id).substr(1);
        order(id, folio);
        const std::size_t asked = pac_->provider().received().size();
        arm(point);
        std::future<testsupport::HttpReply> reply = std::async(std::launch::async, [folio] { return invoice(folio); });
        const bool committing = held(point);
        if (committing) relay.cutNextReply([] {});
        release(point);
        const testsupport::HttpReply got = reply.get();
        ASSERT_TRUE(committing);
        EXPECT_TRUE(relay.cut());
        const std::string factura = invoiceOf(id);
        if (std::string(point) == "invoice-commit") {
            const std::string m = message(got);
            EXPECT_TRUE(m.ends_with(sinTimbrar(factura) + " No se envió al proveedor de timbrado.")) << m;
            EXPECT_EQ(pac_->provider().received().size(), asked);
            EXPECT_EQ(state(factura), "N sealed");
            EXPECT_EQ(message(invoice(folio)), "Error al validar el ticket, error: El ticket " + folio +
                                                   " ya se facturó anteriormente." + sinTimbrar(factura) +
                                                   " No hay respuesta del proveedor de timbrado registrada para ella.");
        } else {
            const testsupport::StampingAnswer answer = pac_->provider().answers().back();
            const auto [invoiceFolio, stamped] = invoiced(got);
            EXPECT_EQ(invoiceFolio, value("SELECT FOLIO FROM DOCTOS_VE WHERE DOCTO_VE_ID = " + factura));
            EXPECT_EQ(attribute(stamped, "TimbreFiscalDigital", "UUID"), answer.uuid);
            EXPECT_EQ(state(factura), "S sealed stamped");
        }
    }
}

// Neither the program folder (taken away) nor the database (a trigger of the ERP's refuses the
// answer's row) can keep the provider's answer: it goes to standard error, whole, with the
// company, the folio, the UUID and the file that could not be written, for the journal. A short
// answer is on that line; one of 1 MiB (a stamped invoice of many lines) on the lines that follow
// it, each within a journal line, which joined in order give the provider's bytes. Put back in
// that file by hand, the answer is taken by the next call for the order, without a restart, and
// stamps the invoice.
TEST_F(InvoicingFaultsTest, WithNowhereToWriteTheAnswerGoesToStandardErrorWhole) {
    struct Case {
        const char* name;
        int order;
        std::size_t comment;  // bytes the provider adds to its answer
    };
    execute(key(), "CREATE EXCEPTION ZQ_PRUEBA_HISTORIAL 'El historial no admite respuestas'");
    for (const Case& c : {Case{"on one line", 98800, 0}, Case{"of 1 MiB, in parts", 98810, std::size_t{1} << 20}}) {
        SCOPED_TRACE(c.name);
        const std::string folio = "PK" + std::to_string(10000000 + c.order).substr(1);
        order(c.order, folio);
        const std::string folder = service().folder(), away = folder + ".away";
        execute(key(),
                "CREATE TRIGGER ZQ_PRUEBA_HISTORIAL FOR ZQFACTURA_HIST_TIMBRES ACTIVE BEFORE INSERT OR UPDATE "
                "AS BEGIN IF (NEW.PENDIENTE = 'N') THEN EXCEPTION ZQ_PRUEBA_HISTORIAL; END");
        pac_->provider().setSwitches(
            {.comment = c.comment, .whileHolding = [&] { std::filesystem::rename(folder, away); }});
        const testsupport::HttpReply reply = invoice(folio);
        std::filesystem::rename(away, folder);
        execute(key(), "DROP TRIGGER ZQ_PRUEBA_HISTORIAL");
        const testsupport::StampingAnswer answer = pac_->provider().answers().back();
        pac_->provider().setSwitches({});
        const std::string factura = invoiceOf(c.order);
        const std::string m = message(reply);

        EXPECT_TRUE(m.starts_with(kFallo + ". El proveedor de timbrado aceptó la factura con el UUID " + answer.uuid +
                                  "; su respuesta no se pudo guardar ("))
            << m.substr(0, 400);
        EXPECT_TRUE(m.ends_with("; sus datos quedaron en la salida de errores del servicio." + sinTimbrar(factura)))
            << m.substr(0, 400);
        const std::string standardError = service().readFile("stderr.txt");
        std::smatch line;
        ASSERT_TRUE(std::regex_search(
            standardError, line,
            std::regex("Stamping answer kept nowhere: company \"([^\"]*)\", folio " + fiscal(factura) +
                       ", UUID (\\S+), code (\\S*); reason: [^\\n]*el archivo \\S+/(Timbre_[^/\\n]+\\.xml) no se pudo "
                       "escribir: [^\\n]*\\. Answer \\((\\d+) bytes, base64([^\\n]*)\\n")))
            << standardError.substr(0, 2000);
        EXPECT_EQ(line[1].str(), key());
        EXPECT_EQ(line[2].str(), answer.uuid);
        EXPECT_EQ(line[3].str(), "000");
        const std::string file = line[4].str();
        EXPECT_EQ(line[5].str(), std::to_string(answer.body.size()));
        const std::string rest = line[6].str();
        std::string joined;
        if (c.comment == 0) {
            ASSERT_TRUE(rest.starts_with("): ")) << rest;
            joined = rest.substr(3);
        } else {
            // The parts, on the lines after it, numbered in order and marked with the file's name.
            std::smatch head;
            ASSERT_TRUE(std::regex_match(rest, head,
                                         std::regex(" in (\\d+) parts, each on a line \"Stamping answer part "
                                                    "<n>/(\\d+) of \"(.+)\": <base64>\"\\)")))
                << rest;
            const int parts = std::stoi(head[1].str());
            EXPECT_EQ(head[2].str(), head[1].str());
            EXPECT_EQ(head[3].str(), file);
            std::istringstream after(line.suffix().str());
            std::string part;
            std::size_t longest = 0;
            int n = 0;
            while (std::getline(after, part) && n < parts) {
                const std::string mark = "Stamping answer part " + std::to_string(n + 1) + "/" + std::to_string(parts) +
                                         " of \"" + file + "\": ";
                ASSERT_TRUE(part.starts_with(mark)) << part.substr(0, 200);
                longest = std::max(longest, part.size() + 1);
                joined += part.substr(mark.size());
                ++n;
            }
            EXPECT_EQ(n, parts);
            EXPECT_LE(longest, 48u * 1024) << "a line longer than the journal keeps whole";
            RecordProperty("answer_bytes", std::to_string(answer.body.size()));
            RecordProperty("parts", std::to_string(parts));
            RecordProperty("longest_line_bytes", std::to_string(longest));
        }
        EXPECT_EQ(text::base64Decode(joined), answer.body);
        EXPECT_EQ(state(factura), "N sealed");

        // Written beside it and moved in whole, as the steps of docs/stamping.md do.
        const std::size_t asked = pac_->provider().received().size();
        service().writeFile(file + ".part", text::base64Decode(joined));
        std::filesystem::rename(folder + "/" + file + ".part", folder + "/" + file);
        const auto [invoiceFolio, stamped] = invoiced(invoice(folio));
        EXPECT_EQ(invoiceFolio, value("SELECT FOLIO FROM DOCTOS_VE WHERE DOCTO_VE_ID = " + factura));
        EXPECT_EQ(attribute(stamped, "TimbreFiscalDigital", "UUID"), answer.uuid);
        EXPECT_EQ(pac_->provider().received().size(), asked);
        EXPECT_EQ(state(factura), "S sealed stamped");
        EXPECT_FALSE(std::filesystem::exists(folder + "/" + file));
        EXPECT_EQ(exchanges(factura), "N|" + std::to_string(answer.body.size()));
    }
    execute(key(), "DROP EXCEPTION ZQ_PRUEBA_HISTORIAL");
}

// The service stopped (SIGSTOP) from its post until past the exchange's deadline (120 s) and the
// time-out of its waits (60 s), while the provider's whole answer came into its socket: woken, it
// reads that answer, stamps the invoice with it, rather than throw it away for time run out, and
// answers the call, which the pause (past every time-out of the listener) does not cut. The
// answer, of 64 KiB more (a stamped invoice of many lines), comes in several TLS records, more
// than one read takes, and less than the socket holds.
TEST_F(InvoicingFaultsTest, AnAnswerThatCameWhileTheServiceWasStoppedStampsTheInvoice) {
    order(98350, "PK0000351");
    std::promise<void> stopped;
    pac_->provider().setSwitches({.comment = 64 * 1024, .whileHolding = [&stopped] {
                                      ::kill(service().pid(), SIGSTOP);
                                      stopped.set_value();
                                  }});
    std::future<testsupport::HttpReply> reply = std::async(std::launch::async, [] { return invoice("PK351", 300); });
    struct Resumes {
        ~Resumes() { ::kill(service().pid(), SIGCONT); }
    };
    {
        const Resumes resumes;  // whatever fails below, the service goes on
        const bool held = stopped.get_future().wait_for(120s) == std::future_status::ready;
        ASSERT_TRUE(held) << "the provider was not asked";
        // Counted from before the answer went out, so past the deadline counted from the post.
        std::this_thread::sleep_for(140s);
    }
    const testsupport::HttpReply got = reply.get();
    const testsupport::StampingAnswer answer = pac_->provider().answers().back();
    pac_->provider().setSwitches({});
    const std::string factura = invoiceOf(98350);
    const auto [invoiceFolio, stamped] = invoiced(got);
    EXPECT_EQ(invoiceFolio, value("SELECT FOLIO FROM DOCTOS_VE WHERE DOCTO_VE_ID = " + factura));
    EXPECT_EQ(attribute(stamped, "TimbreFiscalDigital", "UUID"), answer.uuid);
    EXPECT_EQ(state(factura), "S sealed stamped");
    EXPECT_EQ(stampRows(factura, answer.uuid).substr(0, 2 + answer.uuid.size() + 8), "1/" + answer.uuid + "CDIGITAL");
    EXPECT_EQ(exchanges(factura), "N|" + std::to_string(answer.body.size()));
    EXPECT_EQ(history(fiscal(factura)), answer.body);
}

// Two service processes on one company, behind a SuperServer or a SuperClassic server (each test
// with a server, a company and a first process of its own, which has hold points), and the
// second without hold points.
class TwoProcesses : public InvoicingFaultsTest,
                     public ::testing::WithParamInterface<testsupport::FirebirdServer::Mode> {
protected:
    static void SetUpTestSuite() { holds_ = std::make_unique<testsupport::HoldPoints>(); }
    static void TearDownTestSuite() { holds_.reset(); }
    void SetUp() override { startInvoicingSuite(true, environment(), GetParam()); }
    void TearDown() override {
        restore();
        InvoicingHttpTest::TearDownTestSuite();
    }

    // What the second says of an order whose invoice `folio` has its stamping under way, its name
    // held by the first.
    static std::string underWay(const std::string& order, const std::string& folio) {
        return invoicedBefore(order) + " La factura " + folio +
               " quedó guardada y sellada; otra solicitud la está timbrando en este momento, y es posible que el "
               "proveedor ya la haya timbrado. Pida de nuevo la factura del pedido en unos momentos para saber en qué "
               "estado quedó.";
    }
    // What it says when the invoice's newest exchange has no answer on record and may still be
    // under way, its name not held.
    static std::string mayBeUnderWay(const std::string& order, const std::string& factura) {
        const std::string where = " FROM ZQFACTURA_HIST_TIMBRES WHERE DOCTO_ID = " + factura + " AND SISTEMA = 'VE'";
        return invoicedBefore(order) + " La factura " +
               value("SELECT FOLIO FROM DOCTOS_VE WHERE DOCTO_VE_ID = " + factura) +
               " quedó guardada y sellada; se envió al proveedor de timbrado el " + value("SELECT FECHA_HORA" + where) +
               " y su respuesta aún no está en el historial de timbrado (ZQFACTURA_HIST_TIMBRES, HIST_TIMBRE_ID " +
               value("SELECT HIST_TIMBRE_ID" + where) +
               "): es posible que otra solicitud la siga timbrando y que el proveedor ya la haya timbrado. Pida de "
               "nuevo la factura del pedido en unos momentos para saber en qué estado quedó.";
    }
    // The provider holds its answer from when it is asked until answer() or the holder's end,
    // whatever fails meanwhile.
    class HeldAnswer {
    public:
        HeldAnswer() : answerNow_(answer_.get_future().share()) {
            pac_->provider().setSwitches(
                {.whileHolding = [asked = std::make_shared<std::promise<void>>(std::move(asked_)),
                                  answerNow = answerNow_] {
                    asked->set_value();
                    answerNow.wait_for(180s);
                }});
        }
        ~HeldAnswer() { answer(); }
        HeldAnswer(const HeldAnswer&) = delete;
        HeldAnswer& operator=(const HeldAnswer&) = delete;
        // Whether the provider was asked within two minutes.
        bool asked() { return wasAsked_.wait_for(120s) == std::future_status::ready; }
        void answer() {
            if (answered_) return;
            answered_ = true;
            answer_.set_value();
        }

    private:
        std::promise<void> asked_, answer_;
        std::future<void> wasAsked_ = asked_.get_future();
        std::shared_future<void> answerNow_;
        bool answered_ = false;
    };

    // The start and the end of what the second says when it cannot tell whether another request
    // is stamping the invoice `folio` (the reason between them).
    static std::pair<std::string, std::string> cannotTell(const std::string& order, const std::string& folio) {
        return {invoicedBefore(order) + " La factura " + folio +
                    " quedó guardada y sellada; no se pudo saber si otra solicitud la está timbrando en este momento "
                    "ni si el proveedor ya la timbró (",
                "). Pida de nuevo la factura del pedido en unos momentos para saber en qué estado quedó."};
    }
    static bool saysCannotTell(const std::string& m, const std::string& order, const std::string& folio) {
        const auto [start, end] = cannotTell(order, folio);
        return m.size() > start.size() + end.size() && m.starts_with(start) && m.ends_with(end);
    }
    // Whether, within `limit`, a statement of another attachment whose text contains one of
    // `texts` is running (it waits there for a row or a name another transaction holds).
    static bool running(const std::vector<std::string>& texts, std::chrono::seconds limit = 30s) {
        std::string where;
        for (const std::string& t : texts)
            where += (where.empty() ? "" : " OR ") + ("MON$SQL_TEXT CONTAINING '" + t + "'");
        const auto until = std::chrono::steady_clock::now() + limit;
        while (value("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 AND MON$ATTACHMENT_ID <> "
                     "CURRENT_CONNECTION AND (" +
                     where + ")") == "0")
            if (std::chrono::steady_clock::now() > until) return false;
            else std::this_thread::sleep_for(50ms);
        return true;
    }
    // Whether, within 30 s, a statement of another attachment runs that locks a row of DOCTOS_VE
    // (it waits there while another transaction holds the row).
    static bool lockingDocument() {
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (value("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 AND MON$ATTACHMENT_ID <> "
                     "CURRENT_CONNECTION AND MON$SQL_TEXT CONTAINING 'FROM DOCTOS_VE A WHERE A.DOCTO_VE_ID = ? WITH "
                     "LOCK'") == "0")
            if (std::chrono::steady_clock::now() > until) return false;
            else std::this_thread::sleep_for(50ms);
        return true;
    }
};

// The order is sent to the first, and, while the first is held at one of its steps from before
// its invoice's commit to its stamp's, to the second: the second says that the invoice's stamping
// is under way and may have happened, naming the invoice. Asked before the first's commit, the
// second waits for the order's row, which the first holds until then, and says the same once the
// first goes on to its exchange. The first goes on: the order has one invoice with one stamp,
// from one exchange, and asking again answers as for any stamped invoice.
TEST_P(TwoProcesses, ASecondProcessSaysTheStampingIsUnderWay) {
    int at = 0;
    const std::unique_ptr<testsupport::ServiceProcess> second = secondService(at);
    struct Case {
        const char* point;
        int order;
        const char* then;  // where the first holds next, released from `point` while the second waits
    };
    for (const Case& c : {Case{"invoice-commit", 98990, "history-commit"}, Case{"invoice-committed", 99000, nullptr},
                          Case{"history-commit", 99010, nullptr}, Case{"stamp-commit", 99020, nullptr}}) {
        SCOPED_TRACE(c.point);
        const std::string folio = "PK" + std::to_string(10000000 + c.order).substr(1);
        order(c.order, folio);
        const std::size_t asked = pac_->provider().received().size();
        arm(c.point);
        if (c.then) arm(c.then);
        std::future<testsupport::HttpReply> first = std::async(std::launch::async, [folio] { return invoice(folio); });
        bool holding = held(c.point);
        const auto askedSecond = std::chrono::steady_clock::now();
        std::future<testsupport::HttpReply> other =
            std::async(std::launch::async, [folio, at] { return invoice(folio, 60, at); });
        if (c.then) {
            EXPECT_TRUE(lockingDocument()) << "the second did not wait for the order's row";
            release(c.point);
            holding = holding && held(c.then);
        }
        const testsupport::HttpReply otherReply = other.get();
        RecordProperty(std::string("second_reply_ms_") + c.point,
                       std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - askedSecond)
                                          .count()));
        release(c.then ? c.then : c.point);
        const auto [invoiceFolio, stamped] = invoiced(first.get());
        ASSERT_TRUE(holding);
        const std::string factura = invoiceOf(c.order);
        const std::string uuid = attribute(stamped, "TimbreFiscalDigital", "UUID");

        EXPECT_EQ(invoiceFolio, value("SELECT FOLIO FROM DOCTOS_VE WHERE DOCTO_VE_ID = " + factura));
        EXPECT_EQ(message(otherReply), underWay(folio, invoiceFolio));
        EXPECT_EQ(count("DOCTOS_VE_LIGAS", "DOCTO_VE_FTE_ID = " + std::to_string(c.order)), "1");
        EXPECT_EQ(state(factura), "S sealed stamped");
        EXPECT_EQ(count("REPOSITORIO_CFDI", "UUID = '" + uuid + "'"), "1");
        EXPECT_EQ(pac_->provider().received().size(), asked + 1);
        EXPECT_EQ(exchanges(factura), "N|" + std::to_string(pac_->provider().answers().back().body.size()));
        EXPECT_EQ(message(invoice(folio, 60, at)), invoicedBefore(folio) + " ");
        // Nothing of the mark stays in the company.
        EXPECT_EQ(count("ZQVXQWEB_CANDADOS", "NOMBRE STARTING WITH 'TIMBRADO'"), "0");
    }
}

// The server restarted while the first waits on the provider, which answers after the second was
// asked: the first takes its invoice's name again as soon as the server answers. Every reply of
// the second is true: while the name is still to be taken again, that the stamping may still be
// under way; once it is held, that it is under way. The first's own attachment was lost with the
// server: the answer and the stamp go through a new one, and the same call answers the stamped
// invoice, with nothing left in a file. Asked after the exchange's time (125 s from the post),
// the second says the order is invoiced.
TEST_P(TwoProcesses, AServerRestartDuringTheExchangeStampsTheInvoiceInTheSameCall) {
    int at = 0;
    const std::unique_ptr<testsupport::ServiceProcess> second = secondService(at);
    const std::string folio = "PK0009201";
    order(99200, folio);
    std::future<testsupport::HttpReply> first;
    std::chrono::steady_clock::time_point posted;
    {
        HeldAnswer pending;
        first = std::async(std::launch::async, [] { return invoice("PK9201", 180); });
        ASSERT_TRUE(pending.asked()) << "the provider was not asked";
        posted = std::chrono::steady_clock::now();
        const std::string factura = invoiceOf(99200);

        arm("name-hold-again");
        server()->restart();
        // The server answers again and the first has still to take the name again.
        const bool lost = held("name-hold-again");
        EXPECT_TRUE(lost) << "the first did not take its name again";
        if (lost) {
            EXPECT_EQ(message(invoice(folio, 60, at)), mayBeUnderWay(folio, factura));
        }
        release("name-hold-again");
        // Once the first holds the name again (a moment after the point), the second says so.
        const std::string said = underWay(folio, value("SELECT FOLIO FROM DOCTOS_VE WHERE DOCTO_VE_ID = " + factura));
        bool saidUnderWay = false;
        for (int ask = 0; ask < 3 && !saidUnderWay; ++ask) {
            const std::string m = message(invoice(folio, 60, at));
            saidUnderWay = m == said;
            if (!saidUnderWay) {
                EXPECT_EQ(m, mayBeUnderWay(folio, factura));
            }
        }
        EXPECT_TRUE(saidUnderWay);
    }
    const std::string factura = invoiceOf(99200);
    const auto [invoiceFolio, stamped] = invoiced(first.get());
    const testsupport::StampingAnswer answered = pac_->provider().answers().back();
    pac_->provider().setSwitches({});
    EXPECT_EQ(invoiceFolio, value("SELECT FOLIO FROM DOCTOS_VE WHERE DOCTO_VE_ID = " + factura));
    EXPECT_EQ(attribute(stamped, "TimbreFiscalDigital", "UUID"), answered.uuid);
    EXPECT_EQ(state(factura), "S sealed stamped");
    EXPECT_EQ(count("REPOSITORIO_CFDI", "UUID = '" + answered.uuid + "'"), "1");
    EXPECT_EQ(exchanges(factura), "N|" + std::to_string(answered.body.size()));
    EXPECT_TRUE(keptFiles(factura).empty());
    EXPECT_EQ(count("ZQVXQWEB_CANDADOS", "NOMBRE STARTING WITH 'TIMBRADO'"), "0");

    std::this_thread::sleep_until(posted + 130s);
    EXPECT_EQ(message(invoice(folio, 60, at)), invoicedBefore(folio) + " ");
    EXPECT_EQ(count("REPOSITORIO_CFDI", "UUID = '" + answered.uuid + "'"), "1");
}

// Two calls at once in the second process for an order whose invoice the first is stamping: each
// waits for the invoice's name for itself, side by side, not one behind the other's wait (the
// first's refusal held the order's row meanwhile), and each says the stamping is under way.
TEST_P(TwoProcesses, CallsForAnOrderUnderWayWaitForItsNameSideBySide) {
    int at = 0;
    const std::unique_ptr<testsupport::ServiceProcess> second = secondService(at);
    const std::string folio = "PK0009301";
    order(99300, folio);
    arm("invoice-committed");
    std::future<testsupport::HttpReply> first = std::async(std::launch::async, [] { return invoice("PK9301"); });
    const bool holding = held("invoice-committed");
    const auto askedAt = std::chrono::steady_clock::now();
    const auto ask = [at, askedAt] {
        const testsupport::HttpReply reply = invoice("PK9301", 60, at);
        return std::pair{reply, std::chrono::steady_clock::now() - askedAt};
    };
    auto one = std::async(std::launch::async, ask), other = std::async(std::launch::async, ask);
    const auto [replyOne, tookOne] = one.get();
    const auto [replyOther, tookOther] = other.get();
    release("invoice-committed");
    const auto [invoiceFolio, stamped] = invoiced(first.get());
    ASSERT_TRUE(holding);

    EXPECT_EQ(message(replyOne), underWay(folio, invoiceFolio));
    EXPECT_EQ(message(replyOther), underWay(folio, invoiceFolio));
    const auto slower = std::chrono::duration_cast<std::chrono::milliseconds>(std::max(tookOne, tookOther));
    RecordProperty("slower_reply_ms", std::to_string(slower.count()));
    // Each waits the lock timeout (10 s) once; one behind the other took twice that.
    EXPECT_LT(slower, 15s);
    EXPECT_EQ(state(invoiceOf(99300)), "S sealed stamped");
}

// The second asked while the first waits for the provider: it waits for the invoice's name, and
// meanwhile its server dies, or hangs (SIGSTOP). It cannot tell whether the stamping is under way,
// and says so, never that the invoice stayed unstamped. The server back, the first stamps its
// invoice, through a new attachment when the server was killed.
TEST_P(TwoProcesses, ASecondRequestThatCannotTellWhetherTheInvoiceIsBeingStampedSaysSo) {
    int at = 0;
    const std::unique_ptr<testsupport::ServiceProcess> second = secondService(at);
    struct Case {
        const char* name;
        int order;
        bool kill;  // else the server is stopped
    };
    for (const Case& c : {Case{"the server killed", 99500, true}, Case{"the server stopped", 99510, false}}) {
        SCOPED_TRACE(c.name);
        const std::string folio = "PK" + std::to_string(10000000 + c.order).substr(1);
        order(c.order, folio);
        std::future<testsupport::HttpReply> first;
        std::string otherMessage;
        {
            HeldAnswer pending;
            first = std::async(std::launch::async, [folio] { return invoice(folio, 180); });
            ASSERT_TRUE(pending.asked()) << "the provider was not asked";
            std::future<testsupport::HttpReply> other =
                std::async(std::launch::async, [folio, at] { return invoice(folio, 120, at); });
            const bool waiting = running({"INSERT INTO ZQVXQWEB_CANDADOS"});
            EXPECT_TRUE(waiting) << "the second did not wait for the invoice's name";
            if (c.kill) server()->kill();
            else server()->suspend();
            const bool replied = other.wait_for(90s) == std::future_status::ready;
            if (c.kill) server()->restart();
            else server()->resume();
            ASSERT_TRUE(replied) << "the second did not answer while the server was down";
            otherMessage = message(other.get());
        }
        const auto [invoiceFolio, stamped] = invoiced(first.get());
        const testsupport::StampingAnswer answered = pac_->provider().answers().back();
        pac_->provider().setSwitches({});
        const std::string factura = invoiceOf(c.order);
        EXPECT_EQ(invoiceFolio, value("SELECT FOLIO FROM DOCTOS_VE WHERE DOCTO_VE_ID = " + factura));
        EXPECT_TRUE(saysCannotTell(otherMessage, folio, invoiceFolio)) << otherMessage;
        EXPECT_EQ(otherMessage.find("sin timbrar"), std::string::npos) << otherMessage;
        EXPECT_EQ(attribute(stamped, "TimbreFiscalDigital", "UUID"), answered.uuid);
        EXPECT_EQ(state(factura), "S sealed stamped");
        EXPECT_EQ(count("REPOSITORIO_CFDI", "UUID = '" + answered.uuid + "'"), "1");
        EXPECT_TRUE(keptFiles(factura).empty());
    }
}

// The server restarted while the first waits for the provider, and the first, its name not yet
// taken again, writes the answer and the stamp through its new attachment when the second is
// asked: the second finds the name free and the answer in the history, and would write the same
// stamp. The two wait one for the other (the invoice's row first, then its folio-use row), and
// never deadlock: the first answers its stamped invoice, the second that the order is invoiced,
// and the stamp is on the invoice once.
TEST_P(TwoProcesses, TwoWritersOfOneStampWaitForEachOther) {
    int at = 0;
    const std::unique_ptr<testsupport::ServiceProcess> second = secondService(at);
    const std::string folio = "PK0009601";
    order(99600, folio);
    HeldAnswer pending;
    std::future<testsupport::HttpReply> first = std::async(std::launch::async, [] { return invoice("PK9601", 180); });
    const bool asked = pending.asked();
    arm("name-hold-again");
    arm("stamp-certify");
    server()->restart();
    pending.answer();
    ASSERT_TRUE(asked) << "the provider was not asked";
    // The first's folio-use row written through its new attachment, its name not held.
    const bool writing = held("stamp-certify");
    const auto askedSecond = std::chrono::steady_clock::now();
    std::future<testsupport::HttpReply> other =
        std::async(std::launch::async, [folio, at] { return invoice(folio, 120, at); });
    const bool waits = writing && running({"WITH LOCK", "UPDATE USOS_FOLIOS_FISCALES"});
    release("stamp-certify");
    release("name-hold-again");
    const testsupport::HttpReply firstReply = first.get();
    const testsupport::HttpReply otherReply = other.get();
    const auto took = std::chrono::steady_clock::now() - askedSecond;
    const testsupport::StampingAnswer answered = pac_->provider().answers().back();
    pac_->provider().setSwitches({});
    ASSERT_TRUE(writing) << "the first did not write its stamp";
    EXPECT_TRUE(waits) << "the second did not wait for the first";
    RecordProperty("second_reply_ms",
                   std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));

    const std::string factura = invoiceOf(99600);
    const auto [invoiceFolio, stamped] = invoiced(firstReply);
    EXPECT_EQ(attribute(stamped, "TimbreFiscalDigital", "UUID"), answered.uuid);
    EXPECT_EQ(message(otherReply), invoicedBefore(folio) + " ");
    EXPECT_LT(took, 10s) << "a lock was waited out";
    EXPECT_EQ(state(factura), "S sealed stamped");
    EXPECT_EQ(count("REPOSITORIO_CFDI", "UUID = '" + answered.uuid + "'"), "1");
    EXPECT_EQ(exchanges(factura), "N|" + std::to_string(answered.body.size()));
    EXPECT_TRUE(keptFiles(factura).empty());
}

// Trials as a clerk meets them, `ZQ_RESTART_TRIALS` of them (1 unless set, 14 at most), each with the server
// killed and restarted, and with it stopped and let go on: the provider answers 10 s after the
// post; the second is asked 0.04 s after it, and waits for the invoice's name while the server
// goes (2.3 s); as the server comes back (12.5 s), six requests go to the second, 0.1 s apart.
// Every reply is true: the first answers its stamped invoice; the second that the stamping is
// under way, may still be, or cannot be told, or the order invoiced, or the stamped invoice;
// none says the invoice stayed unstamped, and none waited out a lock. The stamp is on its
// invoice once. What the replies said is printed for the record.
TEST_P(TwoProcesses, RepliesAtARestartDuringTheExchangeAreTrue) {
    const char* asked = std::getenv("ZQ_RESTART_TRIALS");
    // Each trial's orders take ids of their own below those of the company's documents.
    const int trials = asked ? std::clamp(std::atoi(asked), 1, 14) : 1;
    int at = 0;
    const std::unique_ptr<testsupport::ServiceProcess> second = secondService(at);
    std::map<std::string, int> said;
    int stampedFirst = 0, runs = 0;
    for (int trial = 0; trial < trials; ++trial) {
        for (const bool kill : {true, false}) {
            const std::string name = std::string(kill ? "killed" : "stopped") + " #" + std::to_string(trial + 1);
            SCOPED_TRACE(name);
            ++runs;
            const int id = 99700 + 20 * trial + (kill ? 0 : 10);
            const std::string folio = "PK" + std::to_string(10000000 + id).substr(1);
            order(id, folio);
            std::promise<std::chrono::steady_clock::time_point> holding;
            pac_->provider().setSwitches({.whileHolding = [&holding] {
                holding.set_value(std::chrono::steady_clock::now());
                std::this_thread::sleep_for(10s);
            }});
            std::future<testsupport::HttpReply> first =
                std::async(std::launch::async, [folio] { return invoice(folio, 180); });
            std::future<std::chrono::steady_clock::time_point> postedAt = holding.get_future();
            ASSERT_EQ(postedAt.wait_for(120s), std::future_status::ready) << "the provider was not asked";
            const auto posted = postedAt.get();
            std::vector<std::future<testsupport::HttpReply>> others;
            const auto ask = [&] {
                others.push_back(std::async(std::launch::async, [folio, at] { return invoice(folio, 180, at); }));
            };
            std::this_thread::sleep_until(posted + 40ms);
            ask();
            std::this_thread::sleep_until(posted + 2300ms);
            if (kill) server()->kill();
            else server()->suspend();
            std::this_thread::sleep_until(posted + 12500ms);
            if (kill) server()->restart();
            else server()->resume();
            for (int burst = 0; burst < 6; ++burst) {
                ask();
                std::this_thread::sleep_for(100ms);
            }
            const testsupport::HttpReply firstReply = first.get();
            std::vector<testsupport::HttpReply> otherReplies;
            for (auto& o : others) otherReplies.push_back(o.get());
            const testsupport::StampingAnswer answered = pac_->provider().answers().back();
            pac_->provider().setSwitches({});

            const std::string factura = invoiceOf(id);
            const std::string invoiceFolio = value("SELECT FOLIO FROM DOCTOS_VE WHERE DOCTO_VE_ID = " + factura);
            if (firstReply.body.starts_with("<Folio>")) {
                const auto [firstFolio, stamped] = invoiced(firstReply);
                EXPECT_EQ(firstFolio, invoiceFolio);
                EXPECT_EQ(attribute(stamped, "TimbreFiscalDigital", "UUID"), answered.uuid);
                ++stampedFirst;
            } else {
                ADD_FAILURE() << "the first: " << message(firstReply);
            }
            for (const testsupport::HttpReply& r : otherReplies) {
                if (r.body.starts_with("<Folio>")) {
                    const auto [otherFolio, stamped] = invoiced(r);
                    EXPECT_EQ(otherFolio, invoiceFolio);
                    EXPECT_EQ(attribute(stamped, "TimbreFiscalDigital", "UUID"), answered.uuid);
                    ++said["the stamped invoice"];
                    continue;
                }
                const std::string m = message(r);
                if (m == invoicedBefore(folio) + " ") ++said["invoiced"];
                else if (m == underWay(folio, invoiceFolio)) ++said["under way"];
                else if (m == mayBeUnderWay(folio, factura)) ++said["may be under way"];
                else if (saysCannotTell(m, folio, invoiceFolio)) ++said["cannot tell"];
                else ADD_FAILURE() << "the second: " << m;
                for (const char* waitedOut : {"sin timbrar", "deadlock", "time-out on wait", "update conflicts"})
                    EXPECT_EQ(m.find(waitedOut), std::string::npos) << m;
            }
            EXPECT_EQ(state(factura), "S sealed stamped");
            EXPECT_EQ(count("REPOSITORIO_CFDI", "UUID = '" + answered.uuid + "'"), "1");
            EXPECT_EQ(count("USOS_FOLIOS_FISCALES", "UUID = '" + answered.uuid + "'"), "1");
            EXPECT_TRUE(keptFiles(factura).empty());
        }
    }
    std::ostringstream figures;
    figures << "trials " << runs << ", the first stamped " << stampedFirst;
    for (const auto& [what, n] : said) figures << ", " << what << " " << n;
    RecordProperty("figures", figures.str());
    std::cout << "[ figures ] " << figures.str() << "\n";
}

INSTANTIATE_TEST_SUITE_P(Servers, TwoProcesses,
                         ::testing::Values(testsupport::FirebirdServer::Mode::Super,
                                           testsupport::FirebirdServer::Mode::SuperClassic),
                         [](const auto& info) {
                             return info.param == testsupport::FirebirdServer::Mode::Super ? "SuperServer"
                                                                                           : "SuperClassic";
                         });

// The first process dies held just after its invoice's commit: what it held goes with it, and the
// second says what the database holds of the invoice; asking again after the first restarted
// says the same, the invoice never sent.
TEST_F(InvoicingFaultsTest, AStampingWhoseProcessDiedIsNotUnderWay) {
    int at = 0;
    const std::unique_ptr<testsupport::ServiceProcess> second = secondService(at);
    order(99100, "PK0009101");
    const std::size_t asked = pac_->provider().received().size();
    ASSERT_TRUE(killedAt("invoice-committed", "PK9101"));

    const std::string factura = invoiceOf(99100);
    const std::string said = invoicedBefore("PK0009101") + sinTimbrar(factura) +
                             " No hay respuesta del proveedor de timbrado registrada para ella.";
    EXPECT_EQ(message(invoice("PK9101", 60, at)), said);
    service().start({}, environment());
    ASSERT_TRUE(service().waitListening(port(), 20s));
    EXPECT_EQ(message(invoice("PK9101")), said);
    EXPECT_EQ(state(factura), "N sealed");
    EXPECT_EQ(pac_->provider().received().size(), asked);
}

// The invoice committed, then its database gone before anything else: the reply names the invoice
// that stays sealed and unstamped, so the clerk knows it exists.
TEST_F(InvoicingFaultsTest, TheDatabaseGoneAfterTheInvoicesCommitStillNamesTheInvoice) {
    order(98900, "PK0000901");
    const std::size_t asked = pac_->provider().received().size();
    arm("invoice-committed");
    std::future<testsupport::HttpReply> reply = std::async(std::launch::async, [] { return invoice("PK901"); });
    const bool committed = held("invoice-committed");
    if (committed) server()->kill();
    release("invoice-committed");
    const testsupport::HttpReply got = reply.get();
    server()->restart();
    ASSERT_TRUE(committed);
    const std::string factura = invoiceOf(98900);
    const std::string m = message(got);
    EXPECT_TRUE(m.ends_with(sinTimbrar(factura))) << m;
    EXPECT_EQ(state(factura), "N sealed");
    EXPECT_EQ(pac_->provider().received().size(), asked);
}

}  // namespace

int main(int argc, char** argv) { return testsupport::runWithFirebirdServer(argc, argv); }
