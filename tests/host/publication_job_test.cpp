// The article web-publication job of the service object, run by calling its timer event on a
// copy of the demo company (general parameter 1: the stationery group, the beverages line,
// articles 1022 and 1024, article 1021 excluded), and the same operations of the data module.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "data/data_module.h"
#include "data/log_folder.h"
#include "host/service_object.h"
#include "support/files.h"
#include "support/test_database.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a fresh fixture: its own database copy and a temporary folder holding the
// Conexion.ini that points the service at that copy. A test changes the tables with run(), calls
// runJob(), then compares what published() reads back with the state before, or with a set
// computed by SQL from the article tables. The job reports failure through a log file in the same
// folder, so tests check errorLogged() or the log's text rather than a return value.
class PublicationJobTest : public ::testing::Test {
protected:
    PublicationJobTest() : folder_("zq-job") { writeIni("EMPRESA=" + database_.name() + ".fdb\r\n"); }

    // Replaces the whole file, so `extra` must carry EMPRESA again on each call. The stream is a
    // temporary, closed at the end of the statement, so the text is on disk before a job reads it.
    void writeIni(const std::string& extra) {
        std::ofstream(folder_.file("Conexion.ini"), std::ios::binary)
            << "[CONEXION]\r\nDATOS=" + database_.folder() + "/\r\nUSUARIO=SYSDBA\r\n" + extra;
    }

    void run(const std::string& sql) { database_.run(sql); }

    // The published rows of parameter 1: article -> row id, and whether all are confirmed.
    std::map<int, int> published(bool* allConfirmed = nullptr) {
        // Reads through a connection of its own, so it sees only what the job or the data module
        // has committed.
        db::Connection cn = database_.connect();
        db::Transaction tr(cn);
        tr.start();
        db::Statement q(tr);
        q.sql(
            "SELECT ARTICULO_ID, ZQVXQWEB_PGENERAL_ARTICULO_ID, VALIDADO FROM ZQVXQWEB_PGENERALES_ARTICULOS "
            "WHERE ZQVXQWEB_PGENERAL_ID = 1");
        std::map<int, int> rows;
        // Stays true when there are no rows; a test that relies on it needs rows to be there.
        bool confirmed = true;
        for (q.open(); !q.eof(); q.next()) {
            rows[q.field("ARTICULO_ID").asInt()] = q.field("ZQVXQWEB_PGENERAL_ARTICULO_ID").asInt();
            confirmed &= q.field("VALIDADO").asString() == "S";
        }
        if (allConfirmed) *allConfirmed = confirmed;
        return rows;
    }

    // First column of a query as a set: duplicates collapse and order is lost. A COUNT(*) comes
    // back as a one-element set, which NoParameterAtAll uses to compare totals.
    std::set<int> ids(const std::string& sql) {
        std::set<int> out;
        for (const auto& v : database_.column(sql)) out.insert(std::stoi(v));
        return out;
    }

    static std::set<int> keys(const std::map<int, int>& m) {
        std::set<int> out;
        for (const auto& [k, v] : m) out.insert(k);
        return out;
    }

    // Calls the timer's event directly, without waiting for an interval, on a new service object
    // each time, so a second run can rely only on what the database and the folder hold.
    void runJob() {
        host::TAPI_VXQ_Zenqo service(folder_.path());
        service.temporizadorTimer();
    }

    bool errorLogged() const { return fs::exists(folder_.file("Log_Err-PublicacionArticulos.txt")); }

    zq::test::TestDatabase database_;
    zq::test::TempDir folder_;
};

TEST_F(PublicationJobTest, GroupsLinesAndArticlesLessTheExcluded) {
    run("INSERT INTO ZQVXQWEB_PG_ARTICULOS (ZQVXQWEB_PG_ARTICULO_ID, ZQVXQWEB_PGENERAL_ID, ARTICULO_ID) VALUES (3, 1, "
        "1069)");
    // A confirmed row for an article that the parameter does not select, so that the run has
    // something to remove.
    run("INSERT INTO ZQVXQWEB_PGENERALES_ARTICULOS (ZQVXQWEB_PGENERAL_ARTICULO_ID, ARTICULO_ID, ZQVXQWEB_PGENERAL_ID, "
        "VALIDADO) "
        "VALUES (99001, 1040, 1, 'S')");
    const auto before = published();

    runJob();
    EXPECT_FALSE(errorLogged());
    bool confirmed = false;
    const auto after = published(&confirmed);
    EXPECT_TRUE(confirmed);
    std::set<int> expected =
        ids("SELECT A.ARTICULO_ID FROM ARTICULOS A JOIN LINEAS_ARTICULOS L ON L.LINEA_ARTICULO_ID = "
            "A.LINEA_ARTICULO_ID WHERE A.ESTATUS = 'A' AND (L.GRUPO_LINEA_ID = 1 OR "
            "A.LINEA_ARTICULO_ID = 41) AND A.ARTICULO_ID <> 1021");
    expected.insert({1022, 1024, 1069});  // single articles whatever their status
    EXPECT_EQ(keys(after), expected);
    EXPECT_EQ(after.count(1040), 0u);            // no longer covered
    EXPECT_EQ(after.count(1021), 0u);            // excluded from its line
    EXPECT_EQ(after.at(1001), before.at(1001));  // existing rows keep their ids
    EXPECT_EQ(after.at(1022), before.at(1022));
    EXPECT_EQ(before.count(1070), 0u);  // new in the stationery group
    // The row inserted above has id 99001, below this bound; at() throws, failing the test, if the
    // article was not published.
    EXPECT_GE(after.at(1070), 100000);

    runJob();  // a second run changes nothing
    // Compares row ids as well as articles, so deleting and reinserting the same articles would
    // show.
    EXPECT_EQ(published(), after);
}

TEST_F(PublicationJobTest, AllActiveArticlesForOptionTOrNone) {
    for (const char* option : {"T", ""}) {
        run(std::string("UPDATE ZQVXQWEB_PGENERALES SET OPCION_SINCRONIZAR = '") + option + "'");
        // Put back on each pass, before `before` is read; the row may survive the run only if
        // article 1069 is active.
        run("INSERT INTO ZQVXQWEB_PGENERALES_ARTICULOS (ZQVXQWEB_PGENERAL_ARTICULO_ID, ARTICULO_ID, "
            "ZQVXQWEB_PGENERAL_ID, "
            "VALIDADO) VALUES (99002, 1069, 1, 'S')");
        const auto before = published();
        runJob();
        bool confirmed = false;
        const auto after = published(&confirmed);
        EXPECT_TRUE(confirmed) << option;
        EXPECT_EQ(keys(after), ids("SELECT ARTICULO_ID FROM ARTICULOS WHERE ESTATUS = 'A'")) << option;  // 1021 too
        EXPECT_EQ(after.at(1001), before.at(1001)) << option;
        EXPECT_FALSE(errorLogged());
    }
}

TEST_F(PublicationJobTest, AnUnknownOptionRemovesEveryPublishedArticle) {
    run("UPDATE ZQVXQWEB_PGENERALES SET OPCION_SINCRONIZAR = 'X'");
    // Without rows to begin with, the check after the run would prove nothing.
    ASSERT_FALSE(published().empty());
    runJob();
    EXPECT_TRUE(published().empty());
    EXPECT_FALSE(errorLogged());
}

TEST_F(PublicationJobTest, NoParameterAtAll) {
    run("DELETE FROM ZQVXQWEB_PGENERALES");
    // Counts the rows of all parameters, so a removal under another one would show too.
    const auto count = ids("SELECT COUNT(*) FROM ZQVXQWEB_PGENERALES_ARTICULOS");
    runJob();  // parameter 0: nothing to publish, nothing to remove
    EXPECT_FALSE(errorLogged());
    EXPECT_EQ(ids("SELECT COUNT(*) FROM ZQVXQWEB_PGENERALES_ARTICULOS"), count);
}

TEST_F(PublicationJobTest, AFailedRunCommitsNothingAndIsLogged) {
    run("CREATE EXCEPTION E_PRUEBA 'Borrado no permitido'");
    // Makes any delete of a published row fail, which breaks the run partway through its work.
    run("CREATE TRIGGER T_PRUEBA FOR ZQVXQWEB_PGENERALES_ARTICULOS BEFORE DELETE AS BEGIN EXCEPTION E_PRUEBA; END");
    run("INSERT INTO ZQVXQWEB_PGENERALES_ARTICULOS (ZQVXQWEB_PGENERAL_ARTICULO_ID, ARTICULO_ID, ZQVXQWEB_PGENERAL_ID, "
        "VALIDADO) "
        "VALUES (99001, 1040, 1, 'S')");
    bool confirmed = false;
    const auto before = published(&confirmed);
    ASSERT_TRUE(confirmed);

    runJob();  // fails at the removal of article 1040, after confirming and inserting others
    // Equal maps show that no insert or removal remained.
    EXPECT_EQ(published(&confirmed), before);
    EXPECT_TRUE(confirmed);

    // The second failure has another cause: the database named here does not exist.
    writeIni("EMPRESA=NOEXISTE.fdb\r\n");
    runJob();
    const std::string log = zq::test::readFile(folder_.file("Log_Err-PublicacionArticulos.txt"));
    const std::regex line(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d Datos en productos: [^\r\n]*\r\n)");
    // One match per failed run, each a single line ended by CRLF. Two matches mean the second run
    // appended to the log instead of replacing it.
    auto lines = std::distance(std::sregex_iterator(log.begin(), log.end(), line), std::sregex_iterator());
    EXPECT_EQ(lines, 2) << log;
    EXPECT_NE(log.find("Borrado no permitido"), std::string::npos) << log;
}

TEST_F(PublicationJobTest, TheTimerIsArmedOnlyWhenTheSettingAsks) {
    host::TAPI_VXQ_Zenqo service(folder_.path());
    // Starts as the opposite of the expected value, so the check also fails if the callback is not
    // run.
    bool armed = true;
    service.ServiceExecute([&] { armed = service.timerEnabled(); });
    EXPECT_FALSE(armed);
    writeIni("EMPRESA=" + database_.name() + ".fdb\r\nPUBLICAR_ARTICULOS=S\r\n");
    // Same service object as before: the setting is read again at each execution, not kept from
    // the first.
    service.ServiceExecute([&] { armed = service.timerEnabled(); });
    EXPECT_TRUE(armed);
    // The timer is armed only while ServiceExecute runs; once it has returned, it is off again.
    EXPECT_FALSE(service.timerEnabled());
    EXPECT_EQ(host::TAPI_VXQ_Zenqo::kInterval, std::chrono::minutes(2));
}

// The data module offers the same operations in its own transaction.
TEST_F(PublicationJobTest, TheDataModulesOperations) {
    // The data module is given no folder, unlike the service object, so its settings are written
    // here before it is built.
    zq::test::LogFolder programFolder;
    programFolder.write("Conexion.ini", "[CONEXION]\r\nDATOS=" + database_.folder() + "/\r\nUSUARIO=SYSDBA\r\n");
    data::TfrmDataModule dm;
    std::string error;
    ASSERT_TRUE(dm.Conexion(database_.name(), error)) << error;
    // The caller starts and commits the transaction; the operations below work inside it.
    dm.trTrans().start();
    const int first = dm.GenCatId();
    EXPECT_EQ(dm.GenCatId(), first + 1);

    // Another option than "I" removes a line's articles; an article that does not exist fails
    // and undoes only its own work.
    EXPECT_TRUE(dm.RegistrarDatosL("B", 11, 1));
    EXPECT_TRUE(dm.RegistrarDatosA("I", 1040, 1));
    EXPECT_FALSE(dm.RegistrarDatosA("I", 999999, 1));
    // Succeeds after the failed call, so the transaction is still usable and the earlier work is
    // kept.
    EXPECT_TRUE(dm.RegistrarDatosG("I", 3, 1));
    dm.trTrans().commit();
    const auto rows = published();
    EXPECT_EQ(rows.count(1001), 0u);
    EXPECT_EQ(rows.count(1040), 1u);
    EXPECT_EQ(rows.count(999999), 0u);
    EXPECT_EQ(rows.count(1039), 1u);  // limpieza (group 3)

    dm.trTrans().start();
    dm.BuscarArticulosLocales(1);
    dm.trTrans().commit();
    EXPECT_EQ(published().count(1001), 1u);
    EXPECT_EQ(published().count(1040), 0u);
}

}  // namespace
