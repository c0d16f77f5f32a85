// Folio numbering: the normalisation of typed folios, the next folio of a series with its
// lock, and the test for an existing folio, on a copy of the demo company.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "data/data_module.h"
#include "log_folder.h"
#include "support/test_database.h"

namespace {

using data::TfrmDataModule;

// Up to three leading letters form the series, in capitals, and zeros fill the gap up to nine
// characters: "a12" gives A, six zeros and 12. Four letters give an empty result. A text that
// starts with a digit but holds a letter is split after its first character, so "1A2" becomes 1,
// six zeros and A2.
TEST(Rellena, NormalisesTypedFolios) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a12", "A00000012"},
        {"PED45", "PED000045"},
        {"123", "000000123"},
        {"", "000000000"},
        {"ABCD1", ""},
        {"1A2", "1000000A2"},
        {"12B", "10000002B"},
        {"f123", "F00000123"},
        {"AB7", "AB0000007"},
        {"P00000001", "P00000001"},
        // More characters than the nine of a folio name no folio.
        {"A123456789", ""},
        {"1234567890", ""},
        {"123456789", "123456789"},
        // A letter outside ASCII counts as one character and keeps its case.
        {"ñ5", "ñ00000005"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TfrmDataModule::Rellena(c.in), c.out) << c.in;
        // Both functions have to agree on the whole table.
        EXPECT_EQ(TfrmDataModule::RellenaFolio(c.in), c.out) << c.in;
    }
}

class FoliosTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_.write("Conexion.ini", "[CONEXION]\r\nDATOS=" + database_.folder() + "/\r\nUSUARIO=SYSDBA\r\n");
        // Adds three series with known counters to the ones in the copy. PED and "@" serve the
        // document type P; the third, of type C, has a counter already nine digits long, to go
        // past the width of the field.
        run("INSERT INTO FOLIOS_VENTAS (FOLIO_VENTAS_ID, SISTEMA, TIPO_DOCTO, SERIE, CONSECUTIVO) "
            "VALUES (91, 'VE', 'P', 'PED', 57)");
        run("INSERT INTO FOLIOS_VENTAS (FOLIO_VENTAS_ID, SISTEMA, TIPO_DOCTO, SERIE, CONSECUTIVO) "
            "VALUES (92, 'VE', 'P', '@', 57)");
        run("INSERT INTO FOLIOS_VENTAS (FOLIO_VENTAS_ID, SISTEMA, TIPO_DOCTO, SERIE, CONSECUTIVO) "
            "VALUES (93, 'VE', 'C', 'A', 123456789)");
    }

    // Works on a connection of its own and commits, so that the module under test sees the rows.
    void run(const std::string& sql) {
        auto cn = database_.connect();
        db::Transaction tr(cn);
        tr.start();
        db::Statement(tr).sql(sql).execute();
        tr.commit();
    }

    // Reads over a new connection, so it sees only what has been committed. A test must therefore
    // end the module's transaction before it checks a counter.
    std::int64_t consecutivo(int id) {
        auto cn = database_.connect();
        db::Transaction tr(cn);
        tr.start();
        db::Statement q(tr);
        q.sql("SELECT CONSECUTIVO FROM FOLIOS_VENTAS WHERE FOLIO_VENTAS_ID = :ID").setInt("ID", id).open();
        return q.field("CONSECUTIVO").asInt64();
    }

    // Hands out a module whose transaction is already running, since AsignaFolioFacVe works inside
    // the caller's. EXPECT is used because ASSERT cannot stand in a function that returns a value.
    std::unique_ptr<TfrmDataModule> connected() {
        auto dm = std::make_unique<TfrmDataModule>();
        std::string error;
        EXPECT_TRUE(dm->Conexion(database_.name(), error)) << error;
        dm->trTrans().start();
        return dm;
    }

    zq::test::LogFolder folder_;
    zq::test::TestDatabase database_;
};

TEST_F(FoliosTest, NextFolioAdvancesTheSeriesInTheCallersTransaction) {
    // The folio takes the counter as it stands, and the row then moves on by one: PED at 57 gives
    // PED000057 and leaves 58. The "@" series writes no letter, so all nine places go to the
    // number. For series A eight places remain, and 123456789 makes the folio ten characters long.
    struct Case {
        const char* serie;
        const char* tipo;
        const char* folio;
        int row;
        std::int64_t after;
    } cases[] = {
        {"PED", "P", "PED000057", 91, 58},
        {"P", "P", "P00000006", 1, 7},
        {"@", "P", "000000057", 92, 58},
        // A number wider than the field is written whole.
        {"A", "C", "A123456789", 93, 123456790},
    };
    for (const auto& c : cases) {
        auto dm = connected();
        std::string error;
        EXPECT_EQ(dm->AsignaFolioFacVe(0, c.serie, c.tipo, error), c.folio) << c.serie;
        EXPECT_EQ(error, "") << c.serie;
        dm->trTrans().commit();
        EXPECT_EQ(consecutivo(c.row), c.after) << c.serie;
    }

    // Rolled back, the series keeps its number.
    auto dm = connected();
    std::string error;
    // The three committed cases left PED at 58. The rollback undoes the step to 59, so the same
    // number will be handed out again.
    EXPECT_EQ(dm->AsignaFolioFacVe(0, "PED", "P", error), "PED000058");
    dm->CerrarTrans();
    EXPECT_EQ(consecutivo(91), 58);
}

// A series is looked up together with the document type and by exact case: PED exists for P, but
// not for C and not as "ped". Empty and overlong series get messages of their own.
TEST_F(FoliosTest, SeriesThatNameNoFolioFailAndWriteNothing) {
    struct Case {
        const char* serie;
        const char* tipo;
        const char* message;
    } cases[] = {
        {"ZZ", "P", "No existe la serie ZZ."},
        {"PED", "C", "No existe la serie PED."},
        {"ped", "P", "No existe la serie ped."},
        {"", "P", "La serie del documento está vacía; configure una serie de una a tres letras."},
        {"PEDX", "P", "La serie PEDX excede el máximo de 3 caracteres."},
    };
    for (const auto& c : cases) {
        auto dm = connected();
        std::string error = "previo";
        EXPECT_EQ(dm->AsignaFolioFacVe(0, c.serie, c.tipo, error), "") << c.serie;
        EXPECT_EQ(error, c.message);
        // Committed on purpose: a stray write would then show in the counters checked below.
        dm->trTrans().commit();
    }
    EXPECT_EQ(consecutivo(1), 6);
    EXPECT_EQ(consecutivo(91), 57);
}

TEST_F(FoliosTest, ConcurrentCallersWaitForTheSeriesAndGetDistinctFolios) {
    auto first = connected();
    std::string error;
    ASSERT_EQ(first->AsignaFolioFacVe(0, "PED", "P", error), "PED000057");

    // The async policy forces a thread of its own. A deferred task would not start before get(),
    // and wait_for would not report a timeout.
    auto second = std::async(std::launch::async, [this] {
        auto dm = connected();
        std::string e;
        std::string folio = dm->AsignaFolioFacVe(0, "PED", "P", e);
        dm->trTrans().commit();
        // Folio and error are returned as one text, so a single comparison also proves that the
        // error is empty.
        return folio + e;
    });
    // The second caller waits for the first one's transaction.
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    first->trTrans().commit();
    // The waiting caller goes on from the committed counter 58, not from the 57 that the first one
    // had read.
    EXPECT_EQ(second.get(), "PED000058");
    EXPECT_EQ(consecutivo(91), 59);
}

TEST_F(FoliosTest, AWaitThatRunsOutReportsTheSeriesBusy) {
    auto holder = connected();
    std::string error;
    ASSERT_EQ(holder->AsignaFolioFacVe(0, "PED", "P", error), "PED000057");

    auto waiter = connected();
    // Holder and waiter run on the same thread, and the holder commits only after the waiter has
    // returned. The wait has to be limited, or the test would hang.
    waiter->folioLockWaits = 1;
    EXPECT_EQ(waiter->AsignaFolioFacVe(0, "PED", "P", error), "");
    EXPECT_EQ(error, "La serie PED está ocupada por otro documento en proceso; intente de nuevo en unos momentos.");
    holder->trTrans().commit();
    // Only the holder's step counts; the waiter that gave up changed nothing.
    EXPECT_EQ(consecutivo(91), 58);
}

TEST_F(FoliosTest, ExisteFolio) {
    auto dm = connected();
    std::string error = "previo";
    EXPECT_TRUE(dm->ExisteFolio("P00000001", "P", error));
    EXPECT_EQ(error, "Ya existe un documento con el folio P00000001");
    // The same folio under another document type is free, and the message of the call before is
    // cleared.
    EXPECT_FALSE(dm->ExisteFolio("P00000001", "C", error));
    EXPECT_EQ(error, "");
    error = "previo";
    EXPECT_FALSE(dm->ExisteFolio("P00000099", "P", error));
    EXPECT_EQ(error, "");
}

}  // namespace
