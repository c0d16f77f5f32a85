/*
 * Checks the rules that turn a company key and the settings of Conexion.ini into the path of a
 * database, without opening a file or a connection. A key is first held against the allowed file
 * names, then joined to the server and data folder. The defaults of the settings and the accepted
 * versions are covered as well.
 */
#include <gtest/gtest.h>

#include "erp/conexion.h"
#include "erp/database_key.h"

namespace {

TEST(DatabaseKey, AcceptsFileNamesOnly) {
    // Single dots, inner blanks and accented letters are allowed, and blanks around the key do no
    // harm.
    for (const char* key : {"DEMO", "EMPRESA1", "Mi Empresa 2024", "emp_a-b.c", "CAFÉ ÑANDÚ", " DEMO "})
        EXPECT_TRUE(erp::isValidDatabaseKey(key)) << key;
    // Two dots in a row are refused even inside a name, and a leading dot even after a blank.
    // Being outside ASCII is not enough to pass: "×" is no letter. The empty key fails here,
    // although databaseTarget replaces a blank key with EMPRESA.
    for (const char* key : {"../DEMO", "..", "a..b", ".hidden", " .x", "a/b", "a\\b", "host:x", "C:DEMO", "/etc/passwd",
                            "a\tb", "a\nb", "DEMO;x", "x%00", "a×b", ""})
        EXPECT_FALSE(erp::isValidDatabaseKey(key)) << key;
}

erp::ConexionIni iniOf(const char* content) { return erp::ConexionIni::from(text::IniFile::parse(content)); }

TEST(DatabaseTarget, JoinsServerFolderAndFile) {
    // A given key wins over EMPRESA. Server, ":", folder, key and ".fdb" are joined with nothing
    // added between them, so DATOS must end in its own separator.
    auto remote =
        erp::databaseTarget(iniOf("[CONEXION]\nLR=R\nSERVIDOR=SRV\nDATOS=D:\\Datos\\\nEMPRESA=OTRA.FDB\n"), "EMPRESA1");
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->database, "SRV:D:\\Datos\\EMPRESA1.fdb");
    EXPECT_TRUE(remote->remote);

    // Section and key names are found in lower case too; only the value of LR depends on case.
    auto local = erp::databaseTarget(iniOf("[conexion]\nlr=r\nservidor=SRV\ndatos=/srv/datos/\n"), "EMPRESA1");
    ASSERT_TRUE(local);
    EXPECT_EQ(local->database, "/srv/datos/EMPRESA1.fdb");  // only a capital "R" means remote
    EXPECT_FALSE(local->remote);

    auto noServer = erp::databaseTarget(iniOf("[CONEXION]\nLR=R\nDATOS=/srv/datos/\n"), "EMPRESA1");
    ASSERT_TRUE(noServer);
    EXPECT_EQ(noServer->database, "/srv/datos/EMPRESA1.fdb");  // an empty server puts nothing before
    EXPECT_FALSE(noServer->remote);

    auto blank = erp::databaseTarget(iniOf("[CONEXION]\nDATOS=/d/\nEMPRESA=PRINCIPAL.FDB\n"), "   ");
    ASSERT_TRUE(blank);
    // The name from EMPRESA gets no second extension.
    EXPECT_EQ(blank->database, "/d/PRINCIPAL.FDB");

    auto padded = erp::databaseTarget(iniOf("[CONEXION]\nDATOS=/d/\n"), "  DEMO");
    ASSERT_TRUE(padded);
    EXPECT_EQ(padded->database, "/d/DEMO.fdb");

    // With an empty data folder "host:x" would name a remote server.
    EXPECT_FALSE(erp::databaseTarget(iniOf("[CONEXION]\n"), "host:x"));
    EXPECT_FALSE(erp::databaseTarget(iniOf("[CONEXION]\nDATOS=/d/\n"), "../secret"));
}

TEST(ConexionIni, DefaultsAndVersionRange) {
    auto empty = iniOf("");
    EXPECT_EQ(empty.versionMsp, "2020");
    EXPECT_EQ(empty.dividirPedidos, "N");
    EXPECT_EQ(iniOf("[CONEXION]\nVERSIONMSP=\nDIVIDIR_PEDIDOS=S\n").dividirPedidos, "S");
    EXPECT_EQ(iniOf("[CONEXION]\nUSUARIO=  sysdba  \n").usuario, "sysdba");

    // "20195" passes and "2020.1" does not, so this is no plain numeric range.
    for (const char* v : {"2019", "2019.5", "2020", "20195"}) EXPECT_TRUE(erp::versionAccepted(v)) << v;
    for (const char* v : {"2021", "2018", "2020.1", "", "abc"}) EXPECT_FALSE(erp::versionAccepted(v)) << v;
}

}  // namespace
