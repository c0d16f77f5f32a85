/*
 * Checks the reading of INI text into sections and keys, whose names match in any letter case. One
 * large sample holds the odd lines, and a table then asks for each key both whether it exists and
 * what it reads as. Further tests cover how bytes become UTF-8 and how files are loaded from disk.
 */
#include "platform/text/ini.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace text {
namespace {

TEST(Ini, WindowsProfileRules) {
    // Keys before any section, lines without "=" and lines with an empty key are dropped. The last
    // line has no line break and must still be read.
    const IniFile ini = IniFile::parse(
        "; comment line\r\n"
        "ORPHAN=before any section\r\n"
        "[Conexion]\r\n"
        "  Servidor =  localhost  \r\n"
        "datos=C:\\Datos\\\r\n"
        "Empresa=DEMO.FDB\r\n"
        "empresa=SECOND.FDB\r\n"
        "  ;Usuario=commented\r\n"
        "Usuario=\r\n"
        "Passwd=\"  with blanks  \"\r\n"
        "Quoted='x'\r\n"
        "Half=\"open\r\n"
        "Eq=a=b\r\n"
        "no equals sign\r\n"
        "=no key\r\n"
        "[ Otra ]\n"
        "Clave=Ni\xF1o ok\n"
        "[CONEXION]\n"
        "Empresa=THIRD.FDB\n"
        "IO_COT=1");
    struct Case {
        const char* section;
        const char* key;
        bool present;
        const char* value;
    };
    // Blanks around a value go first, then one matching pair of quotes, so blanks inside quotes
    // stay. The first value also wins across a repeated section: THIRD.FDB is ignored, yet IO_COT
    // is added.
    const Case cases[] = {
        {"CONEXION", "SERVIDOR", true, "localhost"},
        {"conexion", "servidor", true, "localhost"},
        {"Conexion", "DATOS", true, "C:\\Datos\\"},
        {"Conexion", "EMPRESA", true, "DEMO.FDB"},  // the first of duplicates wins
        {"Conexion", "USUARIO", true, ""},
        {"Conexion", "PASSWD", true, "  with blanks  "},
        {"Conexion", "QUOTED", true, "x"},
        {"Conexion", "HALF", true, "\"open"},
        {"Conexion", "EQ", true, "a=b"},
        {"Conexion", "IO_COT", true, "1"},  // a repeated section adds its new keys
        {"Conexion", "ORPHAN", false, ""},
        {"Conexion", "no equals sign", false, ""},
        {"Conexion", "", false, ""},
        {"otra", "clave", true, "Niño ok"},
        {"Conexion", "MISSING", false, ""},
        {"Missing", "SERVIDOR", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(ini.hasKey(c.section, c.key), c.present);
        EXPECT_EQ(ini.read(c.section, c.key), c.value);
    }
    EXPECT_EQ(ini.read("Conexion", "MISSING", "N"), "N");
    EXPECT_EQ(ini.read("Conexion", "USUARIO", "N"), "");  // an empty value is no missing key
}

TEST(Ini, BytesAreWindows1252UnlessTheFileHasAUtf8Mark) {
    EXPECT_EQ(IniFile::parse("[S]\nK=Ni\xF1o \x80\n").read("S", "K"), "Niño €");
    // The mark must be removed before parsing, or the first line would not be seen as a section.
    EXPECT_EQ(IniFile::parse("\xEF\xBB\xBF[S]\nK=Niño €\n").read("S", "K"), "Niño €");
    // Without the mark, the two bytes of "ñ" are read as two Windows-1252 characters.
    EXPECT_EQ(IniFile::parse("[S]\nK=Niño\n").read("S", "K"), "NiÃ±o");
}

TEST(Ini, LoadsAFileAndAMissingFileIsEmpty) {
    // The process number keeps test runs at the same time out of each other's folder.
    const auto dir = std::filesystem::temp_directory_path() / ("zq_ini_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = dir / "Conexion.ini";
    // The literal is split because "a" is a hex digit and would be taken into the \xF1 escape. The
    // unnamed stream closes at the end of the statement, so the file is complete before it is
    // loaded.
    std::ofstream(path, std::ios::binary) << "[CONEXION]\r\nEMPRESA=DEMO.FDB\r\nPASSWD=contrase\xF1"
                                             "a\r\n";
    const IniFile ini = IniFile::load(path.string());
    EXPECT_EQ(ini.read("Conexion", "Empresa"), "DEMO.FDB");
    EXPECT_EQ(ini.read("Conexion", "Passwd"), "contraseña");

    // A file that cannot be read gives an empty result, not an exception.
    EXPECT_FALSE(IniFile::load((dir / "absent.ini").string()).hasKey("CONEXION", "EMPRESA"));
    EXPECT_FALSE(IniFile::load(dir.string()).hasKey("CONEXION", "EMPRESA"));  // a folder, not a file
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace text
