/*
 * Turns the settings of Conexion.ini and a call's database key into an attached Firebird
 * connection, or into a message in Spanish. ConexionIni holds the settings, databaseTarget makes
 * the path from them, and connectErp checks version, file and target in that order before asking
 * the pool for an attachment. Failures take two ways: a wrong database name is thrown as
 * DatabaseNameError, while the others met on the way come back as text in `error`. The same rule
 * table also words the loss of an attachment later in a call, through failureText.
 */
#include "erp/conexion.h"

#include <array>
#include <filesystem>

#include "erp/connection_pool.h"
#include "erp/database_key.h"
#include "erp/errors.h"
#include "erp/program_folder.h"
#include "platform/text/strings.h"

namespace erp {
namespace {

constexpr std::string_view kSection = "CONEXION";

// A rule applies when either its code or its English text is found in the error, so it still works
// when only one of them is present.
struct MessageRule {
    std::intptr_t gdsCode;      // 0: matched on the text alone
    std::string_view contains;  // the client's English message
    std::string_view message;
};

constexpr std::string_view kNoServer = "No se puede hacer contacto con el servidor BD.";

// A link to the server lost during the call reads like a server never reached.
constexpr std::array<MessageRule, 6> kRules{{
    {db::gds::login, "Your user name and password are not defined", "El usuario o la contraseña no son válidos."},
    {db::gds::networkError, "Unable to complete network request", kNoServer},
    {db::gds::netReadError, "Error reading data from the connection", kNoServer},
    {db::gds::netWriteError, "Error writing data to the connection", kNoServer},
    {db::gds::ioError, "I/O error for file", "La carpeta de datos Microsip no es válida BD."},
    {0, "load library fbclient",
     "No es posible cargar la librería fbclient.dll. \rIntente copiarla a la carpeta del programa e intente "
     "nuevamente. BD"},
}};

// A Spanish Windows server's text for a database file that does not exist.
constexpr std::string_view kFileNotFound = "El sistema no puede encontrar el archivo especificado";

std::string genericMessage(std::string_view message) {
    return "Ha ocurrido un error al intentarse conectar a la base de datos BD. \rError: " + std::string(message);
}

// A key that is missing or empty reads as its default.
std::string orDefault(std::string value, std::string_view def) { return value.empty() ? std::string(def) : value; }

}  // namespace

std::string conexionIniPath() { return programFolder() + "/Conexion.ini"; }

std::string missingConexionIniMessage(const std::string& iniPath) {
    return "Verifique que exista el archivo Conexion.ini en la siguiente ruta: " + iniPath + "\\";
}

// Only two keys have defaults; the others stay empty when missing. `exists` is kept apart because
// a missing file and an empty one give the same fields.
ConexionIni ConexionIni::from(const text::IniFile& ini, bool exists) {
    ConexionIni c;
    c.exists = exists;
    c.lr = ini.read(kSection, "LR");
    c.servidor = ini.read(kSection, "SERVIDOR");
    c.datos = ini.read(kSection, "DATOS");
    c.empresa = ini.read(kSection, "EMPRESA");
    c.usuario = ini.read(kSection, "USUARIO");
    c.passwd = ini.read(kSection, "PASSWD");
    // The default lies inside the range of versionAccepted, so a file that is missing or has no
    // version passes that check, and connectErp can go on to report the missing file.
    c.versionMsp = orDefault(ini.read(kSection, "VERSIONMSP"), "2020");
    c.dividirPedidos = orDefault(ini.read(kSection, "DIVIDIR_PEDIDOS"), "N");
    c.ioPet = ini.read(kSection, "IO_PET");
    c.ioCot = ini.read(kSection, "IO_COT");
    return c;
}

// The error_code overload does not throw: a path that cannot be examined, or is a folder, counts
// as a missing file.
ConexionIni ConexionIni::read() {
    std::string path = conexionIniPath();
    std::error_code ec;
    bool exists = std::filesystem::is_regular_file(path, ec);
    return from(exists ? text::IniFile::load(path) : text::IniFile::parse(""), exists);
}

// Only a key gets ".fdb" added; EMPRESA is used as written and so must carry its own extension.
std::optional<DatabaseTarget> databaseTarget(const ConexionIni& ini, std::string_view baseDatos) {
    std::string file;
    if (!text::trim(baseDatos).empty()) {
        if (!isValidDatabaseKey(baseDatos)) return std::nullopt;
        file = text::trim(std::string(baseDatos) + ".fdb");
    } else {
        file = ini.empresa;
    }
    DatabaseTarget t;
    // A missing or empty "SERVIDOR" puts nothing before the path, so the database is local.
    t.remote = ini.lr == "R" && !ini.servidor.empty();
    t.path = ini.datos + file;
    // With DATOS "C:/Datos/" and key "demo" the path is "C:/Datos/demo.fdb"; with LR "R" and
    // SERVIDOR "srv" the database becomes "srv:C:/Datos/demo.fdb".
    t.database = (t.remote ? ini.servidor + ":" : std::string()) + t.path;
    return t;
}

// Text order makes "2019.5" pass and "2020.1" fail, as a longer text sorts after its own prefix.
bool versionAccepted(std::string_view version) { return version >= "2019" && version <= "2020"; }

std::string connectionMessage(const db::Error& error) {
    std::string_view what = error.what();
    // The first match wins, so the order of kRules matters. The test for 0 keeps a rule without a
    // code from being looked up by code.
    for (const auto& rule : kRules) {
        if ((rule.gdsCode != 0 && error.has(rule.gdsCode)) || what.find(rule.contains) != std::string_view::npos)
            return std::string(rule.message);
    }
    return genericMessage(what);
}

// An exception from outside the database layer makes the cast give null, and the answer is false.
bool attachmentLost(const std::exception& e) {
    const auto* error = dynamic_cast<const db::Error*>(&e);
    return error && (error->gaveUp() || dynamic_cast<const db::Lost*>(error));
}

std::string failureText(const std::exception& e) {
    // The reference cast cannot throw here, because attachmentLost is true only for a db::Error.
    if (attachmentLost(e)) return connectionMessage(dynamic_cast<const db::Error&>(e));
    return e.what();
}

std::optional<db::Connection> connectErp(const ConexionIni& ini, std::string_view baseDatos,
                                         const ConnectOptions& options, std::string& error) {
    error.clear();
    if (options.checkVersion && !versionAccepted(ini.versionMsp)) {
        error = "Version " + ini.versionMsp + " incorrecta para establecer conexion";
        return std::nullopt;
    }
    if (!ini.exists) {
        error = missingConexionIniMessage(conexionIniPath());
        return std::nullopt;
    }
    auto target = databaseTarget(ini, baseDatos);
    if (!target) throw DatabaseNameError();

    // The embedded engine reports a missing folder and a missing file alike, so a local
    // database is looked at before attaching.
    if (!target->remote) {
        namespace fs = std::filesystem;
        fs::path path(target->path);
        // A bare file name has an empty parent path, so the current folder is checked in its
        // place.
        fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) {
            error = "La carpeta de datos Microsip no es válida BD.";
            return std::nullopt;
        }
        if (!fs::exists(path, ec)) throw DatabaseNameError();
    }

    try {
        return connectionPool().acquire({.database = target->database,
                                         .user = text::trim(ini.usuario),
                                         .password = text::trim(ini.passwd),
                                         .charset = options.charset});
    } catch (const db::Error& e) {
        // Tested before connectionMessage, whose rule for I/O errors could otherwise report a
        // missing file as an invalid data folder. An exception thrown inside this handler is not
        // caught by the handler below, so it reaches the caller.
        if (e.fileNotFound() || std::string_view(e.what()).find(kFileNotFound) != std::string_view::npos)
            throw DatabaseNameError();
        error = connectionMessage(e);
    } catch (const std::exception& e) {
        error = genericMessage(e.what());
    }
    return std::nullopt;
}

std::optional<db::Connection> connectEngine(std::string_view baseDatos, std::string& error) {
    return connectErp(ConexionIni::read(), baseDatos, {.charset = "ISO8859_1", .checkVersion = false}, error);
}

}  // namespace erp
