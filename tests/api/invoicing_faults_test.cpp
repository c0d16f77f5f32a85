// Invoicing over HTTP against the service executable when things fail for real while the
// provider answers, the company behind a Firebird server of the test's own and the test provider
// on loopback: the server killed and restarted while the provider holds its answer, the invoice's
// row held by another transaction, an answer of 100 MB, and a provider that sends one byte a
// second. The provider's answer is never lost, every reply names its UUID and where it is kept,
// and the invoice is left sealed and unstamped, whole.
#include <gtest/gtest.h>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <string>

#include "invoicing_http.h"
#include "platform/db/db.h"
#include "support/files.h"

namespace {

using namespace std::chrono_literals;
using invoicing_test::InvoicingHttpTest;
using invoicing_test::kFallo;

class InvoicingFaultsTest : public InvoicingHttpTest {
protected:
    // The service's memory is measured: under the address sanitizer it keeps no freed memory
    // aside (its quarantine), so that what it holds is what the service holds.
    static void SetUpTestSuite() {
        const char* asan = std::getenv("ASAN_OPTIONS");
        startInvoicingSuite(true, {"ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":quarantine_size_mb=0"});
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

TEST_F(InvoicingFaultsTest, TheServerKilledWhileTheProviderHoldsItsAnswerLosesNoStamp) {
    order(98000, "PK0000001");
    // The provider holds its answer until this thread, which owns the server, has restarted it.
    std::promise<void> holding, restarted;
    std::shared_future<void> goOn = restarted.get_future().share();
    pac_->provider().setSwitches({.whileHolding = [&holding, goOn] {
        holding.set_value();
        goOn.wait();
    }});
    std::future<testsupport::HttpReply> reply = std::async(std::launch::async, [] { return invoice("PK1"); });
    const bool held = holding.get_future().wait_for(120s) == std::future_status::ready;
    if (held) server()->restart();
    restarted.set_value();
    ASSERT_TRUE(held) << "the provider was not asked";
    const std::string m = message(reply.get());
    const testsupport::StampingAnswer answer = pac_->provider().answers().back();
    pac_->provider().setSwitches({});
    ASSERT_FALSE(answer.uuid.empty());

    // The answer's bytes in the file the reply names, beside the program.
    std::smatch named;
    ASSERT_TRUE(std::regex_search(m, named, std::regex("quedó guardada en el archivo (\\S+\\.xml)\\."))) << m;
    const std::filesystem::path file = named[1].str();
    EXPECT_EQ(file.parent_path(), service().folder());
    const std::string factura = invoiceOf(98000);
    EXPECT_TRUE(file.filename().string().starts_with("Timbre_" + fiscal(factura) + "_")) << file;
    EXPECT_EQ(zq::test::readFile(file.string()), answer.body);

    EXPECT_TRUE(m.starts_with(kFallo + ". El proveedor de timbrado aceptó la factura con el UUID " + answer.uuid +
                              "; su respuesta no se pudo registrar en el historial de timbrado ("))
        << m;
    EXPECT_TRUE(m.ends_with(") y quedó guardada en el archivo " + file.string() + "." + sinTimbrar(factura))) << m;

    // After the restart the invoice is whole, sealed and unstamped.
    EXPECT_EQ(state(factura), "N sealed");
    EXPECT_EQ(whole(98000, factura), "1/1/1");
    EXPECT_EQ(stampRows(factura, answer.uuid), "0/---");
    EXPECT_EQ(count("ZQFACTURA_HIST_TIMBRES", "FOLIO = '" + fiscal(factura) + "'"), "0");

    // The service goes on through the restarted server.
    order(98010, "PK0000002");
    const testsupport::HttpReply next = invoice("PK2");
    EXPECT_TRUE(next.body.starts_with("<Folio>")) << text(next).substr(0, 300);
    EXPECT_EQ(state(invoiceOf(98010)), "S sealed stamped");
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

}  // namespace

int main(int argc, char** argv) { return testsupport::runWithFirebirdServer(argc, argv); }
