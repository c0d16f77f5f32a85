#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <regex>
#include <set>

#include "cfdi/common/errors.h"
#include "cfdi/common/stamping_exchange.h"
#include "platform/net/net.h"
#include "support/files.h"
#include "support/stamping/stamping_provider.h"
#include "support/stamping/test_seal.h"
#include "support/test_database.h"

namespace {

using testsupport::StampingSwitches;

std::string unstamped() { return testsupport::withoutStamp(zq::test::readFixture("cfdi/cfdi33-real.xml")); }

class StampingExchangeTest : public zq::test::DatabaseTest {
protected:
    cfdi::Reconnect reconnect() {
        return [this](std::string&) { return std::optional<db::Connection>(database().connect()); };
    }
    static void SetUpTestSuite() {
        DatabaseTest::SetUpTestSuite();
        peer_ = std::make_unique<testsupport::ProviderWithCa>();
        provider_ = &peer_->provider();
        ca_ = &peer_->ca();
    }
    static void TearDownTestSuite() {
        peer_.reset();
        DatabaseTest::TearDownTestSuite();
    }
    void TearDown() override { provider_->setSwitches({}); }

    cfdi::StampingCall call() const {
        return {provider_->hostAndPort(),
                "/timbre/timbrarV5.aspx",
                "demo-pac",
                "Pac-2024",
                unstamped(),
                ca_->caFile(),
                std::chrono::milliseconds(30000)};
    }

    // The first value of a query on an attachment of its own: what is committed.
    static std::string committed(const std::string& sql) {
        db::Connection other = database().connect();
        db::Transaction read(other);
        read.start();
        db::Statement q(read);
        q.sql(sql).open();
        return q.eof() ? "<no row>" : q.field(q.fieldNames().front()).asString();
    }

    static inline std::unique_ptr<testsupport::ProviderWithCa> peer_;
    static inline testsupport::StampingProvider* provider_ = nullptr;
    static inline testsupport::TestCa* ca_ = nullptr;
};

TEST_F(StampingExchangeTest, ReadsTheVerdictFromTheHeadersAndNotFromTheStatus) {
    struct Case {
        const char* name;
        StampingSwitches switches;
        std::function<void(cfdi::StampingCall&)> change;
        bool refused;
        std::string error, codeText;
        long status;
    };
    const std::string wrongUser = "Combinación de usuario/contraseña invalida (No Aplica para Superusuario).";
    const std::vector<Case> cases = {
        {"accepted", {}, {}, false, "", "", 200},
        {"702 without errmsg", {}, [](cfdi::StampingCall& c) { c.password = "otra"; }, true, "", wrongUser, 200},
        {"unknown code without errmsg", {.code = "999"}, {}, false, "", "", 200},
        {"000 with errmsg", {.message = "sin saldo"}, {}, true, "sin saldo", "", 200},
        {"no host",
         {},
         [](cfdi::StampingCall& c) { c.host.clear(); },
         true,
         std::string(cfdi::kSinDatosTimbrado),
         "",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        provider_->setSwitches(c.switches);
        cfdi::StampingCall request = call();
        if (c.change) c.change(request);
        const cfdi::ProviderAnswer answer = cfdi::askProvider(request);
        EXPECT_EQ(answer.refused(), c.refused);
        EXPECT_EQ(answer.error(), c.error);
        EXPECT_EQ(answer.codeText, c.codeText);
        EXPECT_EQ(answer.status, c.status);
    }
}

TEST_F(StampingExchangeTest, ARefusedServerIsAClientErrorWithoutStatus) {
    cfdi::StampingCall request = call();
    request.caFile.clear();
    const cfdi::ProviderAnswer answer = cfdi::askProvider(request);
    EXPECT_TRUE(answer.refused());
    EXPECT_EQ(answer.status, 0);
    EXPECT_NE(answer.clientError.find("certificate"), std::string::npos) << answer.clientError;
}

TEST_F(StampingExchangeTest, SendsTheCredentialLinesExactlyEvenWhenEmpty) {
    cfdi::StampingCall request = call();
    request.password.clear();
    cfdi::askProvider(request);
    const auto lines = provider_->received().back().headerLines;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "usrws:demo-pac"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "pwdws:"), lines.end());
}

TEST_F(StampingExchangeTest, ConcurrentCallsEachGetTheirOwnStamp) {
    std::vector<std::future<cfdi::ProviderAnswer>> calls;
    for (int i = 0; i < 10; ++i)
        calls.push_back(std::async(std::launch::async, [this] { return cfdi::askProvider(call()); }));
    std::set<std::string> uuids;
    for (auto& c : calls) {
        const cfdi::ProviderAnswer answer = c.get();
        EXPECT_FALSE(answer.refused()) << answer.error();
        EXPECT_NE(answer.body.find(answer.uuid), std::string::npos);
        uuids.insert(answer.uuid);
    }
    EXPECT_EQ(uuids.size(), 10u);
}

// An answer past the size limit, and one still trickling at the deadline, end as a cut body:
// the announced UUID and code with what arrived, up to the limit.
TEST_F(StampingExchangeTest, TheLimitAndTheDeadlineCutTheBody) {
    struct Case {
        const char* name;
        StampingSwitches switches;
        std::size_t maxAnswer;
        std::chrono::milliseconds deadline;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"past the limit",
         {.comment = 1 << 20},
         4096,
         std::chrono::milliseconds(30000),
         "The answer passed the limit of 4096 bytes"},
        {"trickling past the deadline",
         {.trickle = std::chrono::milliseconds(100)},
         cfdi::kMaxAnswerBytes,
         std::chrono::milliseconds(5000),
         "No complete answer within 5000 ms of the post"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        provider_->setSwitches(c.switches);
        cfdi::StampingCall request = call();
        request.maxAnswer = c.maxAnswer;
        request.deadline = c.deadline;
        const auto start = std::chrono::steady_clock::now();
        const cfdi::ProviderAnswer answer = cfdi::askProvider(request);
        const auto took = std::chrono::steady_clock::now() - start;
        const testsupport::StampingAnswer sent = provider_->answers().back();
        EXPECT_TRUE(answer.bodyCut);
        EXPECT_EQ(answer.clientError, c.error);
        EXPECT_EQ(answer.uuid, sent.uuid);
        EXPECT_EQ(answer.codigo, "000");
        EXPECT_EQ(answer.status, 200);
        ASSERT_LE(answer.body.size(), c.maxAnswer);
        EXPECT_EQ(answer.body, sent.body.substr(0, answer.body.size()));
        if (c.switches.comment > 0) {
            EXPECT_EQ(answer.body.size(), c.maxAnswer);
        } else {
            EXPECT_GT(answer.body.size(), 0u);
            EXPECT_GE(took, c.deadline - std::chrono::milliseconds(100));
            EXPECT_LT(took, c.deadline + std::chrono::seconds(10));
        }
    }
}

TEST_F(StampingExchangeTest, RecordsTheAnswerCommittedOrKeepsItInAFile) {
    db::Connection cn = database().connect("ISO8859_1");
    db::Transaction tr(cn);
    tr.start();
    // The table as a database made before the columns of the stamp's name has it: they are
    // added by the first row written.
    auto columns = [&] {
        db::Statement q(tr);
        q.add("SELECT LIST(TRIM(RDB$FIELD_NAME), ',') AS C FROM (SELECT RDB$FIELD_NAME FROM RDB$RELATION_FIELDS ")
            .add("WHERE RDB$RELATION_NAME = 'ZQFACTURA_HIST_TIMBRES' ORDER BY RDB$FIELD_POSITION)")
            .open();
        return q.field("C").asString();
    };
    EXPECT_EQ(columns(), "HIST_TIMBRE_ID,FOLIO,XML,XML_TIMBRE_RECIBIDO,FECHA_HORA");
    const std::string bytes = "\xEF\xBB\xBF<recibido a=\"\xE2\x9C\x93\"/>";
    const cfdi::KeptAnswer kept = cfdi::recordAnswer(
        tr, {"F12", "<enviado>\xC3\xB3</enviado>", bytes, "UUID-1", "000", "sin texto"}, peer_->folder(), reconnect());
    EXPECT_TRUE(kept.inHistory);
    EXPECT_EQ(kept.file + kept.failure, "");
    EXPECT_TRUE(tr.active());
    EXPECT_EQ(columns(),
              "HIST_TIMBRE_ID,FOLIO,XML,XML_TIMBRE_RECIBIDO,FECHA_HORA,UUID,CODIGO,MENSAJE,PENDIENTE,DOCTO_ID,SISTEMA");
    tr.rollback();
    // The file that held the bytes until the row was committed is gone.
    for (const auto& entry : std::filesystem::directory_iterator(peer_->folder()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("Timbre_")) << entry.path();

    db::Connection other = database().connect();
    db::Transaction read(other);
    read.start();
    db::Statement q(read);
    q.add("SELECT FOLIO, XML, UUID, CODIGO, MENSAJE FROM ZQFACTURA_HIST_TIMBRES WHERE FOLIO = 'F12'").open();
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.field("XML").asBlob(), "<enviado>\xC3\xB3</enviado>");
    EXPECT_EQ(q.field("UUID").asString() + "|" + q.field("CODIGO").asString() + "|" + q.field("MENSAJE").asString(),
              "UUID-1|000|sin texto");
    read.rollback();
    // The answer's bytes, unchanged, on an attachment that reads them without conversion.
    tr.start();
    db::Statement raw(tr);
    raw.add("SELECT XML_TIMBRE_RECIBIDO FROM ZQFACTURA_HIST_TIMBRES WHERE FOLIO = 'F12'").open();
    EXPECT_EQ(raw.field("XML_TIMBRE_RECIBIDO").asBlob(), bytes);
    tr.rollback();

    // A row the database refuses leaves the bytes in the file, which the text names; the
    // transaction is ready again.
    tr.start();
    const std::string longFolio(40, '9');  // longer than the column
    const cfdi::KeptAnswer refused =
        cfdi::recordAnswer(tr, {longFolio, "<enviado/>", "<timbrado/>", {}, {}, {}}, peer_->folder(), reconnect());
    EXPECT_FALSE(refused.inHistory);
    EXPECT_NE(refused.failure, "");
    ASSERT_NE(refused.file, "");
    EXPECT_EQ(zq::test::readFile(refused.file), "<timbrado/>");
    EXPECT_EQ(std::filesystem::path(refused.file).parent_path(), peer_->folder());
    EXPECT_TRUE(std::regex_match(std::filesystem::path(refused.file).filename().string(),
                                 std::regex("Timbre_" + longFolio + "_\\d{8}_\\d{6}_\\d{3}_0___\\.xml")))
        << refused.file;
    EXPECT_EQ(cfdi::keptText(refused),
              "La respuesta del proveedor de timbrado no se pudo registrar en el historial de timbrado (" +
                  refused.failure + ") y quedó guardada en el archivo " + refused.file + ".");
    EXPECT_TRUE(tr.active());
}

// The exchange is on record, committed on its own, before the post; the answer completes that
// row, and only a pending row goes when the provider never had the request.
TEST_F(StampingExchangeTest, AnExchangeIsOnRecordBeforeThePostAndItsAnswerCompletesIt) {
    db::Connection cn = database().connect("ISO8859_1");
    db::Transaction tr(cn);
    tr.start();
    db::Statement(tr).sql("UPDATE ZQVXQWEB_CONFIG SET DirTimbre = 'sin confirmar'").execute();
    auto rows = [](int doctoId) {
        return committed(
            "SELECT LIST(E, ',') FROM (SELECT PENDIENTE || '|' || FOLIO || '|' || SISTEMA || '|' || XML || '|' || "
            "COALESCE(UUID, '-') || '|' || COALESCE(CAST(XML_TIMBRE_RECIBIDO AS VARCHAR(100)), '-') AS E FROM "
            "ZQFACTURA_HIST_TIMBRES WHERE DOCTO_ID = " +
            std::to_string(doctoId) + " ORDER BY HIST_TIMBRE_ID)");
    };
    const std::int64_t sent = cfdi::openExchange(tr, {"F77", "<enviado/>", 4277, "VE"});
    EXPECT_EQ(rows(4277), "S|F77|VE|<enviado/>|-|-");
    // What the caller's transaction holds is not committed with it.
    tr.rollback();
    EXPECT_NE(committed("SELECT DirTimbre FROM ZQVXQWEB_CONFIG"), "sin confirmar");
    tr.start();
    const cfdi::KeptAnswer kept = cfdi::recordAnswer(
        tr, {"F77", "<enviado/>", "<timbrado/>", "U-77", "000", "", sent, "DEMO"}, peer_->folder(), reconnect());
    EXPECT_TRUE(kept.inHistory);
    EXPECT_EQ(rows(4277), "N|F77|VE|<enviado/>|U-77|<timbrado/>");
    cfdi::dropExchange(tr, sent);
    EXPECT_EQ(rows(4277), "N|F77|VE|<enviado/>|U-77|<timbrado/>");

    const std::int64_t refused = cfdi::openExchange(tr, {"F78", "<enviado/>", 4278, "PV"});
    cfdi::noteUnanswered(tr, refused, "No answer within 500 ms");
    EXPECT_EQ(rows(4278), "S|F78|PV|<enviado/>|-|-");
    cfdi::dropExchange(tr, refused);
    EXPECT_EQ(rows(4278), "");
    tr.rollback();
}

// A kept file goes into the history of the company it names: it completes its pending row, lets
// go when its row holds it already, becomes a row of its own when its row is gone; the files of
// another company, and those of the older form, stay. A company whose key holds what a file name
// may not ("/") is named safely and still found. At start-up, one line names the files of the
// older form, and one for each company says why its files could not be moved, the company
// written as in the file's name: a line break, a control byte, a byte that is no UTF-8 and a
// quote stay out of the log.
TEST_F(StampingExchangeTest, KeptFilesMoveIntoTheirCompanysHistory) {
    zq::test::TempDir folder("zq-kept");
    db::Connection cn = database().connect("ISO8859_1");
    db::Transaction tr(cn);
    tr.start();
    const std::int64_t pending = cfdi::openExchange(tr, {"F81", "<s81/>", 4281, "VE"});
    const std::int64_t other = cfdi::openExchange(tr, {"F82", "<s82/>", 4282, "VE"});
    const std::int64_t recorded = cfdi::openExchange(tr, {"F83", "<s83/>", 4283, "VE"});
    ASSERT_TRUE(cfdi::recordAnswer(tr, {"F83", "<s83/>", "<a83/>", "U-83", "000", "", recorded, "DEMO"}, folder.path(),
                                   reconnect())
                    .inHistory);
    tr.rollback();
    auto keep = [&](const cfdi::AnswerRecord& r, std::string_view bytes) {
        const std::string path = folder.file(cfdi::keptFileName(r));
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    };
    const std::string completes = keep({"F81", "", "", "U-81", "000", "", pending, "DEMO"}, "<a81/>");
    const std::string elsewhere = keep({"F82", "", "", "U-82", "000", "", other, "OTRA"}, "<a82/>");
    const std::string twice = keep({"F83", "", "", "U-83", "000", "", recorded, "DEMO"}, "<a83/>");
    const std::string rowGone = keep({"F84", "", "", "U-84", "000", "", 987654321, "DEMO"}, "<a84/>");
    const std::string older = folder.file("Timbre_F85_20240101_101010_123.xml");
    std::ofstream(older) << "<a85/>";
    const std::string slash = keep({"F86", "", "", "U-86", "000", "", 987654322, " MI/EMPRESA 100% "}, "<a86/>");
    const std::string unknown = keep({"F87", "", "", "U-87", "000", "", 987654323, "A\nB\x01\xFF\"\xC3\xB1"}, "<a87/>");
    EXPECT_TRUE(std::filesystem::path(slash).filename().string().ends_with("_U-86_000_MI%2FEMPRESA 100%25.xml"))
        << slash;

    EXPECT_EQ(cfdi::moveKeptAnswers(cn, "DEMO", folder.path()), "");
    EXPECT_TRUE(std::filesystem::exists(slash));
    EXPECT_EQ(cfdi::moveKeptAnswers(cn, "MI/EMPRESA 100%", folder.path()), "");
    EXPECT_FALSE(std::filesystem::exists(slash));

    auto row = [](const std::string& folio) {
        return committed(
            "SELECT LIST(E, ',') FROM (SELECT PENDIENTE || '|' || COALESCE(UUID, '-') || '|' || "
            "COALESCE(CAST(XML_TIMBRE_RECIBIDO AS VARCHAR(100)), '-') || '|' || COALESCE(MENSAJE, '-') AS E FROM "
            "ZQFACTURA_HIST_TIMBRES WHERE FOLIO = '" +
            folio + "' ORDER BY HIST_TIMBRE_ID)");
    };
    const std::string recovered = "Respuesta recuperada del archivo ";
    EXPECT_EQ(row("F81"), "N|U-81|<a81/>|" + recovered + std::filesystem::path(completes).filename().string());
    EXPECT_EQ(row("F82"), "S|-|-|-");
    EXPECT_EQ(row("F83"), "N|U-83|<a83/>|");
    EXPECT_EQ(row("F84"), "N|U-84|<a84/>|" + recovered + std::filesystem::path(rowGone).filename().string());
    for (const std::string& gone : {completes, twice, rowGone}) EXPECT_FALSE(std::filesystem::exists(gone)) << gone;
    for (const std::string& stays : {elsewhere, older, unknown}) EXPECT_TRUE(std::filesystem::exists(stays)) << stays;
    EXPECT_EQ(row("F86"), "N|U-86|<a86/>|" + recovered + std::filesystem::path(slash).filename().string());

    testing::internal::CaptureStderr();
    cfdi::moveAllKeptAnswers(folder.path(), [](std::string_view, std::string& error) {
        error = "sin conexión";
        return std::optional<db::Connection>();
    });
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Kept stamping answers of the older form, which name no company, left for the administrator: " + older +
                  "\nKept stamping answers of company \"A%0AB%01%FF%22\xC3\xB1\" not moved into its history: sin "
                  "conexión\nKept stamping answers of company \"OTRA\" not moved into its history: sin conexión\n");
}

// A file put in the program folder after a listing found none there is taken by the next move,
// without a restart. A folder whose time has not changed since such a listing is not listed
// again (a file slipped in with the folder's time put back stays), unless the move lists it
// whatever its time.
TEST_F(StampingExchangeTest, AFilePutInTheFolderIsTakenByTheNextMove) {
    zq::test::TempDir folder("zq-kept");
    db::Connection cn = database().connect("ISO8859_1");
    db::Transaction tr(cn);
    tr.start();
    const std::int64_t first = cfdi::openExchange(tr, {"F71", "<s71/>", 4271, "VE"});
    const std::int64_t second = cfdi::openExchange(tr, {"F72", "<s72/>", 4272, "VE"});
    tr.rollback();
    // The folder as it stands after a while with nothing new in it.
    const timespec anHourAgo{::time(nullptr) - 3600, 0};
    const timespec times[2] = {anHourAgo, anHourAgo};
    auto age = [&] { ASSERT_EQ(::utimensat(AT_FDCWD, folder.path().c_str(), times, 0), 0); };
    age();
    EXPECT_EQ(cfdi::moveKeptAnswers(cn, "DEMO", folder.path()), "");

    auto put = [&](const std::string& folio, std::int64_t histId, const std::string& bytes) {
        const std::string path =
            folder.file(cfdi::keptFileName({folio, "", "", "U-" + folio, "000", "", histId, "DEMO"}));
        std::ofstream(folder.file("put.part"), std::ios::binary) << bytes;
        std::filesystem::rename(folder.file("put.part"), path);
        return path;
    };
    const std::string slipped = put("F71", first, "<a71/>");
    age();
    EXPECT_EQ(cfdi::moveKeptAnswers(cn, "DEMO", folder.path()), "");
    EXPECT_TRUE(std::filesystem::exists(slipped));
    EXPECT_EQ(cfdi::moveKeptAnswers(cn, "DEMO", folder.path(), cfdi::KeptLookup::Always), "");
    EXPECT_FALSE(std::filesystem::exists(slipped));

    age();
    EXPECT_EQ(cfdi::moveKeptAnswers(cn, "DEMO", folder.path()), "");
    const std::string putBack = put("F72", second, "<a72/>");
    EXPECT_EQ(cfdi::moveKeptAnswers(cn, "DEMO", folder.path()), "");
    EXPECT_FALSE(std::filesystem::exists(putBack));
    EXPECT_EQ(committed("SELECT LIST(E, ',') FROM (SELECT PENDIENTE || CAST(XML_TIMBRE_RECIBIDO AS VARCHAR(20)) AS E "
                        "FROM ZQFACTURA_HIST_TIMBRES WHERE DOCTO_ID IN (4271, 4272) ORDER BY HIST_TIMBRE_ID)"),
              "N<a71/>,N<a72/>");
}

// The history's columns are looked for once per process and database: a second exchange runs its
// own statements only. A database put back from a copy without them while the process runs
// fails once, and the next exchange adds them again.
TEST_F(StampingExchangeTest, TheHistorysColumnsAreLookedForOncePerDatabase) {
    zq::test::TestDatabase fresh;
    auto exchange = [&](int doctoId) {
        db::Connection cn = fresh.connect("ISO8859_1");
        db::Transaction tr(cn);
        tr.start();
        const std::uint64_t before = db::threadStatementsExecuted();
        const std::int64_t histId = cfdi::openExchange(tr, {"F91", "<s91/>", doctoId, "VE"});
        const cfdi::KeptAnswer kept = cfdi::recordAnswer(
            tr, {"F91", "<s91/>", "<a91/>", "U-91", "000", "", histId, "DEMO"}, peer_->folder(), reconnect());
        EXPECT_TRUE(kept.inHistory) << kept.failure;
        return db::threadStatementsExecuted() - before;
    };
    const std::uint64_t first = exchange(4291);
    // GEN_DOCTO_ID and the pending row's INSERT, then the answer's UPDATE.
    EXPECT_EQ(exchange(4292), 3u);
    EXPECT_GT(first, 3u);

    std::filesystem::copy_file(zq::test::TestDatabase::templatePath(), fresh.path(),
                               std::filesystem::copy_options::overwrite_existing);
    {
        db::Connection cn = fresh.connect("ISO8859_1");
        db::Transaction tr(cn);
        tr.start();
        EXPECT_THROW(cfdi::openExchange(tr, {"F93", "<s93/>", 4293, "VE"}), db::Error);
    }
    EXPECT_EQ(exchange(4294), first);
    EXPECT_EQ(fresh.column("SELECT COUNT(*) FROM ZQFACTURA_HIST_TIMBRES WHERE DOCTO_ID IN (4293, 4294)"),
              std::vector<std::string>{"1"});
}

TEST_F(StampingExchangeTest, FindsTheStampByNamespaceAndName) {
    const std::string real = zq::test::readFixture("cfdi/cfdi33-real.xml");
    const auto stamp = cfdi::findStamp(real);
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->uuid, "CEE4BE01-ADFA-4DEB-8421-ADD60F0BEDAC");
    EXPECT_EQ(stamp->fechaTimbrado, "2018-01-12T08:17:54");

    const std::string otherPrefix = std::regex_replace(real, std::regex("tfd:"), "t:");
    EXPECT_EQ(cfdi::findStamp(std::regex_replace(otherPrefix, std::regex("xmlns:tfd="), "xmlns:t="))->uuid,
              "CEE4BE01-ADFA-4DEB-8421-ADD60F0BEDAC");
    const std::string noDate = std::regex_replace(real, std::regex(" FechaTimbrado=\"[^\"]*\""), "");
    EXPECT_EQ(cfdi::findStamp(noDate)->fechaTimbrado, "");
    EXPECT_FALSE(cfdi::findStamp(unstamped()));
    EXPECT_FALSE(cfdi::findStamp(std::regex_replace(real, std::regex(" UUID=\"[^\"]*\""), "")));
    EXPECT_FALSE(cfdi::findStamp(
        std::regex_replace(real, std::regex("http://www.sat.gob.mx/TimbreFiscalDigital\""), "urn:otro\"")));
    EXPECT_THROW(cfdi::findStamp("Servicio no disponible"), cfdi::CfdiError);
}

}  // namespace
