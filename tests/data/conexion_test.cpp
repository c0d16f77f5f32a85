/*
 * Checks how the data module opens a company database from the settings in Conexion.ini. Most
 * tests write that file first and then call Conexion, which returns false with a message in its
 * error argument, or throws DatabaseNameError when the key names no database. The others read
 * single settings without connecting, or look at what a transaction leaves behind. The last test
 * needs neither file nor database: it maps prepared db::Error values to the messages shown to the
 * user.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "data/data_module.h"
#include "erp/conexion.h"
#include "erp/errors.h"
#include "log_folder.h"
#include "support/test_database.h"

namespace {

using zq::test::LogFolder;

// A program folder with "Conexion.ini", and a data folder holding the company EMPRESA1.
class ConexionTest : public ::testing::Test {
protected:
    ConexionTest() : database_("EMPRESA1"), datos_(database_.folder()) {}

    // The text in `extra` follows the other keys and so belongs to the [CONEXION] section. DATOS
    // ends in "/" because the file name is joined straight to it. The blanks around the user and
    // the password make the tests run on values that need trimming.
    void writeIni(const std::string& extra) {
        folder_.write("Conexion.ini", "[CONEXION]\r\nDATOS=" + datos_.string() + "/\r\nUSUARIO=  SYSDBA  \r\n" +
                                          "PASSWD= masterkey \r\n" + extra);
    }

    LogFolder folder_;
    zq::test::TestDatabase database_;
    // Must stay below database_: members are initialised in the order of their declaration, and
    // this one takes its value from database_.folder().
    std::filesystem::path datos_;
};

TEST_F(ConexionTest, ConnectsWithUtf8AndReadsTheFileEveryCall) {
    writeIni("IO_PET=01/01/2024\r\n");
    data::TfrmDataModule dm;
    // Starts with a text, to show that a successful call clears it.
    std::string error = "old";
    ASSERT_TRUE(dm.Conexion("EMPRESA1", error)) << error;
    EXPECT_EQ(error, "");
    // The file has no VERSIONMSP here, so the default applies.
    EXPECT_EQ(dm.gVersionBD, "2020");
    EXPECT_EQ(dm.gFechaPed, "01/01/2024");
    dm.trTrans().start();
    auto& q = dm.IBQuery();
    // Asks the server which character set this very attachment uses; CURRENT_CONNECTION narrows
    // the monitoring table to its own row. TRIM removes the padding of the system column.
    q.add("SELECT TRIM(RDB$CHARACTER_SET_NAME) AS CS FROM MON$ATTACHMENTS A")
        .add("JOIN RDB$CHARACTER_SETS C ON C.RDB$CHARACTER_SET_ID = A.MON$CHARACTER_SET_ID")
        .add("WHERE A.MON$ATTACHMENT_ID = CURRENT_CONNECTION");
    q.open();
    EXPECT_EQ(q.field("CS").asString(), "UTF8");
    dm.CerrarTrans();
    EXPECT_FALSE(dm.trTrans().active());

    // A corrected file takes effect with the next call.
    writeIni("VERSIONMSP=2021\r\nDIVIDIR_PEDIDOS=S\r\n");
    // The module was connected until now. A refused version also ends that earlier connection,
    // while the other settings of the new file can still be read.
    EXPECT_FALSE(dm.Conexion("EMPRESA1", error));
    EXPECT_EQ(error, "Version 2021 incorrecta para establecer conexion");
    EXPECT_EQ(dm.AplicarDivPedidosIni(), "S");
    EXPECT_FALSE(dm.connected());
}

TEST_F(ConexionTest, VersionCheck) {
    // The empty line leaves VERSIONMSP out, so the default 2020 is checked and passes. 2018 lies
    // below the accepted versions and 2021 above them.
    struct Case {
        const char* line;
        bool ok;
    } cases[] = {{"VERSIONMSP=2021\r\n", false},
                 {"VERSIONMSP=2019.5\r\n", true},
                 {"", true},
                 {"VERSIONMSP=2018\r\n", false},
                 {"VERSIONMSP=2020\r\n", true}};
    for (const auto& c : cases) {
        writeIni(c.line);
        data::TfrmDataModule dm;
        std::string error;
        EXPECT_EQ(dm.Conexion("EMPRESA1", error), c.ok) << c.line << error;
        if (!c.ok) {
            // With start position 0, rfind can match only at the beginning, so this tests for a
            // prefix.
            EXPECT_EQ(error.rfind("Version ", 0), 0u) << error;
        }
    }
    writeIni("VERSIONMSP=2019.5\r\n");
    data::TfrmDataModule dm;
    // Reads the version from the file without opening a connection.
    dm.VerificaVersionIni();
    EXPECT_EQ(dm.gVersionBD, "2019.5");
}

TEST_F(ConexionTest, MissingThingsAndRefusedKeys) {
    data::TfrmDataModule dm;
    std::string error;
    // No Conexion.ini has been written yet, so this call has to come before writeIni.
    EXPECT_FALSE(dm.Conexion("EMPRESA1", error));
    EXPECT_EQ(error, "Verifique que exista el archivo Conexion.ini en la siguiente ruta: " + folder_.path().string() +
                         "/Conexion.ini\\");
    // Without a file the setting falls back to "N" instead of failing.
    EXPECT_EQ(dm.AplicarDivPedidosIni(), "N");

    writeIni("");
    // NOEXISTE is a well-formed name without a database file; the others carry a path, a host or a
    // leading dot. They all end in the same exception, so a caller cannot tell a refused key from
    // an absent company.
    for (const char* key : {"NOEXISTE", "../datos/EMPRESA1", "host:EMPRESA1", ".EMPRESA1", "datos/EMPRESA1"}) {
        try {
            dm.Conexion(key, error);
            ADD_FAILURE() << key << " connected";
        } catch (const erp::DatabaseNameError& e) {
            EXPECT_STREQ(e.what(), "El nombre de la base de datos es incorrecto.") << key;
        }
    }

    // A data folder that does not exist is reported by the return value and a message, not by the
    // exception used for keys.
    folder_.write("Conexion.ini", "[CONEXION]\r\nDATOS=" + (folder_.path() / "nada").string() + "/\r\n");
    EXPECT_FALSE(dm.Conexion("EMPRESA1", error));
    EXPECT_EQ(error, "La carpeta de datos Microsip no es válida BD.");
}

TEST_F(ConexionTest, BlankKeyUsesEmpresaAndKeysAreTrimmed) {
    // EMPRESA already holds the file extension and is used as it stands when the key is blank.
    writeIni("EMPRESA=EMPRESA1.fdb\r\n");
    data::TfrmDataModule dm;
    std::string error;
    EXPECT_TRUE(dm.Conexion("   ", error)) << error;
    EXPECT_TRUE(dm.Conexion("  EMPRESA1", error)) << error;
}

TEST_F(ConexionTest, CerrarTransRollsBack) {
    writeIni("");
    {
        data::TfrmDataModule dm;
        std::string error;
        ASSERT_TRUE(dm.Conexion("EMPRESA1", error)) << error;
        dm.trTrans().start();
        dm.IBQuery().sql("CREATE TABLE T (A INTEGER)").execute();
        // The table is committed first, so that the later rollback can undo only the inserted row.
        dm.trTrans().commit();
        dm.trTrans().start();
        dm.IBQuery().sql("INSERT INTO T VALUES (1)").execute();
        dm.CerrarTrans();
        dm.trTrans().start();
        // Counted in a new transaction: 0 rows means that CerrarTrans discarded the insert.
        dm.IBQuery1().sql("SELECT COUNT(*) AS N FROM T").open();
        EXPECT_EQ(dm.IBQuery1().field("N").asInt(), 0);
    }
}

TEST_F(ConexionTest, UnreachableServer) {
    // LR=R together with a server makes the target remote; the part after the slash is the port.
    writeIni("LR=R\r\nSERVIDOR=127.0.0.1/1\r\n");  // nothing listens on port 1
    data::TfrmDataModule dm;
    std::string error;
    EXPECT_FALSE(dm.Conexion("EMPRESA1", error));
    EXPECT_EQ(error, "No se puede hacer contacto con el servidor BD.");
}

// The I/O case carries two codes, the fbclient case none at all. The last code has no message of
// its own, so the general text is used with the original error appended.
TEST(ConnectionMessage, MapsTheServersCodes) {
    struct Case {
        db::Error error;
        const char* expected;
    } cases[] = {
        {db::Error("Your user name and password are not defined", {db::gds::login}),
         "El usuario o la contraseña no son válidos."},
        {db::Error("Unable to complete network request to host", {db::gds::networkError}),
         "No se puede hacer contacto con el servidor BD."},
        {db::Error("Error reading data from the connection.", {db::gds::netReadError}),
         "No se puede hacer contacto con el servidor BD."},
        {db::Error("Error writing data to the connection.", {db::gds::netWriteError}),
         "No se puede hacer contacto con el servidor BD."},
        {db::Error("I/O error during \"open\" operation for file", {db::gds::ioError, db::gds::ioOpenError}, 13),
         "La carpeta de datos Microsip no es válida BD."},
        {db::Error("Failed to load library fbclient", {}),
         "No es posible cargar la librería fbclient.dll. \rIntente copiarla a la carpeta del programa e intente "
         "nuevamente. BD"},
        {db::Error("something else", {335544569}),
         "Ha ocurrido un error al intentarse conectar a la base de datos BD. \rError: something else"},
    };
    for (const auto& c : cases) EXPECT_EQ(erp::connectionMessage(c.error), c.expected) << c.error.what();
}

}  // namespace
